#include "ChatServer.h"

#include "Password.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "platform/base/CodePage.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

Q_LOGGING_CATEGORY(lcChat, "kirune.service.chat")

namespace kirune {

// Keys whose values are never written to the log.
static QString maskSecrets(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "(\\\\?\"(?:userpwd|roompwd|pwd|ftppwd|systemappsecret|systemoauth_token|systemoauth_token_secret|"
        "oauth_token|oauth_token_secret)\\\\?\":\\\\?\")((?:[^\"\\\\]|\\\\.)*?)(\\\\?\")"));
    QString out = text;
    out.replace(re, QStringLiteral("\\1***\\3"));
    return out.left(500);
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
    // A client that stops reading must not make us buffer without end.
    if (pendingOut.size() + m_socket->bytesToWrite() > 32 * 1024 * 1024) {
        QPointer<TSession> self(this);
        QMetaObject::invokeMethod(m_server, [self, srv = m_server] {
            if (self) srv->closeSession(self, QStringLiteral("not reading"));
        }, Qt::QueuedConnection);
    }
}

void TSession::flushOut()
{
    if (pendingOut.isEmpty()) return;
    QByteArray out;
    out.swap(pendingOut);
    if (m_socket->state() != QAbstractSocket::ConnectedState) return;
#ifdef Q_OS_UNIX
    // Nothing queued in the socket: hand the bytes to the kernel at once. What it
    // does not take goes to the socket's own buffer, which keeps the order.
    if (m_socket->bytesToWrite() == 0) {
        const ssize_t w = ::send(int(m_socket->socketDescriptor()), out.constData(), size_t(out.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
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

// ---- TChatServer ----

TChatServer::TChatServer(TServiceSettings &settings, TServiceDb &db, QObject *parent)
    : QObject(parent), m_settings(settings), m_db(db), m_operators(db), m_depts(db), m_belongs(db),
      m_loginLog(db), m_roomTable(db), m_black(db), m_box(db), m_userRel(db), m_historyTable(db),
      m_files(db), m_sms(db), m_weibo(db)
{
    m_clock.start();
    EnsurePhoneReplyQueue(m_db);
    m_handlers = {
        {CMD_Heartbeat, &TChatServer::onHeartbeat},
        {CMD_JoinRoomService, &TChatServer::onJoinRoomService},
        {CMD_CreateRoom, &TChatServer::onCreateRoom},
        {CMD_DeleteRoom, &TChatServer::onDeleteRoom},
        {CMD_EnterRoom, &TChatServer::onEnterRoom},
        {CMD_RoomMessage, &TChatServer::onRoomMessage},
        {CMD_Instruction, &TChatServer::onInstruction},
        {CMD_Notice, &TChatServer::onNotice},
        {CMD_SetAssistant, &TChatServer::onSetAssistant},
        {CMD_ExitRoom, &TChatServer::onExitRoom},
        {CMD_EditRoom, &TChatServer::onEditRoom},
        {CMD_KickUser, &TChatServer::onKickUser},
        {CMD_ChangeBackList, &TChatServer::onChangeBackList},
        {CMD_ChangeAssistant, &TChatServer::onChangeAssistant},
        {CMD_RoomImageUploaded, &TChatServer::onRoomImageUploaded},
        {CMD_Login, &TChatServer::onLogin},
        {CMD_ImMessage, &TChatServer::onImMessage},
        {CMD_PhoneMessage, &TChatServer::onPhoneMessage},
        {CMD_FriendList, &TChatServer::onFriendList},
        {CMD_ImImageUploaded, &TChatServer::onImImageUploaded},
        {CMD_ForceOffline, &TChatServer::onForceOffline},
        {CMD_NoDisturb, &TChatServer::onNoDisturb},
        {CMD_AddFileShare, &TChatServer::onAddFileShare},
        {CMD_EditFileShare, &TChatServer::onEditFileShare},
        {CMD_DelFileShare, &TChatServer::onDelFileShare},
        {CMD_FileUpEnd, &TChatServer::onFileUpEnd},
        {CMD_GetFileList, &TChatServer::onGetFileList},
        {CMD_GetCmdCms, &TChatServer::onGetCmdCms},
        {CMD_MusicPlay, &TChatServer::onMusic},
        {CMD_UpdateOauthToken, &TChatServer::onUpdateOauthToken},
        {CMD_MusicPosition, &TChatServer::onMusicPosition},
        {CMD_GetBox, &TChatServer::onGetBox},
        {CMD_GetSeconds, &TChatServer::onGetSeconds},
    };
    connect(&m_server, &QTcpServer::newConnection, this, &TChatServer::onNewConnection);
    m_idleTimer.setInterval(1000);
    connect(&m_idleTimer, &QTimer::timeout, this, &TChatServer::checkIdle);
    m_idleTimer.start();
}

TChatServer::~TChatServer()
{
    m_server.close();
    const auto sessions = m_sessions;
    for (TSession *s : sessions) {
        if (s->loggedIn) logout(s);
        s->socket()->abort();
    }
    qDeleteAll(m_rooms);
}

bool TChatServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    m_server.setMaxPendingConnections(4096);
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
    if (s && !s->closing) s->send(encode(command, body));
}

void TChatServer::sendToMany(const QList<TSession *> &targets, int command, const QString &body)
{
    if (targets.isEmpty()) return;
    const QByteArray frame = encode(command, body);
    for (TSession *s : targets) s->send(frame);
}

TSession *TChatServer::onlineSession(const QString &userId) const
{
    return m_online.value(userId.trimmed().toLower(), nullptr);
}

void TChatServer::onNewConnection()
{
    while (QTcpSocket *sock = m_server.nextPendingConnection()) {
        auto *s = new TSession(sock, this);
        s->lastSeenMs = m_clock.elapsed();
        s->floodTokens = m_settings.floodBurst;
        s->floodRefillMs = s->lastSeenMs;
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_sessions.insert(s);
        connect(sock, &QTcpSocket::readyRead, s, [this, s] { onReadyRead(s); });
        connect(sock, &QTcpSocket::disconnected, s, [this, s] {
            closeSession(s, QStringLiteral("peer closed"));
            s->deleteLater();
        });
    }
}

bool TChatServer::takeFloodToken(TSession *s, qint64 nowMs)
{
    const double rate = qMax(1, m_settings.floodFramesPerSecond);
    s->floodTokens = qMin<double>(m_settings.floodBurst, s->floodTokens + (nowMs - s->floodRefillMs) * rate / 1000.0);
    s->floodRefillMs = nowMs;
    if (s->floodTokens < 1.0) return false;
    s->floodTokens -= 1.0;
    return true;
}

void TChatServer::onReadyRead(TSession *s)
{
    if (s->closing) {
        s->socket()->readAll();
        return;
    }
    const QByteArray chunk = s->socket()->readAll();
    s->lastSeenMs = m_clock.elapsed();
    QList<QByteArray> frames;
    if (!s->splitter.feed(chunk.constData(), chunk.size(), [&](const QByteArray &f) { frames << f; })) {
        qCWarning(lcChat) << "frame too large from" << s->socket()->peerAddress().toString();
        closeSession(s, QStringLiteral("frame too large"));
        return;
    }
    for (const QByteArray &f : frames) {
        if (s->closing) return;
        if (!takeFloodToken(s, s->lastSeenMs)) {
            qCWarning(lcChat) << "flood from" << (s->loggedIn ? s->user.operId : s->socket()->peerAddress().toString());
            closeSession(s, QStringLiteral("flood"));
            return;
        }
        handleFrame(s, f);
    }
    flushAll();
}

void TChatServer::handleFrame(TSession *s, const QByteArray &bytes)
{
    const QString text = TCodePage::toUnicode(bytes);
    TEnvelope env;
    if (!ParseEnvelope(text, env)) {
        ++s->badFrames;
        qCWarning(lcChat) << "bad frame dropped:" << maskSecrets(text);
        return;
    }
    TJsonReader body;
    if (!env.body.isEmpty() && !TJsonReader::parse(env.body, body)) {
        ++s->badFrames;
        qCWarning(lcChat) << "bad body dropped for" << env.number << maskSecrets(env.body);
        return;
    }
    const THandler h = m_handlers.value(env.number, nullptr);
    if (!h) {
        qCDebug(lcChat) << "unknown command dropped:" << env.number;
        return;
    }
    if (!s->loggedIn && env.number != CMD_Login && env.number != CMD_Heartbeat) {
        if (env.number == CMD_JoinRoomService)
            sendTo(s, CMD_JoinRoomService, TJsonWriter().boolean(QLatin1String("ok"), false).toString());
        else
            qCDebug(lcChat) << "command before login dropped:" << env.number;
        return;
    }
    (this->*h)(s, body, env.version);
}

void TChatServer::checkIdle()
{
    const qint64 now = m_clock.elapsed();
    const qint64 limit = qint64(m_settings.idleSeconds) * 1000;
    QList<TSession *> idle;
    for (TSession *s : std::as_const(m_sessions))
        if (!s->closing && now - s->lastSeenMs > limit) idle << s;
    for (TSession *s : idle) closeSession(s, QStringLiteral("silent"));
    // Forget expired sign-on keys.
    for (TSession *s : std::as_const(m_sessions))
        if (!s->signKey.isEmpty() && now > s->signKeyExpiresMs) s->signKey.clear();
}

void TChatServer::closeSession(TSession *s, const QString &why)
{
    if (!m_sessions.contains(s) || s->closing) return;
    qCInfo(lcChat) << "closing session" << (s->loggedIn ? s->user.operId : QStringLiteral("-")) << why;
    if (s->loggedIn) logout(s);
    s->flushOut();
    s->closing = true;
    m_sessions.remove(s);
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
    const QList<int> rooms = s->rooms.values();
    for (int r : rooms) leaveRoom(s, r, false);
    if (m_online.value(s->key) == s) {
        m_online.remove(s->key);
        announcePresence(s, false);
        m_webSessions.closeAccount(s->user.operId);
    }
    if (s->loginLogId > 0) {
        const QDateTime now = QDateTime::currentDateTime();
        m_loginLog.close(s->loginLogId, TServiceDb::timeText(now), int(s->loginAt.secsTo(now) / 60));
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
    const TOperatorRow &v = viewer->user;
    if (v.operId.compare(t.operId, Qt::CaseInsensitive) == 0) return false;
    switch (v.type) {
    case 1:
    case 2:
        return t.type == 3 && t.deptId == v.deptId;
    case 3:
        return (t.type == 1 || t.type == 2 || t.type == 3 || t.type == 4) && t.deptId == v.deptId;
    case 4:
        return (t.type == 3 && t.deptId == v.deptId) || (t.type == 1 && targetOwners.contains(viewer->key));
    case 99:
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
    return TJsonWriter()
        .text(QLatin1String("userid"), r.operId)
        .text(QLatin1String("deptid"), r.deptId)
        .integer(QLatin1String("usertype"), r.type)
        .integer(QLatin1String("sex"), r.wireSex())
        .text(QLatin1String("nickname"), r.operName)
        .text(QLatin1String("phonenum"), r.mobile)
        .boolean(QLatin1String("isonline"), online)
        .boolean(QLatin1String("getcms"), getcms)
        .toString();
}

bool TChatServer::buildContactList(TSession *s, QString &json)
{
    QList<TOperatorRow> rows;
    if (!m_operators.contactsOf(s->user, rows)) return false;
    const QStringList smsExperts = m_userRel.smsExpertsOf(s->user.operId);
    TJsonArrayWriter list;
    s->contactsSent.clear();
    for (const TOperatorRow &r : std::as_const(rows)) {
        const QString k = r.operId.toLower();
        list.raw(contactJson(r, m_online.contains(k), smsExperts.contains(k)));
        s->contactsSent.insert(k);
    }
    json = TJsonWriter().raw(QLatin1String("userlist"), list.toString()).toString();
    return true;
}

void TChatServer::announcePresence(TSession *s, bool online)
{
    const QString state = TJsonWriter()
                              .integer(QLatin1String("usercountonline"), m_online.size())
                              .text(QLatin1String("userid"), s->user.operId)
                              .text(QLatin1String("username"), s->user.operName)
                              .boolean(QLatin1String("isonline"), online)
                              .integer(QLatin1String("usertype"), s->user.type)
                              .toString();
    const QByteArray stateFrame = encode(CMD_UserState, state);
    QByteArray addFrame;
    for (TSession *v : std::as_const(m_online)) {
        if (v == s || v->closing) continue;
        if (!canSee(v, s)) continue;
        if (online && !v->contactsSent.contains(s->key)) {
            // The user joined this contact's scope after the contact's login.
            if (addFrame.isEmpty())
                addFrame = encode(CMD_AddUserToList, TJsonWriter()
                                                         .text(QLatin1String("userid"), s->user.operId)
                                                         .text(QLatin1String("deptid"), s->user.deptId)
                                                         .text(QLatin1String("nickname"), s->user.operName)
                                                         .integer(QLatin1String("sex"), s->user.wireSex())
                                                         .integer(QLatin1String("usertype"), s->user.type)
                                                         .text(QLatin1String("phonenum"), s->user.mobile)
                                                         .boolean(QLatin1String("isonline"), true)
                                                         .toString());
            v->send(addFrame);
            v->contactsSent.insert(s->key);
        }
        v->send(stateFrame);
    }
    if (online) s->send(stateFrame);
}

// ---- login ----

void TChatServer::loginAnswer(TSession *s, int errorId)
{
    sendTo(s, CMD_Login, TJsonWriter().integer(QLatin1String("errorid"), errorId).toString());
}

void TChatServer::onLogin(TSession *s, const TJsonReader &b, int version)
{
    if (version < m_settings.minVersion) {
        loginAnswer(s, 4);
        return;
    }
    const QString userId = b.text(QLatin1String("userid")).trimmed();
    const QString pwd = b.text(QLatin1String("userpwd"));
    if (userId.isEmpty()) {
        loginAnswer(s, 5);
        return;
    }
    TOperatorRow row;
    switch (m_operators.find(userId, row)) {
    case TDbResult::Error:
        loginAnswer(s, 2);
        return;
    case TDbResult::NotFound:
        loginAnswer(s, 5);
        return;
    case TDbResult::Found:
        break;
    }
    const TPasswordCheck check = VerifyPassword(pwd, row.password);
    if (!check.ok) {
        qCInfo(lcChat) << "login refused (password) for" << row.operId;
        loginAnswer(s, 5);
        return;
    }
    if (!row.useFlag) {
        loginAnswer(s, 6);
        return;
    }
    const QString key = row.operId.toLower();
    TSession *live = m_online.value(key, nullptr);
    if (live && live != s) {
        loginAnswer(s, 1);
        return;
    }
    if (check.needsRehash) {
        if (!m_operators.setPassword(row.operId, HashPassword(pwd, m_settings.pbkdf2Iterations)))
            qCWarning(lcChat) << "could not re-hash the legacy password of" << row.operId;
    }
    const bool relogin = s->loggedIn && s->key == key;
    if (s->loggedIn && !relogin) logout(s);

    const QString previousLogin = row.loginDate;
    row.password.clear();
    s->user = row;
    s->key = key;
    s->pwdDigest = PasswordDigest(pwd);
    s->ownerAdvisers = row.type == 1 ? m_operators.ownersOf(row.operId) : QStringList();

    QString contacts;
    if (!buildContactList(s, contacts)) {
        loginAnswer(s, 2);
        return;
    }
    if (!relogin) {
        const QDateTime now = QDateTime::currentDateTime();
        s->loginAt = now;
        s->loginLogId = m_loginLog.open(row.operId, TServiceDb::timeText(now));
        m_operators.recordLogin(row.operId, TServiceDb::timeText(now));
    }
    QString token, tokenSecret;
    m_weibo.get(row.operId, token, tokenSecret);
    // The service's own microblog application and account are for staff
    // and experts only; customers get empty values.
    const bool officialWeibo = row.type == 2 || row.type == 3 || row.type == 4 || row.type == 99;
    auto weiboValue = [officialWeibo](const QString &v) { return officialWeibo ? v : QString(); };
    QString deptNotice = m_settings.deptNotice;
    if (deptNotice.isEmpty()) deptNotice = m_depts.notes(row.deptId);
    const QString web = m_settings.webBase();
    const double onlineHours = m_loginLog.totalMinutes(row.operId) / 60.0;

    TJsonWriter w;
    w.integer(QLatin1String("errorid"), 0)
        .text(QLatin1String("userid"), row.operId)
        .text(QLatin1String("deptid"), row.deptId)
        .text(QLatin1String("belong"), row.bid)
        .boolean(QLatin1String("ifopen"), m_belongs.ifOpen(row.bid))
        .integer(QLatin1String("usertype"), row.type)
        .boolean(QLatin1String("fromuseribteach"), row.ibTeach)
        .text(QLatin1String("iboperid"), row.ibOperId)
        .text(QLatin1String("vipsdate"), row.vipSDate)
        .text(QLatin1String("vipedate"), row.vipEDate)
        .text(QLatin1String("logindate"), previousLogin)
        .real(QLatin1String("OnlineTime"), onlineHours)
        .integer(QLatin1String("sex"), row.wireSex())
        .text(QLatin1String("nickname"), row.operName)
        .text(QLatin1String("opername"), row.operName)
        .text(QLatin1String("deptname"), m_depts.name(row.deptId))
        .text(QLatin1String("enummodule"), row.enumModule)
        .text(QLatin1String("phonenum"), row.mobile)
        .text(QLatin1String("userlist"), contacts)
        .integer(QLatin1String("phonemescount"), row.smsNum)
        .text(QLatin1String("oauth_token"), token)
        .text(QLatin1String("oauth_token_secret"), tokenSecret)
        .integer(QLatin1String("jifen"), row.loginTimes * 10)
        .integer(QLatin1String("money"), row.money)
        .text(QLatin1String("role"), row.ibTeach ? QStringLiteral("白金会员") : QStringLiteral("普通会员"))
        .text(QLatin1String("systemappkey"), weiboValue(m_settings.weiboAppKey))
        .text(QLatin1String("systemappsecret"), weiboValue(m_settings.weiboAppSecret))
        .text(QLatin1String("systemoauth_token"), weiboValue(m_settings.weiboToken))
        .text(QLatin1String("systemoauth_token_secret"), weiboValue(m_settings.weiboTokenSecret))
        .text(QLatin1String("systemnotice"), m_settings.systemNotice)
        .text(QLatin1String("deptnotice"), deptNotice)
        .text(QLatin1String("fnotice"), m_settings.fNotice)
        .text(QLatin1String("stockurl"), m_settings.stockUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=stock") : m_settings.stockUrl)
        .text(QLatin1String("futuresurl"), m_settings.futuresUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=futures") : m_settings.futuresUrl)
        .text(QLatin1String("globalurl"), m_settings.globalUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=global") : m_settings.globalUrl)
        .text(QLatin1String("systime"), TServiceDb::nowText())
        .text(QLatin1String("ftphost"), m_settings.ftpHost)
        .integer(QLatin1String("ftpport"), m_settings.ftpPort)
        .text(QLatin1String("ftpuser"), m_settings.ftpUser)
        .text(QLatin1String("ftppwd"), m_settings.ftpPassword)
        .text(QLatin1String("ftprootdir"), m_settings.ftpRootDir)
        .text(QLatin1String("imagewebroot"), m_settings.effectiveImageWebRoot())
        .text(QLatin1String("filewebroot"), m_settings.effectiveFileWebRoot())
        .text(QLatin1String("friendlistwebroot"), m_settings.effectiveFriendListWebRoot());
    s->loggedIn = true;
    sendTo(s, CMD_Login, w.toString());
    if (!relogin) {
        m_online.insert(key, s);
        qCInfo(lcChat) << "login" << row.operId;
        announcePresence(s, true);
        deliverQueuedPhoneReplies(s);
    }
}

void TChatServer::onHeartbeat(TSession *s, const TJsonReader &, int)
{
    sendTo(s, CMD_Heartbeat, QStringLiteral("{}"));
}

void TChatServer::onFriendList(TSession *s, const TJsonReader &, int)
{
    QString contacts;
    if (!buildContactList(s, contacts)) return;
    sendTo(s, CMD_FriendList, TJsonWriter().text(QLatin1String("friendlist"), contacts).toString());
}

// ---- web sign-on ----

TSignOn TChatServer::checkSignOn(const QString &operId, const QString &digest, const QString &key)
{
    TSession *s = onlineSession(operId);
    if (!s) {
        TOperatorRow row;
        if (const_cast<TOperatorTable &>(m_operators).find(operId, row) != TDbResult::Found)
            return TSignOn::UnknownAccount;
        return TSignOn::NotOnline;
    }
    if (digest.trimmed().toLower() != s->pwdDigest) return TSignOn::BadDigest;
    if (s->signKey.isEmpty() || key.trimmed() != s->signKey || m_clock.elapsed() > s->signKeyExpiresMs)
        return TSignOn::BadKey;
    // Spent: a key seen in a page address (history, a proxy) opens nothing more.
    s->signKey.clear();
    return TSignOn::Ok;
}

void TChatServer::onGetSeconds(TSession *s, const TJsonReader &, int)
{
    // A fresh random key, bound to this session, valid for a short time.
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), 4);
    s->signKey = QString::fromLatin1(raw.toHex());
    s->signKeyExpiresMs = m_clock.elapsed() + qint64(m_settings.signKeySeconds) * 1000;
    sendTo(s, CMD_GetSeconds, TJsonWriter().text(QLatin1String("sec"), s->signKey).toString());
}

} // namespace kirune
