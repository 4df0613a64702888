/*
 * Lets the user pick goods from a SQLite dictionary, type a few numbers and get back two texts
 * built from them. OpenCreateZhiLin runs the dialog modally. Confirming takes one snapshot of the
 * controls through Fields, passes it to BuildZhiLinText and BuildHeYueText, and stores both texts
 * before the dialog closes. The caller's result is then filled from those stored texts, but only
 * when FIsOk is set. The goods list and the combo box rows share their indexes, so the two must be
 * loaded together.
 */
#include "rooms/ui/CreateZhiLin.h"

#include "shell/ui/MessageBox.h"

#include "settings/PathInfo.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUuid>
#include <QVBoxLayout>

#include <utility>

namespace kirune {

namespace {

// Becomes null by itself if the dialog is destroyed, so the next opening makes a new one instead
// of using a dangling pointer.
QPointer<TfrmCreateZhiLin> gDialog;

} // namespace

QList<TGoodsRow> LoadGoodsDictionary(const QString &file)
{
    QList<TGoodsRow> rows;
    if (!QFileInfo(file).isFile()) return rows;
    // Qt keeps connections in a table by name, and adding a name twice replaces the earlier
    // connection. A fresh UUID keeps this one apart from the rest.
    const QString name = QStringLiteral("kirune-goods-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner block destroys the query and the database handle before removeDatabase runs;
        // Qt warns that the connection is still in use if either is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            // The column order must match the member order of TGoodsRow, because the rows are
            // filled by position. A failed query leaves the list empty, just as a failed open
            // does.
            if (q.exec(QStringLiteral("select TypeEN, Type, Unit, Belong from t_goods order by belong"))) {
                while (q.next())
                    rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

TfrmCreateZhiLin::TfrmCreateZhiLin(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("创建格式化指令"));
    setObjectName(QStringLiteral("TfrmCreateZhiLin"));
    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *goodsRow = new QHBoxLayout;
    dblcGoods = new QComboBox(this);
    auto *view = new QTreeView(dblcGoods);
    view->setRootIsDecorated(false);
    view->setMinimumWidth(380);
    dblcGoods->setView(view);
    dblcGoods->setMinimumWidth(120);
    edGoodsName = new QLineEdit(this);
    edGoodsName->setReadOnly(true);
    goodsRow->addWidget(dblcGoods);
    goodsRow->addWidget(edGoodsName);
    form->addRow(QStringLiteral("交易品种"), goodsRow);
    // Digits and spaces only, so "12.5" cannot be typed. Zero characters also match, which matters
    // because QLineEdit emits returnPressed only for acceptable text: Enter works in an empty box
    // too.
    const QRegularExpression numbers(QStringLiteral("[0-9 ]{0,10}"));
    auto numberBox = [&](QLineEdit *&edit) {
        edit = new QLineEdit(this);
        edit->setMaxLength(10);
        edit->setValidator(new QRegularExpressionValidator(numbers, edit));
        connect(edit, &QLineEdit::returnPressed, this, &TfrmCreateZhiLin::BtnOkClick);
    };
    numberBox(edHeyue);
    numberBox(edCangWei);
    edCangWei->setText(QStringLiteral("30"));
    numberBox(edGo);
    numberBox(edQuit);
    numberBox(edZhiYin);
    form->addRow(QStringLiteral("交易合约"), edHeyue);
    auto *posRow = new QHBoxLayout;
    posRow->addWidget(edCangWei);
    posRow->addWidget(new QLabel(QStringLiteral("%"), this));
    form->addRow(QStringLiteral("仓位"), posRow);
    form->addRow(QStringLiteral("进场点"), edGo);
    form->addRow(QStringLiteral("止损点"), edQuit);
    form->addRow(QStringLiteral("止盈点"), edZhiYin);
    auto *openRow = new QHBoxLayout;
    rbOpen = new QRadioButton(QStringLiteral("开仓"), this);
    rbClose = new QRadioButton(QStringLiteral("平仓"), this);
    rbOpen->setChecked(true);
    openRow->addWidget(rbOpen);
    openRow->addWidget(rbClose);
    form->addRow(QStringLiteral("开平仓"), openRow);
    lay->addLayout(form);
    auto *buttons = new QHBoxLayout;
    BtnOk = new QPushButton(QStringLiteral("生  成"), this);
    BtnCancel = new QPushButton(QStringLiteral("取  消"), this);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    lay->addLayout(buttons);
    // Enter in a number box runs "生  成" itself; no button also takes it
    // as the dialog's default (which would run it a second time).
    for (QPushButton *b : {BtnOk, BtnCancel}) b->setAutoDefault(false);
    connect(BtnOk, &QPushButton::clicked, this, &TfrmCreateZhiLin::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TfrmCreateZhiLin::BtnCancelClick);
    // Row i of the combo box is FGoods[i]. An index of -1, meaning no selection, clears the name.
    connect(dblcGoods, &QComboBox::currentIndexChanged, this, [this](int i) {
        edGoodsName->setText(i >= 0 && i < FGoods.size() ? FGoods[i].Type : QString());
    });
    // Names a screen reader says: the fields in rows of their own have their
    // row's label; these say it themselves.
    const std::pair<QWidget *, QString> names[] = {
        {dblcGoods, QStringLiteral("交易品种")}, {edGoodsName, QStringLiteral("交易品种名称")},
        {edHeyue, QStringLiteral("交易合约")},   {edCangWei, QStringLiteral("仓位")},
        {edGo, QStringLiteral("进场点")},        {edQuit, QStringLiteral("止损点")},
        {edZhiYin, QStringLiteral("止盈点")}};
    for (const auto &n : names) n.first->setAccessibleName(n.second);
    setFixedWidth(380);
    // Comes last because it fills dblcGoods and edGoodsName, which must exist by then.
    LoadGoods(TPathInfo::DictDataFile());
}

void TfrmCreateZhiLin::LoadGoods(const QString &file)
{
    FGoods = LoadGoodsDictionary(file);
    // Owned by the combo box, which deletes a model it owns when another is set, so reloading does
    // not pile up models. The closed box shows column 0, the code; the name appears in
    // edGoodsName.
    auto *model = new QStandardItemModel(0, 4, dblcGoods);
    model->setHorizontalHeaderLabels({QStringLiteral("代码"), QStringLiteral("品种"), QStringLiteral("交易单位"),
                                      QStringLiteral("交易所")});
    for (const TGoodsRow &g : FGoods)
        model->appendRow({new QStandardItem(g.TypeEN), new QStandardItem(g.Type), new QStandardItem(g.Unit),
                          new QStandardItem(g.Belong)});
    dblcGoods->setModel(model);
    if (auto *view = qobject_cast<QTreeView *>(dblcGoods->view())) view->header()->show();
    dblcGoods->setCurrentIndex(FGoods.isEmpty() ? -1 : 0);
    // Written directly because setCurrentIndex emits no signal when the index stays the same, for
    // example 0 before and after a reload.
    edGoodsName->setText(FGoods.isEmpty() ? QString() : FGoods.first().Type);
}

// Returns the number boxes as typed, spaces included. Without a valid selection the three goods
// fields stay empty, which BtnOkClick relies on for its check.
TZhiLinFields TfrmCreateZhiLin::Fields() const
{
    TZhiLinFields f;
    const int i = dblcGoods->currentIndex();
    if (i >= 0 && i < FGoods.size()) {
        f.GoodsCode = FGoods[i].TypeEN;
        f.GoodsName = FGoods[i].Type;
        f.Unit = FGoods[i].Unit;
    }
    f.Contract = edHeyue->text();
    f.Position = edCangWei->text();
    f.Entry = edGo->text();
    f.Stop = edQuit->text();
    f.Target = edZhiYin->text();
    f.Open = rbOpen->isChecked();
    return f;
}

void TfrmCreateZhiLin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The instance is reused, so a confirmed earlier run would leave this true. Escape and the
    // window's close button do not go through BtnCancelClick; this reset makes them count as
    // cancelled.
    FIsOk = false;
    dblcGoods->setFocus();
}

void TfrmCreateZhiLin::BtnOkClick()
{
    const TZhiLinFields f = Fields();
    // Without goods the instruction would start with "," and carry an empty
    // code, which the trade helper cannot use.
    if (f.GoodsName.trimmed().isEmpty()) {
        // The dialog stays open with its entries intact. Only the goods are checked here; empty
        // number boxes are let through.
        ShowMessageBox(QStringLiteral("请选择交易品种！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        dblcGoods->setFocus();
        return;
    }
    FZhiLin = BuildZhiLinText(f);
    FHeYue = BuildHeYueText(f);
    FIsOk = true;
    accept();
}

void TfrmCreateZhiLin::BtnCancelClick()
{
    FIsOk = false;
    reject();
}

bool OpenCreateZhiLin(TZhiLinResult &result, QWidget *parent)
{
    // Made without a parent, so closing the calling window does not destroy the kept dialog.
    if (!gDialog) gDialog = new TfrmCreateZhiLin(nullptr);
    Q_UNUSED(parent);
    gDialog->exec();
    // Tested again because exec runs an event loop in which the dialog can be destroyed; that
    // counts as not confirmed. When it is false, the caller's ZhiLin and HeYue keep their previous
    // contents.
    result.IsOk = gDialog && gDialog->IsOk();
    if (result.IsOk) {
        result.ZhiLin = gDialog->ZhiLin();
        result.HeYue = gDialog->HeYue();
    }
    return result.IsOk;
}

} // namespace kirune
