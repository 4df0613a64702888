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

// A rule of the back office refused the action; the text is for the user.
// Raised by the data functions, by the database's own rights functions
// (SQLSTATE KB001, their text) and by the database's privileges and row
// rules (SQLSTATE 42501, NoRightText()) when each staff member signs in as
// themselves.
struct TBoRuleError : std::runtime_error {
    explicit TBoRuleError(const QString &message) : std::runtime_error(message.toStdString()), Message(message) {}
    QString Message;
};

// The message of a refusal by the database's own rights (SQLSTATE 42501).
QString NoRightText();

// Where the central database is: QZOption.ini [Database] by default.
struct TBoConnectionSettings {
    QString Driver = QStringLiteral("QSQLITE");
    QString Host;
    int Port = 1369;
    QString Name;     // QSQLITE: the database file
    QString User;
    QString Password;
    // QPSQL: each staff member signs in as the database login of their own
    // account (StaffRoleName) with the password typed at login; User and
    // Password are not used.
    bool StaffLogin = false;
    // QPSQL: libpq's sslmode and sslrootcert (empty: libpq's defaults).
    QString SslMode;
    QString SslRootCert;

    static TBoConnectionSettings FromQZOption();
    // The database login of an account: "<database>_<account>" in lower case.
    static QString StaffRoleName(const QString &database, const QString &account);
};

// The account and password of the person logged in to the client (for the
// staff-login mode); empty when nobody is.
struct TStaffCredentials {
    QString OperID;
    QString Password;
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

    // Where the staff-login mode gets who is logged in (the client: its
    // application client's user; tests set their own).
    void SetStaffCredentials(std::function<TStaffCredentials()> source) { FStaffSource = std::move(source); }
    bool HasStaffCredentials() const { return bool(FStaffSource); }
    // Who the staff-login mode signs in as now (with a password changed in
    // this session), for a second connection made like this one.
    TStaffCredentials StaffCredentialsNow() const;

    // Opens the connection and probes it with a query. A QSQLITE file that
    // does not exist is not created. False with the reason in *error. In the
    // staff-login mode a connection made for another account than the one
    // logged in now is closed and made again.
    bool Open(QString *error = nullptr);
    // After a failed Open: the database refused the staff member's login (no
    // login yet, another password, or barred), not the network.
    bool LoginRefused() const { return FLoginRefused; }
    // After a failed Open: the login was accepted, but its rights do not
    // reach the back office's tables.
    bool AccessDenied() const { return FAccessDenied; }
    // The open connection signs in as the logged-in staff member.
    bool StaffLogin() const { return FStaffLogin; }
    // After the own password was changed: the next sign-in of that account
    // uses the new password.
    void StaffPasswordChanged(const QString &operId, const QString &password);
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
    std::function<TStaffCredentials()> FStaffSource;
    bool FStaffLogin = false;
    bool FLoginRefused = false;
    bool FAccessDenied = false;
    QString FConnectedAs;             // the staff login of the open connection
    TStaffCredentials FChangedPassword; // kept in memory only, like the login's
};

} // namespace kirune
