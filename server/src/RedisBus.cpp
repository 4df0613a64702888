#include "RedisBus.h"
#include "admin/Metrics.h"

#include "ServiceSettings.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <climits>

Q_LOGGING_CATEGORY(lcBus, "kirune.service.cluster")

namespace kirune {

// hiredis's event hooks on QSocketNotifier. hiredis ships an adapter for Qt
// (hiredis/adapters/qt.h) with the same hooks; this one is ours because that
// one writes into the connection's memory when it is destroyed after hiredis
// has freed a connection that failed, and deletes its notifiers inside their
// own signals. Here the notifiers are disabled and deleted later, and the
// hooks know when hiredis has let go of the connection.
struct TRedisBus::TConn {
    TRedisBus *bus = nullptr;
    const char *name = "";
    redisAsyncContext *ctx = nullptr;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QTimer retry;
    int backoffMs = 250;
    // Since when (bus clock, ms) an answer is awaited: from the start of the
    // connection, then from each PING; -1 once something was read since.
    qint64 awaitingSince = -1;
    qint64 pingSentAt = 0;     // the last PING (or the connection), bus clock
    bool up = false;           // connected (hiredis said so), not yet lost
    QString dropReason;        // set while the bus drops the connection itself

    void dropNotifiers()
    {
        for (QSocketNotifier **n : {&reader, &writer}) {
            if (!*n) continue;
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }

    static void addRead(void *p)
    {
        auto *c = static_cast<TConn *>(p);
        if (!c || !c->ctx || c->reader) return;
        c->reader = new QSocketNotifier(c->ctx->c.fd, QSocketNotifier::Read);
        QObject::connect(c->reader, &QSocketNotifier::activated, c->bus, [c] {
            // Anything read shows the connection carries data: the deadline is met.
            c->awaitingSince = -1;
            if (c->ctx) redisAsyncHandleRead(c->ctx);
        });
    }
    static void delRead(void *p)
    {
        auto *c = static_cast<TConn *>(p);
        if (!c || !c->reader) return;
        c->reader->setEnabled(false);
        c->reader->deleteLater();
        c->reader = nullptr;
    }
    static void addWrite(void *p)
    {
        auto *c = static_cast<TConn *>(p);
        if (!c || !c->ctx || c->writer) return;
        c->writer = new QSocketNotifier(c->ctx->c.fd, QSocketNotifier::Write);
        QObject::connect(c->writer, &QSocketNotifier::activated, c->bus, [c] {
            if (c->ctx) redisAsyncHandleWrite(c->ctx);
        });
    }
    static void delWrite(void *p)
    {
        auto *c = static_cast<TConn *>(p);
        if (!c || !c->writer) return;
        c->writer->setEnabled(false);
        c->writer->deleteLater();
        c->writer = nullptr;
    }
    static void cleanup(void *p)
    {
        auto *c = static_cast<TConn *>(p);
        if (c) c->dropNotifiers();
    }
};

namespace {

void onConnect(const redisAsyncContext *ac, int status)
{
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    if (!c) return;
    c->bus->connectedCb(c, status == REDIS_OK, ac->errstr);
}

void onDisconnect(const redisAsyncContext *ac, int status)
{
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    if (!c) return;
    c->bus->disconnectedCb(c, status == REDIS_OK ? "closed" : ac->errstr);
}

void onSubscribeReply(redisAsyncContext *ac, void *reply, void *)
{
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    if (!c || !reply) return;
    c->bus->subscribeReply(reply);
}

void onCommandReply(redisAsyncContext *ac, void *reply, void *)
{
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    if (!c || !reply) return;
    c->bus->commandReply(reply);
}

using TListDone = std::function<void(const QList<QByteArray> &)>;

// The answer to a command with a reader: handed to it once (null when the
// connection went away first); not at all when the bus itself is gone.
void onReplyWithReader(redisAsyncContext *ac, void *r, void *privdata)
{
    std::unique_ptr<TRedisBus::TReplyDone> done(static_cast<TRedisBus::TReplyDone *>(privdata));
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    if (!c) return;
    const auto *reply = static_cast<const redisReply *>(r);
    if (reply && reply->type == REDIS_REPLY_ERROR) c->bus->commandReply(r);
    (*done)(reply);
}

// The answer to a list read: its strings to the waiting function, which is
// called once in any case (with nothing when the connection went away).
void onListReply(redisAsyncContext *ac, void *r, void *privdata)
{
    std::unique_ptr<TListDone> done(static_cast<TListDone *>(privdata));
    auto *c = static_cast<TRedisBus::TConn *>(ac->data);
    QList<QByteArray> items;
    const auto *reply = static_cast<redisReply *>(r);
    if (reply && reply->type == REDIS_REPLY_ARRAY) {
        for (size_t i = 0; i < reply->elements; ++i)
            if (reply->element[i]->type == REDIS_REPLY_STRING)
                items << QByteArray(reply->element[i]->str, int(reply->element[i]->len));
    } else if (reply && reply->type == REDIS_REPLY_ERROR && c) {
        c->bus->commandReply(r);
    }
    if (c) (*done)(items);
}

} // namespace

bool TRedisBus::parseUrl(const QString &url, QString *host, int *port, int *db, QString *password, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != QLatin1String("redis") || u.host().isEmpty()) {
        if (error) *error = QStringLiteral("RedisUrl must read redis://HOST:PORT/DB, not \"%1\"").arg(url);
        return false;
    }
    bool ok = true;
    const QString path = u.path().mid(1);
    const int n = path.isEmpty() ? 0 : path.toInt(&ok);
    if (!ok || n < 0 || n > 15) {
        if (error) *error = QStringLiteral("the database of RedisUrl must be a number from 0 to 15");
        return false;
    }
    *host = u.host();
    *port = u.port(6379);
    *db = n;
    *password = u.password();
    return true;
}

TRedisBus::TRedisBus(const QString &url, const QString &instance, int pingEveryMs, int deadlineMs, QObject *parent)
    : TClusterBus(instance, parent)
    , m_pingEveryMs(qMax(50, pingEveryMs))
    , m_deadlineMs(qMax(100, deadlineMs))
{
    QString error;
    parseUrl(url, &m_host, &m_port, &m_db, &m_password, &error);
    // hiredis connects to an address; a host name is resolved once here.
    if (QHostAddress(m_host).isNull()) {
        const QHostInfo info = QHostInfo::fromName(m_host);
        if (!info.addresses().isEmpty()) m_host = info.addresses().first().toString();
    }
    m_prefix = "kirune:" + QByteArray::number(m_db) + ':';
    m_pub = std::make_unique<TConn>();
    m_sub = std::make_unique<TConn>();
    m_pub->name = "publisher";
    m_sub->name = "subscriber";
    for (TConn *c : {m_pub.get(), m_sub.get()}) {
        c->bus = this;
        c->retry.setSingleShot(true);
        QObject::connect(&c->retry, &QTimer::timeout, this, [this, c] { connectOne(c); });
    }
    m_logClock.start();
    // Checked at least twice per deadline, so that a miss is seen soon after.
    m_pingTimer.setInterval(qMax(50, qMin(m_pingEveryMs, m_deadlineMs / 2)));
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] { checkDeadlines(); });
}

