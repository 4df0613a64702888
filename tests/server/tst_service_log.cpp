// The log of a real kirune-service process, in its plain and its JSON form:
// every line is one event with its level and the instance's name (a JSON
// object with time, level, instance, category and message), and after logins
// (right and wrong), a frame carrying a password, a refused room password,
// web sign-ons with a key and the FTP password handed out in the login
// answer, none of those secrets is in the log file or on standard error.
#include "common/TestClient.h"
#include "common/ServiceProcess.h"

#include "Password.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace kirune;
using namespace kirune::test;

namespace {
const QLatin1String K(const char *s) { return QLatin1String(s); }
// The instance name the test gives the service: every line must carry it.
const QString kInstance = QStringLiteral("log-test-1");

QString unique(const char *prefix)
{
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

int httpStatus(QNetworkAccessManager &net, const QUrl &url)
{
    QNetworkReply *reply = net.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}
} // namespace

class TestServiceLog : public QObject {
    Q_OBJECT
private slots:
    void linesCarryLevelAndInstanceAndNoSecrets_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("json") << QStringLiteral("json");
    }
    void linesCarryLevelAndInstanceAndNoSecrets()
    {
        QFETCH(QString, format);
        const QString ftpPassword = unique("ftp-"), framePassword = unique("pw-"), wrongPassword = unique("wrong-"),
                      roomPassword = unique("room-");
        TServiceProcess svc;
        {
            QFile ini(svc.HomeFile(QStringLiteral("kirune-service.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Log]\nFormat=%1\n[Ftp]\nPassword=%2\n[Cluster]\nInstance=%3\n").arg(format, ftpPassword, kInstance).toUtf8());
        }
        QVERIFY2(svc.Start(QStringLiteral(KIRUNE_SERVICE_BIN)), svc.Output().constData());

        // The FTP password goes to the client in the login answer.
        TTestClient c(svc.ChatPort());
        QCOMPARE(c.login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
        QCOMPARE(c.loginAnswer().text(K("ftppwd")), ftpPassword);
        TTestClient wrong(svc.ChatPort());
        QCOMPARE(wrong.login(QStringLiteral("c002"), wrongPassword), 5);
        // Frames the service drops and logs: one that is no envelope, one whose body is broken.
        TTestClient bad(svc.ChatPort());
        QVERIFY(bad.connectToService());
        bad.sendRaw(QStringLiteral("{\"cmd\":10000,\"userpwd\":\"%1\",\"pwd\":\"%1\"").arg(framePassword).toUtf8());
        bad.sendRaw(BuildEnvelope(CMD_Login, QStringLiteral("{\"userid\":\"c003\",\"userpwd\":\"%1\",").arg(framePassword)).toUtf8());
        // A refused room password.
        c.send(CMD_JoinRoomService, TJsonWriter().text(K("userid"), QStringLiteral("c001")));
        QVERIFY(c.take(CMD_JoinRoomService));
        c.send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), 2).text(K("roompwd"), roomPassword));
        QVERIFY(c.take(CMD_EnterRoom, [](const TFrame &f) { return f.body.integer(K("roomid")) == 2; }));
        // Web sign-on keys: one spent on a page, one refused with a wrong digest.
        QNetworkAccessManager net;
        const QString digest = PasswordDigest(QStringLiteral("demo"));
        c.send(CMD_GetSeconds, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        const QString key = c.take(CMD_GetSeconds)->body.text(K("sec"));
        QCOMPARE(key.size(), 32);
        const QString web = QStringLiteral("http://127.0.0.1:%1").arg(svc.WebPort());
        QCOMPARE(httpStatus(net, QUrl(web + QStringLiteral("/Jifen.aspx?operId=c001&pas=%1&key=%2").arg(digest, key))), 200);
        c.send(CMD_GetSeconds, TJsonWriter().text(K("operid"), QStringLiteral("c001")));
        const QString key2 = c.take(CMD_GetSeconds)->body.text(K("sec"));
        QCOMPARE(httpStatus(net, QUrl(web + QStringLiteral("/Signin.aspx?uid=c001&pid=%1&key=%2").arg(PasswordDigest(wrongPassword), key2))), 403);
        // The dropped frames were logged (so their masking is what is tested below).
        QVERIFY(QTest::qWaitFor([&] { return svc.Log().contains("bad body dropped"); }, 30000));
        c.close();
        wrong.close();
        bad.close();
        svc.Stop();

        const QByteArray all = svc.Log();
        QVERIFY(all.contains("bad frame dropped"));
        for (const QString &secret : {ftpPassword, framePassword, wrongPassword, roomPassword, key, key2, digest,
                                      PasswordDigest(wrongPassword)})
            QVERIFY2(!all.contains(secret.toUtf8()), qPrintable(QStringLiteral("in the log: ") + secret));

        // Every line of the file is one event in the chosen form, with this instance's name.
        static const QRegularExpression plainLine(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (debug|info|warning|critical|fatal) \\[([^\\]]*)\\] \\S+: "));
        QFile file(svc.HomeFile(QStringLiteral("kirune-service.log")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int lines = 0;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            QVERIFY(line.endsWith('\n'));
            ++lines;
            QString name;
            if (format == QLatin1String("json")) {
                QJsonParseError error{};
                const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
                QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
                for (const char *field : {"time", "level", "instance", "category", "message"})
                    QVERIFY2(o.value(QLatin1String(field)).isString(), line.constData());
                QVERIFY(!o.value(K("level")).toString().isEmpty());
                name = o.value(K("instance")).toString();
            } else {
                const auto m = plainLine.match(QString::fromUtf8(line));
                QVERIFY2(m.hasMatch(), line.constData());
                name = m.captured(2);
            }
            // From the first line on, the instance's name (the chat port
            // is chosen by the service here, so the name is set).
            QVERIFY2(name == kInstance, line.constData());
        }
        QVERIFY(lines > 0);
    }
};

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_service_log.moc"
