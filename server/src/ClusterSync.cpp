// What the instances of one cluster tell each other over the bus, and what
// each does with what it hears. Every instance serves its own connections;
// the others keep a copy of who is logged in there and which rooms those
// users are in, so contact lists, room lists, member lists and the "already
// logged in" answer hold across instances. Room traffic crosses as one
// message per room event, and each instance delivers it to its own members
// with the same per-receiver masking as for a local sender. The central
// database stays the truth; the bus only carries what is in flight.
//
// A message is a JSON object {"v":1,"i":INSTANCE,"k":KIND,...}, read and
// checked by the bus decoder (cluster/BusMessage.h): messages of another
// version, that do not parse, that exceed a bound or whose sender's name is
// unusable are dropped there, and so are frame bodies beyond a client's
// bounds and states naming more than [Cluster] MaxUsersPerInstance users.
// Messages of an unknown kind are dropped here; only so many instances are
// kept; every line about the bus is written within a budget. Each kind has
// its handler in one table (registerBusHandlers).
//
// Presence heals itself: each heartbeat carries the number of users of its
// instance, and an instance whose copy disagrees twice in a row asks for the
// full state again; an instance that hears "off" in its own name for a user
// it still has says "on" again; two sessions of one account on two instances
// end with the later login closed, each instance telling the other when it
// keeps its own.
//
// Handlers say what crosses through the presence and room fan-out engines
// (cluster/ClusterEngines.h); this file reads what the other instances said.
// With the local engine nothing is sent, nothing arrives, and the copies stay
// empty: one instance behaves as it always did.
#include "ChatServer.h"
#include "RoomHub.h"
#include "cluster/BusMessage.h"

#include "core/Commands.h"
#include "core/Enums.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <climits>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
constexpr int kBusVersion = TBusDecoder::kVersion;
// Instances a cluster may have; messages of further made-up names are dropped.
constexpr int kMaxInstances = 256;
const QString KS(const char *s) { return QString::fromLatin1(s); }

// What the settings allow a message from the bus to carry.
TBusDecoder busDecoder(const TServiceSettings &settings)
{
    TBusLimits limits;
    limits.maxMessageBytes = settings.clusterMaxMessageBytes;
    limits.maxBodyChars = qMax<qsizetype>(TSession::kLoginFrameBytes, settings.maxFrameBytes);
    limits.maxContentChars = settings.maxMessageChars;
    limits.maxUsers = settings.clusterMaxUsers;
    return TBusDecoder(limits);
}
} // namespace

// ---- the bus ----

void TChatServer::setClusterBus(TClusterBus *bus)
{
    if (m_bus) {
        m_bus->onMessage = nullptr;
        m_bus->onConnected = nullptr;
        m_bus->onDisconnected = nullptr;
    }
    m_bus = bus ? bus : m_ownBus.get();
    const TBusEnvelope envelope = [this](const char *kind) { return clusterMessage(kind); };
    m_presence = MakePresence(*m_bus, envelope);
    m_fanout = MakeRoomFanout(*m_bus, envelope);
    m_bus->onMessage = [this](const QByteArray &payload) {
        onClusterMessage(payload);
        flushAll();
    };
    m_bus->onConnected = [this] {
        onClusterConnected();
        flushAll();
    };
    m_bus->onDisconnected = [this] {
        qCWarning(lcChat) << "the other instances cannot be reached; serving the users of this instance";
    };
    if (m_bus->shared()) {
        m_clusterTimer.start(qMax(100, m_settings.clusterHeartbeatMs));
        qCInfo(lcChat).noquote() << "cluster instance" << m_bus->instance();
    } else {
        m_clusterTimer.stop();
    }
}

void TChatServer::clusterInit()
{
    m_ownBus = std::make_unique<TLocalBus>(m_settings.instance);
    m_clusterNonce = QString::number(QRandomGenerator::system()->generate64(), 36);
    m_loginThrottle.share = [this](const QString &address, const QString &account, bool failed) {
        QJsonObject o = clusterMessage("throttle");
        o.insert(KS("address"), address);
        o.insert(KS("account"), account);
        o.insert(KS("failed"), failed);
        shareGuardEvent(o);
    };
    m_roomPasswords.share = [this](const QString &key, bool failed) {
        QJsonObject o = clusterMessage("lockout");
        o.insert(KS("key"), key);
        o.insert(KS("failed"), failed);
        shareGuardEvent(o);
    };
    connect(&m_clusterTimer, &QTimer::timeout, this, [this] {
        clusterHeartbeat();
        flushAll();
    });
    registerBusHandlers();
    setClusterBus(nullptr);
}

