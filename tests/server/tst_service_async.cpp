// The service never waits for its database: statements run on database
// threads while the event loop goes on serving, each session's frames are
// still answered in order, logins wait in a queue instead of being refused,
// and room history is written behind the fan-out in batches that a shutdown
// does not lose. On SQLite, and on PostgreSQL reached through a relay that
// adds a delay each way (the database on another machine).
#include "common/DelayRelay.h"
#include "common/ServiceInProcess.h"
#include "Password.h"
#include "Service.h"
#include "admin/Metrics.h"
#include "common/TestClient.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {
QLatin1String K(const char *s) { return QLatin1String(s); }
} // namespace

class TestServiceAsync : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TService> m_svc;
    QList<TTestClient *> m_clients;
    QString m_pgUrl;                      // the database itself
    QString m_relayUrl;                   // the same database through the relay
    std::unique_ptr<TDelayRelay> m_relay; // PostgreSQL only

    TServiceSettings &settings() { return m_svc->settings(); }
    TTestClient *client()
    {
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        return c;
    }
    TTestClient *loginAs(const QString &user, const QString &pwd = QStringLiteral("demo"))
    {
        TTestClient *c = client();
        return c->login(user, pwd) == 0 ? c : nullptr;
    }
    QVariant scalar(TServiceDb &db, const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q;
        if (!db.exec(q, sql, values) || !q.next()) return {};
        return q.value(0);
    }
    // Customers u00000.. of the demo department, password "pw" (cheaply hashed).
    bool addAccounts(int n)
    {
        TServiceDb &db = m_svc->db();
        const QString hash = HashPassword(QStringLiteral("pw"), 1000);
        db.db().transaction();
        for (int i = 0; i < n; ++i) {
            TOperatorRow r;
            r.operId = QStringLiteral("u%1").arg(i, 5, 10, QLatin1Char('0'));
            r.operName = r.operId;
            r.type = 1;
            r.deptId = QStringLiteral("0001");
            r.bid = QStringLiteral("0001");
            r.password = hash;
            if (!TOperatorTable(db).insert(r)) {
                db.db().rollback();
                return false;
            }
        }
        return db.db().commit();
    }
    // Starts the service again on the same folder and database.
    bool restart()
    {
        qDeleteAll(m_clients);
        m_clients.clear();
        m_svc.reset();
        TServiceOptions o;
        o.home = m_dir->path();
        o.port = 0;
        o.freeWebPorts = true;
        o.dbUrl = m_relayUrl;
        m_svc = std::make_unique<TService>();
        QString error;
        if (!m_svc->start(o, &error)) {
            qWarning() << error;
            return false;
        }
        m_svc->settings().pbkdf2Iterations = 2000;
        return true;
    }

