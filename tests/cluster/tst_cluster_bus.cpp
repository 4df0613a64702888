// The bus between instances under attack: messages published straight into
// Redis by someone who is not an instance (forged senders, made-up instance
// names, bodies no client could send, oversized states), a sign-on key used on
// two instances at the same moment, a one-to-one message to a user whose
// instance died, and a Redis that goes silent or never answers (the instance
// notices, answers not ready, and reconnects). Instances run as processes on
// the redis engine against one PostgreSQL (KIRUNE_TEST_PG_URL) and one Redis
// (KIRUNE_TEST_REDIS_URL), both started by scripts/test.d. Every wait is for something a client, the log or
// the channel shows, with a generous bound.
#include "ClusterInstance.h"
#include "common/TestClient.h"
#include "common/ServiceInProcess.h"
#include "common/TestEnv.h"
#include "common/CutRelay.h"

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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kirune;
using namespace kirune::test;

namespace {

const QLatin1String K(const char *s) { return QLatin1String(s); }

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

QByteArray resp(const QList<QByteArray> &words)
{
    QByteArray cmd = "*" + QByteArray::number(words.size()) + "\r\n";
    for (const QByteArray &a : words) cmd += "$" + QByteArray::number(a.size()) + "\r\n" + a + "\r\n";
    return cmd;
}

// Raw RESP commands to Redis in the database of `url`, as someone on the
// network who is not an instance would send them; true when every one was
// answered without an error.
bool redisCommands(const QString &url, const QList<QList<QByteArray>> &commands)
{
    const QUrl u(url);
    QTcpSocket s;
    s.connectToHost(u.host(), quint16(u.port(6379)));
    if (!s.waitForConnected(5000)) return false;
    const QByteArray db = u.path().mid(1).toLatin1();
    QByteArray out = resp({"SELECT", db.isEmpty() ? QByteArray("0") : db});
    for (const auto &c : commands) out += resp(c);
    s.write(out);
    QByteArray answer;
    QDeadlineTimer deadline(30000);
    while (answer.count("\r\n") < commands.size() + 1 && !deadline.hasExpired()) {
        s.waitForBytesWritten(100);
        if (s.waitForReadyRead(100)) answer += s.readAll();
    }
    return answer.count("\r\n") >= commands.size() + 1 && !answer.contains("\r\n-") && !answer.startsWith('-');
}

// A listener on the channels of the cluster, counting what it hears.
class TChannelTap {
public:
    TChannelTap(const QString &url, const QByteArray &pattern)
    {
        const QUrl u(url);
        m_socket.connectToHost(u.host(), quint16(u.port(6379)));
        m_socket.waitForConnected(5000);
        m_socket.write(resp({"PSUBSCRIBE", pattern}));
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_heard += m_socket.readAll(); });
        waitFor([this] { return m_heard.contains("psubscribe"); }, 5000);
    }
    int count(const QByteArray &needle) const { return int(m_heard.count(needle)); }

private:
    QTcpSocket m_socket;
    QByteArray m_heard;
};

// GETs every address at once and waits for every answer.
QList<int> getAtOnce(const QList<QUrl> &urls)
{
    std::vector<std::unique_ptr<QNetworkAccessManager>> nams;
    QList<QNetworkReply *> replies;
    for (const QUrl &u : urls) {
        nams.push_back(std::make_unique<QNetworkAccessManager>());
        replies << nams.back()->get(QNetworkRequest(u));
    }
    waitFor([&] {
        for (QNetworkReply *r : replies)
            if (!r->isFinished()) return false;
        return true;
    });
    QList<int> status;
    for (QNetworkReply *r : replies) {
        status << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r->deleteLater();
    }
    return status;
}

// The body of a GET, empty when none came.
QByteArray getBody(const QUrl &url)
{
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> r(nam.get(QNetworkRequest(url)));
    waitFor([&] { return r->isFinished(); });
    return r->readAll();
}

// A counter of the Prometheus text from `metrics`, -1 when absent.
double sampleOf(const QByteArray &metrics, const QByteArray &name)
{
    for (const QByteArray &line : metrics.split('\n'))
        if (line.startsWith(name + ' ')) return line.mid(name.size() + 1).toDouble();
    return -1;
}

