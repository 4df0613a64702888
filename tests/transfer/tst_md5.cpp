// MD5 naming: file and text digests, stored names, the rounding of progress.
#include "platform/base/CodePage.h"
#include "platform/transfer/CurlSupport.h"
#include "platform/transfer/HttpDownload.h"
#include "platform/transfer/Md5.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace kirune;

// Checks the helpers around a transfer: MD5 digests of files and texts, the stored names built
// from them, progress percentages, and web addresses made fit for logging. Most tests are
// table-driven: a _data method fills rows, and QtTest runs the method of the same name once per
// row. The digest tests write real files into one shared temporary folder, while the naming,
// percentage and address tests work on plain values. The asynchronous test also needs the running
// event loop, because its answers arrive through it.
class TstMd5 : public QObject {
    Q_OBJECT
private slots:
    void fileDigests_data();
    void fileDigests();
    void unreadableFileHasNoDigest();
    void textDigestUsesCodePage();
    void saveNames_data();
    void saveNames();
    void percentRoundsUp_data();
    void percentRoundsUp();
    void asyncAnswersOnMainThreadOnlyWhileAlive();
    void loggedAddressesCarryNoSecrets_data();
    void loggedAddressesCarryNoSecrets();

private:
    QTemporaryDir FDir;
};

void TstMd5::fileDigests_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("md5");
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    // Longer than one read block (1 MiB), not a multiple of it.
    QByteArray big;
    for (int i = 0; i < 256; ++i) big.append(char(i));
    // 256 bytes times 4099 is 1,049,344 bytes, 768 more than 1 MiB, so the last read is a short
    // one.
    big = big.repeated(4099);
    QTest::newRow("1 MiB + 3 KiB") << big << "5904ba4cc89513dbed12b0d5933e8e3a";
}

void TstMd5::fileDigests()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, md5);
    const QString path = FDir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // Closing flushes the buffered bytes; FileMd5 opens the path by itself and would otherwise
    // miss them.
    f.close();
    QCOMPARE(FileMd5(path), md5);
    QVERIFY(IsMd5Text(md5));
}

void TstMd5::unreadableFileHasNoDigest()
{
    // Never the digest of no bytes: the caller must refuse the file.
    QString md5 = QStringLiteral("x"), error;
    QVERIFY(!TryFileMd5(FDir.filePath(QStringLiteral("missing.jpg")), &md5, &error));
    // The variable started as "x", so this proves that a failure clears the output instead of
    // leaving an old digest in it.
    QVERIFY(md5.isEmpty());
    QVERIFY(error.contains(QLatin1String("missing.jpg")));
    QVERIFY(FileMd5(FDir.filePath(QStringLiteral("missing.jpg"))).isEmpty());
    QVERIFY(FileMd5(FDir.path()).isEmpty()); // a folder
}

void TstMd5::textDigestUsesCodePage()
{
    // Set first, because the expected digest is that of the GBK bytes: four characters of two
    // bytes plus "abc" make 11, where UTF-8 would give 15 and another digest.
    QVERIFY(TCodePage::setName("GBK"));
    QCOMPARE(StringMd5(QStringLiteral("中文密码abc")), QStringLiteral("71e81d7f33f271db29516c42e4de0d2c"));
    // A null text hashes as zero bytes, unlike an unreadable file, which yields no digest at all.
    QCOMPARE(StringMd5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void TstMd5::saveNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    const QString d = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("jpg") << "/tmp/a/pic.jpg" << d + ".jpg";
    QTest::newRow("capitals kept") << "/tmp/a/PIC.JPG" << d + ".JPG";
    QTest::newRow("last extension") << "/tmp/a/x.tar.gz" << d + ".gz";
    // The dot belongs to the folder, so it must not be taken for the start of an extension.
    QTest::newRow("none") << "/tmp/a.dir/README" << d;
    QTest::newRow("chinese name") << QStringLiteral("/tmp/图片.Png") << d + ".Png";
}

void TstMd5::saveNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(Md5SaveName(QStringLiteral("0123456789abcdef0123456789abcdef"), path), name);
    // Without a digest there is no name, not even a bare ".jpg", which different files would
    // share.
    QVERIFY(Md5SaveName(QString(), path).isEmpty());
}

void TstMd5::percentRoundsUp_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << 0;
    QTest::newRow("one byte") << qint64(1) << qint64(1000) << 1;
    QTest::newRow("exact") << qint64(500) << qint64(1000) << 50;
    QTest::newRow("just over") << qint64(501) << qint64(1000) << 51;
    // 99.9 rounds up to 100, so 100 percent alone does not prove that the last byte has moved.
    QTest::newRow("all but one") << qint64(999) << qint64(1000) << 100;
    QTest::newRow("done") << qint64(1000) << qint64(1000) << 100;
    // A total of zero must give 0 rather than a division by zero.
    QTest::newRow("unknown total") << qint64(10) << qint64(0) << 0;
    // The total is 2^32, one more than 32 bits can hold, and a single byte still counts as 1
    // percent.
    QTest::newRow("4 GiB file") << qint64(1) << (qint64(1) << 32) << 1;
}

void TstMd5::percentRoundsUp()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(curl::PercentUp(done, total), percent);
}

void TstMd5::asyncAnswersOnMainThreadOnlyWhileAlive()
{
    const QString path = FDir.filePath(QStringLiteral("abc.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();

    QObject window;
    QString got;
    QThread *thread = nullptr;
    FileMd5Async(path, &window, [&](const QString &md5, const QString &) {
        got = md5;
        thread = QThread::currentThread();
    });
    QTRY_COMPARE_WITH_TIMEOUT(got, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"), 20000);
    QCOMPARE(thread, QThread::currentThread());

    // A window that closes before the digest is ready is never called.
    bool called = false;
    auto *gone = new QObject;
    FileMd5Async(path, gone, [&](const QString &, const QString &) { called = true; });
    // Deleted before control returns to the event loop, so no answer can have been delivered yet.
    delete gone;
    bool after = false;
    FileMd5Async(path, &window, [&](const QString &, const QString &) { after = true; });
    QTRY_VERIFY_WITH_TIMEOUT(after, 20000);
    // The later request finishing does not prove the earlier one has, so the pool is drained
    // first; then processEvents delivers any answer still queued before the flag is checked.
    QThreadPool::globalInstance()->waitForDone(20000);
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

void TstMd5::loggedAddressesCarryNoSecrets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "http://h:8081/ShareFiles/c001/a.zip" << "http://h:8081/ShareFiles/c001/a.zip";
    QTest::newRow("file password") << "http://h/ShareFiles/c001/a.zip?pwd=s3cret"
                                   << "http://h/ShareFiles/c001/a.zip?pwd=***";
    // The user info disappears entirely, while a secret parameter keeps its key, capitals
    // included, and loses only its value; id stays readable.
    QTest::newRow("user info") << "http://bob:pw@h/x?id=3&Token=abc" << "http://h/x?id=3&Token=***";
}

void TstMd5::loggedAddressesCarryNoSecrets()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(LogSafeUrl(url), logged);
}

QTEST_GUILESS_MAIN(TstMd5)
#include "tst_md5.moc"
