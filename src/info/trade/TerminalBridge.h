#pragma once
// How the trade helper hands an order to an outside trading terminal. The
// helper never confirms an order itself: the bridge prepares it and the user
// confirms it in the terminal.
//
// This platform has no terminal whose order form another program may fill,
// so the one bridge here puts the order on the clipboard as one line and
// tells the user to paste it into the terminal.
#include <QString>

#include <memory>

namespace kirune {

struct TTerminalOrder {
    QString Account;   // trading account number
    QString Contract;  // goods code + contract month, e.g. "CU1605"
    QString Price;     // entry price
    QString Lots;      // number of lots
    bool Buy = true;   // entry above the stop loss: buy; otherwise sell
};

// "买入" or "卖出", and the whole order line the clipboard bridge writes:
// "账号 8001 CU1605 买入 开仓 3 手 价格 62010".
QString OrderSideText(bool buy);
QString TerminalOrderLine(const TTerminalOrder &order);

class ITerminalBridge {
public:
    virtual ~ITerminalBridge() = default;
    // Prepares the order in the terminal. Returns the text to tell the user
    // (empty: nothing to say).
    virtual QString Prepare(const TTerminalOrder &order) = 0;
};

// Puts TerminalOrderLine on the clipboard.
class TClipboardTerminalBridge : public ITerminalBridge {
public:
    QString Prepare(const TTerminalOrder &order) override;
};

// The bridge the trade helper uses.
ITerminalBridge &TerminalBridge();

} // namespace kirune
