#pragma once
// The central database connection of the service: SQLite (embedded default) or
// PostgreSQL, the schema script of each engine and the demo seed. Every value
// goes into statements as a bound parameter.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kirune {

class TServiceDb {
public:
    TServiceDb();
    ~TServiceDb();
    TServiceDb(const TServiceDb &) = delete;
    TServiceDb &operator=(const TServiceDb &) = delete;

    // "sqlite:PATH" or "postgresql://user:password@host:port/dbname".
    bool open(const QString &url, QString *error = nullptr);
    void close();
    bool isPostgres() const { return m_pg; }
    // The URL the connection was opened with.
    QString url() const { return m_url; }
    QSqlDatabase &db() { return m_db; }

    // True when the central tables do not exist yet.
    bool isEmpty();
    // Runs the engine's schema script and records its version (the newest
    // upgrade step).
    bool createSchema(QString *error = nullptr);
    // PostgreSQL: the back office's rights (server/sql/rights-postgres.sql).
    bool applyStaffRights(QString *error = nullptr);
    bool seed(const QString &name, QString *error = nullptr);
    // Runs a script of statements separated by ";" at line ends, in one
    // transaction; `beforeCommit`, when given, runs last in the same transaction.
    bool runScript(const QString &text, QString *error = nullptr, const std::function<bool(QString *)> &beforeCommit = {});

    // Prepares and runs `sql` with positional "?" values. Logs failures.
    // Each statement's time goes into the metrics' statement histogram and
    // each failure into their error count, under its kind.
    bool exec(QSqlQuery &q, const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});
    // The identity assigned by the last insert on `q`.
    qint64 lastId(QSqlQuery &q);

    QString lastError() const { return m_lastError; }

    // The kind a statement is counted under in the metrics: one of a small
    // fixed set named by its first word (select, insert, update, delete,
    // schema, other); never the text itself.
    static const char *StatementKind(const QString &sql);
    // While a scope lives, the statements of `db` count under `kind` (a
    // fixed name such as "login" or "history") instead.
    class TKindScope {
    public:
        TKindScope(TServiceDb &db, const char *kind) : m_db(db), m_prev(db.m_kind) { db.m_kind = kind; }
        ~TKindScope() { m_db.m_kind = m_prev; }
        TKindScope(const TKindScope &) = delete;
        TKindScope &operator=(const TKindScope &) = delete;

    private:
        TServiceDb &m_db;
        const char *m_prev;
    };

    // Dates are stored and compared as "yyyy-MM-dd HH:mm:ss" text in both engines.
    static QString timeText(const QDateTime &t);
    static QString nowText() { return timeText(QDateTime::currentDateTime()); }
    static QDateTime readTime(const QVariant &v);
    static QString readTimeText(const QVariant &v);

    // Prepared statements kept for reuse (tests look at the count).
    int preparedCount() const { return int(m_prepared.size()); }
    // Resets every kept statement (a SELECT read halfway keeps SQLite's read
    // snapshot open). On a thread without an event loop the owner calls this
    // after each piece of work, and the reset is never queued.
    void finishPrepared();
    void setResetByOwner(bool on) { m_resetByOwner = on; }
    // PostgreSQL: a connection found broken is opened again at most this often (default 2 s).
    void setReopenIntervalMs(int ms) { m_reopenMinMs = ms; }
    // PostgreSQL: opens the connection again when it is known to be broken
    // (within the reopen interval).
    void reconnectIfBroken();
    // Times the connection was opened again after a failure.
    int reconnects() const { return m_reconnects; }

private:
    static constexpr int kMaxPrepared = 512;
    bool run(QSqlQuery &q, const QString &sql, const QVariantList &values);
    void checkConnection();
    const char *m_kind = nullptr; // see TKindScope
    QElapsedTimer m_reopenClock;
    QObject m_finisher; // context of the queued reset of the kept statements
    bool m_finishQueued = false;
    QHash<QString, QSqlQuery> m_prepared;
    QSqlDatabase m_db;
    QString m_name;
    QString m_lastError;
    bool m_pg = false;
    bool m_resetByOwner = false;
    int m_reopenMinMs = 2000;
    int m_reconnects = 0;
    QString m_url;
};

// Database work off the event loop: a few threads, each with a connection of
// its own to the same database, run pieces of work in the order they were
// given per thread; each answer comes back to the event loop of a context
// object (queued), so the loop never waits for a round trip. Work given with
// the same key always runs on the same thread, in order (one account's login
// and logout, the room history). SQLite (a file beside the service, one
// writer) is used through the caller's connection, on the caller's thread,
// with the answer still queued, so that callers see one behaviour.
class TDbWorkers {
public:
    using TWork = std::function<void(TServiceDb &)>;
    // `connections`: threads for PostgreSQL; SQLite gets none (see above).
    TDbWorkers(TServiceDb &callerDb, int connections);
    // Runs every piece of work already given, then closes the connections.
    ~TDbWorkers();
    TDbWorkers(const TDbWorkers &) = delete;
    TDbWorkers &operator=(const TDbWorkers &) = delete;

    int threads() const { return int(m_workers.size()); }
    // Work not yet finished, over all threads.
    int queued() const;

    // Runs `work` on a worker; nothing comes back.
    void post(const QString &key, TWork work);
    // Runs `work(db)` on a worker, then `done(result)` on `context`'s thread.
    // When `context` is gone by then, `done` does not run.
    template <class Work, class Done>
    void run(const QString &key, QObject *context, Work work, Done done)
    {
        using R = std::decay_t<std::invoke_result_t<Work &, TServiceDb &>>;
        struct TCall {
            Work work;
            Done done;
            R result{};
        };
        auto call = std::make_shared<TCall>(TCall{std::move(work), std::move(done), R{}});
        post(key, [call, context](TServiceDb &db) {
            call->result = call->work(db);
            QMetaObject::invokeMethod(context, [call] { call->done(std::move(call->result)); }, Qt::QueuedConnection);
        });
    }

private:
    struct TJob {
        TWork work;
        QElapsedTimer waiting; // since it was given (its wait is counted in the metrics)
    };
    struct TWorker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<TJob> jobs;
        bool stop = false;
        bool opened = false; // the thread has tried its connection
        int busy = 0;
    };
    void loop(TWorker *w, QString url);
    TServiceDb &m_callerDb;
    std::vector<std::unique_ptr<TWorker>> m_workers;
    size_t m_next = 0;
};

} // namespace kirune
