// The service driven over real sockets by small raw clients: every login code,
// contacts and presence, rooms and their rights, history replay, kick and
// black list, box masking, one-to-one talk, phone messages and quota, shared
// files and the web sign-on. Built twice: on SQLite, and on the PostgreSQL
// server named by KIRUNE_TEST_PG_URL (skipped when that is not set).
#include "Password.h"
#include "Service.h"
#include "common/TestClient.h"
#include "common/ServiceInProcess.h"
#include "common/TestEnv.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QTest>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {
// Wraps the bytes as Latin-1 without copying them, so it suits plain ASCII keys held in string
// literals. Chinese text has to go through QStringLiteral, since its UTF-8 bytes would be read
// here as separate Latin-1 characters.
const QLatin1String K(const char *s) { return QLatin1String(s); }

// Result of one web request. With no HTTP answer at all, as on a refused connection or a timeout,
// status is 0 and so matches none of the codes the tests compare it with.
struct THttp {
    int status = 0;
    QString body;
};

// One blocking request. The reply arrives through events, so a local event loop runs until the
// request has finished or the time is up. The isPost flag, not the body, chooses the method: with
// isPost false the post argument is ignored, and with isPost true an empty body is still posted.
THttp http(const QUrl &url, const QByteArray &post = {}, bool isPost = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    QNetworkReply *reply;
    if (isPost) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        reply = nam.post(req, post);
    } else {
        reply = nam.get(req);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Gives up after 5 seconds so that a silent server fails one test instead of hanging the run.
    // The loop is the timer's context object: once http has returned and the loop is gone, a timer
    // still pending does nothing.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    THttp r;
    // The attribute is an invalid QVariant when no status line came, and toInt turns that into 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is copied out before returning because the reply belongs to the local manager and
    // goes when that does.
    r.body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return r;
}
} // namespace

// Runs the service and its clients in one process and checks each rule from outside: a test sends
// frames as one account, then looks at what this and other accounts receive, at the web pages and
// at the tables through m_svc->db(). Qt Test calls init before and cleanup after every test
// function and every data row, so tests may change settings, rename tables or close sessions
// without putting things back. Positive checks wait for a frame with take. Negative checks use
// none with a time in milliseconds, which has to be long enough for an unwanted frame to show up.
class TestService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so on destruction the service goes before the directory object it was
    // started with. Keep this order when adding members.
    std::unique_ptr<TService> m_svc;
    // Clients made by client() for the running test. Tests hold plain pointers and do not delete
    // them; cleanup hands the list to StopTestService together with the service.
    QList<TTestClient *> m_clients;
    // Passed through the macro in initTestCase in the PostgreSQL build. The SQLite build leaves it
    // default-constructed and hands it to init like that.
    QString m_pgUrl;

    // Asked anew on each call and not kept, because every test starts its own service.
    quint16 port() const { return m_svc->chatPort(); }

    // Makes and registers a client but does not connect it. Tests call login straight on the
    // result; those that send frames by hand before any login call connectToService first.
    TTestClient *client()
    {
        auto *c = new TTestClient(port());
        m_clients << c;
        return c;
    }
    // Logs in (password "demo"); null when the login failed.
    TTestClient *loginAs(const QString &user)
    {
        // Registered before the login is tried, so a client whose login fails is still in
        // m_clients for cleanup although the caller only gets null. The value of login is the
        // error number that loginCodes checks, hence 0 for success.
        TTestClient *c = client();
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    // Logs in and joins the room service, which is a step of its own before entering any room.
    // Both answers are taken here, so a later take of the same commands does not meet them. Null
    // means that the login, the join or the room list failed. Members in this state hear of
    // created and deleted rooms, see staffRunsRoomsAndForcesOffline.
    TTestClient *joined(const QString &user)
    {
        TTestClient *c = loginAs(user);
        if (!c) return nullptr;
        c->send(CMD_JoinRoomService, TJsonWriter().text(K("userid"), user));
        auto ok = c->take(CMD_JoinRoomService);
        auto list = c->take(CMD_RoomList);
        return ok && ok->body.boolean(K("ok")) && list ? c : nullptr;
    }
    // Sends the entry and returns the answer whether it is a yes or a no; callers look at "ok"
    // themselves. The filter compares the room number, so a refusal must carry it as well: the row
    // with room 99 relies on that. It does not compare the user, while members also get this
    // command when somebody else enters their room.
    std::optional<TFrame> enter(TTestClient *c, int room, const QString &pwd = {})
    {
        c->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), pwd));
        return c->take(CMD_EnterRoom, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
    }
    // First column of the first row. A failed statement and an empty result both give an invalid
    // QVariant, which toInt reads as 0 and toString as an empty string.
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q;
        if (!m_svc->db().exec(q, sql, values) || !q.next()) return {};
        return q.value(0);
    }
    // The port is filled in first and the path last. The order matters because the path may hold
    // percent codes: "%2F" inside it would be taken for a place marker if another arg() followed.
    QString web(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_svc->webPort()).arg(pathAndQuery);
    }

