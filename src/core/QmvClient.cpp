#include "QmvClient.h"

#include "core/Log.h"
#include "core/WireCodec.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

namespace kirune {

bool IsDottedIPv4(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3) return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9') return false;
        if (p.toInt() > 255) return false;
    }
    return true;
}

TQmvClient::TQmvClient(QObject *parent) : QObject(parent)
{
    FReadBuffer.resize(64 * 1024);
}

TQmvClient::~TQmvClient()
{
    // No events while the owner is going away.
    OnConnectEvent = nullptr;
    OnDisConnectEvent = nullptr;
    OnReceiveDataSuccessEvent = nullptr;
    OnReceiveDataErrorEvent = nullptr;
    DisConnect();
    ReleaseSocket();
    ClearAllData();
}

void TQmvClient::Connect()
{
    if (!IsDottedIPv4(FHost) || FPort <= 0 || FPort > 65535) {
        qCWarning(lcCoreNet).noquote() << "[TQmvClient.Connect]" << "not a dotted IPv4 address and port:"
                                       << FHost << FPort;
        // Fails through the error notification, as an unreachable address would.
        QMetaObject::invokeMethod(this, &TQmvClient::raiseConnectFailed, Qt::QueuedConnection);
        return;
    }
    if (!FSocketClient) {
        auto *s = new QTcpSocket(this);
        FSocketClient = s;
        connect(s, &QTcpSocket::connected, this, &TQmvClient::onSocketConnected);
        connect(s, &QTcpSocket::disconnected, this, &TQmvClient::onSocketDisconnected);
        connect(s, &QTcpSocket::errorOccurred, this, &TQmvClient::onSocketError);
        connect(s, &QTcpSocket::readyRead, this, &TQmvClient::onSocketReadyRead);
    }
    if (FSocketClient->state() != QAbstractSocket::UnconnectedState) {
        qCWarning(lcCoreNet).noquote() << "[TQmvClient.Connect]" << "socket is already open";
        return;
    }
    FSplitter.clear();
    // Opening does not fail here: a refused or unreachable peer is reported
    // later through the error notification.
    FSocketClient->connectToHost(QHostAddress(FHost), quint16(FPort));
}

void TQmvClient::raiseConnectFailed()
{
    FConnected = false;
    if (OnConnectEvent) OnConnectEvent(this, false);
}

void TQmvClient::DisConnect()
{
    try {
        const bool wasConnected = FSocketClient && FSocketClient->state() == QAbstractSocket::ConnectedState;
        FConnected = false;
        ReleaseSocket();
        if (wasConnected && OnDisConnectEvent) OnDisConnectEvent(this);
    } catch (...) {
        // The disconnect handler is the owner's code; a disconnect never
        // fails for its caller.
    }
}

