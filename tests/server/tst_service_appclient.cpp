// The client core (TQmvAppClient) against the service: login and contact list,
// room list, entry, a room message, an instruction with box masking, one-to-one
// talk and a forced logout, each seen through the client's own events.
#include "Service.h"

#include "core/MessageBoxHook.h"
#include "core/QmvAppClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kirune;

// Runs a real TService inside the test process and drives it with several TQmvAppClient objects
// over loopback. init() starts a fresh service in its own temporary folder before each test
// function and data row, and cleanup() takes both down. login() ties a client's callbacks to plain
// fields of a TUser; the tests then poll those fields with the QTRY macros, which keep the event
// loop turning while they wait. The long scenario is one chain, where each step builds on the
// logins and room entries before it.
class TestServiceAppClient : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder, so it is destroyed before it, the same order cleanup() uses.
    std::unique_ptr<TService> m_svc;

    // What one client's events have reported so far. Nothing resets these fields, so waiting for a
    // second event of the same kind needs a count or a clear first.
    struct TUser {
        std::unique_ptr<TQmvAppClient> client;
        // Starts at -1 because 0 means success: a wait for 0 cannot pass before the answer has
        // come.
        int loginError = -1;
        bool friends = false;
        bool joined = false;
        QList<int> rooms;
        QList<TMessageItem> messages;
        QList<TMessageItem> talk;
        QList<TOrderItem> orders;
        bool entered = false;
        QString forcedReason;
    };

    // The handlers keep the raw address of the TUser. It lies on the heap, so it stays valid when
    // the unique_ptr is returned, but the caller must hold the result for as long as events may
    // arrive.
    std::unique_ptr<TUser> login(const QString &id)
    {
        auto u = std::make_unique<TUser>();
        u->client = std::make_unique<TQmvAppClient>();
        TUser *p = u.get();
        TQmvAppClient &c = *u->client;
        c.SetServer(QStringLiteral("127.0.0.1"), m_svc->chatPort());
        c.OnLogin = [p](TQmvAppClient *, int e) { p->loginError = e; };
        c.OnImFriendList = [p](TQmvAppClient *, const QString &) { p->friends = true; };
        c.OnConnect = [p](TQmvAppClient *, bool ok) { p->joined = ok; };
        c.OnAddRoomItem = [p](TQmvAppClient *, std::unique_ptr<TRoomItem> r) { p->rooms << r->RoomID; };
        c.OnEnterRoom = [p, id](TQmvAppClient *, std::unique_ptr<TMeInfo> who, const TRoomItem &, bool ok, const QString &) {
            // Counts only this user's own entry; an event naming another member leaves the flag
            // alone.
            if (ok && who && who->UserId == id) p->entered = true;
        };
        c.OnRecMes = [p](TQmvAppClient *, const TMessageItem &m) { p->messages << m; };
        c.OnRecImSendMes = [p](TQmvAppClient *, const TMessageItem &m) { p->talk << m; };
        c.OnRecCmd = [p](TQmvAppClient *, const TOrderItem &o) { p->orders << o; };
        c.OnDisConnectUser = [p](TQmvAppClient *, const QString &reason) { p->forcedReason = reason; };
        c.MeInfo()->UserId = id;
        c.MeInfo()->UserPwd = QStringLiteral("demo");
        c.Login();
        return u;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        TServiceOptions o;
        o.home = m_dir->path();
        // Port 0 lets the system pick a free port, so runs side by side do not collide; login()
        // asks chatPort() for the real one.
        o.port = 0;
        o.webPort = 0;
        o.pagePort = 0;
        o.seed = QStringLiteral("demo");
        m_svc = std::make_unique<TService>();
        QString error;
        QVERIFY2(m_svc->start(o, &error), qPrintable(error));
        // The test has no GUI application, so message box requests are answered here instead of by
        // a window.
        SetMessageBoxHook([](const TMessageBoxRequest &) { return true; });
    }
    void cleanup()
    {
        m_svc.reset();
        m_dir.reset();
    }

    void roomsTalkAndForcedLogout()
    {
        auto expert = login(QStringLiteral("e001"));
        auto vip = login(QStringLiteral("c001"));
        auto plain = login(QStringLiteral("c002"));
        for (TUser *u : {expert.get(), vip.get(), plain.get()}) {
            QTRY_COMPARE_WITH_TIMEOUT(u->loginError, 0, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(u->friends, 10000);
        }
        QCOMPARE(vip->client->MeInfo()->NickName, QStringLiteral("张先生"));
        QVERIFY(vip->client->MeInfo()->IBTeach);
        QVERIFY(!vip->client->FtpPwd().isEmpty());

        for (TUser *u : {expert.get(), vip.get(), plain.get()}) {
            u->client->Connect();
            QTRY_VERIFY_WITH_TIMEOUT(u->joined && u->rooms.size() == 2, 10000);
        }
        expert->client->EnterRoom(QStringLiteral("0001"), 2, QStringLiteral("e001"), QString(), QStringLiteral("0001"), QStringLiteral("|"));
        vip->client->EnterRoom(QStringLiteral("0001"), 2, QStringLiteral("e001"), QString(), QStringLiteral("0001"), QStringLiteral("|"));
        plain->client->EnterRoom(QStringLiteral("0001"), 2, QStringLiteral("e001"), QStringLiteral("8888"), QStringLiteral("0001"), QStringLiteral("|"));
        // All three must be inside before anything is sent, or a late member could miss the
        // message or the instruction.
        for (TUser *u : {expert.get(), vip.get(), plain.get()}) QTRY_VERIFY_WITH_TIMEOUT(u->entered, 10000);

        TMessageItem m;
        m.RoomID = 2;
        m.Deptid = QStringLiteral("0001");
        m.Content = QStringLiteral("请问铜价怎么看？");
        vip->client->SendMes(m);
        QTRY_VERIFY_WITH_TIMEOUT(!expert->messages.isEmpty(), 10000);
        QCOMPARE(expert->messages.first().FromUser, QStringLiteral("c001"));
        QCOMPARE(expert->messages.first().Content, m.Content);

        TOrderItem o;
        o.RoomID = 2;
        o.Deptid = QStringLiteral("0001");
        o.Content = QStringLiteral("沪铜3500多单");
        o.HideString = QStringLiteral("交易品种代码=CU");
        expert->client->SendCmd(o);
        // Waiting for arrival at both customers first shows that the empty texts checked below for
        // c002 come from masking, not from a lost instruction.
        QTRY_VERIFY_WITH_TIMEOUT(!vip->orders.isEmpty() && !plain->orders.isEmpty(), 10000);
        QCOMPARE(vip->orders.first().Content, o.Content);
        QCOMPARE(vip->orders.first().Flag, 1);
        QCOMPARE(plain->orders.first().Content, QString());
        QCOMPARE(plain->orders.first().HideString, QString());

        // This user never calls Connect() or enters a room: one-to-one talk and the forced logout
        // need only the login.
        auto staff = login(QStringLiteral("s001"));
        QTRY_COMPARE_WITH_TIMEOUT(staff->loginError, 0, 10000);
        TMessageItem im;
        im.ToUser = QStringLiteral("c002");
        im.Content = QStringLiteral("您好，有什么可以帮您？");
        staff->client->SendIMMessage(im);
        // The sender's list must fill too, as the service's answer comes back through the same
        // event.
        QTRY_VERIFY_WITH_TIMEOUT(!plain->talk.isEmpty() && !staff->talk.isEmpty(), 10000);
        QCOMPARE(plain->talk.first().FromUser, QStringLiteral("s001"));

        staff->client->DisConnectUser(QStringLiteral("c002"), QStringLiteral("测试下线"));
        QTRY_COMPARE_WITH_TIMEOUT(plain->forcedReason, QStringLiteral("测试下线"), 10000);
    }
    // [Ftp] Tls of the service reaches the client as the login answer's
    // ftptls (left out when off).
    void ftpTlsReachesTheClient_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void ftpTlsReachesTheClient()
    {
        QFETCH(bool, on);
        if (on) {
            // The service is stopped before its ini file is edited, and the new one reads the
            // changed file at start.
            m_svc.reset();
            QFile ini(m_dir->filePath(QStringLiteral("kirune-service.ini")));
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QByteArray text = ini.readAll();
            ini.close();
            // Without this check a missing key would make the replace do nothing. The leading
            // newline ties the match to a line start, so a key such as "XTls=0" is not touched.
            QVERIFY(text.contains("\nTls=0"));
            text.replace("\nTls=0", "\nTls=1"); // the one key of that name: [Ftp] Tls
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(text);
            ini.close();
            // No seed is given this time: the folder still holds the accounts init() created, so
            // c001 can log in.
            TServiceOptions o;
            o.home = m_dir->path();
            o.port = 0;
            o.webPort = 0;
            o.pagePort = 0;
            m_svc = std::make_unique<TService>();
            QString error;
            QVERIFY2(m_svc->start(o, &error), qPrintable(error));
        }
        auto u = login(QStringLiteral("c001"));
        QTRY_COMPARE_WITH_TIMEOUT(u->loginError, 0, 10000);
        QCOMPARE(u->client->FtpTls(), on);
    }
};

QTEST_GUILESS_MAIN(TestServiceAppClient)
#include "tst_service_appclient.moc"
