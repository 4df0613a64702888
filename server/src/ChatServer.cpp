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
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcChat, "kirune.service.chat")

namespace kirune {

namespace {
// Room history leaves in one statement at most this often, or at this many rows.
constexpr int kHistoryBatchMs = 50;
constexpr int kHistoryBatchRows = 500;
// Rows kept while the database does not take them; beyond, the oldest batch is lost (and logged).
constexpr int kHistoryMaxWaiting = 50000;
// A batch the database refuses this many times is given up (and logged).
constexpr int kHistoryTries = 10;
constexpr int kHistoryRetryMs = 1000;
} // namespace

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
    : QObject(parent), m_settings(settings), m_db(db), m_operators(db), m_depts(db), m_belongs(db),
      m_loginLog(db), m_roomTable(db), m_black(db), m_box(db), m_userRel(db), m_historyTable(db),
      m_files(db), m_sms(db), m_weibo(db)
{
    m_clock.start();
    EnsurePhoneReplyQueue(m_db);
    m_loginLog.ensureTotals();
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

// ---- contacts ----

bool TChatServer::canSeeRow(const TSession *viewer, const TOperatorRow &t, const QStringList &targetOwners) const
{
    return canSeeRow(viewer->user, viewer->key, t, targetOwners);
}

bool TChatServer::canSeeRow(const TOperatorRow &v, const QString &viewerKey, const TOperatorRow &t,
                            const QStringList &targetOwners)
{
    if (v.operId.compare(t.operId, Qt::CaseInsensitive) == 0) return false;
    switch (v.type) {
    case USER_Customer:
    case USER_Expert:
        return t.type == USER_Service && t.deptId == v.deptId;
    case USER_Service:
        return (t.type == USER_Customer || t.type == USER_Expert || t.type == USER_Service || t.type == USER_Adviser)
               && t.deptId == v.deptId;
    case USER_Adviser:
        return (t.type == USER_Service && t.deptId == v.deptId)
               || (t.type == USER_Customer && targetOwners.contains(viewerKey));
    case USER_SuperAdmin:
        return true;
    default:
        return false;
    }
}

bool TChatServer::canSee(const TSession *viewer, const TSession *target) const
{
    return canSeeRow(viewer, target->user, target->ownerAdvisers);
}

QString TChatServer::contactJson(const TOperatorRow &r, bool online, bool getcms) const
{
    TMeInfo u;
    u.UserId = r.operId;
    u.Deptid = r.deptId;
    u.UserType = r.type;
    u.Sex = r.wireSex();
    u.NickName = r.operName;
    u.PhoneNum = r.mobile;
    u.IsOnline = online;
    u.IsGetCms = getcms;
    TBodyBuilder b(shapes::Friend());
    Encode(b, u);
    return b.toString();
}

namespace {
// The login answer as the service writes it: the catalogue's body with the
// account ID after the error number (the client takes the ID it logged in
// with, so the catalogue leaves it out).
const TBodySpec &LoginAnswerShape()
{
    static const std::vector<TKeySpec> keys = [] {
        const TBodySpec *given = FindBodySpec(CMD_Login, TDir::ToClient);
        std::vector<TKeySpec> k(given->keys, given->keys + given->count);
        k.insert(k.begin() + 1, TKeySpec{"userid", TKind::Text});
        return k;
    }();
    static const TBodySpec shape{CMD_Login, TDir::ToClient, "login answer", keys.data(), int(keys.size())};
    return shape;
}
} // namespace

bool TChatServer::buildContactList(TSession *s, QString &json)
{
    QList<TOperatorRow> rows;
    if (!m_operators.contactsOf(s->user, rows)) return false;
    json = contactListJson(s, rows, m_userRel.smsExpertsOf(s->user.operId));
    return true;
}

QString TChatServer::contactListJson(TSession *s, const QList<TOperatorRow> &rows, const QStringList &smsExperts)
{
    TJsonArrayWriter list;
    s->contactsSent.clear();
    for (const TOperatorRow &r : std::as_const(rows)) {
        const QString k = r.operId.toLower();
        list.raw(contactJson(r, m_online.contains(k) || m_remoteUsers.contains(k), smsExperts.contains(k)));
        s->contactsSent.insert(k);
    }
    return TJsonWriter().raw(QLatin1String("userlist"), list.toString()).toString();
}

void TChatServer::announcePresence(TSession *s, bool online)
{
    announceUser(s->user, s->key, s->ownerAdvisers, online, s);
}

void TChatServer::announceUser(const TOperatorRow &user, const QString &key, const QStringList &owners, bool online,
                               TSession *self)
{
    const QString state = TJsonWriter()
                              .integer(QLatin1String("usercountonline"), onlineTotal())
                              .text(QLatin1String("userid"), user.operId)
                              .text(QLatin1String("username"), user.operName)
                              .boolean(QLatin1String("isonline"), online)
                              .integer(QLatin1String("usertype"), user.type)
                              .toString();
    const QByteArray stateFrame = encode(CMD_UserState, state);
    QByteArray addFrame;
    for (TSession *v : std::as_const(m_online)) {
        if (v == self || v->closing) continue;
        if (!canSeeRow(v, user, owners)) continue;
        if (online && !v->contactsSent.contains(key)) {
            // The user joined this contact's scope after the contact's login.
            if (addFrame.isEmpty())
                addFrame = encode(CMD_AddUserToList, TJsonWriter()
                                                         .text(QLatin1String("userid"), user.operId)
                                                         .text(QLatin1String("deptid"), user.deptId)
                                                         .text(QLatin1String("nickname"), user.operName)
                                                         .integer(QLatin1String("sex"), user.wireSex())
                                                         .integer(QLatin1String("usertype"), user.type)
                                                         .text(QLatin1String("phonenum"), user.mobile)
                                                         .boolean(QLatin1String("isonline"), true)
                                                         .toString());
            v->send(addFrame);
            v->contactsSent.insert(key);
        }
        v->send(stateFrame);
    }
    if (online && self) self->send(stateFrame);
}

// ---- login ----

void TChatServer::loginAnswer(TSession *s, int errorId)
{
    metrics::CountLoginAnswer(errorId);
    sendTo(s, CMD_Login, TJsonWriter().integer(QLatin1String("errorid"), errorId).toString());
}

// A login goes through these steps so that the event loop never waits for a
// password check or the database: this handler (immediate refusals, then the
// wait that earlier failures of the address or account impose, on a timer),
// the login queue (one turn per address in order), startLoginCheck (the
// account row with everything the answer needs, in one statement on a
// database thread, then the check on a password thread), loginChecked,
// finishLogin (the login recorded and the contacts read on a database
// thread) and loginRecorded (the answer).
// One login per connection is in progress at a time.
void TChatServer::onLogin(TSession *s, const TJsonReader &b, int version)
{
    if (s->loginPending) {
        logFor(s, QtInfoMsg, QStringLiteral("login frame dropped: the previous login is still being checked"));
        return;
    }
    if (version < m_settings.minVersion) {
        loginAnswer(s, LE_VersionTooOld);
        return;
    }
    const QString userId = b.text(QLatin1String("userid")).trimmed();
    const QString pwd = b.text(QLatin1String("userpwd"));
    if (userId.isEmpty()) {
        loginAnswer(s, LE_WrongPassword);
        return;
    }
    // The settings may change while the service runs (tests do).
    m_loginThrottle.configure(m_settings.loginFreeFailures, qint64(m_settings.loginMaxDelaySeconds) * 1000);
    m_loginPool.setMaxThreadCount(qMax(1, m_settings.loginWorkers));
    const qint64 now = m_clock.elapsed();
    const qint64 wait = m_loginThrottle.reserve(s->address, userId, now);
    s->loginPending = true;
    if (wait > 0) metrics::CountLogin(metrics::TLoginResult::Throttled);
    if (wait <= 0) {
        enqueueLogin(s, userId, pwd);
        return;
    }
    QPointer<TSession> ps(s);
    QTimer::singleShot(wait, s, [this, ps, userId, pwd] {
        if (!ps || ps->closing) return;
        enqueueLogin(ps, userId, pwd);
        flushAll();
    });
}

void TChatServer::enqueueLogin(TSession *s, const QString &userId, const QString &pwd)
{
    if (m_loginQueued >= qMax(1, m_settings.loginQueue)) {
        // The queue is at its bound: "server busy" now rather than a queue without end.
        s->loginPending = false;
        logFor(s, QtWarningMsg, QStringLiteral("login refused: logins are queued to the bound"));
        loginAnswer(s, LE_ServerError);
        return;
    }
    ++m_loginQueued;
    QList<TLoginRequest> &waiting = m_loginWaiting[s->address];
    if (waiting.isEmpty()) m_loginTurns.append(s->address);
    waiting.append(TLoginRequest{s, userId, pwd});
    admitLogins();
}

void TChatServer::admitLogins()
{
    // Enough logins at once to keep the password threads and the database
    // connections busy; the others wait, each address in its turn, so that
    // one address with many connections does not hold back the rest.
    const int running = qMax(1, m_settings.loginWorkers) * 2 + m_workers->threads() * 2 + 2;
    while (m_loginActive < running && !m_loginTurns.isEmpty()) {
        const QString address = m_loginTurns.takeFirst();
        auto it = m_loginWaiting.find(address);
        if (it == m_loginWaiting.end()) continue;
        const TLoginRequest r = it->takeFirst();
        if (it->isEmpty()) m_loginWaiting.erase(it);
        else m_loginTurns.append(address);
        if (!r.session || r.session->closing) {
            --m_loginQueued;
            continue;
        }
        ++m_loginActive;
        startLoginCheck(r.session, r.userId, r.pwd);
    }
}

void TChatServer::loginDone()
{
    --m_loginActive;
    --m_loginQueued;
    admitLogins();
}

void TChatServer::startLoginCheck(TSession *s, const QString &userId, const QString &pwd)
{
    QPointer<TSession> ps(s);
    const QString address = s->address;
    m_workers->run(
        userId.toLower(), this,
        [userId](TServiceDb &db) {
            // A read only: tried once more when the connection had to be opened again.
            const int reconnects = db.reconnects();
            TLoginLookup found = TOperatorTable(db).findForLogin(userId);
            if (found.result == TDbResult::Error && db.reconnects() != reconnects) found = TOperatorTable(db).findForLogin(userId);
            return found;
        },
        [this, ps, address, userId, pwd](TLoginLookup found) {
            TSession *s = ps && !ps->closing ? ps.data() : nullptr;
            if (found.result != TDbResult::Found || !s) {
                loginDone();
                if (found.result == TDbResult::NotFound) {
                    loginFailed(s, address, userId);
                } else if (s) {
                    s->loginPending = false;
                    loginAnswer(s, LE_ServerError);
                }
                flushAll();
                return;
            }
            const int iterations = m_settings.pbkdf2Iterations;
            m_loginPool.start([this, ps, address, found = std::move(found), pwd, iterations]() mutable {
#ifdef Q_OS_LINUX
                // Checks run niced, so that under a login storm the chat traffic of
                // the main thread gets the processor first.
                thread_local const bool niced = setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10) == 0;
                Q_UNUSED(niced);
#endif
                const TPasswordCheck check = VerifyPassword(pwd, found.row.password);
                // A legacy clear password is hashed here too, off the event loop.
                const QString rehash = check.ok && check.needsRehash ? HashPassword(pwd, iterations) : QString();
                QMetaObject::invokeMethod(
                    this,
                    [this, ps = std::move(ps), address, found = std::move(found), pwd, check, rehash]() mutable {
                        loginChecked(ps, address, std::move(found), pwd, check, rehash);
                        flushAll();
                    },
                    Qt::QueuedConnection);
            });
        });
}

void TChatServer::loginFailed(TSession *s, const QString &address, const QString &userId)
{
    const qint64 now = m_clock.elapsed();
    m_loginThrottle.failed(address, userId, now);
    if (!s || s->closing) return;
    s->loginPending = false;
    logFor(s, QtInfoMsg, QStringLiteral("login refused (account or password) for ") + userId.left(20));
    loginAnswer(s, LE_WrongPassword);
    if (++s->loginFailures >= qMax(1, m_settings.loginAttemptsPerConnection))
        closeSession(s, QStringLiteral("too many failed logins"));
}

void TChatServer::loginChecked(const QPointer<TSession> &ps, const QString &address, TLoginLookup found,
                               const QString &pwd, const TPasswordCheck &check, const QString &rehash)
{
    loginDone();
    TSession *s = ps.data();
    if (!check.ok) {
        loginFailed(s, address, found.row.operId);
        return;
    }
    m_loginThrottle.succeeded(address, found.row.operId);
    if (!s || s->closing) return;
    s->loginPending = false;
    finishLogin(s, std::move(found), pwd, rehash);
}

// What a login writes and reads besides the account row, on a database thread.
struct TChatServer::TLoginRecord {
    bool ok = false;
    bool rehashFailed = false;
    QStringList owners;
    QList<TOperatorRow> contacts;
    QStringList smsExperts;
    qint64 loginLogId = 0;
    QList<QVariantList> phoneReplies; // ID, sender, sender's name, number, content
};

void TChatServer::finishLogin(TSession *s, TLoginLookup found, const QString &pwd, const QString &rehash)
{
    const TOperatorRow row = found.row;
    if (!row.useFlag) {
        loginAnswer(s, LE_Barred);
        return;
    }
    const QString key = row.operId.toLower();
    TSession *live = m_online.value(key, nullptr);
    if ((live && live != s) || m_remoteUsers.contains(key) || m_loginFinishing.contains(key)) {
        loginAnswer(s, LE_AlreadyLoggedIn);
        return;
    }
    const bool relogin = s->loggedIn && s->key == key;
    const QDateTime now = QDateTime::currentDateTime();
    m_loginFinishing.insert(key);
    s->loginPending = true;
    QPointer<TSession> ps(s);
    m_workers->run(
        key, this,
        [row, rehash, relogin, when = TServiceDb::timeText(now)](TServiceDb &db) {
            TLoginRecord rec;
            TOperatorTable ops(db);
            if (!rehash.isEmpty()) rec.rehashFailed = !ops.setPassword(row.operId, rehash);
            if (row.type == USER_Customer) rec.owners = ops.ownersOf(row.operId);
            if (!ops.contactsOf(row, rec.contacts)) return rec;
            rec.smsExperts = TUserRelTable(db).smsExpertsOf(row.operId);
            if (!relogin) {
                rec.loginLogId = TLoginLogTable(db).openLogin(row.operId, when);
                rec.phoneReplies = ReadQueuedPhoneReplies(db, row.operId);
            }
            rec.ok = true;
            return rec;
        },
        [this, ps, found = std::move(found), pwd, relogin, now](TLoginRecord rec) mutable {
            TSession *s = ps && !ps->closing ? ps.data() : nullptr;
            if (s) s->loginPending = false;
            loginRecorded(s, found, pwd, relogin, now, rec);
            flushAll();
        });
}

void TChatServer::loginRecorded(TSession *s, TLoginLookup &found, const QString &pwd, bool relogin, const QDateTime &now,
                                TLoginRecord &rec)
{
    TOperatorRow &row = found.row;
    const QString key = row.operId.toLower();
    m_loginFinishing.remove(key);
    const auto dropLogRow = [this, &rec, &row, key] {
        // The login was recorded but the session does not go on line.
        if (rec.loginLogId <= 0) return;
        m_workers->post(key, [id = rec.loginLogId, operId = row.operId](TServiceDb &db) {
            TLoginLogTable(db).close(id, TServiceDb::nowText(), 0, operId);
        });
    };
    if (rec.rehashFailed) qCWarning(lcChat) << "could not re-hash the legacy password of" << row.operId;
    if (!s) {
        dropLogRow();
        return;
    }
    if (!rec.ok) {
        dropLogRow();
        loginAnswer(s, LE_ServerError);
        return;
    }
    TSession *live = m_online.value(key, nullptr);
    if ((live && live != s) || m_remoteUsers.contains(key)) {
        // Logged in elsewhere while this login was being recorded.
        dropLogRow();
        loginAnswer(s, LE_AlreadyLoggedIn);
        return;
    }
    if (s->loggedIn && !relogin) logout(s);

    const QString previousLogin = row.loginDate;
    row.password.clear();
    s->user = row;
    s->key = key;
    s->pwdDigest = PasswordDigest(pwd);
    s->ownerAdvisers = row.type == USER_Customer ? rec.owners : QStringList();

    const QString contacts = contactListJson(s, rec.contacts, rec.smsExperts);
    if (!relogin) {
        s->loginAt = now;
        s->loginMs = now.toMSecsSinceEpoch();
        s->loginLogId = rec.loginLogId;
    }
    const QString &token = found.token;
    const QString &tokenSecret = found.tokenSecret;
    // The service's own microblog application and account are for staff
    // and experts only; customers get empty values.
    const bool officialWeibo = row.type == USER_Expert || row.type == USER_Service || row.type == USER_Adviser
                               || row.type == USER_SuperAdmin;
    auto weiboValue = [officialWeibo](const QString &v) { return officialWeibo ? v : QString(); };
    QString deptNotice = m_settings.deptNotice;
    if (deptNotice.isEmpty()) deptNotice = found.deptNotes;
    const QString web = m_settings.webBase();
    const double onlineHours = found.onlineMinutes / 60.0;

    TMeInfo me;
    me.UserId = row.operId;
    me.Deptid = row.deptId;
    me.Belong = row.bid;
    me.IfOpen = found.ifOpen;
    me.UserType = row.type;
    me.IBTeach = row.ibTeach;
    me.IBOperID = row.ibOperId;
    me.Vipsdate = row.vipSDate;
    me.Vipedate = row.vipEDate;
    me.Logindate = previousLogin;
    me.OnlineTime = onlineHours;
    me.Sex = row.wireSex();
    me.NickName = row.operName;
    me.OperName = row.operName;
    me.DeptName = found.deptName;
    me.EnumModule = row.enumModule;
    me.PhoneNum = row.mobile;
    me.UserList = contacts;
    me.PhoneMesCount = row.smsNum;
    me.oauth_token = token;
    me.oauth_token_secret = tokenSecret;
    me.Jifen = row.loginTimes * 10;
    me.Money = row.money;
    me.Role = row.ibTeach ? QStringLiteral("白金会员") : QStringLiteral("普通会员");
    TBodyBuilder w(LoginAnswerShape());
    w.put(QLatin1StringView("errorid"), LE_Ok);
    Encode(w, me);
    const auto put = [&w](const char *key, const TWireValue &v) { w.put(QLatin1StringView(key), v); };
    put("systemappkey", weiboValue(m_settings.weiboAppKey));
    put("systemappsecret", weiboValue(m_settings.weiboAppSecret));
    put("systemoauth_token", weiboValue(m_settings.weiboToken));
    put("systemoauth_token_secret", weiboValue(m_settings.weiboTokenSecret));
    put("systemnotice", m_settings.systemNotice);
    put("deptnotice", deptNotice);
    put("fnotice", m_settings.fNotice);
    put("stockurl", m_settings.stockUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=stock") : m_settings.stockUrl);
    put("futuresurl", m_settings.futuresUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=futures") : m_settings.futuresUrl);
    put("globalurl", m_settings.globalUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=global") : m_settings.globalUrl);
    put("systime", TServiceDb::nowText());
    put("ftphost", m_settings.ftpHost);
    put("ftpport", m_settings.ftpPort);
    put("ftpuser", m_settings.ftpUser);
    put("ftppwd", m_settings.ftpPassword);
    put("maxmessagechars", m_settings.maxMessageChars);
    put("ftprootdir", m_settings.ftpRootDir);
    put("imagewebroot", m_settings.effectiveImageWebRoot());
    put("filewebroot", m_settings.effectiveFileWebRoot());
    put("friendlistwebroot", m_settings.effectiveFriendListWebRoot());
    // Only when set: the answer of a service without FTPS stays as it was.
    if (m_settings.ftpTls != 0) put("ftptls", true);
    s->loggedIn = true;
    s->splitter.setMaxFrame(qMax<qsizetype>(TSession::kLoginFrameBytes, m_settings.maxFrameBytes));
    if (s->countedPending) {
        // Logged in: no longer among its address's connections without login.
        m_pendingPerAddress.remove(s->address);
        s->countedPending = false;
    }
    metrics::CountLogin(metrics::TLoginResult::Ok);
    sendTo(s, CMD_Login, w.toString());
    if (!relogin) {
        m_online.insert(key, s);
        m_presence->loggedIn(userObject(s));
        m_hub->roomsChanged();
        qCInfo(lcChat) << "login" << row.operId;
        announcePresence(s, true);
        deliverPhoneReplies(s, rec.phoneReplies);
    }
}

void TChatServer::onHeartbeat(TSession *s, const TJsonReader &, int)
{
    sendTo(s, CMD_Heartbeat, QStringLiteral("{}"));
}

namespace {
struct TContactRows {
    bool ok = false;
    QList<TOperatorRow> rows;
    QStringList smsExperts;
};
} // namespace

void TChatServer::onFriendList(TSession *s, const TJsonReader &, int)
{
    dbFor(
        s, s->key,
        [user = s->user](TServiceDb &db) {
            TContactRows r;
            r.ok = TOperatorTable(db).contactsOf(user, r.rows);
            if (r.ok) r.smsExperts = TUserRelTable(db).smsExpertsOf(user.operId);
            return r;
        },
        [this](TSession *s, TContactRows &r) {
            if (!s || !r.ok || !s->loggedIn) return;
            sendTo(s, CMD_FriendList,
                   TJsonWriter().text(QLatin1String("friendlist"), contactListJson(s, r.rows, r.smsExperts)).toString());
        });
}

// ---- room history, written behind the fan-out ----

void TChatServer::queueHistory(int roomId, const TRoomHistoryRow &row)
{
    m_historyWaiting.append(THistoryItem{roomId, row, TServiceDb::nowText()});
    if (m_historyWaiting.size() > kHistoryMaxWaiting) {
        // The database has not taken the rows for long: the oldest batch goes.
        const int n = qMin<int>(kHistoryBatchRows, int(m_historyWaiting.size()));
        qCWarning(lcChat) << "room history: a batch of" << n << "rows was lost: the database is not taking them";
        m_historyWaiting.remove(0, n);
    }
    if (m_historyWaiting.size() >= kHistoryBatchRows) flushHistory();
    else if (!m_historyTimer.isActive() && m_historyWriting.isEmpty()) m_historyTimer.start(kHistoryBatchMs);
}

void TChatServer::flushHistory()
{
    // One batch on its way at a time: the rows stay in order, and a retried
    // batch goes before the newer rows.
    if (!m_historyWriting.isEmpty() || m_historyWaiting.isEmpty()) return;
    m_historyTimer.stop();
    m_historyWriting.swap(m_historyWaiting);
    // A room's stored history is cut to its size after every hundred rows.
    QList<int> cut;
    for (const THistoryItem &it : std::as_const(m_historyWriting)) {
        int &since = m_historySinceTrim[it.roomId];
        if (++since >= 100) {
            since = 0;
            if (!cut.contains(it.roomId)) cut << it.roomId;
        }
    }
    m_workers->run(
        historyDbKey(), this,
        [items = m_historyWriting, cut, keep = m_settings.historySize](TServiceDb &db) {
            THistoryTable table(db);
            if (!table.appendBatch(items)) return false;
            for (int room : cut) table.trim(room, keep);
            return true;
        },
        [this](bool ok) { historyWritten(ok); });
}

void TChatServer::historyWritten(bool ok)
{
    if (ok) {
        m_historyWriting.clear();
        m_historyTries = 0;
    } else if (++m_historyTries >= kHistoryTries) {
        qCWarning(lcChat) << "room history: a batch of" << m_historyWriting.size() << "rows was lost after"
                          << m_historyTries << "attempts to write it";
        m_historyWriting.clear();
        m_historyTries = 0;
    } else {
        // Tried again shortly, ahead of the rows that came meanwhile.
        if (m_historyTries == 1)
            qCWarning(lcChat) << "room history: a batch of" << m_historyWriting.size() << "rows was not written; trying again";
        m_historyWriting.append(m_historyWaiting);
        m_historyWaiting.swap(m_historyWriting);
        m_historyWriting.clear();
        m_historyTimer.start(kHistoryRetryMs);
        return;
    }
    if (m_historyWaiting.size() >= kHistoryBatchRows) flushHistory();
    else if (!m_historyWaiting.isEmpty()) m_historyTimer.start(kHistoryBatchMs);
}

QList<TRoomHistoryRow> TChatServer::unwrittenHistory(int roomId) const
{
    QList<TRoomHistoryRow> out;
    for (const QList<THistoryItem> *list : {&m_historyWriting, &m_historyWaiting})
        for (const THistoryItem &it : *list)
            if (it.roomId == roomId) out << it.row;
    return out;
}

// ---- web sign-on ----

bool TChatServer::mayReadRoomNotes(const QString &operId, int roomId)
{
    return m_hub->mayReadRoomNotes(operId, roomId);
}

TSignOn TChatServer::checkSignOn(const QString &operId, const QString &digest, const QString &key,
                                 const QString &address, bool spend)
{
    // The key is checked first and every failure looks the same, so that the
    // pages tell nothing about an account or its password to someone without
    // the key; failures count in the login throttle of the chat port.
    m_loginThrottle.configure(m_settings.loginFreeFailures, qint64(m_settings.loginMaxDelaySeconds) * 1000);
    const qint64 now = m_clock.elapsed();
    if (operId.trimmed().isEmpty() || m_loginThrottle.delayMs(address, operId, now) > 0) return TSignOn::Refused;
    TSession *s = onlineSession(operId);
    // A user logged in on another instance, which told us the key it issued.
    TRemoteUser *remote = nullptr;
    if (!s) {
        if (auto it = m_remoteUsers.find(operId.trimmed().toLower()); it != m_remoteUsers.end()) remote = &it.value();
    }
    QString *signKey = s ? &s->signKey : remote ? &remote->signKey : nullptr;
    const qint64 expiresMs = s ? s->signKeyExpiresMs : remote ? remote->signKeyExpiresMs : 0;
    bool keyHolds = signKey && !signKey->isEmpty() && key.trimmed() == *signKey && now <= expiresMs;
    // With other instances, a key opens a page only where it was claimed on
    // the bus first (claimSignKey).
    if (keyHolds && spend && m_bus->shared() && !m_signKeyClaims.remove(key.trimmed())) {
        signKey->clear();
        keyHolds = false;
    }
    if (!keyHolds) {
        m_loginThrottle.failed(address, operId, now);
        return TSignOn::Refused;
    }
    // Spent, right digest or not: a key seen in a page address (history, a
    // proxy) opens nothing more. A HEAD request (a link preview) spends nothing.
    if (spend) {
        signKey->clear();
        m_presence->changed("keyspent", {{QStringLiteral("id"), s ? s->key : remote->key}});
    }
    const QString given = digest.trimmed().toLower();
    const bool digestHolds = s ? given == s->pwdDigest
                               : QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256) == remote->digestHash;
    if (!digestHolds) {
        m_loginThrottle.failed(address, operId, now);
        return TSignOn::Refused;
    }
    if (spend) m_loginThrottle.succeeded(address, operId);
    return TSignOn::Ok;
}

void TChatServer::hashPassword(const QString &pwd, std::function<void(const QString &)> done)
{
    m_loginPool.setMaxThreadCount(qMax(1, m_settings.loginWorkers));
    ++m_loginQueued;
    const int iterations = m_settings.pbkdf2Iterations;
    // The pool is emptied and waited for before this server goes.
    m_loginPool.start([this, pwd, iterations, done = std::move(done)]() mutable {
        const QString hash = HashPassword(pwd, iterations);
        QMetaObject::invokeMethod(
            this,
            [this, hash, done = std::move(done)] {
                --m_loginQueued;
                done(hash);
            },
            Qt::QueuedConnection);
    });
}

void TChatServer::onGetSeconds(TSession *s, const TJsonReader &, int)
{
    // A fresh random key, bound to this session, valid for a short time.
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), 4);
    s->signKey = QString::fromLatin1(raw.toHex());
    s->signKeyExpiresMs = m_clock.elapsed() + qint64(m_settings.signKeySeconds) * 1000;
    sendTo(s, CMD_GetSeconds, TJsonWriter().text(QLatin1String("sec"), s->signKey).toString());
    // The page may be served by another instance's web server.
    m_presence->changed("signkey", {{QStringLiteral("id"), s->key},
                                    {QStringLiteral("key"), s->signKey},
                                    {QStringLiteral("ms"), m_settings.signKeySeconds * 1000}});
}

} // namespace kirune
