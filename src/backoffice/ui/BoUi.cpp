/*
 * Gives the back-office windows their common behaviour: messages, the connection check, guarded
 * commands, grids, panel locking, an empty-able date box and the binding of controls to record
 * columns. A window normally passes EnsureDbConnected first, then does its database work through
 * BoData inside BoRun, which turns the two back-office error types into messages. TFieldBinder
 * collects bindings, then Load writes a record into the controls and Values reads it back with the
 * same code mapping, so pick lists must be filled before Load. The key and wheel filter is
 * installed once for the application and acts only in windows marked by MarkBoWindow.
 */
#include "backoffice/ui/BoUi.h"

#include "core/MessageBoxHook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTreeView>
#include <QIntValidator>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcBackOffice, "kirune.backoffice")

namespace kirune {

QString CustomerNoBackOfficeText()
{
    return QStringLiteral("客户账号不能使用后台管理功能，请使用员工账号登录！");
}

QString BoDbFailureText()
{
    return QStringLiteral("数据库操作没有完成，请检查网络后重试；如仍不成功，请联系管理员！");
}

namespace {
// True only for a Yes. Closing a question without choosing counts as no, and the one-button
// messages yield false, which their callers ignore.
bool show(QWidget *parent, const TMessageBoxRequest &m)
{
    // The hook answers before a QMessageBox is built, so no window appears while one is set.
    if (const TMessageBoxHook &hook = MessageBoxHook()) return hook(m);
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (m.Icon) {
    case TMsgIcon::Warning: icon = QMessageBox::Warning; break;
    case TMsgIcon::Error: icon = QMessageBox::Critical; break;
    case TMsgIcon::Question: icon = QMessageBox::Question; break;
    default: break;
    }
    QMessageBox box(icon, m.Caption, m.Text, m.YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
    if (m.YesNo) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    } else {
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    return box.exec() == QMessageBox::Yes;
}

TMessageBoxRequest request(const QString &text, const QString &caption, TMsgIcon icon)
{
    TMessageBoxRequest r{text, caption, icon};
    // The icon decides the buttons: a question gets Yes and No, the other messages a single OK.
    r.YesNo = icon == TMsgIcon::Question;
    return r;
}
} // namespace

void BoInfo(QWidget *parent, const QString &text, const QString &caption) { show(parent, request(text, caption, TMsgIcon::Information)); }
void BoWarn(QWidget *parent, const QString &text, const QString &caption) { show(parent, request(text, caption, TMsgIcon::Warning)); }
void BoError(QWidget *parent, const QString &text, const QString &caption) { show(parent, request(text, caption, TMsgIcon::Error)); }
bool BoAsk(QWidget *parent, const QString &text, const QString &caption) { return show(parent, request(text, caption, TMsgIcon::Question)); }

TBoStores &BoData()
{
    // Built on the first call and kept for the life of the process, so the windows share one set
    // of stores.
    static TBoStores d(TdmMain::Instance());
    return d;
}

// Asked anew on each call and not kept here, so a caller does not hold on to the user of an
// earlier login.
TBoUser BoUser() { return TBoUser::FromLoginContext(); }

bool EnsureDbConnected(QWidget *parent)
{
    // Customers get no database login of their own: whatever modules their
    // account was given, the back office is not theirs.
    const TBoConnectionSettings s = TdmMain::Instance().Settings();
    // Tested before Open, so a customer is turned away without a connection attempt. It applies
    // only when staff sign in as themselves on PostgreSQL; in other set-ups the connection is
    // simply opened.
    if (s.StaffLogin && s.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0 && BoUser().Type == 1) {
        BoWarn(parent, CustomerNoBackOfficeText(), QStringLiteral("警告"));
        return false;
    }
    // Open returns at once when the connection is open (for the same staff login).
    QString why;
    if (TdmMain::Instance().Open(&why)) return true;
    qCWarning(lcBackOffice).noquote() << "cannot open the central database:" << why;
    // The two specific refusals are told first; whatever else stopped Open is reported as a
    // network problem. The driver's own reason goes to the log only.
    if (TdmMain::Instance().AccessDenied())
        BoWarn(parent, QStringLiteral("数据库拒绝了您的访问：您的账号没有使用后台管理的权限，请联系管理员！"), QStringLiteral("警告"));
    else if (TdmMain::Instance().LoginRefused())
        BoWarn(parent, QStringLiteral("数据库拒绝了您的登录：您的账号还没有数据库登录或其密码不一致，请联系管理员重置密码！"),
               QStringLiteral("警告"));
    else
        BoWarn(parent, QStringLiteral("请检查网络是否连接正常！"), QStringLiteral("警告"));
    return false;
}

// An exception leaves the work at the point where it was thrown; steps already done are not undone
// here. Exceptions of other types pass through to the caller. A false result means the user has
// already been told, so callers need not show a second message.
bool BoRun(QWidget *parent, const std::function<void()> &work)
{
    try {
        work();
        return true;
    } catch (const TBoRuleError &e) {
        BoInfo(parent, e.Message);
    } catch (const TBoDbError &e) {
        // The database's own text is English and technical: it goes to the
        // log, the user gets the product's words.
        qCWarning(lcBackOffice).noquote() << "database command failed:" << e.Message;
        BoError(parent, BoDbFailureText());
    }
    return false;
}

QTableView *MakeGrid(QWidget *parent, TRowModel *model, bool multiSelect)
{
    auto *grid = new QTableView(parent);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setAlternatingRowColors(false);
    QPalette p = grid->palette();
    p.setColor(QPalette::Highlight, QColor(0, 0, 128));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // The inactive colours are set as well, so the selected row keeps its look when the window is
    // not the active one.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 0, 128));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    grid->setPalette(p);
    // The model is the context object, so the connection ends when either the header or the model
    // is destroyed.
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, model, [model](int c) { model->SortByTitle(c); });
    return grid;
}

QList<int> SelectedRows(QTableView *grid)
{
    QList<int> rows;
    if (!grid->selectionModel()) return rows;
    // Qt reports only rows selected across their full width, which the row selection set in
    // MakeGrid provides, and in no particular order; hence the sort.
    for (const QModelIndex &i : grid->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CurrentRow(QTableView *grid)
{
    const QModelIndex i = grid->currentIndex();
    if (i.isValid()) return i.row();
    // Without a current cell the topmost selected row stands in; -1 means there is no row at all,
    // and callers must test for it before indexing the model.
    const QList<int> s = SelectedRows(grid);
    return s.isEmpty() ? -1 : s.first();
}

void EnablePanelControls(QWidget *panel, bool enabled)
{
    // The search goes through all levels, so controls inside nested boxes are switched too,
    // including the inner parts of compound controls.
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(w)) continue;
        w->setEnabled(enabled);
        // Buttons and group boxes are switched on or off but keep their own colours; only the
        // entry fields below are repainted.
        if (qobject_cast<QRadioButton *>(w) || qobject_cast<QGroupBox *>(w) || qobject_cast<QAbstractButton *>(w)) continue;
        if (qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QDateEdit *>(w)
            || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QTextEdit *>(w)) {
            QPalette p = w->palette();
            p.setColor(QPalette::Base, enabled ? Qt::white : QColor(192, 192, 192));
            // A locked field still shows its value readably on silver.
            p.setColor(QPalette::Disabled, QPalette::Text, QColor(48, 48, 48));
            p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(48, 48, 48));
            w->setPalette(p);
        }
    }
}