TRedisBus::~TRedisBus()
{
    for (TConn *c : {m_pub.get(), m_sub.get()}) {
        c->retry.stop();
        if (redisAsyncContext *ac = c->ctx) {
            // Callbacks that run while hiredis frees the connection find no bus.
            ac->data = nullptr;
            c->ctx = nullptr;
            redisAsyncFree(ac);
        }
        c->dropNotifiers();
    }
}

void TRedisBus::logLimited(const QString &line)
{
    const qint64 now = m_logClock.elapsed();
    if (m_logWindow < 0 || now - m_logWindow > 10000) {
        m_logWindow = now;
        m_logLines = 0;
    }
    if (++m_logLines <= 10) qCWarning(lcBus).noquote() << line;
}

void TRedisBus::start()
{
    connectOne(m_sub.get());
    connectOne(m_pub.get());
    m_pingTimer.start();
}

void TRedisBus::checkDeadlines()
{
    const qint64 now = m_logClock.elapsed();
    for (TConn *c : {m_sub.get(), m_pub.get()}) {
        if (!c->ctx) continue;
        if (c->awaitingSince >= 0) {
            if (now - c->awaitingSince > m_deadlineMs)
                drop(c, QStringLiteral("no answer within %1 ms").arg(m_deadlineMs));
            continue;
        }
        if (!c->up || now - c->pingSentAt < m_pingEveryMs) continue;
        c->awaitingSince = now;
        c->pingSentAt = now;
        if (c == m_sub.get()) {
            // The PING allowed while subscribed, answered by a "pong" that
            // hiredis drops (no channel has that name). Written to the
            // connection's buffer without a callback: hiredis would keep
            // every callback of a command sent while subscribed until the
            // connection ends.
            static const char ping[] = "*1\r\n$4\r\nPING\r\n";
            if (redisAppendFormattedCommand(&c->ctx->c, ping, sizeof ping - 1) == REDIS_OK) TConn::addWrite(c);
        } else {
            command(c, {"PING"});
        }
    }
}

