#include "ChatServer.h"

#include "admin/Metrics.h"
#include "RoomHub.h"

#include "Password.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Enums.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"
#include "platform/base/CodePage.h"

#include <QLoggingCategory>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

Q_LOGGING_CATEGORY(lcChat, "kirune.service.chat")

namespace kirune {

// Received text for the log: password, token and secret values masked by the
// core's masking (the client's own log uses the same), and the line bounded.
static QString maskSecrets(const QString &text)
{
    return MaskSecrets(text).left(500);
}

// ---- TSession ----

TSession::TSession(QTcpSocket *socket, TChatServer *server)
    : QObject(server), m_socket(socket), m_server(server)
{
    socket->setParent(this);
}

void TSession::send(const QByteArray &frame)
{
    if (closing) return;
    // Frames collect per session and leave together when the server flushes
    // (at the end of the current input, or on the next event-loop turn): a burst
    // becomes one system call per receiver instead of one per frame.
    if (pendingOut.isEmpty()) m_server->markDirty(this);
    pendingOut.append(frame);
    // A client that stops reading must not make us buffer without end: past
    // the hard bound it goes at once (a slow one goes when it stalls, see
    // checkIdle).
    if (pendingOut.size() + m_socket->bytesToWrite() > qMax(1024 * 1024, m_server->m_settings.outputMaxBytes)) {
        QPointer<TSession> self(this);
        QMetaObject::invokeMethod(m_server, [self, srv = m_server] {
            if (self) srv->closeSession(self, QStringLiteral("not reading"));
        }, Qt::QueuedConnection);
    }
}

void TSession::flushOut()
{
    if (pendingOut.isEmpty()) return;
    if (closing) {
        pendingOut.clear();
        return;
    }
    QByteArray out;
    out.swap(pendingOut);
    if (m_socket->state() != QAbstractSocket::ConnectedState) return;
#ifdef Q_OS_UNIX
    // Nothing queued in the socket: hand the bytes to the kernel at once. What it
    // does not take goes to the socket's own buffer, which keeps the order.
    // An encrypted connection must go through its socket, which encrypts.
    if (m_socket->bytesToWrite() == 0 && !qobject_cast<QSslSocket *>(m_socket)) {
        const ssize_t w = ::send(int(m_socket->socketDescriptor()), out.constData(), size_t(out.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) writeProgressMs = m_server->m_clock.elapsed();
        if (w == out.size()) return;
        const qsizetype done = w > 0 ? qsizetype(w) : 0;
        m_socket->write(out.constData() + done, out.size() - done);
        return;
    }
#endif
    m_socket->write(out);
}

int TRoomState::indexOf(const TSession *s) const
{
    for (int i = 0; i < members.size(); ++i)
        if (members[i].session == s) return i;
    return -1;
}

int TRoomState::remoteIndexOf(const QString &key) const
{
    for (int i = 0; i < remote.size(); ++i)
        if (remote[i].key == key) return i;
    return -1;
}

// ---- TChatServer ----

TChatServer::TChatServer(TServiceSettings &settings, TServiceDb &db, QObject *parent)
    : QObject(parent), m_settings(settings), m_db(db)
{
    m_clock.start();
    EnsurePhoneReplyQueue(m_db);
    TLoginLogTable(m_db).ensureTotals();
    m_workers = std::make_unique<TDbWorkers>(m_db, m_settings.dbConnections);
    m_historyTimer.setSingleShot(true);
    m_historyTimer.setInterval(kHistoryBatchMs);
    connect(&m_historyTimer, &QTimer::timeout, this, &TChatServer::flushHistory);
    m_loginPool.setMaxThreadCount(qMax(1, m_settings.loginWorkers));
    m_loginThrottle.configure(m_settings.loginFreeFailures, qint64(m_settings.loginMaxDelaySeconds) * 1000);
    m_roomPasswords.configure(m_settings.roomPasswordTries, qint64(m_settings.roomPasswordLockSeconds) * 1000);
    m_hub = std::make_unique<TRoomHub>(static_cast<TRoomHost &>(*this));
    auto own = [this](void (TChatServer::*h)(TSession *, const TJsonReader &, int)) {
        return THandler([this, h](TSession *s, const TJsonReader &b, int v) { (this->*h)(s, b, v); });
    };
    auto hub = [this](TRoomHub::TRoomHandler h) {
        return THandler([this, h](TSession *s, const TJsonReader &b, int v) { (m_hub.get()->*h)(s, b, v); });
    };
    m_handlers = {
        {CMD_Heartbeat, own(&TChatServer::onHeartbeat)},
        {CMD_JoinRoomService, hub(&TRoomHub::onJoinRoomService)},
        {CMD_CreateRoom, hub(&TRoomHub::onCreateRoom)},
        {CMD_DeleteRoom, hub(&TRoomHub::onDeleteRoom)},
        {CMD_EnterRoom, hub(&TRoomHub::onEnterRoom)},
        {CMD_RoomMessage, hub(&TRoomHub::onRoomMessage)},
        {CMD_Instruction, hub(&TRoomHub::onInstruction)},
        {CMD_Notice, hub(&TRoomHub::onNotice)},
        {CMD_SetAssistant, hub(&TRoomHub::onSetAssistant)},
        {CMD_ExitRoom, hub(&TRoomHub::onExitRoom)},
        {CMD_EditRoom, hub(&TRoomHub::onEditRoom)},
        {CMD_KickUser, hub(&TRoomHub::onKickUser)},
        {CMD_ChangeBackList, hub(&TRoomHub::onChangeBackList)},
        {CMD_ChangeAssistant, hub(&TRoomHub::onChangeAssistant)},
        {CMD_RoomImageUploaded, hub(&TRoomHub::onRoomImageUploaded)},
        {CMD_Login, own(&TChatServer::onLogin)},
        {CMD_ImMessage, own(&TChatServer::onImMessage)},
        {CMD_PhoneMessage, own(&TChatServer::onPhoneMessage)},
        {CMD_FriendList, own(&TChatServer::onFriendList)},
        {CMD_ImImageUploaded, own(&TChatServer::onImImageUploaded)},
        {CMD_ForceOffline, own(&TChatServer::onForceOffline)},
        {CMD_NoDisturb, own(&TChatServer::onNoDisturb)},
        {CMD_AddFileShare, own(&TChatServer::onAddFileShare)},
        {CMD_EditFileShare, own(&TChatServer::onEditFileShare)},
        {CMD_DelFileShare, own(&TChatServer::onDelFileShare)},
        {CMD_FileUpEnd, own(&TChatServer::onFileUpEnd)},
        {CMD_GetFileList, own(&TChatServer::onGetFileList)},
        {CMD_GetCmdCms, own(&TChatServer::onGetCmdCms)},
        {CMD_MusicPlay, hub(&TRoomHub::onMusic)},
        {CMD_UpdateOauthToken, own(&TChatServer::onUpdateOauthToken)},
        {CMD_MusicPosition, hub(&TRoomHub::onMusicPosition)},
        {CMD_GetBox, hub(&TRoomHub::onGetBox)},
        {CMD_GetSeconds, own(&TChatServer::onGetSeconds)},
    };
    connect(&m_server, &QTcpServer::newConnection, this, &TChatServer::onNewConnection);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // Out of descriptors (or similar): the listener pauses itself; try again
        // shortly instead of never accepting again.
        int suppressed = 0;
        if (m_serverLog.allow(m_clock.elapsed(), 20, 10000, &suppressed))
            qCWarning(lcChat) << "accepting a chat connection failed:" << m_server.errorString();
        QTimer::singleShot(250, this, [this] { m_server.resumeAccepting(); });
    });
    m_idleTimer.setInterval(1000);
    connect(&m_idleTimer, &QTimer::timeout, this, &TChatServer::checkIdle);
    m_idleTimer.start();
    clusterInit();
}

