// The shell's picture upload hook: a room picture and a one-to-one picture go
// up through a real FTP server and the receiver (the main window's
// ImageUploaded / IMImageUploaded) is called once each, on the main thread;
// with FTPS asked for, a picture goes up encrypted, and a server without TLS
// reaches the main window as its refusal text (ImageUploadRefused).
#include "common/TransferFixture.h"

#include "common/TestCertificates.h"

#include "platform/transfer/Md5.h"
#include "platform/transfer/TransferHub.h"
#include "app/wiring/ImageUploadRegistration.h"
#include "shell/ui/ShellRegistry.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace kirune;
using namespace kirune_test;

class TReceiver : public QObject {
    Q_OBJECT
public:
    QStringList Calls;
    bool OnMainThread = true;
    Q_INVOKABLE void ImageUploaded(const QString &md5Name, int roomId)
    {
        OnMainThread = OnMainThread && QThread::currentThread() == qApp->thread();
        Calls << QStringLiteral("room %1 %2").arg(roomId).arg(md5Name);
    }
    Q_INVOKABLE void IMImageUploaded(const QString &md5Name, const QString &toUserId)
    {
        OnMainThread = OnMainThread && QThread::currentThread() == qApp->thread();
        Calls << QStringLiteral("im %1 %2").arg(toUserId, md5Name);
    }
    Q_INVOKABLE void ImageUploadRefused(const QString &text)
    {
        OnMainThread = OnMainThread && QThread::currentThread() == qApp->thread();
        Calls << QStringLiteral("refused ") + text;
    }
};

class TstRegistry : public QObject {
    Q_OBJECT
private slots:
    void picturesReachTheMainWindow();
    void encryptedPictures_data();
    void encryptedPictures();
};

void TstRegistry::picturesReachTheMainWindow()
{
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QStringLiteral("0")});
    QDir(ftp.Root).mkpath(QStringLiteral("images"));
    RegisterTransfers();
    QVERIFY(bool(ShellRegistry().StartImageUpload));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cap.jpg"));
    QVERIFY(writeFile(file, randomBytes(40000)));
    const QString name = Md5SaveName(FileMd5(file), file);
    TReceiver receiver;
    TImageUploadJob job;
    job.FtpHost = ftp.Host;
    job.FtpPort = ftp.Port;
    job.FtpUser = ftp.User;
    job.FtpPwd = ftp.Password;
    job.FtpRootDir = QStringLiteral("/");
    job.FileName = file;
    job.SaveName = name;
    job.Receiver = &receiver;
    job.UploadType = 0;
    job.RoomID = 5;
    ShellRegistry().StartImageUpload(job);
    job.UploadType = 1;
    job.RoomID = 0;
    job.UserID = QStringLiteral("c002");
    ShellRegistry().StartImageUpload(job);

    QTRY_COMPARE_WITH_TIMEOUT(receiver.Calls.size(), 2, 60000);
    receiver.Calls.sort();
    QCOMPARE(receiver.Calls, (QStringList{QStringLiteral("im c002 ") + name, QStringLiteral("room 5 ") + name}));
    QVERIFY(receiver.OnMainThread);
    QCOMPARE(readFile(ftp.Root + QStringLiteral("/images/") + name), readFile(file));
    QVERIFY(TTransferHub::Instance().WaitIdle(30000));
}

void TstRegistry::encryptedPictures_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::newRow("FTPS server") << true;
    QTest::newRow("server without TLS") << false;
}

void TstRegistry::encryptedPictures()
{
    QFETCH(bool, serverTls);
    QTemporaryDir pkiDir;
    kirune::test::TTestPki pki;
    QString why;
    KIRUNE_REQUIRE(kirune::test::MakeTestPki(pkiDir.path(), &pki, &why), QStringLiteral("no test certificates: ") + why);
    TFtpServer ftp;
    const bool up = serverTls ? ftp.startTls(pki.goodCert, pki.goodKey, pki.caCert) : ftp.startPrivate({});
    KIRUNE_REQUIRE(up, QStringLiteral("no FTP server: ") + ftp.Error);
    QDir(ftp.Root).mkpath(QStringLiteral("images"));
    RegisterTransfers();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cap.jpg"));
    QVERIFY(writeFile(file, randomBytes(40000)));
    const QString name = Md5SaveName(FileMd5(file), file);
    TReceiver receiver;
    TImageUploadJob job;
    job.FtpHost = ftp.Host;
    job.FtpPort = ftp.Port;
    job.FtpUser = ftp.User;
    job.FtpPwd = ftp.Password;
    job.FtpRootDir = QStringLiteral("/");
    job.FtpTls = true;
    job.FtpTrust = TTlsTrust(pki.caCert, QString());
    job.FileName = file;
    job.SaveName = name;
    job.Receiver = &receiver;
    job.RoomID = 5;
    ShellRegistry().StartImageUpload(job);

    QTRY_COMPARE_WITH_TIMEOUT(receiver.Calls.size(), 1, 60000);
    if (serverTls) {
        QCOMPARE(receiver.Calls, QStringList{QStringLiteral("room 5 ") + name});
        QCOMPARE(readFile(ftp.Root + QStringLiteral("/images/") + name), readFile(file));
    } else {
        QCOMPARE(receiver.Calls, QStringList{QStringLiteral("refused ") + TlsFaultText(TTlsFault::NotOffered)});
        QVERIFY(!QFile::exists(ftp.Root + QStringLiteral("/images/") + name));
    }
    QVERIFY(receiver.OnMainThread);
    QVERIFY(TTransferHub::Instance().WaitIdle(30000));
}

QTEST_MAIN(TstRegistry)
#include "tst_registry.moc"
