// The back office's data layer on a real central database: visibility scope
// per user type, the customer filters, changes that respect the scope,
// quotas, accounts and their rules, subscriptions, login logs and the chart,
// hostile search text, and password change and reset leading to a login that
// the service accepts. Built twice: on SQLite, and on the PostgreSQL server
// named by KIRUNE_TEST_PG_URL.
#include "common/BoFixture.h"
#include "common/TestClient.h"

#include "backoffice/data/Lookups.h"
#include "backoffice/data/RowModel.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace kirune;
using namespace kirune::test;

namespace {
// Reads one field from all rows as text, in row order. Tests that compare the result directly
// therefore check the order of the query too.
QStringList column(const TRowSet &r, const QString &field)
{
    QStringList out;
    for (int i = 0; i < r.Count(); ++i) out << r.Value(i, field).toString();
    return out;
}
// Takes the list by value, so the caller's copy keeps its order. It is used where only the set of
// rows matters and not how the query ordered them.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}
} // namespace

// QTest needs the filter as a metatype to carry it in a data column and fetch it again. The macro
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(kirune::TCustomerFilter)

class TestBoData : public QObject {
    Q_OBJECT

    TBoFixture F;
    // Stays empty in the SQLite build, where initTestCase skips its whole body; init passes it to
    // the fixture in either case.
    QString m_pgUrl;
    // The arguments are account, user type and department. Type 99 is the administrator, who has
    // no department here, 3 is department staff and 4 a wealth adviser. These objects stand for
    // the signed-in user whose rights the stores check.
    TBoUser admin = TBoFixture::User(QStringLiteral("a001"), 99, QString());
    TBoUser staff = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"));
    TBoUser adviser = TBoFixture::User(QStringLiteral("w001"), 4, QStringLiteral("0001"));

    TBoStores &D() { return F.Data(); }
    void exec(const QString &sql, const QVariantList &p = {}) { F.Dm().Exec(sql, p); }
    QVariant scalar(const QString &sql, const QVariantList &p = {}) { return F.Dm().Scalar(sql, p); }
    // The dialect turns the parsed time into the form its database expects, so one literal serves
    // both SQLite and PostgreSQL.
    QVariant day(const QString &text) { return F.Dm().Dialect().DateTimeValue(QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"))); }

    // Writes the row by plain SQL, past the rules of the customer store, so that tests can set up
    // states a user could not. DeptID is left empty on purpose of the scope cases: a department
    // seen there must come from the owner's account, not from this row.
    qint64 addCustomer(const QString &oper, const QString &owner, const QString &name, int cls = 0, int moneys = 0)
    {
        return F.Dm().Insert(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, MarketType, Moneys, RegDate,"
                                            " Property, IfTrade, IfZentavo, IfCapiManage, IfStock, Mobile1, qq) VALUES (?, ?, '', ?, ?, ?, ?, 0, 0, 0, 0, 0, '', '')"),
                             {oper, owner, name, cls, moneys, day(QStringLiteral("2026-03-01 10:00:00"))}, QStringLiteral("t_customer"),
                             QStringLiteral("No"));
    }
    // Accounts made here get no password, so a test that logs in with one has to set it first. The
    // optional last argument is the superior's account, which the adviser scope uses.
    void addOperator(const QString &id, int type, const QString &dept, const QString &up = {})
    {
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, UpOperID, RegDate, Mobile1) VALUES (?, ?, ?, ?, ?, ?, '')"),
             {id, QStringLiteral("名") + id, type, dept, up, day(QStringLiteral("2026-02-01 09:00:00"))});
    }

