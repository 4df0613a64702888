// kirune-service as a cluster: instances run as separate processes on the
// redis engine against one PostgreSQL (KIRUNE_TEST_PG_URL) and one Redis
// (KIRUNE_TEST_REDIS_URL), and raw clients on different instances check what
// they must share: presence and "already logged in", room members, traffic and
// masking, replay, one-to-one routing, administration, web sign-on, room
// password lockouts. Then the faults: an instance killed, Redis stopped and
// started again, PostgreSQL unreachable, garbage on the channels.
// Heartbeats and expiries are short so that the suite stays quick; every wait
// is for something a client or an instance's log shows, never a fixed time.
#include "common/TestClient.h"
#include "common/ServiceInProcess.h"
#include "common/TestEnv.h"
#include "common/CutRelay.h"
#include "ClusterInstance.h"

#include "ServiceDb.h"
#include "core/Json.h"
#include "platform/password/Password.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {

const QLatin1String K(const char *s) { return QLatin1String(s); }

// A loopback port that was free a moment ago, for the servers that cannot
// pick their own (Redis, HAProxy, an instance's web server): whoever starts one on it retries on
// another when the start fails.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Waits while the event loop runs, up to `ms`, until `done` holds. The
// deadlines are generous: they bound a failing run, and a passing one ends
// as soon as the condition holds, however busy the machine is.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// A raw RESP command to Redis, in the database of `url` (garbage on the
// channels, emptying the database between tests).
bool redisCommand(const QString &url, const QList<QByteArray> &args)
{
    const QUrl u(url);
    QTcpSocket s;
    s.connectToHost(u.host(), quint16(u.port(6379)));
    if (!s.waitForConnected(10000)) return false;
    const auto resp = [](const QList<QByteArray> &words) {
        QByteArray cmd = "*" + QByteArray::number(words.size()) + "\r\n";
        for (const QByteArray &a : words) cmd += "$" + QByteArray::number(a.size()) + "\r\n" + a + "\r\n";
        return cmd;
    };
    const QByteArray db = u.path().mid(1).toLatin1();
    s.write(resp({"SELECT", db.isEmpty() ? QByteArray("0") : db}) + resp(args));
    s.waitForBytesWritten(10000);
    QByteArray answer;
    while (answer.count("\r\n") < 2 && s.waitForReadyRead(10000)) answer += s.readAll();
    return answer.startsWith("+OK\r\n") && answer.count("\r\n") >= 2 && !answer.mid(5).startsWith('-');
}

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
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    THttp r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return r;
}

} // namespace

class TestCluster : public QObject {
    Q_OBJECT

    QString m_pgUrl, m_redisUrl;
    std::vector<std::unique_ptr<TInstance>> m_instances;
    QList<TTestClient *> m_clients;

