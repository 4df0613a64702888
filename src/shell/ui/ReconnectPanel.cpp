#include "shell/ui/ReconnectPanel.h"

#include "shell/ui/ShellTiming.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kirune {

TReconnectPanel::TReconnectPanel(QWidget *host) : QFrame(host)
{
    setObjectName(QStringLiteral("PlTryConnectWait"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QFrame#PlTryConnectWait{background:#fff8e8;border:1px solid #c04040;} QLabel{color:#ff0000;font-weight:bold;}"));
    resize(420, 110);
    auto *pv = new QVBoxLayout(this);
    lbTryConnectHint = new QLabel(QStringLiteral("掉线了！正在准备重新连接到服务器！请稍后......"), this);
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
    tmrTryConnect->setInterval(ShellTiming().TryConnectMs);
    connect(tmrTryConnect, &QTimer::timeout, this, &TReconnectPanel::Tick);
}

void TReconnectPanel::ConnectionLost(bool blocked)
{
    // A forced logout or a quit in progress never reconnects.
    if (blocked || tmrTryConnect->isActive() || !BtnConnect->isHidden()) return;
    Center();
    show();
    raise();
    tmrTryConnect->setInterval(ShellTiming().TryConnectMs);
    tmrTryConnect->start();
}

void TReconnectPanel::Connected()
{
    hide();
    // A successful reconnection re-enables the automatic cycle for later losses.
    BtnConnect->hide();
    FTimes = 0;
    tmrTryConnect->stop();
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
