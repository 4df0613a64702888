// The customer grid read a page at a time: every order gives exactly the rows
// of the unpaged statement in the same order (ties, NULLs, mixed case, a
// timestamp with microseconds, rows changed between pages), the follow-up
// counts of the rows read equal the per-row count, the figures equal the
// statistics over the whole list, the paging model keeps selections and puts
// changed rows in place, and only the latest background statement reports.
// Built twice: on SQLite, and on the PostgreSQL server named by
// KIRUNE_TEST_PG_URL.
#include "common/BoFixture.h"

#include "backoffice/data/BackgroundQuery.h"
#include "backoffice/data/CustomerPages.h"
#include "backoffice/data/ListPages.h"
#include "backoffice/data/PagedRowModel.h"

#include <QItemSelectionModel>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

using namespace kirune;
using namespace kirune::test;

namespace {

QList<qint64> nos(const TRowSet &r)
{
    QList<qint64> out;
    for (int i = 0; i < r.Count(); ++i) out << r.Value(i, QStringLiteral("No")).toLongLong();
    return out;
}

// Every row of the pages of `limit` rows, as the grid would read them.
TRowSet readPaged(TCustomerPages &pages, int limit, int *pageCount = nullptr)
{
    TRowSet all;
    QVector<QVariant> after;
    int n = 0;
    for (;;) {
        TRowSet page = pages.Page(after, limit);
        ++n;
        if (all.Fields.isEmpty()) all.Fields = page.Fields;
        all.Rows += page.Rows;
        if (page.Count() < limit) break;
        after = pages.Query().KeyOf(page, page.Count() - 1);
        if (n > 1000) break; // never ends: the test fails below
    }
    if (pageCount) *pageCount = n;
    return all;
}

// Every row of a list's pages of `limit` rows.
TRowSet readList(IPageSource &pages, int limit)
{
    TRowSet all;
    QVector<QVariant> after;
    for (int n = 0; n < 1000; ++n) {
        TRowSet page = pages.Page(after, limit);
        if (all.Fields.isEmpty()) all.Fields = page.Fields;
        all.Rows += page.Rows;
        if (page.Count() < limit) break;
        after = pages.KeyOf(page, page.Count() - 1);
    }
    return all;
}

QStringList column(const TRowSet &r, const QString &field)
{
    QStringList out;
    for (int i = 0; i < r.Count(); ++i) {
        const QVariant v = r.Value(i, field);
        out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(kirune::TCustomerFilter)
Q_DECLARE_METATYPE(kirune::TRowSet)

class TestBoPaging : public QObject {
    Q_OBJECT

    TBoFixture F;
    QString m_pgUrl;
    TBoUser admin = TBoFixture::User(QStringLiteral("a001"), 99, QString());
    TBoUser staff = TBoFixture::User(QStringLiteral("s001"), 3, QStringLiteral("0001"));
    TBoUser adviser = TBoFixture::User(QStringLiteral("w001"), 4, QStringLiteral("0001"));

    TBoStores &D() { return F.Data(); }
    void exec(const QString &sql, const QVariantList &p = {}) { F.Dm().Exec(sql, p); }
    QVariant at(const QString &text)
    {
        if (text.isEmpty()) return F.Dm().Dialect().DateTimeValue(QDateTime());
        // Text on both engines: PostgreSQL reads it into the timestamp with its microseconds.
        return text;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<kirune::TRowSet>();
        if (TBoFixture::Postgres()) {
            KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", given, "scripts/test starts a PostgreSQL server");
            QString err;
            m_pgUrl = TBoFixture::PrepareOwnPgDatabase(given, QStringLiteral("kirune_bo_paging_test"), &err);
            QVERIFY2(!m_pgUrl.isEmpty(), qPrintable(err));
        }
        QString err;
        QVERIFY2(F.Start(m_pgUrl, &err), qPrintable(err));
        // Owners in three departments, one without a department (NULL), one
        // whose department sorts between the others by case.
        const QStringList owners = {QStringLiteral("w001"), QStringLiteral("w002:0001"), QStringLiteral("w003:0002"),
                                    QStringLiteral("W004:0002"), QStringLiteral("s002:0002"), QStringLiteral("w005:"),
                                    QStringLiteral("w006:000a")};
        for (const QString &o : owners) {
            if (!o.contains(QLatin1Char(':'))) continue;
            const QString id = o.section(QLatin1Char(':'), 0, 0), dept = o.section(QLatin1Char(':'), 1);
            exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, UpOperID, Mobile1) VALUES (?, ?, ?, ?, ?, '')"),
                 {id, id.toUpper() == id ? QStringLiteral("Bob") : QStringLiteral("bob"), id.startsWith(QLatin1Char('s')) ? 3 : 4,
                  dept.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(dept), QStringLiteral("w001")});
        }
        const QStringList ownerIds = {QStringLiteral("w001"), QStringLiteral("w002"), QStringLiteral("w003"), QStringLiteral("W004"),
                                      QStringLiteral("s002"), QStringLiteral("w005"), QStringLiteral("w006")};
        const QStringList names = {QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QStringLiteral("beta"),
                                   QString(), QStringLiteral("张三"), QStringLiteral("_x"), QStringLiteral("%y")};
        const QStringList regs = {QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("2026-03-01 10:00:00.123456"),
                                  QStringLiteral("2026-03-01 10:00:00.123457"), QString(), QStringLiteral("2025-12-31 23:59:59")};
        // 70 customers, each with an account of its own.
        for (int i = 0; i < 70; ++i) {
            const QString acc = QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
            exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, Mobile1, logintimes) VALUES (?, ?, 1, '0001', '', ?)"),
                 {acc, acc, i % 4});
            const QString name = names[i % names.size()];
            const QVariant money = i % 9 == 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant((i * 7) % 5 * 10);
            exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, Moneys, RegDate, Property, IfTrade,"
                                " IfZentavo, IfCapiManage, IfStock, Mobile1, qq, OpenDate) VALUES (?, ?, '', ?, ?, ?, 0, ?, ?, 0, 0, ?, '', ?)"),
                 {acc, ownerIds[i % ownerIds.size()], name.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(name), money,
                  at(regs[i % regs.size()]), i % 2, i % 3 == 0 ? 1 : 0,
                  i % 6 == 0 ? QVariant(QMetaType(QMetaType::QString)) : QVariant(QStringLiteral("139%1").arg(i % 11)),
                  at(i % 4 == 0 ? QString() : regs[(i + 1) % regs.size()])});
        }
        // Follow-ups: 0 to 3 per customer.
        const TRowSet all = F.Dm().Select(QStringLiteral("SELECT No FROM t_customer"));
        for (int r = 0; r < all.Count(); ++r)
            for (int k = 0; k < r % 4; ++k)
                exec(QStringLiteral("INSERT INTO t_custtrace (CustNo, tracedate, tracecont) VALUES (?, ?, 'call')"),
                     {all.Rows[r][0], at(QStringLiteral("2026-03-02 10:00:00"))});
        // The other lists: follow-ups on tied days and without a day,
        // accounts registered at tied times or never, one account's logins
        // and the top-ups of a few accounts, with ties and NULLs likewise.
        exec(QStringLiteral("UPDATE t_custtrace SET tracedate = NULL WHERE No % 5 = 0"));
        exec(QStringLiteral("UPDATE t_custtrace SET tracedate = ? WHERE No % 5 = 1"), {at(regs[2])});
        for (int i = 0; i < 70; ++i)
            exec(QStringLiteral("UPDATE t_operator SET RegDate = ?, DeptID = ? WHERE OperID = ?"),
                 {at(regs[i % regs.size()]), i % 6 == 0 ? QStringLiteral("0002") : QStringLiteral("0001"),
                  QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'))});
        for (int i = 0; i < 23; ++i) {
            exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES ('k001', ?, ?, ?)"),
                 {at(regs[i % regs.size()]), at(regs[(i + 2) % regs.size()]), i % 3});
            exec(QStringLiteral("INSERT INTO T_SmsManage_Operator (IDate, IOperID, INums, IRemark) VALUES (?, ?, ?, ?)"),
                 {at(regs[i % regs.size()]), QStringLiteral("k%1").arg(i % 9 * 5 + 1, 3, 10, QLatin1Char('0')), i % 4,
                  i % 3 == 0 ? QVariant(QMetaType(QMetaType::QString)) : QVariant(names[i % names.size()])});
        }
    }
    void cleanupTestCase()
    {
        TBackgroundQuery::WaitForAll(30000);
        F.Stop();
        TBoFixture::DropStaffLogins(m_pgUrl);
    }

    void pagesGiveTheUnpagedRows_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<int>("who"); // 0 administrator, 1 staff, 2 adviser
        QTest::addColumn<TCustomerFilter>("filter");
        QTest::addColumn<int>("limit");
        TCustomerFilter none;
        TCustomerFilter search;
        search.Search = QStringLiteral("a");
        TCustomerFilter rich;
        rich.FundsOp = 1;
        rich.Funds2 = 10;
        const QStringList sorts = {QString(), QStringLiteral("CustName ASC"), QStringLiteral("CustName DESC"),
                                   QStringLiteral("RegDate ASC"), QStringLiteral("RegDate DESC"), QStringLiteral("Moneys ASC"),
                                   QStringLiteral("Moneys DESC"), QStringLiteral("tracenum DESC"), QStringLiteral("tracenum ASC"),
                                   QStringLiteral("deptid ASC"), QStringLiteral("bopername DESC"), QStringLiteral("Mobile1 ASC"),
                                   QStringLiteral("OpenDate DESC"), QStringLiteral("logintimes ASC"), QStringLiteral("No DESC")};
        for (const QString &s : sorts)
            for (int limit : {1, 4, 7})
                QTest::addRow("admin %s by %d", qPrintable(s.isEmpty() ? QStringLiteral("default") : s), limit) << s << 0 << none << limit;
        TCustomerFilter oneOwner;
        oneOwner.Owner = QStringLiteral("w002");
        QTest::newRow("staff default") << QString() << 1 << none << 3;
        QTest::newRow("staff one owner default") << QString() << 1 << oneOwner << 3;
        QTest::newRow("admin one owner by name") << QStringLiteral("CustName ASC") << 0 << oneOwner << 4;
        QTest::newRow("staff by name") << QStringLiteral("CustName DESC") << 1 << none << 2;
        QTest::newRow("adviser default") << QString() << 2 << none << 2;
        QTest::newRow("admin search default") << QString() << 0 << search << 3;
        QTest::newRow("admin search by date") << QStringLiteral("RegDate ASC") << 0 << search << 2;
        QTest::newRow("admin funds by funds") << QStringLiteral("Moneys DESC") << 0 << rich << 5;
        QTest::newRow("page as large as the list") << QString() << 0 << none << 77;
    }
    void pagesGiveTheUnpagedRows()
    {
        QFETCH(QString, sort);
        QFETCH(int, who);
        QFETCH(TCustomerFilter, filter);
        QFETCH(int, limit);
        const TBoUser u = who == 0 ? admin : who == 1 ? staff : adviser;
        TCustomerPages pages(D().Customers, u, filter, TCustomerSort::FromText(sort));
        const TRowSet unpaged = F.Dm().Select(pages.Query().Unpaged());
        int pageCount = 0;
        const TRowSet paged = readPaged(pages, limit, &pageCount);
        QVERIFY(unpaged.Count() > 0);
        QCOMPARE(nos(paged), nos(unpaged));
        QCOMPARE(pageCount, unpaged.Count() / limit + 1);
        // The same rows as the window's own statement, with the same follow-up counts.
        const TRowSet list = D().Customers.CustomerList(u, filter);
        QMap<qint64, qint64> counts;
        for (int i = 0; i < list.Count(); ++i)
            counts.insert(list.Value(i, QStringLiteral("No")).toLongLong(), list.Value(i, QStringLiteral("tracenum")).toLongLong());
        QList<qint64> want = counts.keys(), got = nos(paged);
        std::sort(got.begin(), got.end());
        QCOMPARE(got, want);
        for (int i = 0; i < paged.Count(); ++i)
            QCOMPARE(paged.Value(i, QStringLiteral("tracenum")).toLongLong(), counts.value(paged.Value(i, QStringLiteral("No")).toLongLong()));
        // Every field as the window's statement reads it.
        for (int i = 0; i < paged.Count(); ++i) {
            const int j = nos(list).indexOf(paged.Value(i, QStringLiteral("No")).toLongLong());
            for (const QString &f : list.Fields)
                QCOMPARE(paged.Value(i, f).toString(), list.Value(j, f).toString());
        }
        if (sort.isEmpty()) {
            // The default order refines the window's own (department, owner, newest first).
            TBoStatement own = D().Customers.CustomerListStatement(u, filter);
            own.Sql += TCustomerStore::CustomerListOrder();
            const TRowSet ordered = F.Dm().Select(own);
            auto keys = [](const TRowSet &r) {
                QStringList k;
                for (int i = 0; i < r.Count(); ++i)
                    k << r.Value(i, QStringLiteral("deptid")).toString() + QLatin1Char('|') + r.Value(i, QStringLiteral("BOperID")).toString()
                             + QLatin1Char('|') + TBoDialect::ReadDateTime(r.Value(i, QStringLiteral("RegDate"))).toString(Qt::ISODateWithMs);
                return k;
            };
            QCOMPARE(keys(paged), keys(ordered));
        }
    }

    // Rows added, changed and deleted between two pages: the later pages are
    // the rows that now come after the last row read; none twice.
    void rowsChangedBetweenPages()
    {
        TCustomerPages pages(D().Customers, admin, {});
        TRowSet first = pages.Page({}, 10);
        QCOMPARE(first.Count(), 10);
        const QVector<QVariant> last = pages.Query().KeyOf(first, 9);
        const TRowSet before = F.Dm().Select(pages.Query().Unpaged());
        // Delete a row not read yet, move one read to the end, add one.
        const qint64 unread = before.Value(20, QStringLiteral("No")).toLongLong();
        const qint64 read = first.Value(3, QStringLiteral("No")).toLongLong();
        exec(QStringLiteral("DELETE FROM t_customer WHERE No = ?"), {unread});
        exec(QStringLiteral("UPDATE t_customer SET BOperID = 'w006' WHERE No = ?"), {read});
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, Mobile1) VALUES ('k900', 'k900', 1, '0001', '')"));
        exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, CustName, RegDate) VALUES ('k900', 'w001', 'new', ?)"),
             {at(QStringLiteral("2026-04-01 00:00:00"))});
        TRowSet rest;
        QVector<QVariant> after = last;
        for (;;) {
            const TRowSet page = pages.Page(after, 6);
            rest.Rows += page.Rows;
            rest.Fields = page.Fields;
            if (page.Count() < 6) break;
            after = pages.Query().KeyOf(page, page.Count() - 1);
        }
        const TRowSet now = F.Dm().Select(pages.Query().Unpaged());
        const QList<qint64> nowNos = nos(now);
        // The later pages are the rows that now follow the last row read.
        QList<qint64> expected;
        bool pastLast = false;
        const qint64 lastNo = first.Value(9, QStringLiteral("No")).toLongLong();
        for (qint64 n : nowNos) {
            if (pastLast) expected << n;
            if (n == lastNo) pastLast = true;
        }
        QCOMPARE(nos(rest), expected);
        QVERIFY(!nos(rest).contains(unread));
        QVERIFY(nos(rest).contains(read)); // moved behind the page: read again where it now is
        exec(QStringLiteral("DELETE FROM t_customer WHERE OperID = 'k900'"));
        exec(QStringLiteral("DELETE FROM t_operator WHERE OperID = 'k900'"));
        exec(QStringLiteral("UPDATE t_customer SET BOperID = ? WHERE No = ?"), {first.Value(3, QStringLiteral("BOperID")), read});
    }

    void figuresEqualTheStatisticsOfTheList_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<TCustomerFilter>("filter");
        TCustomerFilter none, search, nothing;
        search.Search = QStringLiteral("al");
        nothing.Search = QStringLiteral("no such customer");
        QTest::newRow("admin") << 0 << none;
        QTest::newRow("staff") << 1 << none;
        QTest::newRow("adviser") << 2 << none;
        QTest::newRow("search") << 0 << search;
        QTest::newRow("empty list") << 0 << nothing;
    }
    void figuresEqualTheStatisticsOfTheList()
    {
        QFETCH(int, who);
        QFETCH(TCustomerFilter, filter);
        const TBoUser u = who == 0 ? admin : who == 1 ? staff : adviser;
        const TCustomerTotals t = TCustomerPages(D().Customers, u, filter).Statistics();
        const TCustomerTotals held = TCustomerStore::Totals(D().Customers.CustomerList(u, filter));
        QCOMPARE(t.Rows, held.Rows);
        QCOMPARE(t.Moneys, held.Moneys);
        QCOMPARE(t.NotOpened, held.NotOpened);
        QCOMPARE(t.Opened, held.Opened);
        QCOMPARE(t.Key, held.Key);
        QCOMPARE(t.Trading, held.Trading);
    }

    // The model reads pages as asked, keeps a selection across them, puts a
    // changed row in place, drops a deleted one, and never shows a row twice.
    void modelPagesSelectionAndChanges()
    {
        TPagedRowModel m;
        m.SetColumns({{QStringLiteral("CustName"), QStringLiteral("客户姓名")}, {QStringLiteral("Moneys"), QStringLiteral("资金量")}});
        m.SetPageSize(8);
        m.Start(std::make_shared<TCustomerPageSource>(D().Customers, admin, TCustomerFilter()));
        QCOMPARE(m.rowCount(), 8);
        QVERIFY(m.canFetchMore({}));
        m.fetchMore({});
        m.fetchMore({});
        QCOMPARE(m.rowCount(), 24);
        QItemSelectionModel sel(&m);
        const QList<int> picked = {2, 13, 22};
        QVariantList ids;
        for (int r : picked) {
            sel.select(m.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ids << m.Value(r, QStringLiteral("No"));
        }
        // Change the picked rows: the first gets more money, the second moves
        // to another owner (elsewhere in the order), the third is deleted.
        exec(QStringLiteral("UPDATE t_customer SET Moneys = 999 WHERE No = ?"), {ids[0]});
        exec(QStringLiteral("UPDATE t_customer SET BOperID = 'w006' WHERE No = ?"), {ids[1]});
        exec(QStringLiteral("DELETE FROM t_custtrace WHERE CustNo = ?"), {ids[2]});
        exec(QStringLiteral("DELETE FROM t_customer WHERE No = ?"), {ids[2]});
        const int row = m.ReadRowsAgain(ids);
        QCOMPARE(row, 2);
        QCOMPARE(m.Value(2, QStringLiteral("Moneys")).toInt(), 999);
        QCOMPARE(m.rowCount(), 23);
        QCOMPARE(m.RowOf(ids[2]), -1);
        QCOMPARE(m.Value(13, QStringLiteral("BOperID")).toString(), QStringLiteral("w006")); // in place
        QCOMPARE(sel.selectedRows().size(), 2);
        // Read to the end: every row once; the moved row is not read twice.
        QVERIFY(m.FetchAll());
        QVERIFY(m.AtEnd() && !m.canFetchMore({}));
        QList<qint64> held = nos(m.Rows());
        QList<qint64> unique = held;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        QCOMPARE(unique.size(), held.size());
        QCOMPARE(held.size(), F.Dm().Select(TCustomerPages(D().Customers, admin, {}).Query().Unpaged()).Count());
        // A title click sorts on the server and starts from the top.
        m.SortByTitle(1);
        QCOMPARE(m.rowCount(), 8);
        QCOMPARE(m.Caption(1), QStringLiteral("↑资金量"));
        m.SortByTitle(1);
        QVERIFY(m.FetchAll());
        int top = 0; // NULLs first on PostgreSQL, last on SQLite
        while (top < m.Count() && m.Value(top, QStringLiteral("Moneys")).isNull()) ++top;
        QCOMPARE(m.Value(top, QStringLiteral("Moneys")).toInt(), 999);
        // A new customer is put first until the list is read again.
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, Mobile1) VALUES ('k901', 'k901', 1, '0001', '')"));
        const qint64 added = F.Dm().Insert(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, CustName, Moneys) VALUES ('k901', 'w001', 'added', 1)"),
                                           {}, QStringLiteral("t_customer"), QStringLiteral("No"));
        QCOMPARE(m.ReadRowsAgain({added}), 0);
        QVERIFY(m.FetchAll());
        held = nos(m.Rows());
        QCOMPARE(held.count(added), 1);
        exec(QStringLiteral("DELETE FROM t_customer WHERE No = ?"), {added});
        exec(QStringLiteral("DELETE FROM t_operator WHERE OperID = 'k901'"));
    }

    // Of two background runs, only the later one reports.
    void supersededRunNeverReports()
    {
        TBackgroundQuery q;
        QSignalSpy done(&q, &TBackgroundQuery::Finished);
        const TCustomerPages all(D().Customers, admin, {});
        TCustomerFilter f;
        f.Search = QStringLiteral("beta");
        const TCustomerPages some(D().Customers, admin, f);
        q.Run(F.Dm(), all.StatisticsStatement());
        q.Run(F.Dm(), some.StatisticsStatement());
        QVERIFY(q.Busy());
        QTRY_VERIFY_WITH_TIMEOUT(!q.Busy(), 30000);
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
        const TCustomerTotals t = TCustomerPages::ReadStatistics(done[0][0].value<TRowSet>());
        QCOMPARE(t.Rows, TCustomerStore::Totals(D().Customers.CustomerList(admin, f)).Rows);
        // A dropped run reports nothing.
        q.Run(F.Dm(), all.StatisticsStatement());
        q.Drop();
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
    }

    // The follow-up report, the account list, a login log and the top-up
    // log: each order pages to exactly the rows of the unpaged statement,
    // which are the rows of the list as read whole; the own order keeps the
    // list's order.
    std::shared_ptr<TListPages> list(const QString &which, const TBoUser &u)
    {
        if (which == QLatin1String("report")) return TraceReportPages(D().Customers, u, QString(), QString());
        if (which == QLatin1String("accounts")) return AccountPages(D().Accounts, u, {});
        if (which == QLatin1String("logins")) return LoginLogPages(D().Logs, u, QStringLiteral("k001"));
        return TopUpLogPages(D().Accounts, u);
    }
    TRowSet whole(const QString &which, const TBoUser &u)
    {
        if (which == QLatin1String("report")) return D().Customers.TraceReport(u, QString(), QString());
        if (which == QLatin1String("accounts")) return D().Accounts.Accounts(u, {});
        if (which == QLatin1String("logins")) return D().Logs.LoginLog(u, QStringLiteral("k001"));
        return D().Accounts.TopUpLog(u);
    }
    void listPagesGiveTheUnpagedRows_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<int>("who");
        QTest::addColumn<int>("limit");
        const QMap<QString, QStringList> sorts = {
            {QStringLiteral("report"), {QString(), QStringLiteral("custname ASC"), QStringLiteral("custname DESC"),
                                        QStringLiteral("tracedate ASC"), QStringLiteral("opername DESC"), QStringLiteral("mobile1 ASC")}},
            {QStringLiteral("accounts"), {QString(), QStringLiteral("OperName ASC"), QStringLiteral("RegDate ASC"),
                                          QStringLiteral("RegDate DESC"), QStringLiteral("custname DESC"), QStringLiteral("OperID DESC")}},
            {QStringLiteral("logins"), {QString(), QStringLiteral("DownLoginDate ASC"), QStringLiteral("OnLineTimes DESC")}},
            {QStringLiteral("topups"), {QString(), QStringLiteral("IRemark ASC"), QStringLiteral("IRemark DESC"), QStringLiteral("INums ASC")}}};
        for (auto it = sorts.begin(); it != sorts.end(); ++it)
            for (const QString &s : it.value())
                for (int who : {0, 1})
                    for (int limit : {1, 4})
                        QTest::addRow("%s %s %s by %d", qPrintable(it.key()), who ? "staff" : "admin",
                                      qPrintable(s.isEmpty() ? QStringLiteral("own order") : s), limit)
                            << it.key() << s << who << limit;
        QTest::newRow("report adviser") << QStringLiteral("report") << QString() << 2 << 3;
    }
    void listPagesGiveTheUnpagedRows()
    {
        QFETCH(QString, which);
        QFETCH(QString, sort);
        QFETCH(int, who);
        QFETCH(int, limit);
        const TBoUser u = who == 0 ? admin : who == 1 ? staff : adviser;
        auto pages = list(which, u);
        pages->SetSort(sort);
        const TRowSet unpaged = F.Dm().Select(pages->Query().Unpaged());
        const TRowSet paged = readList(*pages, limit);
        const QString id = pages->UniqueField();
        QVERIFY(unpaged.Count() > 0);
        QCOMPARE(column(paged, id), column(unpaged, id));
        // The same rows as the list read whole, every field alike.
        const TRowSet old = whole(which, u);
        QStringList want = column(old, id), got = column(paged, id);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, want);
        for (int i = 0; i < paged.Count(); ++i) {
            const int j = column(old, id).indexOf(column(paged, id)[i]);
            for (const QString &f : old.Fields)
                QCOMPARE(paged.Value(i, f).toString(), old.Value(j, f).toString());
        }
        // A title's sort follows its values (the tie-breaker decides among equals).
        const TCustomerSort s = TCustomerSort::FromText(sort);
        if (!s.Field.isEmpty()) {
            const QString field = s.Field;
            QCOMPARE(pages->Query().Keys().first().Expr, QStringLiteral("q.") + field.toLower());
        } else {
            // The own order refines the order of the list read whole.
            const QMap<QString, QStringList> lead = {{QStringLiteral("report"), {QStringLiteral("tracedate"), QStringLiteral("custname")}},
                                                     {QStringLiteral("accounts"), {QStringLiteral("RegDate"), QStringLiteral("DeptID"), QStringLiteral("OperID")}},
                                                     {QStringLiteral("logins"), {QStringLiteral("UpLoginDate")}},
                                                     {QStringLiteral("topups"), {QStringLiteral("IDate")}}};
            for (const QString &f : lead.value(which)) {
                QStringList a = column(paged, f), b = column(old, f);
                if (f.contains(QLatin1String("date"), Qt::CaseInsensitive)) {
                    a.clear();
                    b.clear();
                    for (int i = 0; i < paged.Count(); ++i) a << TBoDialect::ReadDateTime(paged.Value(i, f)).toString(Qt::ISODateWithMs);
                    for (int i = 0; i < old.Count(); ++i) b << TBoDialect::ReadDateTime(old.Value(i, f)).toString(Qt::ISODateWithMs);
                }
                QCOMPARE(a, b);
            }
        }
    }

    // A scope change between two pages of the follow-up report: a customer
    // moved out of the staff member's department takes its follow-ups out
    // of the later pages; one moved in brings its own; none read twice.
    void listScopeChangeBetweenPages()
    {
        auto pages = list(QStringLiteral("report"), staff);
        const TRowSet first = pages->Page({}, 5);
        QCOMPARE(first.Count(), 5);
        const QVector<QVariant> last = pages->KeyOf(first, 4);
        // Owners w001 and w002 are in 0001 (staff's), w003 in 0002. The owner
        // of the last row read stays; the other one leaves, w003 comes in.
        const QString leaving = first.Value(4, QStringLiteral("operid")).toString() == QLatin1String("w002") ? QStringLiteral("w001")
                                                                                                      : QStringLiteral("w002");
        exec(QStringLiteral("UPDATE t_operator SET DeptID = '0002' WHERE OperID = ?"), {leaving});
        exec(QStringLiteral("UPDATE t_operator SET DeptID = '0001' WHERE OperID = 'w003'"));
        TRowSet rest;
        QVector<QVariant> after = last;
        for (;;) {
            const TRowSet page = pages->Page(after, 3);
            rest.Rows += page.Rows;
            rest.Fields = page.Fields;
            if (page.Count() < 3) break;
            after = pages->KeyOf(page, page.Count() - 1);
        }
        const TRowSet now = F.Dm().Select(pages->Query().Unpaged());
        QStringList expected;
        bool past = false;
        const QString lastNo = first.Value(4, QStringLiteral("no")).toString();
        for (const QString &n : column(now, QStringLiteral("no"))) {
            if (past) expected << n;
            if (n == lastNo) past = true;
        }
        exec(QStringLiteral("UPDATE t_operator SET DeptID = '0001' WHERE OperID = ?"), {leaving});
        exec(QStringLiteral("UPDATE t_operator SET DeptID = '0002' WHERE OperID = 'w003'"));
        QVERIFY(past);
        QCOMPARE(column(rest, QStringLiteral("no")), expected);
        QVERIFY(column(rest, QStringLiteral("operid")).contains(QStringLiteral("w003")));
        QVERIFY(!column(rest, QStringLiteral("operid")).contains(leaving));
    }

    // The account list in a paging model: an account changed on a later
    // page is put in place, a renamed one replaces its old ID, a deleted one
    // leaves; reading on shows none twice.
    void accountListEditsInPlace()
    {
        TPagedRowModel m;
        m.SetColumns({{QStringLiteral("OperID"), QStringLiteral("用户账号")}, {QStringLiteral("OperName"), QStringLiteral("用户昵称")}});
        m.SetPageSize(5);
        m.Start(AccountPages(D().Accounts, admin, {}));
        m.fetchMore({});
        QCOMPARE(m.rowCount(), 10);
        QItemSelectionModel sel(&m);
        sel.select(m.index(7, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString changed = m.Value(7, QStringLiteral("OperID")).toString();
        const QString renamed = m.Value(2, QStringLiteral("OperID")).toString();
        const QString deleted = m.Value(4, QStringLiteral("OperID")).toString();
        exec(QStringLiteral("UPDATE t_operator SET OperName = 'changed' WHERE OperID = ?"), {changed});
        QCOMPARE(m.ReadRowsAgain({changed}), 7);
        QCOMPARE(m.Value(7, QStringLiteral("OperName")).toString(), QStringLiteral("changed"));
        QCOMPARE(sel.selectedRows().value(0).row(), 7);
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, Mobile1, RegDate) SELECT 'zz9', OperName, Type,"
                            " DeptID, Mobile1, RegDate FROM t_operator WHERE OperID = ?"),
             {renamed});
        exec(QStringLiteral("UPDATE t_customer SET OperID = 'zz9' WHERE OperID = ?"), {renamed});
        exec(QStringLiteral("DELETE FROM t_operator WHERE OperID = ?"), {renamed});
        QCOMPARE(m.ReadRowsAgain({QStringLiteral("zz9"), renamed}), 0); // not held yet: first
        QCOMPARE(m.RowOf(renamed), -1);
        m.DropRows({deleted}); // as after "删除" (the record itself is kept for the other tests)
        QCOMPARE(m.rowCount(), 9);
        QVERIFY(m.FetchAll());
        QStringList ids = column(m.Rows(), QStringLiteral("OperID"));
        QCOMPARE(ids.count(QStringLiteral("zz9")), 1);
        QCOMPARE(ids.count(changed), 1);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), m.rowCount());
        // Put back as they were.
        exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, Mobile1, RegDate) SELECT ?, OperName, Type,"
                            " DeptID, Mobile1, RegDate FROM t_operator WHERE OperID = 'zz9'"),
             {renamed});
        exec(QStringLiteral("UPDATE t_customer SET OperID = ? WHERE OperID = 'zz9'"), {renamed});
        exec(QStringLiteral("DELETE FROM t_operator WHERE OperID = 'zz9'"));
        exec(QStringLiteral("UPDATE t_operator SET OperName = OperID WHERE OperID = ?"), {changed});
    }

    // The follow-up report's total counted by the database equals the rows
    // of the report read whole (what the window used to count).
    void traceReportTotalFromTheDatabase_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("owner");
        QTest::newRow("admin") << 0 << QString();
        QTest::newRow("staff") << 1 << QString();
        QTest::newRow("adviser") << 2 << QString();
        QTest::newRow("one owner") << 0 << QStringLiteral("w003");
        QTest::newRow("no follow-ups") << 0 << QStringLiteral("nobody");
    }
    void traceReportTotalFromTheDatabase()
    {
        QFETCH(int, who);
        QFETCH(QString, owner);
        const TBoUser u = who == 0 ? admin : who == 1 ? staff : adviser;
        auto pages = TraceReportPages(D().Customers, u, owner, QString());
        const TRowSet total = F.Dm().Select(TraceReportFigures(*pages));
        QCOMPARE(total.Rows.value(0).value(0).toLongLong(), qint64(D().Customers.TraceReport(u, owner, QString()).Count()));
    }

    // The login chart's figures come counted by day from the database: the
    // same as counting the distinct accounts of each day over the raw rows.
    void loginChartCountedByTheDatabase_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("owner");
        QTest::newRow("admin") << 0 << QString();
        QTest::newRow("admin one owner") << 0 << QStringLiteral("w002");
        QTest::newRow("staff") << 1 << QString();
        QTest::newRow("adviser") << 2 << QString();
        QTest::newRow("owner without logins") << 0 << QStringLiteral("nobody");
    }
    void loginChartCountedByTheDatabase()
    {
        QFETCH(int, who);
        QFETCH(QString, owner);
        const TBoUser u = who == 0 ? admin : who == 1 ? staff : adviser;
        // More accounts on the days of k001's logins, one of them twice a day.
        if (F.Dm().Scalar(QStringLiteral("SELECT count(*) FROM t_login_log WHERE operid <> 'k001'")).toInt() == 0)
            for (int i = 2; i < 30; ++i)
                for (int k = 0; k < (i % 3 == 0 ? 2 : 1); ++k)
                    exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, OnLineTimes) VALUES (?, ?, 1)"),
                         {QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')),
                          at(i % 2 ? QStringLiteral("2026-03-01 08:00:00") : QStringLiteral("2025-12-31 09:30:00"))});
        const QDate from(2025, 12, 1), to(2026, 3, 31);
        const QVector<TLoginDay> chart = D().Logs.LoginChart(u, owner, from, to);
        // The raw rows of the period, counted here.
        const TRowSet raw = F.Dm().Select(QStringLiteral("SELECT a.operid, a.UpLoginDate, b.BOperID FROM t_login_log a"
                                                         " JOIN t_customer b ON a.operid = b.OperID"));
        QMap<QDate, QSet<QString>> byDay;
        for (int i = 0; i < raw.Count(); ++i) {
            const QDateTime t = TBoDialect::ReadDateTime(raw.Value(i, QStringLiteral("UpLoginDate")));
            if (!t.isValid() || t.date() < from || t.date() > to) continue;
            const QString boss = raw.Value(i, QStringLiteral("BOperID")).toString();
            if (!owner.isEmpty() && u.IsStaff() && boss != owner) continue;
            if ((owner.isEmpty() || !u.IsStaff()) && u.Type == 4 && boss != u.OperID) continue;
            byDay[t.date()].insert(raw.Value(i, QStringLiteral("operid")).toString());
        }
        QVector<TLoginDay> want;
        for (auto it = byDay.begin(); it != byDay.end(); ++it) want.append({it.key(), int(it.value().size())});
        QCOMPARE(chart.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(chart[i].Day, want[i].Day);
            QCOMPARE(chart[i].Count, want[i].Count);
        }
        if (owner.isEmpty() && who == 0) QVERIFY(want.size() >= 2);
    }

    // A search as typed reads its first page away from the window: a search
    // superseded by a newer one never fills the grid with its rows, even
    // when it answers last; the grid then pages on from the newer one.
    void supersededSearchNeverFillsTheGrid()
    {
        TBackgroundQuery q;
        QSignalSpy done(&q, &TBackgroundQuery::Finished);
        const auto firstPage = [this](const QString &text, int delayMs) {
            TCustomerFilter f;
            f.Search = text;
            const TBoUser u = admin;
            return [u, f, delayMs](TdmMain &dm) {
                QThread::msleep(delayMs);
                TCustomerStore data(dm);
                return TCustomerPages(data, u, f).Page({}, 3);
            };
        };
        q.RunWith(F.Dm(), firstPage(QStringLiteral("alpha"), 1500)); // the old search answers last
        q.RunWith(F.Dm(), firstPage(QStringLiteral("beta"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(!q.Busy(), 30000);
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
        TCustomerFilter beta;
        beta.Search = QStringLiteral("beta");
        TPagedRowModel m;
        m.SetColumns({{QStringLiteral("CustName"), QStringLiteral("客户姓名")}});
        m.SetPageSize(3);
        m.StartWith(std::make_shared<TCustomerPageSource>(D().Customers, admin, beta), done[0][0].value<TRowSet>());
        QVERIFY(m.FetchAll());
        QCOMPARE(nos(m.Rows()), nos(F.Dm().Select(TCustomerPages(D().Customers, admin, beta).Query().Unpaged())));
        QVERIFY(m.Count() > 3);
        for (int i = 0; i < m.Count(); ++i) QCOMPARE(m.Value(i, QStringLiteral("CustName")).toString(), QStringLiteral("beta"));
    }

    // Hostile text in the search and a sort field the grid does not know:
    // values stay values, an unknown field gives the default order.
    void hostileSearchAndUnknownSort()
    {
        TCustomerFilter f;
        f.Search = QStringLiteral("'; DROP TABLE t_customer; --");
        TCustomerPages pages(D().Customers, admin, f, TCustomerSort::FromText(QStringLiteral("CustName; DROP TABLE t_customer ASC")));
        QCOMPARE(pages.Page({}, 5).Count(), 0);
        QVERIFY(!TCustomerPages::Sortable(QStringLiteral("CustName; DROP TABLE t_customer")));
        QVERIFY(F.Dm().Scalar(QStringLiteral("SELECT count(*) FROM t_customer")).toInt() > 0);
        QCOMPARE(pages.Query().Keys().size(), 4);
        // The other lists take only their own fields' names as a sort.
        auto accounts = AccountPages(D().Accounts, admin, {});
        for (const QString &bad : {QStringLiteral("OperID; DROP TABLE t_operator ASC"), QStringLiteral("PassWord ASC"),
                                   QStringLiteral("q.OperID ASC"), QStringLiteral("1 ASC")}) {
            accounts->SetSort(bad);
            QCOMPARE(accounts->Query().Keys().size(), 3); // the own order
        }
        QVERIFY(readList(*accounts, 50).Count() > 0);
    }
};

QTEST_GUILESS_MAIN(TestBoPaging)
#include "tst_bo_paging.moc"
