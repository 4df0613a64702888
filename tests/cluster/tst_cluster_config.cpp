// The parts of the cluster seam that need no servers: the Redis address, the
// engine choice and its refusals, the PROXY header of the balancer and who may
// send it, and the prepared statements the service's database connection
// keeps (on SQLite).
#include "ClusterBus.h"
#include "ProxyHeader.h"
#include "RedisBus.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

namespace {

// A version 2 header: command, family and transport, then `payload`.
QByteArray v2(uchar command, uchar family, const QByteArray &payload, int claimedLength = -1)
{
    // The length is given explicitly because the signature holds a zero byte; without the 12, the
    // constructor would stop at that byte and keep only four characters.
    QByteArray h("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high four bits carry version 2 and the low four the command, so command 1 gives 0x21 and
    // command 0 gives 0x20.
    h += char(0x20 | command);
    h += char(family);
    // A negative claimedLength means the payload's true size. Any other value is written as it
    // stands, so a header can announce more bytes than follow it.
    const int n = claimedLength < 0 ? int(payload.size()) : claimedLength;
    // The length goes out high byte first: 12 becomes 00 0C, and 60000 becomes EA 60.
    h += char((n >> 8) & 0xFF);
    h += char(n & 0xFF);
    return h + payload;
}
// The address block is 4 + 4 + 2 + 2 = 12 bytes, which makes 28 with the 16 fixed ones. Whatever
// is passed as extra counts towards the announced length, as extensions after the addresses do.
QByteArray v2Tcp4(const QByteArray &extra = {})
{
    // 192.0.2.7:40000 -> 10.0.0.11:8821
    return v2(1, 0x11, QByteArray::fromHex("c0000207" "0a00000b" "9c40" "2275") + extra);
}
QByteArray v2Tcp6()
{
    // Two 16-byte addresses and two ports make 36 bytes, so the whole header is 52 bytes long.
    return v2(1, 0x21, QByteArray::fromHex("20010db8000000000000000000000001" "20010db8000000000000000000000002" "9c40" "2275"));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after, which then runs once per row. The class has no fields: every test builds
// what it needs, so none depends on another having run.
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
        // In this and the other refused rows the host, port and db are placeholders; redisUrl()
        // returns before it compares them.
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
        // The db starts at -1 and the port at 0, values no accepted row expects. A parser that
        // succeeded without filling in the defaults would therefore fail the "default port and db"
        // row.
        int port = 0, db = -1;
        QCOMPARE(TRedisBus::parseUrl(url, &host, &port, &db, &password, &error), ok);
        if (!ok) {
            // A refusal must also give a reason; the wording is left open.
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(host, "host");
        QTEST(port, "port");
        QTEST(db, "db");
    }

    void engineChoice()
    {
        // One settings object is changed step by step through this test, so each step inherits
        // what the earlier ones set. Reordering them changes which setting causes a refusal.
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
        // Building the bus succeeds with no server running, as nothing connects at this point.
        auto redis = MakeClusterBus(s, &error);
        QVERIFY(redis && redis->shared());
        // Not connected (never started): a message is not sent, and says so.
        QVERIFY(!redis->publish("x"));
        // Exactly one publish was tried on this bus, so the counter of unsent messages stands at
        // 1.
        QCOMPARE(redis->notSent, quint64(1));
        s.clusterEngine = QStringLiteral("memcached");
        // Drops the text left by the PostgreSQL refusal, so that the check below reads only what
        // this call reports.
        error.clear();
        QVERIFY(!MakeClusterBus(s, &error));
        QVERIFY(error.contains(QLatin1String("memcached")));
        s.clusterEngine = QStringLiteral("redis");
        // The database address is still the PostgreSQL one set above, which leaves the Redis
        // database number 99 as the reason for this refusal.
        s.redisUrl = QStringLiteral("redis://127.0.0.1:6379/99");
        QVERIFY(!MakeClusterBus(s, &error));
    }

    void proxyHeader_data()
    {
        using R = TProxyHeader::TResult;
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("result");
        // The number of bytes the header takes up, which is where the connection's own data
        // begins. It is compared only for rows whose result is Ok.
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("port");
        const QByteArray frame("{\"command\":10000}");
        const QByteArray tcp4("PROXY TCP4 192.0.2.7 10.0.0.11 40000 8821\r\n");
        // Good headers, with what follows them left for the connection.
        QTest::newRow("v1 tcp4") << tcp4 + frame << int(R::Ok) << int(tcp4.size()) << "192.0.2.7" << 40000;
        // The line is 44 bytes including its CR LF. Port 65535 is the highest that fits; 65536 is
        // refused in a row further down.
        QTest::newRow("v1 tcp6") << QByteArray("PROXY TCP6 2001:db8::1 2001:db8::2 1 65535\r\n") << int(R::Ok) << 44
                                 << "2001:db8::1" << 1;
        // The addresses after UNKNOWN are skipped, not reported: the source stays empty, 35 bytes
        // are consumed and "GET" is left over.
        QTest::newRow("v1 unknown") << QByteArray("PROXY UNKNOWN ffff::1 ffff::2 1 2\r\nGET") << int(R::Ok) << 35 << ""
                                    << 0;
        QTest::newRow("v2 tcp4") << v2Tcp4() + frame << int(R::Ok) << 28 << "192.0.2.7" << 40000;
        QTest::newRow("v2 tcp6") << v2Tcp6() << int(R::Ok) << 52 << "2001:db8::1" << 40000;
        // The extension is a type byte, a two-byte length of 3 and three bytes of value. These 6
        // bytes are consumed with the header, 28 + 6 = 34, while the source is read as before.
        QTest::newRow("v2 with extensions") << v2Tcp4(QByteArray::fromHex("0400030a0b0c")) << int(R::Ok) << 34
                                            << "192.0.2.7" << 40000;
        QTest::newRow("v2 local (health check)") << v2(0, 0x00, {}) << int(R::Ok) << 16 << "" << 0;
        // With no address family the payload has no meaning here, but its 3 bytes must still be
        // skipped: 16 + 3 = 19.
        QTest::newRow("v2 unspecified family") << v2(1, 0x00, "xyz") << int(R::Ok) << 19 << "" << 0;
        // Incomplete: more may come.
        QTest::newRow("empty") << QByteArray() << int(R::NeedMore) << 0 << "" << 0;
        // These four bytes could still become "PROXY", so no verdict is possible yet. The
        // lower-case row below differs at its first byte and is refused.
        QTest::newRow("v1 opening") << QByteArray("PROX") << int(R::NeedMore) << 0 << "" << 0;
        QTest::newRow("v1 without end") << tcp4.left(30) << int(R::NeedMore) << 0 << "" << 0;
        QTest::newRow("v2 signature only") << v2Tcp4().left(10) << int(R::NeedMore) << 0 << "" << 0;
        // The 16 fixed bytes are complete, but only 4 of the 12 announced address bytes have
        // arrived.
        QTest::newRow("v2 addresses missing") << v2Tcp4().left(20) << int(R::NeedMore) << 0 << "" << 0;
        // Bad: not a header, or a malformed one.
        QTest::newRow("a chat frame") << frame << int(R::Bad) << 0 << "" << 0;
        QTest::newRow("http request") << QByteArray("GET / HTTP/1.1\r\n") << int(R::Bad) << 0 << "" << 0;
        QTest::newRow("v1 lower case") << QByteArray("proxy TCP4 1.2.3.4 1.2.3.4 1 2\r\n") << int(R::Bad) << 0 << ""
                                       << 0;
        QTest::newRow("v1 udp") << QByteArray("PROXY UDP4 1.2.3.4 1.2.3.4 1 2\r\n") << int(R::Bad) << 0 << "" << 0;
        QTest::newRow("v1 family mismatch") << QByteArray("PROXY TCP4 2001:db8::1 10.0.0.1 1 2\r\n") << int(R::Bad)
                                            << 0 << "" << 0;
        QTest::newRow("v1 bad address") << QByteArray("PROXY TCP4 1.2.3 1.2.3.4 1 2\r\n") << int(R::Bad) << 0 << ""
                                        << 0;
        QTest::newRow("v1 port too large") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 65536 2\r\n") << int(R::Bad)
                                           << 0 << "" << 0;
        QTest::newRow("v1 port signed") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 +1 2\r\n") << int(R::Bad) << 0
                                        << "" << 0;
        QTest::newRow("v1 field missing") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 1\r\n") << int(R::Bad) << 0 << ""
                                          << 0;
        // Fields are separated by exactly one space; a second one is not skipped.
        QTest::newRow("v1 double space") << QByteArray("PROXY TCP4  1.2.3.4 1.2.3.4 1 2\r\n") << int(R::Bad) << 0
                                         << "" << 0;
        QTest::newRow("v1 bare newline") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 1 2\n") << int(R::Bad) << 0 << ""
                                         << 0;
        // A bare newline ahead of the line's end: malformed whether the end
        // has arrived yet or not (the bytes' arrival never changes the answer).
        QTest::newRow("v1 bare newline, then the end") << QByteArray("PROXY UNKNOWN \n\r\n") << int(R::Bad) << 0
                                                       << "" << 0;
        // 134 bytes without a line end are refused instead of answered with NeedMore, so a peer
        // cannot keep the parser waiting for ever. The shorter "v1 without end" row above may
        // still wait.
        QTest::newRow("v1 too long") << QByteArray("PROXY UNKNOWN ") + QByteArray(120, 'x') << int(R::Bad) << 0 << ""
                                     << 0;
        // Byte 12, the first after the signature, holds version and command; 0x11 is version 1
        // with an otherwise valid command.
        QTest::newRow("v2 version 1") << QByteArray(v2Tcp4()).replace(12, 1, "\x11") << int(R::Bad) << 0 << "" << 0;
        QTest::newRow("v2 unknown command") << v2(2, 0x11, QByteArray(12, '\0')) << int(R::Bad) << 0 << "" << 0;
        // All 8 announced bytes are present, so waiting would not help: the header is complete but
        // too small for the 12 bytes of a TCP4 block.
        QTest::newRow("v2 tcp4 too short") << v2(1, 0x11, QByteArray(8, '\0')) << int(R::Bad) << 0 << "" << 0;
        // Twelve bytes would do for TCP4, but this family needs 36, so the minimum has to follow
        // the family.
        QTest::newRow("v2 tcp6 too short") << v2(1, 0x21, QByteArray(12, '\0')) << int(R::Bad) << 0 << "" << 0;
        QTest::newRow("v2 unknown family") << v2(1, 0x41, QByteArray(12, '\0')) << int(R::Bad) << 0 << "" << 0;
        // Only the 16 fixed bytes are given. The announced 60000 is refused at once, without
        // waiting for the data to arrive.
        QTest::newRow("v2 too long") << v2(1, 0x11, {}, 60000) << int(R::Bad) << 0 << "" << 0;
    }
    void proxyHeader()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, result);
        const TProxyHeader h = TProxyHeader::parse(data);
        QCOMPARE(int(h.result), result);
        // For NeedMore and Bad only the verdict counts; the remaining columns of those rows are
        // placeholders.
        if (h.result != TProxyHeader::TResult::Ok) return;
        QTEST(h.bytes, "bytes");
        QFETCH(QString, source);
        // UNKNOWN, local and unspecified headers succeed without a source. Their null address is
        // compared as empty text, which is what those rows hold.
        QCOMPARE(h.source.isNull() ? QString() : h.source.toString(), source);
        QTEST(int(h.sourcePort), "port");
    }

