/*
 * Reads the login records into a paged list and a chart, and edits the course rooms in a grid. The
 * Show functions open the connection before they build a dialog, because the constructors query at
 * once without checking it themselves. In the course grid an edit first only marks its row; the
 * row is written when the user moves to another row, before a new row is added, or when the window
 * closes. FLoading separates the code's own cell changes from the user's, so each step that fills
 * or alters cells by code has to set it.
 */
#include "backoffice/ui/LogWindows.h"
#include "backoffice/data/ListPages.h"

#include "backoffice/ui/BackOffice.h"
#include "settings/LoginContext.h"

#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

namespace kirune {

// ================================================================= login log
TfrmLoginLog::TfrmLoginLog(const QString &operId, QWidget *parent) : QDialog(parent), FOperId(operId)
{
    setObjectName(QStringLiteral("frmLoginLog"));
    setWindowTitle(QStringLiteral("客户上下线日志"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    FModel = new TPagedRowModel(this);
    FModel->SetColumns({{QStringLiteral("operid"), QStringLiteral("CTA账号")}, {QStringLiteral("opername"), QStringLiteral("昵称")},
                        {QStringLiteral("OnLineTimes"), QStringLiteral("停留分钟")},
                        {QStringLiteral("UpLoginDate"), QStringLiteral("上线时间"), LK_DateTime},
                        {QStringLiteral("DownLoginDate"), QStringLiteral("下线时间"), LK_DateTime}});
    QTableView *grid = MakeGrid(this, FModel);
    grid->setObjectName(QStringLiteral("dbgLoginLog"));
    lay->addWidget(grid);
    auto *bar = new QHBoxLayout;
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    bar->addWidget(lblCount);
    bar->addStretch();
    auto *lblFrom = new QLabel(QStringLiteral("开始"), this);
    bar->addWidget(lblFrom);
    dtFrom = new TDateBox(this);
    lblFrom->setBuddy(dtFrom);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    dtFrom->setDate(QDate::currentDate());
    bar->addWidget(dtFrom);
    auto *lblTo = new QLabel(QStringLiteral("截止"), this);
    bar->addWidget(lblTo);
    dtTo = new TDateBox(this);
    lblTo->setBuddy(dtTo);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    dtTo->setDate(QDate::currentDate());
    bar->addWidget(dtTo);
    auto *search = new QToolButton(this);
    search->setObjectName(QStringLiteral("btnSearch"));
    search->setText(QStringLiteral("查询"));
    search->setToolTip(QStringLiteral("查询"));
    bar->addWidget(search);
    lay->addLayout(bar);
    connect(search, &QToolButton::clicked, this, &TfrmLoginLog::Search);
    // Stays 0 when the query fails, so the label still gets a number.
    int count = 0;
    BoRun(this, [&] {
        // The opening query passes no dates; the date boxes take effect only through Search. Pages
        // and count must get the same arguments, or the total would not match the rows listed.
        FModel->Start(LoginLogPages(BoData().Logs, BoUser(), FOperId));
        count = BoData().Logs.LoginCount(BoUser(), FOperId);
    });
    lblCount->setText(QStringLiteral("上线总数：%1").arg(count));
    resize(720, 480);
}

void TfrmLoginLog::Search()
{
    if (!EnsureDbConnected(this)) return;
    int count = 0;
    BoRun(this, [&] {
        FModel->Start(LoginLogPages(BoData().Logs, BoUser(), FOperId, dtFrom->date(), dtTo->date()));
        count = BoData().Logs.LoginCount(BoUser(), FOperId, dtFrom->date(), dtTo->date());
    });
    lblCount->setText(QStringLiteral("上线总数：%1").arg(count));
}

void ShowLoginLog(const QString &operId, QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    TfrmLoginLog dlg(operId, parent);
    dlg.exec();
}

// ================================================================= login chart
void TLoginChartView::mouseMoveEvent(QMouseEvent *e)
{
    FCursor = e->position();
    FHasCursor = true;
    if (chart() && !chart()->series().isEmpty()) {
        // Values are read against the first series, so the chart's constructor has to add one with
        // both axes attached.
        const QPointF v = chart()->mapToValue(FCursor, chart()->series().first());
        // The bottom axis holds dates; shown as the day number counted from
        // 1899-12-30 with the time as the fraction (the classic date serial).
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(v.x()));
        // Whole days plus the elapsed part of the day: noon on 1900-01-01 is 2 days after the base
        // date plus 43200000 / 86400000, so it reads 2.50.
        const double serial = QDate(1899, 12, 30).daysTo(at.date()) + at.time().msecsSinceStartOfDay() / 86400000.0;
        ReadoutY = QString::asprintf("%7.2f", v.y());
        ReadoutX = QString::asprintf("%7.2f", serial);
    }
    // The readouts are painted in drawForeground, so the old text stays on screen until a repaint
    // is requested here.
    viewport()->update();
    QChartView::mouseMoveEvent(e);
}

void TLoginChartView::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    // Until the mouse has moved over the view there is no position to draw at.
    if (!FHasCursor || !chart()) return;
    const QRectF area = chart()->plotArea();
    painter->setPen(Qt::darkRed);
    // The vertical value sits at the left edge at the cursor's height, the horizontal one at the
    // bottom edge below the cursor, each beside its own axis.
    painter->drawText(QPointF(area.left() + 2, FCursor.y()), ReadoutY);
    painter->drawText(QPointF(FCursor.x(), area.bottom() - 2), ReadoutX);
}

TfrmLoginChart::TfrmLoginChart(const QString &owner, const QDate &from, const QDate &to, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLoginChart"));
    setWindowTitle(QStringLiteral("客户上线统计图"));
    MarkBoWindow(this);
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("客户上线情况统计图表"));
    chart->legend()->hide();
    FSeries = new QLineSeries;
    FSeries->setPointsVisible(true);
    FSeries->setMarkerSize(7);
    FSeries->setPointLabelsVisible(true);
    FSeries->setPointLabelsFormat(QStringLiteral("@yPoint"));
    QVector<TLoginDay> days;
    BoRun(this, [&] { days = BoData().Logs.LoginChart(BoUser(), owner, from, to); });
    // Starts at 1 so that a period without logins still gets a usable scale, from 0 to 2.
    int maxCount = 1;
    for (const TLoginDay &d : days) {
        // Each day is placed at its local midnight in milliseconds since the epoch, the unit
        // QDateTimeAxis works in.
        FSeries->append(QDateTime(d.Day, QTime(0, 0)).toMSecsSinceEpoch(), d.Count);
        maxCount = qMax(maxCount, d.Count);
    }
    // Each point marked by a small square.
    auto *marks = new QScatterSeries;
    marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    marks->setMarkerSize(7);
    marks->append(FSeries->points());
    // The line goes in first because the cursor readout maps through the chart's first series.
    chart->addSeries(FSeries);
    chart->addSeries(marks);
    auto *x = new QDateTimeAxis;
    x->setTitleText(QStringLiteral("日期"));
    x->setFormat(QStringLiteral("MM-dd"));
    // Half a day (43200 s) is added at both ends, which keeps the outer points off the frame and
    // gives a range with from equal to to a width of its own.
    x->setRange(QDateTime(from, QTime(0, 0)).addSecs(-43200), QDateTime(to, QTime(0, 0)).addSecs(43200));
    auto *y = new QValueAxis;
    y->setTitleText(QStringLiteral("数量"));
    y->setRange(0, maxCount + 1);
    y->setLabelFormat(QStringLiteral("%d"));
    // Whole-number ticks, about ten at most.
    y->setTickType(QValueAxis::TicksDynamic);
    y->setTickAnchor(0);
    // Integer division keeps the step whole: a maximum of 5 gives 15 / 10 = 1, a maximum of 25
    // gives 35 / 10 = 3, with ticks at 0, 3, 6 and so on.
    y->setTickInterval(qMax(1, (maxCount + 10) / 10));
    // The axes must belong to the chart before a series can be attached to them.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    FView = new TLoginChartView(chart, this);
    FView->setObjectName(QStringLiteral("chtLogin"));
    FView->setRenderHint(QPainter::Antialiasing);
    // Without tracking, Qt sends move events only while a button is held, and the readout would
    // not follow the cursor.
    FView->setMouseTracking(true);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(FView);
    resize(860, 520);
}

