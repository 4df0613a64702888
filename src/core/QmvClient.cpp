/*
 * Moves zero-terminated text frames over a single plain or TLS socket, with a queue in each
 * direction. Connect creates or reuses the socket. FConnected turns true in onSocketConnected, for
 * TLS only after the certificate check in onEncrypted, and both pumpSend and onSocketReadyRead do
 * nothing until then. Outgoing text goes from SendData through FSendDataList to pumpSend; incoming
 * bytes go through FSplitter to FReceiveDataList, which DrainReceived empties in a later event
 * loop turn. The two lists have their own locks, while the socket is used only on the object's own
 * thread. Host, port and TLS settings must be in place before Connect.
 */
#include "QmvClient.h"

#include "core/Log.h"
#include "core/WireCodec.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QHostAddress>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

namespace kirune {

bool IsDottedIPv4(const QString &host)
{
    // Empty parts are kept by split, so "1..2.3" yields four parts and fails on the empty one,
    // while "1.2.3" fails on the count.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString &p : parts) {
        // Three digits at most keep the value within 999, so toInt below cannot overflow.
        if (p.isEmpty() || p.size() > 3) return false;
        // Comparing with the ASCII digits also refuses signs: "+12" is short enough and toInt
        // would accept it.
        for (QChar c : p)
            if (c < u'0' || c > u'9') return false;
        if (p.toInt() > 255) return false;
    }
    return true;
}

