// The service attacked on loopback the way a hostile client would: a login
// storm, oversized room messages and a client that stops reading, endless and
// oversized web requests, connections that never log in, log floods, room
// list bursts, peeking at class notes, one-to-one pictures outside the contact
// scope, room password guessing, zero characters in text, and files readable
// by others. Each test performs the attack and shows it failing. Built for
// SQLite and for the PostgreSQL server named by KIRUNE_TEST_PG_URL.
#include "common/ServiceInProcess.h"
#include "Password.h"
#include "Service.h"
#include "common/TestClient.h"

#include "core/Envelope.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/resource.h>

using namespace kirune;
using namespace kirune::test;

namespace {
// Each test gets its own service in this process and talks to it over loopback from the same
// thread, so the service's event loop advances only while the test runs the loop. The free helpers
// send raw or ordinary web requests and build chat frames; the class's helpers log clients in,
// enter rooms and read the database. A test usually tightens a limit through settings(),
// misbehaves, and then uses a heartbeat round trip as a fence before it asserts that something did
// not happen. Two globals hold captured log lines and the previous message handler, so a test that
// installs the capture must put that handler back.
const QLatin1String K(const char *s) { return QLatin1String(s); }

// Writes `request` to the port and reads until the server closes or `ms` pass
// (the service runs on this thread: the loop keeps it going).
QByteArray rawHttp(quint16 port, const QByteArray &request, int ms = 15000)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // One deadline covers connecting and reading together, so a call takes about `ms` at most.
    QDeadlineTimer deadline(ms);
    while (s.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Back in the unconnected state means that the connect failed, so the caller gets an empty
        // answer at once instead of waiting for the deadline.
        if (s.state() == QAbstractSocket::UnconnectedState) return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    s.write(request);
    QByteArray got;
    // The loop ends when the server closes. On a connection that is kept alive it runs until the
    // deadline, which is why the request for two files below ends with Connection: close.
    while (!deadline.hasExpired() && s.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(2);
        got += s.readAll();
    }
    // If the server answered and closed before the loop above ran even once, the bytes are still
    // in the socket's buffer and are picked up here.
    got += s.readAll();
    return got;
}

// The status stays 0 when no HTTP answer came, because a missing attribute converts to 0; a
// comparison with a real status code then fails.
struct TGet {
    int status = 0;
    QByteArray body;
};

// Runs a nested event loop until the reply finishes, which also lets the service on this thread
// produce the answer. After 60 seconds it gives up and returns what has arrived.
TGet get(const QUrl &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when the function returns
    // is dropped with the loop.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    TGet r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

// Like get(), for a form. The body is sent as given, so the caller does the percent encoding; this
// lets a test put %00 into a field.
TGet postForm(const QUrl &url, const QByteArray &form)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *reply = nam.post(req, form);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    TGet r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

// Builds one frame as it goes over the wire: the envelope in the service's code page, ended by a
// zero byte. Frames can be joined into one write; the callers below chop the last zero byte of
// such a batch before they hand it to sendRaw.
QByteArray frameBytes(int command, const TJsonWriter &body)
{
    QByteArray b = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
    b.append('\0');
    return b;
}

// Log lines of the chat server written during a test.
QStringList g_chatLines;
// The new handler is already active before qInstallMessageHandler returns the old one to be stored
// here. For that moment this can still be null, so the handler tests it.
QtMessageHandler g_previousHandler = nullptr;
// Keeps the chat server's lines and drops other messages while it is installed. A fatal message
// still goes to the previous handler, so the reason for an abort is not lost. The category can be
// null, hence the check.
void captureHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (ctx.category && QByteArray(ctx.category) == "kirune.service.chat") g_chatLines << msg;
    if (type == QtFatalMsg && g_previousHandler) g_previousHandler(type, ctx, msg);
}
} // namespace

class TestServiceHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TService> m_svc;
    // Each client made by client() is listed here and handed to StopTestService in cleanup, so a
    // test that returns early from a failed check has nothing to delete.
    QList<TTestClient *> m_clients;
    // Empty in the SQLite build and set in initTestCase in the PostgreSQL build;
    // databaseAndFilesAreOwnerOnly tells the engines apart by it.
    QString m_pgUrl;

    quint16 port() const { return m_svc->chatPort(); }
    // The running service's own settings, not a copy. Tests change them between steps, for example
    // lowering a limit after a user has logged in.
    TServiceSettings &settings() { return m_svc->settings(); }

    // Only creates and lists the client. The connection is made later, by connectToService or
    // login.
    TTestClient *client()
    {
        auto *c = new TTestClient(port());
        m_clients << c;
        return c;
    }
    // Returns null instead of asserting, because a failed QVERIFY inside a helper would return
    // from the helper alone and let the test run on. Callers must check the result.
    TTestClient *loginAs(const QString &user)
    {
        TTestClient *c = client();
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    // Waits for the answer that names this room, so an answer about another room is not taken for
    // it. The result is empty if none arrives, and it can also be a refusal: callers look at "ok".
    std::optional<TFrame> enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        return c->take(CMD_EnterRoom, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
    }
    // Null stands for a failed login as well as for a refused entry.
    TTestClient *inRoom(const QString &user, int room, const QString &pwd = {})
    {
        TTestClient *c = loginAs(user);
        if (!c) return nullptr;
        auto f = enter(c, room, pwd);
        return f && f->body.boolean(K("ok")) ? c : nullptr;
    }
    // A heartbeat answered: every frame this client sent before it was handled.
    bool roundTrip(TTestClient *c)
    {
        c->send(CMD_Heartbeat, TJsonWriter());
        return c->take(CMD_Heartbeat).has_value();
    }
    // A failed query and an empty result both give an invalid value, which reads as 0 or as empty
    // text. The tests therefore compare with counts above 0 or with texts that are not empty; a
    // comparison with 0 would also pass on a broken query.
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q;
        if (!m_svc->db().exec(q, sql, values) || !q.next()) return {};
        return q.value(0);
    }
    QUrl web(const QString &pathAndQuery) const
    {
        // The path is filled in last. In a later arg() call an escape in it such as %2F would
        // count as the place marker %2.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_svc->webPort()).arg(pathAndQuery));
    }
    // Counts the clients whose connection state equals the flag, so one helper serves for "how
    // many were dropped" and "how many are left".
    static int count(const QList<TTestClient *> &cs, bool connected)
    {
        int n = 0;
        for (TTestClient *c : cs) n += c->isConnected() == connected ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
#ifdef KIRUNE_TEST_POSTGRES
        // Runs once for the whole program, while init starts a new service for each test.
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_hostile");
#endif
    }

    void init() { KIRUNE_START_TEST_SERVICE(m_svc, m_dir, m_pgUrl); }
    // Qt Test calls this after a failed test too, so the service and the clients do not leak into
    // the next one.
    void cleanup() { StopTestService(m_svc, m_dir, m_clients); }

    // ---- logins ----

    void loginStormDoesNotStallOthers()
    {
        // The long check below may outlast the silence bound on a busy machine:
        // only the check's own time may decide when the answer comes.
        settings().idleSeconds = 600;
        TTestClient *victim = loginAs(QStringLiteral("c001"));
        QVERIFY(victim);
        // A password whose check takes long, so that a check on the event loop
        // would be seen by everyone.
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET password = ? WHERE OperID = 'c002'"),
                                 {HashPassword(QStringLiteral("demo"), 1500000)}));
        // 390 wrong logins in one write.
        QByteArray storm;
        // All guesses go out in one write, so the later ones reach the service while the first is
        // still being checked.
        for (int i = 0; i < 390; ++i)
            storm += frameBytes(CMD_Login, TJsonWriter().text(K("userid"), QStringLiteral("c002")).text(K("userpwd"), QStringLiteral("guess%1").arg(i)));
        storm.chop(1);
        TTestClient *attacker = client();
        QVERIFY(attacker->connectToService());
        attacker->sendRaw(storm);
        // Waits until a check is under way, since the steps below prove nothing before that. The
        // count is 1 and not 390: the storm gets a single check.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->chat()->loginChecksQueued(), 1, 10000);
        // While the check runs: heartbeats are answered and others log in.
        QVERIFY(roundTrip(victim));
        TTestClient *other = loginAs(QStringLiteral("s001"));
        QVERIFY(other);
        // No login answer yet means that the heartbeat and the other login were both served while
        // the slow check was still running.
        for (const TFrame &f : attacker->frames()) QVERIFY(f.command != CMD_Login);
        // The attacker gets one answer: the frames sent while it was checked are dropped.
        auto answer = attacker->take(CMD_Login, {}, 300000);
        QVERIFY(answer);
        // The login answers seen in these tests are 0 for success, 2 for busy and 5 for a wrong
        // password.
        QCOMPARE(answer->body.integer(K("errorid")), 5);
        QVERIFY(roundTrip(attacker));
        // The heartbeat just answered was sent after the storm, so a second login answer would
        // have arrived by now.
        for (const TFrame &f : attacker->frames()) QVERIFY(f.command != CMD_Login);
        QVERIFY(victim->isConnected() && other->isConnected());
    }

    void failedLoginsCloseTheConnectionAndSlowDown()
    {
        TTestClient *a = client();
        QVERIFY(a->connectToService());
        int answers = 0;
        // Ten is only a stop for the loop. The service is expected to close the connection
        // earlier, after loginAttemptsPerConnection answers, so that setting must stay below ten
        // for the count to mean anything.
        for (int i = 0; i < 10 && a->isConnected(); ++i) {
            a->send(CMD_Login, TJsonWriter().text(K("userid"), QStringLiteral("c001")).text(K("userpwd"), QStringLiteral("x%1").arg(i)));
            // The wait is long because answers to repeated failures are delayed more and more.
            auto f = a->take(CMD_Login, {}, 30000);
            if (!f) break;
            QCOMPARE(f->body.integer(K("errorid")), 5);
            ++answers;
        }
        QCOMPARE(answers, settings().loginAttemptsPerConnection);
        QVERIFY(a->waitDisconnected());
        // Delays, not a lock-out: the owner of the account still logs in.
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
    }

    void passwordChecksAreQueuedToABound()
    {
        settings().idleSeconds = 600; // as above: the slow check decides
        settings().loginWorkers = 1;
        settings().loginQueue = 1;
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET password = ? WHERE OperID = 'c002'"),
                                 {HashPassword(QStringLiteral("demo"), 1500000)}));
        TTestClient *slow = client();
        QVERIFY(slow->connectToService());
        slow->send(CMD_Login, TJsonWriter().text(K("userid"), QStringLiteral("c002")).text(K("userpwd"), QStringLiteral("demo")));
        // The check already running counts towards the bound: with loginQueue at 1, a count of 1
        // leaves no place for another login.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->chat()->loginChecksQueued(), 1, 10000);
        // The queue is full: "busy" at once rather than a wait without end.
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 2);
        auto f = slow->take(CMD_Login, {}, 300000);
        QVERIFY(f);
        // The slow login had the right password, and the refusal of the other one did not disturb
        // it.
        QCOMPARE(f->body.integer(K("errorid")), 0);
        // The account that was told "busy" gets in now, which shows that the finished check gave
        // its place back.
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
    }

    // ---- connections ----

    void connectionsWithoutLoginAreCappedAndTimedOut()
    {
        TTestClient *user = loginAs(QStringLiteral("c001"));
        QVERIFY(user);
        // Set after the user has logged in. That connection comes from the same address but must
        // not count as pending: with five idle ones and a bound of 3, two are closed, while
        // counting the user would close three.
        settings().maxPendingPerAddress = 3;
        QList<TTestClient *> idle;
        for (int i = 0; i < 5; ++i) {
            idle << client();
            // This succeeds for the connections over the bound too, because the system completes
            // the connect before the service can close it. The drop shows only afterwards.
            QVERIFY(idle.last()->connectToService());
        }
        // Two over the bound of this address are closed; the logged-in user is served.
        QTRY_COMPARE_WITH_TIMEOUT(count(idle, false), 2, 10000);
        QVERIFY(roundTrip(user));
        // Heartbeats do not keep a connection that never logs in.
        settings().loginTimeoutSeconds = 1;
        QDeadlineTimer deadline(15000);
        while (count(idle, true) > 0 && !deadline.hasExpired()) {
            for (TTestClient *c : idle)
                if (c->isConnected()) c->send(CMD_Heartbeat, TJsonWriter());
            // Runs the event loop for 200 ms, so that the service handles the heartbeats and its
            // login timeout can fire.
            user->pump(200);
        }
        QCOMPARE(count(idle, true), 0);
        QVERIFY(user->isConnected());
        // Put back before the next login, which would otherwise have just one second to finish.
        settings().loginTimeoutSeconds = 30;
        QCOMPARE(client()->login(QStringLiteral("c002"), QStringLiteral("demo")), 0);
    }

    void totalConnectionCapKeepsLoggedInUsers()
    {
        TTestClient *user = loginAs(QStringLiteral("c001"));
        QVERIFY(user);
        TConnectionBudget *budget = m_svc->connectionBudget();
        const int was = budget->limit();
        // Leaves exactly one free place above those in use now: `first` takes it and `second`
        // finds none.
        budget->setLimit(budget->used() + 1);
        TTestClient *first = client();
        QVERIFY(first->connectToService());
        // The answer proves that the service has accepted `first` and counted it. Without this
        // step the two connections could compete for the last place.
        QVERIFY(roundTrip(first));
        TTestClient *second = client();
        // The result is ignored, because the service may close the connection at any moment; what
        // counts is the disconnect that follows.
        second->connectToService();
        QVERIFY(second->waitDisconnected());
        // The web servers share the budget.
        QVERIFY(rawHttp(m_svc->webPort(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5000).isEmpty());
        QVERIFY(roundTrip(user));
        budget->setLimit(was);
        // A new login works once the old limit is back, so the refused connections have not used
        // up places for good.
        QCOMPARE(client()->login(QStringLiteral("c002"), QStringLiteral("demo")), 0);
    }

    void runningOutOfDescriptorsDoesNotStopAccepting()
    {
        // With no descriptor left, accepting fails and the listener pauses;
        // the service must take it up again once descriptors are free.
        rlimit was{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &was) == 0);
        // The limit below is set relative to the descriptors open now, which are counted in
        // Linux's /proc/self/fd.
        const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
        TTestClient *first = client();
        TTestClient *second = client();
        rlimit tight = was;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards without privileges.
        tight.rlim_cur = rlim_t(open + 2); // room for the two client sockets and one accepted
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        g_chatLines.clear();
        g_previousHandler = qInstallMessageHandler(captureHandler);
        first->connectToService();
        second->connectToService();
        // The result is kept and checked later. A failed QVERIFY returns from the test at once,
        // and that must not happen while the tight limit and the capturing handler are in place.
        const bool failed = QTest::qWaitFor([] {
            return std::any_of(g_chatLines.begin(), g_chatLines.end(),
                               [](const QString &l) { return l.contains(QLatin1String("accepting a chat connection failed")); });
        }, 10000);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &was) == 0);
        qInstallMessageHandler(g_previousHandler);
        QVERIFY(failed);
        // This login can succeed only if the listener has started to accept again after the
        // failure seen above.
        QCOMPARE(second->login(QStringLiteral("c002"), QStringLiteral("demo")), 0);
    }

    // ---- rooms ----

    void oversizedRoomMessagesAreRefused()
    {
        // The oversized message has 2000 characters, so it is over this limit even before escaping
        // makes it longer.
        settings().maxMessageChars = 1000;
        TTestClient *sender = inRoom(QStringLiteral("c002"), 1);
        TTestClient *member = inRoom(QStringLiteral("c001"), 1);
        QVERIFY(sender && member);
        // A message of "/" grows fourfold in the two escaping levels.
        sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QString(2000, QLatin1Char('/'))));
        // Sent second on the same connection. When the member's first live message is this one,
        // the large one was dropped and did not merely arrive late.
        sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("fits")));
        // Frames replayed from the history on entering are skipped, as only live messages count
        // here.
        auto f = member->take(CMD_RoomMessage, [](const TFrame &f) { return !f.body.boolean(K("Ishistory")); });
        QVERIFY(f);
        QCOMPARE(f->body.text(K("content")), QStringLiteral("fits"));
        // History is written behind the fan-out, in order: once the second
        // message is stored, the first would be too.
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1 AND Body LIKE '%fits%'")).toInt(), 1, 10000);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1 AND Kind = 10006")).toInt(), 1);
    }

    void historyReplayIsBoundedByBytes()
    {
        settings().maxMessageChars = 4000;
        settings().historyReplayBytes = 20000;
        TTestClient *sender = inRoom(QStringLiteral("e001"), 1);
        QVERIFY(sender);
        // Thirty messages of 3003 characters make at least 90000 bytes, far over the 20000
        // allowed, so the replay has to leave some out. The number in front is padded to two
        // digits, which makes text order equal to sending order for the sorting check below.
        for (int i = 0; i < 30; ++i)
            sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("%1:").arg(i, 2, 10, QLatin1Char('0')) + QString(3000, QLatin1Char('/'))));
        // Makes sure that all thirty messages were handled before the second client enters and
        // asks for the replay.
        QVERIFY(roundTrip(sender));
        TTestClient *entrant = inRoom(QStringLiteral("c002"), 1);
        QVERIFY(entrant);
        QVERIFY(roundTrip(entrant));
        QStringList replayed;
        qint64 bytes = 0;
        for (const TFrame &f : entrant->frames())
            if (f.command == CMD_RoomMessage && f.body.boolean(K("Ishistory"))) {
                replayed << f.body.text(K("content")).left(2);
                // Counts bytes as sent, in the code page rather than in QString characters; the
                // added 1 is the zero byte that ends a frame.
                bytes += TCodePage::fromUnicode(f.text).size() + 1;
            }
        QVERIFY2(!replayed.isEmpty(), "nothing replayed");
        QVERIFY2(bytes <= 20000, qPrintable(QString::number(bytes)));
        // The newest entries, oldest first.
        QCOMPARE(replayed.last(), QStringLiteral("29"));
        QVERIFY(std::is_sorted(replayed.begin(), replayed.end()));
    }

    void onlyAClientThatStopsReadingIsDropped()
    {
        settings().maxMessageChars = 70000;
        settings().outputStallBytes = 64 * 1024;
        settings().outputStallSeconds = 1;
        TTestClient *sender = inRoom(QStringLiteral("e001"), 1);
        TTestClient *reader = inRoom(QStringLiteral("c001"), 1);
        TTestClient *stuck = inRoom(QStringLiteral("c002"), 1);
        QVERIFY(sender && reader && stuck);
        // The socket stays open but nothing is read from it any more, so the service's output for
        // this client piles up.
        stuck->stopReading();
        // 120 messages of 60000 characters are 7.2 million characters for each member, against a
        // stall bound of 65536 bytes.
        const int messages = 120;
        for (int i = 0; i < messages; ++i)
            sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QString(60000, QLatin1Char('a'))));
        int got = 0;
        for (int i = 0; i < messages; ++i) {
            if (!reader->take(CMD_RoomMessage, {}, 30000)) break;
            ++got;
        }
        // The reader gets each message, so output waiting for the stuck client does not hold up
        // the others.
        QCOMPARE(got, messages);
        // Three users logged in; two remain once the stuck one is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(m_svc->chat()->onlineCount() == 2, 20000);
        QVERIFY(reader->isConnected() && sender->isConnected());
    }

    void roomListIsPreparedAndCountsInTheFloodLimit()
    {
        TTestClient *staff = loginAs(QStringLiteral("s001"));
        TTestClient *cust = loginAs(QStringLiteral("c002"));
        QVERIFY(staff && cust);
        // A missing answer gives an empty array, so the size comparisons below fail cleanly.
        auto list = [](TTestClient *c) {
            c->send(CMD_JoinRoomService, TJsonWriter());
            auto f = c->take(CMD_RoomList);
            return f ? f->body.array(K("roomlist")) : QJsonArray();
        };
        // A room that is not in the list gives an empty object, whose fields read as empty text or
        // 0.
        auto find = [](const QJsonArray &a, int id) {
            for (const QJsonValue &v : a)
                if (v.toObject().value(K("roomid")).toInt() == id) return v.toObject();
            return QJsonObject();
        };
        // Also guards the password check below: a missing room 2 would read as an empty password
        // too, and the size shows that the room is there.
        QCOMPARE(list(cust).size(), 2);
        QCOMPARE(find(list(staff), 2).value(K("roompwd")).toString(), QStringLiteral("8888"));
        QCOMPARE(find(list(cust), 2).value(K("roompwd")).toString(), QString());
        // Members and edits show at once.
        QVERIFY(enter(cust, 1));
        QCOMPARE(find(list(staff), 1).value(K("usercount")).toInt(), 1);
        staff->send(CMD_EditRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roomname"), QStringLiteral("新名字")).text(K("roommark"), QStringLiteral("m")));
        // Waits until the edit has been handled, as the other client's request travels on its own
        // connection and could overtake it.
        QVERIFY(staff->take(CMD_EditRoom));
        QCOMPARE(find(list(cust), 1).value(K("roomname")).toString(), QStringLiteral("新名字"));
        // A room written by the back office straight into the database shows
        // after the refresh interval.
        settings().roomListRefreshSeconds = 0;
        // Goes around the chat server, which learns of the room only by reading the database
        // again. With the interval at 0 the next request already shows it.
        QVERIFY(m_svc->db().exec(QStringLiteral("INSERT INTO T_ChatRoom (RoomName, UserID, CreateTime) VALUES ('后台', 'e001', '2026-01-01 00:00:00')")));
        QCOMPARE(list(cust).size(), 3);
        // A burst of room-list requests ends the connection.
        QByteArray burst;
        for (int i = 0; i < 40; ++i) burst += frameBytes(CMD_JoinRoomService, TJsonWriter());
        burst.chop(1);
        cust->sendRaw(burst);
        QVERIFY(cust->waitDisconnected());
        // Only the connection that sent the burst is closed; the staff member's goes on.
        QVERIFY(roundTrip(staff));
    }

    void roomPasswordGuessingIsLocked()
    {
        settings().roomPasswordTries = 3;
        settings().roomPasswordLockSeconds = 2;
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        // The guesses are 1000, 1001 and 1002, none of them the right 8888, and they use up the
        // three tries.
        for (int i = 0; i < 3; ++i) {
            auto f = enter(c, 2, QStringLiteral("100%1").arg(i));
            QVERIFY(f && !f->body.boolean(K("ok")));
            QCOMPARE(f->body.text(K("info")), QStringLiteral("专家课堂密码错误！"));
        }
        // The right password is refused as well while the lock holds, with another text than a
        // wrong one gets. The answer therefore does not tell whether the guess was right.
        auto locked = enter(c, 2, QStringLiteral("8888"));
        QVERIFY(locked && !locked->body.boolean(K("ok")));
        QVERIFY2(locked->body.text(K("info")).contains(QStringLiteral("次数过多")), qPrintable(locked->body.text(K("info"))));
        // Other accounts are not locked out.
        TTestClient *other = loginAs(QStringLiteral("w001"));
        QVERIFY(other);
        QVERIFY(enter(other, 2, QStringLiteral("8888"))->body.boolean(K("ok")));
        // The lock ends.
        QDeadlineTimer deadline(20000);
        bool ok = false;
        // Tries again about every 250 ms while the lock of 2 seconds runs. An attempt made during
        // the lock must not prolong it, or this loop would go on until its deadline.
        while (!ok && !deadline.hasExpired()) {
            ok = enter(c, 2, QStringLiteral("8888"))->body.boolean(K("ok"));
            if (!ok) c->pump(250);
        }
        QVERIFY(ok);
    }

    void classNotesOfClosedRoomsNeedSignOn()
    {
        TTestClient *author = inRoom(QStringLiteral("e001"), 2);
        QVERIFY(author);
        author->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("VIP笔记")));
        author->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("x")));
        QVERIFY(roundTrip(author));
        QCOMPARE(get(web(QStringLiteral("/roommessage.aspx?Id=2"))).status, 403);
        // Signed on, but not in the room and no way in without its password.
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        // Fetches a key over the chat connection and builds the sign-on part of an address from
        // the account, the password digest and that key. The text begins with "&", so the address
        // must already have a query. It is called anew for each page request instead of reusing a
        // key.
        auto signOn = [&](TTestClient *who, const QString &id) {
            who->send(CMD_GetSeconds, TJsonWriter().text(K("operid"), id));
            const QString key = who->take(CMD_GetSeconds)->body.text(K("sec"));
            return QStringLiteral("&operId=%1&pas=%2&key=%3").arg(id, PasswordDigest(QStringLiteral("demo")), key);
        };
        QCOMPARE(get(web(QStringLiteral("/roommessage.aspx?Id=2") + signOn(c, QStringLiteral("c002")))).status, 403);
        // The account is connected to the chat at this point, but that alone does not sign on a
        // web request: the digest and the key have to fit.
        QCOMPARE(get(web(QStringLiteral("/roommessage.aspx?Id=2&operId=c002&pas=x&key=y"))).status, 403);
        // In the room: the notes show.
        QVERIFY(enter(c, 2, QStringLiteral("8888"))->body.boolean(K("ok")));
        TGet page = get(web(QStringLiteral("/roommessage.aspx?Id=2") + signOn(c, QStringLiteral("c002"))));
        QCOMPARE(page.status, 200);
        QVERIFY(QString::fromUtf8(page.body).contains(QStringLiteral("VIP笔记")));
        // The VIP customer of the room's group may read them without entering.
        TTestClient *vip = loginAs(QStringLiteral("c001"));
        QVERIFY(vip);
        // This customer is logged in but has not entered the room, and no room password was sent.
        QCOMPARE(get(web(QStringLiteral("/roommessage.aspx?Id=2") + signOn(vip, QStringLiteral("c001")))).status, 200);
        // An open room's notes stay public.
        QCOMPARE(get(web(QStringLiteral("/roommessage.aspx?Id=1"))).status, 200);
    }

    void picturesAndMusicPositionsFollowTheirRules()
    {
        TTestClient *cust = inRoom(QStringLiteral("c002"), 1);
        TTestClient *expert = inRoom(QStringLiteral("e001"), 1);
        TTestClient *staff = inRoom(QStringLiteral("s001"), 1);
        QVERIFY(cust && expert && staff);
        const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef.jpg");
        // A customer's picture notice to an expert outside the customer's contacts is dropped.
        cust->send(CMD_ImImageUploaded, TJsonWriter().text(K("touserid"), QStringLiteral("e001")).text(K("md5filename"), md5));
        // The fence: the customer's notice has been handled before the staff member sends one, so
        // a notice wrongly let through would reach the expert first.
        QVERIFY(roundTrip(cust));
        staff->send(CMD_ImImageUploaded, TJsonWriter().text(K("touserid"), QStringLiteral("e001")).text(K("md5filename"), md5));
        auto pic = expert->take(CMD_ImImageUploaded);
        QVERIFY(pic);
        QCOMPARE(pic->body.text(K("fromuserid")), QStringLiteral("s001"));
        // No waiting is needed, because an unwanted notice would have arrived before the one just
        // taken.
        QVERIFY(expert->none(CMD_ImImageUploaded, 0));
        // To the customer's own service staff it goes through.
        cust->send(CMD_ImImageUploaded, TJsonWriter().text(K("touserid"), QStringLiteral("s001")).text(K("md5filename"), md5));
        QVERIFY(staff->take(CMD_ImImageUploaded, [](const TFrame &f) { return f.body.text(K("fromuserid")) == QLatin1String("c002"); }));

        // Music positions come from the room's managers only.
        cust->send(CMD_MusicPosition, TJsonWriter().integer(K("roomid"), 1).text(K("touser"), QStringLiteral("s001")).integer(K("postion"), 5));
        QVERIFY(roundTrip(cust));
        expert->send(CMD_MusicPosition, TJsonWriter().integer(K("roomid"), 1).text(K("touser"), QStringLiteral("s001")).integer(K("postion"), 9));
        auto pos = staff->take(CMD_MusicPosition);
        QVERIFY(pos);
        // 9 is the expert's position; the customer's 5 was sent first and would have been taken
        // here if it had been passed on.
        QCOMPARE(pos->body.integer(K("postion")), 9);
        QVERIFY(staff->none(CMD_MusicPosition, 0));
    }

    // ---- text and storage ----

    void zeroCharactersAndLongFieldsAreStored()
    {
        TTestClient *sender = inRoom(QStringLiteral("e001"), 1);
        TTestClient *member = inRoom(QStringLiteral("c001"), 1);
        QVERIFY(sender && member);
        sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")));
        auto f = member->take(CMD_RoomMessage, [](const TFrame &f) { return !f.body.boolean(K("Ishistory")); });
        QVERIFY(f);
        QCOMPARE(f->body.text(K("content")), QStringLiteral("abcd"));
        QVERIFY(roundTrip(sender));
        // The round trip shows only that the frame was handled. The history is written later, so
        // the row is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1 AND Kind = 10006")).toInt(), 1, 10000);
        // Texts longer than their columns are cut on both engines, not lost on one.
        TTestClient *staff = loginAs(QStringLiteral("s001"));
        QVERIFY(staff);
        // Two cases in one message: a zero character at the end of the content, and a date text of
        // 40 characters that is too long for its column.
        staff->send(CMD_PhoneMessage, TJsonWriter().text(K("touserlist"), QStringLiteral("13800000000")).text(K("content"), QStringLiteral("通知") + QChar(0))
                               .text(K("senddate"), QString(40, QLatin1Char('2'))).boolean(K("isontime"), true));
        auto sms = staff->take(CMD_PhoneMessage);
        QVERIFY(sms);
        QVERIFY(sms->body.boolean(K("ok")));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_sms_out WHERE FromUser = 's001'")).toInt(), 1);
        // A private message to an ID longer than any account is dropped, not half-stored.
        sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("p")).text(K("touser"), QStringLiteral("abcdefghij")).boolean(K("isalone"), true));
        // Lets the service handle the private message before the next one goes out.
        QVERIFY(roundTrip(sender));
        // A message after it is stored (history is written in order): the dropped one is not there.
        sender->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("after")));
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1 AND Body LIKE '%after%'")).toInt(), 1, 10000);
        // The two rows are "abcd" and "after". A stored private message would make it three.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1")).toInt(), 2);
        // The web forms too.
        const TGet reg = postForm(web(QStringLiteral("/Reg.aspx")), "operid=zz01&password=abcd&nickname=a%00b&deptid=0001&mobile=1%0039");
        // Here a%00b decodes to "a", a zero character and "b", and 1%0039 to "1", a zero character
        // and "39". The registration must go through in spite of them.
        QVERIFY2(QString::fromUtf8(reg.body).contains(QStringLiteral("注册成功")), reg.body.constData());
        QCOMPARE(scalar(QStringLiteral("SELECT OperName FROM t_operator WHERE OperID = 'zz01'")).toString(), QStringLiteral("ab"));
        // The keys and tokens come from the settings and may contain characters such as "+" or "&"
        // that mean something else in a form.
        const auto pct = [](const QString &v) { return QUrl::toPercentEncoding(v); };
        const TGet post = postForm(web(QStringLiteral("/Weibo.aspx")),
                                   "action=send&appkey=" + pct(settings().weiboAppKey) + "&appsecret=" + pct(settings().weiboAppSecret)
                                       + "&oauth_token=" + pct(settings().weiboToken) + "&oauth_token_secret="
                                       + pct(settings().weiboTokenSecret) + "&content=c%00d");
        QCOMPARE(post.status, 200);
        QCOMPARE(scalar(QStringLiteral("SELECT Content FROM svc_weibo_item")).toString(), QStringLiteral("cd"));
    }

    void databaseAndFilesAreOwnerOnly()
    {
        // With PostgreSQL the data is not in a file of this directory, so there is nothing to look
        // at.
        if (!m_pgUrl.isEmpty()) QSKIP("the SQLite file");
        TTestClient *c = inRoom(QStringLiteral("c001"), 1);
        QVERIFY(c);
        c->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("x")));
        QVERIFY(roundTrip(c));
        const QString db = m_dir->filePath(QStringLiteral("kirune.db"));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        for (const QString &p : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm"),
                                 m_dir->filePath(QStringLiteral("kirune-service.ini"))}) {
            // The -wal and -shm files exist only while SQLite uses its write-ahead log, so an
            // absent one is no failure.
            if (!QFile::exists(p)) continue;
            QVERIFY2(!(QFile::permissions(p) & others), qPrintable(p));
        }
        // Without this check the loop could skip all four paths and the test would pass on
        // nothing.
        QVERIFY(QFile::exists(db));
    }

    void logFloodIsBudgeted()
    {
        g_chatLines.clear();
        g_previousHandler = qInstallMessageHandler(captureHandler);
        // Raised so that the 1000 junk frames do not end the connection as a flood before the log
        // budget is reached.
        settings().floodBurst = 5000;
        settings().logLinesPerConnection = 10;
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        QByteArray junk;
        // The zero byte after each text makes it a frame of its own, so the service meets 1000 bad
        // frames and not one.
        for (int i = 0; i < 1000; ++i) junk += QByteArray("not json ") + QByteArray::number(i) + '\0';
        junk.chop(1);
        c->sendRaw(junk);
        QVERIFY(roundTrip(c));
        // Counted after the round trip, when all the junk has been handled.
        const int bad = int(std::count_if(g_chatLines.begin(), g_chatLines.end(),
                                          [](const QString &l) { return l.contains(QLatin1String("bad frame")); }));
        // The test closes the connection and then waits for the line that reports how many lines
        // were left out.
        c->close();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(g_chatLines.begin(), g_chatLines.end(), [](const QString &l) {
                                     return l.contains(QLatin1String("lines of this connection left out"));
                                 }),
                                 10000);
        // The handler is put back before the last checks, since a failing one returns at once.
        qInstallMessageHandler(g_previousHandler);
        QVERIFY2(bad <= 10, qPrintable(QString::number(bad)));
        // Some lines must get through; otherwise an empty capture would look like a working
        // budget.
        QVERIFY(bad > 0);
    }

    // ---- web ----

    void webRequestsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // There is no line end at all, so the refusal has to come from the size alone and not from
        // a parsed request.
        QTest::newRow("endless request line") << QByteArray("GET /") + QByteArray(100000, 'a') << 414;
        QTest::newRow("long address") << QByteArray("GET /") + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n" << 414;
        QTest::newRow("endless header") << QByteArray("GET / HTTP/1.1\r\nX-A: ") + QByteArray(100000, 'b') << 431;
        // 5000 headers of 6 bytes are about 30000 bytes, made of many short lines instead of one
        // long one.
        QTest::newRow("many headers") << QByteArray("GET / HTTP/1.1\r\n") + QByteArray("X: y\r\n").repeated(5000) + "\r\n" << 431;
        // Announces 64 MiB and sends none of it: the refusal has to come from the header, before
        // any body is read.
        QTest::newRow("huge body announced") << QByteArray("POST /Reg.aspx HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n") << 413;
        // A chunked body does not state its length in advance, so it cannot be held against the
        // size bound and a length is demanded.
        QTest::newRow("chunked body") << QByteArray("POST /Reg.aspx HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 411;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
    }
    void webRequestsAreBounded()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const QByteArray got = rawHttp(m_svc->webPort(), request);
        QVERIFY2(got.startsWith("HTTP/1.1 " + QByteArray::number(status)), got.left(200).constData());
        // Refusals carry the referrer rule of every answer too.
        const int headEnd = got.indexOf("\r\n\r\n");
        // Two bytes past headEnd keep the line end of the last header, so the pattern, which has a
        // line end on both sides, also matches when the rule is the last header.
        QVERIFY2(headEnd > 0 && got.left(headEnd + 2).contains("\r\nReferrer-Policy: no-referrer\r\n"), got.left(200).constData());
    }

    void unfinishedWebRequestsTimeOut()
    {
        settings().webRequestTimeoutSeconds = 1;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_svc->webPort());
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == QAbstractSocket::ConnectedState, 5000);
        s.write("GET / HTTP/1.1\r\n");
        // A header line now and then does not keep the request alive.
        QByteArray got;
        QDeadlineTimer deadline(20000);
        while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            // A line goes out every 200 ms against a bound of one second. A timer that started
            // again with each received byte would never run out.
            s.write("X-Slow: 1\r\n");
            QTest::qWait(200);
            got += s.readAll();
        }
        got += s.readAll();
        QVERIFY(s.state() != QAbstractSocket::ConnectedState);
        QVERIFY2(got.startsWith("HTTP/1.1 408"), got.constData());
    }

    void webServesEveryPathTheClientNames()
    {
        const QString root = settings().ftpLocalRoot;
        for (const char *sub : {"images", "expert", "head", "ShareFiles/c001"}) QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        // The QVERIFY inside returns from the lambda only. The file is flushed and closed when it
        // goes out of scope, so a request made afterwards sees all of the data.
        auto put = [&](const QString &rel, const QByteArray &data) {
            QFile f(root + QLatin1Char('/') + rel);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        put(QStringLiteral("images/") + md5 + QStringLiteral(".png"), "png picture");
        put(QStringLiteral("images/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.jpg"), "jpg picture");
        put(QStringLiteral("expert/e001.jpg"), "photo");
        put(QStringLiteral("head/c001.jpg"), "head");
        // A picture of the room under the client's picture root; ".jpg" finds
        // the picture uploaded with its own extension.
        QCOMPARE(get(web(QStringLiteral("/chat/images/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.jpg"))).body, QByteArray("jpg picture"));
        QCOMPARE(get(web(QStringLiteral("/chat/images/") + md5 + QStringLiteral(".jpg"))).body, QByteArray("png picture"));
        QCOMPARE(get(web(QStringLiteral("/chat/images/ffffffffffffffffffffffffffffffff.jpg"))).status, 404);
        // %2F decodes to "/", so the name would climb out of the picture folder to the settings
        // file; the answer is the same 404 as for a picture that does not exist.
        QCOMPARE(get(web(QStringLiteral("/chat/images/..%2F..%2Fkirune-service.ini"))).status, 404);
        QCOMPARE(get(web(QStringLiteral("/expert/e001.jpg"))).body, QByteArray("photo"));
        QCOMPARE(get(web(QStringLiteral("/head/c001.jpg"))).body, QByteArray("head"));
        QCOMPARE(get(web(QStringLiteral("/expert/cman.html"))).status, 200);
        // The page server answers the same paths.
        QCOMPARE(get(QUrl(QStringLiteral("http://127.0.0.1:%1/expert/e001.jpg").arg(m_svc->pagePort()))).body, QByteArray("photo"));

        // A large file comes whole, streamed; HEAD gives its length only; two
        // requests share one kept-alive connection.
        QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
        // The array starts uninitialized, so each byte gets a defined value here.
        for (qsizetype i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
        put(QStringLiteral("images/big.bin"), big);
        TGet g = get(web(QStringLiteral("/images/big.bin")));
        QCOMPARE(g.status, 200);
        // Compared before the digest, because a cut transfer then shows up as a length instead of
        // two unlike hashes.
        QCOMPARE(g.body.size(), big.size());
        QCOMPARE(QCryptographicHash::hash(g.body, QCryptographicHash::Md5), QCryptographicHash::hash(big, QCryptographicHash::Md5));
        // Both requests go out in one write, so the second is already waiting when the first is
        // answered. Its Connection: close makes the service close afterwards, which ends the
        // reading in rawHttp.
        const QByteArray head = rawHttp(m_svc->webPort(), "HEAD /images/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                                                          "GET /head/c001.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(head.startsWith("HTTP/1.1 200"), head.left(200).constData());
        // The HEAD answer must still state the full length, 25165824 bytes.
        QVERIFY(head.contains("Content-Length: " + QByteArray::number(big.size())));
        // The answer ends with the small file's content right after its header, so the second
        // request was served on the same connection.
        QVERIFY(head.endsWith("\r\n\r\nhead"));
    }
};

QTEST_GUILESS_MAIN(TestServiceHostile)
#include "tst_service_hostile.moc"