void TChatServer::shareGuardEvent(QJsonObject o)
{
    if (!m_bus || !m_bus->shared()) return;
    o.insert(KS("id"), m_clusterNonce + QLatin1Char('.') + QString::number(++m_guardSeq));
    o.insert(KS("at"), double(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray payload = QJsonDocument(o).toJson(QJsonDocument::Compact);
    m_bus->publish(payload);
    // Kept as long as the longer of the login delays' memory (15 minutes)
    // and a room-password lock.
    const qint64 keepMs = qMax<qint64>(15 * 60 * 1000, qint64(m_settings.roomPasswordLockSeconds) * 1000);
    m_bus->appendToLog("guards", payload, 10000, int(qMin<qint64>(keepMs, INT_MAX)));
}

void TChatServer::applyGuardEvent(const QJsonObject &o, qint64 atMs)
{
    const QString kind = o.value(KS("k")).toString();
    if (kind == QLatin1String("throttle")) {
        const QString address = o.value(KS("address")).toString().left(100);
        const QString account = o.value(KS("account")).toString().left(100);
        if (o.value(KS("failed")).toBool()) m_loginThrottle.TLoginThrottle::failed(address, account, atMs);
        else m_loginThrottle.TLoginThrottle::succeeded(address, account);
    } else if (kind == QLatin1String("lockout")) {
        const QString key = o.value(KS("key")).toString().left(200);
        if (o.value(KS("failed")).toBool()) m_roomPasswords.TLockout::failed(key, atMs);
        else m_roomPasswords.TLockout::succeeded(key);
    }
}

void TChatServer::applyGuardLog(const QList<QByteArray> &items)
{
    // What other instances counted before this one was there, each at the
    // time it happened (on this process's clock); events already heard on
    // the channel, and this instance's own, are not counted again.
    const qint64 now = m_clock.elapsed();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    int applied = 0;
    for (const QByteArray &item : items) {
        const QJsonObject o = QJsonDocument::fromJson(item).object();
        if (o.value(KS("v")).toInt() != kBusVersion || o.value(KS("i")).toString() == m_bus->instance()) continue;
        const QString id = o.value(KS("id")).toString();
        if (id.isEmpty() || m_guardEventsHeard.contains(id)) continue;
        const qint64 age = std::clamp<qint64>(wallNow - qint64(o.value(KS("at")).toDouble()), 0, 24LL * 3600 * 1000);
        applyGuardEvent(o, now - age);
        ++applied;
    }
    m_guardEventsHeard.clear();
    m_guardLogApplied = true;
    if (applied) qCInfo(lcChat).noquote() << "login and room-password failures of the other instances taken:" << applied;
}

void TChatServer::clusterLog(const QString &line)
{
    int suppressed = 0;
    if (!m_clusterLog.allow(m_clock.elapsed(), 20, 10000, &suppressed)) return;
    qCWarning(lcChat).noquote() << line
                                << (suppressed ? QStringLiteral("(%1 lines left out)").arg(suppressed) : QString());
}

void TChatServer::instanceLog(QtMsgType type, const QString &line)
{
    // Instances coming and going have a budget of their own, so that made-up
    // names neither flood the log nor hide the lines about dropped messages.
    int suppressed = 0;
    if (!m_instanceLog.allow(m_clock.elapsed(), 20, 10000, &suppressed)) return;
    const QString tail = suppressed ? QStringLiteral(" (%1 lines left out)").arg(suppressed) : QString();
    if (type == QtWarningMsg) qCWarning(lcChat).noquote() << line + tail;
    else qCInfo(lcChat).noquote() << line + tail;
}

bool TChatServer::busBody(const QString &from, const QJsonObject &o, const char *field, QString *body)
{
    QString refusal;
    if (busDecoder(m_settings).body({from, o.value(KS("k")).toString(), o}, field, body, &refusal)) return true;
    clusterLog(refusal);
    return false;
}

int TChatServer::remoteUsersOf(const QString &instance) const
{
    int n = 0;
    for (const TRemoteUser &u : m_remoteUsers)
        if (u.instance == instance) ++n;
    return n;
}

bool TChatServer::mayReassert(const QString &key)
{
    // Once a second per account: forged messages in this instance's name
    // cannot make it publish without end.
    const qint64 now = m_clock.elapsed();
    if (m_reassertedMs.size() > 2 * m_online.size() + 1000) {
        for (auto it = m_reassertedMs.begin(); it != m_reassertedMs.end();)
            it = now - it.value() > 1000 ? m_reassertedMs.erase(it) : std::next(it);
    }
    auto it = m_reassertedMs.find(key);
    if (it != m_reassertedMs.end() && now - it.value() < 1000) return false;
    m_reassertedMs.insert(key, now);
    return true;
}

void TChatServer::ownNameHeard(const QString &kind, const QJsonObject &o)
{
    // Our own message heard back; or another process that has our name (or
    // forges it), which would make each deaf to the other.
    if (kind == QLatin1String("hb") && o.value(KS("n")).toString() != m_clusterNonce) {
        clusterLog(QStringLiteral("another instance is also named \"%1\": give each instance its own [Cluster] Instance")
                       .arg(ShownBusText(m_bus->instance(), 60)));
        return;
    }
    if (kind == QLatin1String("off")) {
        // Said of a user who is still logged in here: the others must not
        // take him for gone (he could log in twice); he is announced again.
        const QString key = o.value(KS("id")).toString().trimmed().toLower();
        TSession *s = m_online.value(key, nullptr);
        if (!s || s->closing || !mayReassert(key)) return;
        QJsonObject on = clusterMessage("on");
        on.insert(KS("u"), userObject(s));
        clusterPublish(on);
        clusterLog(QStringLiteral("\"off\" in this instance's name for %1, who is logged in here: announced again").arg(ShownBusText(key)));
    } else if (kind == QLatin1String("on")) {
        // Said of a user who is not logged in here.
        const QString key = o.value(KS("u")).toObject().value(KS("id")).toString().trimmed().toLower();
        if (key.isEmpty() || key.size() > 64 || m_online.contains(key) || !mayReassert(key)) return;
        QJsonObject off = clusterMessage("off");
        off.insert(KS("id"), key);
        clusterPublish(off);
    }
}

QJsonObject TChatServer::clusterMessage(const char *kind) const
{
    return QJsonObject{{KS("v"), kBusVersion}, {KS("i"), m_bus ? m_bus->instance() : QString()}, {KS("k"), KS(kind)}};
}

void TChatServer::clusterPublish(const QJsonObject &o)
{
    if (!m_bus || !m_bus->shared()) return;
    m_bus->publish(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void TChatServer::clusterSendTo(const QString &instance, const QJsonObject &o)
{
    if (!m_bus || !m_bus->shared()) return;
    m_bus->sendTo(instance, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject TChatServer::userObject(const TSession *s) const
{
    const TOperatorRow &u = s->user;
    return QJsonObject{
        {KS("id"), u.operId},
        {KS("name"), u.operName},
        {KS("dept"), u.deptId},
        {KS("type"), u.type},
        {KS("sex"), u.sex},
        {KS("mobile"), u.mobile},
        {KS("ib"), u.ibTeach},
        {KS("bid"), u.bid},
        {KS("owners"), QJsonArray::fromStringList(s->ownerAdvisers)},
        {KS("digest"), QString::fromLatin1(QCryptographicHash::hash(s->pwdDigest.toUtf8(), QCryptographicHash::Sha256).toHex())},
        {KS("at"), double(s->loginMs)},
        {KS("dnd"), !s->allowDisturb},
        {KS("sk"), s->signKey.isEmpty() ? QString() : s->signKey},
        {KS("skms"), s->signKey.isEmpty() ? 0.0 : double(qMax<qint64>(0, s->signKeyExpiresMs - m_clock.elapsed()))},
    };
}

QJsonObject TChatServer::stateObject() const
{
    QJsonArray users;
    for (const TSession *s : std::as_const(m_online)) users.append(userObject(s));
    QJsonObject rooms;
    for (auto it = m_hub->m_rooms.constBegin(); it != m_hub->m_rooms.constEnd(); ++it) {
        if (it.value()->members.isEmpty()) continue;
        QJsonArray members;
        for (const TRoomMember &m : it.value()->members) members.append(QJsonArray{m.session->key, m.box});
        rooms.insert(QString::number(it.key()), members);
    }
    QJsonObject o = clusterMessage("state");
    o.insert(KS("users"), users);
    o.insert(KS("rooms"), rooms);
    return o;
}

void TChatServer::onClusterConnected()
{
    qCInfo(lcChat).noquote() << "cluster bus connected; publishing the users of" << m_bus->instance();
    if (!m_guardLogAsked) {
        // Once, at the first connection: the failures counted before this
        // instance started. (After a lost connection the counts of this
        // instance are already there.)
        m_guardLogAsked = true;
        QPointer<TChatServer> self(this);
        m_bus->readLog("guards", [self](const QList<QByteArray> &items) {
            if (self) self->applyGuardLog(items);
        });
    }
    // Room traffic of other instances may have been missed while the bus was
    // down: the replay copies are read again from the central history table
    // (every instance writes what its users say there) at each room's next entry.
    for (TRoomState *st : std::as_const(m_hub->m_rooms)) {
        st->historyLoaded = false;
        st->history.clear();
    }
    // Everything about this instance, for instances that forgot it while the
    // bus was down or that started meanwhile; and a request for theirs.
    clusterPublish(stateObject());
    clusterPublish(clusterMessage("sync"));
    clusterHeartbeat();
}

void TChatServer::clusterHeartbeat()
{
    if (!m_bus->shared()) return;
    QJsonObject hb = clusterMessage("hb");
    hb.insert(KS("users"), int(m_online.size()));
    hb.insert(KS("seq"), double(++m_clusterSeq));
    hb.insert(KS("n"), m_clusterNonce);
    clusterPublish(hb);
    m_bus->markAlive(QJsonDocument(hb).toJson(QJsonDocument::Compact), m_settings.clusterTimeoutMs);
    // Instances not heard for too long are gone: their users are off line.
    const qint64 now = m_clock.elapsed();
    QStringList lost;
    for (auto it = m_instances.constBegin(); it != m_instances.constEnd(); ++it)
        if (now - it->lastMs > qMax(500, m_settings.clusterTimeoutMs)) lost << it.key();
    for (const QString &i : std::as_const(lost)) instanceLost(i, QStringLiteral("not heard for %1 ms").arg(now - m_instances.value(i).lastMs));
}

void TChatServer::instanceLost(const QString &instance, const QString &why)
{
    m_instances.remove(instance);
    QStringList keys;
    for (auto it = m_remoteUsers.constBegin(); it != m_remoteUsers.constEnd(); ++it)
        if (it->instance == instance) keys << it.key();
    instanceLog(QtWarningMsg, QStringLiteral("instance %1 lost (%2): %3 users now off line").arg(ShownBusText(instance, 60), why).arg(keys.size()));
    for (const QString &k : std::as_const(keys)) dropRemoteUser(k, QStringLiteral("instance lost"));
}

bool TChatServer::addRemoteUser(const QJsonObject &u, const QString &instance, bool announce)
{
    const QString id = u.value(KS("id")).toString().trimmed();
    if (id.isEmpty() || id.size() > 64) return false;
    const QString key = id.toLower();
    if (TSession *local = m_online.value(key, nullptr)) {
        // Two logins of one account at once on two instances: the earlier
        // one stays; the later one is closed (on the instance that has it).
        const qint64 at = qint64(u.value(KS("at")).toDouble());
        if (at > local->loginMs || (at == local->loginMs && instance > m_bus->instance())) {
            // Ours stays: that instance is told, so that it closes its own
            // (it may have missed our announcement).
            if (mayReassert(key)) {
                QJsonObject on = clusterMessage("on");
                on.insert(KS("u"), userObject(local));
                clusterSendTo(instance, on);
            }
            return false;
        }
        sendTo(local, CMD_ForceOffline, TJsonWriter().text(QLatin1String("reason"), QStringLiteral("您的帐号已在其他地方登录")).toString());
        closeSession(local, QStringLiteral("logged in on instance ") + instance);
    }
    const auto existing = m_remoteUsers.constFind(key);
    const bool known = existing != m_remoteUsers.constEnd();
    if ((!known || existing->instance != instance) && remoteUsersOf(instance) >= qMax(1, m_settings.clusterMaxUsers)) {
        clusterLog(QStringLiteral("user %1 of instance %2 refused: that instance already has %3 users (bound)")
                       .arg(ShownBusText(key), ShownBusText(instance))
                       .arg(m_settings.clusterMaxUsers));
        return false;
    }
    TRemoteUser &r = m_remoteUsers[key];
    r.key = key;
    r.instance = instance;
    r.row.operId = id;
    r.row.operName = u.value(KS("name")).toString();
    r.row.deptId = u.value(KS("dept")).toString();
    r.row.type = u.value(KS("type")).toInt();
    r.row.sex = u.value(KS("sex")).toInt();
    r.row.mobile = u.value(KS("mobile")).toString();
    r.row.ibTeach = u.value(KS("ib")).toBool();
    r.row.bid = u.value(KS("bid")).toString();
    r.owners.clear();
    for (const QJsonValue &o : u.value(KS("owners")).toArray()) r.owners << o.toString().toLower();
    r.digestHash = QByteArray::fromHex(u.value(KS("digest")).toString().toLatin1());
    r.loginMs = qint64(u.value(KS("at")).toDouble());
    r.allowDisturb = !u.value(KS("dnd")).toBool();
    r.signKey = u.value(KS("sk")).toString();
    r.signKeyExpiresMs = m_clock.elapsed() + qint64(u.value(KS("skms")).toDouble());
    if (!known) {
        m_hub->roomsChanged();
        if (announce) announceUser(r.row, key, r.owners, true, nullptr);
    }
    return true;
}

void TChatServer::dropRemoteUser(const QString &key, const QString &why)
{
    auto it = m_remoteUsers.find(key);
    if (it == m_remoteUsers.end()) return;
    const TRemoteUser u = it.value();
    m_remoteUsers.erase(it);
    // Out of every room, with the exit announced to the members here.
    for (TRoomState *st : std::as_const(m_hub->m_rooms)) {
        const int i = st->remoteIndexOf(key);
        if (i < 0) continue;
        st->remote.removeAt(i);
        sendToMany(m_hub->roomMembers(*st), CMD_ExitRoom, TJsonWriter()
                                                       .integer(QLatin1String("usertype"), u.row.type)
                                                       .integer(QLatin1String("usercount"), st->memberCount())
                                                       .text(QLatin1String("userid"), u.row.operId)
                                                       .text(QLatin1String("nickname"), u.row.operName)
                                                       .integer(QLatin1String("roomid"), st->row.roomId)
                                                       .toString());
    }
    m_webSessions.closeAccount(u.row.operId);
    m_hub->roomsChanged();
    announceUser(u.row, key, u.owners, false, nullptr);
    Q_UNUSED(why)
}

void TChatServer::applyState(const QString &instance, const QJsonObject &o)
{
    // The users of that instance are exactly these now; a state naming more
    // users than an instance may have is refused whole.
    QJsonArray users;
    QString refusal;
    if (!busDecoder(m_settings).stateUsers({instance, KS("state"), o}, &users, &refusal)) {
        clusterLog(refusal);
        return;
    }
    QSet<QString> listed;
    for (const QJsonValue &v : users) {
        const QJsonObject u = v.toObject();
        if (addRemoteUser(u, instance, true)) listed.insert(u.value(KS("id")).toString().trimmed().toLower());
    }
    QStringList gone;
    for (auto it = m_remoteUsers.constBegin(); it != m_remoteUsers.constEnd(); ++it)
        if (it->instance == instance && !listed.contains(it.key())) gone << it.key();
    for (const QString &k : std::as_const(gone)) dropRemoteUser(k, QStringLiteral("not listed"));
    // And so are its room members.
    const QJsonObject rooms = o.value(KS("rooms")).toObject();
    for (TRoomState *st : std::as_const(m_hub->m_rooms))
        st->remote.erase(std::remove_if(st->remote.begin(), st->remote.end(),
                                        [&](const TRemoteMember &m) { return m.instance == instance; }),
                         st->remote.end());
    for (auto it = rooms.constBegin(); it != rooms.constEnd(); ++it) {
        bool ok = false;
        const int roomId = it.key().toInt(&ok);
        if (!ok) continue;
        const QJsonArray members = it.value().toArray();
        if (members.isEmpty()) continue;
        if (members.size() > listed.size()) continue; // more members than users: not a state of a sane instance
        TRoomState *st = m_hub->roomFromBus(roomId);
        for (const QJsonValue &m : members) {
            const QJsonArray pair = m.toArray();
            const QString key = pair.at(0).toString();
            if (!m_remoteUsers.contains(key) || st->remoteIndexOf(key) >= 0) continue;
            st->remote.append({key, instance, pair.at(1).toBool()});
        }
    }
    m_hub->roomsChanged();
    TInstanceInfo &info = m_instances[instance];
    if (!info.haveState)
        instanceLog(QtInfoMsg, QStringLiteral("state of instance %1 received: %2 users").arg(ShownBusText(instance, 60)).arg(listed.size()));
    info.haveState = true;
}

void TChatServer::onClusterMessage(const QByteArray &payload)
{
    TBusMessage message;
    QString refusal;
    if (!busDecoder(m_settings).decode(payload, &message, &refusal)) {
        clusterLog(refusal);
        return;
    }
    const QString &from = message.from;
    const QString &kind = message.kind;
    const QJsonObject &o = message.fields;
    if (from == m_bus->instance()) {
        ownNameHeard(kind, o);
        return;
    }
    const auto handler = m_busHandlers.constFind(kind);
    if (handler == m_busHandlers.constEnd()) {
        clusterLog(QStringLiteral("message of unknown kind \"%1\" from instance %2 dropped").arg(ShownBusText(kind), ShownBusText(from)));
        return;
    }
    auto inst = m_instances.find(from);
    if (inst == m_instances.end()) {
        if (m_instances.size() >= kMaxInstances && !forgetQuietInstance()) {
            clusterLog(QStringLiteral("message from instance %1 dropped: %2 instances with users are known already (bound)")
                           .arg(ShownBusText(from))
                           .arg(m_instances.size()));
            return;
        }
        inst = m_instances.insert(from, {});
    }
    const qint64 now = m_clock.elapsed();
    inst->lastMs = now;
    if (!inst->haveState && kind != QLatin1String("state") && kind != QLatin1String("sync")) {
        // An instance we know nothing of yet (it started, or we lost it while
        // the bus was down): ask for its users and rooms, at most once a second.
        if (inst->askedMs < 0 || now - inst->askedMs > 1000) {
            inst->askedMs = now;
            clusterSendTo(from, clusterMessage("sync"));
        }
    }
    handler.value()(from, o);
}

bool TChatServer::forgetQuietInstance()
{
    // The instance table is full (made-up names, most likely): the one heard
    // longest ago among those without users makes room. Forgetting a real
    // one costs only a request for its state when it is heard again.
    QSet<QString> withUsers;
    for (const TRemoteUser &u : std::as_const(m_remoteUsers)) withUsers.insert(u.instance);
    auto oldest = m_instances.end();
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it)
        if (!withUsers.contains(it.key()) && (oldest == m_instances.end() || it->lastMs < oldest->lastMs)) oldest = it;
    if (oldest == m_instances.end()) return false;
    m_instances.erase(oldest);
    return true;
}

void TChatServer::registerBusHandlers()
{
    using TBusHandler = std::function<void(const QString &from, const QJsonObject &o)>;
    const auto on = [this](const char *kind, TBusHandler h) { m_busHandlers.insert(KS(kind), std::move(h)); };

    on("state", [this](const QString &from, const QJsonObject &o) { applyState(from, o); });
    on("sync", [this](const QString &from, const QJsonObject &) {
        // Answered once a second per instance and a few times a second in
        // all: made-up names cannot make this instance publish its whole
        // state for each of them. An instance that is not answered asks again.
        const qint64 now = m_clock.elapsed();
        TInstanceInfo &inst = m_instances[from];
        if (inst.stateSentMs >= 0 && now - inst.stateSentMs < 1000) return;
        int suppressed = 0;
        if (!m_stateAnswers.allow(now, 10, 1000, &suppressed)) {
            clusterLog(QStringLiteral("request for the state from instance %1 not answered: too many requests").arg(ShownBusText(from)));
            return;
        }
        inst.stateSentMs = now;
        clusterSendTo(from, stateObject());
    });
    on("hb", [this](const QString &from, const QJsonObject &o) {
        // Its number of users against our copy: twice in a row different (a
        // message lost or forged), and the whole state is asked for again.
        auto inst = m_instances.find(from);
        if (inst == m_instances.end() || !inst->haveState) return;
        if (o.value(KS("users")).toInt(-1) == remoteUsersOf(from)) {
            inst->mismatches = 0;
            return;
        }
        const qint64 now = m_clock.elapsed();
        if (++inst->mismatches >= 2 && (inst->askedMs < 0 || now - inst->askedMs > 2000)) {
            inst->askedMs = now;
            inst->mismatches = 0;
            clusterSendTo(from, clusterMessage("sync"));
        }
    });
    on("on", [this](const QString &from, const QJsonObject &o) { addRemoteUser(o.value(KS("u")).toObject(), from, true); });
    on("off", [this](const QString &from, const QJsonObject &o) {
        const QString key = o.value(KS("id")).toString();
        if (const TRemoteUser *u = remoteUser(key); u && u->instance == from) dropRemoteUser(key, QStringLiteral("logout"));
    });
    on("enter", [this](const QString &from, const QJsonObject &o) { remoteEnter(from, o); });
    on("exit", [this](const QString &from, const QJsonObject &o) { remoteExit(from, o); });
    on("room", [this](const QString &from, const QJsonObject &o) { remoteRoomTraffic(from, o); });
    on("roomchange", [this](const QString &from, const QJsonObject &o) { remoteRoomChange(from, o); });
    on("all", [this](const QString &from, const QJsonObject &o) {
        if (o.value(KS("cmd")).toInt() != CMD_Notice) return;
        QString body;
        if (!busBody(from, o, "body", &body)) return;
        QList<TSession *> all;
        for (TSession *t : std::as_const(m_online)) all << t;
        sendToMany(all, CMD_Notice, body);
    });
    on("user", [this](const QString &from, const QJsonObject &o) { remoteUserFrame(from, o); });
    on("force", [this](const QString &from, const QJsonObject &o) {
        TSession *t = onlineSession(o.value(KS("to")).toString());
        if (!t) return;
        const QString reason = o.value(KS("reason")).toString();
        if (reason.size() > qMax(1, m_settings.maxMessageChars)) {
            clusterLog(QStringLiteral("force from instance %1 dropped: a reason of %2 characters").arg(ShownBusText(from)).arg(reason.size()));
            return;
        }
        sendTo(t, CMD_ForceOffline, TJsonWriter().text(QLatin1String("reason"), reason).toString());
        t->flushOut();
        closeSession(t, QStringLiteral("forced off line by ") + ShownBusText(o.value(KS("by")).toString(), 20));
    });
    on("dnd", [this](const QString &from, const QJsonObject &o) {
        auto it = m_remoteUsers.find(o.value(KS("id")).toString());
        if (it == m_remoteUsers.end()) return;
        QString body;
        if (!busBody(from, o, "body", &body)) return;
        it->allowDisturb = o.value(KS("allow")).toBool();
        QList<TSession *> to;
        for (TSession *v : std::as_const(m_online))
            if (canSeeRow(v, it->row, it->owners)) to << v;
        sendToMany(to, CMD_NoDisturb, body);
    });
    on("signkey", [this](const QString &, const QJsonObject &o) {
        auto it = m_remoteUsers.find(o.value(KS("id")).toString());
        if (it == m_remoteUsers.end()) return;
        it->signKey = o.value(KS("key")).toString().left(64);
        it->signKeyExpiresMs = m_clock.elapsed() + qBound(0, o.value(KS("ms")).toInt(), 3600 * 1000);
    });
    on("keyspent", [this](const QString &, const QJsonObject &o) {
        const QString key = o.value(KS("id")).toString();
        if (TSession *s = onlineSession(key)) s->signKey.clear();
        if (auto it = m_remoteUsers.find(key); it != m_remoteUsers.end()) it->signKey.clear();
    });
    on("web", [this](const QString &, const QJsonObject &o) {
        const QString id = o.value(KS("id")).toString();
        if (isOnline(id)) m_webSessions.addRemote(o.value(KS("cookie")).toString(), id);
    });
    const TBusHandler guard = [this](const QString &, const QJsonObject &o) {
        if (!m_guardLogApplied) {
            const QString id = o.value(KS("id")).toString();
            if (!id.isEmpty() && m_guardEventsHeard.size() < 100000) m_guardEventsHeard.insert(id);
        }
        applyGuardEvent(o, m_clock.elapsed());
    };
    on("throttle", guard);
    on("lockout", guard);
}

} // namespace kirune
