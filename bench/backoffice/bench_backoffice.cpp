// The back office on a large central database: 100,000 customers (or
// --customers N), five follow-ups per customer and 1,000,000 logins. Prints the time of opening the customer
// window as the administrator, a query, a title-click sort, the statistics
// and a 31-day login chart, each beside the form the statements originally
// had (statistics as five sub-queries over the list, days compared as text).
// The customer grid is measured both ways: every row read before the first
// is shown (the list as one statement), and read a page at a time (the
// first screen, the figures from their own statement, scrolling to the end,
// a server-side title sort and a prefix search).
// Above 100,000 customers the whole-list forms are not measured (they hold
// every row) and the paged window is measured as the administrator and as
// a department's customer service: first screen and figures (median of 5),
// scrolling to the end (every screen, once), memory after opening and after
// scrolling, a title sort and a prefix search (median of 5), and the
// follow-up report's first screen and total.
//   bench_backoffice [--pg postgresql://user:pw@host:port/db] [--keep DIR] [--customers N] [--scroll-limit SCREENS]
// Without --pg it runs on SQLite in a temporary folder (with --keep, in DIR,
// where a database filled earlier is used again); with it, on a fresh
// schema of that PostgreSQL database (everything in it is dropped), unless
// --keep is given and the database already holds N customers. Account IDs
// are at most six characters: up to 100,000 customers "c" and five digits,
// above that six digits (so at most 1,000,000 customers). On
// PostgreSQL it also opens the customer window signed in as staff logins,
// under the database's row-level security (the administrator, and customer
// service of one department), against the shared back-office role; the
// address's user must be allowed to create roles. The roles it makes are
// dropped at the end.
#include "ServiceDb.h"
#include "backoffice/data/BoData.h"
#include "backoffice/data/CustomerPages.h"
#include "backoffice/data/ListPages.h"
#include "backoffice/data/PagedRowModel.h"
#include "backoffice/data/RowModel.h"
#include "common/PostgresReset.h"
#include "platform/password/Password.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>

#include <cstdio>
#include <ctime>

using namespace kirune;

