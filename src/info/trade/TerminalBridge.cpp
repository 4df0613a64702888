/*
 * Formats an order as one line, puts it on the clipboard and returns the text telling the user to
 * paste and confirm it.
 */
#include "info/trade/TerminalBridge.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kirune {

namespace {
std::unique_ptr<ITerminalBridge> &bridgeRef()
{
    // Built on the first call and kept until the program ends, so the reference from
    // TerminalBridge stays usable between calls.
    static std::unique_ptr<ITerminalBridge> b = std::make_unique<TClipboardTerminalBridge>();
    return b;
}
} // namespace

QString OrderSideText(bool buy) { return buy ? QStringLiteral("买入") : QStringLiteral("卖出"); }

QString TerminalOrderLine(const TTerminalOrder &o)
{
    return QStringLiteral("账号 %1 %2 %3 开仓 %4 手 价格 %5")
        .arg(o.Account, o.Contract, OrderSideText(o.Buy), o.Lots, o.Price);
}

QString TClipboardTerminalBridge::Prepare(const TTerminalOrder &order)
{
    const QString line = TerminalOrderLine(order);
    if (QClipboard *c = QGuiApplication::clipboard()) c->setText(line);
    return QStringLiteral("[") + order.Account + QStringLiteral("]账号下单准备中：委托已复制到剪贴板（") + line
        + QStringLiteral("），请在交易终端中粘贴并确认后正式下单！");
}

ITerminalBridge &TerminalBridge() { return *bridgeRef(); }

} // namespace kirune