void ShowLoginChart(const QString &owner, const QDate &from, const QDate &to, QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    TfrmLoginChart dlg(owner, from, to, parent);
    dlg.exec();
}

// ================================================================= course schedule
namespace {
// The position here is the grid column, and kRoomTitles must keep the same order. Load and SaveRow
// also use fixed positions: 0 is the room ID, 1 the name, 2 and 3 the dates, and kPwdColumn the
// password. Inserting a field means adjusting all of these.
const QStringList kRoomFields = {QStringLiteral("RoomID"), QStringLiteral("RoomName"), QStringLiteral("SDate"),
                                 QStringLiteral("EDate"), QStringLiteral("UserID"), QStringLiteral("CreateTime"),
                                 QStringLiteral("Belong"), QStringLiteral("RoomPwd"), QStringLiteral("RoomMark"),
                                 QStringLiteral("AssistantList"), QStringLiteral("PVisits")};
const QStringList kRoomTitles = {QStringLiteral("互动区ID"), QStringLiteral("互动区名称"), QStringLiteral("课程开始时间"),
                                 QStringLiteral("课程结束时间"), QStringLiteral("老师ID"), QStringLiteral("创建日期"),
                                 QStringLiteral("所属机构"), QStringLiteral("密码"), QStringLiteral("描述"),
                                 QStringLiteral("助理"), QStringLiteral("人气")};
const int kPwdColumn = 7;
const int kRoleValue = Qt::UserRole + 1;
} // namespace