void TQmvClient::ReleaseSocket()
{
    if (QTcpSocket *s = FSocketClient.data()) {
        FSocketClient = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    FSplitter.clear();
    QMutexLocker lock(&FSendLock);
    FSendDataList.clear();
}

void TQmvClient::ClearAllData()
{
    {
        QMutexLocker lock(&FSendLock);
        FSendDataList.clear();
    }
    QMutexLocker lock(&FReceiveLock);
    FReceiveDataList.clear();
}

int TQmvClient::PendingSendCount() const
{
    QMutexLocker lock(&FSendLock);
    return int(FSendDataList.size());
}

QStringList TQmvClient::PendingSendFrames() const
{
    QMutexLocker lock(&FSendLock);
    QStringList out;
    for (const TDataObject &o : FSendDataList) out << o.Data;
    return out;
}

int TQmvClient::PendingReceiveCount() const
{
    QMutexLocker lock(&FReceiveLock);
    return int(FReceiveDataList.size());
}

void TQmvClient::SendData(const QString &Str)
{
    {
        QMutexLocker lock(&FSendLock);
        TDataObject o;
        o.Data = Str;
        FSendDataList.push_back(std::move(o));
        if (QThread::currentThread() != thread()) {
            // The socket lives on the main thread; let it write there.
            if (!FPumpPosted) {
                FPumpPosted = true;
                QMetaObject::invokeMethod(this, &TQmvClient::pumpSend, Qt::QueuedConnection);
            }
            return;
        }
    }
    pumpSend();
}

void TQmvClient::pumpSend()
{
    QMutexLocker lock(&FSendLock);
    FPumpPosted = false;
    if (!FConnected || !FSocketClient) return;
    while (!FSendDataList.empty()) {
        const QString text = std::move(FSendDataList.front().Data);
        FSendDataList.pop_front();
        QByteArray bytes = TCodePage::fromUnicode(text);
        bytes.append('\0');
        if (FSocketClient->write(bytes) != bytes.size())
            qCWarning(lcCoreNet) << "frame dropped: the socket did not take it:" << FSocketClient->errorString();
        if (!FSocketClient) break; // a write error released the socket
    }
}

void TQmvClient::onSocketConnected()
{
    FConnected = true;
    pumpSend();
}

void TQmvClient::onSocketDisconnected()
{
    if (!FConnected) return;
    FConnected = false;
    if (OnDisConnectEvent) OnDisConnectEvent(this);
}

void TQmvClient::onSocketError()
{
    QTcpSocket *s = FSocketClient.data();
    if (!s) return;
    // A peer that closes the connection is reported by the disconnect notification.
    if (s->error() == QAbstractSocket::RemoteHostClosedError) return;
    qCInfo(lcCoreNet).noquote() << "socket error:" << s->errorString();
    FConnected = false;
    if (OnConnectEvent) OnConnectEvent(this, false);
}

void TQmvClient::onSocketReadyRead()
{
    if (!FConnected) return;
    QTcpSocket *s = FSocketClient.data();
    if (!s) return;
    int frames = 0;
    bool failed = false;
    try {
        for (;;) {
            const qint64 avail = s->bytesAvailable();
            if (avail <= 0) break;
            const qint64 want = qMin<qint64>(avail, FReadBuffer.size());
            const qint64 got = s->read(FReadBuffer.data(), want);
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0) break;
            QMutexLocker lock(&FReceiveLock);
            const bool ok = FSplitter.feedViews(FReadBuffer.constData(), got, [&](const char *p, qsizetype n) {
                TDataObject o;
                o.Data = DecodeWire(p, n);
                FReceiveDataList.push_back(std::move(o));
                ++frames;
            });
            if (!ok) {
                qCWarning(lcCoreNet) << "frame larger than" << FSplitter.maxFrame() << "bytes: connection dropped";
                failed = true;
                break;
            }
        }
    } catch (...) {
        failed = true;
    }
    if (frames) postDrain();
    if (failed) {
        ReleaseSocket();
        // Without a socket the link is down: the next Login must connect again.
        FConnected = false;
        postReceiveFailed();
    }
}

void TQmvClient::postDrain()
{
    if (FDrainPosted) return;
    FDrainPosted = true;
    QMetaObject::invokeMethod(this, &TQmvClient::DrainReceived, Qt::QueuedConnection);
}

void TQmvClient::postReceiveFailed()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                if (OnReceiveDataErrorEvent) OnReceiveDataErrorEvent(this);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void TQmvClient::DrainReceived()
{
    FDrainPosted = false;
    QPointer<TQmvClient> self(this);
    for (;;) {
        TDataObject frame;
        {
            QMutexLocker lock(&FReceiveLock);
            if (FReceiveDataList.empty()) return;
            frame = std::move(FReceiveDataList.front());
            FReceiveDataList.pop_front();
        }
        try {
            if (OnReceiveDataSuccessEvent) OnReceiveDataSuccessEvent(this, frame.Data);
        } catch (...) {
            if (!self) return;
            try {
                if (OnReceiveDataErrorEvent) OnReceiveDataErrorEvent(this);
            } catch (...) {
            }
            if (!self) return;
            // The rest stays queued and goes out with the next delivery.
            QMutexLocker lock(&FReceiveLock);
            if (!FReceiveDataList.empty()) postDrain();
            return;
        }
        if (!self) return;
    }
}

} // namespace kirune