void TRedisBus::drop(TConn *c, const QString &why)
{
    redisAsyncContext *ac = c->ctx;
    if (!ac) return;
    const bool wasUp = c->up;
    c->ctx = nullptr;
    c->dropReason = why;
    // Answers still awaited are given up (their readers hear "no answer");
    // a connection that was made reports its end through disconnectedCb.
    redisAsyncFree(ac);
    if (c->dropReason.isNull()) return;
    c->dropNotifiers();
    c->dropReason = QString();
    if (wasUp) {
        lost(c, why);
        return;
    }
    // Never made: an attempt that failed, like a refused one (not a loss).
    logLimited(QStringLiteral("Redis %1 cannot connect to %2:%3: %4").arg(QLatin1String(c->name), m_host).arg(m_port).arg(why));
    scheduleReconnect(c);
}

void TRedisBus::connectOne(TConn *c)
{
    if (c->ctx) return;
    redisAsyncContext *ac = redisAsyncConnect(m_host.toLatin1().constData(), m_port);
    if (!ac) {
        scheduleReconnect(c);
        return;
    }
    if (ac->err) {
        logLimited(QStringLiteral("Redis %1 at %2:%3: %4").arg(QLatin1String(c->name), m_host).arg(m_port).arg(QString::fromLocal8Bit(ac->errstr)));
        redisAsyncFree(ac);
        scheduleReconnect(c);
        return;
    }
    c->ctx = ac;
    c->awaitingSince = m_logClock.elapsed();
    c->up = false;
    // The kernel's own probes besides the PINGs, for a peer gone for good.
    redisEnableKeepAlive(&ac->c);
    ac->data = c;
    ac->ev.data = c;
    ac->ev.addRead = TConn::addRead;
    ac->ev.delRead = TConn::delRead;
    ac->ev.addWrite = TConn::addWrite;
    ac->ev.delWrite = TConn::delWrite;
    ac->ev.cleanup = TConn::cleanup;
    redisAsyncSetConnectCallback(ac, onConnect);
    redisAsyncSetDisconnectCallback(ac, onDisconnect);
    // The first write event tells whether the connection was made.
    TConn::addWrite(c);
}

void TRedisBus::scheduleReconnect(TConn *c)
{
    c->retry.start(c->backoffMs);
    c->backoffMs = qMin(c->backoffMs * 2, 5000);
}

bool TRedisBus::command(TConn *c, const QList<QByteArray> &args, bool subscribe)
{
    if (!c->ctx) return false;
    QVector<const char *> argv;
    QVector<size_t> lens;
    for (const QByteArray &a : args) {
        argv << a.constData();
        lens << size_t(a.size());
    }
    return redisAsyncCommandArgv(c->ctx, subscribe ? onSubscribeReply : onCommandReply, nullptr, int(argv.size()),
                                 argv.data(), lens.data())
        == REDIS_OK;
}

bool TRedisBus::command(TConn *c, const QList<QByteArray> &args, TReplyDone done)
{
    if (!c->ctx) return false;
    QVector<const char *> argv;
    QVector<size_t> lens;
    for (const QByteArray &a : args) {
        argv << a.constData();
        lens << size_t(a.size());
    }
    auto *pending = new TReplyDone(std::move(done));
    if (redisAsyncCommandArgv(c->ctx, onReplyWithReader, pending, int(argv.size()), argv.data(), lens.data()) == REDIS_OK)
        return true;
    delete pending;
    return false;
}

