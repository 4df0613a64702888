// kirune-cli against a scripted peer: the login, the actions in order once the
// contact list has arrived, one JSON object per event, and the exit codes.
#include "common/ScriptedPeer.h"

#include "core/Protocol.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace kirune;

// Runs the command line client as a child process and checks it from outside: the frames that
// reach a scripted peer, the events printed on standard output and the exit code. A test hands its
// arguments to start(), plays the server's part step by step where there is a server, waits for
// the exit and then compares the output through events() and names(). Reading the output drains
// it, so events() gives the full list once per process, after the exit.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fullSession();
    void failedLoginExitsTwo();
    void noServerExitsTwo();
    void badOptions_data();
    void badOptions();

private:
    QTemporaryDir home; // an empty program folder: no settings file
    // A line that is not a JSON object becomes an empty object instead of being dropped, so stray
    // output shows up as an extra empty name in names() and fails the comparison. The empty piece
    // after the last line break is skipped.
    QList<QJsonObject> events(QProcess &p)
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QStringList names(const QList<QJsonObject> &ev)
    {
        QStringList n;
        for (const QJsonObject &o : ev)
            if (o.value(QStringLiteral("event")) != QLatin1String("OnHeartbeat")) // timing-dependent
                n << o.value(QStringLiteral("event")).toString();
        return n;
    }
    void start(QProcess &p, const QStringList &args)
    {
        p.start(QStringLiteral(KIRUNE_CLI_PATH), QStringList{QStringLiteral("--home"), home.path()} + args);
        // A failed check here returns from start() but not from the calling test, which runs on
        // with the failure already recorded.
        QVERIFY(p.waitForStarted());
    }
};

void TestCli::initTestCase()
{
    QVERIFY(home.isValid());
}

void TestCli::fullSession()
{
    TScriptedPeer peer;
    QProcess p;
    start(p, {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(peer.port()),
              QStringLiteral("--user"), QStringLiteral("u1"), QStringLiteral("--password"), QStringLiteral("p1"),
              QStringLiteral("--join"), QStringLiteral("--enter"), QStringLiteral("7:rp"), QStringLiteral("--say"),
              QStringLiteral("7:大家好"), QStringLiteral("--im"), QStringLiteral("u2:hi:there"), QStringLiteral("--seconds"),
              QStringLiteral("30")});

    QTRY_COMPARE(peer.numbers(), QList<int>{CMD_Login});
    peer.send(CMD_Login, QStringLiteral(R"({"errorid":0,"deptid":"D1","nickname":"一"})"));
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Login, CMD_FriendList}));
    // The friend list is JSON written as text inside JSON, hence the escaped quotes. Its arrival
    // releases the first action, the join.
    peer.send(CMD_FriendList, QStringLiteral(R"({"friendlist":"{\"userlist\":[]}"})"));
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Login, CMD_FriendList, CMD_JoinRoomService}));
    // The room entry waits for the room list so that it carries the room's data.
    peer.send(CMD_JoinRoomService, QStringLiteral(R"({"ok":true})"));
    peer.send(CMD_RoomList, QStringLiteral(R"({"roomlist":[{"roomid":7,"roomdeptid":"D7","createuser":"exp","belong":"0000"}]})"));
    // The list still holds the earlier frames, so the three new ones sit at places 3, 4 and 5, the
    // indexes given to body() below.
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Login, CMD_FriendList, CMD_JoinRoomService, CMD_EnterRoom, CMD_RoomMessage, CMD_ImMessage}));
    const QJsonObject enter = peer.body(3);
    QCOMPARE(enter.value(QStringLiteral("roomid")).toInt(), 7);
    QCOMPARE(enter.value(QStringLiteral("deptid")).toString(), QStringLiteral("D7"));
    QCOMPARE(enter.value(QStringLiteral("createuser")).toString(), QStringLiteral("exp"));
    QCOMPARE(enter.value(QStringLiteral("roompwd")).toString(), QStringLiteral("rp"));
    QCOMPARE(peer.body(4).value(QStringLiteral("content")).toString(), QStringLiteral("大家好"));
    QCOMPARE(peer.body(4).value(QStringLiteral("deptid")).toString(), QStringLiteral("D7"));
    QCOMPARE(peer.body(5).value(QStringLiteral("touser")).toString(), QStringLiteral("u2"));
    // The first colon separates and later ones belong to the text: "u2:hi:there" gives the
    // receiver u2 and the content "hi:there".
    QCOMPARE(peer.body(5).value(QStringLiteral("content")).toString(), QStringLiteral("hi:there"));

    // The raw string puts a real line break inside the JSON text. The client has to read it and
    // still print the event on one line, or events() would cut it in two.
    peer.send(CMD_RoomMessage, QStringLiteral(R"({"roomid":7,"fromuser":"u3","content":"line1
line2"})"));
    // The message is reported before the connection closes.
    QTRY_VERIFY(p.peek(p.bytesAvailable()).contains("OnRecMes"));
    peer.closeConnection();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QList<QJsonObject> ev = events(p);
    // names() leaves heartbeats out of its own result, but ev[0], ev[3] and ev[4] below index this
    // list, so they have to go from here too.
    ev.removeIf([](const QJsonObject &o) { return o.value(QStringLiteral("event")) == QLatin1String("OnHeartbeat"); });
    QCOMPARE(names(ev), (QStringList{"OnLogin", "OnImFriendList", "OnConnect", "OnAddRoomItem", "OnRecMes", "OnDisConnect"}));
    QCOMPARE(ev[0].value(QStringLiteral("errorid")).toInt(), 0);
    QCOMPARE(ev[3].value(QStringLiteral("RoomItem")).toObject().value(QStringLiteral("Deptid")).toString(),
             QStringLiteral("D7"));
    QCOMPARE(ev[4].value(QStringLiteral("MessageItem")).toObject().value(QStringLiteral("Content")).toString(),
             QStringLiteral("line1\nline2"));
}

