// kirune-service as a cluster: instances run as separate processes on the
// redis engine against one PostgreSQL (KIRUNE_TEST_PG_URL) and one Redis
// (KIRUNE_TEST_REDIS_URL), and raw clients on different instances check what
// they must share: presence and "already logged in", room members, traffic and
// masking, replay, one-to-one routing, administration, web sign-on, room
// password lockouts. Then the faults: an instance killed, Redis stopped and
// started again, PostgreSQL unreachable, garbage on the channels.
// Heartbeats and expiries are short so that the suite stays quick.
#include "../server/TestClient.h"
#include "../common/TestEnv.h"

#include "ServiceDb.h"
#include "core/Json.h"
#include "platform/password/Password.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {

const QLatin1String K(const char *s) { return QLatin1String(s); }

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Waits while the event loop runs, up to `ms`, until `done` holds.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// Raw RESP commands to Redis (for garbage on the channels).
bool redisCommand(const QString &url, const QList<QByteArray> &args)
{
    const QUrl u(url);
    QTcpSocket s;
    s.connectToHost(u.host(), quint16(u.port(6379)));
    if (!s.waitForConnected(2000)) return false;
    QByteArray cmd = "*" + QByteArray::number(args.size()) + "\r\n";
    for (const QByteArray &a : args) cmd += "$" + QByteArray::number(a.size()) + "\r\n" + a + "\r\n";
    s.write(cmd);
    s.waitForBytesWritten(2000);
    return s.waitForReadyRead(2000) && !s.readAll().startsWith('-');
}

