// The service's room rules that the room windows rely on: who can be made an
// assistant, that the list dialog can only take assistants away, that
// assistants set the topic, and how a box notice is withheld.
#include "Service.h"
#include "common/TestClient.h"
#include "common/ServiceInProcess.h"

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
        c->send(CMD_JoinRoomService, TJsonWriter().text(K("userid"), user));
        return c->take(CMD_JoinRoomService) && c->take(CMD_RoomList) ? c : nullptr;
    }
    bool enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        auto f = c->take(CMD_EnterRoom, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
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
    void init() { KIRUNE_START_TEST_SERVICE(m_svc, m_dir, QString()); }
    void cleanup() { StopTestService(m_svc, m_dir, m_clients); }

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
        c->send(CMD_SetAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), target + QLatin1Char('|')));
        if (made) {
            QVERIFY(c->take(CMD_SetAssistant));
            QCOMPARE(assistants(1), QStringLiteral("|w001|"));
        } else {
            QVERIFY(c->none(CMD_SetAssistant, 300));
            QCOMPARE(assistants(1), QStringLiteral("|"));
        }
    }

    // The list dialog sends the list without what was unticked; it cannot
    // bring in someone new.
    void assistantListOnlyShrinks()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        QVERIFY(e);
        e->send(CMD_SetAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("w001|")));
        QVERIFY(e->take(CMD_SetAssistant));
        e->send(CMD_ChangeAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|w001|c002|a001|")));
        QCOMPARE(e->take(CMD_ChangeAssistant)->body.text(K("assistant")), QStringLiteral("|w001|"));
        e->send(CMD_ChangeAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|")));
        QCOMPARE(e->take(CMD_ChangeAssistant)->body.text(K("assistant")), QStringLiteral("|"));
        QCOMPARE(assistants(1), QStringLiteral("|"));
    }

    // An assistant sets the day's topic; other fields stay as they were.
    void assistantSetsTopic()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *w = loginAs(QStringLiteral("w001"));
        QVERIFY(e && w);
        const auto edit = [](TTestClient *c, const QString &mark) {
            c->send(CMD_EditRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roomname"), QStringLiteral("改名"))
                               .text(K("roommark"), mark).text(K("roompwd"), QStringLiteral("x")));
            return c->take(CMD_EditRoom);
        };
        auto refused = edit(w, QStringLiteral("助理的主题"));
        QVERIFY(refused && !refused->body.boolean(K("ok")));
        e->send(CMD_SetAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("w001|")));
        QVERIFY(e->take(CMD_SetAssistant));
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
        e->send(CMD_Notice, TJsonWriter().integer(K("roomid"), 2).integer(K("noticetype"), 5).text(K("content"), notice));
        QCOMPARE(vip->take(CMD_Notice)->body.text(K("content")), notice);
        QCOMPARE(other->take(CMD_Notice)->body.text(K("content")), plain);
    }
};

QTEST_GUILESS_MAIN(TestRoomsService)
#include "tst_rooms_service.moc"