void TestCli::failedLoginExitsTwo()
{
    TScriptedPeer peer;
    QProcess p;
    // An empty password counts as given and is sent as empty text; leaving the option out is a
    // usage mistake, as badOptions shows.
    start(p, {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(peer.port()),
              QStringLiteral("--user"), QStringLiteral("u1"), QStringLiteral("--password"), QString()});
    QTRY_COMPARE(peer.numbers(), QList<int>{CMD_Login});
    QCOMPARE(peer.body(0).value(QStringLiteral("userpwd")).toString(), QString());
    peer.send(CMD_Login, QStringLiteral(R"({"errorid":5})"));
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(names(events(p)), QStringList{"OnLogin"});
}

void TestCli::noServerExitsTwo()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Once the probe is closed nothing in this test
    // listens there, so the connection attempt fails.
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const QString port = QString::number(probe.serverPort());
    probe.close();
    QProcess p;
    start(p, {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port,
              QStringLiteral("--user"), QStringLiteral("u1"), QStringLiteral("--password"), QStringLiteral("x")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    // The failed attempt is still reported as OnConnect, and no OnDisConnect follows because no
    // link was ever up.
    QCOMPARE(names(events(p)), QStringList{"OnConnect"});
}

void TestCli::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no user") << QStringList{"--password", "x"};
    QTest::newRow("no password") << QStringList{"--user", "u"};
    // From here to the unknown option the user and password are valid, so the mistake that names
    // the row is the one that must be refused.
    QTest::newRow("host without port") << QStringList{"--user", "u", "--password", "x", "--host", "127.0.0.1"};
    QTest::newRow("port not a number") << QStringList{"--user", "u", "--password", "x", "--host", "1.2.3.4", "--port", "x"};
    QTest::newRow("say without text") << QStringList{"--user", "u", "--password", "x", "--say", "7"};
    QTest::newRow("enter not a room") << QStringList{"--user", "u", "--password", "x", "--enter", "abc"};
    QTest::newRow("seconds zero") << QStringList{"--user", "u", "--password", "x", "--seconds", "0"};
    QTest::newRow("unknown option") << QStringList{"--user", "u", "--password", "x", "--frobnicate"};
    QTest::newRow("missing value") << QStringList{"--user", "u", "--password"};
}

void TestCli::badOptions()
{
    QFETCH(QStringList, args);
    QProcess p;
    start(p, args);
    QVERIFY(p.waitForFinished(10000));
    // Usage mistakes end with 64, distinct from the 2 of a refused login or an absent server, so a
    // calling script can tell them apart.
    QCOMPARE(p.exitCode(), 64);
    QVERIFY(p.readAllStandardError().contains("usage:"));
    // The usage text goes to standard error, which keeps standard output free for events.
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
