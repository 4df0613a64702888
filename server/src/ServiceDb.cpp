#include "ServiceDb.h"
#include "admin/Metrics.h"

#include "Migrations.h"
#include "core/PgConnectOptions.h"
#include "ServiceLog.h"

#include <QAtomicInt>
#include <QSqlDriver>

#include <libpq-fe.h>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>
#include <QUrl>

#include <limits>

Q_LOGGING_CATEGORY(lcSvcDb, "kirune.service.db")

static void initServiceResources() { Q_INIT_RESOURCE(service); }

namespace kirune {

namespace {
QAtomicInt g_connectionCounter;
}

TServiceDb::TServiceDb()
{
    initServiceResources();
}

TServiceDb::~TServiceDb()
{
    close();
}

bool TServiceDb::open(const QString &url, QString *error)
{
    close();
    m_url = url;
    m_name = QStringLiteral("kirune-service-%1").arg(g_connectionCounter.fetchAndAddOrdered(1));
    if (url.startsWith(QLatin1String("sqlite:"))) {
        m_pg = false;
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        const QString path = url.mid(7);
        // The database holds password hashes and messages: its file (and so
        // its journal and shared-memory files, which SQLite creates with the
        // database file's permissions) is readable by its owner only.
        if (!path.isEmpty() && path != QLatin1String(":memory:")) {
            MakeOwnerOnlyFile(path);
            for (const char *suffix : {"-wal", "-shm", "-journal"})
                if (QFile::exists(path + QLatin1String(suffix)))
                    QFile::setPermissions(path + QLatin1String(suffix), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        m_db.setDatabaseName(path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else if (url.startsWith(QLatin1String("postgresql://")) || url.startsWith(QLatin1String("postgres://"))) {
        m_pg = true;
        const QUrl u(url);
        // The address's query goes to libpq as it stands: sslmode=verify-full,
        // sslrootcert=/etc/kirune/db-ca.pem, application_name=...
        QString options;
        QString why;
        if (!PgConnectOptions(QStringLiteral("connect_timeout=3;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                             "keepalives_count=2;tcp_user_timeout=5000"),
                              PgUrlParams(url), &options, &why)) {
            m_lastError = why;
            if (error) *error = why;
            return false;
        }
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setHostName(u.host().isEmpty() ? QStringLiteral("127.0.0.1") : u.host());
        m_db.setPort(u.port(5432));
        m_db.setUserName(u.userName());
        m_db.setPassword(u.password());
        m_db.setDatabaseName(u.path().mid(1));
        // A server that cannot be reached is noticed within seconds instead
        // of holding the event loop: connecting gives up after 3 s, and a
        // connection whose packets go unanswered is closed by the kernel.
        m_db.setConnectOptions(options);
    } else {
        if (error) *error = QStringLiteral("unknown database URL (use sqlite:PATH or postgresql://...)");
        return false;
    }
    m_reopenClock.start();
    if (!m_db.open()) {
        m_lastError = m_db.lastError().text();
        if (error) *error = m_lastError;
        return false;
    }
    if (!m_pg) {
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return true;
}

void TServiceDb::close()
{
    m_prepared.clear();
    if (m_name.isEmpty()) return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

bool TServiceDb::isEmpty()
{
    const QStringList tables = m_db.tables();
    for (const QString &t : tables)
        if (t.compare(QLatin1String("t_operator"), Qt::CaseInsensitive) == 0) return false;
    return true;
}

bool TServiceDb::runScript(const QString &text, QString *error, const std::function<bool(QString *)> &beforeCommit)
{
    // Drop comment lines, then cut at ";" that ends a line.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("--"))) continue;
        lines << line;
    }
    const QString joined = lines.join(QLatin1Char('\n'));
    const QStringList statements = joined.split(QRegularExpression(QStringLiteral(";\\s*\\n")));
    if (!m_db.transaction()) {
        if (error) *error = m_db.lastError().text();
        return false;
    }
    for (QString st : statements) {
        st = st.trimmed();
        if (st.endsWith(QLatin1Char(';'))) st.chop(1);
        if (st.isEmpty()) continue;
        QSqlQuery q(m_db);
        if (!q.exec(st)) {
            m_lastError = q.lastError().text();
            qCWarning(lcSvcDb) << "script statement failed:" << m_lastError << st.left(200);
            m_db.rollback();
            if (error) *error = m_lastError;
            return false;
        }
    }
    if (beforeCommit && !beforeCommit(&m_lastError)) {
        m_db.rollback();
        if (error) *error = m_lastError;
        return false;
    }
    if (!m_db.commit()) {
        if (error) *error = m_db.lastError().text();
        return false;
    }
    return true;
}

bool TServiceDb::createSchema(QString *error)
{
    QFile f(m_pg ? QStringLiteral(":/kirune-service/schema-postgres.sql")
                 : QStringLiteral(":/kirune-service/schema-sqlite.sql"));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("schema script missing");
        return false;
    }
    // The current schema already holds every upgrade step: its version is
    // recorded in the same transaction, so no other instance sees the tables
    // without it.
    if (!runScript(QString::fromUtf8(f.readAll()), error,
                   [this](QString *why) { return TMigrations::writeVersion(m_db, TMigrations::latestVersion(), why); }))
        return false;
    return !m_pg || applyStaffRights(error);
}

bool TServiceDb::applyStaffRights(QString *error)
{
    // The back office's rights in the database need a role that may create
    // roles (one login per staff account); without it the database keeps the
    // shared back-office role only.
    QSqlQuery can(m_db);
    if (!can.exec(QStringLiteral("SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = current_user")) || !can.next()
        || !can.value(0).toBool()) {
        qCInfo(lcSvcDb) << "back-office rights not installed: the service's role may not create roles";
        return true;
    }
    QFile f(QStringLiteral(":/kirune-service/rights-postgres.sql"));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("rights script missing");
        return false;
    }
    // One multi-statement text in one transaction (it holds function bodies).
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("BEGIN;\n") + QString::fromUtf8(f.readAll()) + QStringLiteral("\nCOMMIT;"))) {
        m_lastError = q.lastError().text();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        if (error) *error = m_lastError;
        return false;
    }
    return true;
}

bool TServiceDb::seed(const QString &name, QString *error)
{
    if (name != QLatin1String("demo")) {
        if (error) *error = QStringLiteral("unknown seed %1").arg(name);
        return false;
    }
    QFile f(QStringLiteral(":/kirune-service/seed-demo.sql"));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("seed script missing");
        return false;
    }
    // The goods dictionary comes from the one list the client's shipped
    // dictionary (Data/Dict.mdb) is also made from: "code,name,unit,exchange"
    // lines under a title line.
    QFile g(QStringLiteral(":/kirune-service/goods.csv"));
    if (!g.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("goods list missing");
        return false;
    }
    auto literal = [](QString v) { return QLatin1Char('\'') + v.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); };
    QStringList rows;
    const QStringList lines = QString::fromUtf8(g.readAll()).split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const QStringList cells = line.split(QLatin1Char(','));
        if (cells.size() != 4) {
            if (error) *error = QStringLiteral("goods list line %1 has %2 fields, not 4").arg(i + 1).arg(cells.size());
            return false;
        }
        QStringList values;
        for (const QString &c : cells) values << literal(c.trimmed());
        rows << QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    QString script = QString::fromUtf8(f.readAll());
    if (!rows.isEmpty())
        script += QStringLiteral("\nINSERT INTO t_goods (typeen, type, unit, belong) VALUES\n") + rows.join(QStringLiteral(",\n"))
                  + QStringLiteral(";\n");
    return runScript(script, error);
}

const char *TServiceDb::StatementKind(const QString &sql)
{
    const QStringView text = QStringView(sql).trimmed();
    auto starts = [&text](const char *word) {
        const QLatin1String w(word);
        return text.size() >= w.size() && text.left(w.size()).compare(w, Qt::CaseInsensitive) == 0
            && (text.size() == w.size() || !text.at(w.size()).isLetterOrNumber());
    };
    if (starts("select") || starts("with")) return "select";
    if (starts("insert")) return "insert";
    if (starts("update")) return "update";
    if (starts("delete")) return "delete";
    if (starts("create") || starts("alter") || starts("drop")) return "schema";
    return "other";
}

bool TServiceDb::exec(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    QElapsedTimer clock;
    clock.start();
    const bool ok = run(q, sql, values);
    const char *kind = m_kind ? m_kind : StatementKind(sql);
    metrics::observeDbStatement(kind, double(clock.nsecsElapsed()) / 1e9);
    if (!ok) metrics::countDbError(kind);
    return ok;
}

bool TServiceDb::run(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    if (values.isEmpty()) {
        // Statements without values run directly (PostgreSQL cannot prepare DDL).
        q = QSqlQuery(m_db);
        if (!q.exec(sql)) {
            m_lastError = q.lastError().text();
            qCWarning(lcSvcDb) << "statement failed:" << m_lastError << sql;
            checkConnection();
            return false;
        }
        return true;
    }
    // Each statement text is prepared once per connection and kept; later
    // calls only bind and run it. The caller gets a handle on the same result
    // and reads it before the next call of the same statement.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery p(m_db);
        if (!p.prepare(sql)) {
            m_lastError = p.lastError().text();
            qCWarning(lcSvcDb) << "prepare failed:" << m_lastError << sql;
            q = p;
            checkConnection();
            return false;
        }
        if (m_prepared.size() >= kMaxPrepared) m_prepared.clear();
        it = m_prepared.insert(sql, p);
    } else {
        it->finish();
    }
    QSqlQuery &p = *it;
    for (int i = 0; i < values.size(); ++i) p.bindValue(i, values[i]);
    const bool ok = p.exec();
    // A SELECT that its caller stopped reading halfway would keep SQLite's
    // read snapshot open (others' writes unseen, no checkpoint): on the next
    // event-loop turn, when every handler is done with its results, the kept
    // statements are reset.
    if (!m_resetByOwner && !m_finishQueued && QCoreApplication::instance()) {
        m_finishQueued = true;
        QTimer::singleShot(0, &m_finisher, [this] { finishPrepared(); });
    }
    q = p;
    if (!ok) {
        m_lastError = p.lastError().text();
        qCWarning(lcSvcDb) << "statement failed:" << m_lastError << sql;
        // A broken connection leaves its prepared statements unusable: they
        // are prepared again on the next call.
        m_prepared.erase(it);
        checkConnection();
        return false;
    }
    return true;
}