// A small TCP relay between instances and PostgreSQL that the test can cut:
// while cut, open connections are reset and new ones refused.
class TRelay : public QObject {
public:
    TRelay(const QString &host, quint16 port) : m_host(host), m_port(port)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                if (m_cut) {
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                auto *out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
                connect(out, &QTcpSocket::disconnected, in, [in] { in->abort(); });
                out->connectToHost(m_host, m_port);
                m_pairs << in;
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void cut(bool on)
    {
        m_cut = on;
        if (!on) return;
        for (const QPointer<QTcpSocket> &p : std::as_const(m_pairs))
            if (p) p->abort();
        m_pairs.clear();
    }

private:
    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    bool m_cut = false;
    QList<QPointer<QTcpSocket>> m_pairs;
};

struct THttp {
    int status = 0;
    QString body;
};

THttp http(const QUrl &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    THttp r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return r;
}

// One kirune-service process.
struct TInstance {
    QString name;
    QTemporaryDir home;
    QProcess proc;
    quint16 chat = 0;
    quint16 web = 0;
    QString log() const
    {
        QFile f(QDir(home.path()).filePath(QStringLiteral("kirune-service.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace

class TestCluster : public QObject {
    Q_OBJECT

    QString m_pgUrl, m_redisUrl;
    std::vector<std::unique_ptr<TInstance>> m_instances;
    QList<TTestClient *> m_clients;

    // Starts an instance named `name` on `db` and `redis`; null on failure.
    TInstance *startInstance(const QString &name, const QString &db, const QString &redis, bool seed = false)
    {
        auto inst = std::make_unique<TInstance>();
        inst->name = name;
        inst->web = freePort();
        {
            QFile ini(QDir(inst->home.path()).filePath(QStringLiteral("kirune-service.ini")));
            if (!ini.open(QIODevice::WriteOnly)) return nullptr;
            ini.write("[Cluster]\nHeartbeatMs=200\nTimeoutMs=3000\n");
        }
        QStringList args{QStringLiteral("--home"), inst->home.path(), QStringLiteral("--db"), db,
                         QStringLiteral("--engine"), QStringLiteral("redis"), QStringLiteral("--redis-url"), redis,
                         QStringLiteral("--instance"), name, QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--web-port"), QString::number(inst->web), QStringLiteral("--page-port"),
                         QStringLiteral("0"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
        if (seed) args << QStringLiteral("--seed") << QStringLiteral("demo");
        inst->proc.setProgram(QStringLiteral(KIRUNE_SERVICE_BIN));
        inst->proc.setArguments(args);
        inst->proc.setProcessChannelMode(QProcess::SeparateChannels);
        inst->proc.start();
        if (!inst->proc.waitForStarted(5000)) return nullptr;
        static const QRegularExpression line(QStringLiteral("chat on [0-9.]+:([0-9]+)"));
        QByteArray out;
        const bool up = waitFor([&] {
            out += inst->proc.readAllStandardOutput();
            return line.match(QString::fromUtf8(out)).hasMatch() || inst->proc.state() != QProcess::Running;
        }, 15000);
        const auto m = line.match(QString::fromUtf8(out));
        if (!up || !m.hasMatch()) {
            qWarning().noquote() << "instance" << name << "did not start:" << inst->proc.readAllStandardError();
            return nullptr;
        }
        inst->chat = quint16(m.captured(1).toUInt());
        m_instances.push_back(std::move(inst));
        return m_instances.back().get();
    }
    TInstance *start(const QString &name, bool seed = false) { return startInstance(name, m_pgUrl, m_redisUrl, seed); }
    void stopAll()
    {
        for (auto &i : m_instances) {
            if (i->proc.state() == QProcess::Running) {
                i->proc.terminate();
                if (!i->proc.waitForFinished(5000)) i->proc.kill();
            }
            i->proc.waitForFinished(2000);
        }
        m_instances.clear();
    }
    TTestClient *client(TInstance *i)
    {
        auto *c = new TTestClient(i->chat);
        m_clients << c;
        return c;
    }
    TTestClient *loginAs(TInstance *i, const QString &user)
    {
        TTestClient *c = client(i);
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    std::optional<TFrame> enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(10005, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        return c->take(10005, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
    }
    static bool isUser(const TFrame &f, const char *user) { return f.body.text(K("userid")) == QLatin1String(user); }
    // Logs in until the account is free everywhere (its last session's
    // logout may still be crossing).
    TTestClient *loginWhenFree(TInstance *i, const QString &user, int ms = 5000)
    {
        TTestClient *c = nullptr;
        waitFor([&] {
            c = client(i);
            return c->login(user, QStringLiteral("demo")) == 0;
        }, ms);
        return c && c->isConnected() ? c : nullptr;
    }
    // Lets what one instance published reach the others. Doubled, so that a
    // machine busy with other test suites still gets it across in time.
    void settle(int ms = 600) { QTest::qWait(2 * ms); }

private slots:
    void initTestCase()
    {
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", pg, "scripts/test starts a PostgreSQL server");
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_REDIS_URL", redis, "scripts/test starts a Redis server");
        // A database and a Redis database number of our own.
        TServiceDb admin;
        QString err;
        QVERIFY2(admin.open(pg, &err), qPrintable(err));
        QVERIFY(admin.exec(QStringLiteral("DROP DATABASE IF EXISTS kirune_cluster_test")));
        QVERIFY(admin.exec(QStringLiteral("CREATE DATABASE kirune_cluster_test")));
        QUrl url(pg);
        url.setPath(QStringLiteral("/kirune_cluster_test"));
        m_pgUrl = url.toString();
        QUrl r(redis);
        r.setPath(QStringLiteral("/7"));
        m_redisUrl = r.toString();
    }

    void init()
    {
        TServiceDb reset;
        QString err;
        QVERIFY2(reset.open(m_pgUrl, &err), qPrintable(err));
        reset.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        QVERIFY(reset.exec(QStringLiteral("DROP SCHEMA public CASCADE")));
        QVERIFY(reset.exec(QStringLiteral("CREATE SCHEMA public")));
    }

    void cleanup()
    {
        qDeleteAll(m_clients);
        m_clients.clear();
        stopAll();
    }

    void sqliteRefusedWithRedis()
    {
        QTemporaryDir home;
        QProcess p;
        p.start(QStringLiteral(KIRUNE_SERVICE_BIN),
                {QStringLiteral("--home"), home.path(), QStringLiteral("--engine"), QStringLiteral("redis"),
                 QStringLiteral("--redis-url"), m_redisUrl, QStringLiteral("--port"), QStringLiteral("0"),
                 QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--page-port"), QStringLiteral("0")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("PostgreSQL")));
    }

    void presenceAcrossInstances()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b);
        settle();
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        QVERIFY(c);
        settle(300);
        // "Already logged in" holds on the other instance.
        QCOMPARE(client(b)->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
        // A contact on the other instance sees the customer on line, and hears him go.
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        QVERIFY(s);
        const QJsonArray list = TJsonReader(s->loginAnswer().object(K("userlist"))).array(K("userlist"));
        bool seen = false;
        for (const QJsonValue &v : list)
            if (v.toObject().value(K("userid")).toString() == QLatin1String("c001"))
                seen = TJsonReader::valueBool(v.toObject().value(K("isonline")));
        QVERIFY(seen);
        auto on = c->take(10023, [](const TFrame &f) { return isUser(f, "s001"); });
        QVERIFY(on);
        QVERIFY(on->body.boolean(K("isonline")));
        QCOMPARE(on->body.integer(K("usercountonline")), 2);
        c->close();
        auto off = s->take(10023, [](const TFrame &f) { return isUser(f, "c001"); });
        QVERIFY(off);
        QVERIFY(!off->body.boolean(K("isonline")));
        // Released everywhere: the account logs in on the other instance.
        QVERIFY(loginWhenFree(b, QStringLiteral("c001")));
    }

    void roomsAcrossInstances()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        TInstance *c = start(QStringLiteral("c"));
        QVERIFY(a && b && c);
        settle();
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *v = loginAs(b, QStringLiteral("c001"));  // VIP with a box subscription of room 2
        TTestClient *p = loginAs(c, QStringLiteral("c002"));  // needs room 2's password, no box
        QVERIFY(e && v && p);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(v, 1)->body.boolean(K("ok")));
        // Entries are announced on every instance, and the member list holds all.
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c001"); }));
        auto entered = enter(p, 1);
        QVERIFY(entered && entered->body.boolean(K("ok")));
        QCOMPARE(entered->body.integer(K("usercount")), 3);
        auto members = p->take(10011);
        QVERIFY(members);
        QCOMPARE(TJsonReader(members->body.object(K("data"))).array(K("userlist")).size(), 3);
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c002"); }));
        QVERIFY(v->take(10005, [](const TFrame &f) { return isUser(f, "c002"); }));

        // A room message reaches every member once, whatever his instance.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("早盘观点")));
        for (TTestClient *m : {e, v, p}) {
            auto f = m->take(10006);
            QVERIFY(f);
            QCOMPARE(f->body.text(K("content")), QStringLiteral("早盘观点"));
            QCOMPARE(f->body.text(K("fromuser")), QStringLiteral("e001"));
        }
        QVERIFY(v->none(10006, 300) && p->none(10006, 0));
        // A private room message reaches only the addressee on his instance.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("touser"), QStringLiteral("c002"))
                           .text(K("content"), QStringLiteral("悄悄话")).boolean(K("isalone"), true));
        QVERIFY(p->take(10006));
        QVERIFY(v->none(10006, 300));

        // Replay on another instance holds what was said elsewhere.
        TTestClient *s = loginAs(c, QStringLiteral("s001"));
        QVERIFY(s);
        QVERIFY(enter(s, 1)->body.boolean(K("ok")));
        auto replayed = s->take(10006, [](const TFrame &f) { return f.body.boolean(K("Ishistory")); });
        QVERIFY(replayed);
        QCOMPARE(replayed->body.text(K("content")), QStringLiteral("早盘观点"));

        // Room list counts hold every instance's members.
        s->send(10001, TJsonWriter().text(K("userid"), QStringLiteral("s001")));
        auto list = s->take(10009);
        QVERIFY(list);
        int count = -1;
        for (const QJsonValue &r : list->body.array(K("roomlist")))
            if (r.toObject().value(K("roomid")).toInt() == 1) count = r.toObject().value(K("usercount")).toInt();
        QCOMPARE(count, 4);

        // Instructions in a box room: each receiver gets the form his box allows.
        QVERIFY(enter(e, 2)->body.boolean(K("ok")));
        QVERIFY(enter(v, 2)->body.boolean(K("ok")));
        QVERIFY(enter(p, 2, QStringLiteral("8888"))->body.boolean(K("ok")));
        settle(200);
        e->send(10007, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("买入沪铜"))
                           .text(K("hidestr"), QStringLiteral("CU")));
        auto full = v->take(10007);
        auto masked = p->take(10007);
        QVERIFY(full && masked);
        QCOMPARE(full->body.text(K("content")), QStringLiteral("买入沪铜"));
        QVERIFY(masked->body.text(K("content")).isEmpty());
        QVERIFY(masked->body.text(K("hidestr")).isEmpty());
        // A box notice is masked the same way.
        e->send(10008, TJsonWriter().integer(K("noticetype"), 5).integer(K("roomid"), 2)
                           .text(K("content"), QStringLiteral("<b>>*秘密*<</b>")));
        auto n1 = v->take(10008);
        auto n2 = p->take(10008);
        QVERIFY(n1 && n2);
        QVERIFY(n1->text.contains(QStringLiteral("秘密")));
        QVERIFY(!n2->text.contains(QStringLiteral("秘密")));

        // Leaving is announced across instances.
        p->send(10012, TJsonWriter().integer(K("roomid"), 1));
        auto left = e->take(10012, [](const TFrame &f) { return isUser(f, "c002") && f.body.integer(K("roomid")) == 1; });
        QVERIFY(left);
        QCOMPARE(left->body.integer(K("usercount")), 3);
    }

    void routingAndAdministration()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b);
        settle();
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        TTestClient *k = loginAs(b, QStringLiteral("c002"));
        QVERIFY(s && e && c && k);
        settle(300);
        // One-to-one text crosses to the receiver's instance, and he may answer.
        s->send(10019, TJsonWriter().text(K("touser"), QStringLiteral("c001")).text(K("content"), QStringLiteral("您好")));
        auto im = c->take(10019);
        QVERIFY(im);
        QCOMPARE(im->body.text(K("fromuser")), QStringLiteral("s001"));
        QCOMPARE(im->body.text(K("content")), QStringLiteral("您好"));
        c->send(10019, TJsonWriter().text(K("touser"), QStringLiteral("s001")).text(K("content"), QStringLiteral("收到")));
        auto back = s->take(10019, [](const TFrame &f) { return f.body.text(K("fromuser")) == QLatin1String("c001"); });
        QVERIFY(back);

        // Kicking a member on another instance: he leaves the room there.
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(k, 1)->body.boolean(K("ok")));
        settle(200);
        e->send(10014, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("c002")));
        QVERIFY(k->take(10014));
        auto gone = e->take(10012, [](const TFrame &f) { return isUser(f, "c002"); });
        QVERIFY(gone);
        QVERIFY(!enter(k, 1)->body.boolean(K("ok"))); // now on the black list

        // Forcing off line a user of another instance.
        s->send(10025, TJsonWriter().text(K("userid"), QStringLiteral("c001")).text(K("reason"), QStringLiteral("维护")));
        auto forced = c->take(10025);
        QVERIFY(forced);
        QCOMPARE(forced->body.text(K("reason")), QStringLiteral("维护"));
        QVERIFY(c->waitDisconnected(5000));
        QVERIFY(s->take(10023, [](const TFrame &f) { return isUser(f, "c001") && !f.body.boolean(K("isonline")); }));
    }

    void signOnAndLockoutsAcrossInstances()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b);
        settle();
        // A sign-on key issued through one instance opens a page on the
        // other instance's web server, once.
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        QVERIFY(c);
        c->send(10039, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        auto key = c->take(10039);
        QVERIFY(key);
        settle(300);
        const QString digest = PasswordDigest(QStringLiteral("demo"));
        const QString page = QStringLiteral("http://127.0.0.1:%1/Jifen.aspx?operId=c001&pas=%2&key=%3")
                                 .arg(b->web).arg(digest, key->body.text(K("sec")));
        QCOMPARE(http(QUrl(page)).status, 200);
        settle(300);
        // Spent everywhere.
        QString onA = page;
        onA.replace(QStringLiteral(":%1/").arg(b->web), QStringLiteral(":%1/").arg(a->web));
        QCOMPARE(http(QUrl(onA)).status, 403);

        // Wrong room passwords counted on one instance lock the room on the other.
        TTestClient *p = loginAs(a, QStringLiteral("c002"));
        QVERIFY(p);
        for (int i = 0; i < 3; ++i) QVERIFY(!enter(p, 2, QStringLiteral("0000"))->body.boolean(K("ok")));
        p->close();
        TTestClient *q = loginWhenFree(b, QStringLiteral("c002"));
        QVERIFY(q);
        auto refused = enter(q, 2, QStringLiteral("8888"));
        QVERIFY(refused);
        QVERIFY(!refused->body.boolean(K("ok")));
        QVERIFY(refused->body.text(K("info")).contains(QStringLiteral("次数过多")));
    }

    void killedInstanceUsersGoOffline()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b);
        settle();
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(e && s && c);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c001"); }));
        b->proc.kill(); // SIGKILL: no goodbye
        // Within the expiry (1.5 s here; 10 s by default, always under 20 s)
        // the survivors treat its users as off line ...
        auto off = s->take(10023, [](const TFrame &f) { return isUser(f, "c001") && !f.body.boolean(K("isonline")); }, 20000);
        QVERIFY(off);
        auto exit = e->take(10012, [](const TFrame &f) { return isUser(f, "c001"); }, 5000);
        QVERIFY(exit);
        QCOMPARE(exit->body.integer(K("usercount")), 1);
        // ... the account is released, and the customer logs in on a survivor.
        TTestClient *again = loginAs(a, QStringLiteral("c001"));
        QVERIFY(again);
        QVERIFY(enter(again, 1)->body.boolean(K("ok")));
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("after")));
        auto got = again->take(10006, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("after"); });
        QVERIFY(got);
    }

    void redisStoppedAndStarted()
    {
        // A Redis of this test's own, to stop and start again.
        const QString server = qEnvironmentVariable("KIRUNE_TEST_REDIS_SERVER", QStringLiteral("redis-server"));
        QTemporaryDir dir;
        const quint16 port = freePort();
        const QString url = QStringLiteral("redis://127.0.0.1:%1/0").arg(port);
        auto startRedis = [&](QProcess &p) {
            p.start(server, {QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                             QString::number(port), QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                             QStringLiteral("no"), QStringLiteral("--dir"), dir.path()});
            return p.waitForStarted(5000) && waitFor([&] { return redisCommand(url, {"PING"}); }, 5000);
        };
        QProcess redis;
        QVERIFY2(startRedis(redis), "redis-server did not start");
        TInstance *a = startInstance(QStringLiteral("a"), m_pgUrl, url, true);
        TInstance *b = startInstance(QStringLiteral("b"), m_pgUrl, url);
        QVERIFY(a && b);
        settle();
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(e && s && c);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(s, 1)->body.boolean(K("ok")));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        settle(300);

        redis.kill();
        redis.waitForFinished(3000);
        // Each instance goes on serving its own users.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("during")));
        QVERIFY(s->take(10006, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("during"); }));
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000));
        QTest::qWait(4000); // past the expiry: each forgets the other's users

        QProcess redis2;
        QVERIFY2(startRedis(redis2), "redis-server did not start again");
        // Reconnected, subscribed and published again: traffic crosses again.
        QVERIFY(waitFor([&] {
            e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("again")));
            return c->take(10006, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("again"); }, 500)
                .has_value();
        }, 15000));
        QVERIFY(a->proc.state() == QProcess::Running && b->proc.state() == QProcess::Running);
        // Presence is back: the account is still taken on the other instance.
        QCOMPARE(client(a)->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
        // What could not cross was logged, not claimed as delivered.
        QVERIFY(a->log().contains(QLatin1String("was not sent")));
        cleanup();
        redis2.terminate();
        redis2.waitForFinished(3000);
    }

    void postgresUnreachable()
    {
        const QUrl pg(m_pgUrl);
        TRelay relay(pg.host(), quint16(pg.port(5432)));
        QUrl viaRelay(pg);
        viaRelay.setPort(relay.port());
        TInstance *a = startInstance(QStringLiteral("a"), viaRelay.toString(), m_redisUrl, true);
        QVERIFY(a);
        relay.cut(true);
        // The login is answered with an error quickly, and the instance lives on.
        TTestClient *c = client(a);
        QElapsedTimer t;
        t.start();
        const int answer = c->login(QStringLiteral("c001"), QStringLiteral("demo"));
        QVERIFY2(answer == 2, qPrintable(QString::number(answer)));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000, {}, 5000));
        // Back: the connection is opened again and logins work.
        relay.cut(false);
        QVERIFY(waitFor([&] { return client(a)->login(QStringLiteral("c001"), QStringLiteral("demo")) == 0; }, 15000));
    }

    void garbageOnTheChannels()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b);
        settle();
        const QByteArray all = "kirune:7:all";
        const QList<QByteArray> junk{
            "not json",
            "",
            "[1,2,3]",
            R"({"v":99,"i":"x","k":"room"})",
            R"({"v":1,"i":"x","k":"no-such-kind"})",
            R"({"v":1,"i":"x","k":"room","room":"1","cmd":"x","body":7})",
            R"({"v":1,"i":"x","k":"room","room":1,"cmd":10025,"body":"{}"})",
            R"({"v":1,"i":"x","k":"state","users":[7,{"id":""},{"id":"c001"}],"rooms":{"1":[[1,2],"x"]}})",
            R"({"v":1,"i":"x","k":"enter","room":1,"id":"nobody","body":"{}"})",
            R"({"v":1,"i":"x","k":"user","to":"c001","cmd":10018,"body":"{}"})",
            R"({"v":1,"i":"x","k":"roomchange","room":1,"cmd":10003})",
            QByteArray(300000, '{'),
        };
        for (const QByteArray &j : junk) {
            QVERIFY(redisCommand(m_redisUrl, {"PUBLISH", all, j}));
            QVERIFY(redisCommand(m_redisUrl, {"PUBLISH", "kirune:7:i:a", j}));
        }
        settle(2500); // the made-up instance "x" expires meanwhile
        QVERIFY(a->proc.state() == QProcess::Running && b->proc.state() == QProcess::Running);
        QVERIFY(a->log().contains(QLatin1String("dropped")));
        // Room 1 was not deleted by the made-up change, and traffic still crosses.
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *c = loginWhenFree(b, QStringLiteral("c001"));
        QVERIFY(e && c);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        settle(200);
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("still here")));
        QVERIFY(c->take(10006, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("still here"); }));
    }
};

QTEST_MAIN(TestCluster)
#include "test_cluster.moc"
