// The service's web pages and file store attacked on loopback: password
// guessing through the sign-on pages, stored uploads served as live pages,
// share-password guessing, cross-site and mass registration, and a phone
// number registered by an impostor. Each test performs the attack and shows
// it refused. Built for SQLite and for the PostgreSQL server named by
// KIRUNE_TEST_PG_URL.
#include "Password.h"
#include "Service.h"
#include "Tables.h"
#include "common/TestClient.h"
#include "common/ServiceInProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {
const QLatin1String K(const char *s) { return QLatin1String(s); }

// One HTTP exchange on a fresh connection from `from` (any loopback address:
// each stands for another visitor). The service runs on this thread.
struct TAnswer {
    int status = 0;
    QByteArray head; // status line and headers
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

TAnswer exchange(quint16 port, const QByteArray &request, const QString &from = QStringLiteral("127.0.0.1"))
{
    QTcpSocket s;
    s.bind(QHostAddress(from));
    s.connectToHost(QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(30000);
    while (s.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (s.state() == QAbstractSocket::UnconnectedState) return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    s.write(request);
    QByteArray got;
    while (!deadline.hasExpired() && s.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(2);
        got += s.readAll();
    }
    got += s.readAll();
    TAnswer a;
    const qsizetype end = got.indexOf("\r\n\r\n");
    if (end < 0) return a;
    a.head = got.left(end);
    a.body = got.mid(end + 4);
    a.status = got.mid(9, 3).toInt();
    return a;
}

QByteArray request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &extraHeaders = {},
                   const QByteArray &body = {})
{
    QByteArray r = method + ' ' + QUrl(pathAndQuery).toEncoded() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   + extraHeaders;
    if (!body.isEmpty() || method == "POST")
        r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}
} // namespace

class TestServiceWebAttacks : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TService> m_svc;
    QList<TTestClient *> m_clients;
    QString m_pgUrl;

    TServiceSettings &settings() { return m_svc->settings(); }
    TTestClient *loginAs(const QString &user)
    {
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        return c->login(user, QStringLiteral("demo")) == 0 ? c : nullptr;
    }
    bool roundTrip(TTestClient *c)
    {
        c->send(10000, TJsonWriter());
        return c->take(10000).has_value();
    }
    QString signKey(TTestClient *c)
    {
        c->send(10039, TJsonWriter());
        auto f = c->take(10039);
        return f ? f->body.text(K("sec")) : QString();
    }
    TAnswer get(const QString &pathAndQuery, const QString &from = QStringLiteral("127.0.0.1"))
    {
        return exchange(m_svc->webPort(), request("GET", pathAndQuery), from);
    }
    TAnswer post(const QString &path, const QByteArray &form, const QByteArray &headers = {},
                 const QString &from = QStringLiteral("127.0.0.1"))
    {
        return exchange(m_svc->webPort(), request("POST", path, headers, form), from);
    }
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q;
        if (!m_svc->db().exec(q, sql, values) || !q.next()) return {};
        return q.value(0);
    }
    void put(const QString &rel, const QByteArray &data)
    {
        const QString path = settings().ftpLocalRoot + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A completed shared file of c001 with a password; its address.
    QString sharedFile(const QString &pwd, const QByteArray &content, const QString &ext = QStringLiteral(".txt"))
    {
        const QString save = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()) + ext;
        put(QStringLiteral("ShareFiles/c001/") + save, content);
        TShareFileTable files(m_svc->db());
        TShareFileRow r;
        r.userId = QStringLiteral("c001");
        r.fileName = QStringLiteral("报告") + ext;
        r.fileSize = content.size();
        r.saveName = save;
        r.pwd = pwd;
        r.date = TServiceDb::nowText();
        if (!files.add(r) || !files.setOk(r.id)) return {};
        return QStringLiteral("/ShareFiles/c001/") + save;
    }

