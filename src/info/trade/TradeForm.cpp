/*
 * Lets the user size a futures trade: from capital, coefficients, goods and two prices it works
 * out lots, exits and an order line, and hands the order to the terminal bridge. Values arrive by
 * typing, from the saved settings through LoadSettings, or from an instruction through ShowCmdStr;
 * FieldLeft supplies defaults and Execute turns the fields into results. The contract unit lives
 * in FUnit, which has no field of its own. A one-second timer drives the clock and watches for the
 * exit time.
 */
#include "info/trade/TradeForm.h"

#include "info/trade/TerminalBridge.h"
#include "info/trade/TradeCalc.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace kirune {

namespace {

const QString kCaption = QStringLiteral("期货资金管理模型");

// The pattern limits characters, not form: "1.2.3" gets in and is turned away later by
// TDecimal::Parse. It also accepts an empty field, which matters because QLineEdit emits
// returnPressed only for acceptable input.
QLineEdit *numberEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // Pasted text is held to the same rule as typed keys.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), e));
    return e;
}

QLineEdit *readOnlyEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    return e;
}

// A field with its unit label after it.
QWidget *withUnit(QWidget *field, const QString &unit)
{
    // Adding the field to this layout reparents it to w, and w in turn gets its parent when the
    // caller adds it to a grid. The parent given when the field was created is only temporary.
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(field, 1);
    if (!unit.isEmpty()) h->addWidget(new QLabel(unit, w));
    return w;
}

} // namespace

// The order counts: BuildUi creates the widgets the other steps write to, and LoadGoodsList ends
// by clearing the combo's selection and text, so the saved goods code has to be restored after it.
TfrmTrade::TfrmTrade(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmTrade"));
    // Closing the window deletes it; ShowTradeForInstruction relies on this to drop closed windows
    // from its list.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    BuildUi();
    LoadGoodsList();
    lbClock->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    LoadSettings();
    FClockTimer = new QTimer(this);
    FClockTimer->setInterval(1000);
    connect(FClockTimer, &QTimer::timeout, this, &TfrmTrade::Tick);
    FClockTimer->start();
}

TfrmTrade::~TfrmTrade() = default;