TChatServer::~TChatServer()
{
    // Password checks still queued are dropped; running ones finish first, so
    // none reports to a server that has gone.
    m_loginPool.clear();
    m_loginPool.waitForDone();
    m_server.close();
    const auto sessions = m_sessions;
    for (TSession *s : sessions) {
        if (s->loggedIn) logout(s);
        s->socket()->abort();
    }
    m_hub.reset();
    // The room history not yet written goes now, behind a batch already on
    // its way; the database threads finish every write given before they end.
    if (!m_historyWaiting.isEmpty()) {
        m_workers->post(historyDbKey(), [items = m_historyWaiting](TServiceDb &db) {
            if (!THistoryTable(db).appendBatch(items))
                qCWarning(lcChat) << "room history: a batch of" << items.size() << "rows was lost at shutdown:" << db.lastError();
        });
        m_historyWaiting.clear();
    }
    m_workers.reset();
}

void TChatServer::loadTrustedProxies()
{
    QStringList bad;
    m_trustedProxies = TTrustedProxies(m_settings.trustedProxies, &bad);
    if (!bad.isEmpty())
        qCWarning(lcChat).noquote() << "[Cluster] TrustedProxies: entries left out:" << bad.join(QLatin1String(", "));
}

bool TChatServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    m_server.setMaxPendingConnections(4096);
    loadTrustedProxies();
    if (!m_server.listen(address, port)) {
        if (error) *error = m_server.errorString();
        return false;
    }
    return true;
}

