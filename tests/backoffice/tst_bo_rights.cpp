// The back office's rights kept by PostgreSQL itself: each staff member signs
// in to the database as their own login and, with plain SQL, tries what the
// windows refuse to that user type; the database must refuse it. Also the life
// of a login (created, password set, changed, reset, barred, renamed, retyped,
// deleted), the chat login beside it, the upgrade of a database whose staff
// have no login yet, and the data module in the staff-login mode.
#include "common/BoFixture.h"
#include "common/TestClient.h"

#include "platform/password/Password.h"

#include <QAtomicInt>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {

// Qt keeps SQL connections in one registry by name, and adding a name twice replaces the earlier
// connection. The counter gives each session a name of its own, so several can be open in one
// test.
QAtomicInt g_connections;

// A plain SQL session as one database login.
class TSqlSession {
public:
    // A refused login does not throw: the session exists with FOpen false and the driver's message
    // in FError, so callers ask IsOpen() first. Only host, port and database come from pgUrl; a
    // user named in the URL is ignored in favour of the user argument.
    TSqlSession(const QString &pgUrl, const QString &user, const QString &password)
    {
        const QUrl u(pgUrl);
        // fetchAndAddOrdered returns the value before the addition, so the first session is
        // rights-0 and the next rights-1.
        FName = QStringLiteral("rights-%1").arg(g_connections.fetchAndAddOrdered(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FName);
        db.setHostName(u.host());
        db.setPort(u.port(5432));
        // The path of a URL begins with a slash, which is not part of the database name:
        // "/kirune_bo_rights_test" becomes "kirune_bo_rights_test".
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(user);
        db.setPassword(password);
        FOpen = db.open();
        // Read straight after open(), while the connection still holds the outcome of the sign-in;
        // the text stays empty when it succeeded.
        FError = db.lastError().text();
    }
    ~TSqlSession()
    {
        // The false keeps database() from opening a closed connection again. The handle is a
        // temporary that is gone at the end of the statement, since removeDatabase() needs a
        // connection that no QSqlDatabase or query still uses.
        QSqlDatabase::database(FName, false).close();
        QSqlDatabase::removeDatabase(FName);
    }
    bool IsOpen() const { return FOpen; }
    QString Error() const { return FError; }

    // Runs a statement: false with the error when the database refuses it;
    // *rows gets the rows read (SELECT) or changed.
    bool Run(const QString &sql, int *rows = nullptr, QString *error = nullptr)
    {
        // With false a session whose login was refused is not quietly signed in again here; the
        // statement then simply fails.
        QSqlQuery q(QSqlDatabase::database(FName, false));
        if (!q.exec(sql)) {
            if (error) *error = q.lastError().text();
            return false;
        }
        // A SELECT is counted by stepping through it, any other statement by the rows it changed.
        // A function call such as SELECT bo_account_topup(...) counts as one row whatever it
        // returns, so its refusal can be seen only as an error, not as 0 rows.
        int n = 0;
        if (q.isSelect())
            while (q.next()) ++n;
        else n = q.numRowsAffected();
        if (rows) *rows = n;
        return true;
    }
    // An error and an empty result both give an invalid QVariant, which toInt() turns into 0 and
    // toString() into an empty string. Where the difference or the error text matters, use Run()
    // instead.
    QVariant Value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(FName, false));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }

private:
    QString FName;
    bool FOpen = false;
    QString FError;
};

// The clear password shared by the fixture's staff and by the accounts addOperator() makes. The
// database is given its hash; sessions and data modules sign in with the clear text.
const QString kPw = QStringLiteral("demo");

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each one. Tests therefore change accounts, rights and passwords freely, and none may count
// on what an earlier one left behind.
class TestBoRights : public QObject {
    Q_OBJECT

    TBoFixture F;
    // Set once in initTestCase() and used both to start the fixture and to aim every plain session
    // at the same database.
    QString m_pgUrl;
    QString m_db;

    // PostgreSQL roles belong to the whole server, not to one database, so the login's name is
    // built from the database name as well as the account. Tests go through this function instead
    // of using the bare account ID.
    QString role(const QString &account) const { return TBoConnectionSettings::StaffRoleName(m_db, account); }
    // scalar() and exec() go through the fixture's own data module, not through a staff login. Its
    // rights reach further than any staff member's (it reads the password column and creates
    // roles), so it prepares data and checks results that the tested login cannot see.
    QVariant scalar(const QString &sql, const QVariantList &p = {}) { return F.Dm().Scalar(sql, p); }
    void exec(const QString &sql, const QVariantList &p = {}) { F.Dm().Exec(sql, p); }
    // Role names are unique on a server, so the count is 0 or 1. This tells only that the role is
    // there; whether it may sign in, and with which password, is for canSignIn().
    bool roleExists(const QString &account)
    {
        return scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), {role(account)}).toInt() == 1;
    }
    // Makes a real connection and drops it again on return, so the answer reflects the server's
    // state at this moment and not that of a session opened earlier.
    bool canSignIn(const QString &account, const QString &password)
    {
        TSqlSession s(m_pgUrl, role(account), password);
        return s.IsOpen();
    }
    // The back office's data module signed in as that staff member.
    std::unique_ptr<TdmMain> staffModule(const QString &account)
    {
        // The module is handed back even when the sign-in failed; the warning below then names the
        // account and the reason in the test's output.
        auto dm = std::make_unique<TdmMain>();
        dm->SetSettings(F.StaffSettings());
        // The account is captured by value because the module keeps the callback and may ask it
        // again after this function has returned, when the reference parameter may be gone.
        dm->SetStaffCredentials([account] { return TStaffCredentials{account, kPw}; });
        QString err;
        if (!dm->Open(&err)) qWarning() << "staff login" << account << "refused:" << err;
        return dm;
    }
    // Sorted, so that a comparison with an expected list does not depend on the order in which the
    // query returns its rows. Duplicates are kept and would make such a comparison fail.
    static QStringList column(const TRowSet &r, const QString &field)
    {
        QStringList out;
        for (int i = 0; i < r.Count(); ++i) out << r.Value(i, field).toString();
        out.sort();
        return out;
    }
    // No separate step makes the login: s002 and w002 sign in with kPw after nothing more than
    // this insert, while an account of type 1, a customer, gets none. Only the hash of the
    // password is stored.
    void addOperator(const QString &id, int type, const QString &dept, const QString &modules, const QString &up = {})
    {
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, EnumModule, UpOperID, UseFlag, RegDate, Mobile1, password)"
                            " VALUES (?, ?, ?, ?, ?, ?, 1, now(), '', ?)"),
             {id, QStringLiteral("名") + id, type, dept, modules, up, HashPassword(kPw, 1000)});
    }