void TServiceDb::checkConnection()
{
    // PostgreSQL only: a server that restarted or went away leaves the
    // connection dead, and nothing would work again until the service
    // restarts. When a statement fails and the connection does not answer
    // either, it is opened again (at most every two seconds; the failed
    // statement stays failed, since it may or may not have run).
    if (!m_pg || m_name.isEmpty()) return;
    if (m_db.isOpen()) {
        // The connection's own state: a failed statement on a good connection
        // (a constraint, an aborted transaction) is no reason to reconnect.
        const QVariant h = m_db.driver()->handle();
        auto *conn = h.isValid() && qstrcmp(h.typeName(), "PGconn*") == 0 ? *static_cast<PGconn *const *>(h.data()) : nullptr;
        if (conn && PQstatus(conn) == CONNECTION_OK) return;
    }
    if (m_reopenClock.isValid() && m_reopenClock.elapsed() < m_reopenMinMs) return;
    m_reopenClock.restart();
    m_prepared.clear();
    m_db.close();
    if (m_db.open()) {
        ++m_reconnects;
        qCInfo(lcSvcDb) << "database connection opened again";
    } else {
        qCWarning(lcSvcDb) << "database unreachable:" << m_db.lastError().text();
    }
}

void TServiceDb::reconnectIfBroken()
{
    // Only a connection left closed by a failed reopen: a broken one that
    // still looks open is found by its next failing statement.
    if (m_pg && !m_name.isEmpty() && !m_db.isOpen()) checkConnection();
}

