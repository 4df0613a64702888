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

#include <functional>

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
    bool exec(QSqlQuery &q, const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});
    // Rows changed by the last exec on `q`.
    static int affected(const QSqlQuery &q) { return q.numRowsAffected(); }
    // The identity assigned by the last insert on `q`.
    qint64 lastId(QSqlQuery &q);

    QString lastError() const { return m_lastError; }

    // Dates are stored and compared as "yyyy-MM-dd HH:mm:ss" text in both engines.
    static QString timeText(const QDateTime &t);
    static QString nowText() { return timeText(QDateTime::currentDateTime()); }
    static QDateTime readTime(const QVariant &v);
    static QString readTimeText(const QVariant &v);

    // Prepared statements kept for reuse (tests look at the count).
    int preparedCount() const { return int(m_prepared.size()); }

private:
    static constexpr int kMaxPrepared = 512;
    void finishPrepared();
    void checkConnection();
    QElapsedTimer m_reopenClock;
    QObject m_finisher; // context of the queued reset of the kept statements
    bool m_finishQueued = false;
    QHash<QString, QSqlQuery> m_prepared;
    QSqlDatabase m_db;
    QString m_name;
    QString m_lastError;
    bool m_pg = false;
};

} // namespace kirune