namespace {

// Wall-clock milliseconds since the timer started, and the processor time
// of the process since the last step (the machine may be shared).
std::clock_t g_cpu = std::clock();
double g_cpuMs = 0, g_prevCpuMs = 0;
double ms(QElapsedTimer &t)
{
    const std::clock_t now = std::clock();
    g_prevCpuMs = g_cpuMs;
    g_cpuMs = double(now - g_cpu) * 1000.0 / CLOCKS_PER_SEC;
    g_cpu = now;
    return t.nsecsElapsed() / 1e6;
}

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void step(const char *what, double ours, double goal, double theirs = -1)
{
    std::printf("  %-40s %8.1f ms (processor %7.1f ms; goal %5.0f ms)", what, ours, theirs >= 0 ? g_prevCpuMs : g_cpuMs, goal);
    if (theirs >= 0) std::printf("  original form %8.1f ms (processor %7.1f ms)", theirs, g_cpuMs);
    std::printf("\n");
    std::fflush(stdout);
}

int g_customers = 100000;
int g_scrollLimit = 0; // screens scrolled at most (0: to the end)
bool big() { return g_customers > 100000; }
// A customer's own account ID (six characters at most).
QString customerId(int i)
{
    return big() ? QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')) : QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
}

bool fill(TServiceDb &db, bool pg)
{
    const int n = g_customers;
    // Rows generated inside the database: a recursive sequence on SQLite,
    // generate_series on PostgreSQL.
    auto seq = [pg](int n) {
        return pg ? QStringLiteral("SELECT i FROM generate_series(0, %1) AS s(i)").arg(n - 1)
                  : QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < %1) SELECT i FROM s").arg(n - 1);
    };
    auto id = [pg](const char *prefix, const char *expr, int width) {
        return pg ? QStringLiteral("'%1' || lpad((%2)::text, %3, '0')").arg(QLatin1String(prefix), QLatin1String(expr)).arg(width)
                  : QStringLiteral("printf('") + QLatin1String(prefix) + QStringLiteral("%0") + QString::number(width)
                        + QStringLiteral("d', ") + QLatin1String(expr) + QLatin1Char(')');
    };
    auto when = [pg](const char *days, const char *seconds) {
        return pg ? QStringLiteral("timestamp '2026-01-01 00:00:00' + (%1) * interval '1 day' + (%2) * interval '1 second'")
                        .arg(QLatin1String(days), QLatin1String(seconds))
                  : QStringLiteral("datetime('2026-01-01 00:00:00', '+' || (%1) || ' days', '+' || (%2) || ' seconds')")
                        .arg(QLatin1String(days), QLatin1String(seconds));
    };
    auto custId = [&](const QString &expr) { return big() ? id("", qPrintable(expr), 6) : id("c", qPrintable(expr), 5); };
    const QString nText = QString::number(n);
    const QStringList script = {
        QStringLiteral("INSERT INTO T_OperType (TypeID, TypeName) VALUES (1, '客户'), (2, '专家'), (3, '客服'), (4, '财富顾问'), (99, '超级管理员')"),
        QStringLiteral("INSERT INTO T_Dept (DeptID, DeptName, DeptEnumModule, SmsNum) SELECT %1, 'dept', '0,1,21', 1000 FROM (%2) g")
            .arg(id("", "i", 4), seq(10)),
        QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, RegDate, Mobile1, qq) SELECT %1, 'adviser', 4, %2, %3, '', '' FROM (%4) g")
            .arg(id("w", "i", 3), id("", "i % 10", 4), when("0", "0"), seq(100)),
        QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, RegDate, LoginDate, Mobile1, qq, IBTeach) "
                       "SELECT %1, 'customer', 1, %2, %3, %4, '139' || i, '', i % 7 = 0 FROM (%5) g")
            .arg(custId(QStringLiteral("i")), id("", "i % 10", 4), when("i % 365", "i % 86400"), when("i % 300", "i % 3600"), seq(n)),
        QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, Mobile1, qq, Moneys, MarketType, RegDate, OpenDate, Property,"
                       " IfTrade, IfZentavo, IfCapiManage, IfStock, TradeGoods, TradeMethod, Mo, Sex) "
                       "SELECT %1, %2, %3, 'name' || i, '139' || i, '', i % 500, i % 4, %4, CASE WHEN i % 3 = 0 THEN %4 END, i % 2,"
                       " i % 3 = 0, i % 5 = 0, 0, 0, CASE WHEN i % 2 = 0 THEN 'CU,AL' ELSE 'RB,M' END, i % 4, i % 3, 1 FROM (%5) g")
            .arg(custId(QStringLiteral("i")), id("w", "i % 100", 3), id("", "i % 10", 4), when("i % 365", "i % 86400"), seq(n)),
        QStringLiteral("INSERT INTO t_custtrace (CustNo, tracedate, tracecont) SELECT (i % %3) + 1, %1, 'follow-up ' || i FROM (%2) g")
            .arg(when("i % 365", "i % 86400"), seq(5 * n), nText),
        QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) SELECT %1, %2, %2, 30 FROM (%3) g")
            .arg(custId(QStringLiteral("(i * 7) % ") + nText), when("i % 365", "(i * 13) % 86400"), seq(1000000)),
    };
    for (QString st : script) {
        if (pg) st.replace(QStringLiteral("i % 7 = 0"), QStringLiteral("(i % 7 = 0)::int"))
                  .replace(QStringLiteral("i % 3 = 0, i % 5 = 0"), QStringLiteral("(i % 3 = 0)::int, (i % 5 = 0)::int"));
        if (!db.exec(st)) {
            std::fprintf(stderr, "filling failed: %s\n", qPrintable(db.lastError()));
            return false;
        }
    }
    if (pg) db.exec(QStringLiteral("ANALYZE"));
    else db.exec(QStringLiteral("ANALYZE"));
    return true;
}