    void trustedProxies()
    {
        QStringList bad;
        // The list mixes comma, space and both together as separators. An entry that cannot be
        // read is reported in bad, and the others still take effect.
        const TTrustedProxies t(QStringLiteral("127.0.0.1, 10.0.0.0/8 2001:db8::/32,not-an-address"), &bad);
        QCOMPARE(bad, QStringList{QStringLiteral("not-an-address")});
        struct TCase { const char *peer; bool trusted; };
        const TCase cases[] = {
            {"127.0.0.1", true}, {"::ffff:127.0.0.1", true}, {"10.200.3.4", true}, {"2001:db8::5", true},
            {"127.0.0.2", false}, {"11.0.0.1", false}, {"::1", false}, {"", false},
        };
        for (const TCase &c : cases) QVERIFY2(t.contains(QHostAddress(QLatin1String(c.peer))) == c.trusted, c.peer);
        // Nobody by default.
        QVERIFY(!TTrustedProxies(QString()).contains(QHostAddress::LocalHost));
    }

    void preparedStatementsAreReused()
    {
        // Declared before the database so that it is destroyed after it: the connection is closed
        // by the time the folder is removed.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.db"));
        TServiceDb db;
        QVERIFY(db.open(QStringLiteral("sqlite:") + path));
        QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (k INTEGER, v TEXT)")));
        const QString insert = QStringLiteral("INSERT INTO t (k, v) VALUES (?, ?)");
        for (int i = 0; i < 5; ++i) QVERIFY(db.exec(insert, {i, QStringLiteral("v%1").arg(i)}));
        const int kept = db.preparedCount();
        // Five inserts with different values share one kept statement, and the CREATE TABLE run
        // before them is not counted.
        QCOMPARE(kept, 1);
        // The same statement with other values gives each call its own rows.
        const QString select = QStringLiteral("SELECT v FROM t WHERE k >= ? ORDER BY k");
        QSqlQuery q;
        QVERIFY(db.exec(q, select, {3}));
        QStringList got;
        while (q.next()) got << q.value(0).toString();
        QCOMPARE(got, QStringList({QStringLiteral("v3"), QStringLiteral("v4")}));
        // The same query object and text are used again with another value. Rows left from the
        // first run would show up here as v3 or as a second row.
        QVERIFY(db.exec(q, select, {4}));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("v4"));
        QVERIFY(!q.next());
        // The INSERT and the SELECT, each kept once however often they ran.
        QCOMPARE(db.preparedCount(), 2);