// Stops at the first empty control, so the user sees one message at a time. Saving code has to
// call this before it reads the values.
bool CheckRequiredControls(QWidget *panel)
{
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        if (w->property("tag").toInt() != 1) continue;
        bool empty = false;
        // Text of blanks alone counts as empty, in line with Values, which trims it.
        if (auto *e = qobject_cast<QLineEdit *>(w)) empty = e->text().trimmed().isEmpty();
        else if (auto *c = qobject_cast<QComboBox *>(w)) empty = c->currentIndex() < 0 || c->currentData().toString().isEmpty();
        else if (auto *m = qobject_cast<QPlainTextEdit *>(w)) empty = m->toPlainText().trimmed().isEmpty();
        if (!empty) continue;
        BoInfo(panel, w->toolTip() + QStringLiteral("不能为空！"));
        // Set after the message has closed, so the cursor ends up in the field that needs filling.
        w->setFocus();
        return false;
    }
    return true;
}

// ------------------------------------------------------------ date box
TDateBox::TDateBox(QWidget *parent, bool withTime) : QDateEdit(parent), FWithTime(withTime)
{
    // The minimum date doubles as the mark for "empty": Qt shows the special text in place of the
    // minimum value, and a single blank is used because an empty special text would switch that
    // off.
    setCalendarPopup(true);
    setMinimumDate(QDate(1900, 1, 1));
    setSpecialValueText(QStringLiteral(" "));
    setDisplayFormat(withTime ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
    if (withTime) setMinimumDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    Clear();
}

void TDateBox::SetValue(const QVariant &stored)
{
    // A plain date is taken at midnight; other values go through the dialect's reader, and
    // whatever it cannot read empties the box.
    const QDateTime t = stored.typeId() == QMetaType::QDate ? QDateTime(stored.toDate(), QTime(0, 0)) : TBoDialect::ReadDateTime(stored);
    if (!t.isValid()) {
        Clear();
        return;
    }
    if (FWithTime) setDateTime(t);
    else setDate(t.date());
}

QVariant TDateBox::Value() const
{
    // A null of date type rather than the minimum date, so 1900-01-01 does not reach the record as
    // if it had been entered.
    if (IsEmpty()) return QVariant(QMetaType(QMetaType::QDate));
    if (FWithTime) return dateTime();
    return date();
}

// Only the date part is compared, so 1900-01-01 08:00 in a box with time is empty as well. That
// day therefore cannot be used as a real value.
bool TDateBox::IsEmpty() const { return date() == minimumDate(); }

// Midnight matters in a box with time: the blank text shows only when the value equals the minimum
// exactly.
void TDateBox::Clear() { setDateTime(QDateTime(minimumDate(), QTime(0, 0))); }

// ------------------------------------------------------------ app message hook
void MarkBoWindow(QWidget *window)
{
    // The filter looks for this property on the window of the control that gets the event, so it
    // has to be set on the top-level widget, not on a panel inside it.
    window->setProperty(kBoWindowProperty, true);
}

void InstallBoAppMessageFilter()
{
    static TBoAppMessageFilter *filter = nullptr;
    // Before the application object exists the call does nothing and can be repeated later; after
    // that the filter belongs to the application and further calls return here.
    if (filter || !qApp) return;
    filter = new TBoAppMessageFilter(qApp);
    qApp->installEventFilter(filter);
}

bool TBoAppMessageFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::Wheel) return false;
    // Only inside the back office's windows: elsewhere Enter keeps its
    // meaning (sending a message, confirming a login).
    auto *ww = qobject_cast<QWidget *>(watched);
    // A pick list's popup is a window of its own without the mark, so Enter and the wheel work
    // there as usual.
    if (!ww || !ww->window()->property(kBoWindowProperty).toBool()) return false;
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Enter together with Shift or Ctrl is left to the control.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier) {
            QWidget *w = QApplication::focusWidget();
            // An ignored key press is offered to the parent widgets too; comparing with the focus
            // widget handles it once, at the field itself. Push buttons are not listed, so Enter
            // still reaches them.
            if (w == watched && (qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QCheckBox *>(w)
                                 || qobject_cast<QRadioButton *>(w) || qobject_cast<QDateEdit *>(w)
                                 || qobject_cast<QPlainTextEdit *>(w))) {
                // Enter moves to the next field, as Tab would.
                QWidget *next = w->nextInFocusChain();
                // Skips what Tab could not reach. The focus chain is a ring, so the walk ends at
                // the starting field when no other one qualifies.
                while (next && next != w && (!next->isEnabled() || !next->isVisible() || next->focusPolicy() == Qt::NoFocus))
                    next = next->nextInFocusChain();
                if (next) next->setFocus(Qt::TabFocusReason);
                // Swallowed, so that Enter in a field does not also press the dialog's default
                // button.
                return true;
            }
        }
    } else if (event->type() == QEvent::Wheel) {
        // Over a grid one notch moves the current row by one.
        QWidget *w = qobject_cast<QWidget *>(watched);
        QTableView *grid = nullptr;
        // The wheel event usually arrives at the grid's viewport or a header, so the grid is
        // looked for among the parents.
        for (QWidget *p = w; p; p = p->parentWidget())
            if ((grid = qobject_cast<QTableView *>(p))) break;
        if (grid) {
            // Handled either way; the row moves only when the grid has the focus.
            if (!grid->hasFocus() || !grid->model() || grid->model()->rowCount() == 0) return true;
            auto *we = static_cast<QWheelEvent *>(event);
            const int delta = we->angleDelta().y();
            if (delta == 0) return true;
            // Only the direction counts, not the size: from row 5, a delta of 120 goes to row 4
            // and -120 to row 6. The bounds hold the first and last row; with no current row (-1)
            // either direction gives row 0.
            const int row = qBound(0, grid->currentIndex().row() + (delta <= 0 ? 1 : -1), grid->model()->rowCount() - 1);
            const QModelIndex idx = grid->model()->index(row, qMax(0, grid->currentIndex().column()));
            grid->setCurrentIndex(idx);
            grid->scrollTo(idx);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kirune

#include <QButtonGroup>

namespace kirune {

namespace {
// The kind decides which control type Load and Values cast to without a check, so a new kind needs
// a case in both.
enum { BK_Text, BK_Memo, BK_Number, BK_Date, BK_Combo, BK_Radios, BK_Keyed };
}

void TFieldBinder::Text(const QString &c, QLineEdit *e) { FBindings.append({c, BK_Text, e, nullptr, false}); }
void TFieldBinder::Memo(const QString &c, QPlainTextEdit *m) { FBindings.append({c, BK_Memo, m, nullptr, false}); }
void TFieldBinder::Number(const QString &c, QLineEdit *e)
{
    // The edit owns the validator. The range keeps entries within what toInt can return in Values.
    e->setValidator(new QIntValidator(-2147483647, 2147483647, e));
    FBindings.append({c, BK_Number, e, nullptr, false});
}
void TFieldBinder::Date(const QString &c, TDateBox *b) { FBindings.append({c, BK_Date, b, nullptr, false}); }
void TFieldBinder::Combo(const QString &c, QComboBox *cb, bool flag) { FBindings.append({c, BK_Combo, cb, nullptr, flag}); }
// A radio group is not a widget, so Widget stays null and Editor falls back on the group's
// buttons.
void TFieldBinder::Radios(const QString &c, QButtonGroup *g, bool flag) { FBindings.append({c, BK_Radios, nullptr, g, flag}); }
void TFieldBinder::Keyed(const QString &c, QComboBox *cb) { FBindings.append({c, BK_Keyed, cb, nullptr, false}); }

// Goes through the bindings, not the record: a bound column missing from the record empties its
// control, so nothing of the previous record is left standing.
void TFieldBinder::Load(const QVariantMap &record)
{
    for (const TBinding &b : FBindings) {
        const QVariant v = record.value(b.Column);
        const bool null = !v.isValid() || v.isNull();
        int code = null ? -1 : v.toInt();
        // Flag columns run against the item order: a stored 1 (or other non-zero) picks item 0, a
        // stored 0 picks item 1. Null keeps -1, nothing picked.
        if (b.Flag && !null) code = v.toInt() != 0 ? 0 : 1;
        switch (b.Kind) {
        case BK_Text:
        case BK_Number: static_cast<QLineEdit *>(b.Widget)->setText(null ? QString() : v.toString()); break;
        case BK_Memo: static_cast<QPlainTextEdit *>(b.Widget)->setPlainText(v.toString()); break;
        case BK_Date: static_cast<TDateBox *>(b.Widget)->SetValue(v); break;
        case BK_Combo: {
            auto *cb = static_cast<QComboBox *>(b.Widget);
            // A code outside the list shows as nothing picked instead of as a wrong item.
            cb->setCurrentIndex(code >= 0 && code < cb->count() ? code : -1);
            break;
        }
        case BK_Radios: {
            QAbstractButton *btn = b.Group->button(code);
            if (btn) btn->setChecked(true);
            else {
                // An exclusive group does not let its checked button be unchecked, so exclusivity
                // is lifted while they are cleared.
                b.Group->setExclusive(false);
                for (QAbstractButton *x : b.Group->buttons()) x->setChecked(false);
                b.Group->setExclusive(true);
            }
            break;
        }
        case BK_Keyed: {
            auto *cb = static_cast<QComboBox *>(b.Widget);
            // Keys are compared as strings because the fill functions store them as strings; an
            // unknown key gives -1 and leaves the box without a choice.
            cb->setCurrentIndex(cb->findData(v.toString()));
            break;
        }
        }
    }
}

QWidget *TFieldBinder::Editor(const QString &column) const
{
    for (const TBinding &b : FBindings) {
        if (b.Column != column) continue;
        if (b.Widget) return b.Widget;
        if (b.Group && !b.Group->buttons().isEmpty()) return b.Group->buttons().first();
    }
    return nullptr;
}

// Each bound column gets an entry, null or not. Controls are read as they stand, so required
// fields are to be checked beforehand.
QVariantMap TFieldBinder::Values() const
{
    QVariantMap m;
    for (const TBinding &b : FBindings) {
        QVariant v;
        switch (b.Kind) {
        case BK_Text: v = static_cast<QLineEdit *>(b.Widget)->text().trimmed(); break;
        case BK_Memo: v = static_cast<QPlainTextEdit *>(b.Widget)->toPlainText(); break;
        case BK_Number: {
            const QString t = static_cast<QLineEdit *>(b.Widget)->text().trimmed();
            // An empty field becomes a typed null, which keeps "not entered" apart from 0.
            v = t.isEmpty() ? QVariant(QMetaType(QMetaType::Int)) : QVariant(t.toInt());
            break;
        }
        case BK_Date: v = static_cast<TDateBox *>(b.Widget)->Value(); break;
        case BK_Combo:
        case BK_Radios: {
            // Both calls give -1 when nothing is picked. For flags the mapping of Load is
            // reversed: item 0 returns 1 and item 1 returns 0.
            const int i = b.Kind == BK_Combo ? static_cast<QComboBox *>(b.Widget)->currentIndex() : b.Group->checkedId();
            // Nothing picked (a field stored empty and left alone) stays empty.
            if (i < 0) v = QVariant(QMetaType(QMetaType::Int));
            else v = b.Flag ? QVariant(i == 0 ? 1 : 0) : QVariant(i);
            break;
        }
        // With nothing picked this is an empty string, not a null as for the other pick lists.
        case BK_Keyed: v = static_cast<QComboBox *>(b.Widget)->currentData().toString(); break;
        }
        m.insert(b.Column, v);
    }
    return m;
}

void FillFilterCombo(QComboBox *combo, const QStringList &items)
{
    combo->clear();
    combo->addItem(QString());
    combo->addItems(items);
    combo->setCurrentIndex(0);
}

void FillKeyedCombo(QComboBox *combo, const TRowSet &rows, int keyColumn, int textColumn, bool withEmpty)
{
    // The picked key is remembered before clear drops it, so a refresh keeps the user's choice as
    // long as the key is still listed.
    const QString keep = combo->currentData().toString();
    combo->clear();
    if (withEmpty) combo->addItem(QString(), QString());
    for (const auto &r : rows.Rows) combo->addItem(r.value(textColumn).toString(), r.value(keyColumn).toString());
    // A key no longer listed falls back to the first item.
    combo->setCurrentIndex(qMax(0, combo->findData(keep)));
    // Qt selects the first item by itself when an empty box is filled; this undoes it where
    // nothing had been picked and there is no empty item to show.
    if (!withEmpty && keep.isEmpty()) combo->setCurrentIndex(-1);
}

void FillColumnsCombo(QComboBox *combo, const TRowSet &rows, const QStringList &titles, int keyColumn, int shownColumn,
                      bool withEmpty)
{
    const QString keep = combo->currentData().toString();
    // The default popup is a list view, so the tree is made on the first call and reused on later
    // ones.
    auto *view = qobject_cast<QTreeView *>(combo->view());
    if (!view) {
        view = new QTreeView;
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setAllColumnsShowFocus(true);
        view->setUniformRowHeights(true);
        view->header()->setStretchLastSection(true);
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        combo->setView(view); // the box owns it
    }
    // The box must be the parent: that is what makes setModel delete the model when the next one
    // replaces it.
    auto *model = new QStandardItemModel(0, titles.size(), combo);
    model->setHorizontalHeaderLabels(titles);
    auto addRow = [&](const QStringList &texts, const QString &key) {
        QList<QStandardItem *> items;
        for (const QString &t : texts) {
            auto *item = new QStandardItem(t);
            // The box reads its data from the shown column, so with the key on each cell the
            // lookup works whichever column that is.
            item->setData(key, Qt::UserRole);
            item->setEditable(false);
            items << item;
        }
        model->appendRow(items);
    };
    if (withEmpty) addRow(QStringList(titles.size(), QString()), QString());
    for (const auto &r : rows.Rows) {
        QStringList texts;
        // The number of titles decides how many columns are taken, from the first on; the key may
        // come from a column that is not shown.
        for (int c = 0; c < titles.size(); ++c) texts << r.value(c).toString();
        addRow(texts, r.value(keyColumn).toString());
    }
    combo->setModel(model); // the previous model, owned by the box, goes
    combo->setModelColumn(shownColumn);
    // The popup gets 120 pixels a column, 360 for three, or the width of the box if that is
    // larger.
    view->setMinimumWidth(qMax(combo->width(), 120 * int(titles.size())));
    combo->setCurrentIndex(qMax(0, combo->findData(keep)));
    // setModel has already picked the first row; where nothing was picked before and no empty row
    // exists, the box goes back to no choice.
    if (!withEmpty && keep.isEmpty()) combo->setCurrentIndex(-1);
}

QLineEdit *NewEdit(QWidget *parent, const QString &name, int maxLength)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    // With 0 the edit keeps Qt's default length.
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

} // namespace kirune
