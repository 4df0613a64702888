// The back office's PostgreSQL connection takes [Database] SslMode and
// SslRootCert to libpq: against the test server, which speaks no TLS,
// "disable" opens, "require" and "verify-full" fail with libpq's reason, and
// a value that would change the rest of the connection text is refused.
#include "common/BoFixture.h"

#include <QTest>

using namespace kirune;
using namespace kirune::test;

class TstBoDbTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", given, "scripts/test starts a PostgreSQL server");
        QString err;
        m_pgUrl = TBoFixture::PrepareOwnPgDatabase(given, QStringLiteral("kirune_bo_tls_test"), &err);
        QVERIFY2(!m_pgUrl.isEmpty(), qPrintable(err));
        QVERIFY2(F.Start(m_pgUrl, &err), qPrintable(err));
    }
    void cleanupTestCase()
    {
        // The demo's staff accounts got database logins; roles outlive the database.
        F.Stop();
        TBoFixture::DropStaffLogins(m_pgUrl);
    }

    void sslSettingsReachLibpq_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<QString>("errorHas"); // "": opens
        QTest::newRow("disable") << "disable" << "" << "";
        QTest::newRow("require") << "require" << "" << "SSL";
        QTest::newRow("verify-full with a CA file") << "verify-full" << "/etc/kirune/db-ca.pem" << "SSL";
        QTest::newRow("a value that adds a parameter") << "disable dbname=postgres" << "" << "sslmode";
    }
    void sslSettingsReachLibpq()
    {
        QFETCH(QString, mode);
        QFETCH(QString, rootCert);
        QFETCH(QString, errorHas);
        TBoConnectionSettings s = F.Settings();
        s.SslMode = mode;
        s.SslRootCert = rootCert;
        TdmMain dm;
        dm.SetSettings(s);
        QString error;
        const bool ok = dm.Open(&error);
        QVERIFY2(ok == errorHas.isEmpty(), qPrintable(error));
        if (!ok) QVERIFY2(error.contains(errorHas), qPrintable(error));
        dm.Close();
    }

private:
    TBoFixture F;
    QString m_pgUrl;
};

QTEST_GUILESS_MAIN(TstBoDbTls)
#include "tst_bo_db_tls.moc"