double median(QVector<double> v)
{
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The customer window read a page at a time, as this user: first screen and
// figures (median of 5), memory after opening, scrolling to the end (every
// screen, once, when `scroll`) and the memory then, a title sort by name and
// a prefix search (median of 5), and the follow-up report.
void pagedWindow(TdmMain &dm, const TBoUser &u, const char *who, bool scroll)
{
    TCustomerStore data(dm);
    std::printf("  paged customer window, %s:\n", who);
    QVector<double> first, figures, sorts, searches, report, reportTotal;
    long openedKb = 0;
    int rows = 0;
    for (int i = 0; i < 5; ++i) {
        const long before = rssKb();
        QElapsedTimer t;
        t.start();
        TPagedRowModel paged;
        paged.Start(std::make_shared<TCustomerPageSource>(data, u, TCustomerFilter()));
        first << t.nsecsElapsed() / 1e6;
        openedKb = std::max(openedKb, rssKb() - before);
        t.restart();
        rows = TCustomerPages(data, u, {}).Statistics().Rows;
        figures << t.nsecsElapsed() / 1e6;
        paged.SetColumns({{QStringLiteral("OperID"), QString()}, {QStringLiteral("CustName"), QString()}});
        t.restart();
        paged.SortByTitle(1);
        sorts << t.nsecsElapsed() / 1e6;
        TCustomerFilter prefix;
        prefix.Search = QStringLiteral("name%1").arg(1234 + i * 1111);
        t.restart();
        paged.Start(std::make_shared<TCustomerPageSource>(data, u, prefix));
        searches << t.nsecsElapsed() / 1e6;
        TPagedRowModel traces;
        t.restart();
        auto pages = TraceReportPages(data, u, QString(), QString());
        traces.Start(pages);
        report << t.nsecsElapsed() / 1e6;
        t.restart();
        dm.Select(TraceReportFigures(*pages));
        reportTotal << t.nsecsElapsed() / 1e6;
    }
    std::printf("    %-44s %9.1f ms (goal 300 ms)\n", "first screen", median(first));
    std::printf("    %-44s %9.1f ms (goal 2000 ms), %d rows\n", "figures (记录条数, 资金量合计)", median(figures), rows);
    std::printf("    %-44s %9.1f MB (goal 50 MB)\n", "memory after opening", openedKb / 1024.0);
    std::printf("    %-44s %9.1f ms (goal 500 ms)\n", "title sort by name, first screen", median(sorts));
    std::printf("    %-44s %9.1f ms (goal 500 ms)\n", "prefix search, first screen", median(searches));
    std::printf("    %-44s %9.1f ms\n", "follow-up report, first screen", median(report));
    std::printf("    %-44s %9.1f ms\n", "follow-up report, total", median(reportTotal));
    std::fflush(stdout);
    if (!scroll) return;
    const long before = rssKb();
    TPagedRowModel paged;
    paged.Start(std::make_shared<TCustomerPageSource>(data, u, TCustomerFilter()));
    QVector<double> screens;
    QElapsedTimer whole;
    whole.start();
    while (paged.canFetchMore({}) && (g_scrollLimit <= 0 || screens.size() < g_scrollLimit)) {
        QElapsedTimer p;
        p.start();
        paged.fetchMore({});
        screens << p.nsecsElapsed() / 1e6;
    }
    const double all = whole.nsecsElapsed() / 1e6;
    if (paged.canFetchMore({})) std::printf("    (scrolling stopped after %d screens: --scroll-limit)\n", int(screens.size()));
    std::sort(screens.begin(), screens.end());
    if (!screens.isEmpty())
        std::printf("    %-44s %9.1f ms median, %.1f ms at the 99th percentile, %.1f ms slowest (goal 100 ms);"
                    " %d screens of %d rows, %.1f s in all\n",
                    "scroll to the end, each screen", screens[screens.size() / 2], screens[int(screens.size() * 0.99)], screens.last(),
                    int(screens.size()), paged.PageSize(), all / 1000.0);
    std::printf("    %-44s %9.1f MB (goal 200 MB), %d rows held\n", "memory after scrolling through", (rssKb() - before) / 1024.0,
                paged.Count());
    std::fflush(stdout);
}

// Opening the customer window (list and totals) as the given login, five
// times; the fastest and the median wall-clock milliseconds.
bool openCustomerWindow(const TBoConnectionSettings &cs, const TStaffCredentials &staff, const TBoUser &u, const char *what,
                        double *median)
{
    TdmMain dm;
    dm.SetSettings(cs);
    dm.SetStaffCredentials([staff] { return staff; });
    QString err;
    if (!dm.Open(&err)) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(err));
        return false;
    }
    TBoStores data(dm);
    if (big()) {
        // The whole list would hold every row: the paged window only.
        pagedWindow(dm, u, what, u.IsAdmin() && staff.OperID == QLatin1String("a001"));
        *median = 0;
        return true;
    }
    QVector<double> times, firstScreen, figures;
    int rows = 0;
    try {
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            TRowModel model;
            model.SetRows(data.Customers.CustomerList(u, {}));
            rows = TCustomerStore::Totals(model.Rows()).Rows;
            times << t.nsecsElapsed() / 1e6;
            // The same window read a page at a time: the first screen, then the figures.
            t.restart();
            TPagedRowModel paged;
            paged.Start(std::make_shared<TCustomerPageSource>(data.Customers, u, TCustomerFilter()));
            firstScreen << t.nsecsElapsed() / 1e6;
            t.restart();
            if (TCustomerPages(data.Customers, u, {}).Statistics().Rows != rows) std::printf("    MISMATCH of the paged figures\n");
            figures << t.nsecsElapsed() / 1e6;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", what, e.what());
        return false;
    }
    std::sort(times.begin(), times.end());
    std::sort(firstScreen.begin(), firstScreen.end());
    std::sort(figures.begin(), figures.end());
    *median = times[2];
    std::printf("  %-52s %8.1f ms median, %8.1f ms fastest (%d rows)\n", what, times[2], times[0], rows);
    std::printf("  %-52s %8.1f ms median first screen (goal 300 ms), %8.1f ms median figures (goal 2000 ms)\n", "  paged:",
                firstScreen[2], figures[2]);
    std::fflush(stdout);
    return true;
}