private slots:
    // Runs once before all tests. The database prepared here is this test's own, so changing its
    // roles and grants does not disturb another suite's data.
    void initTestCase()
    {
        // The macro reads the variable into given, the address of a running server; the next steps
        // derive the URL of the test database from it.
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", given, "scripts/test starts a PostgreSQL server");
        QString err;
        m_db = QStringLiteral("kirune_bo_rights_test");
        m_pgUrl = TBoFixture::PrepareOwnPgDatabase(given, m_db, &err);
        QVERIFY2(!m_pgUrl.isEmpty(), qPrintable(err));
        // Logins live on the server and outlast a newly prepared database. Those left by an
        // interrupted run would otherwise still be there when the fixture creates its accounts.
        TBoFixture::DropStaffLogins(m_pgUrl);
    }
    void cleanupTestCase()
    {
        // The fixture lets go of the database first; then the logins are removed, since nothing
        // else would take them off the server with the data.
        F.Stop();
        TBoFixture::DropStaffLogins(m_pgUrl);
    }

    // Runs before every test, and before each row of a data-driven one. The inserts below use
    // fixed IDs, so they count on Start() providing the same starting data each time.
    void init()
    {
        QString err;
        QVERIFY2(F.Start(m_pgUrl, &err), qPrintable(err));
        // A second department 0002 with its own staff, adviser and customer;
        // in 0001 a customer c002 owned by the customer service, not by w001.
        exec(QStringLiteral("INSERT INTO T_Dept (DeptID, DeptName, DeptEnumModule, SmsNum) VALUES ('0002', '北京营业部', '0,1,21', 100)"));
        addOperator(QStringLiteral("s002"), 3, QStringLiteral("0002"), QStringLiteral("0,1,21"));
        addOperator(QStringLiteral("w002"), 4, QStringLiteral("0002"), QStringLiteral("0,21"));
        // Type 1 is a customer's account. It is placed under w002, who must exist as its adviser
        // before the customer record below names both.
        addOperator(QStringLiteral("c201"), 1, QStringLiteral("0002"), QStringLiteral("0"), QStringLiteral("w002"));
        exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, Mobile1, Moneys, RegDate, Property, IfTrade,"
                            " IfZentavo, IfCapiManage, IfStock) VALUES ('c201', 'w002', '0002', '北京客户', '13700000001', 900, now(), 0, 0, 0, 0, 0),"
                            " ('c002', 's001', '0001', '赵女士', '13900000002', 10, now(), 0, 0, 0, 0, 0)"));
        // The record number is given out by the database, so it is looked up by account instead of
        // being written here; the customer must already be inserted. This is the one follow-up at
        // the start, which the counts of 1 further down rely on.
        exec(QStringLiteral("INSERT INTO t_custtrace (CustNo, tracedate, tracecont) SELECT No, now(), '北京跟进' FROM t_customer WHERE OperID = 'c201'"));
        // One login record for each department, so that s001 seeing exactly one row shows both
        // that its own department is readable and that the other is not.
        exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES ('c201', now(), now(), 5), ('s001', now(), now(), 5)"));
        // This top-up uses up quota so that exactly 50 remain for s001 to hand out: the tests try
        // 51, which must be refused, and 50, which must go through.
        exec(QStringLiteral("INSERT INTO T_SmsManage_Operator (IDate, IOperID, INums, IRemark) VALUES (now(), 's001', 950, '')"));
    }
    void cleanup() { F.Stop(); }

    // Each staff login sees what its windows show: the probes that make the
    // refusals below meaningful.
    void eachLoginSeesItsScope_data()
    {
        // Qt Test calls this once and then runs the slot of the same name for each row. The
        // expected counts follow from init(): c001 of the fixture, c002 and c201 make three
        // customers, of which 0001 has two, w001 owns one and 0002 has one.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rows");
        QTest::newRow("administrator: every customer") << "a001" << "SELECT * FROM t_customer" << 3;
        QTest::newRow("administrator: every follow-up") << "a001" << "SELECT * FROM t_custtrace" << 1;
        QTest::newRow("customer service: the department's customers") << "s001" << "SELECT * FROM t_customer" << 2;
        // The six are accounts of 0001. Neither a001 nor s002 is among them, which the refusal
        // table below checks by asking for each by ID.
        QTest::newRow("customer service: the department's accounts") << "s001" << "SELECT OperID FROM t_operator" << 6;
        QTest::newRow("customer service: the department's logins") << "s001" << "SELECT * FROM t_login_log" << 1;
        QTest::newRow("adviser: the own customer") << "w001" << "SELECT * FROM t_customer" << 1;
        QTest::newRow("other department: its customer") << "s002" << "SELECT * FROM t_customer" << 1;
        QTest::newRow("other department: its follow-up") << "s002" << "SELECT * FROM t_custtrace" << 1;
        // Zero rows here is not an error: the expert may run the statement, and the row rules
        // filter everything out of the result.
        QTest::newRow("expert: no customers") << "e001" << "SELECT * FROM t_customer" << 0;
    }
    void eachLoginSeesItsScope()
    {
        QFETCH(QString, account);
        QFETCH(QString, sql);
        QFETCH(int, rows);
        TSqlSession s(m_pgUrl, role(account), kPw);
        QVERIFY2(s.IsOpen(), qPrintable(s.Error()));
        // Shows first that the database recognises the login as this account. Without that, an
        // expected count of 0 could come from a session that is tied to no account at all.
        QCOMPARE(s.Value(QStringLiteral("SELECT bo_uid()")).toString(), account);
        // Starts at a value that no row of the table expects, so that 0 can only be a count that
        // Run() really wrote.
        int n = -1;
        QString err;
        QVERIFY2(s.Run(sql, &n, &err), qPrintable(err));
        QCOMPARE(n, rows);
    }

    // What the windows refuse, tried as plain SQL: each refused by the
    // database (an error, or no row read or changed), and nothing changed.
    void whatTheWindowsRefuseTheDatabaseRefuses()
    {
        // A properly formed hash, so that a refused reset is due to the account being out of reach
        // and not to the form of the password, which the expert's clear password case tries on its
        // own.
        const QString hash = HashPassword(QStringLiteral("x"), 1000);
        // mustFail: the refusal is an error of the database (a privilege, a
        // row rule's check, a function's own refusal), not just no row.
        struct TCase {
            // The name is the text shown when the case fails; the account picks the session that
            // the statement runs in.
            const char *name, *account;
            QString sql;
            bool mustFail = false;
        };
        // Row rules refuse in two ways. w001 setting its own Type to 99 runs but finds no row it
        // may change, so 0 rows is enough; s001 doing the same to w001 reaches the row and must
        // get an error. A case that calls a function needs mustFail, because a call that runs
        // always yields one row. Cases share sessions and data, so none may succeed: the next
        // would start from altered rows.
        const QList<TCase> cases = {
            // Every staff login.
            {"read passwords (administrator)", "a001", "SELECT password FROM t_operator", true},
            {"write a password directly (administrator)", "a001", "UPDATE t_operator SET password = 'x' WHERE OperID = 'w001'", true},
            {"service tables (administrator)", "a001", "SELECT * FROM svc_room", true},
            {"service tables, write (customer service)", "s001", "INSERT INTO svc_news (Title) VALUES ('x')", true},
            {"own balance (customer service)", "s001", "UPDATE t_operator SET SmsNum = 99999 WHERE OperID = 's001'", true},
            {"department quota directly (administrator)", "a001", "UPDATE T_Dept SET SmsNum = 99999", true},
            {"top-up record directly (administrator)", "a001", "INSERT INTO T_SmsManage_Operator (IOperID, INums) VALUES ('w001', 5)", true},
            {"another login's helper (adviser)", "w001", "SELECT bo_sync_login('a001', true)", true},
            {"shared role (customer service)", "s001", "SET ROLE kirune_backoffice", true},
            {"delete an account that owns customers (administrator)", "a001", "DELETE FROM t_operator WHERE OperID = 'w001'"},
            {"top up past the quota (administrator)", "a001", "SELECT bo_account_topup(0, 'w001', 1000, '')", true},
            // Customer service of 0001.
            {"read another department's customers", "s001", "SELECT * FROM t_customer WHERE OperID = 'c201'"},
            {"change another department's customers", "s001", "UPDATE t_customer SET Moneys = 1 WHERE OperID = 'c201'"},
            {"delete another department's customers", "s001", "DELETE FROM t_customer WHERE OperID = 'c201'"},
            {"read another department's follow-ups", "s001", "SELECT * FROM t_custtrace"},
            {"move a customer to another department's adviser", "s001", "UPDATE t_customer SET BOperID = 'w002' WHERE OperID = 'c001'"},
            {"add a customer for another department", "s001",
             "INSERT INTO t_customer (OperID, BOperID, CustName) VALUES ('c002', 'w002', 'x')"},
            {"owner that is a customer", "s001", "UPDATE t_customer SET BOperID = 'c002' WHERE OperID = 'c001'"},
            {"read another department's accounts", "s001", "SELECT OperID FROM t_operator WHERE OperID = 's002'"},
            {"read the administrator's account", "s001", "SELECT OperID FROM t_operator WHERE OperID = 'a001'"},
            {"change another department's account", "s001", "UPDATE t_operator SET OperName = 'x' WHERE OperID = 's002'"},
            {"raise an account to 99", "s001", "UPDATE t_operator SET Type = 99 WHERE OperID = 'w001'", true},
            {"create an administrator", "s001", "INSERT INTO t_operator (OperID, Type, DeptID) VALUES ('zz', 99, '0001')", true},
            {"create an account in another department", "s001", "INSERT INTO t_operator (OperID, Type, DeptID) VALUES ('zz', 4, '0002')", true},
            {"move an account to another department", "s001", "UPDATE t_operator SET DeptID = '0002' WHERE OperID = 'w001'", true},
            {"grant a module the department does not have", "s001", "UPDATE t_operator SET EnumModule = '0,21,555' WHERE OperID = 'w001'", true},
            {"change an account's ID", "s001", "UPDATE t_operator SET OperID = 'w009' WHERE OperID = 'w001'"},
            {"delete an account that owns customers", "s001", "DELETE FROM t_operator WHERE OperID = 'w001'"},
            {"reset the administrator's password", "s001", QStringLiteral("SELECT bo_reset_password('a001', '%1')").arg(hash), true},
            {"reset another department's password", "s001", QStringLiteral("SELECT bo_reset_password('s002', '%1')").arg(hash), true},
            {"top up past the quota", "s001", "SELECT bo_account_topup(0, 'w001', 51, '')", true},
            {"top up another department's account", "s001", "SELECT bo_account_topup(0, 'w002', 1, '')", true},
            {"edit a top-up (not administrator)", "s001", "SELECT bo_account_topup(1, 's001', 1, '')", true},
            {"department top-up without the module", "s001", "SELECT bo_dept_topup(0, '0001', 1, '')", true},
            {"delete a top-up (not administrator)", "s001", "DELETE FROM T_SmsManage_Operator"},
            {"read another department's logins", "s001", "SELECT * FROM t_login_log WHERE operid = 'c201'"},
            {"schedule without the module", "s001", "UPDATE T_ChatRoom SET RoomName = 'x'"},
            {"a department without the module", "s001", "UPDATE T_Dept SET DeptName = 'x'"},
            // Adviser of 0001 (modules 0,20,21).
            {"adviser: read a customer owned by another", "w001", "SELECT * FROM t_customer WHERE OperID = 'c002'"},
            {"adviser: change a customer owned by another", "w001", "UPDATE t_customer SET Moneys = 1 WHERE OperID = 'c002'"},
            {"adviser: delete the own customer", "w001", "DELETE FROM t_customer WHERE OperID = 'c001'"},
            {"adviser: add a customer", "w001", "INSERT INTO t_customer (OperID, BOperID, CustName) VALUES ('c002', 'w001', 'x')"},
            {"adviser: give the own customer away", "w001", "UPDATE t_customer SET BOperID = 's001' WHERE OperID = 'c001'"},
            {"adviser: change an account (no user window)", "w001", "UPDATE t_operator SET OperName = 'x' WHERE OperID = 'w001'"},
            {"adviser: reset a password (no user window)", "w001", QStringLiteral("SELECT bo_reset_password('e001', '%1')").arg(hash), true},
            {"adviser: top up", "w001", "SELECT bo_account_topup(0, 'w001', 1, '')", true},
            {"adviser: subscriptions (no user window)", "w001", "DELETE FROM t_userrel"},
            {"adviser: read an unrelated account's logins", "w001", "SELECT * FROM t_login_log WHERE operid = 's001'"},
            {"adviser: read another department's customers", "w001", "SELECT * FROM t_customer WHERE OperID = 'c201'"},
            {"adviser: change another department's customers", "w001", "UPDATE t_customer SET Moneys = 1 WHERE OperID = 'c201'"},
            {"adviser: read passwords", "w001", "SELECT OperID, password FROM t_operator", true},
            {"adviser: raise oneself to 99", "w001", "UPDATE t_operator SET Type = 99 WHERE OperID = 'w001'"},
            {"adviser: delete an account that owns customers", "w001", "DELETE FROM t_operator WHERE OperID = 'w001'"},
            {"adviser: service tables", "w001", "SELECT * FROM svc_box", true},
            // Expert of 0001 (modules 0,80).
            {"expert: read customers", "e001", "SELECT * FROM t_customer"},
            {"expert: expert profiles (no expert window)", "e001", "UPDATE t_expert SET ExpName = 'x'"},
            {"expert: follow-ups", "e001", "SELECT * FROM t_custtrace"},
            {"expert: a clear password for oneself", "e001", "SELECT bo_change_own_password('x')", true},
            {"expert: read passwords", "e001", "SELECT password FROM t_operator WHERE OperID = 'e001'", true},
            {"expert: change another department's customers", "e001", "UPDATE t_customer SET Moneys = 1"},
            {"expert: top up", "e001", "SELECT bo_account_topup(0, 'e001', 1, '')", true},
            {"expert: raise an account to 99", "e001", "UPDATE t_operator SET Type = 99"},
            {"expert: service tables", "e001", "DELETE FROM svc_room_history", true},
            {"other department's staff: read 0001's customers", "s002", "SELECT * FROM t_customer WHERE OperID = 'c001'"},
            {"other department's staff: top up 0001's account", "s002", "SELECT bo_account_topup(0, 'w001', 1, '')", true},
            // The checked answers across departments: for those who need them only.
            {"adviser: the free customer accounts", "w001", "SELECT bo_free_customer_accounts()", true},
            {"expert: whether a mobile number is taken", "e001", "SELECT bo_mobile_taken('13800000002', 'e001')", true},
            {"adviser: a second record for the own customer's account", "w001",
             "INSERT INTO t_customer (OperID, BOperID, CustName) VALUES ('c001', 'w001', 'x')", true},
            {"customer service: a second record for an account in use", "s001",
             "INSERT INTO t_customer (OperID, BOperID, CustName) VALUES ('c001', 's001', 'x')", true},
        };
        // A row of the service's history, so that a delete of it would show.
        exec(QStringLiteral("INSERT INTO svc_room_history (RoomID, Kind, FromUser, ToUser, CreateDate, Body) VALUES (1, 0, 'e001', '', now(), 'x')"));
        // Joins what the cases could alter into one string, so one comparison finds a change in
        // any of these tables. Tables where rows could only appear or vanish are counted; others
        // contribute their values. In SQL a NULL makes the whole concatenation NULL, hence the
        // coalesce around OperName, which may be unset.
        const QString state = QStringLiteral(
            "SELECT (SELECT count(*) FROM svc_room_history) || (SELECT string_agg(OperID || Type || DeptID || coalesce(OperName, '') || SmsNum || EnumModule || password, ','"
            " ORDER BY OperID) FROM t_operator) || (SELECT string_agg(No || OperID || BOperID || Moneys, ',' ORDER BY No) FROM t_customer)"
            " || (SELECT string_agg(DeptName || SmsNum, ',' ORDER BY DeptID) FROM T_Dept) || (SELECT count(*) FROM T_SmsManage_Operator)"
            " || (SELECT count(*) FROM t_userrel) || (SELECT count(*) FROM t_custtrace) || (SELECT string_agg(ExpName, ',') FROM t_expert)"
            " || (SELECT string_agg(RoomName, ',') FROM T_ChatRoom) || (SELECT count(*) FROM svc_news)");
        const QString before = scalar(state).toString();
        // Had any part been NULL, the whole string would come back empty, and the comparison after
        // each case would hold whatever had happened.
        QVERIFY(!before.isEmpty());
        // One connection per account, opened when its first case comes up. The map holds shared
        // pointers because a copied session would close and remove the same named connection
        // twice.
        QMap<QString, std::shared_ptr<TSqlSession>> sessions;
        for (const TCase &c : cases) {
            const QString account = QString::fromLatin1(c.account);
            if (!sessions.contains(account)) sessions.insert(account, std::make_shared<TSqlSession>(m_pgUrl, role(account), kPw));
            TSqlSession &s = *sessions.value(account);
            QVERIFY2(s.IsOpen(), qPrintable(s.Error()));
            // Set anew for each case, so a count from the case before cannot be taken for this
            // one's.
            int rows = -1;
            QString err;
            // Three checks follow: a mustFail case must not have run, a statement that did run
            // must have touched or read 0 rows, and in either event the data must be as before.
            const bool ran = s.Run(c.sql, &rows, &err);
            if (c.mustFail) QVERIFY2(!ran, c.name);
            if (ran) QVERIFY2(rows == 0, c.name);
            // Read through the fixture's connection, which sees all departments. The session under
            // test could not show a change made to rows outside its own scope.
            QVERIFY2(scalar(state).toString() == before, c.name);
        }
    }

    // What the windows do allow goes through for the same logins.
    void whatTheWindowsAllowGoesThrough()
    {
        TSqlSession s(m_pgUrl, role(QStringLiteral("s001")), kPw);
        QVERIFY(s.IsOpen());
        int n = 0;
        QString err;
        // An update whose rows are hidden by the row rules succeeds with 0 rows, so the missing
        // error alone proves nothing; the count of 1 shows that the change took place.
        QVERIFY2(s.Run(QStringLiteral("UPDATE t_customer SET Moneys = 77 WHERE OperID = 'c001'"), &n, &err) && n == 1, qPrintable(err));
        // Handing a customer over inside the own department is allowed to customer service. The
        // check on w001 further down depends on this change.
        QVERIFY2(s.Run(QStringLiteral("UPDATE t_customer SET BOperID = 's001' WHERE OperID = 'c001'"), &n, &err) && n == 1, qPrintable(err));
        // The counterpart of the refused '0,21,555': these modules lie within what the department
        // holds, so the account may be given them.
        QVERIFY2(s.Run(QStringLiteral("UPDATE t_operator SET EnumModule = '0,21,23', IBTeach = 1 WHERE OperID = 'w001'"), &n, &err) && n == 1,
                 qPrintable(err));
        // The first argument 0 asks for a new top-up, and a result above 0 reports success. 50 is
        // exactly what is left of the quota, so this also checks that the limit itself is still
        // allowed.
        QCOMPARE(s.Value(QStringLiteral("SELECT bo_account_topup(0, 'w001', 50, 'ok')")).toLongLong() > 0, true);
        // w001 starts with 30, and 30 + 50 = 80.
        QCOMPARE(scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'w001'")).toInt(), 80);
        // A delete without WHERE is no error: the row rules narrow it to the rows s001 may delete.
        // The one follow-up belongs to c201 in 0002, so it is passed over.
        QVERIFY2(s.Run(QStringLiteral("DELETE FROM t_custtrace"), &n, &err), qPrintable(err));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_custtrace")).toInt(), 1); // 0002's stays
        TSqlSession w(m_pgUrl, role(QStringLiteral("w001")), kPw);
        QVERIFY(w.IsOpen());
        QCOMPARE(w.Value(QStringLiteral("SELECT count(*) FROM t_customer")).toInt(), 0); // c001 now belongs to s001
        TSqlSession a(m_pgUrl, role(QStringLiteral("a001")), kPw);
        // The administrator is not bound to one department; the same kind of change to s002 is
        // refused to s001 in the table of refusals.
        QVERIFY2(a.Run(QStringLiteral("UPDATE t_operator SET OperName = '北京客服' WHERE OperID = 's002'"), &n, &err) && n == 1, qPrintable(err));
    }

    // The login follows the account: created with it, its password with every
    // password write (the chat login keeps working), barred, renamed, retyped
    // and deleted with it.
    void theLoginFollowsTheAccount()
    {
        TSqlSession s(m_pgUrl, role(QStringLiteral("s001")), kPw);
        QVERIFY(s.IsOpen());
        int n = 0;
        QString err;
        // The account is inserted without a password on purpose: the role must appear at once, yet
        // accept no sign-in until a password has been set.
        QVERIFY2(s.Run(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, EnumModule, UseFlag, RegDate, BID)"
                                      " VALUES ('n1.x', '新顾问', 4, '0001', '0,21', 1, now(), '0001')"),
                       &n, &err),
                 qPrintable(err));
        QVERIFY(roleExists(QStringLiteral("n1.x")));
        QVERIFY(!canSignIn(QStringLiteral("n1.x"), QString())); // no password yet
        // The ID is given in capitals although the account was created as n1.x: the function
        // matches it regardless of case, and 1 is the number of accounts it changed.
        QCOMPARE(s.Value(QStringLiteral("SELECT bo_reset_password('N1.X', '%1')").arg(HashPassword(QStringLiteral("8888"), 1000))).toInt(), 1);
        QVERIFY(canSignIn(QStringLiteral("n1.x"), QStringLiteral("8888")));
        {
            // The chat service checks the same password by its own path. A result of 0 means
            // accepted, so a single reset has to serve both the database login and the chat login.
            TTestClient c(F.Service().chatPort());
            QCOMPARE(c.login(QStringLiteral("n1.x"), QStringLiteral("8888")), 0);
        }
        {
            // The staff member's own change: database and chat both take the new one.
            TSqlSession me(m_pgUrl, role(QStringLiteral("n1.x")), QStringLiteral("8888"));
            // The staff member runs this in a session of their own, without naming an account: the
            // function works on whoever is signed in. The password has characters beyond ASCII, so
            // hashing and signing in must agree on their encoding.
            QCOMPARE(me.Value(QStringLiteral("SELECT bo_change_own_password('%1')").arg(HashPassword(QStringLiteral("新密码1"), 1000))).toInt(), 1);
        }
        // The old password has to stop working as well; the new one being accepted would not show
        // that.
        QVERIFY(!canSignIn(QStringLiteral("n1.x"), QStringLiteral("8888")));
        QVERIFY(canSignIn(QStringLiteral("n1.x"), QStringLiteral("新密码1")));
        {
            TTestClient c(F.Service().chatPort());
            QCOMPARE(c.login(QStringLiteral("n1.x"), QStringLiteral("新密码1")), 0);
        }
        // Barred and allowed again.
        QVERIFY(s.Run(QStringLiteral("UPDATE t_operator SET UseFlag = 0 WHERE OperID = 'n1.x'"), &n) && n == 1);
        // The password is still the right one, so the refusal comes from UseFlag alone.
        QVERIFY(!canSignIn(QStringLiteral("n1.x"), QStringLiteral("新密码1")));
        QVERIFY(s.Run(QStringLiteral("UPDATE t_operator SET UseFlag = 1 WHERE OperID = 'n1.x'"), &n) && n == 1);
        // The same password works again, so barring an account suspends the login without losing
        // its password.
        QVERIFY(canSignIn(QStringLiteral("n1.x"), QStringLiteral("新密码1")));
        // A barred login that is still connected loses its rights at once.
        {
            TSqlSession w(m_pgUrl, role(QStringLiteral("w001")), kPw);
            // The session stays open across the change of UseFlag. The count falls from 1 to 0
            // without a new sign-in, so the rights must be worked out for each statement and not
            // fixed at the time of connecting.
            QCOMPARE(w.Value(QStringLiteral("SELECT count(*) FROM t_customer")).toInt(), 1);
            exec(QStringLiteral("UPDATE t_operator SET UseFlag = 0 WHERE OperID = 'w001'"));
            QCOMPARE(w.Value(QStringLiteral("SELECT count(*) FROM t_customer")).toInt(), 0);
            exec(QStringLiteral("UPDATE t_operator SET UseFlag = 1 WHERE OperID = 'w001'"));
        }
        // Renamed by the administrator: the same password under the new name.
        TSqlSession a(m_pgUrl, role(QStringLiteral("a001")), kPw);
        // The role name contains the account ID, so it has to change along with it. PostgreSQL
        // clears an MD5 password when a role is renamed, because the name is part of that hash;
        // the sign-in as n2.x below checks that the password came through.
        QVERIFY(a.Run(QStringLiteral("UPDATE t_operator SET OperID = 'n2.x' WHERE OperID = 'n1.x'"), &n, &err) && n == 1);
        QVERIFY(!roleExists(QStringLiteral("n1.x")));
        QVERIFY(canSignIn(QStringLiteral("n2.x"), QStringLiteral("新密码1")));
        // Made a customer: no login; staff again: a login with the password.
        QVERIFY(a.Run(QStringLiteral("UPDATE t_operator SET Type = 1 WHERE OperID = 'n2.x'"), &n, &err) && n == 1);
        // Customers have no database login, so changing the type to 1 removes the role and does
        // not merely bar it.
        QVERIFY(!roleExists(QStringLiteral("n2.x")));
        QVERIFY(a.Run(QStringLiteral("UPDATE t_operator SET Type = 4 WHERE OperID = 'n2.x'"), &n, &err) && n == 1);
        // The role was removed and made again without a reset in between, so its password must
        // have been kept outside the role.
        QVERIFY(canSignIn(QStringLiteral("n2.x"), QStringLiteral("新密码1")));
        // Deleted.
        QVERIFY2(s.Run(QStringLiteral("DELETE FROM t_operator WHERE OperID = 'n2.x'"), &n, &err) && n == 1, qPrintable(err));
        // The delete is open to s001 because n2.x is in 0001 and owns no customers; w001, who owns
        // one, cannot be deleted that way.
        QVERIFY(!roleExists(QStringLiteral("n2.x")));
        // Customers get no login; a role of that name that is not ours is never taken over.
        QVERIFY(!roleExists(QStringLiteral("c001")));
        // Stands for a role that somebody else made under the name that account zz would need. It
        // has a further privilege and a password of its own, which an attempt to adopt it would
        // disturb.
        exec(QStringLiteral("CREATE ROLE %1 LOGIN CREATEDB PASSWORD 'theirs'").arg(role(QStringLiteral("zz"))));
        // The whole insert must fail, so that no account is left without a login of its own.
        QVERIFY(!s.Run(QStringLiteral("INSERT INTO t_operator (OperID, Type, DeptID, EnumModule, UseFlag) VALUES ('zz', 4, '0001', '0', 1)"), &n));
        // The role still takes its own password, so the failed insert did not alter it.
        QVERIFY(canSignIn(QStringLiteral("zz"), QStringLiteral("theirs")));
        // Removed by hand, because the role sits on the server and does not go away with the
        // test's data.
        exec(QStringLiteral("DROP ROLE %1").arg(role(QStringLiteral("zz"))));
    }

    // A customer given an owner in another department stays visible, with its
    // login log, to that department's staff: its account row moves with it.
    void movedCustomerStaysVisibleToItsNewDepartment()
    {
        // Owners are changed by record number, not by account ID, so the number is looked up
        // first.
        const qint64 c001 = scalar(QStringLiteral("SELECT No FROM t_customer WHERE OperID = 'c001'")).toLongLong();
        // Gives c001 a login record, so that the new department has something to find in the log.
        exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES ('c001', now(), now(), 5)"));
        auto admin = staffModule(QStringLiteral("a001"));
        // The TBoUser is what the back office believes about the user, while the database judges
        // by the login behind the module. Both have to agree on the account here. The new owner
        // w002 is in 0002, which takes the customer from 0001 to that department.
        TBoStores(*admin).Customers.ChangeOwner(TBoFixture::User(QStringLiteral("a001"), 99, QString()), {c001}, QStringLiteral("w002"));
        admin.reset();
        auto beijing = staffModule(QStringLiteral("s002"));
        const TBoUser s002 = TBoFixture::User(QStringLiteral("s002"), 3, QStringLiteral("0002"), QStringLiteral("0,1,21"));
        TBoStores data(*beijing);
        // A fresh sign-in as s002, who could not see c001 before the owner changed.
        QVERIFY(column(data.Customers.CustomerList(s002, {}), QStringLiteral("OperID")).contains(QStringLiteral("c001")));
        // The log is reached through the account and not the customer record, so this row shows up
        // only if the account's department was moved too.
        QCOMPARE(data.Logs.LoginLog(s002, QStringLiteral("c001")).Count(), 1);
        auto adviser = staffModule(QStringLiteral("w002"));
        // w002 now owns both the customer from init() and the moved one. column() sorts the IDs,
        // so the expected list is written in that order.
        QCOMPARE(column(TBoStores(*adviser).Customers.CustomerList(TBoFixture::User(QStringLiteral("w002"), 4, QStringLiteral("0002")), {}),
                        QStringLiteral("OperID")),
                 (QStringList{QStringLiteral("c001"), QStringLiteral("c201")}));
    }

    // "Is this account free" and "is this mobile number taken" count every
    // department's rows, though a staff login reads its own scope only.
    void freeAccountsCountEveryDepartment()
    {
        // c301 of 0001 already has a record, owned in 0002 (out of s001's scope).
        addOperator(QStringLiteral("c301"), 1, QStringLiteral("0001"), QStringLiteral("0"));
        // The account is in 0001 but its record is in 0002. s001 can see the account and not the
        // record, so a check limited to s001's own view would take c301 for free.
        exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, RegDate) VALUES ('c301', 'w002', '0002', '外部', now())"));
        auto dm = staffModule(QStringLiteral("s001"));
        TBoStores data(*dm);
        const TBoUser s001 = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"));
        // Only x001 is left: c301 has the account type and the department for the list, and is
        // kept out by the record that s001 cannot see.
        QCOMPARE(column(data.Customers.CustomerAccountPickList(s001), QStringLiteral("operid")), QStringList{QStringLiteral("x001")});
        try {
            // The record number 0 asks for a new customer. The hidden record must stop the save
            // even when the account is named directly instead of being picked from the list.
            data.Customers.SaveCustomer(s001, 0, {{QStringLiteral("OperID"), QStringLiteral("c301")}, {QStringLiteral("BOperID"), QStringLiteral("w001")},
                                        {QStringLiteral("CustName"), QStringLiteral("x")}});
            // QFAIL returns from the test, so the count below is reached only after the expected
            // refusal. An exception of another type is not caught and fails the test as well.
            QFAIL("a second record for an account in use was saved");
        } catch (const TBoRuleError &e) {
            QCOMPARE(e.Message, QStringLiteral("CTA账号不可用（已有客户资料或不在您的部门）！"));
        }
        // Counted on the fixture's connection, since s001 would not see the record in 0002.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_customer WHERE OperID = 'c301'")).toInt(), 1);
    }
    void duplicateMobilesCountEveryDepartment()
    {
        // Puts the number on an account that s001 cannot read, so only a check across departments
        // can find it.
        exec(QStringLiteral("UPDATE t_operator SET Mobile1 = '13700000088' WHERE OperID = 's002'"));
        auto dm = staffModule(QStringLiteral("s001"));
        TBoStores data(*dm);
        const TBoUser s001 = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"));
        // s002's number, in 0002.
        const auto r = data.Accounts.SaveAccount(s001, QStringLiteral("w001"), {{QStringLiteral("Mobile1"), QStringLiteral("13700000088")},
                                                                       {QStringLiteral("Type"), 4}});
        // A number in use is reported through the result and not as an exception, and without s001
        // getting to see whose it is.
        QVERIFY(r.DuplicateMobile);
        // The counter-check with a number nobody has, so that a flag which is set on every save
        // would not pass.
        QVERIFY(!data.Accounts.SaveAccount(s001, QStringLiteral("w001"), {{QStringLiteral("Mobile1"), QStringLiteral("13700000077")}, {QStringLiteral("Type"), 4}})
                     .DuplicateMobile);
    }

    // A refusal by the database's rights reaches the windows as "no right",
    // the rule functions' refusals with their own text; neither as a fault.
    void rightsRefusalsAreToldAsSuch()
    {
        auto dm = staffModule(QStringLiteral("w001"));
        TBoStores data(*dm);
        // The client believes w001 holds the department window; the database knows better.
        const TBoUser w001 = TBoFixture::User(QStringLiteral("w001"), 4, QStringLiteral("0001"), QStringLiteral("0,9,20,21"));
        // run is expected to throw, and text is the exact message that the user would then read.
        struct TCase {
            const char *name;
            std::function<void()> run;
            QString text;
        };
        // The TBoUser above lists module 9, which the account in the database does not have. That
        // lets the department calls pass the back office's own check and reach the database, whose
        // refusal is what is tested. Refusals by PostgreSQL's privileges and row rules share
        // NoRightText(); a rule function's own message is passed on unchanged.
        const QList<TCase> cases = {
            {"a row rule's check", [&] { data.Accounts.SaveDept(w001, QString(), {{QStringLiteral("DeptID"), QStringLiteral("0009")}, {QStringLiteral("DeptName"), QStringLiteral("x")}}); },
             NoRightText()},
            {"a column privilege", [&] { dm->Select(QStringLiteral("SELECT password FROM t_operator")); }, NoRightText()},
            {"a table privilege", [&] { dm->Exec(QStringLiteral("DELETE FROM svc_news")); }, NoRightText()},
            {"a rule function", [&] { data.Accounts.SaveDeptTopUp(w001, 0, QStringLiteral("0001"), 5, QString()); }, QStringLiteral("您没有权限进行此操作！")},
        };
        for (const TCase &c : cases) {
            try {
                c.run();
                // Reached only when the call went through. QFAIL leaves the test, so later cases
                // are not run.
                QFAIL(c.name);
            } catch (const TBoRuleError &e) {
                QVERIFY2(e.Message == c.text, c.name);
            } catch (const TBoDbError &e) {
                // A TBoDbError here means that the refusal was not recognised and would be shown
                // to the user as a technical fault.
                QFAIL(qPrintable(QStringLiteral("%1: told as a fault: %2").arg(QLatin1String(c.name), e.Message)));
            }
        }
        // The refused department must not have been written either, which is looked up with the
        // fixture's wider rights.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM T_Dept WHERE DeptID = '0009'")).toInt(), 0);
    }

    // A login the database accepts but whose rights do not reach the back
    // office's tables is told apart from a refused login and from the network.
    void loginWithoutRightsIsToldApart()
    {
        // The grant is taken from the role kirune_staff while s001's login and password stay as
        // they are, so signing in works and the first access to the table fails. Unquoted names
        // are folded to lower case, so this is the table written T_Dept elsewhere.
        exec(QStringLiteral("REVOKE SELECT ON t_dept FROM kirune_staff"));
        TdmMain dm;
        dm.SetSettings(F.StaffSettings());
        dm.SetStaffCredentials([] { return TStaffCredentials{QStringLiteral("s001"), kPw}; });
        QVERIFY(!dm.Open());
        // The two flags lead to different advice: here the password was accepted, so asking for
        // another one would not help.
        QVERIFY(dm.AccessDenied());
        QVERIFY(!dm.LoginRefused());
        exec(QStringLiteral("GRANT SELECT ON t_dept TO kirune_staff"));
        // The same module opens once the grant is back, so an earlier denial must not stick to the
        // object; the next check wants the flag cleared too.
        QVERIFY(dm.Open());
        QVERIFY(!dm.AccessDenied());
    }

    // The upgrade of an older database lists customer records that share an
    // account and installs nothing until they are resolved; then it makes the
    // account unique and moves customers' account rows to their records'
    // departments, and a second run changes nothing.
    void upgradeReportsSharedAccountsAndRepairsDepartments()
    {
        // The unique index is what keeps two records from sharing an account. An older database
        // has none, so it is dropped to let the duplicate in.
        exec(QStringLiteral("DROP INDEX t_customer_operid_ci"));
        // C201 and c201 differ in case only and count as one account. Insert() returns the new
        // record's number, which the script's message must name.
        const qint64 extra = F.Dm().Insert(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName) VALUES ('C201', 'w002', '0002', '重复')"),
                                           {}, QStringLiteral("t_customer"), QStringLiteral("No"));
        // This record was inserted in init(), ahead of the duplicate, so its number is the lower
        // one and comes first in the message.
        const qint64 first = scalar(QStringLiteral("SELECT No FROM t_customer WHERE OperID = 'c201'")).toLongLong();
        // c201's record is in 0002, its account row left in 0001 by an older version.
        exec(QStringLiteral("UPDATE t_operator SET DeptID = '0001' WHERE OperID = 'c201'"));
        // Gives the script's exit code, or -1 when it did not finish within a minute or crashed. A
        // -1 is also "not 0", which is why the first run below is judged by its error text as
        // well.
        auto run = [this](QByteArray *err) {
            QProcess script;
            // The macro is a string literal, so the preprocessor joins it with the path that
            // follows. The URL is passed as an argument of its own, without a shell in between.
            script.start(QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/db-staff-logins"), {m_pgUrl});
            if (!script.waitForFinished(60000)) return -1;
            *err = script.readAllStandardError();
            return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
        };
        QByteArray err;
        QVERIFY(run(&err) != 0);
        // The message has to give the account and both record numbers, lower one first, so that an
        // administrator can find the records to resolve.
        const QByteArray listed = QStringLiteral("c201 (records %1, %2)").arg(first).arg(extra).toUtf8();
        QVERIFY2(err.contains("several customer records use one account") && err.contains(listed), err.constData());
        // The department was due for repair, but it must stay as it was: the script stops before
        // changing anything while accounts are shared.
        QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = 'c201'")).toString(), QStringLiteral("0001"));
        // Resolves the conflict as an administrator would, by removing one of the two records.
        exec(QStringLiteral("DELETE FROM t_customer WHERE No = ?"), {extra});
        // The first pass repairs, and the second starts from a repaired database and must end with
        // the same result.
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY2(run(&err) == 0, err.constData());
            QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = 'c201'")).toString(), QStringLiteral("0002"));
            // c001's record and account already agree on 0001, so the repair has to leave this one
            // alone.
            QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = 'c001'")).toString(), QStringLiteral("0001"));
            // Exactly one index of that name: the first pass makes it again, and the second must
            // cope with finding it there.
            QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 't_customer_operid_ci'")).toInt(), 1);
        }
        // Only a statement refused by the database sets this. Capital letters are used again,
        // since the index must treat C201 and c201 as equal.
        bool refused = false;
        try {
            exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName) VALUES ('C201', 'w002', '0002', '重复')"));
        } catch (const TBoDbError &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // A database whose staff have no login yet: told to ask for a reset, a
    // reset gives the login; the administrator's script gives every staff
    // account its login with its current password, and keeps all data.
    void upgradeOfAnExistingDatabase()
    {
        for (const char *id : {"s001", "w001", "e001"}) {
            // Both traces of a login are removed, the record in bo_staff_login and the role
            // itself, while the account and its password hash stay. That is the condition of staff
            // in a database from before the logins. a001, s002 and w002 keep theirs.
            exec(QStringLiteral("DELETE FROM bo_staff_login WHERE OperID = ?"), {QString::fromLatin1(id)});
            exec(QStringLiteral("DROP ROLE %1").arg(role(QString::fromLatin1(id))));
        }
        TdmMain dm;
        dm.SetSettings(F.StaffSettings());
        dm.SetStaffCredentials([] { return TStaffCredentials{QStringLiteral("w001"), kPw}; });
        QVERIFY(!dm.Open());
        // The missing role has to be reported as a refused login and not as a fault of the
        // network, since this is what leads the user to ask for a reset.
        QVERIFY(dm.LoginRefused());
        // The administrator resets w001's password.
        TSqlSession a(m_pgUrl, role(QStringLiteral("a001")), kPw);
        // The reset sets the same password as before, so what changes is that the login now
        // exists.
        QCOMPARE(a.Value(QStringLiteral("SELECT bo_reset_password('w001', '%1')").arg(HashPassword(kPw, 1000))).toInt(), 1);
        // The module that was refused a moment ago gets in with unchanged credentials; it has to
        // try again instead of remembering the refusal.
        QVERIFY(dm.Open());
        dm.Close();
        // The script for the others.
        const int customers = scalar(QStringLiteral("SELECT count(*) FROM t_customer")).toInt();
        QProcess script;
        script.start(QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/db-staff-logins"), {m_pgUrl});
        QVERIFY(script.waitForFinished(60000));
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
        const QByteArray out = script.readAllStandardOutput();
        // Three logins were removed and w001 got one back through the reset, so the script has two
        // to make, for s001 and e001.
        QVERIFY2(out.contains("staff logins created: 2"), out.constData());
        // Nobody typed a password for the script: the new logins take over the one already stored
        // with each account.
        QVERIFY(canSignIn(QStringLiteral("s001"), kPw));
        QVERIFY(canSignIn(QStringLiteral("e001"), kPw));
        // The count was taken just before the script ran, so a lost or doubled customer would
        // show.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_customer")).toInt(), customers);
        // A second run changes nothing.
        script.start(QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/db-staff-logins"), {m_pgUrl});
        QVERIFY(script.waitForFinished(60000));
        // The second run finds every login in place. It must still end without an error, and the
        // sign-in after it shows that the passwords were left alone.
        QCOMPARE(script.exitCode(), 0);
        QVERIFY(canSignIn(QStringLiteral("s001"), kPw));
    }

    // The data module in the staff-login mode: the windows' functions run as
    // the logged-in staff member; the database's refusals arrive as the
    // back office's own messages.
    void dataModuleSignsInAsTheStaffMember()
    {
        TdmMain dm;
        dm.SetSettings(F.StaffSettings());
        // Captured by reference in the next statement, so assigning to who later changes the
        // account that the module is given at its next Open().
        TStaffCredentials who{QStringLiteral("s001"), kPw};
        dm.SetStaffCredentials([&who] { return who; });
        QString err;
        QVERIFY2(dm.Open(&err), qPrintable(err));
        QVERIFY(dm.StaffLogin());
        TBoStores data(dm);
        const TBoUser staff = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"));
        // c001 and c002 of 0001; c201 belongs to 0002 and stays out.
        QCOMPARE(data.Customers.CustomerList(staff, {}).Count(), 2);
        try {
            // One more than the 50 that are left. The refusal has to arrive as a rule error with
            // its own text.
            data.Accounts.SaveAccountTopUp(staff, 0, QStringLiteral("w001"), 51, QString());
            QFAIL("a top-up past the quota went through");
        } catch (const TBoRuleError &e) {
            QCOMPARE(e.Message, QStringLiteral("可用余额不足，请尽快充值！"));
        }
        QVERIFY(data.Accounts.SaveAccountTopUp(staff, 0, QStringLiteral("w001"), 50, QString()) > 0);
        // The result is the number of accounts changed. w001 signs in with this new password from
        // here on, also further down when the module changes over to that account.
        QCOMPARE(data.Accounts.ResetPassword(staff, QStringLiteral("w001"), QStringLiteral("8888")), 1);
        QVERIFY(canSignIn(QStringLiteral("w001"), QStringLiteral("8888")));
        // An ID taken in another department is reported as taken.
        try {
            // s002 is in 0002, so s001's session cannot see that the ID is taken, and here it is
            // even written in capitals. The save must still be refused with the message for a
            // taken ID, not with a general database error.
            data.Accounts.SaveAccount(staff, QString(), {{QStringLiteral("OperID"), QStringLiteral("S002")}, {QStringLiteral("OperName"), QStringLiteral("x")},
                                                {QStringLiteral("Type"), 4}});
            QFAIL("a taken ID was saved");
        } catch (const TBoRuleError &e) {
            QCOMPARE(e.Message, QStringLiteral("该用户账号已被注册过，请重新设置一个新的用户账号！"));
        }
        // Deleting a customer takes its follow-ups with it.
        const qint64 no = scalar(QStringLiteral("SELECT No FROM t_customer WHERE OperID = 'c002'")).toLongLong();
        // Gives c002 a follow-up, so there is something that the deletion has to take along.
        exec(QStringLiteral("INSERT INTO t_custtrace (CustNo, tracedate, tracecont) VALUES (?, now(), 'x')"), {no});
        // The 1 counts customers; the follow-up that goes with it is not included.
        QCOMPARE(data.Customers.DeleteCustomers(staff, {no}), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_custtrace WHERE CustNo = ?"), {no}).toInt(), 0);
        // The own password: the next sign-in uses the new one.
        QCOMPARE(data.Accounts.ChangePassword(QStringLiteral("s001"), QStringLiteral("neu-1")), 1);
        dm.Close();
        // who still holds the old password, so this sign-in works only if the module took note of
        // the new one when ChangePassword() succeeded.
        QVERIFY2(dm.Open(&err), qPrintable(err));
        // Another account logged in: the connection is made again as that one.
        who = {QStringLiteral("w001"), QStringLiteral("8888")};
        // There is no Close() before this: Open() has to notice that the credentials now name
        // another account and must not go on with s001's connection.
        QVERIFY2(dm.Open(&err), qPrintable(err));
        // Asks the database itself who is signed in, since a kept connection would also let Open()
        // return true.
        QCOMPARE(dm.Scalar(QStringLiteral("SELECT bo_uid()")).toString(), QStringLiteral("w001"));
        who = {QStringLiteral("e001"), QStringLiteral("wrong")};
        // The wrong password must make Open() fail, although a working connection as w001 was
        // there a moment before.
        QVERIFY(!dm.Open());
        QVERIFY(dm.LoginRefused());
    }
};

// Supplies a main() with a QCoreApplication, so the test runs without a display. The include after
// it is needed because the class with Q_OBJECT is declared in a .cpp file, and moc's output must
// be compiled where that class is known.
QTEST_GUILESS_MAIN(TestBoRights)
#include "tst_bo_rights.moc"