quint16 TChatServer::port() const
{
    return m_server.serverPort();
}

QByteArray TChatServer::encode(int command, const QString &body)
{
    QByteArray bytes = TCodePage::fromUnicode(BuildEnvelope(command, body));
    bytes.append('\0');
    return bytes;
}

void TChatServer::markDirty(TSession *s)
{
    m_dirty.append(s);
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TChatServer::flushAll, Qt::QueuedConnection);
    }
}

void TChatServer::flushAll()
{
    m_flushQueued = false;
    QList<QPointer<TSession>> dirty;
    dirty.swap(m_dirty);
    for (const QPointer<TSession> &s : std::as_const(dirty))
        if (s) s->flushOut();
}

void TChatServer::sendTo(TSession *s, int command, const QString &body)
{
    if (!s || s->closing) return;
    metrics::CountFramesOut(command);
    s->send(encode(command, body));
}

void TChatServer::sendToMany(const QList<TSession *> &targets, int command, const QString &body)
{
    if (targets.isEmpty()) return;
    metrics::CountFramesOut(command, int(targets.size()));
    const QByteArray frame = encode(command, body);
    for (TSession *s : targets) s->send(frame);
}

TSession *TChatServer::onlineSession(const QString &userId) const
{
    return m_online.value(userId.trimmed().toLower(), nullptr);
}

void TChatServer::onNewConnection()
{
    while (QTcpSocket *sock = m_server.nextPendingConnection()) adoptConnection(sock);
}

void TChatServer::adoptConnection(QTcpSocket *sock)
{
    {
        // Connections are counted in total (with the web servers) and, until
        // they log in, per source address; over either bound a new one is
        // closed at once, and logged-in users go on being served.
        // A trusted balancer's connections are counted under the client's
        // address once its PROXY header has named it.
        const QString address = sock->peerAddress().toString();
        const bool proxied = m_trustedProxies.contains(sock->peerAddress());
        const bool budget = !m_budget || m_budget->tryTake();
        if (!budget || (!proxied && !m_pendingPerAddress.tryAdd(address, m_settings.maxPendingPerAddress))) {
            if (budget && m_budget) m_budget->give();
            metrics::CountRefusedConnection(budget ? metrics::TRefusal::PerAddress : metrics::TRefusal::ConnectionLimit);
            int suppressed = 0;
            if (m_serverLog.allow(m_clock.elapsed(), 20, 10000, &suppressed))
                qCWarning(lcChat).noquote() << "chat connection from" << address << "refused:"
                                            << (budget ? "too many without login from this address" : "connection limit reached")
                                            << (suppressed ? QStringLiteral("(%1 lines left out)").arg(suppressed) : QString());
            sock->abort();
            sock->deleteLater();
            return;
        }
        auto *s = new TSession(sock, this);
        s->address = address;
        s->countedPending = !proxied;
        s->awaitingProxy = proxied;
        s->lastSeenMs = m_clock.elapsed();
        s->connectedMs = s->lastSeenMs;
        s->writeProgressMs = s->lastSeenMs;
        s->floodTokens = m_settings.floodBurst;
        s->floodRefillMs = s->lastSeenMs;
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Each read takes a bounded amount from the kernel, however much a
        // peer has pushed.
        sock->setReadBufferSize(256 * 1024);
        m_sessions.insert(s);
        connect(sock, &QTcpSocket::readyRead, s, [this, s] { onReadyRead(s); });
        connect(sock, &QTcpSocket::bytesWritten, s, [this, s] { s->writeProgressMs = m_clock.elapsed(); });
        connect(sock, &QTcpSocket::disconnected, s, [this, s] {
            closeSession(s, QStringLiteral("peer closed"));
            s->deleteLater();
        });
    }
}

