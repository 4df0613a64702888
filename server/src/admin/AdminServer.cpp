/*
 * Serves the health and metrics endpoints of the chat service from three threads. THttpServer runs
 * on its own thread, and relay() passes a request from there to handle() on the TAdminServer's
 * thread, then passes the answer back. For /readyz the answer comes later: TDbProbe queues a query
 * to its worker's thread and the result returns by another queued call. Flags such as m_draining,
 * m_lastReady and m_running need no lock because they are touched on the owner's thread alone.
 * Construction and destruction wait for the HTTP thread, so its server is made and destroyed
 * there.
 */
#include "admin/AdminServer.h"

#include "admin/Metrics.h"
#include "ChatServer.h"
#include "ClusterBus.h"
#include "ServiceSettings.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

Q_LOGGING_CATEGORY(lcAdmin, "kirune.service.admin")

namespace kirune {

namespace {

// Gives each connection a name of its own. Qt keeps connections in one table for the whole
// process, and adding a name twice would replace the earlier connection.
QAtomicInt g_probeConnections;

// Lives on the probe's thread and keeps its own database connection there.
class TProbeWorker : public QObject {
public:
    explicit TProbeWorker(const QString &url) : m_url(url) {}
    ~TProbeWorker() override { drop(); }

    // True when the database answered; `why` says what failed, without the URL.
    bool run(QByteArray *why)
    {
        // The scheme alone picks the driver: a URL that does not start with "sqlite:" is treated
        // as PostgreSQL.
        if (m_url.startsWith(QLatin1String("sqlite:"))) return runSqlite(why);
        return runPostgres(why);
    }

private:
    // A file that went away or cannot be read is a lost database: the check
    // opens it read-only each time (never creating it) and reads its catalogue.
    bool runSqlite(QByteArray *why)
    {
        // Cuts the 7 characters of "sqlite:", so "sqlite:/srv/a.db" gives "/srv/a.db" and
        // "sqlite::memory:" gives ":memory:", which has no file to look for.
        const QString path = m_url.mid(7);
        if (path != QLatin1String(":memory:") && !QFileInfo::exists(path)) {
            *why = "database file missing";
            return false;
        }
        const QString name = QStringLiteral("kirune-readiness-%1").arg(g_probeConnections.fetchAndAddOrdered(1));
        bool ok = false;
        {
            // The inner block ends the life of db and q before removeDatabase() below. Qt warns
            // and leaves the connection in use if a handle or query still refers to it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
            if (db.open()) {
                QSqlQuery q(db);
                // Opening alone proves little, since SQLite puts off reading the file until the
                // first statement. Counting the catalogue forces that read, and it works on a
                // database without tables too.
                ok = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (!ok) *why = "database not answering";
        return ok;
    }

    // One connection kept between checks, opened again after a failure.
    bool runPostgres(QByteArray *why)
    {
        // An empty m_name means that no connection is registered. The settings are therefore
        // applied once, and again after drop() has cleared the name.
        if (m_name.isEmpty()) {
            m_name = QStringLiteral("kirune-readiness-%1").arg(g_probeConnections.fetchAndAddOrdered(1));
            const QUrl u(m_url);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            db.setHostName(u.host().isEmpty() ? QStringLiteral("127.0.0.1") : u.host());
            db.setPort(u.port(5432));
            db.setUserName(u.userName());
            db.setPassword(u.password());
            // The path of the URL starts with a slash that is not part of the name: "/chat"
            // becomes "chat".
            db.setDatabaseName(u.path().mid(1));
            // These limits keep a dead peer from blocking the worker for long: 2 seconds to
            // connect, and 3000 ms for sent data to stay unacknowledged. An idle connection is
            // probed after 5 seconds, then every 2 seconds.
            db.setConnectOptions(QStringLiteral("connect_timeout=2;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                                "keepalives_count=2;tcp_user_timeout=3000"));
        }
        bool ok = false;
        {
            // The false argument keeps Qt from opening the connection during the lookup, so the
            // open() below is the one attempt and its result is tested.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen() || db.open()) {
                QSqlQuery q(db);
                ok = q.exec(QStringLiteral("SELECT 1")) && q.next();
            }
        }
        if (!ok) {
            *why = "database not answering";
            // Throws the failed connection away, so that the next check starts from a new one and
            // does not reuse a broken session. The handle from the block above is already gone
            // here, as removeDatabase() needs.
            drop();
        }
        return ok;
    }

    // Does nothing when no name is set, which is also the case for SQLite, where runSqlite()
    // removes its own connection. The handle is closed in an inner block for the same reason as
    // there.
    void drop()
    {
        if (m_name.isEmpty()) return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

    QString m_url;
    QString m_name;
};

} // namespace

// A bound under 100 ms is raised to 100, so a setting of 0 cannot make every check fail at once.
TDbProbe::TDbProbe(const QString &url, int boundMs, QObject *parent)
    : QObject(parent), m_url(url), m_boundMs(qMax(100, boundMs))
{
    m_thread.setObjectName(QStringLiteral("readiness"));
    auto *worker = new TProbeWorker(url);
    worker->moveToThread(&m_thread);
    // Qt carries out this deferred delete as the thread finishes, so the worker's destructor
    // closes the connection on the thread that opened it.
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    m_thread.start();
    m_bound.setSingleShot(true);
    // A timeout answers the callers but leaves m_running set, because the worker is still busy.
    // check() uses that combination to recognise an overdue query.
    connect(&m_bound, &QTimer::timeout, this, [this] { finish(m_round, false, "database check timed out"); });
}

TDbProbe::~TDbProbe()
{
    // quit() takes effect once the worker is back in its event loop, so wait() lasts as long as a
    // query still in progress.
    m_thread.quit();
    m_thread.wait();
}

// Starts a round or joins the one in progress. If a second call comes while round 1 is within its
// bound, its callback is queued beside the first and finish(1) answers both with one query. Past
// the bound, a call fails at once, so no more work piles up behind a stuck worker.
void TDbProbe::check(std::function<void(bool, const QByteArray &)> done)
{
    if (m_running && !m_bound.isActive()) {
        // The last check outlived its bound and still has not come back.
        done(false, "database check timed out");
        return;
    }
    m_waiting.push_back(std::move(done));
    if (m_running) return;
    m_running = true;
    const quint64 round = ++m_round;
    m_bound.start(m_boundMs);
    QPointer<TDbProbe> self(this);
    auto *worker = static_cast<TProbeWorker *>(m_worker);
    QMetaObject::invokeMethod(m_worker, [self, worker, round] {
        QByteArray why;
        const bool ok = worker->run(&why);
        if (!self) return;
        // The result goes back through the event loop of the probe's own thread, so m_running and
        // m_waiting are not touched from the worker's thread.
        QMetaObject::invokeMethod(self.data(), [self, round, ok, why] {
            if (!self) return;
            // Cleared even when the round has already timed out, since this is what lets the next
            // check() start a new query.
            self->m_running = false;
            self->finish(round, ok, why);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void TDbProbe::finish(quint64 round, bool ok, const QByteArray &why)
{
    // An answer that arrives after the timeout finds m_waiting already emptied and is dropped, so
    // no callback runs twice.
    if (round != m_round || m_waiting.empty()) return;
    m_bound.stop();
    // The list is taken out before the callbacks run, because one of them may call check() and add
    // to m_waiting during the loop.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &w : waiting) w(ok, why);
}

TAdminServer::TAdminServer(const TServiceSettings &settings, TChatServer *chat, TClusterBus *bus, QObject *parent)
    : QObject(parent), m_settings(settings), m_chat(chat), m_bus(bus)
{
    m_httpThread.setObjectName(QStringLiteral("admin-http"));
    m_httpThread.start();
    // Made without a parent, because Qt refuses to move an object that has one to another thread.
    m_httpContext = new QObject;
    m_httpContext->moveToThread(&m_httpThread);
    // The call blocks until the server exists, so listen() can rely on m_http. The thread has to
    // be running already, or this would wait for ever.
    QMetaObject::invokeMethod(m_httpContext, [this] {
        m_http = std::make_unique<THttpServer>(m_settings, nullptr, [this](const THttpRequest &r) { return relay(r); });
        // The balancer checks this port directly, without a PROXY header.
        m_http->setProxyHeaders(false);
        m_http->setLowDelay(true);
    }, Qt::BlockingQueuedConnection);
    m_probe = std::make_unique<TDbProbe>(m_settings.dbUrl, m_settings.adminCheckMs);
    m_collector = metrics::Registry().addCollector([this](metrics::TTextWriter &w) { writeServiceGauges(w); });
}

TAdminServer::~TAdminServer()
{
    // Goes first because the collector holds a bare pointer to this object and reads members that
    // are about to be destroyed.
    metrics::Registry().removeCollector(m_collector);
    // Blocks so that the HTTP server is destroyed on its own thread while that thread's event loop
    // still runs. After quit() nobody would carry out the call.
    QMetaObject::invokeMethod(m_httpContext, [this] { m_http.reset(); }, Qt::BlockingQueuedConnection);
    m_httpContext->deleteLater(); // when the thread ends
    m_httpThread.quit();
    m_httpThread.wait();
}

quint16 TAdminServer::listen(const QHostAddress &address, quint16 port)
{
    quint16 bound = 0;
    // The lambda may refer to the local variables because the blocking call keeps this frame alive
    // until it has run.
    QMetaObject::invokeMethod(m_httpContext, [&] { bound = m_http->listen(address, port); }, Qt::BlockingQueuedConnection);
    m_port = bound;
    return m_port;
}

THttpResponse TAdminServer::relay(const THttpRequest &r)
{
    // Every answer is made where it always was (the gauges, /livez's turn of
    // the event loop, the database probe); only the bytes stay on this thread.
    // A call queued to an object that is gone by then is dropped, so neither
    // side outliving the other leaves a dangling call.
    THttpResponse resp;
    QObject *back = m_httpContext;
    // The request is captured by value, since it is read later on another thread.
    resp.later = [this, r, back](THttpResponse::TSend send) {
        auto reply = [back, send](const THttpResponse &a) {
            QMetaObject::invokeMethod(back, [send, a] { send(a); }, Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(this, [this, r, reply] {
            THttpResponse a = handle(r);
            // handle() either fills the answer in or leaves a function that delivers it later.
            // Both ways end in reply, which returns to the HTTP thread.
            if (a.later) {
                const auto later = std::move(a.later);
                later(reply);
            } else {
                reply(a);
            }
        }, Qt::QueuedConnection);
    };
    return resp;
}

bool TAdminServer::authorized(const THttpRequest &r) const
{
    if (m_settings.adminToken.isEmpty()) return true;
    // The whole header value is compared, so the prefix must match in case and spacing: "bearer X"
    // is refused where "Bearer X" is expected.
    const QByteArray expected = QByteArrayLiteral("Bearer ") + m_settings.adminToken.toUtf8();
    const QByteArray given = r.value("authorization");
    // Compared through keyed digests so the time taken tells nothing of the token.
    static const QByteArray key = QByteArray::number(quintptr(&key)) + QByteArray::number(qint64(QDateTime::currentMSecsSinceEpoch()));
    return QMessageAuthenticationCode::hash(given, key, QCryptographicHash::Sha256)
           == QMessageAuthenticationCode::hash(expected, key, QCryptographicHash::Sha256);
}

THttpResponse TAdminServer::handle(const THttpRequest &r)
{
    THttpResponse resp;
    resp.type = "text/plain; charset=utf-8";
    resp.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    // Tested before the path, so a POST to an unknown path gets 405 and not 404.
    if (r.method() != THttpRequest::Method::Get && r.method() != THttpRequest::Method::Head) {
        resp.status = 405;
        resp.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        resp.body = "405 Method Not Allowed\n";
        return resp;
    }
    const QString path = r.url().path();
    // Getting this far already proves that this thread's event loop turns, so neither the bus nor
    // the database is asked.
    if (path == QLatin1String("/livez")) {
        resp.body = "ok\n";
        return resp;
    }
    if (path == QLatin1String("/metrics")) {
        if (!authorized(r)) {
            resp.status = 401;
            resp.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
            resp.body = "401 Unauthorized\n";
            return resp;
        }
        resp.type = "text/plain; version=0.0.4; charset=utf-8";
        // Collectors run inside render(), which puts writeServiceGauges() on this object's thread
        // too.
        resp.body = metrics::Registry().render();
        return resp;
    }
    if (path == QLatin1String("/readyz")) {
        // Comes before the bus and the database, so a draining instance answers without a query.
        // It leaves m_lastReady alone, as draining is not a failure to log.
        if (m_draining) {
            resp.status = 503;
            resp.body = "draining\n";
            return resp;
        }
        if (m_bus && m_bus->shared() && !m_bus->connected()) {
            resp.status = 503;
            resp.body = "redis not connected\n";
            if (m_lastReady) {
                m_lastReady = false;
                qCWarning(lcAdmin) << "not ready: redis not connected";
            }
            return resp;
        }
        QPointer<TAdminServer> self(this);
        resp.later = [self](THttpResponse::TSend send) {
            if (!self) return;
            self->m_probe->check([self, send](bool ok, const QByteArray &why) {
                THttpResponse a;
                a.type = "text/plain; charset=utf-8";
                a.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
                // Read again here, because draining may have begun while the query was running.
                const bool draining = self && self->m_draining;
                a.status = ok && !draining ? 200 : 503;
                a.body = draining ? QByteArrayLiteral("draining\n") : ok ? QByteArrayLiteral("ready\n") : why + '\n';
                // Follows the database result, not the status sent. Two failures and then a
                // success log one "not ready" and one "ready again".
                if (self && ok != self->m_lastReady) {
                    self->m_lastReady = ok;
                    if (ok) qCInfo(lcAdmin) << "ready again";
                    else qCWarning(lcAdmin).noquote() << "not ready:" << QString::fromLatin1(why);
                }
                send(a);
            });
        };
        return resp;
    }
    resp.status = 404;
    resp.body = "404 Not Found\n";
    return resp;
}

// Runs at each render through the collector. A null chat or bus leaves its families out, and m_bus
// is read afresh, so a bus set later is picked up.
void TAdminServer::writeServiceGauges(metrics::TTextWriter &w) const
{
    if (m_chat) {
        int handshaking = 0, waiting = 0, loggedIn = 0;
        qint64 queued = 0;
        // Sessions being closed are skipped in this count. With 10 sessions of which 1 is closing,
        // the three states add up to 9.
        m_chat->connectionStates(&handshaking, &waiting, &loggedIn, &queued);
        const char *c = "kirune_connections";
        w.family(c, "Chat connections by state.", "gauge");
        w.sample(c, {{"state", QByteArrayLiteral("handshaking")}}, handshaking);
        w.sample(c, {{"state", QByteArrayLiteral("waiting_login")}}, waiting);
        w.sample(c, {{"state", QByteArrayLiteral("logged_in")}}, loggedIn);
        w.family("kirune_users_online", "Users logged in on this instance.", "gauge");
        w.sample("kirune_users_online", m_chat->onlineCount());
        w.family("kirune_remote_users_online", "Users logged in on the other instances, as heard on the bus.", "gauge");
        w.sample("kirune_remote_users_online", m_chat->remoteUserCount());
        w.family("kirune_send_queue_bytes", "Bytes waiting to be sent to chat clients.", "gauge");
        w.sample("kirune_send_queue_bytes", double(queued));
        w.family("kirune_password_queue_length", "Password checks and hashes waiting for or running on a worker.", "gauge");
        w.sample("kirune_password_queue_length", m_chat->loginChecksQueued());
    }
    if (m_bus) {
        w.family("kirune_bus_connected", "1 while the cluster bus can carry messages (always 1 on the local engine).",
                 "gauge");
        w.sample("kirune_bus_connected", m_bus->connected() ? 1 : 0);
        w.family("kirune_bus_published_total", "Messages handed to Redis.", "counter");
        w.sample("kirune_bus_published_total", double(m_bus->published));
        w.family("kirune_bus_not_sent_total", "Messages that could not cross (no connection to Redis).", "counter");
        w.sample("kirune_bus_not_sent_total", double(m_bus->notSent));
        w.family("kirune_bus_received_total", "Messages received from Redis.", "counter");
        w.sample("kirune_bus_received_total", double(m_bus->received));
    }
    w.family("kirune_draining", "1 after SIGTERM while the instance drains.", "gauge");
    w.sample("kirune_draining", m_draining ? 1 : 0);
}

} // namespace kirune