void TfrmTrade::BuildUi()
{
    auto *root = new QVBoxLayout(this);

    auto *settings = new QGroupBox(QStringLiteral("基本设置区"), this);
    auto *sg = new QGridLayout(settings);
    edCaptial = numberEdit(settings, "edCaptial");
    edCaptial->setAccessibleName(QStringLiteral("总资金"));
    edScale = numberEdit(settings, "edScale");
    edScale->setAccessibleName(QStringLiteral("止损系数"));
    edScale2 = numberEdit(settings, "edScale2");
    edScale2->setAccessibleName(QStringLiteral("止盈系数"));
    edTime = numberEdit(settings, "edTime");
    edTime->setAccessibleName(QStringLiteral("止盈周期"));
    dblcGoods = new QComboBox(settings);
    dblcGoods->setObjectName(QStringLiteral("dblcGoods"));
    dblcGoods->setAccessibleName(QStringLiteral("交易品种"));
    dblcGoods->setEditable(true);
    edGoods = new QLineEdit(settings);
    edGoods->setObjectName(QStringLiteral("edGoods"));
    edGoods->setAccessibleName(QStringLiteral("交易品种名称"));
    edHeyue = new QLineEdit(settings);
    edHeyue->setObjectName(QStringLiteral("edHeyue"));
    edHeyue->setAccessibleName(QStringLiteral("交易合约"));
    edAppNo = new QLineEdit(settings);
    edAppNo->setObjectName(QStringLiteral("edAppNo"));
    edAppNo->setAccessibleName(QStringLiteral("交易账号"));
    btnSave = new QPushButton(QStringLiteral("保存当前设置"), settings);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    int row = 0;
    sg->addWidget(new QLabel(QStringLiteral("总资金"), settings), row, 0);
    sg->addWidget(withUnit(edCaptial, QStringLiteral("元")), row, 1);
    sg->addWidget(new QLabel(QStringLiteral("止损系数"), settings), row, 2);
    // row++ in the last widget of a grid line moves on to the next line; a new widget has to go in
    // before it to share the line.
    sg->addWidget(withUnit(edScale, QStringLiteral("%")), row++, 3);
    sg->addWidget(new QLabel(QStringLiteral("止盈系数"), settings), row, 0);
    sg->addWidget(withUnit(edScale2, QStringLiteral("%")), row, 1);
    sg->addWidget(new QLabel(QStringLiteral("止盈周期"), settings), row, 2);
    sg->addWidget(withUnit(edTime, QStringLiteral("分钟")), row++, 3);
    sg->addWidget(new QLabel(QStringLiteral("交易品种"), settings), row, 0);
    sg->addWidget(dblcGoods, row, 1);
    sg->addWidget(edGoods, row, 2, 1, 2);
    ++row;
    sg->addWidget(new QLabel(QStringLiteral("交易合约"), settings), row, 0);
    sg->addWidget(edHeyue, row, 1);
    sg->addWidget(new QLabel(QStringLiteral("交易账号"), settings), row, 2);
    sg->addWidget(edAppNo, row++, 3);
    sg->addWidget(btnSave, row, 3);
    root->addWidget(settings);

    auto *trade = new QGroupBox(QStringLiteral("交 易 区"), this);
    auto *tg = new QGridLayout(trade);
    BtnExec = new QPushButton(QStringLiteral("执行"), trade);
    BtnExec->setObjectName(QStringLiteral("BtnExec"));
    BtnClear = new QPushButton(QStringLiteral("清空"), trade);
    BtnClear->setObjectName(QStringLiteral("BtnClear"));
    BtnOrder = new QPushButton(QStringLiteral("下单"), trade);
    BtnOrder->setObjectName(QStringLiteral("BtnOrder"));
    edGo = numberEdit(trade, "edGo");
    edGo->setAccessibleName(QStringLiteral("进场点"));
    edGoQuit = numberEdit(trade, "edGoQuit");
    edGoQuit->setAccessibleName(QStringLiteral("止损点"));
    edSpace = readOnlyEdit(trade, "edSpace");
    edSpace->setAccessibleName(QStringLiteral("止损空间"));
    edLots = readOnlyEdit(trade, "edLots");
    edLots->setAccessibleName(QStringLiteral("开仓手数"));
    row = 0;
    tg->addWidget(new QLabel(QStringLiteral("进场点"), trade), row, 0);
    tg->addWidget(edGo, row, 1);
    tg->addWidget(new QLabel(QStringLiteral("止损点"), trade), row, 2);
    tg->addWidget(edGoQuit, row++, 3);
    tg->addWidget(new QLabel(QStringLiteral("止损空间"), trade), row, 0);
    tg->addWidget(withUnit(edSpace, QStringLiteral("点")), row, 1);
    tg->addWidget(new QLabel(QStringLiteral("开仓手数"), trade), row, 2);
    tg->addWidget(withUnit(edLots, QStringLiteral("手")), row++, 3);

    auto *exits = new QGroupBox(QStringLiteral("出场点"), trade);
    auto *eg = new QFormLayout(exits);
    edQuit1 = readOnlyEdit(exits, "edQuit1");
    edQuit2 = readOnlyEdit(exits, "edQuit2");
    edQuit3 = readOnlyEdit(exits, "edQuit3");
    // Entry time is free text without a validator. TimeExit returns an empty string for text that
    // is not a time, which also leaves Tick without a reminder.
    edGoTime = new QLineEdit(exits);
    edGoTime->setObjectName(QStringLiteral("edGoTime"));
    edGoTime->setInputMask(QString());
    eg->addRow(QStringLiteral("按止损系数止损"), edQuit1);
    eg->addRow(QStringLiteral("按止盈系数止盈"), edQuit2);
    eg->addRow(QStringLiteral("按时间止盈"), edQuit3);
    eg->addRow(QStringLiteral("进场时间"), edGoTime);
    tg->addWidget(exits, row, 0, 1, 3);
    lbClock = new QLabel(trade);
    lbClock->setObjectName(QStringLiteral("lbClock"));
    QFont cf = lbClock->font();
    cf.setPointSize(cf.pointSize() + 6);
    cf.setBold(true);
    lbClock->setFont(cf);
    lbClock->setAlignment(Qt::AlignCenter);
    tg->addWidget(lbClock, row++, 3);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnExec);
    buttons->addWidget(BtnClear);
    buttons->addWidget(BtnOrder);
    tg->addLayout(buttons, row++, 0, 1, 4);
    edOrder = readOnlyEdit(trade, "edOrder");
    edOrder->setAccessibleName(QStringLiteral("交易指令"));
    edOrder->setPlaceholderText(QStringLiteral("您的交易指令"));
    edOrder->setStyleSheet(QStringLiteral("QLineEdit{color:#ff0000;font-weight:bold;}"));
    tg->addWidget(edOrder, row++, 0, 1, 4);
    root->addWidget(trade);

    // The filter gives these six inputs their key check and their rule on losing focus; Enter
    // applies the same rule through the connection below.
    for (QLineEdit *e : {edCaptial, edScale, edScale2, edTime, edGo, edGoQuit}) e->installEventFilter(this);
    for (QLineEdit *e : {edCaptial, edScale, edScale2, edTime, edGo, edGoQuit})
        connect(e, &QLineEdit::returnPressed, this, [this, e] { FieldLeft(e); });
    // textChanged also fires for setText, so prices filled in by an instruction refresh the stop
    // distance just as typed ones do.
    connect(edGo, &QLineEdit::textChanged, this, &TfrmTrade::UpdateStopDistance);
    connect(edGoQuit, &QLineEdit::textChanged, this, &TfrmTrade::UpdateStopDistance);
    connect(BtnExec, &QPushButton::clicked, this, &TfrmTrade::Execute);
    connect(BtnClear, &QPushButton::clicked, this, &TfrmTrade::Clear);
    connect(btnSave, &QPushButton::clicked, this, &TfrmTrade::SaveSettings);
    connect(BtnOrder, &QPushButton::clicked, this, &TfrmTrade::PlaceOrder);
    // activated is emitted for a choice made by the user, not for setCurrentIndex or setEditText
    // in code, so restoring settings does not overwrite the saved name and unit.
    connect(dblcGoods, QOverload<int>::of(&QComboBox::activated), this, &TfrmTrade::GoodsChosen);
    resize(560, 470);
}