// A port on loopback whose connections hang unanswered: a listener with no
// room in its queue, which one waiting connection fills; later SYNs are
// dropped, as on the way to a host behind a firewall that drops packets.
class TUnansweredPort {
public:
    TUnansweredPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        if (!m_filler.waitForConnected(5000)) m_port = 0;
    }
    ~TUnansweredPort()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    // Adds the local ends of the connections now waiting for this port to
    // answer (SYN sent, from /proc/net/tcp) to `seen`.
    void attempts(QSet<QByteArray> *seen) const
    {
        QFile f(QStringLiteral("/proc/net/tcp"));
        if (!f.open(QIODevice::ReadOnly)) return;
        const QByteArray port = QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() > 3 && cols[2].endsWith(':' + port) && cols[3] == "02") seen->insert(cols[1]);
        }
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject busMessage(const char *from, const char *kind)
{
    return QJsonObject{{K("v"), 1}, {K("i"), K(from)}, {K("k"), K(kind)}};
}

} // namespace

class TestClusterBus : public QObject {
    Q_OBJECT

    QString m_pgUrl, m_redisUrl;
    std::vector<std::unique_ptr<TInstance>> m_instances;
    QList<TTestClient *> m_clients;

    QByteArray channel(const QByteArray &name) const { return "kirune:7:" + name; }