void TRedisBus::connectedCb(TConn *c, bool ok, const char *error)
{
    if (!ok) {
        // hiredis frees the connection after this call.
        c->ctx = nullptr;
        c->dropNotifiers();
        logLimited(QStringLiteral("Redis %1 cannot connect to %2:%3: %4")
                       .arg(QLatin1String(c->name), m_host)
                       .arg(m_port)
                       .arg(QString::fromLocal8Bit(error ? error : "?")));
        scheduleReconnect(c);
        return;
    }
    c->backoffMs = 250;
    c->up = true;
    c->pingSentAt = m_logClock.elapsed();
    if (!m_password.isEmpty()) command(c, {"AUTH", m_password.toUtf8()});
    if (c == m_sub.get()) {
        command(c, {"SUBSCRIBE", allChannel(), instanceChannel(m_instance)}, true);
    } else {
        command(c, {"SELECT", QByteArray::number(m_db)});
        m_pubReady = true;
        if (m_subReady && onConnected) onConnected();
    }
}

void TRedisBus::lost(TConn *c, const QString &why)
{
    const bool wasConnected = connected();
    c->up = false;
    c->awaitingSince = -1;
    metrics::CountBusReconnect();
    if (c == m_sub.get()) m_subReady = false;
    else m_pubReady = false;
    logLimited(QStringLiteral("Redis %1 connection lost: %2; retrying").arg(QLatin1String(c->name), why));
    scheduleReconnect(c);
    if (wasConnected && onDisconnected) onDisconnected();
}

void TRedisBus::disconnectedCb(TConn *c, const char *error)
{
    c->ctx = nullptr;
    c->dropNotifiers();
    QString why = QString::fromLocal8Bit(error ? error : "closed");
    if (!c->dropReason.isNull()) {
        why = c->dropReason;
        c->dropReason = QString();
    }
    lost(c, why);
}

void TRedisBus::subscribeReply(void *r)
{
    auto *reply = static_cast<redisReply *>(r);
    if (reply->type == REDIS_REPLY_ERROR) {
        logLimited(QStringLiteral("Redis refused the subscription: %1").arg(QString::fromUtf8(reply->str, int(reply->len))));
        return;
    }
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3) return;
    const redisReply *kind = reply->element[0];
    if (kind->type != REDIS_REPLY_STRING) return;
    const QByteArray k(kind->str, int(kind->len));
    if (k == "subscribe") {
        // Both channels answered: subscribed.
        if (reply->element[2]->type == REDIS_REPLY_INTEGER && reply->element[2]->integer >= 2) {
            m_subReady = true;
            if (m_pubReady && onConnected) onConnected();
        }
        return;
    }
    if (k != "message") return;
    const redisReply *payload = reply->element[2];
    if (payload->type != REDIS_REPLY_STRING) return;
    ++received;
    if (onMessage) onMessage(QByteArray(payload->str, int(payload->len)));
}

void TRedisBus::commandReply(void *r)
{
    auto *reply = static_cast<redisReply *>(r);
    if (reply->type == REDIS_REPLY_ERROR)
        logLimited(QStringLiteral("Redis refused a command: %1").arg(QString::fromUtf8(reply->str, int(reply->len))));
}

bool TRedisBus::publish(const QByteArray &payload)
{
    if (!m_pubReady || !command(m_pub.get(), {"PUBLISH", allChannel(), payload})) {
        ++notSent;
        logLimited(QStringLiteral("Redis unreachable: a message for the other instances was not sent (%1 so far)").arg(notSent));
        return false;
    }
    ++published;
    return true;
}

bool TRedisBus::sendTo(const QString &instance, const QByteArray &payload)
{
    if (!m_pubReady || !command(m_pub.get(), {"PUBLISH", instanceChannel(instance), payload})) {
        ++notSent;
        logLimited(QStringLiteral("Redis unreachable: a message for instance %1 was not sent (%2 so far)").arg(instance).arg(notSent));
        return false;
    }
    ++published;
    return true;
}