        // A result read only partly must not keep the connection's snapshot
        // open: after the event loop turns, another connection's write is seen.
        QVERIFY(db.exec(q, select, {0}));
        // Reads one of the five rows and stops, which leaves the result unfinished on purpose.
        QVERIFY(q.next());
        // Runs the event loop for 20 ms, the turn in which the unfinished result can be let go.
        QTest::qWait(20);
        {
            // A second connection to the same file, closed again at the end of this block before
            // the count is taken.
            TServiceDb other;
            QVERIFY(other.open(QStringLiteral("sqlite:") + path));
            QVERIFY(other.exec(insert, {9, QStringLiteral("v9")}));
        }
        QSqlQuery n;
        QVERIFY(db.exec(n, QStringLiteral("SELECT COUNT(*) FROM t WHERE k >= ?"), {0}));
        QVERIFY(n.next());
        // Five rows from the loop and the one from the other connection; a count of 5 would mean
        // the old snapshot was still being read.
        QCOMPARE(n.value(0).toInt(), 6);
        // A failing statement is reported and does not poison later calls.
        QVERIFY(!db.exec(QStringLiteral("INSERT INTO nosuch (k) VALUES (?)"), {1}));
        QVERIFY(db.exec(insert, {10, QStringLiteral("v10")}));
    }
};

// Supplies main() with an application object, whose event loop qWait() relies on. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestClusterConfig)
#include "tst_cluster_config.moc"