void TfrmTrade::LoadGoodsList()
{
    QString goodsError;
    FGoods = LoadGoods(TPathInfo::DictDataFile(), &goodsError);
    // Row i of the model is entry i of FGoods; GoodsChosen depends on that, so the model must not
    // be sorted or filtered on its own.
    auto *model = new QStandardItemModel(0, 4, dblcGoods);
    model->setHorizontalHeaderLabels({QStringLiteral("代码"), QStringLiteral("品种"), QStringLiteral("交易单位"),
                                      QStringLiteral("交易所")});
    for (const TGoodsRow &g : std::as_const(FGoods))
        model->appendRow({new QStandardItem(g.TypeEN), new QStandardItem(g.Type), new QStandardItem(g.Unit),
                          new QStandardItem(g.Belong)});
    // A missing or empty dictionary is said in the list itself, on a row
    // that cannot be chosen.
    if (!goodsError.isEmpty()) {
        auto *note = new QStandardItem(goodsError);
        note->setFlags(Qt::NoItemFlags);
        model->appendRow(note);
        dblcGoods->setToolTip(goodsError);
    }
    auto *view = new QTreeView(dblcGoods);
    view->setRootIsDecorated(false);
    view->setAllColumnsShowFocus(true);
    view->header()->setStretchLastSection(true);
    dblcGoods->setModel(model);
    dblcGoods->setView(view);
    dblcGoods->setModelColumn(0);
    view->setMinimumWidth(360);
    // Spanning needs a row of the view's own model, so it has to wait until setView has given the
    // view the combo's model.
    if (!goodsError.isEmpty()) view->setFirstColumnSpanned(model->rowCount() - 1, QModelIndex(), true);
    // setModel may select the first row by itself; -1 undoes that so that no goods appear chosen.
    dblcGoods->setCurrentIndex(-1);
}

void TfrmTrade::GoodsChosen(int index)
{
    // The bound is FGoods, not the model: the message row lies beyond the goods and has no entry
    // to read.
    if (index < 0 || index >= FGoods.size()) return;
    edGoods->setText(FGoods.at(index).Type);
    FUnit = FGoods.at(index).Unit;
}

