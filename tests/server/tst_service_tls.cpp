// The chat connection and the web pages over TLS: the client against the
// service's encrypted ports (and against test servers that present bad
// certificates), with certificates made at test time.
#include "Password.h"
#include "Service.h"
#include "common/TestClient.h"
#include "TlsListener.h"
#include "WebSessions.h"

#include "common/RecordingRelay.h"
#include "common/TestCertificates.h"

#include "core/Enums.h"
#include "core/MessageBoxHook.h"
#include "core/QmvAppClient.h"
#include "core/QmvClient.h"
#include "platform/net/TlsTrust.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kirune;
using kirune::test::TRecordingRelay;
using kirune::test::TTestClient;
using kirune::test::TTestPki;

namespace {

QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logLock);
        g_log << text;
    }
    if (g_previousHandler) g_previousHandler(type, context, text);
}

QStringList takeLog()
{
    QMutexLocker lock(&g_logLock);
    QStringList out;
    out.swap(g_log);
    return out;
}

struct TTlsOptions {
    bool tls = false;
    QString caFile;
    QString pin;
};

// A client whose settings source says how to encrypt.
struct TUser {
    std::unique_ptr<TQmvAppClient> client;
    int loginError = -1;
    bool friends = false;
    bool joined = false;
    bool entered = false;
    QList<TMessageItem> messages;
};

std::unique_ptr<TUser> makeUser(const TTlsOptions &opt, quint16 port, const QString &id)
{
    auto u = std::make_unique<TUser>();
    u->client = std::make_unique<TQmvAppClient>([opt, port] {
        TConnectionSettings s;
        s.Port = port;
        s.Tls = opt.tls;
        s.CaFile = opt.caFile;
        s.CertSha256 = opt.pin;
        return s;
    });
    TUser *p = u.get();
    TQmvAppClient &c = *u->client;
    c.OnLogin = [p](TQmvAppClient *, int e) { p->loginError = e; };
    c.OnImFriendList = [p](TQmvAppClient *, const QString &) { p->friends = true; };
    c.OnConnect = [p](TQmvAppClient *, bool ok) { p->joined = ok; };
    c.OnEnterRoom = [p, id](TQmvAppClient *, std::unique_ptr<TMeInfo> who, const TRoomItem &, bool ok, const QString &) {
        if (ok && who && who->UserId == id) p->entered = true;
    };
    c.OnRecMes = [p](TQmvAppClient *, const TMessageItem &m) { p->messages << m; };
    c.MeInfo()->UserId = id;
    c.MeInfo()->UserPwd = QStringLiteral("demo");
    return u;
}

// A server on the TLS port that presents the given certificate and keeps
// every byte it decrypts: a client that went on after a failed check would
// hand it its login frame.
class TRecordingTlsServer {
public:
    bool start(const QString &cert, const QString &key, QString *error)
    {
        m_listener = std::make_unique<TTlsListener>([this](QTcpSocket *sock) {
            QPointer<QTcpSocket> p(sock);
            QObject::connect(sock, &QTcpSocket::readyRead, sock, [this, p] {
                if (p) m_received += p->readAll();
            });
        });
        if (!m_listener->load(cert, key, error)) return false;
        return m_listener->listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_listener->serverPort(); }
    QByteArray received() const { return m_received; }

private:
    std::unique_ptr<TTlsListener> m_listener;
    QByteArray m_received;
};