private slots:
    void initTestCase()
    {
#ifdef KIRUNE_TEST_POSTGRES
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_async");
        QUrl u(m_pgUrl);
        m_relay = std::make_unique<TDelayRelay>(QHostAddress(u.host().isEmpty() ? QStringLiteral("127.0.0.1") : u.host()),
                                                quint16(u.port(5432)), 0);
        QVERIFY(m_relay->start());
        u.setHost(QStringLiteral("127.0.0.1"));
        u.setPort(m_relay->port());
        m_relayUrl = u.toString();
#endif
    }
    void init()
    {
        if (m_relay) m_relay->setDelayMs(0);
        KIRUNE_START_TEST_SERVICE(m_svc, m_dir, m_relayUrl);
    }
    void cleanup()
    {
        if (m_relay) m_relay->setDelayMs(0);
        StopTestService(m_svc, m_dir, m_clients);
    }

    // Frames sent together are answered in the order sent, also when the
    // first ones wait for the database and the last one does not.
    void framesAnsweredInOrder_data()
    {
        QTest::addColumn<QList<int>>("commands");
        QTest::newRow("contact list, heartbeat") << QList<int>{CMD_FriendList, CMD_Heartbeat};
        QTest::newRow("two contact lists, heartbeat") << QList<int>{CMD_FriendList, CMD_FriendList, CMD_Heartbeat};
        QTest::newRow("heartbeat, contact list, heartbeat") << QList<int>{CMD_Heartbeat, CMD_FriendList, CMD_Heartbeat};
    }
    void framesAnsweredInOrder()
    {
        QFETCH(QList<int>, commands);
        if (m_relay) m_relay->setDelayMs(20);
        TTestClient *c = loginAs(QStringLiteral("s001"));
        QVERIFY(c);
        c->clear();
        QByteArray burst;
        for (int cmd : commands) {
            burst += TCodePage::fromUnicode(BuildEnvelope(cmd, QStringLiteral("{}")));
            burst.append('\0');
        }
        burst.chop(1); // sendRaw ends the last frame
        c->sendRaw(burst);
        QDeadlineTimer deadline(30000);
        auto answers = [c] {
            QList<int> got;
            for (const TFrame &f : c->frames())
                if (f.command == CMD_FriendList || f.command == CMD_Heartbeat) got << f.command;
            return got;
        };
        while (answers().size() < commands.size() && !deadline.hasExpired()) c->pump(20);
        QCOMPARE(answers(), commands);
    }

    // A user on line is served while logins wait for a slow database: his
    // heartbeat is answered before any of the logins sent before it.
    void heartbeatAnsweredWhileLoginsWaitForTheDatabase()
    {
        if (!m_relay) QSKIP("needs the database one relay away (PostgreSQL)");
        constexpr int kLogins = 20;
        QVERIFY(addAccounts(kLogins));
        TTestClient *user = loginAs(QStringLiteral("c001"));
        QVERIFY(user);
        QList<TTestClient *> storm;
        for (int i = 0; i < kLogins; ++i) {
            storm << client();
            QVERIFY(storm.last()->connectToService());
            QCoreApplication::processEvents();
        }
        m_relay->setDelayMs(50);
        for (int i = 0; i < kLogins; ++i)
            storm[i]->send(CMD_Login, TJsonWriter()
                                          .text(K("userid"), QStringLiteral("u%1").arg(i, 5, 10, QLatin1Char('0')))
                                          .text(K("userpwd"), QStringLiteral("pw")));
        user->send(CMD_Heartbeat, TJsonWriter());
        QVERIFY(user->take(CMD_Heartbeat, {}, 30000));
        int answered = 0;
        for (TTestClient *c : storm)
            for (const TFrame &f : c->frames()) answered += f.command == CMD_Login ? 1 : 0;
        QCOMPARE(answered, 0);
        // And the logins all succeed.
        for (TTestClient *c : storm) {
            auto f = c->take(CMD_Login, {}, 60000);
            QVERIFY(f);
            QCOMPARE(f->body.integer(K("errorid")), 0);
        }
    }

    // While one user's request waits for a slow database, another user's
    // heartbeat is answered at once: the event loop does not wait for the
    // database. Each row is one request whose reads or writes go to the
    // database threads; `prepare` readies what the request needs, and the
    // request is answered (as it would be without delay) once the database
    // answers.
    void othersServedWhileRequestWaitsForTheDatabase_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("prepare");
        QTest::newRow("room entry, first of the room") << int(CMD_EnterRoom)
                                                       << QStringLiteral("{\"roomid\":1,\"roompwd\":\"\"}") << QString();
        QTest::newRow("room entry, room already in memory")
            << int(CMD_EnterRoom) << QStringLiteral("{\"roomid\":1,\"roompwd\":\"\"}") << QStringLiteral("enter");
        // Administration answers go to those who show the room list.
        QTest::newRow("assistant appointed") << int(CMD_SetAssistant)
                                             << QStringLiteral("{\"roomid\":1,\"userid\":\"w001|\"}") << QStringLiteral("list");
        QTest::newRow("member kicked") << int(CMD_KickUser) << QStringLiteral("{\"roomid\":1,\"userid\":\"c002|\"}")
                                       << QStringLiteral("list");
        QTest::newRow("black list changed") << int(CMD_ChangeBackList)
                                            << QStringLiteral("{\"roomid\":1,\"backlist\":\"|c002|\"}") << QStringLiteral("list");
        QTest::newRow("assistants changed") << int(CMD_ChangeAssistant)
                                            << QStringLiteral("{\"roomid\":1,\"assistant\":\"|\"}") << QStringLiteral("list");
        QTest::newRow("shared file added")
            << int(CMD_AddFileShare)
            << QStringLiteral("{\"filename\":\"a.txt\",\"filesize\":3,\"savename\":\"0123456789abcdef0123456789abcdef.txt\"}")
            << QString();
        QTest::newRow("shared file edited") << int(CMD_EditFileShare)
                                            << QStringLiteral("{\"fileid\":999999,\"filename\":\"b.txt\"}") << QString();
        QTest::newRow("shared file removed") << int(CMD_DelFileShare) << QStringLiteral("{\"fileid\":999999}") << QString();
        QTest::newRow("shared files listed") << int(CMD_GetFileList) << QStringLiteral("{\"userid\":\"e001\"}") << QString();
        QTest::newRow("text message to a phone") << int(CMD_PhoneMessage)
                                                 << QStringLiteral("{\"touserlist\":\"13800000003\",\"content\":\"hi\"}")
                                                 << QString();
        QTest::newRow("room list, first read") << int(CMD_JoinRoomService) << QStringLiteral("{}") << QString();
        QTest::newRow("room list, read again after a change")
            << int(CMD_JoinRoomService) << QStringLiteral("{}") << QStringLiteral("list, change");
        QTest::newRow("room created")
            << int(CMD_CreateRoom) << QStringLiteral("{\"roomname\":\"slow\",\"userid\":\"e001\",\"roompwd\":\"\"}")
            << QString();
        QTest::newRow("room edited") << int(CMD_EditRoom)
                                     << QStringLiteral("{\"roomid\":1,\"roomname\":\"renamed\",\"roommark\":\"m\"}")
                                     << QString();
        QTest::newRow("room deleted") << int(CMD_DeleteRoom) << QStringLiteral("{\"roomid\":1}") << QString();
        QTest::newRow("box subscription asked") << int(CMD_GetBox) << QStringLiteral("{\"roomid\":1}") << QString();
        QTest::newRow("instruction texts subscribed")
            << int(CMD_GetCmdCms) << QStringLiteral("{\"expertid\":\"e001\",\"isgetcms\":true}") << QString();
        QTest::newRow("picture to an account off line")
            << int(CMD_ImImageUploaded)
            << QStringLiteral("{\"touserid\":\"w001\",\"md5filename\":\"0123456789abcdef0123456789abcdef.jpg\"}")
            << QString();
    }
    void othersServedWhileRequestWaitsForTheDatabase()
    {
        if (!m_relay) QSKIP("needs the database one relay away (PostgreSQL)");
        QFETCH(int, command);
        QFETCH(QString, body);
        QFETCH(QString, prepare);
        TTestClient *user = loginAs(QStringLiteral("c001"));
        QVERIFY(user);
        TTestClient *slow = loginAs(QStringLiteral("s001"));
        QVERIFY(slow);
        if (prepare == QLatin1String("enter")) {
            // Another member brings the room (and its history) into memory.
            TTestClient *other = loginAs(QStringLiteral("c002"));
            QVERIFY(other);
            other->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roompwd"), QString()));
            QVERIFY(other->take(CMD_EnterRoom, [](const TFrame &f) { return f.body.boolean(K("ok")); }));
        }
        if (prepare.startsWith(QLatin1String("list"))) {
            slow->send(CMD_JoinRoomService, TJsonWriter());
            QVERIFY(slow->take(CMD_JoinRoomService, [](const TFrame &f) { return f.body.boolean(K("ok")); }));
        }
        if (prepare.endsWith(QLatin1String("change"))) {
            // A room's black list changed: the next list is read from the database again.
            slow->send(CMD_ChangeBackList, TJsonWriter().integer(K("roomid"), 1).text(K("backlist"), QStringLiteral("|c002|")));
            QVERIFY(slow->take(CMD_ChangeBackList));
        }
        slow->clear();
        m_relay->setDelayMs(300);
        QByteArray frame = TCodePage::fromUnicode(BuildEnvelope(command, body));
        slow->sendRaw(frame);
        user->send(CMD_Heartbeat, TJsonWriter());
        QVERIFY(user->take(CMD_Heartbeat, {}, 30000));
        for (const TFrame &f : slow->frames()) QVERIFY2(f.command != command, "answered before the heartbeat");
        auto answer = slow->take(command, {}, 60000);
        QVERIFY(answer);
        // Answered as without the delay.
        if (command == CMD_EnterRoom || command == CMD_JoinRoomService || command == CMD_CreateRoom
            || command == CMD_EditRoom || command == CMD_DeleteRoom || command == CMD_GetCmdCms)
            QVERIFY2(answer->body.boolean(K("ok")), qPrintable(answer->body.json().value(K("errorinfo")).toString()));
        if (command == CMD_JoinRoomService) QVERIFY(slow->take(CMD_RoomList, {}, 10000));
    }

    // A web page that reads the database is served from a database thread:
    // a user's heartbeat is answered while the page waits.
    void othersServedWhilePageWaitsForTheDatabase_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("form"); // sent with POST when given
        QTest::addColumn<QByteArray>("expected"); // status line start
        QTest::addColumn<QString>("says");        // in the answer, when given
        const QByteArray ok = "HTTP/1.1 200", missing = "HTTP/1.1 404";
        QTest::newRow("news ticker") << QStringLiteral("/newslist.aspx") << QByteArray() << ok << QString();
        QTest::newRow("news item") << QStringLiteral("/news.aspx?id=1") << QByteArray() << ok << QString();
        QTest::newRow("experts") << QStringLiteral("/zentavo/expertlist.asp") << QByteArray() << ok << QString();
        QTest::newRow("expert profile") << QStringLiteral("/ExpertAlerts.aspx?operId=e001") << QByteArray() << ok << QString();
        QTest::newRow("writers' posts") << QStringLiteral("/Default.aspx?deptid=0001") << QByteArray() << ok << QString();
        QTest::newRow("room notes") << QStringLiteral("/RoomMessage.aspx?id=1") << QByteArray() << ok << QString();
        QTest::newRow("room notes of a password room, not signed on")
            << QStringLiteral("/RoomMessage.aspx?id=2") << QByteArray() << QByteArray("HTTP/1.1 403")
            << QStringLiteral("需要登录");
        QTest::newRow("box instructions") << QStringLiteral("/?bbx=1&roomid=1") << QByteArray() << ok << QString();
        QTest::newRow("registration form") << QStringLiteral("/Reg.aspx") << QByteArray() << ok << QString();
        QTest::newRow("registration")
            << QStringLiteral("/Reg.aspx") << QByteArray("operid=slow1&password=secret&nickname=n&deptid=0001&mobile=")
            << ok << QStringLiteral("注册成功");
        QTest::newRow("shared file") << QStringLiteral("/ShareFiles/e001/0123456789abcdef0123456789abcdef.txt")
                                     << QByteArray() << missing << QString();
        QTest::newRow("microblog") << QStringLiteral("/Weibo.aspx") << QByteArray() << ok << QString();
        QTest::newRow("microblog posts") << QStringLiteral("/Weibo.aspx?action=posts") << QByteArray() << ok << QString();
        QTest::newRow("phone reply") << QStringLiteral("/sms/reply")
                                     << QByteArray("token=gateway-token&phone=13900000002&content=hi") << ok
                                     << QStringLiteral("stored");
    }
    void othersServedWhilePageWaitsForTheDatabase()
    {
        if (!m_relay) QSKIP("needs the database one relay away (PostgreSQL)");
        QFETCH(QString, path);
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, expected);
        QFETCH(QString, says);
        settings().smsGatewayToken = QStringLiteral("gateway-token");
        TTestClient *user = loginAs(QStringLiteral("c001"));
        QVERIFY(user);
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, m_svc->webPort());
        QVERIFY(browser.waitForConnected(10000));
        m_relay->setDelayMs(300);
        const QByteArray host = "127.0.0.1:" + QByteArray::number(m_svc->webPort());
        if (form.isEmpty())
            browser.write("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        else
            browser.write("POST " + path.toLatin1() + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
                          + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                          + QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
        browser.flush();
        user->send(CMD_Heartbeat, TJsonWriter());
        QVERIFY(user->take(CMD_Heartbeat, {}, 30000));
        QCOMPARE(browser.bytesAvailable(), qint64(0));
        QByteArray reply;
        QDeadlineTimer deadline(60000);
        while (browser.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            // The service runs in this thread: its loop must turn.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
            reply += browser.readAll();
        }
        reply += browser.readAll();
        QVERIFY2(reply.startsWith(expected), reply.left(200).constData());
        if (!says.isEmpty()) QVERIFY2(QString::fromUtf8(reply).contains(says), reply.constData());
    }

    // Many logins at once wait their turn: every one is let in, none is
    // answered "server error" while the database answers.
    void loginStormIsQueuedNotRefused()
    {
        constexpr int kLogins = 200;
        QVERIFY(addAccounts(kLogins));
        settings().maxPendingPerAddress = kLogins + 10;
        settings().loginWorkers = 1;
        QList<TTestClient *> storm;
        for (int i = 0; i < kLogins; ++i) {
            storm << client();
            QVERIFY(storm.last()->connectToService());
            QCoreApplication::processEvents(); // the service takes the connection (its backlog is short)
        }
        for (int i = 0; i < kLogins; ++i)
            storm[i]->send(CMD_Login, TJsonWriter()
                                          .text(K("userid"), QStringLiteral("u%1").arg(i, 5, 10, QLatin1Char('0')))
                                          .text(K("userpwd"), QStringLiteral("pw")));
        QMap<int, int> errors;
        for (TTestClient *c : storm) {
            auto f = c->take(CMD_Login, {}, 120000);
            QVERIFY(f);
            ++errors[int(f->body.integer(K("errorid")))];
        }
        QCOMPARE(errors, (QMap<int, int>{{0, kLogins}}));
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->chat()->loginChecksQueued(), 0, 10000);
    }

    // Room messages reach the members at once and are stored behind them;
    // rows not yet written when the service stops are written as it stops.
    void roomHistoryWrittenAndFlushedAtShutdown()
    {
        TTestClient *a = loginAs(QStringLiteral("c001"));
        QVERIFY(a);
        a->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roompwd"), QString()));
        QVERIFY(a->take(CMD_EnterRoom, [](const TFrame &f) { return f.body.boolean(K("ok")); }));
        constexpr int kMessages = 30;
        for (int i = 0; i < kMessages; ++i)
            a->send(CMD_RoomMessage,
                    TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("batched-%1").arg(i)));
        for (int i = 0; i < kMessages; ++i)
            QVERIFY(a->take(CMD_RoomMessage, {}, 20000));
        // A second member entering now gets every message in the replay,
        // written or not.
        TTestClient *b = loginAs(QStringLiteral("c002"));
        QVERIFY(b);
        b->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roompwd"), QString()));
        QVERIFY(b->take(CMD_EnterRoom, [](const TFrame &f) { return f.body.boolean(K("ok")); }));
        // The service stops at once: nothing may be lost.
        qDeleteAll(m_clients);
        m_clients.clear();
        m_svc.reset();
        TServiceDb db;
        QString error;
        QVERIFY2(db.open(m_relayUrl.isEmpty() ? QStringLiteral("sqlite:") + m_dir->path() + QStringLiteral("/kirune.db")
                                              : m_relayUrl,
                         &error),
                 qPrintable(error));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1 AND Body LIKE ?"),
                        {QStringLiteral("%batched-%")})
                     .toInt(),
                 kMessages);
        // In the order sent.
        QSqlQuery q;
        QVERIFY(db.exec(q, QStringLiteral("SELECT Body FROM svc_room_history WHERE RoomID = 1 AND Body LIKE ? ORDER BY ID"),
                        {QStringLiteral("%batched-%")}));
        int i = 0;
        while (q.next()) QVERIFY2(q.value(0).toString().contains(QStringLiteral("batched-%1\"").arg(i++)), qPrintable(q.value(0).toString()));
        QCOMPARE(i, kMessages);
    }

    // Statements are timed in the metrics by kind and failures counted: a
    // login moves its own kind (and, with database threads, the time work
    // waited for them), a failing statement the error count of its kind.
    void statementsTimedInTheMetrics()
    {
        auto value = [](const QByteArray &series) {
            const QByteArray text = metrics::Registry().render();
            for (const QByteArray &line : text.split('\n'))
                if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
            return 0.0;
        };
        const QByteArray logins = "kirune_db_statement_duration_seconds_count{kind=\"login\"}";
        const QByteArray waits = "kirune_db_statement_duration_seconds_count{kind=\"queue\"}";
        const QByteArray errors = "kirune_db_errors_total{kind=\"select\"}";
        const double loginsBefore = value(logins), waitsBefore = value(waits), errorsBefore = value(errors);
        QVERIFY(loginAs(QStringLiteral("c001")));
        QVERIFY(value(logins) > loginsBefore);
        if (m_relay) QVERIFY(value(waits) > waitsBefore);
        QVERIFY(!m_svc->db().exec(QStringLiteral("SELECT NoSuchColumn FROM t_operator WHERE OperID = ?"), {QStringLiteral("c001")}));
        QCOMPARE(value(errors), errorsBefore + 1);
        // The kind is the statement's first word, never its text.
        QCOMPARE(TServiceDb::StatementKind(QStringLiteral("  insert into t VALUES (1)")), "insert");
        QCOMPARE(TServiceDb::StatementKind(QStringLiteral("WITH x AS (SELECT 1) SELECT * FROM x")), "select");
        QCOMPARE(TServiceDb::StatementKind(QStringLiteral("CREATE TABLE IF NOT EXISTS t (a INTEGER)")), "schema");
        QCOMPARE(TServiceDb::StatementKind(QStringLiteral("selection")), "other");
    }

    // The total time on line is kept as a running sum: an older database gets
    // it summed from the login log once, and a restart does not add it again.
    void onlineTotalFilledOnceFromTheLog()
    {
        TServiceDb &db = m_svc->db();
        QVERIFY(db.exec(QStringLiteral("DROP TABLE svc_online_total")));
        for (int minutes : {90, 30})
            QVERIFY(db.exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) "
                                           "VALUES (?, ?, ?, ?)"),
                            {QStringLiteral("c001"), QStringLiteral("2026-01-02 09:00:00"),
                             QStringLiteral("2026-01-02 11:00:00"), minutes}));
        for (int round = 0; round < 2; ++round) {
            QVERIFY(restart());
            TTestClient *c = client();
            QCOMPARE(c->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
            QCOMPARE(c->loginAnswer().real(K("OnlineTime")), 2.0);
        }
    }
};

QTEST_MAIN(TestServiceAsync)
#include "tst_service_async.moc"