// Brings the settings area back to what was last saved. The trade area is left alone, which is why
// ShowCmdStr calls Clear as well.
void TfrmTrade::LoadSettings()
{
    auto p = [](const char *k) { return TLocalConfig::TradeParam(QString::fromLatin1(k)); };
    edAppNo->setText(p("AppNo"));
    dblcGoods->setEditText(p("TypeEN"));
    edGoods->setText(p("Type"));
    edHeyue->setText(p("Heyue"));
    FUnit = p("Unit");
    edCaptial->setText(p("Captial"));
    edScale->setText(p("Scale"));
    edScale2->setText(p("Scale2"));
    edTime->setText(p("Time"));
    // Empty inputs take the defaults of the leave-field rules.
    for (QLineEdit *e : {edCaptial, edScale, edScale2, edTime})
        if (e->text().trimmed().isEmpty() || !TDecimal::Parse(e->text())) {
            // FieldLeft fills in a default only for an empty field, so unreadable text such as
            // "1.2.3" is cleared first. The defaults are 100000, 1, 1 and 40, in the order of this
            // loop.
            e->clear();
            FieldLeft(e);
        }
    FZhiyin.clear();
    // Arms the exit-time reminder again; Tick sets this to 1 once it has reminded the user.
    FTimePrompt = 0;
}