// The password cell shows a mask; its editor works on the real password,
// which the item keeps in kRoleValue.
class TPasswordCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *e = new QLineEdit(parent);
        e->setFrame(false);
        e->setAccessibleName(kRoomTitles[kPwdColumn]);
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QLineEdit *>(editor)->setText(index.data(kRoleValue).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        const QString text = static_cast<QLineEdit *>(editor)->text();
        // Unchanged: the row is not marked as changed.
        if (index.data(kRoleValue).isValid() && text == index.data(kRoleValue).toString()) return;
        // Writing the edit role raises itemChanged, whose handler in TfTeachTime stores the plain
        // text in kRoleValue, masks the cell and marks the row.
        model->setData(index, text, Qt::EditRole);
    }
};

TfTeachTime::TfTeachTime(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fTeachTime"));
    setWindowTitle(QStringLiteral("排课程序"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    FGrid = new QTableWidget(this);
    FGrid->setObjectName(QStringLiteral("dbgRooms"));
    FGrid->setAccessibleName(windowTitle());
    FGrid->setColumnCount(kRoomFields.size());
    FGrid->setHorizontalHeaderLabels(kRoomTitles);
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setItemDelegateForColumn(kPwdColumn, new TPasswordCellDelegate(FGrid));
    lay->addWidget(FGrid);
    auto *bar = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("新增"), this);
    add->setObjectName(QStringLiteral("btnAdd"));
    auto *del = new QPushButton(QStringLiteral("删除"), this);
    del->setObjectName(QStringLiteral("btnDelete"));
    bar->addWidget(add);
    bar->addWidget(del);
    bar->addStretch();
    lay->addLayout(bar);
    connect(add, &QPushButton::clicked, this, &TfTeachTime::AddRow);
    connect(del, &QPushButton::clicked, this, &TfTeachTime::DeleteRow);
    connect(FGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // Changes made by the code itself must not mark a row as edited.
        if (FLoading) return;
        if (item->column() == kPwdColumn) {
            // The password is kept aside and shown masked.
            FLoading = true;
            // The real text has to be stored before the mask replaces it: "abc" goes to
            // kRoleValue, then the cell shows "***". Both calls raise itemChanged again; without
            // FLoading the second pass would store the asterisks as the password.
            item->setData(kRoleValue, item->text());
            item->setText(QString(item->text().size(), QLatin1Char('*')));
            FLoading = false;
        }
        FEditedRows.insert(item->row());
    });
    // Each change is written when the row is left.
    connect(FGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int previousRow, int) {
        // Moving within the same row does not save. A refused row stays in FEditedRows, so Flush
        // tries it again later.
        if (previousRow >= 0 && previousRow != row && FEditedRows.contains(previousRow)) SaveRow(previousRow);
    });
    Load();
    resize(1100, 500);
}

void TfTeachTime::Load()
{
    TRowSet rows;
    BoRun(this, [&] { rows = BoData().Logs.Rooms(BoUser()); });
    // Setting items raises itemChanged, which would otherwise mark every loaded row as edited.
    FLoading = true;
    FGrid->setRowCount(rows.Count());
    for (int r = 0; r < rows.Count(); ++r)
        for (int c = 0; c < kRoomFields.size(); ++c) {
            const QVariant v = rows.Value(r, kRoomFields[c]);
            QString text = (c == 2 || c == 3) ? LookupGetText(LK_DateTime, v) : v.toString();
            auto *item = new QTableWidgetItem;
            item->setData(kRoleValue, text);
            item->setText(c == kPwdColumn ? QString(text.size(), QLatin1Char('*')) : text);
            // The ID is read-only because SaveRow and DeleteRow use it to tell which room the row
            // stands for.
            if (c == 0) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            FGrid->setItem(r, c, item);
        }
    FLoading = false;
    FEditedRows.clear();
}

QString TfTeachTime::CellText(int row, int column) const
{
    QTableWidgetItem *item = FGrid->item(row, column);
    // Cells of a row made by AddRow have no item until something is typed, and count as empty.
    if (!item) return {};
    return column == kPwdColumn ? item->data(kRoleValue).toString() : item->text();
}