bool TChatServer::takeFloodToken(TSession *s, qint64 nowMs, double cost)
{
    const double rate = qMax(1, m_settings.floodFramesPerSecond);
    s->floodTokens = qMin<double>(m_settings.floodBurst, s->floodTokens + (nowMs - s->floodRefillMs) * rate / 1000.0);
    s->floodRefillMs = nowMs;
    if (s->floodTokens < cost) return false;
    s->floodTokens -= cost;
    return true;
}

void TChatServer::logFor(TSession *s, QtMsgType type, const QString &line)
{
    int suppressed = 0;
    if (!s->logBudget.allow(m_clock.elapsed(), qMax(1, m_settings.logLinesPerConnection), 10000, &suppressed)) return;
    const QString who = s->loggedIn ? s->user.operId : s->address;
    if (suppressed > 0)
        qCWarning(lcChat).noquote() << who << QStringLiteral("(%1 more lines of this connection left out)").arg(suppressed);
    switch (type) {
    case QtDebugMsg: qCDebug(lcChat).noquote() << who << line; break;
    case QtInfoMsg: qCInfo(lcChat).noquote() << who << line; break;
    default: qCWarning(lcChat).noquote() << who << line; break;
    }
}

void TChatServer::releaseCounts(TSession *s)
{
    if (s->countedPending) {
        m_pendingPerAddress.remove(s->address);
        s->countedPending = false;
    }
    if (m_budget) m_budget->give();
    if (const int left = s->logBudget.takeSuppressed(); left > 0)
        qCWarning(lcChat).noquote() << (s->loggedIn ? s->user.operId : s->address)
                                    << QStringLiteral("(%1 more lines of this connection left out)").arg(left);
}

bool TChatServer::withinMessageBound(TSession *s, const QString &text, const char *what)
{
    if (text.size() <= qMax(1, m_settings.maxMessageChars)) return true;
    metrics::CountDropped(metrics::TDrop::TooLong);
    logFor(s, QtWarningMsg, QStringLiteral("%1 of %2 characters refused (bound %3)")
                                .arg(QLatin1String(what)).arg(text.size()).arg(m_settings.maxMessageChars));
    return false;
}

void TChatServer::onReadyRead(TSession *s)
{
    if (s->closing) {
        s->socket()->readAll();
        return;
    }
    QByteArray chunk = s->socket()->readAll();
    s->lastSeenMs = m_clock.elapsed();
    if (s->awaitingProxy && (!takeProxyHeader(s, chunk) || s->awaitingProxy)) return;
    QList<QByteArray> frames;
    if (!s->splitter.feed(chunk.constData(), chunk.size(), [&](const QByteArray &f) { frames << f; })) {
        logFor(s, QtWarningMsg, QStringLiteral("frame too large"));
        closeSession(s, QStringLiteral("frame too large"));
        return;
    }
    for (const QByteArray &f : frames) {
        if (s->closing) return;
        if (!takeFloodToken(s, s->lastSeenMs)) {
            logFor(s, QtWarningMsg, QStringLiteral("flood"));
            closeSession(s, QStringLiteral("flood"));
            return;
        }
        handleFrame(s, f);
    }
    flushAll();
}