    // Starts an instance named `name` on `db` and `redis`, with `ini` added to
    // its settings; null on failure.
    TInstance *startInstance(const QString &name, const QString &db, const QString &redis, bool seed = false,
                             const QByteArray &ini = {})
    {
        auto inst = StartInstance(QStringLiteral(KIRUNE_SERVICE_BIN), name, db, redis, seed,
                                  "[Cluster]\nHeartbeatMs=200\nTimeoutMs=3000\n" + ini);
        if (!inst) return nullptr;
        m_instances.push_back(std::move(inst));
        return m_instances.back().get();
    }
    TInstance *start(const QString &name, bool seed = false, const QByteArray &ini = {})
    {
        return startInstance(name, m_pgUrl, m_redisUrl, seed, ini);
    }
    // True once each of `group` has taken the state of every other one.
    static bool linked(const QList<TInstance *> &group)
    {
        return waitFor([&] {
            for (TInstance *i : group) {
                const QString log = i->log();
                for (TInstance *j : group)
                    if (i != j && !log.contains(QStringLiteral("state of instance %1 received").arg(j->name))) return false;
            }
            return true;
        });
    }
    // Instances a, b, c ... (the first seeds the demo data), each knowing the
    // others; empty on failure.
    QList<TInstance *> cluster(int n, const QByteArray &ini = {})
    {
        QList<TInstance *> group;
        for (int i = 0; i < n; ++i) {
            TInstance *inst = start(QString(QLatin1Char(char('a' + i))), i == 0, ini);
            if (!inst) return {};
            group << inst;
        }
        return linked(group) ? group : QList<TInstance *>{};
    }
    void stopAll()
    {
        for (auto &i : m_instances) i->svc.Stop();
        m_instances.clear();
    }
    TTestClient *client(TInstance *i) { return client(i->chat); }
    TTestClient *client(quint16 port)
    {
        auto *c = new TTestClient(port);
        m_clients << c;
        return c;
    }
    TTestClient *loginAs(TInstance *i, const QString &user)
    {
        TTestClient *c = client(i);
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    // Logs in until the account is free everywhere (its last session's
    // logout, or the expiry of its instance, may still be crossing).
    TTestClient *loginWhenFree(TInstance *i, const QString &user)
    {
        TTestClient *c = nullptr;
        waitFor([&] {
            if (c) {
                // A refused login keeps its connection: closed, and a pause,
                // so that the retries do not reach the limit of connections
                // without a login from one address.
                c->close();
                QTest::qWait(200);
            }
            c = client(i);
            return c->login(user, QStringLiteral("demo")) == 0;
        });
        return c && c->isConnected() ? c : nullptr;
    }
    std::optional<TFrame> enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(10005, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        return c->take(10005, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
    }
    bool entered(TTestClient *c, int room, const QString &pwd = {})
    {
        const auto f = enter(c, room, pwd);
        return f && f->body.boolean(K("ok"));
    }
    // c002 gives room 2 a wrong password three times on `at`, then leaves.
    bool failRoomPasswordThrice(TInstance *at)
    {
        TTestClient *p = loginAs(at, QStringLiteral("c002"));
        if (!p) return false;
        for (int i = 0; i < 3; ++i)
            if (entered(p, 2, QStringLiteral("0000"))) return false;
        p->close();
        return true;
    }
    // c002, logged in again on `at`, is refused room 2 even with its right
    // password, for too many failures.
    bool lockedOutOn(TInstance *at)
    {
        TTestClient *q = loginWhenFree(at, QStringLiteral("c002"));
        if (!q) return false;
        const auto refused = enter(q, 2, QStringLiteral("8888"));
        return refused && !refused->body.boolean(K("ok"))
               && refused->body.text(K("info")).contains(QStringLiteral("次数过多"));
    }
    static bool isUser(const TFrame &f, const char *user) { return f.body.text(K("userid")) == QLatin1String(user); }
    static std::function<bool(const TFrame &)> content(const QString &text)
    {
        return [text](const TFrame &f) { return f.body.text(K("content")) == text; };
    }
    static bool inLoginList(TTestClient *watcher, const char *user)
    {
        const QJsonArray list = TJsonReader(watcher->loginAnswer().object(K("userlist"))).array(K("userlist"));
        for (const QJsonValue &v : list)
            if (v.toObject().value(K("userid")).toString() == QLatin1String(user))
                return TJsonReader::valueBool(v.toObject().value(K("isonline")));
        return false;
    }
    // True once `watcher` knows `user` on (or off) line: from his login
    // answer, or from the change announced to him since.
    static bool sees(TTestClient *watcher, const char *user, bool online = true)
    {
        if (online && inLoginList(watcher, user)) return true;
        return watcher->take(10023, [user, online](const TFrame &f) {
            return isUser(f, user) && f.body.boolean(K("isonline")) == online;
        }, 20000).has_value();
    }
    // A one-to-one message from `from` reaches `to` (on another instance):
    // whatever `from`'s instance published before has crossed too.
    static bool crossed(TTestClient *from, TTestClient *to, const char *toUser)
    {
        static int n = 0;
        const QString text = QStringLiteral("barrier %1").arg(++n);
        from->send(10019, TJsonWriter().text(K("touser"), QLatin1String(toUser)).text(K("content"), text));
        return to->take(10019, content(text), 20000).has_value();
    }

private slots:
    void initTestCase()
    {
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_cluster_test");
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_REDIS_URL", redis, "scripts/test starts a Redis server");
        // A Redis database number of our own.
        QUrl r(redis);
        r.setPath(QStringLiteral("/7"));
        m_redisUrl = r.toString();
    }

    void init()
    {
        QString err;
        QVERIFY2(ResetPostgresSchema(m_pgUrl, &err), qPrintable(err));
        // What the last test's instances left in Redis (the log of login failures).
        QVERIFY(redisCommand(m_redisUrl, {"FLUSHDB"}));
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
        const auto in = cluster(2);
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        QVERIFY(s && c);
        // A contact on the other instance hears the customer come, counted
        // with the users of both instances ...
        auto on = s->take(10023, [](const TFrame &f) { return isUser(f, "c001") && f.body.boolean(K("isonline")); });
        QVERIFY(on);
        QCOMPARE(on->body.integer(K("usercountonline")), 2);
        // ... "already logged in" holds there ...
        QCOMPARE(client(b)->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
        // ... and a login there lists him on line, with the count of both instances.
        TTestClient *admin = loginAs(b, QStringLiteral("a001"));
        QVERIFY(admin);
        QVERIFY(inLoginList(admin, "c001"));
        QVERIFY(sees(c, "s001"));
        c->close();
        QVERIFY(sees(s, "c001", false));
        // Released everywhere: the account logs in on the other instance.
        QVERIFY(loginWhenFree(b, QStringLiteral("c001")));
    }

    void roomsAcrossInstances()
    {
        const auto in = cluster(3);
        QVERIFY(!in.isEmpty());
        TTestClient *e = loginAs(in[0], QStringLiteral("e001"));
        TTestClient *v = loginAs(in[1], QStringLiteral("c001"));  // VIP with a box subscription of room 2
        TTestClient *p = loginAs(in[2], QStringLiteral("c002"));  // needs room 2's password, no box
        QVERIFY(e && v && p);
        QVERIFY(entered(e, 1));
        QVERIFY(entered(v, 1));
        // Entries are announced on every instance, and the member list holds all.
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c001"); }));
        auto entry = enter(p, 1);
        QVERIFY(entry && entry->body.boolean(K("ok")));
        QCOMPARE(entry->body.integer(K("usercount")), 3);
        auto members = p->take(10011);
        QVERIFY(members);
        QCOMPARE(TJsonReader(members->body.object(K("data"))).array(K("userlist")).size(), 3);
        for (TTestClient *m : {e, v})
            QVERIFY(m->take(10005, [](const TFrame &f) { return isUser(f, "c002"); }));

        // A room message reaches every member once, whatever his instance.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("早盘观点")));
        for (TTestClient *m : {e, v, p}) {
            auto f = m->take(10006);
            QVERIFY(f);
            QCOMPARE(f->body.text(K("content")), QStringLiteral("早盘观点"));
            QCOMPARE(f->body.text(K("fromuser")), QStringLiteral("e001"));
        }
        // A private room message reaches only the addressee on his instance
        // (the public one after it shows that nothing else was on its way).
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("touser"), QStringLiteral("c002"))
                           .text(K("content"), QStringLiteral("悄悄话")).boolean(K("isalone"), true));
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("公开")));
        QVERIFY(p->take(10006, content(QStringLiteral("悄悄话"))));
        auto next = v->take(10006);
        QVERIFY(next);
        QCOMPARE(next->body.text(K("content")), QStringLiteral("公开"));