    // An instance named `name`, `timeoutMs` the expiry of silent instances.
    TInstance *start(const QString &name, bool seed, int timeoutMs = 3000, const QByteArray &cluster = {},
                     const QString &redisUrl = {})
    {
        auto inst = StartInstance(QStringLiteral(KIRUNE_SERVICE_BIN), name, m_pgUrl,
                                  redisUrl.isEmpty() ? m_redisUrl : redisUrl, seed,
                                  "[Cluster]\nHeartbeatMs=200\nTimeoutMs=" + QByteArray::number(timeoutMs) + "\n" + cluster);
        if (!inst) return nullptr;
        m_instances.push_back(std::move(inst));
        return m_instances.back().get();
    }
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
    // Instances a and b (a seeds the demo data), knowing each other.
    QList<TInstance *> pair(int timeoutMs = 3000, const QByteArray &cluster = {})
    {
        TInstance *a = start(QStringLiteral("a"), true, timeoutMs, cluster);
        TInstance *b = a ? start(QStringLiteral("b"), false, timeoutMs, cluster) : nullptr;
        if (!b || !linked({a, b})) return {};
        return {a, b};
    }
    TTestClient *loginAs(TInstance *i, const QString &user)
    {
        auto *c = new TTestClient(i->chat);
        m_clients << c;
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    static bool isUser(const TFrame &f, const char *user) { return f.body.text(K("userid")) == QLatin1String(user); }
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
    static bool crossed(TTestClient *from, TTestClient *to, const char *toUser)
    {
        static int n = 0;
        const QString text = QStringLiteral("barrier %1").arg(++n);
        from->send(10019, TJsonWriter().text(K("touser"), QLatin1String(toUser)).text(K("content"), text));
        return to->take(10019, [text](const TFrame &f) { return f.body.text(K("content")) == text; }, 20000).has_value();
    }
    // Everything published on the channel of instance `to` before this has
    // been handled there once `watcher` (logged in there) holds the notice.
    bool busBarrier(const char *to, TTestClient *watcher)
    {
        static int n = 0;
        const QString text = QStringLiteral("bus barrier %1").arg(++n);
        QJsonObject o = busMessage("b", "all");
        o.insert(K("cmd"), 10008);
        o.insert(K("body"), QString::fromUtf8(json({{K("noticetype"), 99}, {K("content"), text}})));
        if (!redisCommands(m_redisUrl, {{"PUBLISH", channel("i:" + QByteArray(to)), json(o)}})) return false;
        return watcher->take(10008, [text](const TFrame &f) { return f.body.text(K("content")) == text; }, 20000)
            .has_value();
    }

private slots:
    void initTestCase()
    {
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_cluster_bus_test");
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_REDIS_URL", redis, "scripts/test starts a Redis server");
        QUrl r(redis);
        r.setPath(QStringLiteral("/7"));
        m_redisUrl = r.toString();
    }

    void init()
    {
        QString err;
        QVERIFY2(ResetPostgresSchema(m_pgUrl, &err), qPrintable(err));
        QVERIFY(redisCommands(m_redisUrl, {{"FLUSHDB"}}));
    }

    void cleanup()
    {
        qDeleteAll(m_clients);
        m_clients.clear();
        for (auto &i : m_instances) i->svc.Stop();
        m_instances.clear();
    }

    void signOnKeyOpensOnePageAcrossInstances()
    {
        const auto in = pair();
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        QVERIFY(c && s && sees(s, "c001"));
        const QString digest = PasswordDigest(QStringLiteral("demo"));
        // Several rounds: each a fresh key, known to both instances, then
        // used on both at the same moment. One page opens, never two.
        for (int round = 0; round < 5; ++round) {
            c->send(10039, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
            auto key = c->take(10039);
            QVERIFY(key);
            QVERIFY(crossed(c, s, "s001"));
            const auto page = [&](TInstance *i) {
                return QUrl(QStringLiteral("http://127.0.0.1:%1/Jifen.aspx?operId=c001&pas=%2&key=%3")
                                .arg(i->web)
                                .arg(digest, key->body.text(K("sec"))));
            };
            const QList<int> status = getAtOnce({page(a), page(b)});
            QCOMPARE(status.count(200), 1);
            QCOMPARE(status.count(403), 1);
        }
    }

    void frameBodiesFromTheBusCheckedLikeAClients_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QJsonObject>("extra"); // the fields besides v, i, k and body
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("command");       // what the member would receive
        const QString big = QString::fromUtf8(json({{K("roomid"), 1}, {K("content"), QString(1 << 20, QLatin1Char('x'))}}));
        const QString longContent = QString::fromUtf8(json({{K("roomid"), 1}, {K("content"), QString(9000, QLatin1Char('y'))}}));
        const QJsonObject room{{K("room"), 1}, {K("cmd"), 10006}, {K("hist"), true}};
        const QJsonObject user{{K("to"), K("e001")}, {K("cmd"), 10019}};
        const QJsonObject all{{K("cmd"), 10008}};
        QTest::newRow("room message, not JSON") << QByteArray("room") << room << QStringLiteral("<b>not json</b>") << 10006;
        QTest::newRow("room message, JSON text") << QByteArray("room") << room << QStringLiteral("\"text\"") << 10006;
        QTest::newRow("room message, over a frame") << QByteArray("room") << room << big << 10006;
        QTest::newRow("room message, content over the bound") << QByteArray("room") << room << longContent << 10006;
        QTest::newRow("one-to-one, not JSON") << QByteArray("user") << user << QStringLiteral("x{") << 10019;
        QTest::newRow("one-to-one, over a frame") << QByteArray("user") << user << big << 10019;
        QTest::newRow("notice to all, not JSON") << QByteArray("all") << all << QStringLiteral("notice") << 10008;
    }

    void frameBodiesFromTheBusCheckedLikeAClients()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, body);
        QFETCH(int, command);
        TInstance *a = start(QStringLiteral("a"), true);
        QVERIFY(a);
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        QVERIFY(e);
        e->send(10005, TJsonWriter().integer(K("roomid"), 1));
        QVERIFY(e->take(10005));
        const auto message = [&](const QString &frameBody) {
            QJsonObject o = busMessage("b", kind.constData());
            for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) o.insert(it.key(), it.value());
            o.insert(K("body"), frameBody);
            return json(o);
        };
        QVERIFY(redisCommands(m_redisUrl, {{"PUBLISH", channel("all"), message(body)}}));
        QVERIFY(busBarrier("a", e));
        // Nothing reached the member; the drop was logged in a short line.
        for (const TFrame &f : e->frames()) QVERIFY2(f.command != command, qPrintable(f.text.left(200)));
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("dropped")); }));
        for (const QString &line : a->log().split(QLatin1Char('\n'))) QVERIFY(line.size() < 1000);
        // A sound message of the same kind still crosses.
        const QString fine = QString::fromUtf8(json({{K("roomid"), 1}, {K("content"), K("fine")}, {K("fromuser"), K("e002")},
                                                      {K("touser"), K("e001")}, {K("noticetype"), 99}}));
        QVERIFY(redisCommands(m_redisUrl, {{"PUBLISH", channel("all"), message(fine)}}));
        QVERIFY(e->take(command, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("fine"); }));
    }

    void madeUpInstanceNamesCostLittle()
    {
        TInstance *a = start(QStringLiteral("a"), true);
        QVERIFY(a);
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        QVERIFY(e);
        TChannelTap tap(m_redisUrl, channel("i:fake-*"));
        // Three hundred names that ask for the state, as many that only beat,
        // and one name of a megabyte.
        QList<QList<QByteArray>> forged;
        for (int i = 0; i < 300; ++i) {
            const QByteArray name = "fake-" + QByteArray::number(i);
            forged.append({"PUBLISH", channel("all"), json(busMessage(name.constData(), "sync"))});
            forged.append({"PUBLISH", channel("all"), json(busMessage((name + "-hb").constData(), "hb"))});
        }
        QJsonObject huge = busMessage("x", "hb");
        huge.insert(K("i"), QString(1 << 20, QLatin1Char('n')));
        forged.append({"PUBLISH", channel("all"), json(huge)});
        QVERIFY(redisCommands(m_redisUrl, forged));
        QVERIFY(busBarrier("a", e));
        // Each made-up name expires; the lines about them stay within the
        // log's budget, and none holds a megabyte.
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("instance fake-")); }));
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("lost")); }));
        // The expiries that follow the first one (waiting longer only makes
        // the bound below harder to hold).
        QTest::qWait(1000);
        const QStringList lines = a->log().split(QLatin1Char('\n'));
        int aboutFakes = 0;
        for (const QString &line : lines) {
            QVERIFY2(line.size() < 1000, qPrintable(line.left(200)));
            if (line.contains(QLatin1String("fake-"))) ++aboutFakes;
        }
        QVERIFY2(aboutFakes <= 120, qPrintable(QString::number(aboutFakes)));
        // Far fewer full states went out than names asked for one.
        const int states = tap.count("\"k\":\"state\"");
        QVERIFY2(states <= 100, qPrintable(QString::number(states)));
        QVERIFY(a->svc.Running());
    }

    void conflictingOffDoesNotLeaveTwoSessions_data()
    {
        QTest::addColumn<QByteArray>("where");
        QTest::newRow("heard by every instance") << QByteArray("all");
        QTest::newRow("sent to one instance only") << QByteArray("i:b");
    }

    void conflictingOffDoesNotLeaveTwoSessions()
    {
        QFETCH(QByteArray, where);
        const auto in = pair();
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        QVERIFY(c && s && sees(s, "c001"));
        // "off" in a's name for a user a still has.
        QJsonObject off = busMessage("a", "off");
        off.insert(K("id"), K("c001"));
        QVERIFY(redisCommands(m_redisUrl, {{"PUBLISH", channel(where), json(off)}}));
        QVERIFY(sees(s, "c001", false));
        // Whether the second login comes before or after the heal, one
        // session of the account lasts: the first one.
        auto *second = new TTestClient(b->chat);
        m_clients << second;
        const int answer = second->login(QStringLiteral("c001"), QStringLiteral("demo"));
        QVERIFY(answer == 0 || answer == 1);
        if (answer == 0) QVERIFY(second->waitDisconnected(20000));
        QVERIFY(sees(s, "c001"));
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000));
        QVERIFY(c->isConnected());
        auto *third = new TTestClient(b->chat);
        m_clients << third;
        QCOMPARE(third->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
    }

    void stateMessagesBounded()
    {
        // Fake instances that live longer than the test.
        TInstance *a = start(QStringLiteral("a"), true, 120000, "MaxUsersPerInstance=50\n");
        QVERIFY(a);
        TTestClient *admin = loginAs(a, QStringLiteral("a001")); // sees everyone come and go
        QVERIFY(admin);
        const auto fakeUser = [](const QString &id) {
            return QJsonObject{{K("id"), id}, {K("name"), id}, {K("dept"), K("01")}, {K("type"), 1}, {K("at"), 1.0}};
        };
        // A state of two hundred users from x; sixty announcements from y.
        QJsonObject state = busMessage("x", "state");
        QJsonArray users;
        for (int i = 0; i < 200; ++i) users.append(fakeUser(QStringLiteral("xu%1").arg(i)));
        state.insert(K("users"), users);
        state.insert(K("rooms"), QJsonObject{});
        QList<QList<QByteArray>> forged{{"PUBLISH", channel("all"), json(state)}};
        for (int i = 0; i < 60; ++i) {
            QJsonObject on = busMessage("y", "on");
            on.insert(K("u"), fakeUser(QStringLiteral("yu%1").arg(i)));
            forged.append({"PUBLISH", channel("all"), json(on)});
        }
        QVERIFY(redisCommands(m_redisUrl, forged));
        QVERIFY(busBarrier("a", admin));
        int notices = 0, lastCount = 0;
        for (const TFrame &f : admin->frames()) {
            const QString id = f.body.text(K("userid"));
            if (f.command != 10023 || !(id.startsWith(QLatin1String("xu")) || id.startsWith(QLatin1String("yu")))) continue;
            ++notices;
            lastCount = f.body.integer(K("usercountonline"));
        }
        QCOMPARE(notices, 50);
        QCOMPARE(lastCount, 51);
        QVERIFY(a->log().contains(QLatin1String("refused")));
    }

    void messageToADeadInstanceTellsTheSender()
    {
        // Expiry far beyond the test: only Redis's answer can tell.
        const auto in = pair(120000);
        QVERIFY(!in.isEmpty());
        TInstance *a = in[0], *b = in[1];
        TTestClient *s = loginAs(a, QStringLiteral("s001"));
        TTestClient *c = loginAs(b, QStringLiteral("c001"));
        QVERIFY(s && c && sees(s, "c001") && crossed(s, c, "c001"));
        b->svc.Kill();
        // Redis drops b's subscription with its connection; the next message
        // finds no one listening, and the sender learns c001 is off line.
        QVERIFY(waitFor([&] {
            s->send(10019, TJsonWriter().text(K("touser"), QStringLiteral("c001")).text(K("content"), QStringLiteral("在吗")));
            return s->take(10023, [](const TFrame &f) { return isUser(f, "c001") && !f.body.boolean(K("isonline")); }, 1000)
                .has_value();
        }));
        QVERIFY(a->log().contains(QLatin1String("reached no one")));
    }

    void partitionedInstanceServesLocallyAndHeals()
    {
        // a reaches Redis through a relay that is cut for a while.
        const QUrl redis(m_redisUrl);
        TRelay relay(redis.host(), quint16(redis.port(6379)));
        QUrl viaRelay(redis);
        viaRelay.setPort(relay.port());
        TInstance *a = start(QStringLiteral("a"), true, 3000, {}, viaRelay.toString());
        TInstance *b = a ? start(QStringLiteral("b"), false) : nullptr;
        QVERIFY(b && linked({a, b}));
        TTestClient *e = loginAs(a, QStringLiteral("e001"));
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        TTestClient *s = loginAs(b, QStringLiteral("s001"));
        QVERIFY(e && c && s && sees(s, "c001") && sees(c, "s001"));
        for (TTestClient *m : {e, c}) {
            m->send(10005, TJsonWriter().integer(K("roomid"), 1));
            QVERIFY(m->take(10005, [](const TFrame &f) { return f.body.boolean(K("ok")); }));
        }

        relay.cut(true);
        // Past the expiry each side takes the other's users for gone ...
        QVERIFY(sees(s, "c001", false));
        QVERIFY(sees(c, "s001", false));
        // ... and a goes on serving its own users: room traffic, heartbeats.
        e->send(10006, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("cut off")));
        QVERIFY(c->take(10006, [](const TFrame &f) { return f.body.text(K("content")) == QLatin1String("cut off"); }));
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000));

        relay.cut(false);
        // Healed: both sides agree again on who is on line where.
        QVERIFY(sees(s, "c001"));
        QVERIFY(sees(c, "s001"));
        for (const auto &[at, user] : {std::pair<TInstance *, const char *>{b, "c001"}, {b, "e001"}, {a, "s001"}}) {
            auto *t = new TTestClient(at->chat);
            m_clients << t;
            QCOMPARE(t->login(QString::fromLatin1(user), QStringLiteral("demo")), 1);
        }
        QVERIFY(crossed(s, c, "c001"));
    }

    void silentRedisIsNoticedAndReadinessFollows()
    {
        // a reaches Redis through a relay that goes silent: nothing is
        // closed, nothing answered, as when packets are dropped on the way.
        const QUrl redis(m_redisUrl);
        TRelay relay(redis.host(), quint16(redis.port(6379)));
        QUrl viaRelay(redis);
        viaRelay.setPort(relay.port());
        const quint16 admin = quint16(FreePort());
        TInstance *a = start(QStringLiteral("a"), true, 3000, "[Admin]\nPort=" + QByteArray::number(admin) + "\n",
                             viaRelay.toString());
        QVERIFY(a);
        const QUrl readyz(QStringLiteral("http://127.0.0.1:%1/readyz").arg(admin));
        const QUrl metrics(QStringLiteral("http://127.0.0.1:%1/metrics").arg(admin));
        QVERIFY(waitFor([&] { return getBody(readyz) == "ready\n"; }));
        TTestClient *c = loginAs(a, QStringLiteral("c001"));
        QVERIFY(c);
        const double reconnects = sampleOf(getBody(metrics), "kirune_bus_reconnects_total");
        QVERIFY(reconnects >= 0);

        relay.silence(true);
        // Past the reply deadline the bus drops its connections: not ready,
        // one line in the log, a reconnect counted ...
        QVERIFY(waitFor([&] { return getBody(readyz) == "redis not connected\n"; }));
        QVERIFY(waitFor([&] { return a->log().contains(QLatin1String("no answer within 3000 ms")); }));
        QVERIFY(sampleOf(getBody(metrics), "kirune_bus_reconnects_total") > reconnects);
        QCOMPARE(sampleOf(getBody(metrics), "kirune_bus_connected"), 0.0);
        // ... while its users go on working locally.
        c->send(10000, TJsonWriter());
        QVERIFY(c->take(10000));

        relay.silence(false);
        // Reconnected through the same relay: ready again.
        QVERIFY(waitFor([&] { return getBody(readyz) == "ready\n"; }));
        QCOMPARE(sampleOf(getBody(metrics), "kirune_bus_connected"), 1.0);
    }

    void connectionThatNeverCompletesIsRetried()
    {
        // Redis's address swallows the connection attempts: each one is
        // given up at the deadline and tried again, the instance stays up
        // and not ready, and nothing is counted as a lost connection.
        TUnansweredPort hole;
        QVERIFY(hole.port());
        QUrl unanswered(m_redisUrl);
        unanswered.setPort(hole.port());
        const quint16 admin = quint16(FreePort());
        TInstance *a = start(QStringLiteral("a"), true, 1000, "[Admin]\nPort=" + QByteArray::number(admin) + "\n",
                             unanswered.toString());
        QVERIFY(a);
        // Each attempt is a connection of its own: several seen one after
        // another means the earlier ones were given up (one attempt alone
        // would hang for minutes).
        QSet<QByteArray> attempts;
        QVERIFY(waitFor([&] {
            hole.attempts(&attempts);
            return attempts.size() >= 4;
        }, 60000));
        QCOMPARE(getBody(QUrl(QStringLiteral("http://127.0.0.1:%1/readyz").arg(admin))), QByteArray("redis not connected\n"));
        QCOMPARE(sampleOf(getBody(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(admin))), "kirune_bus_reconnects_total"), 0.0);
        QVERIFY(a->svc.Running());
    }
};

QTEST_MAIN(TestClusterBus)
#include "tst_cluster_bus.moc"
