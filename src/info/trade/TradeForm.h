#pragma once
// The trade helper "期货资金管理模型" (TfrmTrade): turns a futures trade
// instruction into an order for the user's own account — stop distance,
// take-profit price, lots allowed by the capital and the risk setting, the
// time exit with a one-time reminder — shows it as one line and hands it to
// the trading terminal through the terminal bridge.
#include "info/trade/GoodsDictionary.h"

#include <QPointer>
#include <QTime>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kirune {

class TfrmTrade : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTrade(QWidget *parent = nullptr);
    ~TfrmTrade() override;

    // Reads [TradeParam] into the fields, clears the take-profit part and
    // the reminder count (done on creation, and again before an instruction
    // fills the window).
    void LoadSettings();
    // Fills the fields from an instruction's contract string and runs "执行".
    // The caption names the room window the instruction came from.
    void ShowCmdStr(const QString &params, const QString &senderName);

    // The buttons' actions.
    void Execute();     // "执行"
    void Clear();       // "清空"
    void SaveSettings();// "保存当前设置"
    void PlaceOrder();  // "下单"

    // Where the window goes when first shown: the screen's top-left corner,
    // moved down and right by this many steps (one per helper already open).
    void SetCascadeStep(int step) { FCascadeStep = step; }

    // The reminder's clock step (the one-second timer calls it).
    void Tick();

    // The time source of the clock and the reminder (tests replace it).
    std::function<QTime()> Clock;

    QString FUnit;   // unit text of the chosen goods ("10吨/手")
    QString FZhiyin; // "止盈点：" + price + "，" or empty
    int FTimePrompt = 0;

    QLineEdit *edCaptial = nullptr, *edScale = nullptr, *edScale2 = nullptr, *edTime = nullptr;
    QComboBox *dblcGoods = nullptr;
    QLineEdit *edGoods = nullptr, *edHeyue = nullptr, *edAppNo = nullptr;
    QPushButton *btnSave = nullptr, *BtnExec = nullptr, *BtnClear = nullptr, *BtnOrder = nullptr;
    QLineEdit *edGo = nullptr, *edGoQuit = nullptr, *edSpace = nullptr, *edLots = nullptr;
    QLineEdit *edQuit1 = nullptr, *edQuit2 = nullptr, *edQuit3 = nullptr, *edGoTime = nullptr;
    QLabel *lbClock = nullptr;
    QLineEdit *edOrder = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void BuildUi();
    void LoadGoodsList();
    void GoodsChosen(int index);
    void UpdateStopDistance();
    void FieldLeft(QLineEdit *field);
    QTime Now() const { return Clock ? Clock() : QTime::currentTime(); }

    QList<TGoodsRow> FGoods;
    QTimer *FClockTimer = nullptr;
    bool FPrompt = false;
    bool FMoved = false;
    int FCascadeStep = 0;
};

// A new helper window for an instruction from a room window (sender name);
// each instruction has its own, freed when the user closes it.
TfrmTrade *ShowTradeForInstruction(const QString &params, const QString &senderName);

} // namespace kirune
