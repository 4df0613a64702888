// The service's room rules that the room windows rely on: who can be made an
// assistant, that the list dialog can only take assistants away, that
// assistants set the topic, and how a box notice is withheld.
#include "Service.h"
#include "TestClient.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {
const QLatin1String K(const char *s) { return QLatin1String(s); }
const QString kGift = QStringLiteral(" 来自百宝箱的一份礼物，欢迎订阅！ ");
} // namespace

class TestRoomsService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TService> m_svc;
    QList<TTestClient *> m_clients;

    TTestClient *loginAs(const QString &user)
    {
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        if (c->login(user, QStringLiteral("demo")) != 0) return nullptr;
        // Joined to the room service, as the room list does.
        c->send(10001, TJsonWriter().text(K("userid"), user));
        return c->take(10001) && c->take(10009) ? c : nullptr;
    }
    bool enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(10005, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        auto f = c->take(10005, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
        return f && f->body.boolean(K("ok"));
    }
    QString assistants(int room)
    {
        QSqlQuery q;
        if (!m_svc->db().exec(q, QStringLiteral("SELECT AssistantList FROM T_ChatRoom WHERE RoomID = ?"), {room}) || !q.next())
            return QString();
        return q.value(0).toString();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        TServiceOptions o;
        o.home = m_dir->path();
        o.port = 0;
        o.freeWebPorts = true;
        o.seed = QStringLiteral("demo");
        m_svc = std::make_unique<TService>();
        QString error;
        QVERIFY2(m_svc->start(o, &error), qPrintable(error));
        m_svc->settings().pbkdf2Iterations = 2000;
    }
    void cleanup()
    {
        qDeleteAll(m_clients);
        m_clients.clear();
        m_svc.reset();
        m_dir.reset();
    }

    // Only a user the member menu offers can become an assistant: an expert
    // or a wealth adviser, not a customer, not the one who asks.
    void assistantRule_data()
    {
        QTest::addColumn<QString>("by");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("made");
        QTest::newRow("customer refused") << "e001" << "c001" << false;
        QTest::newRow("staff refused") << "e001" << "s001" << false;
        QTest::newRow("oneself refused") << "s001" << "s001" << false;
        QTest::newRow("adviser made") << "e001" << "w001" << true;
        QTest::newRow("adviser in other case") << "s001" << "W001" << true;
    }
    void assistantRule()
    {
        QFETCH(QString, by);
        QFETCH(QString, target);
        QFETCH(bool, made);
        TTestClient *c = loginAs(by);
        QVERIFY(c);
        c->send(10010, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), target + QLatin1Char('|')));
        if (made) {
            QVERIFY(c->take(10010));
            QCOMPARE(assistants(1), QStringLiteral("|w001|"));
        } else {
            QVERIFY(c->none(10010, 300));
            QCOMPARE(assistants(1), QStringLiteral("|"));
        }
    }

    // The list dialog sends the list without what was unticked; it cannot
    // bring in someone new.
    void assistantListOnlyShrinks()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        QVERIFY(e);
        e->send(10010, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("w001|")));
        QVERIFY(e->take(10010));
        e->send(10016, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|w001|c002|a001|")));
        QCOMPARE(e->take(10016)->body.text(K("assistant")), QStringLiteral("|w001|"));
        e->send(10016, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|")));
        QCOMPARE(e->take(10016)->body.text(K("assistant")), QStringLiteral("|"));
        QCOMPARE(assistants(1), QStringLiteral("|"));
    }

    // An assistant sets the day's topic; other fields stay as they were.
    void assistantSetsTopic()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *w = loginAs(QStringLiteral("w001"));
        QVERIFY(e && w);
        const auto edit = [](TTestClient *c, const QString &mark) {
            c->send(10013, TJsonWriter().integer(K("roomid"), 1).text(K("roomname"), QStringLiteral("改名"))
                               .text(K("roommark"), mark).text(K("roompwd"), QStringLiteral("x")));
            return c->take(10013);
        };
        auto refused = edit(w, QStringLiteral("助理的主题"));
        QVERIFY(refused && !refused->body.boolean(K("ok")));
        e->send(10010, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("w001|")));
        QVERIFY(e->take(10010));
        auto ok = edit(w, QStringLiteral("助理的主题"));
        QVERIFY(ok && ok->body.boolean(K("ok")));
        QCOMPARE(ok->body.text(K("roommark")), QStringLiteral("助理的主题"));
        QCOMPARE(ok->body.text(K("roomname")), QStringLiteral("股票直播间"));
        QVERIFY(!ok->body.boolean(K("needpwd")));
    }

    // A box notice reaches a member without the box with exactly the part
    // between the first ">*" and the next "*<" withheld, and without the
    // markers only as the gift line.
    void boxNoticeMasking_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("plain");
        QTest::newRow("starred part") << "<div>房间：<div>* 买入沪铜 *</div> 备忘</div>" << "<div>房间：<div>* *</div> 备忘</div>";
        QTest::newRow("closing marker before opening")
            << "<i>a*</i><div>* 卖出 *</div>" << "<i>a*</i><div>* *</div>";
        QTest::newRow("no markers") << "<div>买入沪铜3500</div>" << kGift;
        QTest::newRow("only an opening marker") << "<div>* 买入沪铜3500</div>" << kGift;
    }
    void boxNoticeMasking()
    {
        QFETCH(QString, notice);
        QFETCH(QString, plain);
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *vip = loginAs(QStringLiteral("c001"));
        TTestClient *other = loginAs(QStringLiteral("c002"));
        QVERIFY(e && vip && other);
        QVERIFY(enter(e, 2) && enter(vip, 2) && enter(other, 2, QStringLiteral("8888")));
        e->send(10008, TJsonWriter().integer(K("roomid"), 2).integer(K("noticetype"), 5).text(K("content"), notice));
        QCOMPARE(vip->take(10008)->body.text(K("content")), notice);
        QCOMPARE(other->take(10008)->body.text(K("content")), plain);
    }
};

QTEST_GUILESS_MAIN(TestRoomsService)
#include "tst_rooms_service.moc"