bool TChatServer::takeProxyHeader(TSession *s, QByteArray &chunk)
{
    s->proxyBytes += chunk;
    chunk.clear();
    const TProxyHeader h = TProxyHeader::parse(s->proxyBytes);
    if (h.result == TProxyHeader::TResult::NeedMore && s->proxyBytes.size() < TProxyHeader::kMaxBytes) return true;
    if (h.result != TProxyHeader::TResult::Ok) {
        logFor(s, QtWarningMsg, QStringLiteral("connection from the balancer without a valid PROXY header closed"));
        closeSession(s, QStringLiteral("bad PROXY header"));
        return false;
    }
    s->awaitingProxy = false;
    chunk = s->proxyBytes.mid(h.bytes);
    s->proxyBytes.clear();
    s->proxyBytes.squeeze();
    if (!h.source.isNull()) s->address = h.source.toString();
    if (!m_pendingPerAddress.tryAdd(s->address, m_settings.maxPendingPerAddress)) {
        logFor(s, QtWarningMsg, QStringLiteral("refused: too many without login from this address"));
        closeSession(s, QStringLiteral("too many without login from this address"));
        return false;
    }
    s->countedPending = true;
    return true;
}

void TChatServer::handleFrame(TSession *s, const QByteArray &bytes)
{
    if (s->dbBusy > 0) {
        // The answer of an earlier frame waits for the database: this one is
        // handled after it, so the session's frames are answered in order.
        if (s->heldFrames.size() >= qMax(64, m_settings.floodBurst)) {
            logFor(s, QtWarningMsg, QStringLiteral("flood (frames waiting for the database)"));
            closeSession(s, QStringLiteral("flood"));
            return;
        }
        s->heldFrames.append(bytes);
        return;
    }
    const QString text = TCodePage::toUnicode(bytes);
    TEnvelope env;
    if (!ParseEnvelope(text, env)) {
        ++s->badFrames;
        metrics::CountDropped(metrics::TDrop::BadFrame);
        logFor(s, QtWarningMsg, QStringLiteral("bad frame dropped: ") + maskSecrets(text));
        return;
    }
    // No text of the service holds the zero character (PostgreSQL refuses it,
    // and the wire ends frames with it): it is removed here, once for all
    // handlers.
    StripJsonNul(env.body);
    TJsonReader body;
    if (!env.body.isEmpty() && !TJsonReader::parse(env.body, body)) {
        ++s->badFrames;
        metrics::CountDropped(metrics::TDrop::BadBody);
        logFor(s, QtWarningMsg, QStringLiteral("bad body dropped for %1: ").arg(env.number) + maskSecrets(env.body));
        return;
    }
    const THandler h = m_handlers.value(env.number);
    if (!h) {
        metrics::CountDropped(metrics::TDrop::UnknownCommand);
        logFor(s, QtDebugMsg, QStringLiteral("unknown command dropped: %1").arg(env.number));
        return;
    }
    // The room list is the dearest answer: it counts as many frames.
    constexpr double kRoomListCost = 20;
    if (env.number == CMD_JoinRoomService && !takeFloodToken(s, m_clock.elapsed(), kRoomListCost - 1)) {
        logFor(s, QtWarningMsg, QStringLiteral("flood (room list requests)"));
        closeSession(s, QStringLiteral("flood"));
        return;
    }
    metrics::CountFrameIn(env.number);
    if (!s->loggedIn && env.number != CMD_Login && env.number != CMD_Heartbeat) {
        metrics::CountDropped(metrics::TDrop::BeforeLogin);
        if (env.number == CMD_JoinRoomService)
            sendTo(s, CMD_JoinRoomService, TJsonWriter().boolean(QLatin1String("ok"), false).toString());
        else
            logFor(s, QtDebugMsg, QStringLiteral("command before login dropped: %1").arg(env.number));
        return;
    }
    h(s, body, env.version);
}