TQmvClient::TQmvClient(QObject *parent) : QObject(parent)
{
    // This bounds one read, not one frame: 150000 waiting bytes are taken as 65536, 65536 and
    // 18928.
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
    // A socket of the other kind (the setting changed) is replaced.
    if (FSocketClient && (qobject_cast<QSslSocket *>(FSocketClient.data()) != nullptr) != FTls) {
        if (FSocketClient->state() != QAbstractSocket::UnconnectedState) {
            qCWarning(lcCoreNet).noquote() << "[TQmvClient.Connect]" << "socket is already open";
            return;
        }
        // Releasing also empties the send queue, so frames queued before the change of kind are
        // not carried over to the new socket.
        ReleaseSocket();
    }
    if (!FSocketClient) {
        QTcpSocket *s = nullptr;
        if (FTls) {
            auto *ssl = new QSslSocket(this);
            s = ssl;
            // Frames flow only once the handshake has verified the service.
            connect(ssl, &QSslSocket::encrypted, this, &TQmvClient::onEncrypted);
            connect(ssl, &QSslSocket::sslErrors, this, &TQmvClient::onSslErrors);
        } else {
            s = new QTcpSocket(this);
            // QSslSocket also emits connected, but as soon as TCP is up and before the handshake,
            // so that signal is wired for the plain socket only.
            connect(s, &QTcpSocket::connected, this, &TQmvClient::onSocketConnected);
        }
        FSocketClient = s;
        connect(s, &QTcpSocket::disconnected, this, &TQmvClient::onSocketDisconnected);
        connect(s, &QTcpSocket::errorOccurred, this, &TQmvClient::onSocketError);
        connect(s, &QTcpSocket::readyRead, this, &TQmvClient::onSocketReadyRead);
    }
    // A reused socket may still be connecting or closing; this attempt then ends with the warning
    // alone and raises no event.
    if (FSocketClient->state() != QAbstractSocket::UnconnectedState) {
        qCWarning(lcCoreNet).noquote() << "[TQmvClient.Connect]" << "socket is already open";
        return;
    }
    // Half a frame left from the last connection would otherwise be joined to the first frame of
    // the new one: "ab" and then "cd" would arrive as "abcd".
    FSplitter.clear();
    FTlsRefused = false;
    if (auto *ssl = qobject_cast<QSslSocket *>(FSocketClient.data())) {
        if (!QSslSocket::supportsSsl()) {
            refuseTls(QStringLiteral("no TLS library available"));
            return;
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QString why;
        if (!FTrust.configure(conf, &why)) {
            refuseTls(why);
            return;
        }
        // The handshake uses the configuration present when it starts, so this has to come before
        // connectToHostEncrypted.
        ssl->setSslConfiguration(conf);
        // The certificate must name the address connected to.
        ssl->connectToHostEncrypted(FHost, quint16(FPort));
        return;
    }
    // Opening does not fail here: a refused or unreachable peer is reported
    // later through the error notification.
    FSocketClient->connectToHost(QHostAddress(FHost), quint16(FPort));
}

// Only stores the settings. Connect compares FTls with the kind of socket it holds and replaces
// the socket if they differ.
void TQmvClient::SetTls(bool on, const QString &caFile, const QString &certSha256)
{
    FTls = on;
    FTrust = TTlsTrust(caFile, certSha256);
}

// Runs inside the handshake. QSslSocket goes on only if ignoreSslErrors is called before this slot
// returns, so the slot must stay directly connected. An empty list from judge means the errors are
// acceptable.
void TQmvClient::onSslErrors(const QList<QSslError> &errors)
{
    auto *ssl = qobject_cast<QSslSocket *>(FSocketClient.data());
    if (!ssl) return;
    const QStringList why = FTrust.judge(errors, ssl->peerCertificate());
    if (why.isEmpty()) {
        ssl->ignoreSslErrors(errors);
        return;
    }
    refuseTls(why.join(QLatin1String("; ")));
}

void TQmvClient::onEncrypted()
{
    auto *ssl = qobject_cast<QSslSocket *>(FSocketClient.data());
    if (!ssl) return;
    // A certificate without errors never passes through onSslErrors, so the pin is checked here,
    // before onSocketConnected lets frames out.
    if (!FTrust.pinAccepts(ssl->peerCertificate())) {
        refuseTls(QStringLiteral("the certificate does not match [Server] CertSha256"));
        return;
    }
    onSocketConnected();
}

void TQmvClient::refuseTls(const QString &why)
{
    qCWarning(lcCoreNet).noquote() << "secure connection to" << FHost + QLatin1Char(':') + QString::number(FPort)
                                   << "refused:" << why;
    // Set ahead of the queued notification, so that the handler of OnConnectEvent(false) can
    // already ask TlsRefused() for the cause.
    FTlsRefused = true;
    FConnected = false;
    // Nothing queued is ever written: the socket and the send queue go.
    ReleaseSocket();
    QMetaObject::invokeMethod(this, &TQmvClient::raiseConnectFailed, Qt::QueuedConnection);
}

void TQmvClient::raiseConnectFailed()
{
    FConnected = false;
    if (OnConnectEvent) OnConnectEvent(this, false);
}

void TQmvClient::DisConnect()
{
    try {
        // Read before the release, which clears the pointer. ReleaseSocket also cuts the signals,
        // so onSocketDisconnected stays silent and the event is raised here alone.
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
        // The order matters: the member is cleared and the signals are cut before abort, which
        // would otherwise call back into this object. Deletion is deferred because this can run
        // inside one of the socket's own signals.
        FSocketClient = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    FSplitter.clear();
    // Only unsent frames are dropped; those already received stay queued for DrainReceived.
    QMutexLocker lock(&FSendLock);
    FSendDataList.clear();
}

void TQmvClient::ClearAllData()
{
    {
        // The inner block gives this lock back before the other is taken, so the two are not held
        // together here.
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
                // Guarded by FSendLock. Three sends from other threads before pumpSend runs post
                // one call, which writes all three frames.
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
    // Cleared under the lock and before the early return, so a later send from another thread can
    // post again. Frames kept back for lack of a connection are written when onSocketConnected
    // calls this method.
    FPumpPosted = false;
    if (!FConnected || !FSocketClient) return;
    while (!FSendDataList.empty()) {
        // The frame leaves the queue before the write, because an error handler run by the write
        // may release the socket and clear the list. The recursive lock lets that happen on this
        // thread.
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
    // Must precede pumpSend, which returns at once without it. Success raises no event; the owner
    // sees it through Connected().
    FConnected = true;
    pumpSend();
}

void TQmvClient::onSocketDisconnected()
{
    if (!FConnected) {
        // Closed by the peer during the handshake.
        if (FTls && FSocketClient) refuseTls(QStringLiteral("the connection closed during the TLS handshake"));
        return;
    }
    FConnected = false;
    if (OnDisConnectEvent) OnDisConnectEvent(this);
}

void TQmvClient::onSocketError()
{
    QTcpSocket *s = FSocketClient.data();
    if (!s) return;
    // A peer that closes the connection is reported by the disconnect notification.
    if (s->error() == QAbstractSocket::RemoteHostClosedError) return;
    // Only failures of the handshake itself set TlsRefused. A refused TCP connection takes the
    // ordinary path below, so the owner can tell the two apart.
    if (FTls && !FConnected) {
        switch (s->error()) {
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            refuseTls(s->errorString());
            return;
        default: break; // not reached or refused: an ordinary failure to connect
        }
    }
    qCInfo(lcCoreNet).noquote() << "socket error:" << s->errorString();
    // Cleared before the handler runs, so a SendData from inside it only queues the frame.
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
            // The callback runs once per complete frame, under the receive lock. A chunk holding
            // "ab", a zero byte and "cd" queues "ab", while "cd" waits in the splitter for the
            // next read.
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
    // Posted ahead of the failure notice, so frames completed before the fault reach the receiver
    // first.
    if (frames) postDrain();
    if (failed) {
        // This cuts the signals too, so the owner gets OnReceiveDataErrorEvent and no
        // OnDisConnectEvent.
        ReleaseSocket();
        // Without a socket the link is down: the next Login must connect again.
        FConnected = false;
        postReceiveFailed();
    }
}

void TQmvClient::postDrain()
{
    // One DrainReceived empties the whole list, so a second call in the event queue would find
    // nothing to do.
    if (FDrainPosted) return;
    FDrainPosted = true;
    QMetaObject::invokeMethod(this, &TQmvClient::DrainReceived, Qt::QueuedConnection);
}

void TQmvClient::postReceiveFailed()
{
    // With this object as context, Qt discards the queued call if the client is destroyed first.
    // Exceptions are stopped inside, since they must not reach the event loop.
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
    // Cleared before the loop, so frames that arrive while a handler runs its own event loop are
    // posted anew.
    FDrainPosted = false;
    // A handler may delete the client; the guard is tested after each one, before any member is
    // touched again.
    QPointer<TQmvClient> self(this);
    for (;;) {
        TDataObject frame;
        {
            // Held only while one frame is taken out, so the handler runs unlocked and may call
            // ClearAllData or SendData. A frame whose handler throws is already off the queue and
            // is not delivered again.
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
