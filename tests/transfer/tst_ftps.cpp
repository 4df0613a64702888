// Encrypted transfers against real servers on loopback: uploads over FTPS
// (explicit TLS) land byte for byte, downloads over HTTPS arrive byte for
// byte; a server that offers no TLS and a certificate that does not verify
// are refused with the user's message and nothing sent in the clear; a relay
// on the path sees neither the FTP password nor the file once TLS is on, and
// sees both when it is off.
#include "common/TransferFixture.h"

#include "common/RecordingRelay.h"
#include "common/TestCertificates.h"

#include "platform/transfer/FtpClient.h"
#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/HttpDownload.h"
#include "platform/transfer/Md5.h"
#include "platform/transfer/TransferHub.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace kirune;
using namespace kirune_test;
using kirune::test::TRecordingRelay;
using kirune::test::TTestPki;

namespace {

QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

TFtpAccount accountOf(const TFtpServer &s)
{
    TFtpAccount a;
    a.Host = s.Host;
    a.Port = s.Port;
    a.User = s.User;
    a.Password = s.Password;
    a.Tls = s.Tls;
    a.Trust = TTlsTrust(s.CaFile, QString());
    a.ConnectTimeoutSec = 10;
    a.StallTimeoutSec = 30;
    return a;
}

} // namespace

class TstFtps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uploadsAreByteExact_data();
    void uploadsAreByteExact();
    void httpsDownloadIsByteExactAndChecked();
    void certificateChecks_data();
    void certificateChecks();
    void refusedEncryptionEndsTheUploadWithItsMessage_data();
    void refusedEncryptionEndsTheUploadWithItsMessage();
    void relayOnThePathSeesNothingOnceEncrypted_data();
    void relayOnThePathSeesNothingOnceEncrypted();

private:
    QString makeFile(const QString &name, qint64 size)
    {
        const QString path = FDir->filePath(name);
        writeFile(path, randomBytes(size));
        return path;
    }
    QString certOf(const QString &which) const;
    QString keyOf(const QString &which) const;

    QTemporaryDir FPkiDir;
    TTestPki FPki;
    bool FHavePki = false;
    QString FPkiError;
    QString FBase;
    std::unique_ptr<QTemporaryDir> FDir;
    QObject FWindow;
};

void TstFtps::initTestCase()
{
    FHavePki = kirune::test::MakeTestPki(FPkiDir.path(), &FPki, &FPkiError);
}

void TstFtps::init()
{
    KIRUNE_REQUIRE(FHavePki, QStringLiteral("no test certificates: ") + FPkiError);
    FDir = std::make_unique<QTemporaryDir>();
    FBase = QStringLiteral("/t%1/").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void TstFtps::cleanup() { QVERIFY(TTransferHub::Instance().WaitIdle(60000)); }

QString TstFtps::certOf(const QString &which) const
{
    if (which == QLatin1String("expired")) return FPki.expiredCert;
    if (which == QLatin1String("wronghost")) return FPki.wrongHostCert;
    if (which == QLatin1String("self")) return FPki.selfCert;
    return FPki.goodCert;
}

QString TstFtps::keyOf(const QString &which) const
{
    if (which == QLatin1String("expired")) return FPki.expiredKey;
    if (which == QLatin1String("wronghost")) return FPki.wrongHostKey;
    if (which == QLatin1String("self")) return FPki.selfKey;
    return FPki.goodKey;
}

void TstFtps::uploadsAreByteExact_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("folder");
    QTest::newRow("room picture") << int(UT_RoomImg) << qint64(300000) << true << "images/";
    QTest::newRow("shared file of several blocks, folders created")
        << int(UT_ShareFile) << qint64((3 << 20) + 17) << true << "ShareFiles/c001/";
    QTest::newRow("empty shared file") << int(UT_ShareFile) << qint64(0) << true << "ShareFiles/c001/";
    QTest::newRow("photo store call, asked for active mode") << -1 << qint64(70000) << false << "expert/";
}

