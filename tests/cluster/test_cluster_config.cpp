// The parts of the cluster seam that need no servers: the Redis address, the
// engine choice and its refusals, and the prepared statements the service's
// database connection keeps (on SQLite).
#include "ClusterBus.h"
#include "RedisBus.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

class TestClusterConfig : public QObject {
    Q_OBJECT

private slots:
    void redisUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("db");
        QTest::newRow("full") << "redis://10.0.0.5:6380/3" << true << "10.0.0.5" << 6380 << 3;
        QTest::newRow("default port and db") << "redis://127.0.0.1" << true << "127.0.0.1" << 6379 << 0;
        QTest::newRow("password") << "redis://:s3cret@127.0.0.1:6379/1" << true << "127.0.0.1" << 6379 << 1;
        QTest::newRow("other scheme") << "http://127.0.0.1:6379/0" << false << "" << 0 << 0;
        QTest::newRow("no host") << "redis:///0" << false << "" << 0 << 0;
        QTest::newRow("db not a number") << "redis://127.0.0.1:6379/x" << false << "" << 0 << 0;
        QTest::newRow("db out of range") << "redis://127.0.0.1:6379/16" << false << "" << 0 << 0;
        QTest::newRow("empty") << "" << false << "" << 0 << 0;
    }
    void redisUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QString host, password, error;
        int port = 0, db = -1;
        QCOMPARE(TRedisBus::parseUrl(url, &host, &port, &db, &password, &error), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(host, "host");
        QTEST(port, "port");
        QTEST(db, "db");
    }

    void engineChoice()
    {
        TServiceSettings s;
        s.instance = QStringLiteral("one");
        QString error;
        // The default: one process, nothing shared.
        auto local = MakeClusterBus(s, &error);
        QVERIFY(local && !local->shared() && local->publish("x"));
        // The redis engine with a SQLite database is refused with the reason.
        s.clusterEngine = QStringLiteral("redis");
        s.dbUrl = QStringLiteral("sqlite:/tmp/x.db");
        QVERIFY(!MakeClusterBus(s, &error));
        QVERIFY(error.contains(QLatin1String("PostgreSQL")));
        s.dbUrl = QStringLiteral("postgresql://u:p@127.0.0.1:5432/db");
        auto redis = MakeClusterBus(s, &error);
        QVERIFY(redis && redis->shared());
        // Not connected (never started): a message is not sent, and says so.
        QVERIFY(!redis->publish("x"));
        QCOMPARE(redis->notSent, quint64(1));
        s.clusterEngine = QStringLiteral("memcached");
        error.clear();
        QVERIFY(!MakeClusterBus(s, &error));
        QVERIFY(error.contains(QLatin1String("memcached")));
        s.clusterEngine = QStringLiteral("redis");
        s.redisUrl = QStringLiteral("redis://127.0.0.1:6379/99");
        QVERIFY(!MakeClusterBus(s, &error));
    }

    void preparedStatementsAreReused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.db"));
        TServiceDb db;
        QVERIFY(db.open(QStringLiteral("sqlite:") + path));
        QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (k INTEGER, v TEXT)")));
        const QString insert = QStringLiteral("INSERT INTO t (k, v) VALUES (?, ?)");
        for (int i = 0; i < 5; ++i) QVERIFY(db.exec(insert, {i, QStringLiteral("v%1").arg(i)}));
        const int kept = db.preparedCount();
        QCOMPARE(kept, 1);
        // The same statement with other values gives each call its own rows.
        const QString select = QStringLiteral("SELECT v FROM t WHERE k >= ? ORDER BY k");
        QSqlQuery q;
        QVERIFY(db.exec(q, select, {3}));
        QStringList got;
        while (q.next()) got << q.value(0).toString();
        QCOMPARE(got, QStringList({QStringLiteral("v3"), QStringLiteral("v4")}));
        QVERIFY(db.exec(q, select, {4}));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("v4"));
        QVERIFY(!q.next());
        QCOMPARE(db.preparedCount(), 2);

        // A result read only partly must not keep the connection's snapshot
        // open: after the event loop turns, another connection's write is seen.
        QVERIFY(db.exec(q, select, {0}));
        QVERIFY(q.next());
        QTest::qWait(20);
        {
            TServiceDb other;
            QVERIFY(other.open(QStringLiteral("sqlite:") + path));
            QVERIFY(other.exec(insert, {9, QStringLiteral("v9")}));
        }
        QSqlQuery n;
        QVERIFY(db.exec(n, QStringLiteral("SELECT COUNT(*) FROM t WHERE k >= ?"), {0}));
        QVERIFY(n.next());
        QCOMPARE(n.value(0).toInt(), 6);
        // A failing statement is reported and does not poison later calls.
        QVERIFY(!db.exec(QStringLiteral("INSERT INTO nosuch (k) VALUES (?)"), {1}));
        QVERIFY(db.exec(insert, {10, QStringLiteral("v10")}));
    }
};

QTEST_MAIN(TestClusterConfig)
#include "test_cluster_config.moc"
