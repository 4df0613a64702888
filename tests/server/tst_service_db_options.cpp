// The parameters of a postgresql:// address that reach libpq: sslmode,
// sslrootcert and the like pass through (checked against the PostgreSQL
// server of KIRUNE_TEST_PG_URL, which speaks no TLS), and a parameter that
// would change the rest of libpq's connection text is refused before any
// connection is made.
#include "ServiceDb.h"
#include "core/PgConnectOptions.h"

#include "common/TestEnv.h"

#include <QTest>
#include <QUrl>

using namespace kirune;

// Two data-driven tests follow a parameter from the address to libpq at two depths. The first
// hands the parameters of a fixed address to PgConnectOptions and compares the option text, so it
// needs no server. The second opens a TServiceDb on the environment's address plus a query and
// judges the outcome and the error text. Qt Test calls a _data slot before the slot it belongs to
// and runs that slot once for each row.
class TestServiceDbOptions : public QObject {
    Q_OBJECT
private slots:
    void parametersArePassedOrRefused_data()
    {
        QTest::addColumn<QString>("query");
        // The empty text can stand for a refusal because an accepted result begins with the base
        // option connect_timeout=3 and so is not empty.
        QTest::addColumn<QString>("options"); // "": refused
        QTest::newRow("none") << "" << "connect_timeout=3";
        QTest::newRow("a CA file whose path has a space") << "sslmode=verify-full&sslrootcert=/etc/kirune/db%20ca.pem"
                                                          << "";
        QTest::newRow("sslmode and a CA file without spaces")
            << "sslmode=verify-full&sslrootcert=/etc/kirune/db-ca.pem"
            << "connect_timeout=3;sslmode=verify-full;sslrootcert=/etc/kirune/db-ca.pem";
        QTest::newRow("a later timeout wins in libpq") << "connect_timeout=10" << "connect_timeout=3;connect_timeout=10";
        // %20 decodes to a space, giving "disable host=evil.example"; in libpq's key=value text
        // the part after the space would be a parameter of its own.
        QTest::newRow("a value that adds a parameter") << "sslmode=disable%20host=evil.example" << "";
        // Options are joined with semicolons, so this value would split into two of them.
        QTest::newRow("a value that ends the options") << "application_name=a;host=evil" << "";
        QTest::newRow("a quoted value") << "application_name='x'" << "";
        QTest::newRow("a key that is not a name") << "ssl%20mode=require" << "";
        QTest::newRow("an empty value") << "sslmode=" << "";
    }
    void parametersArePassedOrRefused()
    {
        QFETCH(QString, query);
        QFETCH(QString, options);
        // The question mark is added only with a query, so the row "none" tests an address that
        // has no query part at all.
        const QString url = QStringLiteral("postgresql://u:p@127.0.0.1:5432/db") + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
        QString got, why;
        const bool ok = PgConnectOptions(QStringLiteral("connect_timeout=3"), PgUrlParams(url), &got, &why);
        QCOMPARE(ok, !options.isEmpty());
        if (ok) QCOMPARE(got, options);
        else QVERIFY(!why.isEmpty());
    }

    void sslModeReachesTheServer_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("errorHas");
        QTest::newRow("sslmode=disable") << "sslmode=disable" << true << "";
        QTest::newRow("sslmode=require, the server has no TLS") << "sslmode=require" << false << "SSL";
        QTest::newRow("verify-full with a CA file, the server has no TLS")
            << "sslmode=verify-full&sslrootcert=/nonexistent/ca.pem" << false << "SSL";
        QTest::newRow("a parameter libpq does not know") << "no_such_parameter=1" << false << "no_such_parameter";
        // The error has to name sslmode, the parameter that carried the value, not the dbname
        // hidden in it.
        QTest::newRow("a value that adds a parameter") << "sslmode=disable%20dbname=postgres" << false << "sslmode";
    }
    void sslModeReachesTheServer()
    {
        QFETCH(QString, query);
        QFETCH(bool, opens);
        QFETCH(QString, errorHas);
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", base, "scripts/test starts a PostgreSQL server");
        TServiceDb db;
        QString error;
        // The query is appended with its own question mark, so the address from the environment
        // must not have a query yet.
        const bool ok = db.open(base + QLatin1Char('?') + query, &error);
        QVERIFY2(ok == opens, qPrintable(error));
        if (!ok) QVERIFY2(error.contains(errorHas), qPrintable(error));
        db.close();
    }
};

QTEST_GUILESS_MAIN(TestServiceDbOptions)
#include "tst_service_db_options.moc"