        // Replay on another instance holds what was said elsewhere.
        TTestClient *s = loginAs(in[2], QStringLiteral("s001"));
        QVERIFY(s);
        QVERIFY(entered(s, 1));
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

        // Instructions and box notices in a box room: each receiver gets the
        // form his box allows.
        QVERIFY(entered(e, 2));
        QVERIFY(entered(v, 2));
        QVERIFY(entered(p, 2, QStringLiteral("8888")));
        e->send(10007, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("买入沪铜"))
                           .text(K("hidestr"), QStringLiteral("CU")));
        e->send(10008, TJsonWriter().integer(K("noticetype"), 5).integer(K("roomid"), 2)
                           .text(K("content"), QStringLiteral("<b>>*秘密*<</b>")));
        struct TCase { TTestClient *who; bool full; };
        for (const TCase &t : {TCase{v, true}, TCase{p, false}}) {
            auto order = t.who->take(10007);
            auto notice = t.who->take(10008);
            QVERIFY(order && notice);
            QCOMPARE(order->body.text(K("content")), t.full ? QStringLiteral("买入沪铜") : QString());
            if (!t.full) QVERIFY(order->body.text(K("hidestr")).isEmpty());
            QCOMPARE(notice->text.contains(QStringLiteral("秘密")), t.full);
        }

        // Leaving is announced across instances.
        p->send(10012, TJsonWriter().integer(K("roomid"), 1));
        auto left = e->take(10012, [](const TFrame &f) { return isUser(f, "c002") && f.body.integer(K("roomid")) == 1; });
        QVERIFY(left);
        QCOMPARE(left->body.integer(K("usercount")), 3);
    }

    void replayIsSharedAndBounded()
    {
        // Said on a before b started, more than the replay keeps: b's entrant
        // gets the newest three, oldest first.
        TInstance *a = start(QStringLiteral("a"), true, "[Chat]\nHistorySize=3\n");
        QVERIFY(a);
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        QVERIFY(e && entered(e, 1));
        for (int i = 1; i <= 5; ++i)
            e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("m%1").arg(i)));
        QVERIFY(e->take(10006, content(QStringLiteral("m5"))));
        TInstance *b = start(QStringLiteral("b"), false, "[Chat]\nHistorySize=3\n");
        QVERIFY(b && linked({a, b}));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(c && entered(c, 1));
        // Oldest first: the replay ends with the newest, m5; anything older
        // than m3 would come before it.
        QStringList got;
        while (!got.contains(QStringLiteral("m5"))) {
            auto f = c->take(10006, [](const TFrame &f) { return f.body.boolean(K("Ishistory")); }, 20000);
            QVERIFY2(f, qPrintable(QStringLiteral("replay so far: ") + got.join(QLatin1Char(' '))));
            got << f->body.text(K("content"));
        }
        QCOMPARE(got, (QStringList{QStringLiteral("m3"), QStringLiteral("m4"), QStringLiteral("m5")}));
    }

    void routingAndAdministration()
    {
        const auto in = cluster(2);
        QVERIFY(!in.isEmpty());
        TTestClient *s = loginAs(in[0], QStringLiteral("s001"));
        TTestClient *e = loginAs(in[0], QStringLiteral("e001"));
        TTestClient *c = loginAs(in[1], QStringLiteral("c001"));
        TTestClient *k = loginAs(in[1], QStringLiteral("c002"));
        QVERIFY(s && e && c && k);
        QVERIFY(sees(s, "c001") && sees(c, "s001"));
        // One-to-one text crosses to the receiver's instance, and he may answer.
        s->send(10019, TJsonWriter().text(K("touser"), QStringLiteral("c001")).text(K("content"), QStringLiteral("您好")));
        auto im = c->take(10019);
        QVERIFY(im);
        QCOMPARE(im->body.text(K("fromuser")), QStringLiteral("s001"));
        QCOMPARE(im->body.text(K("content")), QStringLiteral("您好"));
        c->send(10019, TJsonWriter().text(K("touser"), QStringLiteral("s001")).text(K("content"), QStringLiteral("收到")));
        QVERIFY(s->take(10019, [](const TFrame &f) { return f.body.text(K("fromuser")) == QLatin1String("c001"); }));

        // Kicking a member on another instance: he leaves the room there.
        QVERIFY(entered(e, 1));
        QVERIFY(entered(k, 1));
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c002"); }));
        e->send(10014, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("c002")));
        QVERIFY(k->take(10014));
        QVERIFY(e->take(10012, [](const TFrame &f) { return isUser(f, "c002"); }));
        QVERIFY(!entered(k, 1)); // now on the black list

        // Forcing off line a user of another instance.
        s->send(10025, TJsonWriter().text(K("userid"), QStringLiteral("c001")).text(K("reason"), QStringLiteral("维护")));
        auto forced = c->take(10025);
        QVERIFY(forced);
        QCOMPARE(forced->body.text(K("reason")), QStringLiteral("维护"));
        QVERIFY(c->waitDisconnected(20000));
        QVERIFY(sees(s, "c001", false));
    }

    void signOnAndLockoutsAcrossInstances()
    {
        const auto in = cluster(2);
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        QVERIFY(c && s && sees(c, "s001") && sees(s, "c001"));
        // A sign-on key issued through one instance opens a page on the
        // other instance's web server, once.
        c->send(10039, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        auto key = c->take(10039);
        QVERIFY(key);
        QVERIFY(crossed(c, s, "s001"));
        const QString digest = PasswordDigest(QStringLiteral("demo"));
        const auto page = [&](TInstance *i) {
            return QUrl(QStringLiteral("http://127.0.0.1:%1/Jifen.aspx?operId=c001&pas=%2&key=%3")
                            .arg(i->web).arg(digest, key->body.text(K("sec"))));
        };
        QCOMPARE(http(page(b)).status, 200);
        // Spent everywhere.
        QVERIFY(crossed(s, c, "c001"));
        QCOMPARE(http(page(a)).status, 403);

        // Wrong room passwords counted on one instance lock the room on the other.
        QVERIFY(failRoomPasswordThrice(a));
        QVERIFY(lockedOutOn(b));
    }

    void lockoutsReachALaterInstance()
    {
        // Wrong room passwords on a, before b runs: b, started later, knows them.
        TInstance *a = start(QStringLiteral("a"), true);
        QVERIFY(a);
        QVERIFY(failRoomPasswordThrice(a));
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(b && linked({a, b}));
        QVERIFY(waitFor([&] { return b->log().contains(QLatin1String("failures of the other instances taken")); }));
        QVERIFY(lockedOutOn(b));
    }

    void killedInstanceUsersGoOffline()
    {
        const auto in = cluster(2);
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(e && s && c);
        QVERIFY(entered(e, 1) && entered(c, 1));
        QVERIFY(e->take(10005, [](const TFrame &f) { return isUser(f, "c001"); }));
        QVERIFY(sees(s, "c001"));
        b->svc.Kill(); // SIGKILL: no goodbye
        // Within the expiry (3 s here; 10 s by default, always under 20 s)
        // the survivors treat its users as off line ...
        QVERIFY(sees(s, "c001", false));
        auto exit = e->take(10012, [](const TFrame &f) { return isUser(f, "c001"); });
        QVERIFY(exit);
        QCOMPARE(exit->body.integer(K("usercount")), 1);
        // ... the account is released, and the customer logs in on a survivor
        // and gets what is said there.
        TTestClient *again = loginAs(a, QStringLiteral("c001"));
        QVERIFY(again && entered(again, 1));
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("after")));
        QVERIFY(again->take(10006, content(QStringLiteral("after"))));
    }

    void redisStoppedAndStarted()
    {
        // A Redis of this test's own, to stop and start again.
        const QString server = qEnvironmentVariable("KIRUNE_TEST_REDIS_SERVER", QStringLiteral("redis-server"));
        QTemporaryDir dir;
        quint16 port = 0;
        QString url;
        auto startRedis = [&](QProcess &p) {
            p.start(server, {QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                             QString::number(port), QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                             QStringLiteral("no"), QStringLiteral("--dir"), dir.path()});
            return p.waitForStarted(5000)
                   && waitFor([&] { return p.state() != QProcess::Running || redisCommand(url, {"PING"}); })
                   && p.state() == QProcess::Running;
        };
        // A port free a moment ago may be taken by a parallel suite before
        // the server binds it: a server that could not bind ends, and is
        // started again on another port.
        QProcess redis;
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            port = freePort();
            url = QStringLiteral("redis://127.0.0.1:%1/0").arg(port);
            started = startRedis(redis);
            if (!started) {
                redis.kill();
                redis.waitForFinished(5000);
            }
        }
        QVERIFY2(started, "redis-server did not start");
        TInstance *a = startInstance(QStringLiteral("a"), m_pgUrl, url, true);
        TInstance *b = startInstance(QStringLiteral("b"), m_pgUrl, url);
        QVERIFY(a && b && linked({a, b}));
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(e && s && c);
        QVERIFY(entered(e, 1) && entered(s, 1) && entered(c, 1));
        QVERIFY(sees(s, "c001"));

        redis.kill();
        redis.waitForFinished(3000);
        // Each instance goes on serving its own users.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("during")));
        QVERIFY(s->take(10006, content(QStringLiteral("during"))));
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000));
        // Past the expiry each forgets the other's users.
        QVERIFY(sees(s, "c001", false));

        QProcess redis2;
        QVERIFY2(startRedis(redis2), "redis-server did not start again");
        // Reconnected, subscribed and published again: the users are back on
        // line for each other, and traffic crosses again.
        QVERIFY(sees(s, "c001"));
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("again")));
        QVERIFY(c->take(10006, content(QStringLiteral("again"))));
        QVERIFY(a->svc.Running() && b->svc.Running());
        // The account is still taken on the other instance.
        QCOMPARE(client(a)->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
        // What was said during the outage is in the replay of either instance.
        TTestClient *k = loginAs(b, QStringLiteral("c002"));
        QVERIFY(k && entered(k, 1));
        QVERIFY(k->take(10006, [](const TFrame &f) {
            return f.body.boolean(K("Ishistory")) && f.body.text(K("content")) == QLatin1String("during");
        }));
        // What could not cross was logged, not claimed as delivered.
        QVERIFY(a->log().contains(QLatin1String("was not sent")));
        cleanup();
        redis2.terminate();
        redis2.waitForFinished(3000);
    }

    void clientAddressThroughTheBalancer()
    {
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_HAPROXY", haproxy, "scripts/test.d/haproxy.sh finds haproxy");
        // a trusts the balancer on 127.0.0.1; b trusts no one.
        TInstance *a = start(QStringLiteral("a"), true, "TrustedProxies=127.0.0.1\n");
        TInstance *b = start(QStringLiteral("b"));
        QVERIFY(a && b && linked({a, b}));
        // The balancer: chat with a version 1 header, web with version 2.
        // It cannot be told to pick its own ports: ports free a moment ago
        // may be taken by a parallel suite before it binds them, and a
        // balancer that could not bind ends at once; it is then started
        // again on others.
        QTemporaryDir dir;
        quint16 chat = 0, web = 0;
        QProcess balancer;
        balancer.setProcessChannelMode(QProcess::MergedChannels);
        const auto stopBalancer = qScopeGuard([&] {
            balancer.terminate();
            if (!balancer.waitForFinished(3000)) balancer.kill();
        });
        QByteArray balancerOutput;
        bool up = false;
        for (int attempt = 0; attempt < 5 && !up; ++attempt) {
            chat = freePort();
            web = freePort();
            {
                QFile cfg(dir.filePath(QStringLiteral("haproxy.cfg")));
                QVERIFY(cfg.open(QIODevice::WriteOnly));
                cfg.write(QStringLiteral("global\n    maxconn 100\n"
                                         "defaults\n    mode tcp\n    timeout connect 5s\n    timeout client 60s\n"
                                         "    timeout server 60s\n"
                                         "listen chat\n    bind 127.0.0.1:%1\n    server a 127.0.0.1:%2 send-proxy\n"
                                         "listen web\n    bind 127.0.0.1:%3\n    server a 127.0.0.1:%4 send-proxy-v2\n")
                              .arg(chat).arg(a->chat).arg(web).arg(a->web).toUtf8());
            }
            balancer.start(haproxy, {QStringLiteral("-db"), QStringLiteral("-f"), dir.filePath(QStringLiteral("haproxy.cfg"))});
            QVERIFY(balancer.waitForStarted(5000));
            up = waitFor([&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, web);
                return probe.waitForConnected(500) || balancer.state() != QProcess::Running;
            }) && balancer.state() == QProcess::Running;
            if (!up) {
                balancer.kill();
                balancer.waitForFinished(5000);
                balancerOutput += balancer.readAll();
            }
        }
        QVERIFY2(up, balancerOutput.constData());

        // Chat through the balancer: the instance knows the client's own
        // address (a bad frame before the login is logged under it), and
        // the login works.
        TTestClient *viaChat = client(chat);
        QVERIFY(viaChat->bindTo(QHostAddress(QStringLiteral("127.0.0.2"))));
        QVERIFY(viaChat->connectToService());
        viaChat->sendRaw("not a frame");
        QCOMPARE(viaChat->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("127.0.0.2 bad frame dropped")); }));
        // The web port likewise (a broken request is refused under the
        // client's address), and pages are served.
        QTcpSocket raw;
        QVERIFY(raw.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        raw.connectToHost(QHostAddress::LocalHost, web);
        QVERIFY(raw.waitForConnected(20000));
        raw.write("BROKEN\r\n\r\n");
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("request from 127.0.0.3 refused: 400")); }));
        QCOMPARE(http(QUrl(QStringLiteral("http://127.0.0.1:%1/zentavo/expertlist.asp").arg(web))).status, 200);

        // From the trusted address, a connection without the header ends.
        TTestClient *direct = client(a);
        QVERIFY(direct->connectToService());
        direct->send(10000, TJsonWriter());
        QVERIFY(direct->waitDisconnected(20000));
        // From anyone else the header is a bad frame like any other: dropped,
        // and the connection goes on.
        TTestClient *forged = client(b);
        QVERIFY(forged->connectToService());
        forged->sendRaw("PROXY TCP4 203.0.113.9 127.0.0.1 5555 8821\r\n"
                        + TCodePage::fromUnicode(BuildEnvelope(10000, TJsonWriter().toString())));
        QVERIFY(waitFor([&] {
            return b->log().contains(QLatin1String("127.0.0.1 bad frame dropped: PROXY TCP4 203.0.113.9"));
        }));
        QCOMPARE(forged->login(QStringLiteral("c002"), QStringLiteral("demo")), 0);
        // The frame behind the header went with it: answers come in order,
        // so an answer to it would have come before the login's.
        QVERIFY(forged->none(10000, 0));
        QCOMPARE(http(QUrl(QStringLiteral("http://127.0.0.1:%1/zentavo/expertlist.asp").arg(b->web))).status, 200);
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
        // The login is answered with an error (not left hanging on the lost
        // database), and the instance lives on.
        TTestClient *c = client(a);
        QElapsedTimer t;
        t.start();
        const int answer = c->login(QStringLiteral("c001"), QStringLiteral("demo"));
        QVERIFY2(answer == 2, qPrintable(QString::number(answer)));
        qInfo("login refused for the lost database after %lld ms", t.elapsed());
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000, {}, 20000));
        // Back: the connection is opened again and logins work.
        relay.cut(false);
        QVERIFY(waitFor([&] {
            TTestClient *again = client(a);
            if (again->login(QStringLiteral("c001"), QStringLiteral("demo")) == 0) return true;
            // A refused login keeps its connection: closed, and a pause, so
            // that the retries stay under the limit of connections without a
            // login from one address.
            again->close();
            QTest::qWait(200);
            return false;
        }, 60000));
    }

    void garbageOnTheChannels()
    {
        const auto in = cluster(2);
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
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
            QVERIFY(redisCommand(m_redisUrl, {"PUBLISH", "kirune:7:all", j}));
            QVERIFY(redisCommand(m_redisUrl, {"PUBLISH", "kirune:7:i:a", j}));
        }
        // Each kind of junk is dropped as what it is, on both instances for
        // what went to all (the instance's own channel reached a only).
        const QStringList dropped{
            QStringLiteral("message from the bus that is not JSON dropped (8 bytes)"),
            QStringLiteral("message from the bus that is not JSON dropped (0 bytes)"),
            QStringLiteral("message from the bus that is not JSON dropped (7 bytes)"),
            QStringLiteral("message from the bus that is not JSON dropped (300000 bytes)"),
            QStringLiteral("message from the bus of another version or without sender dropped"),
        };
        const auto missing = [&](TInstance *i) {
            const QString log = i->log();
            QStringList absent;
            for (const QString &line : dropped)
                if (log.count(line) < (i == a ? 2 : 1)) absent << line;
            return absent;
        };
        QVERIFY2(waitFor([&] { return missing(a).isEmpty() && missing(b).isEmpty(); }),
                 qPrintable(missing(a).join(QLatin1String("; ")) + QLatin1String(" | ") + missing(b).join(QLatin1String("; "))));
        QVERIFY(a->svc.Running() && b->svc.Running());
        // Room 1 was not deleted by the made-up change, and traffic still
        // crosses (c001 is free once the made-up instance "x" has expired).
        // Both accounts were used by earlier cases: their logouts may still
        // be crossing on a busy machine.
        TTestClient *e = loginWhenFree(a, QStringLiteral("e001"));
        QVERIFY(e);
        TTestClient *c = loginWhenFree(b, QStringLiteral("c001"));
        QVERIFY(c);
        QVERIFY(entered(e, 1) && entered(c, 1));
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("still here")));
        QVERIFY(c->take(10006, content(QStringLiteral("still here"))));
    }
};

QTEST_MAIN(TestCluster)
#include "tst_cluster.moc"