private slots:
    // Qt Test calls this once, ahead of the first init, so m_pgUrl has been through the macro
    // before any service starts. In the SQLite build the body is empty.
    void initTestCase()
    {
#ifdef KIRUNE_TEST_POSTGRES
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_test");
#endif
    }

    // Runs per data row too: the 8 rows of loginCodes mean 8 starts. Tests depend on getting the
    // sample accounts and rooms in their first state here; databaseErrorGivesCode2, for one,
    // leaves with t_operator renamed.
    void init() { KIRUNE_START_TEST_SERVICE(m_svc, m_dir, m_pgUrl); }
    // Also runs after a failed check. QVERIFY and QCOMPARE leave the test function at once, so
    // clients and service are put away here and not at the end of each test.
    void cleanup() { StopTestService(m_svc, m_dir, m_clients); }

    // The rows fix the meaning of the codes and the order of the checks. An unknown account and a
    // wrong password share code 5. A barred account gets 6 only with its right password; with a
    // wrong one it is 5 again, so the password has to be judged before the bar.
    void loginCodes_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("errorid");
        QTest::newRow("success") << "c001" << "demo" << 50 << 0;
        QTest::newRow("account in other case") << "C001" << "demo" << 50 << 0;
        QTest::newRow("unknown account") << "zz99" << "demo" << 50 << 5;
        QTest::newRow("wrong password") << "c001" << "demo1" << 50 << 5;
        QTest::newRow("empty password") << "c001" << "" << 50 << 5;
        QTest::newRow("barred account") << "x001" << "demo" << 50 << 6;
        QTest::newRow("barred account, wrong password") << "x001" << "nope" << 50 << 5;
        QTest::newRow("client too old") << "c001" << "demo" << 40 << 4;
    }
    void loginCodes()
    {
        QFETCH(QString, user);
        QFETCH(QString, pwd);
        QFETCH(int, version);
        QFETCH(int, errorid);
        // Set before the client connects. The limit is inclusive: rows with version 50 pass the
        // minimum of 50, while 40 is below it and gives code 4 even with the right password.
        m_svc->settings().minVersion = 50;
        QCOMPARE(client()->login(user, pwd, version), errorid);
    }

    void loginAnswerAndLogs()
    {
        // Read first because the test compares the difference and not a fixed number: one good
        // login must raise the counter by exactly one.
        const int before = scalar(QStringLiteral("SELECT logintimes FROM t_operator WHERE OperID = 'c001'")).toInt();
        TTestClient *c = loginAs(QStringLiteral("c001"));
        QVERIFY(c);
        const TJsonReader &a = c->loginAnswer();
        QCOMPARE(a.text(K("deptid")), QStringLiteral("0001"));
        QCOMPARE(a.integer(K("usertype")), 1);
        QVERIFY(a.boolean(K("fromuseribteach")));
        QCOMPARE(a.text(K("nickname")), QStringLiteral("张先生"));
        QCOMPARE(a.text(K("deptname")), QStringLiteral("上海营业部"));
        QCOMPARE(a.text(K("ftpuser")), m_svc->settings().ftpUser);
        QCOMPARE(a.text(K("ftppwd")), m_svc->settings().ftpPassword);
        QVERIFY(a.text(K("imagewebroot")).endsWith(K("/images/")));
        // The time differs on each run, so only its length is checked. A form such as yyyy-MM-dd
        // HH:mm:ss takes 10 + 1 + 8 = 19 characters.
        QCOMPARE(a.text(K("systime")).size(), 19);
        // Contacts of a customer: the staff of the department only.
        const QJsonArray users = TJsonReader(a.object(K("userlist"))).array(K("userlist"));
        QCOMPARE(users.size(), 1);
        QCOMPARE(users[0].toObject().value(K("userid")).toString(), QStringLiteral("s001"));
        QCOMPARE(scalar(QStringLiteral("SELECT logintimes FROM t_operator WHERE OperID = 'c001'")).toInt(), before + 1);
        // A log row without DownLoginDate is a session still open. The close further down must
        // fill the date in that row.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM t_login_log WHERE operid = 'c001' AND DownLoginDate IS NULL")).toInt(), 1);

        // A second session of the same account is refused while the first lives.
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 1);
        // Logging in again on the same connection is fine.
        QCOMPARE(c->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);

        c->close();
        // The service learns of the closed socket some time after close() returns, hence the
        // retry. The wait also protects the next line: a login that comes while the old session
        // counts as alive is refused with code 1.
        QTRY_COMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM t_login_log WHERE operid = 'c001' AND DownLoginDate IS NOT NULL")).toInt(), 1);
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
    }

    void loginAnswerBytes()
    {
        // The login answer and its contact list are written key by key in
        // this order and form, as clients have always read them: rebuilt
        // here from the answer's own values, the frame must come out the same.
        enum TKindOf { Txt, Int, Bool, Real };
        // One expected key and the writer call that must have produced it. The kind matters
        // because text, numbers and booleans look different in JSON even when their values read
        // the same.
        struct TKey { const char *key; TKindOf kind; };
        // The order here is the order on the wire. QJsonObject keeps its keys sorted, so the
        // parsed answer has lost the sequence and this table is what brings it back. A key added
        // to the login answer needs its entry here at the same position.
        static const TKey answerKeys[] = {
            {"errorid", Int}, {"userid", Txt}, {"deptid", Txt}, {"belong", Txt}, {"ifopen", Bool},
            {"usertype", Int}, {"fromuseribteach", Bool}, {"iboperid", Txt}, {"vipsdate", Txt}, {"vipedate", Txt},
            {"logindate", Txt}, {"OnlineTime", Real}, {"sex", Int}, {"nickname", Txt}, {"opername", Txt},
            {"deptname", Txt}, {"enummodule", Txt}, {"phonenum", Txt}, {"userlist", Txt}, {"phonemescount", Int},
            {"oauth_token", Txt}, {"oauth_token_secret", Txt}, {"jifen", Int}, {"money", Int}, {"role", Txt},
            {"systemappkey", Txt}, {"systemappsecret", Txt}, {"systemoauth_token", Txt},
            {"systemoauth_token_secret", Txt}, {"systemnotice", Txt}, {"deptnotice", Txt}, {"fnotice", Txt},
            {"stockurl", Txt}, {"futuresurl", Txt}, {"globalurl", Txt}, {"systime", Txt}, {"ftphost", Txt},
            {"ftpport", Int}, {"ftpuser", Txt}, {"ftppwd", Txt}, {"maxmessagechars", Int}, {"ftprootdir", Txt}, {"imagewebroot", Txt},
            {"filewebroot", Txt}, {"friendlistwebroot", Txt}};
        // Keys of one entry in the contact list, under the same rule of order and kind.
        static const TKey contactKeys[] = {{"userid", Txt}, {"deptid", Txt}, {"usertype", Int}, {"sex", Int},
                                           {"nickname", Txt}, {"phonenum", Txt}, {"isonline", Bool},
                                           {"getcms", Bool}};
        // Writes an object's values again in the order of the table. Taking keys as auto lets one
        // lambda serve both arrays, which differ in length. A key absent from the object would be
        // written with a default value, and a key unknown to the table would be dropped; the size
        // checks below catch such differences early and by number.
        const auto rebuild = [](const QJsonObject &o, const auto &keys) {
            TJsonWriter w;
            for (const TKey &k : keys) {
                const QLatin1String key(k.key);
                switch (k.kind) {
                case Txt: w.text(key, o.value(key).toString()); break;
                case Int: w.integer(key, o.value(key).toInt()); break;
                case Bool: w.boolean(key, o.value(key).toBool()); break;
                case Real: w.real(key, o.value(key).toDouble()); break;
                }
            }
            return w.toString();
        };
        // A staff member has contacts of every kind, one of them on line.
        QVERIFY(loginAs(QStringLiteral("c001")));
        // The login is sent by hand here because the test needs the frame's own text, which take
        // returns along with the parsed body.
        TTestClient *c = client();
        QVERIFY(c->connectToService());
        c->send(CMD_Login, TJsonWriter().text(K("userid"), QStringLiteral("s001")).text(K("userpwd"), QStringLiteral("demo")));
        const auto f = c->take(CMD_Login);
        QVERIFY(f);
        TEnvelope env;
        // Splits the frame into command and body. The body is itself JSON in a string, and the
        // contact list inside it is a string of JSON once more, so each level is parsed on its
        // own.
        QVERIFY(ParseEnvelope(f->text, env));
        const QJsonObject answer = QJsonDocument::fromJson(env.body.toUtf8()).object();
        QCOMPARE(answer.size(), int(std::size(answerKeys)));
        const QJsonObject list = QJsonDocument::fromJson(answer.value(K("userlist")).toString().toUtf8()).object();
        const QJsonArray contacts = list.value(K("userlist")).toArray();
        // The byte check is worth little on an empty or uniform list. s001 sees customers, an
        // expert and an adviser, as contactScopes shows, so several kinds of entry go through the
        // table.
        QVERIFY(contacts.size() >= 4);
        TJsonArrayWriter rebuiltList;
        for (const QJsonValue &v : contacts) {
            QCOMPARE(v.toObject().size(), int(std::size(contactKeys)));
            rebuiltList.raw(rebuild(v.toObject(), contactKeys));
        }
        // The contact list needs this comparison of its own. The outer rebuild copies "userlist"
        // as one ready string, so a wrong key order inside the list would go unseen by the last
        // check.
        QCOMPARE(answer.value(K("userlist")).toString(),
                 TJsonWriter().raw(K("userlist"), rebuiltList.toString()).toString());
        // Compares the complete frame, envelope included, so that escaping and number forms count
        // as well as the key order.
        QCOMPARE(f->text, BuildEnvelope(CMD_Login, rebuild(answer, answerKeys)));
    }

    // Takes the account table away so that the login's query fails. The client must get code 2,
    // which tells a database failure from code 5 for wrong account data. The table is not renamed
    // back; the next init has to provide a usable one.
    void databaseErrorGivesCode2()
    {
        QVERIFY(m_svc->db().exec(QStringLiteral("ALTER TABLE t_operator RENAME TO t_operator_gone")));
        QCOMPARE(client()->login(QStringLiteral("c001"), QStringLiteral("demo")), 2);
    }

    // A password stored as clear text is replaced by a hash at the first successful login. The
    // test goes through the three states: a wrong password must leave the column as it was, the
    // right one must be accepted and rewritten, and the same password must then be accepted
    // against the hash.
    void legacyPasswordIsRehashed()
    {
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET password = 'clear1' WHERE OperID = 'c002'")));
        QCOMPARE(client()->login(QStringLiteral("c002"), QStringLiteral("wrong")), 5);
        QCOMPARE(scalar(QStringLiteral("SELECT password FROM t_operator WHERE OperID = 'c002'")).toString(), QStringLiteral("clear1"));
        TTestClient *c = client();
        QCOMPARE(c->login(QStringLiteral("c002"), QStringLiteral("clear1")), 0);
        // Checked twice on purpose: the prefix shows which scheme was stored, and VerifyPassword
        // shows that the stored value really belongs to the password and not just looks like a
        // hash.
        const QString stored = scalar(QStringLiteral("SELECT password FROM t_operator WHERE OperID = 'c002'")).toString();
        QVERIFY(stored.startsWith(K("pbkdf2-sha256$")));
        QVERIFY(VerifyPassword(QStringLiteral("clear1"), stored).ok);
        c->close();
        // The next login uses the same account, which is refused with code 1 while its old session
        // lives. Waiting for an empty service rules that out.
        QTRY_VERIFY(m_svc->chat()->onlineCount() == 0);
        QCOMPARE(client()->login(QStringLiteral("c002"), QStringLiteral("clear1")), 0);
    }

    // Who sees whom, by kind of account. The expected lists must be written in sorted order,
    // because the test sorts the received ones. The user is not in the list asked for, and the
    // barred x001 still appears for staff and administrator.
    void contactScopes_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("contacts");
        QTest::newRow("customer") << "c002" << QStringList{"s001"};
        QTest::newRow("expert") << "e001" << QStringList{"s001"};
        QTest::newRow("staff") << "s001" << QStringList{"c001", "c002", "e001", "w001", "x001"};
        QTest::newRow("adviser") << "w001" << QStringList{"c001", "s001"};
        QTest::newRow("administrator") << "a001" << QStringList{"c001", "c002", "e001", "s001", "w001", "x001"};
    }
    void contactScopes()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, contacts);
        TTestClient *c = loginAs(user);
        QVERIFY(c);
        c->send(CMD_FriendList, TJsonWriter().text(K("userid"), user));
        auto f = c->take(CMD_FriendList);
        QVERIFY(f);
        QStringList got;
        for (const QJsonValue &v : TJsonReader(f->body.object(K("friendlist"))).array(K("userlist")))
            got << v.toObject().value(K("userid")).toString();
        // The order in which the service sends the contacts is not part of this check, only the
        // set of accounts.
        got.sort();
        QCOMPARE(got, contacts);
    }

    // Follows the state frames that a staff member gets about contacts: on line, off line, then an
    // account unknown at the staff member's login, and last a user who must hear nothing.
    void presenceAndLateContacts()
    {
        TTestClient *staff = loginAs(QStringLiteral("s001"));
        QVERIFY(staff);
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        // The filter names the account because state frames about other contacts arrive under the
        // same command.
        auto on = staff->take(CMD_UserState, [](const TFrame &f) { return f.body.text(K("userid")) == QLatin1String("c002"); });
        QVERIFY(on);
        QVERIFY(on->body.boolean(K("isonline")));
        // Counts the sessions on line at that moment: s001 and c002.
        QCOMPARE(on->body.integer(K("usercountonline")), 2);
        // c002 was already in the list that s001 got at login, so no frame to add the account may
        // come.
        QVERIFY(staff->none(CMD_AddUserToList, 50));
        c->close();
        auto off = staff->take(CMD_UserState, [](const TFrame &f) { return f.body.text(K("userid")) == QLatin1String("c002"); });
        QVERIFY(off);
        QVERIFY(!off->body.boolean(K("isonline")));

        // An account created after the staff member's login is added with 10034 first.
        QVERIFY(m_svc->db().exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) "
                                                "VALUES ('c003', '新客户', 1, 1, '0001', 1, 'demo')")));
        QVERIFY(loginAs(QStringLiteral("c003")));
        auto add = staff->take(CMD_AddUserToList);
        QVERIFY(add);
        QCOMPARE(add->body.text(K("userid")), QStringLiteral("c003"));
        QVERIFY(staff->take(CMD_UserState, [](const TFrame &f) { return f.body.text(K("userid")) == QLatin1String("c003"); }));
        // Users outside the scope hear nothing: a customer does not see another customer.
        TTestClient *c1 = loginAs(QStringLiteral("c001"));
        QVERIFY(c1);
        // Drops what has arrived so far. The none below must judge only the frames caused by the
        // login of c002.
        c1->clear();
        QVERIFY(loginAs(QStringLiteral("c002")));
        QVERIFY(c1->none(CMD_UserState, 200));
    }

    // Compares the room list as a customer and as staff get it. The customer learns through
    // "needpwd" that the second room is locked, while "roompwd" is present but empty; staff get
    // the real password. The frames carry no user name here, so the service must know the asker
    // from the session.
    void roomListHidesPasswords()
    {
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        c->send(CMD_JoinRoomService, TJsonWriter());
        QVERIFY(c->take(CMD_JoinRoomService)->body.boolean(K("ok")));
        auto list = c->take(CMD_RoomList);
        QVERIFY(list);
        const QJsonArray rooms = list->body.array(K("roomlist"));
        QCOMPARE(rooms.size(), 2);
        QCOMPARE(rooms[1].toObject().value(K("roomname")).toString(), QStringLiteral("期货VIP课堂"));
        QVERIFY(rooms[1].toObject().value(K("needpwd")).toBool());
        QCOMPARE(rooms[1].toObject().value(K("roompwd")).toString(), QString());
        TTestClient *s = loginAs(QStringLiteral("s001"));
        s->send(CMD_JoinRoomService, TJsonWriter());
        auto staffList = s->take(CMD_RoomList);
        QVERIFY(staffList);
        QCOMPARE(staffList->body.array(K("roomlist"))[1].toObject().value(K("roompwd")).toString(), QStringLiteral("8888"));
        // Before login nothing but the login works.
        TTestClient *anon = client();
        // Connected but not logged in. The join must be answered with "ok" false and not be passed
        // over in silence, so that a client can tell a refusal from a lost frame.
        QVERIFY(anon->connectToService());
        anon->send(CMD_JoinRoomService, TJsonWriter());
        auto refused = anon->take(CMD_JoinRoomService);
        QVERIFY(refused && !refused->body.boolean(K("ok")));
    }

    // Every reason that opens or closes a room, each tried by itself. Room 2 has a password; a VIP
    // of the room's group, its creator and staff enter without giving it. The VIP right belongs to
    // the account and not to its kind, as the adviser without it is refused.
    void roomEntryRules_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<bool>("ok");
        QTest::newRow("open room") << "c002" << 1 << "" << true;
        QTest::newRow("password room without password") << "c002" << 2 << "" << false;
        QTest::newRow("password room, wrong password") << "c002" << 2 << "1234" << false;
        QTest::newRow("password room, right password") << "c002" << 2 << "8888" << true;
        QTest::newRow("VIP customer of the room's group") << "c001" << 2 << "" << true;
        QTest::newRow("creator") << "e001" << 2 << "" << true;
        QTest::newRow("staff") << "s001" << 2 << "" << true;
        QTest::newRow("adviser without VIP") << "w001" << 2 << "" << false;
        QTest::newRow("no such room") << "c002" << 99 << "" << false;
    }
    void roomEntryRules()
    {
        QFETCH(QString, user);
        QFETCH(int, room);
        QFETCH(QString, pwd);
        QFETCH(bool, ok);
        TTestClient *c = loginAs(user);
        QVERIFY(c);
        auto f = enter(c, room, pwd);
        QVERIFY(f);
        QCOMPARE(f->body.boolean(K("ok")), ok);
        // A successful entry is followed by the member list, a refused one by none but with a text
        // for the user in "info".
        if (ok) {
            QCOMPARE(f->body.text(K("userid")), user);
            QVERIFY(c->take(CMD_RoomUserList));
        } else {
            QVERIFY(!f->body.text(K("info")).isEmpty());
        }
    }

    // Three members talk in room 1, with a fourth account outside it. Checked are who receives a
    // public and a private message, where the sender fields come from, and the member count after
    // someone leaves.
    void roomTalkAndPrivateMessages()
    {
        TTestClient *a = loginAs(QStringLiteral("c001"));
        TTestClient *b = loginAs(QStringLiteral("c002"));
        TTestClient *e = loginAs(QStringLiteral("e001"));
        QVERIFY(a && b && e);
        // c001 enters last on purpose. The two others are then already members and must hear of
        // the entry, and the newcomer's list must hold all three.
        QVERIFY(enter(b, 1)->body.boolean(K("ok")));
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(a, 1)->body.boolean(K("ok")));
        // The members hear of the entry; the newcomer gets the member list.
        QVERIFY(b->take(CMD_EnterRoom, [](const TFrame &f) { return f.body.text(K("userid")) == QLatin1String("c001"); }));
        auto members = a->take(CMD_RoomUserList);
        QVERIFY(members);
        QCOMPARE(TJsonReader(members->body.object(K("data"))).array(K("userlist")).size(), 3);

        // Sender fields come from the session, not from the frame.
        a->send(CMD_RoomMessage, TJsonWriter()
                           .integer(K("roomid"), 1)
                           .text(K("fromuser"), QStringLiteral("s001"))
                           .integer(K("fromusertype"), 3)
                           .text(K("fromnickname"), QStringLiteral("管理员"))
                           .text(K("content"), QStringLiteral("大家好 \"quoted\" /slash\\"))
                           .text(K("font"), QStringLiteral("{\"name\":\"宋体\"}")));
        // The sender gets a copy too. Taking one message from each client also clears the way for
        // the next step, where the next message to arrive must be the private one.
        for (TTestClient *c : {a, b, e}) {
            auto m = c->take(CMD_RoomMessage);
            QVERIFY(m);
            QCOMPARE(m->body.text(K("fromuser")), QStringLiteral("c001"));
            QCOMPARE(m->body.integer(K("fromusertype")), 1);
            QCOMPARE(m->body.text(K("fromnickname")), QStringLiteral("张先生"));
            QCOMPARE(m->body.text(K("content")), QStringLiteral("大家好 \"quoted\" /slash\\"));
            QVERIFY(!m->body.boolean(K("Ishistory")));
        }
        // A private room message reaches only the addressee and the sender.
        a->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("touser"), QStringLiteral("c002")).text(K("content"), QStringLiteral("悄悄话")).boolean(K("isalone"), true));
        QVERIFY(a->take(CMD_RoomMessage));
        QVERIFY(b->take(CMD_RoomMessage));
        // The addressee and the sender have their copies by now, so the wait here covers only a
        // copy that should not exist.
        QVERIFY(e->none(CMD_RoomMessage, 200));
        // Not a member: the message goes nowhere.
        TTestClient *s = loginAs(QStringLiteral("s001"));
        s->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("outside")));
        // s001 is staff and could enter this room at will, yet has not done so. Membership
        // decides, not the kind of account.
        QVERIFY(a->none(CMD_RoomMessage, 200));
        // Leaving tells the others.
        b->send(CMD_ExitRoom, TJsonWriter().integer(K("roomid"), 1));
        auto left = a->take(CMD_ExitRoom);
        QVERIFY(left);
        QCOMPARE(left->body.text(K("userid")), QStringLiteral("c002"));
        // The count is the one after the departure: three members less c002 leaves 2.
        QCOMPARE(left->body.integer(K("usercount")), 2);
    }

    // Four frames go into an empty room and a later visitor must get them back in the order sent,
    // marked with "Ishistory", the messages first and the instruction last.
    void historyReplay()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        QVERIFY(e && enter(e, 1)->body.boolean(K("ok")));
        for (int i = 0; i < 3; ++i)
            e->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("第%1条").arg(i)));
        e->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("买入沪铜")).text(K("hidestr"), QStringLiteral("交易品种代码=CU")));
        // Waits for the sender's own copy of the last frame. Frames of one connection are handled
        // in order, so by then the three messages before it have been dealt with and c002 cannot
        // enter too early.
        QVERIFY(e->take(CMD_Instruction));
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        QVERIFY(c->take(CMD_RoomUserList));
        for (int i = 0; i < 3; ++i) {
            auto m = c->take(CMD_RoomMessage);
            QVERIFY(m);
            QVERIFY(m->body.boolean(K("Ishistory")));
            QCOMPARE(m->body.text(K("content")), QStringLiteral("第%1条").arg(i));
        }
        auto order = c->take(CMD_Instruction);
        QVERIFY(order);
        QVERIFY(order->body.boolean(K("Ishistory")));
        QCOMPARE(order->body.text(K("content")), QStringLiteral("买入沪铜"));
        QCOMPARE(order->body.integer(K("flag")), 0);
        // The history survives a restart of the service (it is in the database).
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_history WHERE RoomID = 1")).toInt(), 4, 10000);
    }

    // Music steps go to the whole room, the position to one named member. The frame claims to come
    // from c002, but the receivers must see e001 and user type 2, both taken from the session.
    void musicRelayedToTheRoom()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(e && c);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        // A play step from the room's expert reaches every member, the sender
        // fields from the session.
        e->send(CMD_MusicPlay, TJsonWriter()
                           .integer(K("roomid"), 1)
                           .text(K("userid"), QStringLiteral("c002"))
                           .text(K("musicfilename"), QStringLiteral("开盘曲.mp3"))
                           .integer(K("musicplaytype"), 1)
                           .boolean(K("isloop"), true));
        for (TTestClient *m : {e, c}) {
            auto f = m->take(CMD_MusicPlay);
            QVERIFY(f);
            QCOMPARE(f->body.integer(K("roomid")), 1);
            QCOMPARE(f->body.text(K("userid")), QStringLiteral("e001"));
            QCOMPARE(f->body.integer(K("usertype")), 2);
            QCOMPARE(f->body.text(K("musicfilename")), QStringLiteral("开盘曲.mp3"));
            QCOMPARE(f->body.integer(K("musicplaytype")), 1);
            QVERIFY(f->body.boolean(K("isloop")));
        }
        // The position goes to the one member it names, with "postion" last.
        e->send(CMD_MusicPosition, TJsonWriter()
                           .text(K("touser"), QStringLiteral("C002"))
                           .integer(K("roomid"), 1)
                           .text(K("musicfilename"), QStringLiteral("开盘曲.mp3"))
                           .integer(K("musicplaytype"), 0)
                           .boolean(K("isloop"), false)
                           .integer(K("postion"), 123456));
        // The addressee was written "C002" and the account is c002, so the service has to match
        // names without regard to case. The key "postion" is spelled like this on the wire;
        // correcting it would break the exchange.
        auto pos = c->take(CMD_MusicPosition);
        QVERIFY(pos);
        QCOMPARE(pos->body.text(K("userid")), QStringLiteral("e001"));
        QCOMPARE(pos->body.integer(K("postion")), 123456);
        QCOMPARE(pos->body.integer(K("musicplaytype")), 0);
        QVERIFY(!pos->body.boolean(K("isloop")));
        // Unlike a room message, the position is not echoed to its sender.
        QVERIFY(e->none(CMD_MusicPosition, 200));
    }

    // Runs through the expert's powers in order, each step using the state left by the one before:
    // kick, entry refused, black list cleared, entry allowed, assistant named, assistant removed.
    // User lists travel with "|" after each name, and a lone "|" is the empty list.
    void kickAndBlackList()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(e && c);
        QVERIFY(enter(e, 1)->body.boolean(K("ok")));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        // A customer cannot put the expert out.
        c->send(CMD_KickUser, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("e001|")));
        QVERIFY(e->none(CMD_KickUser, 200));
        e->send(CMD_KickUser, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("c002|")));
        // The one put out gets the kick itself, the expert gets an ordinary leave frame with the
        // plain account name, without the "|" of the list form.
        auto kicked = c->take(CMD_KickUser);
        QVERIFY(kicked);
        QCOMPARE(kicked->body.text(K("userid")), QStringLiteral("c002|"));
        auto gone = e->take(CMD_ExitRoom);
        QVERIFY(gone);
        QCOMPARE(gone->body.text(K("userid")), QStringLiteral("c002"));
        auto again = enter(c, 1);
        QVERIFY(again && !again->body.boolean(K("ok")));
        QCOMPARE(again->body.text(K("info")), QStringLiteral("您已经被加入该专家课堂的黑名单了！"));
        // Read without a retry, so the row must already be there when the refused entry has been
        // answered.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_black WHERE RoomID = 1 AND UserID = 'c002'")).toInt(), 1);
        // The black list as the entry answer shows it, then cleared by the creator.
        e->send(CMD_ChangeBackList, TJsonWriter().integer(K("roomid"), 1).text(K("backlist"), QStringLiteral("|")));
        // Waiting for the answer makes sure the list is cleared before c002 tries again on another
        // connection. Without it the two frames could be handled in either order.
        auto cleared = e->take(CMD_ChangeBackList);
        QVERIFY(cleared);
        QCOMPARE(cleared->body.text(K("backlist")), QStringLiteral("|"));
        QVERIFY(enter(c, 1)->body.boolean(K("ok")));
        // Assistants: made by the creator, persisted; an assistant may then instruct.
        e->send(CMD_SetAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("w001|")));
        QVERIFY(e->take(CMD_SetAssistant));
        // The new names are joined to the list the room had: "|" and "w001|" give "|w001|".
        QCOMPARE(scalar(QStringLiteral("SELECT AssistantList FROM T_ChatRoom WHERE RoomID = 1")).toString(), QStringLiteral("|w001|"));
        TTestClient *w = loginAs(QStringLiteral("w001"));
        QVERIFY(enter(w, 1)->body.boolean(K("ok")));
        w->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("助理指令")));
        QVERIFY(c->take(CMD_Instruction));
        e->send(CMD_ChangeAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|")));
        // This command replaces the whole list. The answer must be awaited before w001 sends
        // again, because order is only kept within one connection.
        QVERIFY(e->take(CMD_ChangeAssistant));
        w->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 1).text(K("content"), QStringLiteral("不再是助理")));
        // c002 has already taken the first instruction of w001, so an instruction seen here could
        // only be the one sent after the removal.
        QVERIFY(c->none(CMD_Instruction, 200));
    }

    // Room 2 with four kinds of member: the expert, a subscriber, a customer who came in by
    // password, and staff. The password opens the room but not the box, so this customer gets the
    // frames with their contents taken out. Instructions are also sent to a subscriber's phone at
    // the expert's cost.
    void boxMaskingAndInstructionSms()
    {
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *vip = loginAs(QStringLiteral("c001"));
        TTestClient *plain = loginAs(QStringLiteral("c002"));
        TTestClient *staff = loginAs(QStringLiteral("s001"));
        QVERIFY(e && vip && plain && staff);
        QVERIFY(enter(e, 2)->body.boolean(K("ok")));
        QVERIFY(enter(vip, 2)->body.boolean(K("ok")));
        QVERIFY(enter(plain, 2, QStringLiteral("8888"))->body.boolean(K("ok")));
        QVERIFY(enter(staff, 2)->body.boolean(K("ok")));
        // Read before the instruction, so the check below needs no knowledge of the starting
        // quota.
        const int quota = scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'e001'")).toInt();

        e->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("<b>沪铜3500多单</b>")).text(K("hidestr"), QStringLiteral("交易品种代码=CU,开仓")));
        // The flag is 1 in room 2, whereas the instruction for the same product in room 1 got 0 in
        // historyReplay. These three receive content and hidden part unchanged, markup included.
        for (TTestClient *c : {e, vip, staff}) {
            auto f = c->take(CMD_Instruction);
            QVERIFY(f);
            QCOMPARE(f->body.integer(K("flag")), 1);
            QCOMPARE(f->body.text(K("content")), QStringLiteral("<b>沪铜3500多单</b>"));
            QCOMPARE(f->body.text(K("hidestr")), QStringLiteral("交易品种代码=CU,开仓"));
        }
        // The customer is not left out: the frame comes with the same flag, but with content and
        // hidden part empty. So a client can show that there was an instruction.
        auto masked = plain->take(CMD_Instruction);
        QVERIFY(masked);
        QCOMPARE(masked->body.integer(K("flag")), 1);
        QCOMPARE(masked->body.text(K("content")), QString());
        QCOMPARE(masked->body.text(K("hidestr")), QString());
        // The subscriber with getsms got the instruction by phone, charged to the expert.
        QVERIFY(e->take(CMD_DecreaseCmsCount));
        QCOMPARE(scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'e001'")).toInt(), quota - 1);
        // The phone text is made for a plain display: the tags around the content are removed and
        // the room name with a full-width colon is put in front.
        QCOMPARE(scalar(QStringLiteral("SELECT Content FROM svc_sms_out WHERE PhoneNum = '13900000001' AND Kind = 1")).toString(),
                 QStringLiteral("期货VIP课堂：沪铜3500多单"));
        // Quota used up: no more phone messages, and no more 10033.
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET SmsNum = 0 WHERE OperID = 'e001'")));
        e->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("平仓")));
        QVERIFY(vip->take(CMD_Instruction));
        QVERIFY(e->none(CMD_DecreaseCmsCount, 200));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_sms_out WHERE Kind = 1")).toInt(), 1);

        // Box notice: the starred part is withheld from members without the box.
        const QString notice = QStringLiteral("<div>期货VIP课堂：<div>* 买入沪铜 *</div> <div>备忘</div></div>");
        e->send(CMD_Notice, TJsonWriter().integer(K("roomid"), 2).integer(K("noticetype"), 5).text(K("content"), notice));
        QCOMPARE(vip->take(CMD_Notice)->body.text(K("content")), notice);
        // What lies between the two stars goes, the stars and the markup stay. The div with "*
        // 买入沪铜 *" becomes one with "* *", which is what the two checks look for.
        const QString hidden = plain->take(CMD_Notice)->body.text(K("content"));
        QVERIFY(!hidden.contains(QStringLiteral("买入沪铜")));
        QVERIFY(hidden.contains(K(">* *<")));
        // A customer cannot issue instructions or notices.
        plain->send(CMD_Instruction, TJsonWriter().integer(K("roomid"), 2).text(K("content"), QStringLiteral("假指令")));
        plain->send(CMD_Notice, TJsonWriter().integer(K("roomid"), 2).integer(K("noticetype"), 2).text(K("content"), QStringLiteral("假公告")));
        QVERIFY(vip->none(CMD_Instruction, 200));
        // A short wait is enough. Both frames of c002 were sent before the 200 ms wait above, so a
        // notice would have arrived during it.
        QVERIFY(vip->none(CMD_Notice, 10));
        // Box query.
        vip->send(CMD_GetBox, TJsonWriter().integer(K("roomid"), 2).text(K("operid"), QStringLiteral("c001")));
        auto box = vip->take(CMD_GetBox);
        QVERIFY(box && box->body.boolean(K("ok")));
        QCOMPARE(box->body.text(K("edate")), QStringLiteral("2099-12-31"));
        // Asking about one's own box is answered, asking about another customer's is refused,
        // although both are members of the same room.
        plain->send(CMD_GetBox, TJsonWriter().integer(K("roomid"), 2).text(K("operid"), QStringLiteral("c001")));
        QVERIFY(!plain->take(CMD_GetBox)->body.boolean(K("ok")));
    }

    // Covers the staff member's ways to reach a customer: talk between two users, phone messages
    // with their quota and length limit, and phone replies that come back through the web
    // endpoint, at once or at the next login.
    void oneToOneAndPhoneMessages()
    {
        TTestClient *s = loginAs(QStringLiteral("s001"));
        TTestClient *c1 = loginAs(QStringLiteral("c001"));
        TTestClient *c2 = loginAs(QStringLiteral("c002"));
        QVERIFY(s && c1 && c2);
        s->send(CMD_ImMessage, TJsonWriter().text(K("fromuser"), QStringLiteral("a001")).text(K("touser"), QStringLiteral("c001")).text(K("content"), QStringLiteral("您好")));
        // Sender and addressee get the same frame. The sender claimed to be a001, but both must
        // see s001.
        for (TTestClient *c : {s, c1}) {
            auto m = c->take(CMD_ImMessage);
            QVERIFY(m);
            QCOMPARE(m->body.text(K("fromuser")), QStringLiteral("s001"));
            QCOMPARE(m->body.text(K("touser")), QStringLiteral("c001"));
            QCOMPARE(m->body.text(K("createdate")).size(), 19);
        }
        // A customer cannot write to another customer.
        c1->send(CMD_ImMessage, TJsonWriter().text(K("touser"), QStringLiteral("c002")).text(K("content"), QStringLiteral("hi")));
        QVERIFY(c2->none(CMD_ImMessage, 200));
        // The refused message is not echoed to its writer either. The 200 ms spent on the line
        // before serve this check as well.
        QVERIFY(c1->none(CMD_ImMessage, 10));

        // Phone messages: quota checked and lowered, outbox written.
        s->send(CMD_PhoneMessage, TJsonWriter().text(K("touserlist"), QStringLiteral("13900000001,13900000002")).text(K("content"), QStringLiteral("客服小周[s001]:开会通知")));
        auto sent = s->take(CMD_PhoneMessage);
        QVERIFY(sent && sent->body.boolean(K("ok")));
        // One is charged per recipient: two numbers bring the quota from 50 down to 48.
        QCOMPARE(sent->body.integer(K("smscount")), 48);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_sms_out WHERE FromUser = 's001' AND Kind = 0")).toInt(), 2);
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET SmsNum = 1 WHERE OperID = 's001'")));
        s->send(CMD_PhoneMessage, TJsonWriter().text(K("touserlist"), QStringLiteral("13900000001,13900000002")).text(K("content"), QStringLiteral("x")));
        // Two recipients with a quota of 1: the message is refused as a whole. The count stays 1,
        // so nobody is served and nothing is charged in part.
        auto refused = s->take(CMD_PhoneMessage);
        QVERIFY(refused && !refused->body.boolean(K("ok")));
        QCOMPARE(refused->body.integer(K("smscount")), 1);
        c1->send(CMD_PhoneMessage, TJsonWriter().text(K("touserlist"), QStringLiteral("13900000002")).text(K("content"), QStringLiteral("x")));
        QVERIFY(!c1->take(CMD_PhoneMessage)->body.boolean(K("ok")));

        // A phone reply through the gateway endpoint reaches the last writer.
        const QByteArray form = "token=" + m_svc->settings().smsGatewayToken.toUtf8() + "&phone=13900000002&content=%E6%94%B6%E5%88%B0";
        // The gateway posts an ordinary web form, so the UTF-8 content is percent-encoded. The
        // service finds the staff member by who last wrote to that number, and "fromuser" by whose
        // number it is.
        THttp r = http(QUrl(web(QStringLiteral("/sms/reply"))), form, true);
        QCOMPARE(r.status, 200);
        auto reply = s->take(CMD_PhoneReply);
        QVERIFY(reply);
        QCOMPARE(reply->body.text(K("phonenum")), QStringLiteral("13900000002"));
        QCOMPARE(reply->body.text(K("fromuser")), QStringLiteral("c002"));
        QCOMPARE(reply->body.text(K("content")), QStringLiteral("收到"));
        QCOMPARE(http(QUrl(web(QStringLiteral("/sms/reply"))), "token=bad&phone=1&content=x", true).status, 403);

        // The length rule: 70 characters with the sender's prefix, each
        // character one (Chinese included).
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET SmsNum = 10 WHERE OperID = 's001'")));
        const QString prefix = s->loginAnswer().text(K("nickname")) + QStringLiteral("[s001]:");
        // Counted in code points, so a character outside the basic plane in the nickname would
        // count once and not twice. With a nickname of 4 characters the prefix takes 4 + 7 = 11
        // and leaves 59: a content of 59 passes and 60 is refused.
        const int room = 70 - int(prefix.toUcs4().size());
        for (const auto &[length, ok] : {std::pair{room, true}, std::pair{room + 1, false}}) {
            // The filler is one UTF-16 unit and one character, so the length given to QString is
            // also the count the rule uses. The quota was raised just before, so a refusal can
            // only come from the length.
            s->send(CMD_PhoneMessage, TJsonWriter().text(K("touserlist"), QStringLiteral("13900000002"))
                               .text(K("content"), prefix + QString(length, QChar(0x77ED))));
            auto answer = s->take(CMD_PhoneMessage);
            QVERIFY(answer);
            QCOMPARE(answer->body.boolean(K("ok")), ok);
        }

        // A reply for a member who is off line waits for the next login.
        s->close();
        // The reply must be posted after the service has ended the session, or it would go to the
        // closing connection. c001 has s001 as a contact, so its state frame is the signal. The
        // filter asks for the off line state and not just any state of s001.
        QVERIFY(c1->take(CMD_UserState, [](const TFrame &f) {
            return f.body.text(K("userid")) == QLatin1String("s001") && !f.body.boolean(K("isonline"));
        }));
        const QByteArray later = "token=" + m_svc->settings().smsGatewayToken.toUtf8() + "&phone=13900000002&content=later";
        QCOMPARE(http(QUrl(web(QStringLiteral("/sms/reply"))), later, true).status, 200);
        TTestClient *back = loginAs(QStringLiteral("s001"));
        QVERIFY(back);
        auto queued = back->take(CMD_PhoneReply);
        QVERIFY(queued);
        QCOMPARE(queued->body.text(K("content")), QStringLiteral("later"));
        QCOMPARE(queued->body.text(K("fromuser")), QStringLiteral("c002"));
        // Delivery and removal from the queue are separate steps, hence the retry. The row must
        // go, or the same reply would come again at each login.
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_sms_reply_queue")).toInt(), 0, 10000);
    }

    // Collects requests that an account may not make. Some get an answer with "ok" false, others
    // are dropped without a word, so the test looks for an error text in the first case and for
    // silence at the people concerned in the second.
    void rightsRefused()
    {
        TTestClient *c = loginAs(QStringLiteral("c001"));
        TTestClient *e = loginAs(QStringLiteral("e001"));
        TTestClient *other = loginAs(QStringLiteral("c002"));
        QVERIFY(c && e && other);
        c->send(CMD_CreateRoom, TJsonWriter().text(K("roomname"), QStringLiteral("我的房间")).text(K("userid"), QStringLiteral("e001")).text(K("deptid"), QStringLiteral("0001")));
        auto created = c->take(CMD_CreateRoom);
        QVERIFY(created && !created->body.boolean(K("ok")) && !created->body.text(K("errorinfo")).isEmpty());
        // e001 is the expert of room 1, and even so deleting it is refused.
        e->send(CMD_DeleteRoom, TJsonWriter().integer(K("roomid"), 1));
        QVERIFY(!e->take(CMD_DeleteRoom)->body.boolean(K("ok")));
        c->send(CMD_EditRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roomname"), QStringLiteral("改名")).text(K("roommark"), QStringLiteral("x")));
        auto edit = c->take(CMD_EditRoom);
        QVERIFY(edit && !edit->body.boolean(K("ok")));
        QCOMPARE(edit->body.text(K("errorinfo")), QStringLiteral("请编辑自己的课堂！"));
        // The room's expert may set the topic, and only the topic.
        e->send(CMD_EditRoom, TJsonWriter().integer(K("roomid"), 1).text(K("roomname"), QStringLiteral("改名")).text(K("roommark"), QStringLiteral("新主题")));
        // The answer is a yes although half of the request was ignored: the name sent is not taken
        // over and comes back as it was, while the topic is changed.
        auto topic = e->take(CMD_EditRoom);
        QVERIFY(topic && topic->body.boolean(K("ok")));
        QCOMPARE(topic->body.text(K("roomname")), QStringLiteral("股票直播间"));
        QCOMPARE(topic->body.text(K("roommark")), QStringLiteral("新主题"));
        // System notices and forcing off line are for staff.
        c->send(CMD_Notice, TJsonWriter().integer(K("noticetype"), 3).text(K("content"), QStringLiteral("假公告")));
        QVERIFY(other->none(CMD_Notice, 200));
        c->send(CMD_ForceOffline, TJsonWriter().text(K("userid"), QStringLiteral("c002")).text(K("reason"), QStringLiteral("x")));
        QVERIFY(other->none(CMD_ForceOffline, 200));
        QVERIFY(other->isConnected());
        // Room administration is for the creator, assistants and staff.
        TTestClient *joinedExpert = joined(QStringLiteral("s001"));
        QVERIFY(joinedExpert);
        QVERIFY(enter(other, 1)->body.boolean(K("ok")));
        other->send(CMD_SetAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("userid"), QStringLiteral("c002|")));
        other->send(CMD_ChangeBackList, TJsonWriter().integer(K("roomid"), 1).text(K("backlist"), QStringLiteral("|c001|")));
        other->send(CMD_ChangeAssistant, TJsonWriter().integer(K("roomid"), 1).text(K("assistant"), QStringLiteral("|c002|")));
        other->send(CMD_MusicPlay, TJsonWriter().integer(K("roomid"), 1).text(K("musicfilename"), QStringLiteral("a.mp3")));
        // The first command waits 300 ms for all that c002 has sent, the others only 10 ms, as
        // unwanted frames would have come in that time. The command number is printed so that a
        // failure tells which one got through.
        for (int cmd : {CMD_SetAssistant, CMD_ChangeBackList, CMD_ChangeAssistant}) QVERIFY2(joinedExpert->none(cmd, cmd == CMD_SetAssistant ? 300 : 10), qPrintable(QString::number(cmd)));
        QVERIFY(other->none(CMD_MusicPlay, 10));
        // Silence alone could also mean that a change was made but not announced, so the stored
        // lists are checked too.
        QCOMPARE(scalar(QStringLiteral("SELECT AssistantList FROM T_ChatRoom WHERE RoomID = 1")).toString(), QStringLiteral("|"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_room_black")).toInt(), 0);
        // Files of others cannot be edited or deleted.
        other->send(CMD_AddFileShare, TJsonWriter().text(K("filename"), QStringLiteral("a.txt")).integer(K("filesize"), 3).text(K("savename"), QStringLiteral("0123456789abcdef0123456789abcdef.txt")));
        // The entry gets its number before any content is uploaded, which is all this test needs.
        // The stored name has the form of 32 hex digits and an extension.
        const qint64 id = other->take(CMD_AddFileShare)->body.int64(K("fileid"));
        QVERIFY(id > 0);
        c->send(CMD_DelFileShare, TJsonWriter().integer(K("fileid"), id));
        QVERIFY(!c->take(CMD_DelFileShare)->body.boolean(K("ok")));
        c->send(CMD_EditFileShare, TJsonWriter().integer(K("fileid"), id).text(K("filename"), QStringLiteral("b.txt")));
        QVERIFY(!c->take(CMD_EditFileShare)->body.boolean(K("ok")));
    }

    // The counterpart of rightsRefused: the same kinds of request made by staff succeed, and a
    // customer who has only joined the room service hears of the results.
    void staffRunsRoomsAndForcesOffline()
    {
        TTestClient *s = joined(QStringLiteral("s001"));
        TTestClient *c = joined(QStringLiteral("c002"));
        QVERIFY(s && c);
        s->send(CMD_CreateRoom, TJsonWriter()
                           .text(K("roomname"), QStringLiteral("新课堂"))
                           .text(K("roompwd"), QString())
                           .text(K("userid"), QStringLiteral("e001"))
                           .text(K("deptid"), QStringLiteral("9999"))
                           .text(K("roommark"), QStringLiteral("主题"))
                           .text(K("belong"), QStringLiteral("0001"))
                           .text(K("ctype"), QStringLiteral("2")));
        auto created = c->take(CMD_CreateRoom);
        QVERIFY(created && created->body.boolean(K("ok")));
        QCOMPARE(created->body.text(K("roomdeptid")), QStringLiteral("0001")); // staff create in their own department
        QCOMPARE(created->body.text(K("workuser")), QStringLiteral("s001"));
        // The number is given by the service, so the deletion below has to take it from this
        // answer.
        const int room = created->body.integer(K("roomid"));
        s->send(CMD_CreateRoom, TJsonWriter().text(K("roomname"), QStringLiteral("无专家")).text(K("userid"), QStringLiteral("c001")));
        // s001 may still have the frame of the first, successful creation waiting. The filter
        // skips it and picks the refusal, whose text must name the account that is no expert.
        auto bad = s->take(CMD_CreateRoom, [](const TFrame &f) { return !f.body.boolean(K("ok")); });
        QVERIFY(bad && bad->body.text(K("errorinfo")).contains(K("c001")));
        s->send(CMD_DeleteRoom, TJsonWriter().integer(K("roomid"), room));
        auto deleted = c->take(CMD_DeleteRoom);
        QVERIFY(deleted && deleted->body.boolean(K("ok")));
        QCOMPARE(deleted->body.integer(K("roomid")), room);

        s->send(CMD_Notice, TJsonWriter().integer(K("noticetype"), 99).text(K("content"), QStringLiteral("系统维护")));
        // The notice names no room and c002 has entered none, so it must reach users all over the
        // service.
        QCOMPARE(c->take(CMD_Notice)->body.text(K("content")), QStringLiteral("系统维护"));
        s->send(CMD_ForceOffline, TJsonWriter().text(K("userid"), QStringLiteral("c002")).text(K("reason"), QStringLiteral("违规发言")));
        auto forced = c->take(CMD_ForceOffline);
        QVERIFY(forced);
        QCOMPARE(forced->body.text(K("reason")), QStringLiteral("违规发言"));
        // The frame with the reason comes first, then the service closes the connection itself.
        QVERIFY(c->waitDisconnected());
    }

    // Follows a shared file from its announcement through upload, listing and download to its
    // deletion, then the one-time keys that let a signed-on client open web pages. The test writes
    // the file straight into the FTP root, in the folder of its owner, where the service looks
    // when the upload is reported as finished.
    void sharedFilesAndWebSignOn()
    {
        TTestClient *c = loginAs(QStringLiteral("c001"));
        TTestClient *s = loginAs(QStringLiteral("s001"));
        QVERIFY(c && s);
        // The stored name is the MD5 of the content ("hello") and the extension.
        const QString save = QStringLiteral("5d41402abc4b2a76b9719d911017c592.txt");
        c->send(CMD_AddFileShare, TJsonWriter().text(K("filename"), QStringLiteral("/tmp/报告.txt")).integer(K("filesize"), 5).text(K("savename"), save).text(K("pwd"), QStringLiteral("pw")).text(K("mark"), QStringLiteral("周报")));
        auto added = c->take(CMD_AddFileShare);
        QVERIFY(added && added->body.boolean(K("ok")));
        const qint64 id = added->body.int64(K("fileid"));
        QDir().mkpath(m_svc->settings().ftpLocalRoot + QStringLiteral("/ShareFiles/c001"));
        QFile f(m_svc->settings().ftpLocalRoot + QStringLiteral("/ShareFiles/c001/") + save);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("hello");
        // Closed before the end of the upload is reported, so that the service finds all 5 bytes
        // on disk and not a part of them.
        f.close();
        c->send(CMD_FileUpEnd, TJsonWriter().integer(K("fileid"), id));
        QCOMPARE(c->take(CMD_FileUpEnd)->body.int64(K("fileid")), id);
        s->send(CMD_GetFileList, TJsonWriter().text(K("userid"), QStringLiteral("c001")));
        auto list = s->take(CMD_GetFileList);
        QVERIFY(list && list->body.boolean(K("ok")));
        const QJsonArray files = list->body.array(K("filelist"));
        QCOMPARE(files.size(), 1);
        // The file was announced with a path in front; only its last part is kept as the name.
        QCOMPARE(files[0].toObject().value(K("filename")).toString(), QStringLiteral("报告.txt"));
        QVERIFY(files[0].toObject().value(K("isok")).toBool());
        // The password goes to the owner and staff only; others learn that there is one.
        QCOMPARE(files[0].toObject().value(K("pwd")).toString(), QStringLiteral("pw"));
        TTestClient *other = loginAs(QStringLiteral("c002"));
        QVERIFY(other);
        other->send(CMD_GetFileList, TJsonWriter().text(K("userid"), QStringLiteral("c001")));
        // The same list as another customer gets it: the password is empty, and "haspwd" tells
        // that one will be asked for.
        const QJsonObject seen = other->take(CMD_GetFileList)->body.array(K("filelist"))[0].toObject();
        QCOMPARE(seen.value(K("pwd")).toString(), QString());
        QVERIFY(seen.value(K("haspwd")).toBool());
        // An upload whose stored file is not the announced one (other content,
        // or no file at all) gets no completion and disappears.
        const QString wrong = QStringLiteral("0123456789abcdef0123456789abcdef.txt");
        // The first round writes "other", which has the announced 5 bytes, so the size fits and
        // only the content gives it away. The second round writes nothing; the first one must have
        // removed its file for that to hold.
        for (bool writeFile : {true, false}) {
            c->send(CMD_AddFileShare, TJsonWriter().text(K("filename"), QStringLiteral("x.txt")).integer(K("filesize"), 5).text(K("savename"), wrong));
            const qint64 bad = c->take(CMD_AddFileShare)->body.int64(K("fileid"));
            QFile w(m_svc->settings().ftpLocalRoot + QStringLiteral("/ShareFiles/c001/") + wrong);
            if (writeFile) {
                QVERIFY(w.open(QIODevice::WriteOnly));
                w.write("other");
                w.close();
            }
            c->send(CMD_FileUpEnd, TJsonWriter().integer(K("fileid"), bad));
            QVERIFY(c->none(CMD_FileUpEnd, 500));
            // The entry is deleted after the report and without an answer, so there is no frame to
            // wait for and the table is asked until the row is gone.
            QTRY_COMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_share_file WHERE ID = %1").arg(bad)).toInt(), 0);
            QVERIFY(!w.exists());
        }
        // Served with the right password only.
        QCOMPARE(http(QUrl(web(QStringLiteral("/ShareFiles/c001/") + save))).status, 403);
        THttp ok = http(QUrl(web(QStringLiteral("/ShareFiles/c001/%1?pwd=pw").arg(save))));
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body, QStringLiteral("hello"));
        // The encoded slash must not lead from the image folder up to the settings file. The
        // answer is the same 404 as for a name that does not exist.
        QCOMPARE(http(QUrl(web(QStringLiteral("/images/..%2Fkirune-service.ini")))).status, 404);

        // Web sign-on: account, digest of the login password, key from 10039.
        c->send(CMD_GetSeconds, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        // The key is asked for over the chat connection and used on the web, which ties the page
        // to the account that is logged in there.
        const QString key = c->take(CMD_GetSeconds)->body.text(K("sec"));
        QCOMPARE(key.size(), 32);
        const QString digest = PasswordDigest(QStringLiteral("demo"));
        QCOMPARE(http(QUrl(web(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(digest, key)))).status, 200);
        THttp badDigest = http(QUrl(web(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(PasswordDigest(QStringLiteral("x")), key))));
        QCOMPARE(badDigest.status, 403);
        // The same refusal as a wrong key: the page is no password oracle.
        QVERIFY2(badDigest.body.contains(QStringLiteral("访问密钥无效")), qPrintable(badDigest.body));
        QCOMPARE(http(QUrl(web(QStringLiteral("/Signin.aspx?uid=c001&pid=%1&key=wrong").arg(digest)))).status, 403);
        // A key opens one page: the points page spent it.
        QCOMPARE(http(QUrl(web(QStringLiteral("/Signin.aspx?uid=c001&pid=%1&key=%2").arg(digest, key)))).status, 403);
        // The first key is used up, so a fresh one is needed to show that the second page opens
        // when all its values are right.
        c->send(CMD_GetSeconds, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        const QString key2 = c->take(CMD_GetSeconds)->body.text(K("sec"));
        QCOMPARE(http(QUrl(web(QStringLiteral("/Signin.aspx?uid=c001&pid=%1&key=%2").arg(digest, key2)))).status, 200);
        // Another user's key does not open this account.
        s->send(CMD_GetSeconds, TJsonWriter());
        const QString staffKey = s->take(CMD_GetSeconds)->body.text(K("sec"));
        QCOMPARE(http(QUrl(web(QStringLiteral("/crm.aspx?operid=c001&pas=%1&key=%2").arg(digest, staffKey)))).status, 403);
        // Staff may delete any file; the stored file goes with its last entry.
        s->send(CMD_DelFileShare, TJsonWriter().integer(K("fileid"), id));
        QVERIFY(s->take(CMD_DelFileShare)->body.boolean(K("ok")));
        // No other entry uses this stored file, so the content has to go along with the entry.
        QVERIFY(!QFile::exists(f.fileName()));
        // Registration page carries the department element.
        QVERIFY(http(QUrl(web(QStringLiteral("/Reg.aspx")))).body.contains(K("name=\"deptid\"")));
    }

    // Plays the microblog client against the service's own endpoint, with the keys from an
    // expert's login answer. One post is accepted, the other requests are refused, and the table
    // and the page must show the accepted one alone.
    void microblogTestEndpoint()
    {
        TTestClient *c = loginAs(QStringLiteral("e001"));
        QVERIFY(c);
        const TJsonReader &a = c->loginAnswer();
        const QString key = a.text(K("systemappkey")), secret = a.text(K("systemappsecret"));
        QVERIFY(!key.isEmpty() && !secret.isEmpty() && !a.text(K("systemoauth_token")).isEmpty());
        const QUrl url(web(QStringLiteral("/Weibo.aspx")));
        // QUrlQuery expects values already encoded. The texts hold "#" and Chinese characters, so
        // each value is encoded first; the result is plain ASCII, which makes the Latin-1
        // conversion exact.
        auto form = [](const QList<QPair<QString, QString>> &items) {
            QUrlQuery q;
            for (const auto &i : items) q.addQueryItem(i.first, QString::fromLatin1(QUrl::toPercentEncoding(i.second)));
            return q.toString(QUrl::FullyEncoded).toUtf8();
        };
        // The official account of the login answer may post.
        THttp official = http(url, form({{"action", "send"}, {"appkey", key}, {"appsecret", secret},
                                         {"oauth_token", a.text(K("systemoauth_token"))},
                                         {"oauth_token_secret", a.text(K("systemoauth_token_secret"))},
                                         {"content", QStringLiteral("#盘中寄语#【王专家】 铜价企稳")}}), true);
        QCOMPARE(official.status, 200);
        // Personal pairs come only from the consent page of a signed-on
        // user (tested with the client's microblog layer); there is no
        // anonymous authorisation.
        QCOMPARE(http(url, form({{"action", "authorize"}, {"appkey", key}, {"appsecret", secret}}), true).status, 400);
        QCOMPARE(http(url, form({{"action", "send"}, {"appkey", key}, {"appsecret", secret},
                                  {"oauth_token", QStringLiteral("forged")}, {"oauth_token_secret", QStringLiteral("x")},
                                  {"content", QStringLiteral("x")}}), true).status, 403);
        // One row, from the official account. The forged pair was answered with 403 and must not
        // have stored anything.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM svc_weibo_item")).toInt(), 1);
        // Customers do not get the service's microblog keys.
        TTestClient *customer = loginAs(QStringLiteral("c002"));
        QVERIFY(customer);
        for (const char *k : {"systemappkey", "systemappsecret", "systemoauth_token", "systemoauth_token_secret"})
            QVERIFY2(customer->loginAnswer().text(K(k)).isEmpty(), k);
        QVERIFY(http(url).body.contains(QStringLiteral("铜价企稳")));
    }

    // Three ways of misbehaving and their different results: unreadable frames are passed over,
    // too many frames end the connection, and so does a long silence.
    void badFramesFloodAndSilence()
    {
        TTestClient *c = loginAs(QStringLiteral("c002"));
        QVERIFY(c);
        c->sendRaw("this is not json");
        // The outer JSON is sound and the body inside it is not, so this gets one step further
        // than the line above before it is dropped.
        c->sendRaw("{\"protocol\":10006,\"data\":\"{broken\"}");
        c->send(CMD_Heartbeat, TJsonWriter());
        // The answer proves more than a connection still open: frames are handled in order, so
        // both bad ones have been dealt with before it.
        QVERIFY(c->take(CMD_Heartbeat));
        QVERIFY(c->isConnected());

        m_svc->settings().floodBurst = 20;
        m_svc->settings().floodFramesPerSecond = 10;
        TTestClient *f = loginAs(QStringLiteral("c001"));
        QVERIFY(f);
        // Sent in one go, 60 frames are far above the burst of 20, and at 10 frames per second
        // next to nothing is added to the allowance while they arrive.
        for (int i = 0; i < 60; ++i) f->send(CMD_Heartbeat, TJsonWriter());
        QVERIFY(f->waitDisconnected());
        m_svc->settings().floodBurst = 400;
        m_svc->settings().floodFramesPerSecond = 200;

        // c002 has been connected since the start of the test, so the limit must apply to running
        // sessions too. The client sends nothing more; the wait of 10 seconds leaves room for the
        // service to notice a silence of one second.
        m_svc->settings().idleSeconds = 1;
        QVERIFY(c->waitDisconnected(10000));
    }
};

// Starts with QCoreApplication, so the tests run without a display. The class with Q_OBJECT is
// defined in this .cpp, which is why its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
