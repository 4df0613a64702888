// The socket client and the application client against a scripted peer on a
// loopback port: the login sequence, frames queued before the connection,
// heartbeat and silence, closing and failing connections, and a hostile peer.
#include "common/ScriptedPeer.h"

#include "core/Protocol.h"
#include "core/QmvAppClient.h"
#include "core/QmvClient.h"

#include <QRandomGenerator>

#include <thread>
#include <QtTest>

using namespace kirune;

class TestSocket : public QObject {
    Q_OBJECT
private slots:
    void loginSequence();
    void framesQueuedBeforeConnectLeaveAfterIt();
    void heartbeatAndSilence();
    void peerCloseAndDisConnect();
    void connectFailures();
    void framingAcrossWritesAndEmptyFrames();
    void throwingReceiverKeepsTheRest();
    void hostilePeer();
    void oversizedFrameDropsTheLinkAndLoginReconnects();
};

namespace {

// The bytes of a literal, inner zero bytes included, without the final one.
template <size_t N>
QByteArray raw(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1));
}

std::unique_ptr<TQmvAppClient> makeClient(const TScriptedPeer &peer)
{
    auto c = std::make_unique<TQmvAppClient>();
    c->SetServer(QStringLiteral("127.0.0.1"), peer.port());
    c->MeInfo()->UserId = QStringLiteral("u1");
    c->MeInfo()->UserPwd = QStringLiteral("p1");
    return c;
}

} // namespace

void TestSocket::loginSequence()
{
    TScriptedPeer peer;
    auto c = makeClient(peer);
    QList<int> logins;
    QString friends;
    c->OnLogin = [&](TQmvAppClient *, int e) { logins << e; };
    c->OnImFriendList = [&](TQmvAppClient *, const QString &l) { friends = l; };

    c->Login();
    QTRY_COMPARE(peer.numbers(), QList<int>{CMD_Login});
    QCOMPARE(peer.body(0), QJsonObject({{QStringLiteral("userid"), QStringLiteral("u1")},
                                        {QStringLiteral("userpwd"), QStringLiteral("p1")}}));
    QVERIFY(c->QmvClient()->Connected());

    TBodyBuilder answer(CMD_Login, TDir::ToClient);
    answer.put(QLatin1StringView("errorid"), 0).put(QLatin1StringView("nickname"), QStringLiteral("张三/李四"));
    peer.send(answer.envelope());
    QTRY_COMPARE(logins, QList<int>{0});
    QCOMPARE(c->MeInfo()->NickName, QStringLiteral("张三/李四")); // through GBK and both escapes
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Login, CMD_FriendList}));
    QCOMPARE(peer.body(1).value(QStringLiteral("userid")).toString(), QStringLiteral("u1"));

    peer.send(CMD_FriendList, TJsonWriter().text(QLatin1StringView("friendlist"), QStringLiteral(R"({"userlist":[]})")).toString());
    QTRY_COMPARE(friends, QStringLiteral(R"({"userlist":[]})"));

    // Logging in again on the open link neither reconnects nor disconnects.
    c->Login();
    QTRY_COMPARE(peer.numbers().size(), 3);
    QCOMPARE(peer.connections, 1);
}

void TestSocket::framesQueuedBeforeConnectLeaveAfterIt()
{
    TScriptedPeer peer;
    TQmvClient client;
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.port());
    // Dropped by ClearAllData before the connection.
    client.SendData(QStringLiteral(R"({"protocol":1})"));
    client.ClearAllData();
    for (int i = 0; i < 3; ++i) client.SendData(BuildEnvelope(CMD_Heartbeat + i, QStringLiteral("{}")));
    QCOMPARE(client.PendingSendCount(), 3);
    client.Connect();
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Heartbeat, CMD_JoinRoomService, CMD_CreateRoom}));
    QCOMPARE(client.PendingSendCount(), 0);

    // Frames queued while disconnected are dropped by DisConnect.
    client.DisConnect();
    client.SendData(BuildEnvelope(CMD_GetSeconds, QStringLiteral("{}")));
    client.DisConnect();
    QCOMPARE(client.PendingSendCount(), 0);
    client.Connect();
    QTRY_COMPARE(peer.connections, 2);
    client.SendData(BuildEnvelope(CMD_GetBox, QStringLiteral("{}")));
    QTRY_COMPARE(peer.numbers(), (QList<int>{CMD_Heartbeat, CMD_JoinRoomService, CMD_CreateRoom, CMD_GetBox}));

    // A sender on another thread does not write the socket itself.
    std::thread t([&] { client.SendData(BuildEnvelope(CMD_FileUpEnd, QStringLiteral("{}"))); });
    t.join();
    QTRY_COMPARE(peer.numbers().size(), 5);
    QCOMPARE(peer.numbers().last(), 10030);
}