bool TRedisBus::sendTo(const QString &instance, const QByteArray &payload, std::function<void(int heard)> heard)
{
    QPointer<TRedisBus> self(this);
    const auto answered = [self, heard](const redisReply *r) {
        if (!self || !heard) return;
        heard(r && r->type == REDIS_REPLY_INTEGER ? int(qMin<long long>(r->integer, INT_MAX)) : -1);
    };
    if (!m_pubReady || !command(m_pub.get(), {"PUBLISH", instanceChannel(instance), payload}, answered)) {
        ++notSent;
        logLimited(QStringLiteral("Redis unreachable: a message for instance %1 was not sent (%2 so far)").arg(instance).arg(notSent));
        if (heard) {
            // Later, from the event loop, as promised.
            QMetaObject::invokeMethod(this, [heard] { heard(-1); }, Qt::QueuedConnection);
        }
        return false;
    }
    ++published;
    return true;
}

void TRedisBus::claimOnce(const QByteArray &name, int ttlMs, std::function<void(bool won)> done)
{
    // SET NX is atomic in Redis: of every instance setting the same key, one
    // gets OK and the others nothing. The key holds a digest of the name, so
    // that the name itself (a secret, say) is not stored.
    const QByteArray key = m_prefix + "claim:" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex();
    QPointer<TRedisBus> self(this);
    const auto answered = [self, done](const redisReply *r) {
        if (!self || !done) return;
        done(r && r->type == REDIS_REPLY_STATUS && QByteArray(r->str, int(r->len)) == "OK");
    };
    if (!m_pubReady
        || !command(m_pub.get(), {"SET", key, "1", "NX", "PX", QByteArray::number(qMax(1000, ttlMs))}, answered)) {
        logLimited(QStringLiteral("Redis unreachable: a claim was refused"));
        if (done) QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
    }
}

void TRedisBus::markAlive(const QByteArray &value, int ttlMs)
{
    if (!m_pubReady) return;
    command(m_pub.get(), {"SET", m_prefix + "instance:" + m_instance.toUtf8(), value, "PX", QByteArray::number(qMax(1000, ttlMs))});
}

void TRedisBus::appendToLog(const QByteArray &name, const QByteArray &item, int maxItems, int ttlMs)
{
    if (!m_pubReady) return;
    const QByteArray key = m_prefix + "log:" + name;
    command(m_pub.get(), {"RPUSH", key, item});
    command(m_pub.get(), {"LTRIM", key, QByteArray::number(-qMax(1, maxItems)), "-1"});
    command(m_pub.get(), {"PEXPIRE", key, QByteArray::number(qMax(1000, ttlMs))});
}

void TRedisBus::readLog(const QByteArray &name, std::function<void(const QList<QByteArray> &)> done)
{
    auto *pending = new TListDone(std::move(done));
    const QByteArray key = m_prefix + "log:" + name;
    const char *argv[] = {"LRANGE", key.constData(), "0", "-1"};
    const size_t lens[] = {6, size_t(key.size()), 1, 2};
    if (!m_pubReady || !m_pub->ctx
        || redisAsyncCommandArgv(m_pub->ctx, onListReply, pending, 4, argv, lens) != REDIS_OK) {
        (*pending)({});
        delete pending;
    }
}

std::unique_ptr<TClusterBus> MakeClusterBus(const TServiceSettings &s, QString *error)
{
    const QString engine = s.clusterEngine.trimmed().toLower();
    if (engine.isEmpty() || engine == QLatin1String("local")) return std::make_unique<TLocalBus>(s.instance);
    if (engine != QLatin1String("redis")) {
        if (error) *error = QStringLiteral("unknown cluster engine \"%1\" (use local or redis)").arg(s.clusterEngine);
        return nullptr;
    }
    QString host, password;
    int port = 0, db = 0;
    if (!TRedisBus::parseUrl(s.redisUrl, &host, &port, &db, &password, error)) return nullptr;
    if (!s.dbUrl.startsWith(QLatin1String("postgres"))) {
        if (error)
            *error = QStringLiteral("the redis cluster engine needs the central database on PostgreSQL "
                                    "(--db postgresql://...); a SQLite file cannot be shared by several instances");
        return nullptr;
    }
    return std::make_unique<TRedisBus>(s.redisUrl, s.instance, s.clusterHeartbeatMs, s.clusterTimeoutMs);
}

} // namespace kirune