void TServiceDb::finishPrepared()
{
    m_finishQueued = false;
    for (QSqlQuery &p : m_prepared)
        if (p.isActive()) p.finish();
}

bool TServiceDb::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q;
    return exec(q, sql, values);
}

qint64 TServiceDb::lastId(QSqlQuery &q)
{
    const QVariant v = q.lastInsertId();
    if (v.isValid() && !v.isNull()) return v.toLongLong();
    if (m_pg) {
        QSqlQuery l(m_db);
        if (l.exec(QStringLiteral("SELECT lastval()")) && l.next()) return l.value(0).toLongLong();
    }
    return 0;
}

QString TServiceDb::timeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime TServiceDb::readTime(const QVariant &v)
{
    if (v.isNull() || !v.isValid()) return {};
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    if (v.typeId() == QMetaType::QDate) return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    QDateTime t = QDateTime::fromString(s.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) t = d.startOfDay();
    }
    return t;
}

QString TServiceDb::readTimeText(const QVariant &v)
{
    const QDateTime t = readTime(v);
    return t.isValid() ? timeText(t) : QString();
}

// ---- TDbWorkers ----

TDbWorkers::TDbWorkers(TServiceDb &callerDb, int connections) : m_callerDb(callerDb)
{
    // SQLite is a file beside the service, and a second connection writing
    // to it would make the caller's connection fail its own writes (a read
    // snapshot older than the other's commit): its work runs on the caller's
    // connection, the one writer.
    const QString url = callerDb.url();
    if (url.isEmpty() || !callerDb.isPostgres()) return;
    const int n = qBound(1, connections, 64);
    for (int i = 0; i < n; ++i) {
        auto w = std::make_unique<TWorker>();
        TWorker *raw = w.get();
        w->thread = std::thread([this, raw, url] { loop(raw, url); });
        m_workers.push_back(std::move(w));
    }
    // The connections are made before the first work is given, so that the
    // service starts with its descriptors and connections in place.
    for (auto &w : m_workers) {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->wake.wait(lock, [&w] { return w->opened; });
    }
}