// Every upload path over FTPS: the worker of pictures and shared files, and
// the blocking call the back office's photo store makes.
void TstFtps::uploadsAreByteExact()
{
    QFETCH(int, type);
    QFETCH(qint64, size);
    QFETCH(bool, passive);
    QFETCH(QString, folder);
    TFtpServer ftp;
    KIRUNE_REQUIRE(ftp.startTls(FPki.goodCert, FPki.goodKey, FPki.caCert, {}, true), QStringLiteral("no FTPS server: ") + ftp.Error);
    const QString root = ftp.Root + FBase;
    QDir(root).mkpath(QStringLiteral("images"));
    QDir(root).mkpath(QStringLiteral("expert"));
    const QString file = makeFile(QStringLiteral("upload.bin"), size);

    QString saveName;
    if (type < 0) {
        TFtpAccount a = accountOf(ftp);
        a.Passive = passive;
        saveName = QStringLiteral("12.jpg");
        const TFtpResult r = FtpStoreFile(a, FBase + folder, saveName, file);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QCOMPARE(r.Fault, TTlsFault::None);
        QVERIFY(FtpFileExists(a, FBase + folder, saveName));
    } else {
        TMessageLog log;
        auto *w = new TFtpClientThread;
        w->SetHost(ftp.Host);
        w->SetPort(ftp.Port);
        w->SetUserName(ftp.User);
        w->SetUserPwd(ftp.Password);
        w->SetTls(true, TTlsTrust{ftp.CaFile, QString()});
        w->SetRootDir(FBase);
        w->SetFileName(file);
        w->SetSaveName(Md5SaveName(FileMd5(file), QStringLiteral("upload.bin")));
        w->SetUploadType(TUploadType(type));
        w->SetUserID(QStringLiteral("c001"));
        w->SetSettleMs(0);
        w->SetRecHandle({&FWindow, log.handler()});
        saveName = w->SaveName();
        QSignalSpy finished(w, &TFtpClientThread::Finished);
        w->Start();
        QVERIFY(finished.wait(60000));
        QVERIFY2(finished.at(0).at(0).toBool(), log.All.isEmpty() ? "" : qPrintable(log.All.last().Error));
        QCOMPARE(finished.at(0).at(1).toInt(), 1);
    }
    QCOMPARE(readFile(root + folder + saveName), readFile(file));
    QVERIFY(filesUnder(root).contains(folder + saveName));
    QCOMPARE(filesUnder(root).size(), 1); // no temporary file left
}

// The shared-file downloads fetch from the web server: over HTTPS they check
// the certificate with the same trust as the chat connection.
void TstFtps::httpsDownloadIsByteExactAndChecked()
{
    const QString served = FDir->filePath(QStringLiteral("www"));
    QDir().mkpath(served);
    const QByteArray bytes = randomBytes((1 << 20) + 5);
    QVERIFY(writeFile(served + QStringLiteral("/report.pdf"), bytes));
    const int port = freePort();
    QProcess server;
    server.setWorkingDirectory(served);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-WWW"),
                                             QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                                             QStringLiteral("-cert"), FPki.goodCert, QStringLiteral("-key"), FPki.goodKey});
    KIRUNE_REQUIRE(server.waitForStarted(5000), QStringLiteral("openssl s_server did not start"));
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(5000);
    });
    // Listening once a connection is taken.
    QTRY_VERIFY_WITH_TIMEOUT(([port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        return s.waitForConnected(200);
    }()), 20000);
    const QString url = QStringLiteral("https://127.0.0.1:%1/report.pdf").arg(port);
    const QString target = FDir->filePath(QStringLiteral("report.pdf"));

    struct TCase {
        const char *name;
        TTlsTrust trust;
        bool ok;
    };
    const std::vector<TCase> cases = {
        {"the private CA", {FPki.caCert, QString()}, true},
        {"the system's trust store", {}, false},
        {"a pin of another certificate", {FPki.caCert, TTestPki::sha256Of(FPki.selfCert)}, false},
        {"a pin of the certificate itself", {QString(), TTestPki::sha256Of(FPki.goodCert)}, true},
    };
    for (const TCase &c : cases) {
        QFile::remove(target);
        THttpDownloadOptions o;
        o.Trust = c.trust;
        o.ConnectTimeoutSec = 10;
        const THttpDownloadResult r = HttpDownloadToFile(url, target, o);
        QVERIFY2(r.Ok == c.ok, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), r.Error)));
        if (c.ok) {
            QCOMPARE(readFile(target), bytes);
        } else {
            QCOMPARE(r.Fault, TTlsFault::NotVerified);
            QVERIFY2(!QFile::exists(target), c.name);
        }
    }
}