private slots:
    void initTestCase()
    {
#ifdef KIRUNE_TEST_POSTGRES
        KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_web_attacks");
#endif
    }

    void init() { KIRUNE_START_TEST_SERVICE(m_svc, m_dir, m_pgUrl); }
    void cleanup() { StopTestService(m_svc, m_dir, m_clients); }

    // ---- sign-on pages ----

    void signOnPagesAreNoPasswordOracle()
    {
        TTestClient *c = loginAs(QStringLiteral("c001"));
        QVERIFY(c);
        const QString right = PasswordDigest(QStringLiteral("demo")), wrong = PasswordDigest(QStringLiteral("guess"));
        const QString madeUp = QStringLiteral("0123456789abcdef0123456789abcdef");
        // Without the key nothing tells a right digest from a wrong one, a
        // known account from an unknown one, or one logged in from one that is not.
        const QStringList attempts = {
            QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(right, madeUp),
            QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(wrong, madeUp),
            QStringLiteral("/Jifen.aspx?operId=c002&pas=%1&key=%2").arg(right, madeUp),
            QStringLiteral("/Jifen.aspx?operId=zz999&pas=%1&key=%2").arg(right, madeUp),
        };
        QByteArray refusal;
        for (const QString &a : attempts) {
            const TAnswer r = get(a);
            QCOMPARE(r.status, 403);
            if (refusal.isEmpty()) refusal = r.body;
            QCOMPARE(r.body, refusal);
        }
        // With the account's own key, a wrong digest gets the same refusal and spends the key.
        const QString key = signKey(c);
        const TAnswer badDigest = get(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(wrong, key));
        QCOMPARE(badDigest.status, 403);
        QCOMPARE(badDigest.body, refusal);
        QCOMPARE(get(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(right, key)).status, 403);

        // The failures above count in the login throttle: while it makes this
        // address and account wait, even the right values are refused.
        settings().loginFreeFailures = 1;
        settings().loginMaxDelaySeconds = 4;
        const QString fresh = signKey(c);
        const TAnswer held = get(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(right, fresh));
        QCOMPARE(held.status, 403);
        QCOMPARE(held.body, refusal);
        // The wait ends; the holder of a key gets in.
        QDeadlineTimer deadline(20000);
        int status = 0;
        while (status != 200 && !deadline.hasExpired()) {
            c->pump(300);
            status = get(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(right, signKey(c))).status;
        }
        QCOMPARE(status, 200);
    }

    void headRequestDoesNotSpendTheKey()
    {
        TTestClient *c = loginAs(QStringLiteral("s001"));
        QVERIFY(c);
        const QString key = signKey(c);
        const QString page = QStringLiteral("/crm.aspx?operid=s001&pas=%1&key=%2").arg(PasswordDigest(QStringLiteral("demo")), key);
        // A link preview asks first: it gets the page's answer, no visit and the key stays.
        const TAnswer head = exchange(m_svc->webPort(), request("HEAD", page));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QVERIFY(head.header("Set-Cookie").isEmpty());
        const TAnswer open = get(page);
        QCOMPARE(open.status, 200);
        QVERIFY(open.header("Set-Cookie").startsWith("KIRUNESESSION="));
        QCOMPARE(get(page).status, 403); // now spent
    }

    // ---- stored files ----

    void storedFilesAreNeverLivePages()
    {
        const QByteArray script = "<html><script>fetch('/crm.aspx')</script></html>";
        const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
        put(QStringLiteral("images/x.html"), script);
        put(QStringLiteral("images/x.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
        put(QStringLiteral("images/p.png"), "png");
        put(QStringLiteral("images/") + md5 + QStringLiteral(".html"), script);
        put(QStringLiteral("images/") + other + QStringLiteral(".html"), script);
        put(QStringLiteral("images/") + other + QStringLiteral(".png"), "other png");
        put(QStringLiteral("expert/e001.html"), "<p>expert page</p>");
        const QString sharedPage = sharedFile(QString(), script, QStringLiteral(".html"));
        const QString sharedPicture = sharedFile(QString(), "jpeg bytes", QStringLiteral(".jpg"));
        QVERIFY(!sharedPage.isEmpty() && !sharedPicture.isEmpty());

        struct TCase {
            const char *name;
            QString path;
            int status;
            QByteArray type;
            bool attachment;
        };
        const QList<TCase> cases = {
            {"uploaded page", QStringLiteral("/images/x.html"), 200, "application/octet-stream", true},
            {"uploaded svg", QStringLiteral("/images/x.svg"), 200, "application/octet-stream", true},
            {"picture", QStringLiteral("/images/p.png"), 200, "image/png", false},
            {"room picture falls back to a page", QStringLiteral("/chat/images/") + md5 + QStringLiteral(".jpg"), 404, {}, false},
            {"room picture falls back to a picture", QStringLiteral("/chat/images/") + other + QStringLiteral(".jpg"), 200, "image/png", false},
            {"shared page", sharedPage, 200, "application/octet-stream", true},
            {"shared picture", sharedPicture, 200, "image/jpeg", true},
            {"expert page published by staff", QStringLiteral("/expert/e001.html"), 200, "text/html", false},
            {"generated page", QStringLiteral("/news.aspx"), 200, "text/html; charset=utf-8", false},
            {"missing", QStringLiteral("/images/none.png"), 404, "text/html; charset=utf-8", false},
        };
        for (const TCase &t : cases) {
            const TAnswer a = get(t.path);
            QVERIFY2(a.status == t.status, t.name);
            // Every answer tells browsers to keep to the given type.
            QVERIFY2(a.header("X-Content-Type-Options") == "nosniff", t.name);
            if (!t.type.isEmpty()) QVERIFY2(a.header("Content-Type") == t.type, t.name);
            QVERIFY2(a.header("Content-Disposition").startsWith("attachment") == t.attachment, t.name);
        }
        // The shared download carries the file's own name.
        QVERIFY(get(sharedPage).header("Content-Disposition").contains("filename*=UTF-8''%E6%8A%A5%E5%91%8A.html"));
        // Error answers of the HTTP layer too.
        QCOMPARE(exchange(m_svc->webPort(), "BROKEN\r\n\r\n").header("X-Content-Type-Options"), QByteArray("nosniff"));
    }

    void sharePasswordGuessingIsLocked()
    {
        settings().roomPasswordTries = 3;
        settings().roomPasswordLockSeconds = 2;
        const QString a = sharedFile(QStringLiteral("right"), "file a");
        const QString b = sharedFile(QStringLiteral("right"), "file b");
        const QString c = sharedFile(QStringLiteral("right"), "file c");
        const QString d = sharedFile(QStringLiteral("right"), "file d");
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty() && !d.isEmpty());
        auto tryPwd = [&](const QString &file, const QString &pwd, const QString &from) {
            return get(file + QStringLiteral("?pwd=") + pwd, from).status;
        };
        // One visitor at one file: three wrong tries, then even the right one waits.
        for (int i = 0; i < 3; ++i) QCOMPARE(tryPwd(a, QStringLiteral("guess%1").arg(i), QStringLiteral("127.0.0.2")), 403);
        QCOMPARE(tryPwd(a, QStringLiteral("right"), QStringLiteral("127.0.0.2")), 429);
        // Other visitors are not held by that visitor's lock; a download without a password is no guess.
        QCOMPARE(tryPwd(a, QStringLiteral("right"), QStringLiteral("127.0.0.3")), 200);
        QCOMPARE(get(a, QStringLiteral("127.0.0.3")).status, 403);
        // One visitor across files: nine wrong tries lock the visitor for every file.
        for (const QString &f : {b, c, d})
            for (int i = 0; i < 3; ++i) tryPwd(f, QStringLiteral("guess%1").arg(i), QStringLiteral("127.0.0.4"));
        QCOMPARE(tryPwd(a, QStringLiteral("right"), QStringLiteral("127.0.0.4")), 429);
        // Many visitors at one file: nine wrong tries lock the file.
        for (int v = 5; v < 8; ++v)
            for (int i = 0; i < 3; ++i) tryPwd(b, QStringLiteral("guess%1").arg(i), QStringLiteral("127.0.0.%1").arg(v));
        QCOMPARE(tryPwd(b, QStringLiteral("right"), QStringLiteral("127.0.0.20")), 429);
        // The locks end.
        QDeadlineTimer deadline(20000);
        int status = 0;
        while (status != 200 && !deadline.hasExpired()) {
            QTest::qWait(250);
            status = tryPwd(b, QStringLiteral("right"), QStringLiteral("127.0.0.4"));
        }
        QCOMPARE(status, 200);
    }

    // ---- registration ----

    void registrationRefusesOtherSitesAndFloods()
    {
        settings().webRegistrationsPerHour = 3;
        auto form = [](const QString &id) {
            return QStringLiteral("operid=%1&password=secret1&nickname=n&deptid=0001&mobile=13912345678").arg(id).toUtf8();
        };
        auto exists = [&](const QString &id) {
            return scalar(QStringLiteral("SELECT COUNT(*) FROM t_operator WHERE OperID = ?"), {id}).toInt() == 1;
        };
        struct TCase {
            const char *name;
            QByteArray headers;
            int status;
        };
        const QList<TCase> cases = {
            {"origin of another site", "Origin: http://evil.example\r\n", 403},
            {"opaque origin", "Origin: null\r\n", 403},
            {"referer of another site", "Referer: http://evil.example/page.html\r\n", 403},
            {"own page", "Origin: http://127.0.0.1:81\r\n", 200},
        };
        int n = 0;
        for (const TCase &t : cases) {
            const QString id = QStringLiteral("rg%1").arg(++n);
            const TAnswer a = post(QStringLiteral("/Reg.aspx"), form(id), t.headers, QStringLiteral("127.0.0.%1").arg(10 + n));
            QVERIFY2(a.status == t.status, t.name);
            QVERIFY2(exists(id) == (t.status == 200), t.name);
        }
        // One address: three forms an hour, then refused; another address is not held.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(post(QStringLiteral("/Reg.aspx"), form(QStringLiteral("fl%1").arg(i)), {}, QStringLiteral("127.0.0.30")).status, 200);
        const TAnswer flood = post(QStringLiteral("/Reg.aspx"), form(QStringLiteral("fl9")), {}, QStringLiteral("127.0.0.30"));
        QCOMPARE(flood.status, 429);
        QVERIFY(!exists(QStringLiteral("fl9")));
        QCOMPARE(post(QStringLiteral("/Reg.aspx"), form(QStringLiteral("fl9")), {}, QStringLiteral("127.0.0.31")).status, 200);
        // A registered account logs in with its password (hashed on the workers).
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        QCOMPARE(c->login(QStringLiteral("fl9"), QStringLiteral("secret1")), 0);
    }

    void registrationHashesOffTheEventLoop()
    {
        TTestClient *victim = loginAs(QStringLiteral("c001"));
        TTestClient *other = loginAs(QStringLiteral("s001"));
        QVERIFY(victim && other);
        // A hash that takes long, so that one on the event loop would stall
        // everyone: while it runs (still counted), everyone's heartbeats are
        // answered. A machine that finishes the hash before the heartbeats
        // come back shows nothing either way: the hash is made longer and
        // tried again.
        QNetworkAccessManager nam;
        bool answeredWhileHashing = false;
        int iterations = 1500000;
        for (int attempt = 1; attempt <= 3 && !answeredWhileHashing; ++attempt, iterations *= 2) {
            settings().pbkdf2Iterations = iterations;
            const QString id = QStringLiteral("slow%1").arg(attempt);
            QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/Reg.aspx").arg(m_svc->webPort())));
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply *reply = nam.post(req, "operid=" + id.toLatin1() + "&password=secret1&nickname=n&deptid=0001");
            QTRY_VERIFY_WITH_TIMEOUT(m_svc->chat()->loginChecksQueued() == 1 || reply->isFinished(), 20000);
            QVERIFY(roundTrip(victim));
            QVERIFY(roundTrip(other));
            answeredWhileHashing = m_svc->chat()->loginChecksQueued() == 1;
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 240000);
            QVERIFY2(QString::fromUtf8(reply->readAll()).contains(QStringLiteral("注册成功")), "registration answered");
            reply->deleteLater();
            QCOMPARE(m_svc->chat()->loginChecksQueued(), 0);
            QVERIFY(VerifyPassword(QStringLiteral("secret1"),
                                   scalar(QStringLiteral("SELECT password FROM t_operator WHERE OperID = '%1'").arg(id))
                                       .toString())
                        .ok);
        }
        QVERIFY2(answeredWhileHashing, "no heartbeat was answered while a registration's hash ran");
    }

    // ---- phone replies ----

    void phoneReplyGoesToTheAccountWrittenTo()
    {
        TTestClient *staff = loginAs(QStringLiteral("s001"));
        QVERIFY(staff);
        const QString number = QStringLiteral("13900000002"); // c002's
        auto sendSms = [&] {
            staff->send(10020, TJsonWriter().text(K("touserlist"), number).text(K("content"), QStringLiteral("回电")));
            auto f = staff->take(10020);
            return f && f->body.boolean(K("ok"));
        };
        auto reply = [&](const QString &text) -> QString {
            const QByteArray form = "token=" + settings().smsGatewayToken.toUtf8() + "&phone=" + number.toUtf8() + "&content=" + text.toUtf8();
            if (post(QStringLiteral("/sms/reply"), form).status != 200) return QStringLiteral("(refused)");
            auto f = staff->take(10024, [&](const TFrame &fr) { return fr.body.text(K("content")) == text; });
            return f ? f->body.text(K("fromuser")) + QLatin1Char('/') + f->body.text(K("fromnickname")) : QStringLiteral("(none)");
        };
        QVERIFY(sendSms());
        // An impostor registers the customer's number and nickname in the same department.
        QCOMPARE(post(QStringLiteral("/Reg.aspx"), QStringLiteral("operid=imp01&password=secret1&nickname=%1&deptid=0001&mobile=%2")
                                                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("赵女士"))), number)
                                                       .toUtf8())
                     .status,
                 200);
        // The reply to what staff wrote to c002 stays c002's.
        QCOMPARE(reply(QStringLiteral("r1")), QStringLiteral("c002/赵女士"));
        // Written to the number now held by two of staff's contacts: shown as the number.
        QVERIFY(sendSms());
        QCOMPARE(reply(QStringLiteral("r2")), number + QLatin1Char('/') + number);
        // Without any record of whom staff wrote to, a shared number is never one of them.
        QVERIFY(m_svc->db().exec(QStringLiteral("DELETE FROM svc_sms_recipient")));
        QCOMPARE(reply(QStringLiteral("r3")), number + QLatin1Char('/') + number);
        // A number held by one account only is that account.
        QVERIFY(m_svc->db().exec(QStringLiteral("UPDATE t_operator SET Mobile1 = '13700000000' WHERE OperID = 'imp01'")));
        QCOMPARE(reply(QStringLiteral("r4")), QStringLiteral("c002/赵女士"));
    }
};

QTEST_GUILESS_MAIN(TestServiceWebAttacks)
#include "tst_service_web_attacks.moc"