TDbWorkers::~TDbWorkers()
{
    for (auto &w : m_workers) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stop = true;
        }
        w->wake.notify_one();
    }
    for (auto &w : m_workers) w->thread.join();
}

int TDbWorkers::queued() const
{
    int n = 0;
    for (const auto &w : m_workers) {
        std::lock_guard<std::mutex> lock(w->mutex);
        n += int(w->jobs.size()) + w->busy;
    }
    return n;
}

void TDbWorkers::post(const QString &key, TWork work)
{
    if (m_workers.empty()) {
        work(m_callerDb);
        return;
    }
    size_t i;
    if (!key.isEmpty()) {
        i = size_t(qHash(key)) % m_workers.size();
    } else {
        // The thread with the least work waiting, starting after the last one chosen.
        i = m_next = (m_next + 1) % m_workers.size();
        size_t least = std::numeric_limits<size_t>::max();
        for (size_t k = 0; k < m_workers.size(); ++k) {
            const size_t c = (m_next + k) % m_workers.size();
            std::lock_guard<std::mutex> lock(m_workers[c]->mutex);
            const size_t load = m_workers[c]->jobs.size() + size_t(m_workers[c]->busy);
            if (load < least) {
                least = load;
                i = c;
            }
        }
    }
    TWorker *w = m_workers[i].get();
    TJob job{std::move(work), {}};
    job.waiting.start();
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->jobs.push_back(std::move(job));
    }
    w->wake.notify_one();
}

void TDbWorkers::loop(TWorker *w, QString url)
{
    TServiceDb db;
    db.setResetByOwner(true);
    // A database back after an outage is used again within a quarter second
    // (a failed attempt costs little: the work fails either way).
    db.setReopenIntervalMs(250);
    QString error;
    bool open = db.open(url, &error);
    if (!open) {
        qCWarning(lcSvcDb) << "database thread: connection not opened (tried again with the next work):" << error;
        metrics::countDbError("connect");
    }
    QElapsedTimer lastTry;
    lastTry.start();
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->opened = true;
    }
    w->wake.notify_all();
    for (;;) {
        TWork job;
        double waited = 0;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->wake.wait(lock, [w] { return w->stop || !w->jobs.empty(); });
            // Work given before the stop is still done (writes are not lost at shutdown).
            if (w->jobs.empty()) break;
            job = std::move(w->jobs.front().work);
            waited = double(w->jobs.front().waiting.nsecsElapsed()) / 1e9;
            w->jobs.pop_front();
            ++w->busy;
        }
        // How long work waits for its thread, as a kind of its own.
        metrics::observeDbStatement("queue", waited);
        if (!open && lastTry.elapsed() >= 1000) {
            // Opened again at most once a second; meanwhile the work fails
            // (its statements report the error) instead of waiting.
            lastTry.restart();
            open = db.open(url, &error);
            if (open) qCInfo(lcSvcDb) << "database thread: connection opened";
            else metrics::countDbError("connect");
        }
        db.reconnectIfBroken();
        job(db);
        db.finishPrepared();
        std::lock_guard<std::mutex> lock(w->mutex);
        --w->busy;
    }
    db.close();
}

} // namespace kirune
