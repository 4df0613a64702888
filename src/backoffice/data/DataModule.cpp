/*
 * Opens and probes one named Qt SQL connection to SQLite or PostgreSQL, runs statements through it
 * and turns driver errors into exceptions. Open has to succeed first: the calls that run SQL throw
 * TBoDbError on a closed connection. Their statements go through prepared(), which hands failures
 * to failWith, where a refusal becomes a TBoRuleError with text for the user. Open also stores the
 * dialect, which decides how Insert fetches the new key and how Transaction begins and ends. The
 * connection is kept by name and not as a member, because Qt wants no live handle left when a
 * connection is removed.
 */
#include "backoffice/data/DataModule.h"

#include "core/PgConnectOptions.h"
#include "settings/Settings.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

namespace kirune {

namespace {
// Numbers the connection names, from "kirune-backoffice-0" on, so a second TdmMain does not
// replace the first one's entry in Qt's process-wide list.
QAtomicInt g_counter;

// True when the database refused for want of rights (SQLSTATE 42501: a
// privilege, or a row rule's check on a written row), not for a fault.
bool isRightsRefusal(const QSqlError &e)
{
    return e.nativeErrorCode() == QLatin1String("42501");
}

// A failed statement: a refusal of the database's rights functions
// (SQLSTATE KB001) becomes the rule error with its text, a refusal by the
// database's privileges or row rules the rule error "no right", anything
// else a database error.
[[noreturn]] void failWith(const QSqlError &e)
{
    if (isRightsRefusal(e)) {
        // The server's text goes to the log only; the exception carries just the general message.
        qWarning().noquote() << "the database refused a back-office statement:" << e.databaseText();
        throw TBoRuleError(NoRightText());
    }
    if (e.nativeErrorCode() == QLatin1String("KB001")) {
        // Cuts the server's text down to the raised message: "ERROR:  Limit reached (KB001)" with
        // further lines below it becomes "Limit reached".
        QString text = e.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (text.startsWith(QLatin1String("ERROR:"))) text = text.mid(6).trimmed();
        const int code = text.lastIndexOf(QLatin1String("(KB001)"));
        if (code >= 0) text = text.left(code).trimmed();
        throw TBoRuleError(text);
    }
    throw TBoDbError(e.text());
}

// Also executes the statement, so the returned query stands before its first row.
QSqlQuery prepared(const QSqlDatabase &db, const TBoStatement &st)
{
    QSqlQuery q(db);
    // Has to be set before execution; it spares the driver from caching rows that are read once,
    // in order.
    q.setForwardOnly(true);
    if (st.Params.isEmpty()) {
        if (!q.exec(st.Sql)) failWith(q.lastError());
        return q;
    }
    if (!q.prepare(st.Sql)) failWith(q.lastError());
    // Binds by position: Params[0] belongs to the first placeholder, so the list must follow the
    // order in the SQL text.
    for (int i = 0; i < st.Params.size(); ++i) q.bindValue(i, st.Params[i]);
    if (!q.exec()) failWith(q.lastError());
    return q;
}

// The server's answer to a refused sign-in (wrong password, no such login,
// login not allowed), as opposed to a server that cannot be reached.
bool isRefusedLogin(const QString &why)
{
    // Judged by the message text; one that matches none of these counts as a connection failure.
    return why.contains(QLatin1String("authentication failed")) || why.contains(QLatin1String("not permitted to log in"))
           || why.contains(QLatin1String("28P01")) || why.contains(QLatin1String("28000"));
}
} // namespace

QString NoRightText()
{
    return QStringLiteral("您没有权限进行此操作！");
}

TBoConnectionSettings TBoConnectionSettings::FromQZOption()
{
    TBoConnectionSettings s;
    s.Driver = TQZOption::DatabaseDriver();
    s.Host = TQZOption::DatabaseHost();
    s.Port = TQZOption::DatabasePort();
    s.Name = TQZOption::DatabaseName();
    s.User = TQZOption::DatabaseUser();
    s.Password = TQZOption::DatabasePassword();
    s.StaffLogin = TQZOption::DatabaseStaffLogin();
    s.SslMode = TQZOption::DatabaseSslMode();
    s.SslRootCert = TQZOption::DatabaseSslRootCert();
    return s;
}

QString TBoConnectionSettings::StaffRoleName(const QString &database, const QString &account)
{
    // Database "Shop" and account "A01" give "shop_a01". Open compares these names exactly, so the
    // lower case makes "a01" and "A01" the same login.
    return (database + QLatin1Char('_') + account).toLower();
}

int TRowSet::IndexOf(const QString &field) const
{
    // The first match wins, so a join that returns two columns of one name needs aliases to reach
    // the second.
    for (int i = 0; i < Fields.size(); ++i)
        if (Fields[i].compare(field, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QVariant TRowSet::Value(int row, const QString &field) const
{
    const int c = IndexOf(field);
    // An unknown field or row gives an invalid QVariant and no error, so a misspelt column name
    // reads as an empty value.
    if (c < 0 || row < 0 || row >= Rows.size()) return {};
    return Rows[row][c];
}

TdmMain::TdmMain()
{
    FName = QStringLiteral("kirune-backoffice-%1").arg(g_counter.fetchAndAddOrdered(1));
}

TdmMain::~TdmMain()
{
    Close();
    QSqlDatabase::removeDatabase(FName);
}

TdmMain &TdmMain::Instance()
{
    // Lives as long as the process; its connection is closed when the
    // application object goes, while Qt SQL is still there to close it.
    static TdmMain *dm = [] {
        auto *m = new TdmMain;
        // Runs when the application object is destroyed; dm is set by then, so Instance() returns
        // it without entering this initialiser again.
        qAddPostRoutine([] { TdmMain::Instance().Close(); });
        return m;
    }();
    return *dm;
}

TBoConnectionSettings TdmMain::Settings() const
{
    return FHasSettings ? FSettings : TBoConnectionSettings::FromQZOption();
}

QSqlDatabase TdmMain::Database() const
{
    // With false, a closed connection stays closed; Qt's default would reopen it here, past the
    // checks and the probe in Open.
    return QSqlDatabase::database(FName, false);
}

bool TdmMain::IsOpen() const
{
    return QSqlDatabase::contains(FName) && Database().isOpen();
}

void TdmMain::StaffPasswordChanged(const QString &operId, const QString &password)
{
    // Holds one account's change, and a later call replaces it. An open connection stays as it is,
    // since its login name has not changed.
    FChangedPassword = {operId, password};
}

TStaffCredentials TdmMain::StaffCredentialsNow() const
{
    TStaffCredentials who;
    if (FStaffSource) who = FStaffSource();
    // The empty check keeps a logged-out state from matching an FChangedPassword that was never
    // set.
    if (!who.OperID.isEmpty() && FChangedPassword.OperID.compare(who.OperID, Qt::CaseInsensitive) == 0)
        who.Password = FChangedPassword.Password;
    return who;
}

bool TdmMain::Open(QString *error)
{
    const TBoConnectionSettings s = Settings();
    // Cleared before any return, so both flags speak of the latest attempt only.
    FLoginRefused = false;
    FAccessDenied = false;
    const bool staff = s.StaffLogin && s.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0;
    TStaffCredentials who;
    if (staff && FStaffSource) who = FStaffSource();
    if (staff && !who.OperID.isEmpty() && FChangedPassword.OperID.compare(who.OperID, Qt::CaseInsensitive) == 0)
        who.Password = FChangedPassword.Password;
    // With nobody logged in this is "shop_" for database "Shop", which differs from the open
    // login, so the previous person's connection is closed below before the sign-in is refused.
    const QString role = staff ? TBoConnectionSettings::StaffRoleName(s.Name, who.OperID) : QString();
    if (IsOpen()) {
        // Only the login mode and name are compared; a new host, file or password takes effect
        // after a Close.
        if (FStaffLogin == staff && FConnectedAs == role) return true;
        Close();
    }
    const bool sqlite = s.Driver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0;
    const bool pg = s.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0;
    auto fail = [error](const QString &why) {
        if (error) *error = why;
        return false;
    };
    if (!sqlite && !pg) return fail(QStringLiteral("unknown database driver %1").arg(s.Driver));
    if (staff && (who.OperID.isEmpty() || who.Password.isEmpty())) {
        FLoginRefused = true;
        return fail(QStringLiteral("nobody is logged in"));
    }
    QString pgOptions;
    // Built before the connection is registered, so a refused option leaves nothing behind. The
    // timeout is in seconds, and an empty setting is left out so that libpq's default holds.
    if (pg) {
        TPgParams params;
        if (!s.SslMode.isEmpty()) params << qMakePair(QStringLiteral("sslmode"), s.SslMode);
        if (!s.SslRootCert.isEmpty()) params << qMakePair(QStringLiteral("sslrootcert"), s.SslRootCert);
        QString why;
        if (!PgConnectOptions(QStringLiteral("connect_timeout=10"), params, &pgOptions, &why)) return fail(why);
    }
    // A name can still be registered without being open, for example after the missing-file return
    // below.
    if (QSqlDatabase::contains(FName)) QSqlDatabase::removeDatabase(FName);
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), FName);
    if (sqlite) {
        // Never create a database file for a missing path: open read-write
        // only, through a "mode=rw" address; wait for a busy file.
        const QFileInfo fi(s.Name);
        if (s.Name.isEmpty() || !fi.isFile()) return fail(QStringLiteral("database file not found: %1").arg(s.Name));
        QUrl url = QUrl::fromLocalFile(fi.absoluteFilePath());
        db.setDatabaseName(url.toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
        // Without the URI option SQLite would take the whole address for a file name. The busy
        // timeout is in milliseconds, so 10 seconds.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db.setHostName(s.Host);
        db.setPort(s.Port);
        db.setDatabaseName(s.Name);
        db.setUserName(staff ? role : s.User);
        db.setPassword(staff ? who.Password : s.Password);
        db.setConnectOptions(pgOptions);
    }
    if (!db.open()) {
        const QString why = db.lastError().text();
        FLoginRefused = staff && isRefusedLogin(why);
        // The local handle has to let go first; removeDatabase warns about a connection that is
        // still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FName);
        return fail(why);
    }
    FDialect = TBoDialect(pg);
    FStaffLogin = staff;
    FConnectedAs = role;
    // An open call can succeed on something that is not the central database
    // (an empty file, a wrong database): probe it.
    QSqlQuery probe(db);
    // The condition selects no rows, so an empty table passes, yet the table must exist and be
    // readable by this login.
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM T_Dept WHERE 1 = 0"))) {
        const QString why = probe.lastError().text();
        FAccessDenied = isRightsRefusal(probe.lastError());
        // The order matters: the error is read first, then the query, the connection and the
        // handle are released, and only then is the name removed.
        probe = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FName);
        return fail(why);
    }
    return true;
}

void TdmMain::Close()
{
    if (!QSqlDatabase::contains(FName)) return;
    {
        // The inner block ends this handle's life before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::database(FName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FName);
}

int TdmMain::Exec(const TBoStatement &st)
{
    if (!IsOpen()) throw TBoDbError(QStringLiteral("the database connection is closed"));
    QSqlQuery q = prepared(Database(), st);
    // Qt gives -1 when the driver cannot tell the number.
    return q.numRowsAffected();
}

TRowSet TdmMain::Select(const TBoStatement &st)
{
    if (!IsOpen()) throw TBoDbError(QStringLiteral("the database connection is closed"));
    QSqlQuery q = prepared(Database(), st);
    TRowSet r;
    // Taken before the first row is read, so an empty result still has its Fields.
    const QSqlRecord rec = q.record();
    const int n = rec.count();
    for (int i = 0; i < n; ++i) r.Fields << rec.fieldName(i);
    while (q.next()) {
        QVector<QVariant> row(n);
        for (int i = 0; i < n; ++i) row[i] = q.value(i);
        r.Rows.append(std::move(row));
    }
    // next() returns false at the end and on an error alike; this check keeps a half-read result
    // from passing as complete.
    if (q.lastError().isValid()) failWith(q.lastError());
    return r;
}

QVariant TdmMain::Scalar(const QString &sql, const QVariantList &params)
{
    if (!IsOpen()) throw TBoDbError(QStringLiteral("the database connection is closed"));
    QSqlQuery q = prepared(Database(), TBoStatement{sql, params});
    if (q.next()) return q.value(0);
    return {};
}

qint64 TdmMain::Insert(const QString &sql, const QVariantList &params, const QString &table, const QString &keyColumn)
{
    if (!IsOpen()) throw TBoDbError(QStringLiteral("the database connection is closed"));
    if (FDialect.IsPostgres()) {
        // RETURNING is appended as text, so sql must not end in a semicolon, and keyColumn has to
        // be a column name fixed in the code, never user input.
        QSqlQuery q = prepared(Database(), TBoStatement{sql + QStringLiteral(" RETURNING ") + keyColumn, params});
        if (q.next()) return q.value(0).toLongLong();
        return 0;
    }
    Q_UNUSED(table);
    QSqlQuery q = prepared(Database(), TBoStatement{sql, params});
    // SQLite reports the rowid, which equals the key only where the key column is an INTEGER
    // PRIMARY KEY.
    return q.lastInsertId().toLongLong();
}

// Calls must not be nested, as SQLite refuses a BEGIN inside a transaction; work must also leave
// the connection open.
void TdmMain::Transaction(const std::function<void()> &work)
{
    if (!IsOpen()) throw TBoDbError(QStringLiteral("the database connection is closed"));
    QSqlDatabase db = Database();
    if (FDialect.IsPostgres()) {
        if (!db.transaction()) throw TBoDbError(db.lastError().text());
    } else {
        // BEGIN IMMEDIATE takes the write lock at once, so a quota read inside
        // the transaction cannot be overtaken by another writer.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) throw TBoDbError(q.lastError().text());
    }
    try {
        work();
    } catch (...) {
        // The rollback's own result is ignored, so the caller gets the exception that stopped the
        // work.
        if (FDialect.IsPostgres()) db.rollback();
        else QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    if (FDialect.IsPostgres()) {
        // PostgreSQL can run deferred checks only at commit, so a refusal may first appear here
        // and is sorted like that of a statement.
        if (!db.commit()) failWith(db.lastError());
    } else {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("COMMIT"))) throw TBoDbError(q.lastError().text());
    }
}

} // namespace kirune