void TstFtps::certificateChecks_data()
{
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<bool>("useCa");
    QTest::addColumn<QString>("pinOf"); // "": no pin
    QTest::addColumn<bool>("ok");
    QTest::newRow("signed by the private CA") << "good" << true << "" << true;
    QTest::newRow("the system's trust store does not know the CA") << "good" << false << "" << false;
    QTest::newRow("another host's name") << "wronghost" << true << "" << false;
    QTest::newRow("expired") << "expired" << true << "" << false;
    QTest::newRow("self-signed") << "self" << true << "" << false;
    QTest::newRow("self-signed and pinned") << "self" << false << "self" << true;
    QTest::newRow("another host's name, pinned") << "wronghost" << false << "wronghost" << true;
    QTest::newRow("pinned but expired") << "expired" << false << "expired" << false;
    QTest::newRow("verifies, but the pin is another's") << "good" << true << "self" << false;
}

void TstFtps::certificateChecks()
{
    QFETCH(QString, serverCert);
    QFETCH(bool, useCa);
    QFETCH(QString, pinOf);
    QFETCH(bool, ok);
    TFtpServer ftp;
    KIRUNE_REQUIRE(ftp.startTls(certOf(serverCert), keyOf(serverCert), FPki.caCert),
                   QStringLiteral("no FTPS server: ") + ftp.Error);
    TFtpAccount a = accountOf(ftp);
    // Written as the chat settings may hold it: upper case with colons.
    QString pin = pinOf.isEmpty() ? QString() : TTestPki::sha256Of(certOf(pinOf)).toUpper();
    for (int i = pin.size() - 2; i > 0; i -= 2) pin.insert(i, QLatin1Char(':'));
    a.Trust = TTlsTrust(useCa ? FPki.caCert : QString(), pin);
    QDir(ftp.Root).mkpath(QStringLiteral("images"));
    const QString file = makeFile(QStringLiteral("p.jpg"), 4000);
    const TFtpResult r = FtpStoreFile(a, QStringLiteral("images/"), QStringLiteral("p.jpg"), file);
    QVERIFY2(r.Ok == ok, qPrintable(r.Error));
    if (ok) {
        QCOMPARE(readFile(ftp.Root + QStringLiteral("/images/p.jpg")), readFile(file));
    } else {
        QCOMPARE(r.Fault, TTlsFault::NotVerified);
        QCOMPARE(filesUnder(ftp.Root), QStringList());
    }
}

void TstFtps::refusedEncryptionEndsTheUploadWithItsMessage_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<int>("fault");
    QTest::newRow("the server offers no TLS") << false << int(TTlsFault::NotOffered);
    QTest::newRow("the certificate does not verify") << true << int(TTlsFault::NotVerified);
}

// The worker reports the user's text once, after one attempt, and the
// password never leaves in the clear: there is no plain fallback.
void TstFtps::refusedEncryptionEndsTheUploadWithItsMessage()
{
    QFETCH(bool, serverTls);
    QFETCH(int, fault);
    TFtpServer ftp;
    const bool up = serverTls ? ftp.startTls(FPki.selfCert, FPki.selfKey, FPki.caCert) : ftp.startPrivate({});
    KIRUNE_REQUIRE(up, QStringLiteral("no FTP server: ") + ftp.Error);
    QDir(ftp.Root).mkpath(QStringLiteral("images"));
    TRecordingRelay relay(quint16(ftp.Port));
    const QString file = makeFile(QStringLiteral("p.jpg"), 4000);

    TMessageLog log;
    auto *w = new TFtpClientThread;
    w->SetHost(ftp.Host);
    w->SetPort(relay.port());
    w->SetUserName(ftp.User);
    w->SetUserPwd(ftp.Password);
    w->SetTls(true, TTlsTrust{FPki.caCert, QString()});
    w->SetRootDir(QStringLiteral("/"));
    w->SetFileName(file);
    w->SetSaveName(Md5SaveName(FileMd5(file), file));
    w->SetUploadType(UT_RoomImg);
    w->SetSettleMs(0);
    w->SetRecHandle({&FWindow, log.handler()});
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_UPLOAD_ERROR), 1, 10000);
    TTransferMessage error;
    for (const TTransferMessage &m : std::as_const(log.All))
        if (m.Code == WM_UPLOAD_ERROR) error = m;
    QCOMPARE(error.Shown, TlsFaultText(TTlsFault(fault)));
    QVERIFY(!error.Shown.isEmpty());
    QCOMPARE(filesUnder(ftp.Root), QStringList());
    QVERIFY(!relay.all().contains(ftp.Password.toUtf8()));
    QVERIFY(!relay.toServer().contains("USER"));
}