// A plain-text server where the encrypted one was expected: it answers with
// a frame in the clear and keeps what it gets.
class TPlainServer {
public:
    bool start()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *sock = m_server.nextPendingConnection()) {
                QPointer<QTcpSocket> p(sock);
                QObject::connect(sock, &QTcpSocket::readyRead, sock, [this, p] {
                    if (!p) return;
                    m_received += p->readAll();
                    p->write(QByteArrayLiteral("{\"cmd\":10018,\"errorid\":0}\n\n\n\n\n\n\n\n"));
                    p->write(QByteArray(1, '\0'));
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

} // namespace

class TestServiceTls : public QObject {
    Q_OBJECT

    QTemporaryDir m_pkiDir;
    TTestPki m_pki;
    // Another CA of the same name and its certificates: only its key differs.
    QTemporaryDir m_otherPkiDir;
    TTestPki m_otherPki;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TService> m_svc;

    // A service on free ports with the encrypted port beside the plain one;
    // `extra` is more of its settings file, after the [Tls] section's
    // certificate and key (the test CA's "good" pair unless given).
    // `web`: the web and page servers on free ports, each with its encrypted port.
    bool startService(const QByteArray &extra, QString *error, QString cert = QString(), QString key = QString(),
                      bool web = false)
    {
        if (cert.isNull()) cert = m_pki.goodCert;
        if (key.isNull()) key = m_pki.goodKey;
        m_dir = std::make_unique<QTemporaryDir>();
        QFile ini(m_dir->filePath(QStringLiteral("kirune-service.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the settings");
            return false;
        }
        ini.write("[Tls]\nCert=" + cert.toUtf8() + "\nKey=" + key.toUtf8() + "\n" + extra);
        ini.close();
        TServiceOptions o;
        o.home = m_dir->path();
        o.port = 0;
        o.tlsPort = 0;
        o.webPort = 0;
        o.pagePort = 0;
        o.freeWebPorts = web;
        o.seed = QStringLiteral("demo");
        m_svc = std::make_unique<TService>();
        if (!m_svc->start(o, error)) return false;
        m_svc->settings().pbkdf2Iterations = 2000;
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl()) QSKIP("no TLS library in this Qt");
        QString error;
        QVERIFY2(kirune::test::MakeTestPki(m_pkiDir.path(), &m_pki, &error), qPrintable(error));
        QVERIFY2(kirune::test::MakeTestPki(m_otherPkiDir.path(), &m_otherPki, &error), qPrintable(error));
        SetMessageBoxHook([](const TMessageBoxRequest &) { return true; });
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }
    void cleanup()
    {
        m_svc.reset();
        m_dir.reset();
    }

    // Someone on the path sees neither the password nor a room message once
    // the connection is encrypted; on the plain port both pass in the clear.
    void pathSeesNoSecrets_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain port: readable") << false;
        QTest::newRow("encrypted port: unreadable") << true;
    }
    void pathSeesNoSecrets()
    {
        QFETCH(bool, tls);
        QString error;
        QVERIFY2(startService(QByteArray(), &error), qPrintable(error));
        QVERIFY(m_svc->tlsPort() != 0);
        TRecordingRelay relay(tls ? m_svc->tlsPort() : m_svc->chatPort());
        QVERIFY(relay.port() != 0);

        auto expert = makeUser({}, m_svc->chatPort(), QStringLiteral("e001"));
        auto vip = makeUser({tls, m_pki.caCert, QString()}, relay.port(), QStringLiteral("c001"));
        const QString password = QStringLiteral("Secret-pass-7301");
        vip->client->MeInfo()->UserPwd = password;
        // The password is checked by the service after it crossed the path:
        // a wrong one still shows whether it travelled in the clear.
        vip->client->Login();
        QTRY_VERIFY_WITH_TIMEOUT(vip->loginError >= 0, 20000);
        QCOMPARE(vip->loginError, int(LE_WrongPassword));
        vip->client->DisConnect();

        vip->client->MeInfo()->UserPwd = QStringLiteral("demo");
        vip->loginError = -1;
        vip->client->Login();
        expert->client->Login();
        for (TUser *u : {expert.get(), vip.get()}) {
            QTRY_COMPARE_WITH_TIMEOUT(u->loginError, 0, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(u->friends, 20000);
            u->client->Connect();
            QTRY_VERIFY_WITH_TIMEOUT(u->joined, 20000);
            u->client->EnterRoom(QStringLiteral("0001"), 2, QStringLiteral("e001"), QString(), QStringLiteral("0001"),
                                 QStringLiteral("|"));
            QTRY_VERIFY_WITH_TIMEOUT(u->entered, 20000);
        }
        TMessageItem m;
        m.RoomID = 2;
        m.Deptid = QStringLiteral("0001");
        m.Content = QStringLiteral("copper-outlook-5521");
        vip->client->SendMes(m);
        QTRY_VERIFY_WITH_TIMEOUT(!expert->messages.isEmpty(), 20000);
        QCOMPARE(expert->messages.first().Content, m.Content);
        // The room echoes the message to its sender too: it crossed the path both ways.
        QTRY_VERIFY_WITH_TIMEOUT(!vip->messages.isEmpty(), 20000);

        const QByteArray seen = relay.all();
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.contains(password.toLatin1()), !tls);
        QCOMPARE(seen.contains(m.Content.toLatin1()), !tls);
        QCOMPARE(relay.toServer().contains(m.Content.toLatin1()), !tls);
    }

    // Certificates the client must refuse: the login ends with the message,
    // the server never gets a frame and the log says why. The first rows are
    // the certificates it must accept.
    void badCertificates_data()
    {
        QTest::addColumn<QString>("serverCert");
        QTest::addColumn<QString>("serverKey");
        QTest::addColumn<bool>("plainServer");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("why");
        const QString self = TTestPki::sha256Of(m_pki.selfCert);
        QVERIFY(!self.isEmpty());
        QTest::newRow("signed by the private CA") << m_pki.goodCert << m_pki.goodKey << false << m_pki.caCert << QString() << true << QString();
        QTest::newRow("self-signed and pinned") << m_pki.selfCert << m_pki.selfKey << false << QString() << self << true << QString();
        QTest::newRow("pinned, written with colons") << m_pki.selfCert << m_pki.selfKey << false << QString()
                                                      << QString::fromLatin1(QByteArray::fromHex(self.toLatin1()).toHex(':').toUpper())
                                                      << true << QString();
        QTest::newRow("expired") << m_pki.expiredCert << m_pki.expiredKey << false << m_pki.caCert << QString() << false
                                 << QStringLiteral("expired");
        QTest::newRow("wrong host name") << m_pki.wrongHostCert << m_pki.wrongHostKey << false << m_pki.caCert << QString() << false
                                         << QStringLiteral("host name");
        QTest::newRow("unknown CA") << m_pki.selfCert << m_pki.selfKey << false << m_pki.caCert << QString() << false
                                    << QStringLiteral("self-signed");
        QTest::newRow("system trust store, private certificate") << m_pki.goodCert << m_pki.goodKey << false << QString() << QString()
                                                                  << false << QStringLiteral("issuer");
        QTest::newRow("pin mismatch, chain valid") << m_pki.goodCert << m_pki.goodKey << false << m_pki.caCert << self << false
                                                   << QStringLiteral("CertSha256");
        QTest::newRow("pin matches an expired certificate") << m_pki.expiredCert << m_pki.expiredKey << false << QString()
                                                            << TTestPki::sha256Of(m_pki.expiredCert) << false
                                                            << QStringLiteral("expired");
        QTest::newRow("CA file missing") << m_pki.goodCert << m_pki.goodKey << false << m_pki.dir + QStringLiteral("/none.pem")
                                         << QString() << false << QStringLiteral("CaFile");
        QTest::newRow("plain-text server on the TLS port") << QString() << QString() << true << m_pki.caCert << QString() << false
                                                           << QStringLiteral("refused");
    }
    void badCertificates()
    {
        QFETCH(QString, serverCert);
        QFETCH(QString, serverKey);
        QFETCH(bool, plainServer);
        QFETCH(QString, caFile);
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        QFETCH(QString, why);

        TRecordingTlsServer tlsServer;
        TPlainServer plain;
        quint16 port = 0;
        if (plainServer) {
            QVERIFY(plain.start());
            port = plain.port();
        } else {
            QString error;
            QVERIFY2(tlsServer.start(serverCert, serverKey, &error), qPrintable(error));
            port = tlsServer.port();
        }
        takeLog();
        auto u = makeUser({true, caFile, pin}, port, QStringLiteral("c001"));
        u->client->Login();
        if (accepted) {
            // The login frame arrives, decrypted, at the server.
            QTRY_VERIFY_WITH_TIMEOUT(tlsServer.received().contains("c001"), 20000);
            QVERIFY(tlsServer.received().contains("demo"));
            QCOMPARE(u->loginError, -1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(u->loginError, int(LE_TlsRefused), 20000);
        QVERIFY(!u->client->QmvClient()->Connected());
        QCOMPARE(u->client->QmvClient()->PendingSendCount(), 0);
        // Whatever the server got, it was no frame.
        QVERIFY(!tlsServer.received().contains("c001"));
        QVERIFY(!plain.received().contains("c001"));
        QVERIFY(!plain.received().contains("demo"));
        const QStringList log = takeLog().filter(QStringLiteral("secure connection"));
        QVERIFY2(!log.isEmpty(), "the log does not tell why the connection was refused");
        QVERIFY2(log.join(QLatin1Char('\n')).contains(why, Qt::CaseInsensitive), qPrintable(log.join(QLatin1Char('\n'))));
    }

    // The client's own message at login for a refused secure connection.
    void refusalIsNotAWrongPassword()
    {
        QVERIFY(LE_TlsRefused != LE_WrongPassword && LE_TlsRefused != LE_Unreachable);
    }

    // Connections that never finish the handshake, and ones that send garbage
    // for it, do not keep a logged-in encrypted client from being answered,
    // count against the address's bound and are closed at the login deadline.
    void stalledHandshakesDoNotStallOthers()
    {
        QString error;
        QVERIFY2(startService("[Chat]\nLoginTimeoutSeconds=20\nMaxPendingPerAddress=400\n", &error), qPrintable(error));
        auto u = makeUser({true, m_pki.caCert, QString()}, m_svc->tlsPort(), QStringLiteral("c001"));
        u->client->Login();
        QTRY_COMPARE_WITH_TIMEOUT(u->loginError, 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(u->friends, 20000);

        std::vector<std::unique_ptr<QTcpSocket>> silent, garbage;
        for (int i = 0; i < 200; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, m_svc->tlsPort());
        }
        for (int i = 0; i < 50; ++i) {
            garbage.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *g = garbage.back().get();
            g->connectToHost(QHostAddress::LocalHost, m_svc->tlsPort());
            // A record header of a handshake, then nonsense; or no TLS at all.
            QByteArray junk = (i % 2) ? QByteArray("\x16\x03\x01\x00\xff", 5) : QByteArray("GET / HTTP/1.0\r\n\r\n");
            for (int k = 0; k < 64; ++k) junk.append(char((i * 31 + k * 7) & 0xff));
            g->write(junk);
        }
        // All of them are held by the service (none finished a handshake).
        QTRY_VERIFY2_WITH_TIMEOUT(m_svc->chat()->sessionCount() >= 1 + 200,
                                  qPrintable(QStringLiteral("%1 sessions, bound %2")
                                                 .arg(m_svc->chat()->sessionCount())
                                                 .arg(m_svc->settings().maxPendingPerAddress)),
                                  30000);

        // The logged-in client is answered all along.
        for (int i = 0; i < 10; ++i) {
            u->client->MeInfo()->HeartbeatDate = QDateTime();
            u->client->SendHeartbeat();
            QTRY_VERIFY_WITH_TIMEOUT(u->client->MeInfo()->HeartbeatDate.isValid(), 20000);
        }
        // Garbage ends the handshake at once or at the deadline; silence at the deadline.
        const auto open = [](const std::vector<std::unique_ptr<QTcpSocket>> &v) {
            int n = 0;
            for (const auto &s : v) n += s->state() != QAbstractSocket::UnconnectedState;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(open(garbage), 0, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(open(silent), 0, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->chat()->sessionCount(), 1, 120000);
        u->client->MeInfo()->HeartbeatDate = QDateTime();
        u->client->SendHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(u->client->MeInfo()->HeartbeatDate.isValid(), 20000);
    }

    // Handshakes in progress count against the bound of their address: over
    // it, a new connection is closed at once.
    void handshakesCountAgainstTheAddressBound()
    {
        QString error;
        QVERIFY2(startService("[Chat]\nMaxPendingPerAddress=5\n", &error), qPrintable(error));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, m_svc->tlsPort());
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->chat()->sessionCount(), 5, 20000);
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, m_svc->tlsPort());
        QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, 20000);
        for (const auto &s : held) QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(m_svc->chat()->sessionCount(), 5);
    }

    // Settings that cannot be served are an error at start, never a service
    // that quietly speaks plain text only.
    void brokenSettingsStopTheStart_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("extra");
        QTest::newRow("key file missing") << m_pki.goodCert << QStringLiteral("/nonexistent/key.pem") << QByteArray();
        QTest::newRow("certificate file missing") << QStringLiteral("/nonexistent/cert.pem") << m_pki.goodKey << QByteArray();
        QTest::newRow("key without certificate") << QString(QLatin1String("")) << m_pki.goodKey << QByteArray();
        QTest::newRow("plain port off, no certificate") << QString(QLatin1String("")) << QString(QLatin1String(""))
                                                        << QByteArray("Plain=0\n");
    }
    void brokenSettingsStopTheStart()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QByteArray, extra);
        QString error;
        QVERIFY(!startService(extra, &error, cert, key));
        QVERIFY2(error.contains(QLatin1String("[Tls]")), qPrintable(error));
    }

    // With the plain port off, only the encrypted one listens.
    // The web and page servers likewise; the addresses the login answer
    // gives are then those of the encrypted web port.
    void plainPortOff()
    {
        QString error;
        QVERIFY2(startService("Plain=0\n", &error, QString(), QString(), true), qPrintable(error));
        QCOMPARE(m_svc->chatPort(), quint16(0));
        QCOMPARE(m_svc->webPort(), quint16(0));
        QCOMPARE(m_svc->pagePort(), quint16(0));
        QVERIFY(m_svc->tlsPort() != 0);
        QVERIFY(m_svc->webTlsPort() != 0);
        QVERIFY(m_svc->pageTlsPort() != 0);
        auto u = makeUser({true, m_pki.caCert, QString()}, m_svc->tlsPort(), QStringLiteral("c001"));
        u->client->Login();
        QTRY_COMPARE_WITH_TIMEOUT(u->loginError, 0, 20000);
        const QString https = QStringLiteral("https://127.0.0.1:%1/").arg(m_svc->webTlsPort());
        QVERIFY2(u->client->ImageWebRoot().startsWith(https), qPrintable(u->client->ImageWebRoot()));
        QVERIFY2(u->client->FileWebRoot().startsWith(https), qPrintable(u->client->FileWebRoot()));
    }

    // The sign-on page and the visit after it, fetched through a relay with
    // the client's trust rule: on the encrypted web port nobody on the path
    // sees the key, the password digest or the session cookie, and the
    // cookie is marked Secure; on the plain port all three pass in the clear.
    void webPathSeesNoSignOnSecrets_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain web port: readable") << false;
        QTest::newRow("encrypted web port: unreadable") << true;
    }
    void webPathSeesNoSignOnSecrets()
    {
        QFETCH(bool, tls);
        QString error;
        QVERIFY2(startService(QByteArray(), &error, QString(), QString(), true), qPrintable(error));
        QVERIFY(m_svc->webTlsPort() != 0 && m_svc->webPort() != 0);
        TTestClient chat(m_svc->chatPort());
        QCOMPARE(chat.login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
        chat.send(10039, TJsonWriter());
        const auto answer = chat.take(10039);
        QVERIFY(answer.has_value());
        const QString key = answer->body.text(QLatin1String("sec"));
        QVERIFY(key.size() >= 8);
        const QString digest = PasswordDigest(QStringLiteral("demo"));

        TRecordingRelay relay(tls ? m_svc->webTlsPort() : m_svc->webPort());
        QNetworkAccessManager nam;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QVERIFY(TTlsTrust(m_pki.caCert, QString()).configure(conf, &error));
        const QString base = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QLatin1String("https") : QLatin1String("http")).arg(relay.port());
        auto get = [&](const QString &pathAndQuery) {
            QNetworkRequest r(QUrl(base + pathAndQuery));
            r.setSslConfiguration(conf);
            QNetworkReply *reply = nam.get(r);
            reply->setParent(this);
            QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000);
            reply->deleteLater();
            return reply;
        };
        QNetworkReply *signOn = get(QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(digest, key));
        QVERIFY(signOn->isFinished());
        QCOMPARE(signOn->error(), QNetworkReply::NoError);
        QCOMPARE(signOn->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QByteArray setCookie = signOn->rawHeader("Set-Cookie");
        QVERIFY(setCookie.startsWith(TWebSessions::kCookie));
        QCOMPARE(setCookie.contains("; Secure"), tls);
        const QByteArray cookie = setCookie.mid(setCookie.indexOf('=') + 1).split(';').first();
        QVERIFY(!cookie.isEmpty());
        // The visit goes on without a key: the cookie signs it on.
        QNetworkReply *visit = get(QStringLiteral("/Jifen.aspx?operId=c001"));
        QCOMPARE(visit->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        const QByteArray seen = relay.all();
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.contains(key.toLatin1()), !tls);
        QCOMPARE(seen.contains(digest.toLatin1()), !tls);
        QCOMPARE(relay.toClient().contains(cookie), !tls);
        QCOMPARE(relay.toServer().contains(cookie), !tls);
    }

    // The encrypted web port holds handshakes like the chat's does: each
    // counts against its address's bound, and one that never finishes is
    // closed at the request deadline.
    void webHandshakesAreBounded()
    {
        QString error;
        QVERIFY2(startService("[Web]\nMaxConnectionsPerAddress=3\nRequestTimeoutSeconds=2\n", &error, QString(), QString(), true),
                 qPrintable(error));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, m_svc->webTlsPort());
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, m_svc->webTlsPort());
        QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, 20000);
        for (const auto &s : held) QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
        for (const auto &s : held) QTRY_COMPARE_WITH_TIMEOUT(s->state(), QAbstractSocket::UnconnectedState, 30000);
        // The slots are free again: a real client is served.
        QNetworkAccessManager nam;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QVERIFY(TTlsTrust(m_pki.caCert, QString()).configure(conf, &error));
        QNetworkRequest r(QUrl(QStringLiteral("https://127.0.0.1:%1/news.aspx").arg(m_svc->webTlsPort())));
        r.setSslConfiguration(conf);
        QNetworkReply *reply = nam.get(r);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        delete reply;
    }

    // The rule the browser panes apply to a chain the engine could not
    // verify: the private CA (its signature, not only its name) or the pin,
    // nothing else.
    void pageTrustJudgesChains_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        const QString self = TTestPki::sha256Of(m_pki.selfCert);
        const QString local = QStringLiteral("127.0.0.1");
        QTest::newRow("signed by the private CA") << m_pki.goodCert << m_pki.caCert << QString() << local << true;
        QTest::newRow("signed by the private CA, named localhost") << m_pki.goodCert << m_pki.caCert << QString() << QStringLiteral("localhost") << true;
        QTest::newRow("wrong host name") << m_pki.wrongHostCert << m_pki.caCert << QString() << local << false;
        QTest::newRow("expired") << m_pki.expiredCert << m_pki.caCert << QString() << local << false;
        QTest::newRow("self-signed, not the CA") << m_pki.selfCert << m_pki.caCert << QString() << local << false;
        QTest::newRow("another CA of the same name") << m_otherPki.goodCert << m_pki.caCert << QString() << local << false;
        QTest::newRow("pinned self-signed") << m_pki.selfCert << QString() << self << QStringLiteral("another.host") << true;
        QTest::newRow("pin mismatch") << m_pki.goodCert << m_pki.caCert << self << local << false;
        QTest::newRow("pinned but expired") << m_pki.expiredCert << QString() << TTestPki::sha256Of(m_pki.expiredCert) << local << false;
        QTest::newRow("neither CA nor pin") << m_pki.goodCert << QString() << QString() << local << false;
        QTest::newRow("CA file missing") << m_pki.goodCert << m_pki.dir + QStringLiteral("/none.pem") << QString() << local << false;
    }
    void pageTrustJudgesChains()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, caFile);
        QFETCH(QString, pin);
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(leaf);
        QCOMPARE(chain.size(), 1);
        const QStringList why = TTlsTrust(caFile, pin).judgeChain(chain, host);
        QVERIFY2(why.isEmpty() == accepted, qPrintable(why.join(QLatin1String("; "))));
    }
};

QTEST_GUILESS_MAIN(TestServiceTls)
#include "tst_service_tls.moc"