// The keys must match those in LoadSettings letter for letter, "Captial" included, or saved values
// would not be found again. The texts are stored as they stand in the fields, without a check.
void TfrmTrade::SaveSettings()
{
    TLocalConfig::SetTradeParam(QStringLiteral("AppNo"), edAppNo->text());
    TLocalConfig::SetTradeParam(QStringLiteral("TypeEN"), dblcGoods->currentText());
    TLocalConfig::SetTradeParam(QStringLiteral("Type"), edGoods->text());
    TLocalConfig::SetTradeParam(QStringLiteral("Heyue"), edHeyue->text());
    TLocalConfig::SetTradeParam(QStringLiteral("Unit"), FUnit);
    TLocalConfig::SetTradeParam(QStringLiteral("Captial"), edCaptial->text());
    TLocalConfig::SetTradeParam(QStringLiteral("Scale"), edScale->text());
    TLocalConfig::SetTradeParam(QStringLiteral("Scale2"), edScale2->text());
    TLocalConfig::SetTradeParam(QStringLiteral("Time"), edTime->text());
    ShowMessageBox(QStringLiteral("保存成功！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
}

bool TfrmTrade::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving a field applies its rule (whether or not the text changed).
    if (event->type() == QEvent::FocusOut)
        if (auto *e = qobject_cast<QLineEdit *>(watched)) FieldLeft(e);
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const QString t = k->text();
        // Backspace, Enter and the arrows carry no printable text, and Ctrl or Alt combinations
        // are shortcuts; all of these pass. Pasted text is left to the validator.
        const bool typed = !t.isEmpty() && t.at(0).isPrint() && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (typed) {
            bool ok = true;
            // isDigit() is also true for digits of other scripts, such as full-width ones, so the
            // code point is limited to ASCII.
            for (QChar c : t)
                if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.')) ok = false;
            if (!ok) {
                ShowMessageBox(QStringLiteral("请输入数字！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
                // Returning true swallows the key, so the character does not reach the field.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Applies the rule of one input field, told apart by its pointer. It serves focus loss, Enter and
// LoadSettings, so it must give the same result when run twice in a row.
void TfrmTrade::FieldLeft(QLineEdit *e)
{
    const QString t = e->text().trimmed();
    // Text that is no number does not count as over the limit. Exactly 100 is accepted, 100.5 is
    // not.
    auto overHundred = [&t] {
        const auto v = TDecimal::Parse(t);
        return v && *v > TDecimal::FromInt(100);
    };
    if (e == edCaptial) {
        if (t.isEmpty()) e->setText(QStringLiteral("100000"));
    } else if (e == edScale) {
        if (t.isEmpty()) {
            e->setText(QStringLiteral("1"));
        } else if (overHundred()) {
            // The reset comes before the message: if the box takes the focus, FocusOut runs this
            // method again, and it then finds 1 instead of opening a second box.
            e->setText(QStringLiteral("1"));
            ShowMessageBox(QStringLiteral("止损系数不能超过100%！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        }
    } else if (e == edScale2) {
        if (t.isEmpty()) {
            e->setText(QStringLiteral("1"));
        } else if (overHundred()) {
            e->setText(QStringLiteral("1"));
            ShowMessageBox(QStringLiteral("止盈系数不能超过100%！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        }
    } else if (e == edTime) {
        if (t.isEmpty()) e->setText(QStringLiteral("40"));
    } else if (e == edGo || e == edGoQuit) {
        UpdateStopDistance();
    }
}

// Runs on each edit of either price. While one of them is blank or unreadable, for instance
// halfway through typing, edSpace keeps its last value. 3500 and 3480 show 20.
void TfrmTrade::UpdateStopDistance()
{
    const auto entry = TDecimal::Parse(edGo->text());
    const auto stop = TDecimal::Parse(edGoQuit->text());
    if (!entry || !stop) return;
    edSpace->setText(StopDistance(*entry, *stop).ToString());
}

// Does nothing unless both prices can be read; earlier results then stay on screen. The order line
// comes last because it uses the lots worked out before it. Its take-profit part is FZhiyin,
// filled by ShowCmdStr, and not the price computed into edQuit2.
void TfrmTrade::Execute()
{
    const auto entry = TDecimal::Parse(edGo->text());
    const auto stop = TDecimal::Parse(edGoQuit->text());
    if (!entry || !stop) return;
    UpdateStopDistance();
    const TDecimal distance = StopDistance(*entry, *stop);

    // 1. Take-profit price (left as it was when entry equals stop).
    if (const auto coef = TDecimal::Parse(edScale2->text()))
        if (const auto tp = TakeProfitPrice(*entry, *stop, *coef)) edQuit2->setText(tp->ToString());

    // 2. Lots; a missing or zero contract size or distance leaves it empty.
    const auto capital = TDecimal::Parse(edCaptial->text());
    const auto scale = TDecimal::Parse(edScale->text());
    // The size comes from the unit text of the chosen goods, the saved settings or the
    // instruction, whichever set FUnit last: "10吨/手" gives 10.
    const auto size = ContractSize(FUnit);
    // Cleared first so that a calculation without a result does not leave the lots of an earlier
    // trade standing.
    edLots->clear();
    if (capital && scale && size)
        if (const auto lots = Lots(*capital, *scale, *size, distance)) edLots->setText(QString::number(*lots));

    // 3. Stop-loss exit.
    edQuit1->setText(edGoQuit->text().trimmed());

    // 4. Entry time and time exit.
    if (edGoTime->text().trimmed().isEmpty()) edGoTime->setText(Now().toString(QStringLiteral("hh:mm")));
    bool minutesOk = false;
    // toInt takes whole numbers only: "40.5" fails and counts as 0 minutes. The exit then equals
    // the entry time, a case in which Tick gives no reminder. With 40, an entry at 14:30 exits at
    // 15:10.
    const int minutes = edTime->text().trimmed().toInt(&minutesOk);
    edQuit3->setText(TimeExit(edGoTime->text(), minutesOk ? minutes : 0));

    // 5. The order line.
    edOrder->setText(OrderLine(edGoods->text(), dblcGoods->currentText(), edHeyue->text(), edGo->text().trimmed(),
                               edGoQuit->text().trimmed(), FZhiyin, edLots->text()));
}

// Empties the trade area only; the settings, FUnit and FZhiyin stay. With edQuit3 blank Tick has
// no exit time to wait for, and with edGoTime blank the next Execute enters the current time.
void TfrmTrade::Clear()
{
    for (QLineEdit *e : {edGo, edGoQuit, edSpace, edLots, edQuit1, edQuit2, edQuit3, edGoTime, edOrder}) e->clear();
}

void TfrmTrade::PlaceOrder()
{
    FPrompt = false;
    const QString account = edAppNo->text().trimmed();
    const auto entry = TDecimal::Parse(edGo->text());
    const auto stop = TDecimal::Parse(edGoQuit->text());
    // Without an account, or without a direction, there is no order to prepare.
    if (account.isEmpty() || !entry || !stop || *entry == *stop) return;
    TTerminalOrder order;
    order.Account = account;
    // Code and contract month are joined without a separator, "CU" and "1605" becoming "CU1605".
    order.Contract = dblcGoods->currentText().trimmed() + edHeyue->text().trimmed();
    // The price is rewritten from the parsed value, so "62010.50" goes out as "62010.5".
    order.Price = entry->ToString();
    order.Lots = edLots->text().trimmed();
    order.Buy = *entry > *stop;
    const QString message = TerminalBridge().Prepare(order);
    if (!message.isEmpty() && !FPrompt) {
        FPrompt = true;
        ShowMessageBox(message, QStringLiteral("提示"), TMsgIcon::Information, false, this);
    }
}

// Runs once a second: refreshes the clock, then checks whether the exit time has come. An exit
// equal to the entry time means no holding period, and a nonzero FTimePrompt means the reminder
// was already given.
void TfrmTrade::Tick()
{
    const QTime now = Now();
    lbClock->setText(now.toString(QStringLiteral("hh:mm:ss")));
    const QString exit = edQuit3->text().trimmed();
    if (exit.isEmpty() || exit == edGoTime->text().trimmed() || FTimePrompt != 0) return;
    // Compared as text to the minute, so edQuit3 has to keep the "hh:mm" form that TimeExit
    // writes. The match holds for a whole minute, which leaves room for late or missed ticks.
    if (exit != now.toString(QStringLiteral("hh:mm"))) return;
    // The timer rests while the message is open, so no further tick comes in meanwhile; the clock
    // stands still until it is started again.
    FClockTimer->stop();
    FTimePrompt = 1;
    QApplication::beep();
    ShowMessageBox(QStringLiteral("止盈时间已到，请尽快平仓止盈！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
    FClockTimer->start();
}

void TfrmTrade::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Checked on each show, so the button follows the rights of the current login.
    BtnOrder->setEnabled(LoginContext().HasModule(MC_PlaceOrder));
    // Placed on the first show only; hiding and showing again keeps the position the user gave the
    // window.
    if (!FMoved) {
        FMoved = true;
        if (QScreen *s = screen()) {
            // Ten positions, 28 pixels apart, then over again: step 3 gives an offset of 84, step
            // 12 gives 56.
            const int step = 28 * (FCascadeStep % 10);
            move(s->availableGeometry().topLeft() + QPoint(step, step));
        }
    }
    edGo->setFocus();
}

// Shows one instruction: saved settings first, then the values of the instruction over them, then
// the calculation. Names missing from the instruction keep the saved setting, or stay blank in the
// trade area.
void TfrmTrade::ShowCmdStr(const QString &params, const QString &senderName)
{
    // The window starts from the saved settings, without the take-profit
    // part of anything shown before.
    LoadSettings();
    Clear();
    setWindowTitle(kCaption + QStringLiteral(" ") + QStringLiteral("  来自【") + senderName + QStringLiteral("】")
                   + QStringLiteral("的交易指令")
                   + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    // A QHash has no dependable order, so the goods code gets a pass of its own before the
    // remaining values are applied.
    const QHash<QString, QString> v = ParseCommandText(params);
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        const QString &name = it.key();
        if (name == QStringLiteral("交易品种代码")) {
            dblcGoods->setEditText(it.value());
            // MatchFixedString ignores case, so "cu" finds "CU" and the list's spelling replaces
            // it. A code that is not in the list stays as plain text.
            const int i = dblcGoods->findText(it.value(), Qt::MatchFixedString);
            if (i >= 0) dblcGoods->setCurrentIndex(i);
        }
    }
    // The unit and name of the instruction win over those of the goods list.
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        const QString &name = it.key();
        const QString &value = it.value();
        if (name == QStringLiteral("交易单位")) FUnit = value;
        else if (name == QStringLiteral("交易品种")) edGoods->setText(value);
        else if (name == QStringLiteral("进场点")) edGo->setText(value);
        else if (name == QStringLiteral("止损点")) edGoQuit->setText(value);
        else if (name == QStringLiteral("止盈点")) FZhiyin = QStringLiteral("止盈点：") + value + QStringLiteral("，");
        else if (name == QStringLiteral("合约")) edHeyue->setText(value);
    }
    // Has to come after all values are set. An instruction lacking a readable entry or stop price
    // still fills the window but yields no results.
    Execute();
}

TfrmTrade *ShowTradeForInstruction(const QString &params, const QString &senderName)
{
    // Every instruction gets a window of its own: an earlier one keeps its
    // figures, exit time, reminder and whatever the user typed. Windows still
    // open step down and right from the screen corner so none hides another.
    static QList<QPointer<TfrmTrade>> open;
    // Closed windows have deleted themselves, which turned their QPointers null; removing those
    // leaves just the windows still alive.
    open.removeAll(QPointer<TfrmTrade>());
    // Created without a parent: it is a separate window that frees itself on closing.
    auto *w = new TfrmTrade;
    // Taken before the append, so the first window gets step 0, and set before show(), because
    // showEvent reads it.
    w->SetCascadeStep(int(open.size()));
    open.append(w);
    w->ShowCmdStr(params, senderName);
    w->show();
    w->raise();
    w->activateWindow();
    // The pointer is good only until the window is closed; a caller that keeps it should hold it
    // in a QPointer.
    return w;
}

} // namespace kirune