void TestSocket::heartbeatAndSilence()
{
    TScriptedPeer peer;
    auto c = makeClient(peer);
    QDateTime clock = QDateTime::currentDateTime();
    c->Clock = [&] { return clock; };
    c->SetHeartbeatInterval(40);
    QList<bool> beats;
    c->OnHeartbeat = [&](TQmvAppClient *, bool alive) { beats << alive; };

    c->Login();
    QTRY_COMPARE(peer.numbers().size(), 1);
    // Stopped until the first login answer: with the timer off no beat can come.
    QVERIFY(!c->HeartbeatRunning());
    QVERIFY(beats.isEmpty());
    peer.send(CMD_Login, QStringLiteral(R"({"errorid":5})"));
    QTRY_VERIFY(beats.size() >= 3);
    QVERIFY(!beats.contains(false));
    QTRY_VERIFY(peer.numbers().count(CMD_Heartbeat) >= 3);

    // 60 seconds of silence still count as alive, 61 do not.
    clock = clock.addSecs(60);
    beats.clear();
    QTRY_VERIFY(!beats.isEmpty());
    QVERIFY(beats.first());
    clock = clock.addSecs(1);
    beats.clear();
    QTRY_VERIFY(!beats.isEmpty());
    QVERIFY(!beats.last());
    // Any frame brings it back.
    peer.send(QStringLiteral("not json"));
    QTRY_VERIFY(!beats.isEmpty() && beats.last());

    // A configured silence applies the same way.
    c->SetSilenceSeconds(5);
    clock = clock.addSecs(6);
    beats.clear();
    QTRY_VERIFY(!beats.isEmpty() && !beats.last());
}

void TestSocket::peerCloseAndDisConnect()
{
    TScriptedPeer peer;
    auto c = makeClient(peer);
    int disconnects = 0;
    c->OnDisConnect = [&](TQmvAppClient *) { ++disconnects; };

    c->Login();
    QTRY_VERIFY(c->QmvClient()->Connected());
    peer.closeConnection();
    QTRY_COMPARE(disconnects, 1);
    QVERIFY(!c->QmvClient()->Connected());
    c->DisConnect(); // already closed: nothing more
    QCOMPARE(disconnects, 1);

    c->Login();
    QTRY_VERIFY(c->QmvClient()->Connected());
    c->DisConnect();
    QCOMPARE(disconnects, 2); // synchronously, exactly once
    QTRY_COMPARE(peer.disconnects, 2);
    c->DisConnect();
    QCOMPARE(disconnects, 2);
}

void TestSocket::connectFailures()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const int closedPort = probe.serverPort();
    probe.close();

    const QStringList hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("127.1"),
                               QStringLiteral("")};
    for (const QString &host : hosts) {
        TQmvAppClient c;
        c.SetServer(host.isEmpty() ? QStringLiteral("999.0.0.1") : host, closedPort);
        QList<bool> results;
        int disconnects = 0;
        c.OnConnect = [&](TQmvAppClient *, bool ok) { results << ok; };
        c.OnDisConnect = [&](TQmvAppClient *) { ++disconnects; };
        c.Login();
        QTRY_COMPARE(results, QList<bool>{false});
        QCOMPARE(disconnects, 0);
        QVERIFY(!c.QmvClient()->Connected());
        QCOMPARE(c.QmvClient()->PendingSendCount(), 0);
    }
}