bool TfTeachTime::SaveRow(int row)
{
    if (row < 0 || row >= FGrid->rowCount()) return false;
    // A missing or empty ID cell gives 0, which marks a row that has not been stored yet.
    const int id = FGrid->item(row, 0) ? FGrid->item(row, 0)->text().toInt() : 0;
    bool blank = true;
    for (int c = 1; c < kRoomFields.size() && blank; ++c) blank = CellText(row, c).trimmed().isEmpty();
    if (id == 0 && blank) {
        // A new row the user left empty: nothing to write.
        FEditedRows.remove(row);
        return true;
    }
    // A room without a name would be listed to users as a blank line.
    if (CellText(row, 1).trimmed().isEmpty()) {
        BoInfo(this, kRoomTitles[1] + QStringLiteral("不能为空！"));
        return false;
    }
    // All columns but the ID are collected and checked before the connection is touched, so a
    // badly written date stops the save with nothing written. A blank date is let through. Every
    // early return from here on leaves the row in FEditedRows.
    QVariantMap values;
    for (int c = 1; c < kRoomFields.size(); ++c) {
        const QString text = CellText(row, c);
        if ((c == 2 || c == 3)) {
            const QDateTime t = TBoDialect::ReadDateTime(text);
            if (!text.trimmed().isEmpty() && !t.isValid()) {
                BoInfo(this, kRoomTitles[c] + QStringLiteral("格式应为 yyyy-mm-dd hh:mm:ss！"));
                return false;
            }
            values.insert(kRoomFields[c], t);
        } else {
            values.insert(kRoomFields[c], text);
        }
    }
    if (!EnsureDbConnected(this)) return false;
    int saved = 0;
    if (!BoRun(this, [&] { saved = BoData().Logs.SaveRoom(BoUser(), id, values); })) return false;
    // Filling in the ID is not a user edit and must not mark the row again.
    FLoading = true;
    if (!FGrid->item(row, 0)) {
        auto *item = new QTableWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        FGrid->setItem(row, 0, item);
    }
    // From now on the row carries its ID, so a later save passes that instead of 0 and is not
    // taken for a new room.
    FGrid->item(row, 0)->setText(QString::number(saved));
    FLoading = false;
    FEditedRows.remove(row);
    return true;
}

bool TfTeachTime::Flush()
{
    // Works on a copy, since SaveRow removes rows from FEditedRows during the loop. The set has no
    // order; sorting makes rows save, and messages appear, from top to bottom.
    QList<int> rows = FEditedRows.values();
    std::sort(rows.begin(), rows.end());
    bool ok = true;
    // SaveRow stands left of && so that it still runs after an earlier row was refused; the other
    // way round, the first refusal would skip all later rows.
    for (int r : rows) ok = SaveRow(r) && ok;
    return ok;
}

void TfTeachTime::done(int r)
{
    // Rows still being edited are written when the window closes; one that
    // cannot be written keeps the window open unless the user lets it go.
    if (!Flush() && !BoAsk(this, QStringLiteral("有修改的课程没有保存，确定要放弃这些修改并关闭吗？"), QStringLiteral("提示")))
        return;
    // QDialog sends accept, reject and the close button through done, so none of them gets past
    // the flush above.
    QDialog::done(r);
}

void TfTeachTime::AddRow()
{
    // Pending edits are written first, but a refusal does not stop the new row; the refused row
    // simply stays marked.
    Flush();
    FLoading = true;
    // Appending at the end leaves the row numbers held in FEditedRows valid.
    const int row = FGrid->rowCount();
    FGrid->insertRow(row);
    FLoading = false;
    // The new row counts as changed only once the user types into it.
    FGrid->setCurrentCell(row, 1);
}

void TfTeachTime::DeleteRow()
{
    const int row = FGrid->currentRow();
    if (row < 0) return;
    if (!BoAsk(this, QStringLiteral("您正在删除一条记录!"), QStringLiteral("删除"))) return;
    const int id = FGrid->item(row, 0) ? FGrid->item(row, 0)->text().toInt() : 0;
    // A row with ID 0 was never stored and only leaves the grid. For a stored room the delete must
    // succeed first; otherwise the row stays visible.
    if (id != 0 && (!EnsureDbConnected(this) || !BoRun(this, [&] { BoData().Logs.DeleteRoom(BoUser(), id); }))) return;
    FLoading = true;
    FGrid->removeRow(row);
    FLoading = false;
    // Rows below the removed one move up.
    QSet<int> edited;
    // With rows 2 and 5 edited, removing row 3 leaves 2 and 4; removing row 2 itself leaves only
    // 4. Unshifted numbers would make Flush save the wrong rows.
    for (int r : std::as_const(FEditedRows))
        if (r != row) edited.insert(r > row ? r - 1 : r);
    FEditedRows = edited;
}

void ShowTeachTime(QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    {
        // The inner block destroys the dialog before the connection is closed, as closing the
        // dialog may still write rows through it.
        TfTeachTime dlg(parent);
        dlg.exec();
    }
    // Other windows share this connection, which is why they call EnsureDbConnected before each
    // command.
    TdmMain::Instance().Close();
}

} // namespace kirune