void TstFtps::relayOnThePathSeesNothingOnceEncrypted_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("TLS on") << true;
    QTest::newRow("TLS off: the relay does see them") << false;
}

// The relay carries the control connection and every passive data
// connection: the server listens on 127.0.0.2, the relay on the same ports of
// 127.0.0.1, where libcurl connects for data (it takes the control
// connection's address with the announced port).
void TstFtps::relayOnThePathSeesNothingOnceEncrypted()
{
    QFETCH(bool, tls);
    // A run of free ports for the data connections, taken by relays first
    // (below the kernel's usual range of outgoing ports, 32768 and up).
    std::vector<std::unique_ptr<TRecordingRelay>> dataRelays;
    int first = 0;
    for (int tries = 0; tries < 50 && dataRelays.empty(); ++tries) {
        first = 20000 + int(QRandomGenerator::global()->bounded(12000));
        for (int p = first; p < first + 4; ++p) {
            auto r = std::make_unique<TRecordingRelay>(QHostAddress(QStringLiteral("127.0.0.2")), quint16(p), quint16(p));
            if (!r->listening()) {
                dataRelays.clear();
                break;
            }
            dataRelays.push_back(std::move(r));
        }
    }
    QVERIFY(!dataRelays.empty());
    TFtpServer ftp;
    const QStringList options{QStringLiteral("--host"), QStringLiteral("127.0.0.2"), QStringLiteral("--passive-ports"),
                              QStringLiteral("%1-%2").arg(first).arg(first + 3)};
    const bool up = tls ? ftp.startTls(FPki.goodCert, FPki.goodKey, FPki.caCert, options) : ftp.startPrivate(options);
    KIRUNE_REQUIRE(up, QStringLiteral("no FTP server: ") + ftp.Error);
    TRecordingRelay control(QHostAddress(QStringLiteral("127.0.0.2")), quint16(ftp.Port), 0);
    QVERIFY(control.listening());
    QDir(ftp.Root).mkpath(QStringLiteral("images"));
    const QString file = makeFile(QStringLiteral("p.jpg"), 200000);
    const QByteArray bytes = readFile(file);

    TFtpAccount a = accountOf(ftp);
    a.Host = QStringLiteral("127.0.0.1");
    a.Port = control.port();
    // The blocking call runs on a thread of its own: the relays live on this
    // thread's event loop. The test FTP server (pyftpdlib) now and then takes
    // an encrypted data connection for finished early when the relay's extra
    // hop reorders it against STOR, and stores part of the file: the upload is
    // tried up to three times, and must arrive whole in the end. Direct
    // uploads (above) are held to byte-exactness at the first try.
    TFtpResult r;
    const QString stored = ftp.Root + QStringLiteral("/images/p.jpg");
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile::remove(stored);
        bool done = false;
        RunTransferJob<TFtpResult>(
            &FWindow, [a, file](const TCancelFlag &) { return FtpStoreFile(a, QStringLiteral("images/"), QStringLiteral("p.jpg"), file); },
            [&](const TFtpResult &result) {
                r = result;
                done = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        if (readFile(stored) == bytes) break;
        qWarning("upload %d through the relay stored %lld of %lld bytes; trying again", attempt + 1,
                 qlonglong(readFile(stored).size()), qlonglong(bytes.size()));
    }
    QCOMPARE(readFile(stored), bytes);

    QByteArray seen = control.all();
    for (const auto &d : dataRelays) seen += d->all();
    const QByteArray piece = bytes.mid(100000, 64);
    QCOMPARE(seen.contains(ftp.Password.toUtf8()), !tls);
    QCOMPARE(seen.contains(piece), !tls);
    QCOMPARE(seen.contains("AUTH TLS"), tls); // the one plain command before the handshake
}

QTEST_GUILESS_MAIN(TstFtps)
#include "tst_ftps.moc"
