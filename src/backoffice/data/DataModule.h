#pragma once
// TdmMain: the back office's one connection to the central database, and the
// way every back-office statement runs through it.
//
// The connection is Qt SQL: QSQLITE on a file (embedded default; the demo
// points it at the local service's database) or QPSQL (the database server).
// Rows are read whole into TRowSet values, which the windows' models keep, so
// a window keeps showing its rows when another window closes the connection.
// A failing statement throws TBoDbError; the windows catch it at the command
// and show the database's message.
#include "backoffice/data/Dialect.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <stdexcept>

namespace kirune {

struct TBoDbError : std::runtime_error {
    explicit TBoDbError(const QString &message) : std::runtime_error(message.toStdString()), Message(message) {}
    QString Message;
};

// Where the central database is: QZOption.ini [Database] by default.
struct TBoConnectionSettings {
    QString Driver = QStringLiteral("QSQLITE");
    QString Host;
    int Port = 1369;
    QString Name;     // QSQLITE: the database file
    QString User;
    QString Password;

    static TBoConnectionSettings FromQZOption();
};

// Rows of one statement, held in memory.
struct TRowSet {
    QStringList Fields;
    QVector<QVector<QVariant>> Rows;

    int IndexOf(const QString &field) const; // without regard to case; -1 when absent
    int Count() const { return Rows.size(); }
    QVariant Value(int row, const QString &field) const;
};

class TdmMain {
public:
    TdmMain();
    ~TdmMain();
    TdmMain(const TdmMain &) = delete;
    TdmMain &operator=(const TdmMain &) = delete;

    // The data module of the process (created by the client at start-up).
    static TdmMain &Instance();

    // The settings used by the next Open (default: read from QZOption.ini at
    // each Open; tests and the benchmark set them).
    void SetSettings(const TBoConnectionSettings &s) { FSettings = s; FHasSettings = true; }
    TBoConnectionSettings Settings() const;

    // Opens the connection and probes it with a query. A QSQLITE file that
    // does not exist is not created. False with the reason in *error.
    bool Open(QString *error = nullptr);
    void Close();
    bool IsOpen() const;
    const TBoDialect &Dialect() const { return FDialect; }
    QSqlDatabase Database() const;

    // Runs a statement; throws TBoDbError on failure. Returns rows changed.
    int Exec(const TBoStatement &st);
    int Exec(const QString &sql, const QVariantList &params = {}) { return Exec(TBoStatement{sql, params}); }
    // Reads every row of a query.
    TRowSet Select(const TBoStatement &st);
    TRowSet Select(const QString &sql, const QVariantList &params = {}) { return Select(TBoStatement{sql, params}); }
    // First column of the first row (invalid QVariant when there is none).
    QVariant Scalar(const QString &sql, const QVariantList &params = {});
    // Inserts and returns the identity the database assigned to `keyColumn`.
    qint64 Insert(const QString &sql, const QVariantList &params, const QString &table, const QString &keyColumn);

    // Runs `work` in one transaction: committed when it returns, rolled back
    // when it throws (the exception goes on).
    void Transaction(const std::function<void()> &work);

private:
    QString FName;
    TBoConnectionSettings FSettings;
    bool FHasSettings = false;
    TBoDialect FDialect;
};

} // namespace kirune