void TChatServer::resumeSession(TSession *s)
{
    while (s->dbBusy == 0 && !s->closing && !s->heldFrames.isEmpty()) handleFrame(s, s->heldFrames.takeFirst());
}

void TChatServer::checkIdle()
{
    const qint64 now = m_clock.elapsed();
    const qint64 limit = qint64(m_settings.idleSeconds) * 1000;
    const qint64 loginLimit = qint64(m_settings.loginTimeoutSeconds) * 1000;
    const qint64 stallLimit = qint64(m_settings.outputStallSeconds) * 1000;
    QList<QPair<TSession *, QString>> close;
    for (TSession *s : std::as_const(m_sessions)) {
        if (s->closing) continue;
        if (now - s->lastSeenMs > limit) {
            close.append({s, QStringLiteral("silent")});
        } else if (!s->loggedIn && now - s->connectedMs > loginLimit) {
            // Sending a byte now and then does not keep a connection without a login.
            close.append({s, QStringLiteral("no login")});
        } else {
            // A client that stops reading: much waiting for it, and nothing taken for long.
            const qint64 waiting = s->pendingOut.size() + s->socket()->bytesToWrite();
            if (waiting <= m_settings.outputStallBytes) s->writeProgressMs = now;
            else if (now - s->writeProgressMs > stallLimit) close.append({s, QStringLiteral("not reading")});
        }
    }
    for (const auto &c : std::as_const(close)) closeSession(c.first, c.second);
    // Forget expired sign-on keys.
    for (TSession *s : std::as_const(m_sessions))
        if (!s->signKey.isEmpty() && now > s->signKeyExpiresMs) s->signKey.clear();
}

void TChatServer::closeSession(TSession *s, const QString &why)
{
    if (!m_sessions.contains(s) || s->closing) return;
    metrics::CountSessionClosed(why);
    int suppressed = 0;
    if (s->loggedIn) qCInfo(lcChat) << "closing session" << s->user.operId << why;
    else if (m_serverLog.allow(m_clock.elapsed(), 20, 10000, &suppressed))
        qCInfo(lcChat).noquote() << "closing session of" << s->address << why
                                 << (suppressed ? QStringLiteral("(%1 lines left out)").arg(suppressed) : QString());
    if (s->loggedIn) logout(s);
    s->flushOut();
    s->closing = true;
    m_sessions.remove(s);
    releaseCounts(s);
    QTcpSocket *sock = s->socket();
    if (sock->state() != QAbstractSocket::UnconnectedState) {
        sock->disconnectFromHost();
        // A peer that does not take the remaining bytes is cut off.
        QTimer::singleShot(5000, sock, [sock] { sock->abort(); });
    } else {
        s->deleteLater();
    }
}

void TChatServer::logout(TSession *s)
{
    m_hub->roomsChanged(); // the room list tells whether each room's creator is on line
    const QList<int> rooms = s->rooms.values();
    for (int r : rooms) m_hub->leaveRoom(s, r, false);
    if (m_online.value(s->key) == s) {
        m_online.remove(s->key);
        announcePresence(s, false);
        m_webSessions.closeAccount(s->user.operId);
        m_presence->loggedOut(s->key);
    }
    if (s->loginLogId > 0) {
        // Written behind: the log row closed and its minutes added to the
        // account's total (on the thread of the account's login).
        const QDateTime now = QDateTime::currentDateTime();
        m_workers->post(s->key, [id = s->loginLogId, when = TServiceDb::timeText(now), minutes = int(s->loginAt.secsTo(now) / 60),
                                 operId = s->user.operId](TServiceDb &db) { TLoginLogTable(db).close(id, when, minutes, operId); });
    }
    s->loggedIn = false;
    s->loginLogId = 0;
    s->joinedRooms = false;
    s->signKey.clear();
    s->contactsSent.clear();
}


void TChatServer::onHeartbeat(TSession *s, const TJsonReader &, int)
{
    sendTo(s, CMD_Heartbeat, QStringLiteral("{}"));
}

} // namespace kirune