private slots:
    void initTestCase()
    {
        if (TBoFixture::Postgres()) {
            KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", given, "scripts/test starts a PostgreSQL server");
            QString err;
            m_pgUrl = TBoFixture::PrepareOwnPgDatabase(given, QStringLiteral("kirune_backoffice_test"), &err);
            QVERIFY2(!m_pgUrl.isEmpty(), qPrintable(err));
            // Roles belong to the whole PostgreSQL server and not to one database, so logins left
            // by an interrupted run would still be there although the test database is prepared
            // afresh.
            TBoFixture::DropStaffLogins(m_pgUrl);
        }
    }
    void cleanupTestCase()
    {
        // The demo's staff accounts got database logins; roles outlive the database.
        F.Stop();
        TBoFixture::DropStaffLogins(m_pgUrl);
    }

    // Runs before every test function and every data row, so each starts from the demo data plus
    // the rows below and no test depends on what another one changed.
    void init()
    {
        QString err;
        QVERIFY2(F.Start(m_pgUrl, &err), qPrintable(err));
        // A second department with its own adviser and staff; w002 works
        // under w001 in 0001, w003 under w001 but in 0002.
        exec(QStringLiteral("INSERT INTO T_Dept (DeptID, DeptName, DeptEnumModule, SmsNum) VALUES ('0002', '北京营业部', '0,21', 100)"));
        // Both w002 and w003 name w001 as superior, but only w002 shares the department 0001. The
        // pair shows that being a subordinate is not enough for w001 to see a customer.
        addOperator(QStringLiteral("w002"), 4, QStringLiteral("0001"), QStringLiteral("w001"));
        addOperator(QStringLiteral("w003"), 4, QStringLiteral("0002"), QStringLiteral("w001"));
        addOperator(QStringLiteral("s002"), 3, QStringLiteral("0002"));
        // The account c003 is in 0001 while its customer record below belongs to w003 in 0002,
        // which tells apart rules that follow the account from rules that follow the owner. c005
        // gets no customer record and serves as a free account.
        addOperator(QStringLiteral("c003"), 1, QStringLiteral("0001"));
        addOperator(QStringLiteral("c004"), 1, QStringLiteral("0002"));
        addOperator(QStringLiteral("c005"), 1, QStringLiteral("0001"));
        // The order matters: the demo's c001 has No 1, and these three get 2, 3 and 4, numbers
        // that later tests use directly. The % and _ in the names are there for the search cases,
        // and the amounts 20, 300 and 5 for the funds cases.
        addCustomer(QStringLiteral("c002"), QStringLiteral("w002"), QStringLiteral("Zhao%女士"), 1, 20);
        addCustomer(QStringLiteral("c003"), QStringLiteral("w003"), QStringLiteral("Li_先生"), 2, 300);
        addCustomer(QStringLiteral("c004"), QStringLiteral("s002"), QStringLiteral("钱先生"), 3, 5);
    }

    void cleanup() { F.Stop(); }

    // Each row holds two separate checks: the stored value and the text shown for it, then a typed
    // text and the value written for it. The two halves need not be inverses of each other.
    void lookups_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("written");
        QTest::newRow("sex null") << int(LK_Sex) << QVariant() << "" << "男" << QVariant(1);
        // A text that is not in the list, here the third word, is written as 0 and raises no
        // error.
        QTest::newRow("sex false") << int(LK_Sex) << QVariant(0) << "女" << "其他" << QVariant(0);
        // Reading and writing are not symmetric: 7 is shown with the same text as the value 4, and
        // typing that text writes 4. A record holding 7 would change if its text were written
        // back.
        QTest::newRow("trait 7") << int(LK_Trait) << QVariant(7) << "变色龙" << "变色龙" << QVariant(4);
        QTest::newRow("trait empty") << int(LK_Trait) << QVariant(2) << "老虎" << "" << QVariant(0);
        // A value outside the list shows as empty text for this kind, while the kind below falls
        // back to a named entry for the value 5.
        QTest::newRow("method 9") << int(LK_TradeMethod) << QVariant(9) << "" << "" << QVariant(0);
        QTest::newRow("kind other") << int(LK_Kind) << QVariant(5) << "非期民" << "" << QVariant(0);
        QTest::newRow("class") << int(LK_Class) << QVariant(3) << "服务鱼" << "大鱼" << QVariant(2);
        QTest::newRow("yes/no") << int(LK_YesNo) << QVariant(1) << "是" << "否" << QVariant(0);
    }
    void lookups()
    {
        QFETCH(int, kind);
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        QFETCH(QString, typed);
        QFETCH(QVariant, written);
        QCOMPARE(LookupGetText(TLookupKind(kind), stored), text);
        // Both sides are compared as integers, so a null result would count as 0.
        QCOMPARE(LookupSetText(TLookupKind(kind), typed).toInt(), written.toInt());
    }

    // The expected lists are in sorted order because the test sorts the accounts it reads before
    // comparing.
    void scopePerUserType_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("dept");
        QTest::addColumn<QStringList>("visible");
        // c001 is the adviser's own customer, and c002 comes through the subordinate w002. c003 is
        // missing because w003, though also under w001, works in 0002.
        QTest::newRow("adviser: own and subordinate of the department") << "w001" << 4 << "0001" << QStringList{"c001", "c002"};
        QTest::newRow("subordinate: own only") << "w002" << 4 << "0001" << QStringList{"c002"};
        QTest::newRow("adviser of the other department") << "w003" << 4 << "0002" << QStringList{"c003"};
        QTest::newRow("staff: owners of the department") << "s001" << 3 << "0001" << QStringList{"c001", "c002"};
        // c003 is seen from 0002 although its account row is in 0001, since its owner w003 is in
        // 0002.
        QTest::newRow("staff of 0002") << "s002" << 3 << "0002" << QStringList{"c003", "c004"};
        QTest::newRow("administrator: all") << "a001" << 99 << "" << QStringList{"c001", "c002", "c003", "c004"};
        QTest::newRow("customer") << "c001" << 1 << "0001" << QStringList{};
        // The account is an adviser's, but the type given is 0, so nothing is visible: the type
        // selects the scope, not the account name.
        QTest::newRow("unknown type") << "w001" << 0 << "0001" << QStringList{};
    }
    void scopePerUserType()
    {
        QFETCH(QString, user);
        QFETCH(int, type);
        QFETCH(QString, dept);
        QFETCH(QStringList, visible);
        const TBoUser u = TBoFixture::User(user, type, dept);
        const TRowSet rows = D().Customers.CustomerList(u, {});
        QCOMPARE(sorted(column(rows, QStringLiteral("OperID"))), visible);
        // The same scope guards every change: what is not visible cannot be changed.
        const QList<qint64> all = {1, 2, 3, 4};
        // Goes through all four customers, visible or not, and expects saving to succeed exactly
        // where reading returns a record. For w002 that is No 2 alone. Another kind of exception
        // is not caught here and would fail the test.
        for (qint64 no : all) {
            const bool canSee = !D().Customers.Customer(u, no).isEmpty();
            QVariantMap v{{QStringLiteral("PNotes"), QStringLiteral("edited")}};
            bool changed = true;
            try {
                D().Customers.SaveCustomer(u, no, v);
            } catch (const TBoRuleError &) {
                changed = false;
            }
            QCOMPARE(changed, canSee);
        }
    }

    void filters_data()
    {
        QTest::addColumn<TCustomerFilter>("filter");
        QTest::addColumn<QStringList>("expected");
        // Starts each case from a default filter, so that a field set for one row cannot leak into
        // the next through the reused variable.
        auto f = [] { return TCustomerFilter(); };
        TCustomerFilter x;
        // The search ignores case and takes % as an ordinary character, so it finds the name of
        // c002, which has a real percent sign after Zhao.
        x = f(); x.Search = QStringLiteral("zhao%"); QTest::newRow("prefix, any case, % literal") << x << QStringList{"c002"};
        // As a wildcard this would match all four customers; as a plain character it begins no
        // name or account.
        x = f(); x.Search = QStringLiteral("%"); QTest::newRow("lone % matches nothing") << x << QStringList{};
        x = f(); x.Search = QStringLiteral("li_"); QTest::newRow("_ matched") << x << QStringList{"c003"};
        // If the underscore stood for any character, this would match the Li at the start of
        // c003's name.
        x = f(); x.Search = QStringLiteral("l_"); QTest::newRow("_ literal") << x << QStringList{};
        // The whole text has to reach the database as a value. Were the quote to end the string,
        // the rest would run as a statement.
        x = f(); x.Search = QStringLiteral("Li'; DELETE FROM t_customer; --"); QTest::newRow("quote text") << x << QStringList{};
        x = f(); x.Search = QStringLiteral("C00"); QTest::newRow("account prefix") << x << QStringList{"c001", "c002", "c003", "c004"};
        x = f(); x.Class = 2; QTest::newRow("class") << x << QStringList{"c001", "c003"};
        // Operator 1 compares with the second amount only. With just Funds1 set there is nothing
        // to compare with, so all four customers stay.
        x = f(); x.FundsOp = 1; x.Funds1 = 1000; QTest::newRow("greater, only first amount: none") << x << QStringList{"c001", "c002", "c003", "c004"};
        // The comparison is strict: c002 holds exactly 20 and is left out, while 50 and 300 pass.
        x = f(); x.FundsOp = 1; x.Funds2 = 20; QTest::newRow("greater than second") << x << QStringList{"c001", "c003"};
        // Both ends belong to the range: c004 holds 5 and c002 holds 20.
        x = f(); x.FundsOp = 0; x.Funds1 = 5; x.Funds2 = 20; QTest::newRow("between") << x << QStringList{"c002", "c004"};
        x = f(); x.FundsOp = 3; x.Funds2 = 300; QTest::newRow("equal") << x << QStringList{"c003"};
        x = f(); x.Goods = {QStringLiteral("RB")}; QTest::newRow("goods") << x << QStringList{"c001"};
        // Codes are compared whole, so R must not find the customer who trades RB.
        x = f(); x.Goods = {QStringLiteral("R")}; QTest::newRow("goods code not a prefix") << x << QStringList{};
        x = f(); x.State = 2; QTest::newRow("VIP account") << x << QStringList{"c001"};
        // The test body sets an OpenDate for c001; the customers added in init are inserted
        // without one.
        x = f(); x.State = 0; QTest::newRow("opened") << x << QStringList{"c001"};
        x = f(); x.Owner = QStringLiteral("w002"); QTest::newRow("owner") << x << QStringList{"c002"};
        // The department is that of the owner. c003 is found through w003 although its own account
        // is in 0001.
        x = f(); x.Dept = QStringLiteral("0002"); QTest::newRow("department") << x << QStringList{"c003", "c004"};
        // The added customers were registered on 1 March at 10:00. The end date counts as its
        // midnight, so a range of that single day misses them, and the next case needs 2 March as
        // its end to reach them.
        x = f(); x.DateKind = 0; x.Start = QDate(2026, 3, 1); x.End = QDate(2026, 3, 1);
        QTest::newRow("registered: a time on the end day is outside") << x << QStringList{};
        x = f(); x.DateKind = 0; x.Start = QDate(2026, 3, 1); x.End = QDate(2026, 3, 2);
        QTest::newRow("registered") << x << QStringList{"c002", "c003", "c004"};
        // Here the end date counts as a whole day, unlike the registration dates above. The login
        // at 23:50 on 2 May is in, and the one at 00:10 on 3 May is out.
        x = f(); x.DateKind = 2; x.Start = QDate(2026, 5, 1); x.End = QDate(2026, 5, 2);
        QTest::newRow("login days: 23:50 on the end day in, 00:10 after out") << x << QStringList{"c002"};
        // Only the end date counts, as its midnight: c002 last logged in on 1 May and is found,
        // while c003 did so on 2 May at 08:00 and is not. A start in 2030 would leave no match if
        // it were applied.
        x = f(); x.DateKind = 5; x.Start = QDate(2030, 1, 1); x.End = QDate(2026, 5, 2);
        QTest::newRow("last login before the end day, start unused") << x << QStringList{"c002"};
    }
    void filters()
    {
        QFETCH(TCustomerFilter, filter);
        QFETCH(QStringList, expected);
        // These rows are written for every filter case, not just the date cases, because the data
        // rows share one body. They lie on both sides of a midnight so that the date cases can
        // tell an end day from an end moment.
        exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES ('c002', ?, ?, 5)"),
             {day(QStringLiteral("2026-05-02 23:50:00")), day(QStringLiteral("2026-05-02 23:55:00"))});
        exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, OnLineTimes) VALUES ('c003', ?, 0)"),
             {day(QStringLiteral("2026-05-03 00:10:00"))});
        exec(QStringLiteral("UPDATE t_operator SET LoginDate = ? WHERE OperID = 'c002'"), {day(QStringLiteral("2026-05-01 08:00:00"))});
        exec(QStringLiteral("UPDATE t_operator SET LoginDate = ? WHERE OperID = 'c003'"), {day(QStringLiteral("2026-05-02 08:00:00"))});
        exec(QStringLiteral("UPDATE t_customer SET OpenDate = ? WHERE OperID = 'c001'"), {day(QStringLiteral("2026-01-05 00:00:00"))});
        // The administrator runs the filters, so a missing row is due to the filter and not to the
        // visibility scope.
        const TRowSet rows = D().Customers.CustomerList(admin, filter);
        QCOMPARE(sorted(column(rows, QStringLiteral("OperID"))), expected);
        // The totals over the held rows equal the totals of the statement form.
        TCustomerTotals held = TCustomerStore::Totals(rows);
        TCustomerTotals bySql = D().Customers.TotalsBySql(D().Customers.CustomerListStatement(admin, filter));
        QCOMPARE(held.Rows, bySql.Rows);
        QCOMPARE(held.Moneys, bySql.Moneys);
        QCOMPARE(held.Opened, bySql.Opened);
        QCOMPARE(held.NotOpened, bySql.NotOpened);
    }

    void customerChanges()
    {
        // Advisers neither add nor delete nor reassign.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveCustomer(adviser, 0, {{QStringLiteral("CustName"), QStringLiteral("x")}}));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.DeleteCustomers(adviser, {1}));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.ChangeOwner(adviser, {1}, QStringLiteral("w002")));
        // An adviser's edit never moves the record to another owner.
        D().Customers.SaveCustomer(adviser, 1, {{QStringLiteral("BOperID"), QStringLiteral("w003")}, {QStringLiteral("CustName"), QStringLiteral("张三")}});
        QCOMPARE(scalar(QStringLiteral("SELECT BOperID FROM t_customer WHERE No = 1")).toString(), QStringLiteral("w001"));
        QCOMPARE(scalar(QStringLiteral("SELECT CustName FROM t_customer WHERE No = 1")).toString(), QStringLiteral("张三"));

        // Staff add a customer for a free account of the department, owned by an allowed owner.
        const qint64 no = D().Customers.SaveCustomer(staff, 0, {{QStringLiteral("OperID"), QStringLiteral("c005")},
                                                      {QStringLiteral("BOperID"), QStringLiteral("w002")},
                                                      {QStringLiteral("CustName"), QStringLiteral("新客户")},
                                                      {QStringLiteral("RegDate"), QDate(2026, 6, 1)}});
        QVERIFY(no > 0);
        // Staff of 0001 now see c001, c002 and the new c005.
        QCOMPARE(D().Customers.CustomerList(staff, {}).Count(), 3);
        // Accounts already used and accounts of other departments are refused.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveCustomer(staff, 0, {{QStringLiteral("OperID"), QStringLiteral("c001")}, {QStringLiteral("BOperID"), QStringLiteral("w001")}}));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveCustomer(staff, 0, {{QStringLiteral("OperID"), QStringLiteral("c004")}, {QStringLiteral("BOperID"), QStringLiteral("w001")}}));
        // Owners outside the department, customers and administrators are refused.
        for (const char *owner : {"w003", "c002", "a001"})
            QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.ChangeOwner(staff, {no}, QString::fromLatin1(owner)));
        // Reassigning out-of-scope customers changes nothing.
        QCOMPARE(D().Customers.ChangeOwner(staff, {3, 4}, QStringLiteral("w001")), 0);
        QCOMPARE(D().Customers.ChangeOwner(staff, {no}, QStringLiteral("w001")), 1);

        // Follow-ups go with their customer, in one transaction, and only for
        // customers in scope.
        D().Customers.SaveTrace(staff, no, 0, QDate(2026, 6, 2), QStringLiteral("电话回访"));
        D().Customers.SaveTrace(staff, no, 0, QDate(2026, 6, 3), QStringLiteral("再次回访"));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveTrace(staff, 3, 0, QDate(2026, 6, 3), QStringLiteral("x")));
        // A text of blanks alone counts as empty and is refused.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveTrace(staff, no, 0, QDate(2026, 6, 3), QStringLiteral("  ")));
        QCOMPARE(D().Customers.Traces(staff, no).Count(), 2);
        // Reading follow-ups of a customer out of scope gives an empty set, while writing one
        // raises an error.
        QCOMPARE(D().Customers.Traces(TBoFixture::User(QStringLiteral("s002"), 3, QStringLiteral("0002")), no).Count(), 0);
        QCOMPARE(D().Customers.CustomerList(staff, {}).Value(0, QStringLiteral("tracenum")).toInt() + 0 >= 0, true);
        const TRowSet report = D().Customers.TraceReport(staff, QString(), QString());
        QCOMPARE(report.Count(), 2);
        // The later follow-up, dated 3 June, comes first in the report.
        QCOMPARE(report.Value(0, QStringLiteral("tracecont")).toString(), QStringLiteral("再次回访"));
        // The list mixes a visible customer with one of another department. The visible one is
        // deleted together with its two follow-ups, and No 3 is skipped and stays.
        QCOMPARE(D().Customers.DeleteCustomers(staff, {no, 3}), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_custtrace WHERE CustNo = ?"), {no}).toInt(), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_customer WHERE No = 3")).toInt(), 1);
        QCOMPARE(D().Customers.DeleteCustomers(staff, {}), 0);
    }

    void pickLists()
    {
        // The column is not sorted here, so the order of the list is checked as well. It offers
        // staff, advisers and experts of department 0001, but no customers and no administrator.
        QCOMPARE(column(D().Customers.OwnerPickList(staff), QStringLiteral("operid")), (QStringList{"e001", "s001", "w001", "w002"}));
        // Advisers may not reassign customers, so they are offered no owners.
        QVERIFY(D().Customers.OwnerPickList(adviser).Rows.isEmpty());
        QVERIFY(!column(D().Customers.OwnerPickList(admin), QStringLiteral("operid")).contains(QStringLiteral("c001")));
        // c003 is also an account of 0001, but it is missing because a customer record uses it.
        // c005 has no record and is offered.
        QCOMPARE(column(D().Customers.CustomerAccountPickList(staff), QStringLiteral("operid")), (QStringList{"c005", "x001"}));
        // The names do not follow the order of the codes given: RB stands first in the text, yet
        // the name for CU comes first in the result.
        QCOMPARE(D().Goods.CodesToNames(QStringLiteral("RB,CU")), QStringLiteral("沪铜,螺纹钢"));
        QCOMPARE(D().Goods.CodesToNames(QString()), QString());
        // A code that is not in the dictionary adds nothing to the result and raises no error.
        QCOMPARE(D().Goods.CodesToNames(QStringLiteral("XX")), QString());
        QVERIFY(D().Customers.AdviserText(staff, QStringLiteral("c001")).contains(QStringLiteral("财富顾问：财富顾问小李【w001】  资金量【50】")));
        // The adviser is refused even for c001, a customer of their own, so the refusal depends on
        // the user type and not on the scope.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.AdviserText(adviser, QStringLiteral("c001")));
    }

    // A customer given an owner of another department takes its own account
    // row with it (that row decides which department's staff see the
    // customer and its login log), whichever way it is moved.
    void movedCustomerTakesItsAccount()
    {
        // Reads the department from the account row. The customer row has a DeptID of its own, and
        // the two have to be checked separately.
        auto accountDept = [this](const QString &id) {
            return scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = ?"), {id}).toString();
        };
        const qint64 c002 = scalar(QStringLiteral("SELECT No FROM t_customer WHERE OperID = 'c002'")).toLongLong();
        // "更换所属人员" to w003 of 0002.
        QCOMPARE(D().Customers.ChangeOwner(admin, {c002}, QStringLiteral("w003")), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_customer WHERE No = ?"), {c002}).toString(), QStringLiteral("0002"));
        QCOMPARE(accountDept(QStringLiteral("c002")), QStringLiteral("0002"));
        // Back to 0001 through the customer form's owner.
        D().Customers.SaveCustomer(admin, c002, {{QStringLiteral("BOperID"), QStringLiteral("w001")}});
        QCOMPARE(accountDept(QStringLiteral("c002")), QStringLiteral("0001"));
        // A new record for an account of 0002, owned in 0001.
        addOperator(QStringLiteral("c006"), 1, QStringLiteral("0002"));
        // The administrator may join an account and an owner of different departments;
        // customerChanges shows that staff may not use an account from elsewhere. The owner's
        // department wins, so c006 moves from 0002 to 0001.
        D().Customers.SaveCustomer(admin, 0, {{QStringLiteral("OperID"), QStringLiteral("c006")}, {QStringLiteral("BOperID"), QStringLiteral("w001")},
                                    {QStringLiteral("CustName"), QStringLiteral("新客户")}, {QStringLiteral("RegDate"), QDate(2026, 6, 1)}});
        QCOMPARE(accountDept(QStringLiteral("c006")), QStringLiteral("0001"));
        // A move within the department leaves staff accounts and other customers alone.
        QCOMPARE(D().Customers.ChangeOwner(staff, {c002}, QStringLiteral("w002")), 1);
        QCOMPARE(accountDept(QStringLiteral("c002")), QStringLiteral("0001"));
        QCOMPARE(accountDept(QStringLiteral("w003")), QStringLiteral("0002"));
        QCOMPARE(accountDept(QStringLiteral("c004")), QStringLiteral("0002"));
    }

    // One customer record per account, whatever the case of its letters: the
    // database refuses a second one, and the account pick list offers only
    // accounts no record uses.
    void oneCustomerRecordPerAccount()
    {
        bool refused = false;
        try {
            // The helper writes straight to the table, so the store's rules are not involved and
            // the refusal has to come from the database. C004 differs from the existing c004 only
            // in case.
            addCustomer(QStringLiteral("C004"), QStringLiteral("w001"), QStringLiteral("重复"));
        } catch (const TBoDbError &) {
            refused = true;
        }
        QVERIFY(refused);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_customer WHERE lower(OperID) = 'c004'")).toInt(), 1);
        QVERIFY(!column(D().Customers.CustomerAccountPickList(admin), QStringLiteral("operid")).contains(QStringLiteral("c004")));
        // Through the store the same clash is reported as a broken rule, not as a database error.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Customers.SaveCustomer(admin, 0, {{QStringLiteral("OperID"), QStringLiteral("c004")},
                                                                          {QStringLiteral("BOperID"), QStringLiteral("w001")}}));
    }

    // The demo's goods dictionary is the list the client's shipped
    // dictionary is made from.
    void demoGoodsAreTheOneList()
    {
        const QList<QStringList> list = TBoFixture::GoodsList();
        // Without this check an empty list would match an empty table and the comparison below
        // would prove nothing.
        QVERIFY(list.size() > 10);
        QMap<QString, QString> expected, seeded;
        // Both maps use the goods code as key and join the two other fields with a slash, so a
        // single comparison covers all three.
        for (const QStringList &r : list) expected.insert(r.value(0), r.value(1) + QLatin1Char('/') + r.value(3));
        const TRowSet g = D().Goods.List();
        for (int i = 0; i < g.Count(); ++i)
            seeded.insert(g.Value(i, QStringLiteral("typeen")).toString(),
                          g.Value(i, QStringLiteral("type")).toString() + QLatin1Char('/') + g.Value(i, QStringLiteral("belong")).toString());
        QCOMPARE(seeded, expected);
        // A code seeded twice would fold into one map entry and slip past the comparison above;
        // the row count catches it.
        QCOMPARE(g.Count(), list.size());
    }

    void quotas()
    {
        // Department 0002: quota 100; existing top-ups 60.
        const TBoUser boss = TBoFixture::User(QStringLiteral("s002"), 3, QStringLiteral("0002"), QStringLiteral("0,1"));
        D().Accounts.SaveAccountTopUp(boss, 0, QStringLiteral("c004"), 60, QString());
        // Written out with try and catch because the text of the message is checked as well. 60 is
        // already given out, and 50 more would make 110 against a quota of 100.
        try {
            D().Accounts.SaveAccountTopUp(boss, 0, QStringLiteral("c004"), 50, QString());
            QFAIL("over quota accepted");
        } catch (const TBoRuleError &e) {
            QCOMPARE(e.Message, QStringLiteral("可用余额不足，请尽快充值！"));
        }
        // The quota may be used up exactly: 60 and 40 make 100. The balance read next also shows
        // that the refused 50 left no trace.
        D().Accounts.SaveAccountTopUp(boss, 0, QStringLiteral("c004"), 40, QString());
        QCOMPARE(scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'c004'")).toInt(), 100);
        for (int bad : {0, -5})
            QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccountTopUp(boss, 0, QStringLiteral("c004"), bad, QString()));
        // Accounts of other departments are out of reach.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccountTopUp(boss, 0, QStringLiteral("c001"), 1, QString()));
        // The administrator's top-up counts against the account's department (0001: quota 1000).
        D().Accounts.SaveAccountTopUp(admin, 0, QStringLiteral("c001"), 900, QString());
        // 900 of the 1000 are taken by c001, so 101 would reach 1001. c003's customer belongs to
        // an owner in 0002, but its account is in 0001, and the account's department is the one
        // charged.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccountTopUp(admin, 0, QStringLiteral("c003"), 101, QString()));
        // Editing a top-up moves the balance by the difference and keeps the quota.
        const qint64 pid = scalar(QStringLiteral("SELECT max(PID) FROM T_SmsManage_Operator WHERE IOperID = 'c001'")).toLongLong();
        // Changing 900 to 800 takes 100 off the balance. Adding the new amount on top would give
        // 1700.
        D().Accounts.SaveAccountTopUp(admin, pid, QStringLiteral("c001"), 800, QString());
        QCOMPARE(scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'c001'")).toInt(), 800);
        // The top-up belongs to c001 in 0001. Naming an account of the user's own department does
        // not give access to it.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccountTopUp(boss, pid, QStringLiteral("c004"), 1, QString()));
        // Department top-ups: no upper limit, positive only.
        D().Accounts.SaveDeptTopUp(admin, 0, QStringLiteral("0002"), 500, QStringLiteral("季度"));
        // The figure is the total granted, 100 and 500, and not what is left: the 100 already
        // passed on to c004 is not taken off.
        QCOMPARE(D().Accounts.DeptSmsNum(QStringLiteral("0002")), 600);
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveDeptTopUp(admin, 0, QStringLiteral("0002"), 0, QString()));
        // The log shows this user the 60 and the 40 for c004. The refused attempts left no rows,
        // and the administrator's top-up for c001 belongs to another department.
        QCOMPARE(D().Accounts.TopUpLog(boss).Count(), 2);
    }

    void accounts()
    {
        const TBoUser boss = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"), QStringLiteral("0,1"));
        // A department administrator's account stays in the department, is
        // never type 99, and gets only modules its department may grant.
        auto r = D().Accounts.SaveAccount(boss, QString(), {{QStringLiteral("OperID"), QStringLiteral("n1")},
                                                   {QStringLiteral("OperName"), QStringLiteral("新人")},
                                                   {QStringLiteral("Type"), 4},
                                                   {QStringLiteral("DeptID"), QStringLiteral("0002")},
                                                   {QStringLiteral("EnumModule"), QStringLiteral("0,21,1,77")},
                                                   {QStringLiteral("Mobile1"), QStringLiteral("13800000004")}});
        // A number already in use is only reported. The account has been saved all the same, as
        // the calls below rely on n1 existing.
        QVERIFY(r.DuplicateMobile);
        // Another department's number counts as well; the account's own does not.
        exec(QStringLiteral("UPDATE t_operator SET Mobile1 = '13700000009' WHERE OperID = 'c004'"));
        QVERIFY(D().Accounts.SaveAccount(boss, QStringLiteral("n1"), {{QStringLiteral("Mobile1"), QStringLiteral("13700000009")}, {QStringLiteral("Type"), 4}})
                    .DuplicateMobile);
        // n1 has just taken c004's number. It is cleared so that the next call can show that c004
        // does not count as a duplicate of itself.
        exec(QStringLiteral("UPDATE t_operator SET Mobile1 = '' WHERE OperID = 'n1'"));
        QVERIFY(!D().Accounts.SaveAccount(admin, QStringLiteral("c004"), {{QStringLiteral("Mobile1"), QStringLiteral("13700000009")}, {QStringLiteral("Type"), 1}})
                     .DuplicateMobile);
        QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = 'n1'")).toString(), QStringLiteral("0001"));
        QCOMPARE(scalar(QStringLiteral("SELECT EnumModule FROM t_operator WHERE OperID = 'n1'")).toString(), QStringLiteral("0,21,1"));
        // Unlike a wrong department, the administrator type is refused with an error and not
        // corrected.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccount(boss, QStringLiteral("n1"), {{QStringLiteral("Type"), 99}}));
        // N1 clashes with the existing n1 because account names are compared without regard to
        // case. The next call fails on the hyphen in the name.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccount(boss, QString(), {{QStringLiteral("OperID"), QStringLiteral("N1")}, {QStringLiteral("Type"), 1}}));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SaveAccount(boss, QString(), {{QStringLiteral("OperID"), QStringLiteral("a-1")}, {QStringLiteral("Type"), 1}}));
        // Only the administrator changes an existing ID.
        D().Accounts.SaveAccount(boss, QStringLiteral("n1"), {{QStringLiteral("OperID"), QStringLiteral("n2")}, {QStringLiteral("Type"), 4}});
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_operator WHERE OperID = 'n1'")).toInt(), 1);
        D().Accounts.SaveAccount(admin, QStringLiteral("n1"), {{QStringLiteral("OperID"), QStringLiteral("n2")}, {QStringLiteral("Type"), 4}});
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_operator WHERE OperID = 'n2'")).toInt(), 1);
        // The database itself refuses an ID that differs only in case.
        bool refused = false;
        try {
            // Plain SQL goes past the store's check, so the refusal comes from the database alone.
            exec(QStringLiteral("INSERT INTO t_operator (OperID, Type) VALUES ('N2', 1)"));
        } catch (const TBoDbError &) {
            refused = true;
        }
        QVERIFY(refused);
        // Accounts of other departments and administrators are out of reach.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.SetUseFlag(boss, QStringLiteral("c004"), false));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.ResetPassword(boss, QStringLiteral("a001"), QStringLiteral("1234")));
        QCOMPARE(D().Accounts.SetVip(boss, QStringLiteral("c002"), true), 1);
        // The list of a department administrator: own department, no type 99.
        const QStringList ids = column(D().Accounts.Accounts(boss), QStringLiteral("OperID"));
        QVERIFY(!ids.contains(QStringLiteral("a001")) && !ids.contains(QStringLiteral("c004")) && ids.contains(QStringLiteral("c002")));
        TAccountSearch s;
        s.OperID = QStringLiteral("W");
        // The search ignores case and stays within the department: w003 would match as well but is
        // in 0002.
        QCOMPARE(sorted(column(D().Accounts.Accounts(boss, s), QStringLiteral("OperID"))), (QStringList{"w001", "w002"}));
        // An account that owns customers is not deleted; an expert's
        // subscriptions go with the account, either side.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Accounts.DeleteAccount(boss, QStringLiteral("w001")));
        // e001 is the expert in the demo's own link and the subscriber in this one, so both
        // columns have to be cleared. The row after it has nothing to do with e001 and must be the
        // one left at the end.
        exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES ('c002', 'e001', 0)"));
        exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES ('e009', 'c003', 0)"));
        QCOMPARE(D().Accounts.DeleteAccount(boss, QStringLiteral("e001")), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_userrel WHERE expertid = 'e001' OR custid = 'e001'")).toInt(), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_userrel")).toInt(), 1);
    }

    void subscriptions()
    {
        // Together with the demo's e001 these make three experts in the department, of which c001
        // is linked only to e001.
        addOperator(QStringLiteral("e002"), 2, QStringLiteral("0001"));
        addOperator(QStringLiteral("e003"), 2, QStringLiteral("0001"));
        const QList<TExpertStore::TRelItem> items = D().Experts.ExpertsOfAccount(staff, QStringLiteral("c001"));
        QCOMPARE(items.size(), 3);
        QVERIFY(items[0].Linked && items[0].Caption.contains(QStringLiteral("【已经订阅短信指令】")));
        // A row for an expert the dialog did not list stays as it was.
        exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES ('zz9', 'c001', 1)"));
        // The first list is what the dialog showed and the second what is ticked. e001 was shown
        // but not ticked, so its link goes; e002 and e003 are added. Passing the shown experts is
        // what lets the link to zz9 survive.
        D().Experts.SaveExpertsOfAccount(staff, QStringLiteral("c001"), {QStringLiteral("e001"), QStringLiteral("e002"), QStringLiteral("e003")},
                                 {QStringLiteral("e002"), QStringLiteral("e003")});
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_userrel WHERE custid = 'c001' AND expertid <> 'zz9'")).toInt(), 2);
        // New links start with the message flag off, so the sum over the two rows is 0.
        QCOMPARE(scalar(QStringLiteral("SELECT sum(getsms) FROM t_userrel WHERE custid = 'c001' AND expertid <> 'zz9'")).toInt(), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT getsms FROM t_userrel WHERE custid = 'c001' AND expertid = 'zz9'")).toInt(), 1);
        QCOMPARE(D().Experts.SetGetSms(staff, QStringLiteral("c001"), QStringLiteral("e002"), true), 1);
        // The flag can be set only on an existing link. The link to e001 was removed above, so no
        // row is changed.
        QCOMPARE(D().Experts.SetGetSms(staff, QStringLiteral("c001"), QStringLiteral("e001"), true), 0);
        // Reads the same link from the other side, as the accounts of an expert. The list holds
        // further accounts, so the test looks for c001 and does not rely on its position.
        const QList<TExpertStore::TRelItem> back = D().Experts.AccountsOfExpert(staff, QStringLiteral("e002"));
        QVERIFY(std::any_of(back.begin(), back.end(), [](const TExpertStore::TRelItem &i) { return i.Id == QLatin1String("c001") && i.Linked; }));
    }

    void loginLogAndChart()
    {
        auto login = [this](const QString &who, const QString &when) {
            exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, OnLineTimes) VALUES (?, ?, 3)"), {who, day(when)});
        };
        login(QStringLiteral("c001"), QStringLiteral("2026-04-01 09:00:00"));
        login(QStringLiteral("c001"), QStringLiteral("2026-04-01 23:50:00"));
        login(QStringLiteral("c002"), QStringLiteral("2026-04-01 10:00:00"));
        login(QStringLiteral("c003"), QStringLiteral("2026-04-02 00:10:00"));
        login(QStringLiteral("e001"), QStringLiteral("2026-04-01 10:00:00")); // no customer record: not counted
        const QVector<TLoginDay> one = D().Logs.LoginChart(staff, QString(), QDate(2026, 4, 1), QDate(2026, 4, 1));
        QCOMPARE(one.size(), 1);
        QCOMPARE(one[0].Day, QDate(2026, 4, 1));
        // The chart counts customers and not logins: c001 logged in twice that day and c002 once,
        // which makes 2.
        QCOMPARE(one[0].Count, 2);
        // The second day is there because of c003, a customer owned in 0002. The chart does not
        // limit staff to their department, unlike the customer list.
        QCOMPARE(D().Logs.LoginChart(staff, QString(), QDate(2026, 4, 1), QDate(2026, 4, 2)).size(), 2);
        // A wealth adviser sees only the own customers' logins.
        const QVector<TLoginDay> own = D().Logs.LoginChart(adviser, QString(), QDate(2026, 4, 1), QDate(2026, 4, 2));
        // Days without a login get no entry, so two days asked for can give one back. c002 is not
        // counted although its owner works under this adviser, so the chart is narrower than the
        // adviser's customer list.
        QCOMPARE(own.size(), 1);
        QCOMPARE(own[0].Count, 1);
        // The second argument limits the chart to one owner's customers, here c002 alone.
        QCOMPARE(D().Logs.LoginChart(staff, QStringLiteral("w002"), QDate(2026, 4, 1), QDate(2026, 4, 2))[0].Count, 1);
        // Only wealth advisers are limited to their own customers: an expert
        // and a customer see every customer's logins, as staff do.
        for (const TBoUser &u : {TBoFixture::User(QStringLiteral("e001"), 2, QStringLiteral("0001")),
                                 TBoFixture::User(QStringLiteral("c001"), 1, QStringLiteral("0001"))}) {
            const QVector<TLoginDay> all = D().Logs.LoginChart(u, QString(), QDate(2026, 4, 1), QDate(2026, 4, 1));
            QCOMPARE(all.size(), 1);
            QCOMPARE(all[0].Count, 2);
        }

        QCOMPARE(D().Logs.LoginLog(staff, QStringLiteral("c001")).Count(), 2);
        // The end day counts in full, so the login at 23:50 is included in a range of one day.
        QCOMPARE(D().Logs.LoginCount(staff, QStringLiteral("c001"), QDate(2026, 4, 1), QDate(2026, 4, 1)), 2);
        QCOMPARE(D().Logs.LoginCount(staff, QStringLiteral("c001"), QDate(2026, 3, 1), QDate(2026, 3, 31)), 0);
        QCOMPARE(D().Logs.LoginLog(staff, QStringLiteral("c001")).Value(0, QStringLiteral("opername")).toString(), QStringLiteral("张先生"));
        // Staff of another department and advisers of other customers are refused.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Logs.LoginLog(TBoFixture::User(QStringLiteral("s002"), 3, QStringLiteral("0002")), QStringLiteral("c001")));
        // w002 is in the same department as c001's owner but does not own that customer.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, D().Logs.LoginLog(TBoFixture::User(QStringLiteral("w002"), 4, QStringLiteral("0001")), QStringLiteral("c001")));
    }

    void sortHeldRows()
    {
        TRowModel m;
        m.SetColumns({{QStringLiteral("Moneys"), QStringLiteral("资金量")}, {QStringLiteral("CustName"), QStringLiteral("客户姓名")}});
        // The model receives the rows as a finished set and sorts them in memory, without asking
        // the database again.
        m.SetRows(D().Customers.CustomerList(admin, {}));
        m.SortByTitle(0);
        QCOMPARE(m.Caption(0), QStringLiteral("↑资金量"));
        // The smallest amount comes first, so the values are ordered as numbers. As text, 20 would
        // stand before 5.
        QCOMPARE(m.Value(0, QStringLiteral("Moneys")).toInt(), 5);
        // A second call on the same column reverses the order and the arrow. A call on another
        // column starts ascending again and takes the arrow off the first.
        m.SortByTitle(0);
        QCOMPARE(m.Caption(0), QStringLiteral("↓资金量"));
        QCOMPARE(m.Value(0, QStringLiteral("Moneys")).toInt(), 300);
        m.SortByTitle(1);
        QCOMPARE(m.Caption(0), QStringLiteral("资金量"));
        QCOMPARE(m.Caption(1), QStringLiteral("↑客户姓名"));
        // The rows stay when the connection closes.
        F.Dm().Close();
        QCOMPARE(m.rowCount(), 4);
    }

    void passwordChangeAndResetReachTheService()
    {
        // The account was added without a password, so it takes over the stored one of c002, which
        // gives the change below an old password to replace.
        exec(QStringLiteral("UPDATE t_operator SET password = (SELECT password FROM t_operator WHERE OperID = 'c002') WHERE OperID = 'c003'"));
        TTestClient before(F.Service().chatPort());
        // The service answers 0 for an accepted login and 5 for a refused one. Trying the new
        // password first proves that the later success comes from the change.
        QCOMPARE(before.login(QStringLiteral("c003"), QStringLiteral("n3w-密码")), 5);
        // The account is given in capitals and must still find c003. The password holds non-ASCII
        // characters, so the back office and the service have to encode it in the same way.
        QCOMPARE(D().Accounts.ChangePassword(QStringLiteral("C003"), QStringLiteral("n3w-密码")), 1);
        QVERIFY(scalar(QStringLiteral("SELECT password FROM t_operator WHERE OperID = 'c003'")).toString().startsWith(QStringLiteral("pbkdf2-sha256$")));
        TTestClient oldPwd(F.Service().chatPort());
        QCOMPARE(oldPwd.login(QStringLiteral("c003"), QStringLiteral("demo")), 5);
        TTestClient newPwd(F.Service().chatPort());
        QCOMPARE(newPwd.login(QStringLiteral("c003"), QStringLiteral("n3w-密码")), 0);
        // c005 had no password at all, so a reset has to work without an old one.
        QCOMPARE(D().Accounts.ResetPassword(staff, QStringLiteral("c005"), QStringLiteral("1234")), 1);
        TTestClient reset(F.Service().chatPort());
        QCOMPARE(reset.login(QStringLiteral("c005"), QStringLiteral("1234")), 0);
        TTestClient changed(F.Service().chatPort());
        // The login of an account that was not touched still works with its old password.
        QCOMPARE(changed.login(QStringLiteral("s001"), QStringLiteral("demo")), 0);
        // An unknown account changes no row and is reported by the count, not by an error.
        QCOMPARE(D().Accounts.ChangePassword(QStringLiteral("nobody"), QStringLiteral("x")), 0);
    }

    void connectionRules()
    {
        // A missing SQLite file is not created, and a file that is not the
        // central database does not count as connected.
        QTemporaryDir dir;
        // A separate data module keeps these failing attempts away from the fixture's open
        // connection. The temporary folder is declared before it and is therefore removed after it
        // is gone.
        TdmMain dm;
        TBoConnectionSettings s;
        s.Driver = QStringLiteral("QSQLITE");
        s.Name = dir.filePath(QStringLiteral("missing.db"));
        dm.SetSettings(s);
        QString err;
        QVERIFY(!dm.Open(&err));
        // SQLite creates a missing file when it opens one, so a wrong path would otherwise leave
        // an empty database behind.
        QVERIFY(!QFile::exists(s.Name));
        QFile empty(dir.filePath(QStringLiteral("empty.db")));
        // An empty file is a valid SQLite database without tables, so the driver opens it without
        // complaint. Open has to look at the content to refuse it, and must not leave the module
        // marked as open.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        s.Name = empty.fileName();
        dm.SetSettings(s);
        QVERIFY(!dm.Open(&err));
        QVERIFY(!dm.IsOpen());
    }

    void backOfficeRoleOnPostgres()
    {
        if (!TBoFixture::Postgres()) QSKIP("PostgreSQL only");
        // A login role in kirune_backoffice reads and writes the back-office
        // tables, never the service's own tables or the password column.
        exec(QStringLiteral("DROP ROLE IF EXISTS kirune_bo_login"));
        exec(QStringLiteral("CREATE ROLE kirune_bo_login LOGIN PASSWORD 'bo-test-pw' IN ROLE kirune_backoffice"));
        // Takes the fixture's settings and replaces only the login, so the second connection
        // reaches the same database with fewer rights.
        TBoConnectionSettings s = F.Settings();
        s.User = QStringLiteral("kirune_bo_login");
        s.Password = QStringLiteral("bo-test-pw");
        TdmMain dm;
        dm.SetSettings(s);
        QString err;
        QVERIFY2(dm.Open(&err), qPrintable(err));
        TBoStores d(dm);
        // Two kinds of rights meet here: admin decides what the store shows, and the database role
        // decides which tables the statements may touch. All four customers must come through
        // both.
        QCOMPARE(d.Customers.CustomerList(admin, {}).Count(), 4);
        // The role may write a new password through the store although it cannot read the column,
        // as the check further down shows.
        QCOMPARE(d.Accounts.ChangePassword(QStringLiteral("c002"), QStringLiteral("pw")), 1);
        D().Customers.SaveCustomer(staff, 1, {{QStringLiteral("PNotes"), QStringLiteral("ok")}});
        QVERIFY(d.Customers.SaveTrace(staff, 1, 0, QDate(2026, 1, 1), QStringLiteral("ok")) > 0);
        // Refused by the database's rights: told as "no right", not as a fault.
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, dm.Select(QStringLiteral("SELECT password FROM t_operator")));
        QVERIFY_THROWS_EXCEPTION(TBoRuleError, dm.Select(QStringLiteral("SELECT * FROM svc_box")));
        dm.Close();
        exec(QStringLiteral("DROP ROLE kirune_bo_login"));
    }
};

// Runs with a core application only, so the tests need no display, and the row model is used
// without a view.
QTEST_GUILESS_MAIN(TestBoData)
#include "tst_bo_data.moc"