int staffLogins(const QString &pgUrl, const TBoConnectionSettings &owner)
{
    TServiceDb db;
    QString err;
    if (!db.open(pgUrl, &err)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(err));
        return 1;
    }
    const QString pw = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString shared = TBoConnectionSettings::StaffRoleName(owner.Name, QStringLiteral("bench_shared"));
    const QString hash = HashPassword(pw, 4096);
    bool ok = db.exec(QStringLiteral("DELETE FROM t_operator WHERE OperID IN ('a001', 's0001')"))
              && db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, EnumModule, UseFlag, RegDate, password)"
                                        " VALUES ('a001', 'admin', 99, '', '0', 1, now(), ?), ('s0001', 'service', 3, '0001', '0,1,21', 1, now(), ?)"),
                         {hash, hash})
              && db.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(shared))
              && db.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2' IN ROLE kirune_backoffice").arg(shared, pw));
    if (!ok) {
        std::fprintf(stderr, "staff logins: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    std::printf("customer window under the database's rights (PostgreSQL, %d customers):\n", g_customers);
    TBoConnectionSettings sharedCs = owner;
    sharedCs.User = shared;
    sharedCs.Password = pw;
    TBoConnectionSettings staffCs = owner;
    staffCs.StaffLogin = true;
    TBoUser admin;
    admin.OperID = QStringLiteral("a001");
    admin.Type = 99;
    TBoUser service;
    service.OperID = QStringLiteral("s0001");
    service.Type = 3;
    service.DeptID = QStringLiteral("0001");
    double tOwner = 0, tShared = 0, tStaff = 0, tSharedDept = 0, tStaffDept = 0;
    if (big())
        ok = openCustomerWindow(staffCs, {QStringLiteral("a001"), pw}, admin, "administrator, own staff login (RLS)", &tStaff)
             && openCustomerWindow(staffCs, {QStringLiteral("s0001"), pw}, service, "customer service of 0001, own staff login (RLS)",
                                   &tStaffDept);
    else
    ok = openCustomerWindow(owner, {}, admin, "administrator, the tables' owner (no RLS)", &tOwner)
         && openCustomerWindow(sharedCs, {}, admin, "administrator, shared role", &tShared)
         && openCustomerWindow(staffCs, {QStringLiteral("a001"), pw}, admin, "administrator, own staff login (RLS)", &tStaff)
         && openCustomerWindow(sharedCs, {}, service, "customer service of 0001, shared role", &tSharedDept)
         && openCustomerWindow(staffCs, {QStringLiteral("s0001"), pw}, service, "customer service of 0001, own staff login (RLS)",
                               &tStaffDept);
    if (ok && !big()) {
        std::printf("    staff login / shared role: administrator %.2fx (goal 1.2x), customer service %.2fx\n", tStaff / tShared,
                    tStaffDept / tSharedDept);
        (void)tOwner;
    }
    db.exec(QStringLiteral("DELETE FROM t_operator WHERE OperID IN ('a001', 's0001')"));
    db.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(shared));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString pgUrl, keep;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--pg") == 0) pgUrl = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--keep") == 0) keep = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--scroll-limit") == 0) g_scrollLimit = QByteArray(argv[++i]).toInt();
        else if (qstrcmp(argv[i], "--customers") == 0) g_customers = std::clamp(QByteArray(argv[++i]).toInt(), 1000, 1000000);
    }
    const bool pg = !pgUrl.isEmpty();
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    const QString file = dir + QStringLiteral("/central.db");
    QElapsedTimer t;
    t.start();
    TBoConnectionSettings cs;
    {
        TServiceDb db;
        QString err;
        bool reuse = !pg && QFile::exists(file);
        // A PostgreSQL database is filled afresh (its schema emptied before
        // the fill opens it) unless --keep asks to use one already filled.
        if (pg && !keep.isEmpty()) {
            TServiceDb probe;
            QSqlQuery q;
            reuse = probe.open(pgUrl, &err) && probe.exec(q, QStringLiteral("SELECT count(*) FROM t_customer")) && q.next()
                    && q.value(0).toInt() == g_customers;
            err.clear();
        }
        if (pg && !reuse && !test::ResetPostgresSchema(pgUrl, &err)) {
            std::fprintf(stderr, "reset: %s\n", qPrintable(err));
            return 1;
        }
        if (!db.open(pg ? pgUrl : QStringLiteral("sqlite:") + file, &err)) {
            std::fprintf(stderr, "open: %s\n", qPrintable(err));
            return 1;
        }
        if (!reuse) {
            // The accounts of the fill get no staff logins (roles are cluster-wide).
            if (!db.createSchema(&err) || (pg && !db.exec(QStringLiteral("ALTER TABLE t_operator DISABLE TRIGGER bo_operator_synced")))
                || !fill(db, pg) || (pg && !db.exec(QStringLiteral("ALTER TABLE t_operator ENABLE TRIGGER bo_operator_synced")))) {
                std::fprintf(stderr, "schema: %s %s\n", qPrintable(err), qPrintable(db.lastError()));
                return 1;
            }
        }
    }
    std::printf("bench_backoffice on %s: %d customers, %d follow-ups, 1,000,000 logins (filled in %.1f s)\n",
                pg ? "PostgreSQL" : "SQLite", g_customers, 5 * g_customers, t.elapsed() / 1000.0);
    if (pg) {
        const QUrl u(pgUrl);
        cs.Driver = QStringLiteral("QPSQL");
        cs.Host = u.host();
        cs.Port = u.port(5432);
        cs.User = u.userName();
        cs.Password = u.password();
        cs.Name = u.path().mid(1);
    } else {
        cs.Name = file;
    }
    TdmMain dm;
    dm.SetSettings(cs);
    QString err;
    if (!dm.Open(&err)) {
        std::fprintf(stderr, "back office: %s\n", qPrintable(err));
        return 1;
    }
    TBoStores data(dm);
    TBoUser admin;
    admin.OperID = QStringLiteral("a001");
    admin.Type = 99;
    const long rss0 = rssKb();

    if (big()) {
        // The paged window only (the whole-list forms would hold every row).
        TBoUser service;
        service.OperID = QStringLiteral("s0001");
        service.Type = 3;
        service.DeptID = QStringLiteral("0001");
        try {
            if (!pg) {
                pagedWindow(dm, admin, "administrator", true);
                pagedWindow(dm, service, "customer service of 0001", false);
            }
            QElapsedTimer c;
            c.start();
            const QVector<TLoginDay> chart = data.Logs.LoginChart(admin, QString(), QDate(2026, 5, 1), QDate(2026, 5, 31));
            std::printf("  %-46s %9.1f ms, %d points\n", "31-day login chart", c.nsecsElapsed() / 1e6, int(chart.size()));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return 1;
        }
        if (pg) return staffLogins(pgUrl, cs);
        return 0;
    }
    try {
        // Opening the customer window: the list into the grid's model, and the totals.
        TRowModel model;
        model.SetColumns({{QStringLiteral("OperID"), QString()}, {QStringLiteral("Moneys"), QString()},
                          {QStringLiteral("CustName"), QString()}, {QStringLiteral("RegDate"), QString()}});
        t.restart(); g_cpu = std::clock();
        model.SetRows(data.Customers.CustomerList(admin, {}));
        TCustomerTotals totals = TCustomerStore::Totals(model.Rows());
        step("open the customer window (administrator)", ms(t), 1500);
        std::printf("    %d rows, %lld 万元; resident memory +%ld MB\n", totals.Rows, totals.Moneys, (rssKb() - rss0) / 1024);

        t.restart(); g_cpu = std::clock();
        totals = TCustomerStore::Totals(model.Rows());
        const double oursStats = ms(t);
        t.restart(); g_cpu = std::clock();
        const TCustomerTotals bySql = data.Customers.TotalsBySql(data.Customers.CustomerListStatement(admin, {}));
        const double theirStats = ms(t);
        step("statistics (held rows)", oursStats, 200, theirStats);
        if (bySql.Rows != totals.Rows || bySql.Moneys != totals.Moneys) std::printf("    MISMATCH of the totals\n");

        t.restart(); g_cpu = std::clock();
        model.SortByTitle(1);
        step("title-click sort by funds (100,000 rows)", ms(t), 200);
        t.restart(); g_cpu = std::clock();
        model.SortByTitle(2);
        step("title-click sort by name", ms(t), 200);

        {
            // The grid read a page at a time (the model above released first).
            model.SetRows(TRowSet());
            const long rssPaged = rssKb();
            TPagedRowModel paged;
            paged.SetColumns(model.Columns());
            t.restart(); g_cpu = std::clock();
            paged.Start(std::make_shared<TCustomerPageSource>(data.Customers, admin, TCustomerFilter()));
            step("paged: first screen (administrator)", ms(t), 300);
            t.restart(); g_cpu = std::clock();
            const TCustomerTotals figures = TCustomerPages(data.Customers, admin, {}).Statistics();
            step("paged: figures (记录条数, 资金量合计)", ms(t), 2000);
            if (figures.Rows != totals.Rows || figures.Moneys != totals.Moneys) std::printf("    MISMATCH of the paged figures\n");
            std::printf("    resident memory after the first screen +%ld KB\n", rssKb() - rssPaged);
            // Scrolling to the end: every page, the slowest and the median.
            QVector<double> pages;
            t.restart(); g_cpu = std::clock();
            QElapsedTimer whole;
            whole.start();
            while (paged.canFetchMore({})) {
                QElapsedTimer p;
                p.start();
                paged.fetchMore({});
                pages << p.nsecsElapsed() / 1e6;
            }
            const double all = ms(whole);
            std::sort(pages.begin(), pages.end());
            if (!pages.isEmpty())
                std::printf("  %-40s %8.1f ms median page, %8.1f ms slowest, %d pages of %d rows, %.0f ms in all (goal 100 ms a screen)\n",
                            "paged: scroll to the end", pages[pages.size() / 2], pages.last(), int(pages.size()), paged.PageSize(), all);
            std::printf("    %d rows held; resident memory after scrolling through everything +%ld MB\n", paged.Count(),
                        (rssKb() - rssPaged) / 1024);
            t.restart(); g_cpu = std::clock();
            paged.SortByTitle(1);
            step("paged: title sort by funds, first screen", ms(t), 500);
            t.restart(); g_cpu = std::clock();
            paged.SortByTitle(1);
            step("paged: title sort by funds descending", ms(t), 500);
            t.restart(); g_cpu = std::clock();
            paged.SortByTitle(2);
            step("paged: title sort by name, first screen", ms(t), 500);
            t.restart(); g_cpu = std::clock();
            paged.SortByTitle(3);
            step("paged: title sort by registration date", ms(t), 500);
            // A late page costs what the first one costs.
            for (int i = 0; i < 200 && paged.canFetchMore({}); ++i) paged.fetchMore({});
            t.restart(); g_cpu = std::clock();
            paged.fetchMore({});
            step("paged: the page after 40,000 rows (by date)", ms(t), 100);
            paged.SetSortText(QString());
            TCustomerFilter prefix;
            prefix.Search = QStringLiteral("name1234");
            t.restart(); g_cpu = std::clock();
            paged.Start(std::make_shared<TCustomerPageSource>(data.Customers, admin, prefix));
            step("paged: search by a prefix, first screen", ms(t), 500);
            std::printf("    %d rows on the first screen\n", paged.Count());
        }

        TCustomerFilter f;
        f.Search = QStringLiteral("name1234");
        f.Class = 2;
        t.restart(); g_cpu = std::clock();
        int n = data.Customers.CustomerList(admin, f).Count();
        step("query: name prefix and class", ms(t), 500);
        std::printf("    %d rows\n", n);
        f = TCustomerFilter();
        f.Owner = QStringLiteral("w042");
        f.FundsOp = 1;
        f.Funds2 = 250;
        t.restart(); g_cpu = std::clock();
        n = data.Customers.CustomerList(admin, f).Count();
        step("query: owner and funds", ms(t), 500);
        std::printf("    %d rows\n", n);

        // Login days: our range against the text of every row's date.
        f = TCustomerFilter();
        f.DateKind = 2;
        f.Start = QDate(2026, 3, 1);
        f.End = QDate(2026, 3, 3);
        t.restart(); g_cpu = std::clock();
        n = data.Customers.CustomerList(admin, f).Count();
        const double oursDays = ms(t);
        TBoStatement textForm = data.Customers.CustomerListStatement(admin, {});
        textForm.Sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM t_login_log l WHERE l.operid = f.OperID AND %1 BETWEEN ? AND ?)")
                            .arg(dm.Dialect().DayText(QStringLiteral("l.UpLoginDate")));
        textForm.Params << QStringLiteral("2026-03-01") << QStringLiteral("2026-03-03");
        t.restart(); g_cpu = std::clock();
        const int n2 = dm.Select(textForm).Count();
        step("query: logged in on 3 days", oursDays, 500, ms(t));
        std::printf("    %d rows (original form %d)\n", n, n2);

        t.restart(); g_cpu = std::clock();
        const QVector<TLoginDay> chart = data.Logs.LoginChart(admin, QString(), QDate(2026, 5, 1), QDate(2026, 5, 31));
        const double oursChart = ms(t);
        const QString day = dm.Dialect().DayText(QStringLiteral("a.UpLoginDate"));
        t.restart(); g_cpu = std::clock();
        const TRowSet old = dm.Select(QStringLiteral("SELECT %1 AS d, count(DISTINCT a.operid) FROM t_login_log a JOIN t_customer b"
                                                     " ON a.operid = b.OperID WHERE %1 BETWEEN ? AND ? GROUP BY %1")
                                          .arg(day),
                                      {QStringLiteral("2026-05-01"), QStringLiteral("2026-05-31")});
        step("31-day login chart", oursChart, 200, ms(t));
        std::printf("    %d points (original form %d)\n", int(chart.size()), old.Count());

        t.restart(); g_cpu = std::clock();
        const TRowSet log = data.Logs.LoginLog(admin, customerId(42));
        step("login log of one account", ms(t), 200);
        std::printf("    %d logins\n", log.Count());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    if (pg) return staffLogins(pgUrl, cs);
    return 0;
}
