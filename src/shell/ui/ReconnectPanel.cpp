#include "shell/ui/ReconnectPanel.h"

#include "shell/ui/ShellTiming.h"

#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

namespace kirune {

namespace {
QString LostText() { return QStringLiteral("掉线了！正在准备重新连接到服务器！请稍后......"); }
} // namespace

int TReconnectPanel::JitteredDelayMs(int baseMs)
{
    // A quarter of the step either way: when a service with thousands of
    // users goes, their attempts spread over seconds instead of all landing
    // in the same one.
    const int base = qMax(1, baseMs);
    const int spread = base / 4;
    if (spread <= 0) return base;
    return base - spread + QRandomGenerator::global()->bounded(2 * spread + 1);
}

TReconnectPanel::TReconnectPanel(QWidget *host) : QFrame(host)
{
    setObjectName(QStringLiteral("PlTryConnectWait"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QFrame#PlTryConnectWait{background:#fff8e8;border:1px solid #c04040;} QLabel{color:#ff0000;font-weight:bold;}"));
    resize(420, 110);
    auto *pv = new QVBoxLayout(this);
    lbTryConnectHint = new QLabel(LostText(), this);
    lbTryConnectHint->setObjectName(QStringLiteral("lbTryConnectHint"));
    lbTryConnectHint->setAlignment(Qt::AlignCenter);
    lbTryConnectHint->setWordWrap(true);
    pv->addWidget(lbTryConnectHint);
    BtnConnect = new QPushButton(QStringLiteral("重新连接"), this);
    BtnConnect->setObjectName(QStringLiteral("BtnConnect"));
    BtnConnect->hide();
    pv->addWidget(BtnConnect, 0, Qt::AlignCenter);
    hide();
    connect(BtnConnect, &QPushButton::clicked, this, [this] {
        if (OnReconnect) OnReconnect();
    });

    tmrTryConnect = new QTimer(this);
    tmrTryConnect->setObjectName(QStringLiteral("tmrTryConnect"));
    tmrTryConnect->setInterval(JitteredDelayMs(ShellTiming().TryConnectMs));
    connect(tmrTryConnect, &QTimer::timeout, this, &TReconnectPanel::Tick);
}

void TReconnectPanel::ConnectionLost(bool blocked)
{
    // A forced logout or a quit in progress never reconnects.
    if (blocked || tmrTryConnect->isActive() || !BtnConnect->isHidden()) return;
    // A new cycle starts from the first words, whatever the last one ended with.
    lbTryConnectHint->setText(LostText());
    Center();
    show();
    raise();
    tmrTryConnect->setInterval(JitteredDelayMs(ShellTiming().TryConnectMs));
    tmrTryConnect->start();
}

void TReconnectPanel::Connected()
{
    hide();
    // A successful reconnection re-enables the automatic cycle for later losses.
    BtnConnect->hide();
    FTimes = 0;
    tmrTryConnect->stop();
    lbTryConnectHint->setText(LostText());
}

void TReconnectPanel::Stop() { tmrTryConnect->stop(); }

void TReconnectPanel::Recenter()
{
    if (isVisible()) Center();
}

void TReconnectPanel::Tick()
{
    if (FTimes >= 2) {
        lbTryConnectHint->setText(QStringLiteral("非常遗憾！尝试3次连接服务器失败！"));
        tmrTryConnect->stop();
        FTimes = 0;
        BtnConnect->show();
        return;
    }
    ++FTimes;
    tmrTryConnect->setInterval(JitteredDelayMs(ShellTiming().TryConnectMs));
    Center();
    show();
    raise();
    lbTryConnectHint->setText(QStringLiteral("正常尝试第%1次连接,请稍后！").arg(FTimes));
    if (OnTryLogin) OnTryLogin();
}

void TReconnectPanel::Center()
{
    QWidget *host = parentWidget();
    move((host->width() - width()) / 2, (host->height() - height()) / 2);
}

} // namespace kirune