void TestSocket::framingAcrossWritesAndEmptyFrames()
{
    TScriptedPeer peer;
    TQmvClient client;
    QStringList got;
    client.OnReceiveDataSuccessEvent = [&](TQmvClient *, const QString &f) { got << f; };
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.port());
    client.Connect();
    QTRY_VERIFY(peer.socket);
    QTRY_VERIFY(client.Connected());

    const QByteArray gbk = TCodePage::fromUnicode(QStringLiteral("中文"));
    // Half a frame (and half a character) waits. The pause only lets the
    // first half arrive on its own, so the frame is split across reads; the
    // exact list below holds the frame whole, which proves no part of it was
    // delivered early whatever the timing.
    peer.sendRaw("first-" + gbk.left(1));
    QTest::qWait(30);
    peer.sendRaw(gbk.mid(1) + raw("\0\0third\0tail"));
    QTRY_COMPARE(got, (QStringList{QStringLiteral("first-中文"), QString(), QStringLiteral("third")}));
    // The unfinished tail is not delivered by a disconnect.
    peer.closeConnection();
    QTRY_VERIFY(!client.Connected());
    // Deliveries are posted events: run every one already posted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(got.size(), 3);
}

void TestSocket::throwingReceiverKeepsTheRest()
{
    TScriptedPeer peer;
    TQmvClient client;
    QStringList got;
    int errors = 0;
    client.OnReceiveDataSuccessEvent = [&](TQmvClient *, const QString &f) {
        got << f;
        if (f == QLatin1String("b")) throw std::runtime_error("receiver failed");
    };
    client.OnReceiveDataErrorEvent = [&](TQmvClient *) { ++errors; };
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.port());
    client.Connect();
    QTRY_VERIFY(client.Connected());
    QTRY_VERIFY(peer.socket);
    peer.sendRaw(raw("a\0b\0c\0d\0"));
    QTRY_COMPARE(got, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    QCOMPARE(errors, 1);
    QVERIFY(client.Connected());
}

void TestSocket::hostilePeer()
{
    TScriptedPeer peer;
    auto c = makeClient(peer);
    int logins = 0;
    c->OnLogin = [&](TQmvAppClient *, int) { ++logins; };
    c->OnRecMes = [&](TQmvAppClient *, const TMessageItem &) {};
    c->Login();
    QTRY_VERIFY(peer.socket);
    QTRY_VERIFY(c->QmvClient()->Connected());

    // Garbage, broken JSON, wrong types, numbers out of range, invalid code-page bytes.
    QRandomGenerator rng(42);
    QByteArray noise(64 * 1024, '\0');
    for (char &ch : noise) ch = char(rng.bounded(256));
    peer.sendRaw(noise + QByteArray(1, '\0'));
    peer.sendRaw(raw("{\"protocol\":10006,\"data\":\"{\\\"roomid\\\":[1,2],\\\"content\\\":{}}\"}\0"));
    peer.sendRaw(raw("{\"protocol\":10009,\"data\":{\"roomlist\":7}}\0{\"protocol\":1e300}\0\xFF\xFE{\0"));
    peer.sendRaw(raw("{\"protocol\":10018,\"data\":\"{\\\"errorid\\\":\\\"x\\\"}\"}\0"));
    QTRY_COMPARE(logins, 1);
    QVERIFY(c->QmvClient()->Connected()); // still standing, still connected
}

void TestSocket::oversizedFrameDropsTheLinkAndLoginReconnects()
{
    TScriptedPeer peer;
    auto c = makeClient(peer);
    c->QmvClient()->SetMaxFrameBytes(4096);
    int receiveErrors = 0;
    QList<int> logins;
    c->QmvClient()->OnReceiveDataErrorEvent = [&](TQmvClient *) { ++receiveErrors; };
    c->OnLogin = [&](TQmvAppClient *, int e) { logins << e; };
    c->Login();
    QTRY_VERIFY(peer.socket);
    QTRY_VERIFY(c->QmvClient()->Connected());

    // A frame that never ends: the client stops buffering and drops the link.
    const QByteArray chunk(1024, 'x');
    for (int i = 0; i < 8; ++i) peer.sendRaw(chunk);
    QTRY_COMPARE(receiveErrors, 1);
    QVERIFY(!c->QmvClient()->Connected());
    QTRY_COMPARE(peer.disconnects, 1);

    // The next Login opens a new connection and works.
    c->Login();
    QTRY_COMPARE(peer.connections, 2);
    QTRY_COMPARE(peer.numbers().count(CMD_Login), 2);
    peer.send(CMD_Login, QStringLiteral(R"({"errorid":0})"));
    QTRY_COMPARE(logins, QList<int>{0});

    // One whole frame past the bound, sent at once, does the same.
    peer.sendRaw(QByteArray(5000, 'y') + QByteArray(1, '\0'));
    QTRY_COMPARE(receiveErrors, 2);
    QVERIFY(!c->QmvClient()->Connected());
}

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
