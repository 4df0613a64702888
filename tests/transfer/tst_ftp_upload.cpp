// The upload worker against a real FTP server on loopback: what lands on the
// server (byte for byte, under its MD5 name, never half a file), the messages
// and their order, retries in active mode, refusals, cancelling, and a window
// that goes away while its upload runs.
#include "common/TransferFixture.h"

#include "platform/transfer/FtpClient.h"
#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/Md5.h"
#include "platform/transfer/TransferHub.h"

#include <QDirIterator>

#include <optional>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kirune;
using namespace kirune_test;

namespace {

// Paths relative to root, with hidden files and all subfolders, so that leftovers of an upload are
// seen. The result is sorted because the iterator promises no order. A root that does not exist
// gives an empty list, which the tests for refused uploads rely on.
QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Captures the process's log lines while alive.
struct TLogCapture {
    // A Qt message handler is a plain function pointer and cannot capture an object, so the list
    // is reached through a static pointer. For that reason just one TLogCapture may be alive at a
    // time.
    static QStringList *Lines;
    QtMessageHandler Previous;
    QStringList Captured;
    TLogCapture()
    {
        // Set before the handler is installed, so the first line logged already has a place to go.
        Lines = &Captured;
        Previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            if (Lines) Lines->append(msg);
        });
    }
    ~TLogCapture()
    {
        // The old handler comes back before the pointer is cleared; the null check in the handler
        // covers a call in between.
        qInstallMessageHandler(Previous);
        Lines = nullptr;
    }
};
QStringList *TLogCapture::Lines = nullptr;

} // namespace

// Each test uploads from a temporary folder of its own into a folder of its own on the FTP server,
// then reads the server's disk directly through root(). worker() prepares an upload thread; the
// test adds what it needs, attaches a spy and starts it. Two results are checked: the Finished
// signal with success and number of attempts, and the messages sent to the window's log. cleanup
// waits for the hub to be idle before the folders are replaced.
class TstFtpUpload : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void picturesAndSharedFilesLandUnderTheirNames_data();
    void picturesAndSharedFilesLandUnderTheirNames();
    void identicalContentOverwritesWithSameName();
    void refusedUploadsReportOneErrorAfterThreeAttempts_data();
    void refusedUploadsReportOneErrorAfterThreeAttempts();
    void retriesUseActiveMode();
    void serverStoppedIsAnError();
    void credentialsNeverLogged();
    void cancelStopsPromptlyAndStoresNothing();
    void closedWindowCancelsOrReportsToHub();
    void shutdownCancelsAndJoins();
    void lowLevelDeleteAndExists();

private:
    // The same connection data that worker() sets, for the calls that use the FTP functions
    // without a worker.
    TFtpAccount account(const TFtpServer &s) const
    {
        TFtpAccount a;
        a.Host = s.Host;
        a.Port = s.Port;
        a.User = s.User;
        a.Password = s.Password;
        return a;
    }
    // Returns a worker that is not started, so the caller can still change it. The stored name is
    // computed here from the content, so the file must already be written. The caller does not
    // delete the worker, which frees itself after its run.
    TFtpClientThread *worker(const TFtpServer &s, const QString &file, TUploadType type, TMessageLog &log,
                             QObject *window)
    {
        auto *w = new TFtpClientThread;
        w->SetHost(s.Host);
        w->SetPort(s.Port);
        w->SetUserName(s.User);
        w->SetUserPwd(s.Password);
        w->SetRootDir(FBase);
        w->SetFileName(file);
        w->SetSaveName(Md5SaveName(FileMd5(file), file));
        w->SetUploadType(type);
        w->SetSettleMs(0);
        w->SetRecHandle({window, log.handler()});
        return w;
    }
    // Random content makes it practically impossible that a comparison with the server's copy
    // succeeds by accident.
    QString makeFile(const QString &name, qint64 size)
    {
        const QString path = FDir->filePath(name);
        writeFile(path, randomBytes(size));
        return path;
    }

    // Each test works in its own folder of the FTP tree (the server of
    // scripts/test is shared), named as an absolute root like "/".
    QString root(const TFtpServer &s) const { return s.Root + FBase; }
    // Starts and ends with a slash, so it serves both as a root on the server and, appended to the
    // server's directory, as a path on disk.
    QString FBase;
    std::unique_ptr<QTemporaryDir> FDir;
    // Receiver for the tests in which the window stays open; it outlives every single test.
    QObject FWindow;
};

void TstFtpUpload::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    // Eight hexadecimal digits padded with zeros: 0xab12 gives "/t0000ab12/".
    FBase = QStringLiteral("/t%1/").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void TstFtpUpload::cleanup()
{
    QVERIFY(TTransferHub::Instance().WaitIdle(60000));
    // The hub is shared by the whole process, so a hook set by one test must not see the messages
    // of the next.
    TTransferHub::Instance().OnOrphanMessage = nullptr;
}

void TstFtpUpload::picturesAndSharedFilesLandUnderTheirNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("local");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("doneCode");
    QTest::addColumn<QString>("folder");
    QTest::newRow("room picture") << int(UT_RoomImg) << "shot.jpg" << qint64(300000) << WM_UPLOAD_ROOM_IMAGE_DONE
                                  << "images/";
    QTest::newRow("one-to-one picture, capital extension")
        << int(UT_ImImg) << "SHOT.PNG" << qint64(5000) << WM_UPLOAD_IM_IMAGE_DONE << "images/";
    QTest::newRow("shared file, folders created") << int(UT_ShareFile) << "report.pdf" << qint64(3 << 20)
                                                  << WM_UPLOAD_FILE_DONE << "ShareFiles/c001/";
    // Nothing to transfer still counts as a complete upload: the file must appear and the done
    // message must come, but no percentage.
    QTest::newRow("empty shared file") << int(UT_ShareFile) << "empty.txt" << qint64(0) << WM_UPLOAD_FILE_DONE
                                       << "ShareFiles/c001/";
}

void TstFtpUpload::picturesAndSharedFilesLandUnderTheirNames()
{
    QFETCH(int, type);
    QFETCH(QString, local);
    QFETCH(qint64, size);
    QFETCH(int, doneCode);
    QFETCH(QString, folder);
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp);
    // Pictures expect their folder to exist. For shared files it is left out, so the row shows
    // that the worker creates the owner's folder itself.
    if (type != UT_ShareFile) QDir(root(ftp)).mkpath(QStringLiteral("images"));

    const QString file = makeFile(local, size);
    TMessageLog log;
    TFtpClientThread *w = worker(ftp, file, TUploadType(type), log, &FWindow);
    // All three IDs are set for every type; the completion message must then carry the one that
    // fits: room 7, user c001 or file 42.
    w->SetRoomID(7);
    w->SetUserID(QStringLiteral("c001"));
    w->SetFileID(42);
    const QString saveName = w->SaveName();
    // The extension keeps its case, so SHOT.PNG is stored with .PNG.
    QVERIFY(saveName.endsWith(local.mid(local.lastIndexOf(QLatin1Char('.')))));
    // Attached before Start, so a very quick run cannot finish unnoticed.
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // The second argument is the number of attempts; 1 means no retry was needed.
    QCOMPARE(finished.at(0).at(1).toInt(), 1);
    // Finished and the messages to the window are separate deliveries, so the done message gets
    // its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(doneCode), 1, 10000);

    // Byte for byte under the MD5 name, and nothing else left behind.
    QCOMPARE(readFile(root(ftp) + folder + saveName), readFile(file));
    QCOMPARE(filesUnder(root(ftp)), QStringList{folder + saveName});

    // BEGIN first, completion last, progress rising, ending at 100, never 0-total.
    const QList<int> codes = log.codes();
    QCOMPARE(codes.first(), WM_UPLOAD_BEGIN);
    QCOMPARE(codes.last(), doneCode);
    QCOMPARE(log.count(WM_UPLOAD_BEGIN), 1);
    QCOMPARE(log.count(WM_UPLOAD_ERROR), 0);
    const QList<qint64> p = log.percents(WM_UPLOAD_PROGRESS);
    if (size > 0) {
        QVERIFY(!p.isEmpty());
        QCOMPARE(p.last(), qint64(100));
        // Strictly rising: the same percentage is not reported twice.
        for (int i = 1; i < p.size(); ++i) QVERIFY(p[i] > p[i - 1]);
    } else {
        QVERIFY(p.isEmpty());
    }
    const TTransferMessage done = log.All.last();
    if (doneCode == WM_UPLOAD_ROOM_IMAGE_DONE) {
        QCOMPARE(done.Name, saveName);
        QCOMPARE(done.LParam, qint64(7));
    } else if (doneCode == WM_UPLOAD_IM_IMAGE_DONE) {
        QCOMPARE(done.Name, saveName);
        QCOMPARE(done.UserID, QStringLiteral("c001"));
    } else {
        QCOMPARE(done.LParam, qint64(42));
    }
}

void TstFtpUpload::identicalContentOverwritesWithSameName()
{
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp);
    QDir(root(ftp)).mkpath(QStringLiteral("images"));
    const QByteArray bytes = randomBytes(70000);
    const QString a = FDir->filePath(QStringLiteral("a.jpg"));
    const QString b = FDir->filePath(QStringLiteral("b.jpg"));
    writeFile(a, bytes);
    writeFile(b, bytes);
    // The name depends on content and extension, not on the local file name, so both uploads aim
    // at the same stored file.
    QCOMPARE(Md5SaveName(FileMd5(a), a), Md5SaveName(FileMd5(b), b));
    for (const QString &f : {a, b}) {
        TMessageLog log;
        // On the second pass the target already exists, and the upload must replace it without an
        // error or a second file.
        TFtpClientThread *w = worker(ftp, f, UT_RoomImg, log, &FWindow);
        QSignalSpy finished(w, &TFtpClientThread::Finished);
        w->Start();
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.at(0).at(0).toBool());
    }
    const QString name = Md5SaveName(FileMd5(a), a);
    QCOMPARE(filesUnder(root(ftp)), QStringList{QStringLiteral("images/") + name});
    QCOMPARE(readFile(root(ftp) + QStringLiteral("images/") + name), bytes);
}

void TstFtpUpload::refusedUploadsReportOneErrorAfterThreeAttempts_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("missing local file") << "missing";
    QTest::newRow("content changed after naming") << "changed";
    QTest::newRow("owner folder not a plain name") << "owner";
    QTest::newRow("stored name not a plain name") << "savename";
}

void TstFtpUpload::refusedUploadsReportOneErrorAfterThreeAttempts()
{
    QFETCH(QString, why);
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp);
    QDir(root(ftp)).mkpath(QStringLiteral("images"));
    const QString file = makeFile(QStringLiteral("pic.jpg"), 20000);
    TMessageLog log;
    // The owner's ID becomes part of the folder just for shared files, so that row needs this
    // type; the others go to images/.
    TFtpClientThread *w = worker(ftp, file, why == QLatin1String("owner") ? UT_ShareFile : UT_RoomImg, log, &FWindow);
    if (why == QLatin1String("missing")) {
        // The stored name was made from the real picture; only the path now points to a file that
        // is not there.
        w->SetFileName(FDir->filePath(QStringLiteral("gone.jpg")));
    } else if (why == QLatin1String("changed")) {
        writeFile(file, randomBytes(20001)); // named by the old content
    } else if (why == QLatin1String("owner")) {
        // Joined to ShareFiles/, this would lead out of that folder and into the level above.
        w->SetUserID(QStringLiteral("../c002"));
    } else {
        w->SetSaveName(QStringLiteral("../escape.jpg"));
    }
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Even a cause that a retry cannot cure uses up the three attempts, and the window hears of it
    // once, after the last.
    QCOMPARE(finished.at(0).at(1).toInt(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_UPLOAD_ERROR), 1, 10000);
    // The retries are not announced: three attempts, one BEGIN.
    QCOMPARE(log.count(WM_UPLOAD_BEGIN), 1);
    QCOMPARE(log.count(WM_UPLOAD_ROOM_IMAGE_DONE) + log.count(WM_UPLOAD_FILE_DONE), 0);
    QCOMPARE(log.codes().last(), WM_UPLOAD_ERROR);
    QVERIFY(!log.All.last().Error.isEmpty());
    // Nothing stored, no temporary file left behind.
    QCOMPARE(filesUnder(root(ftp)), QStringList());
    // The listing above covers the test's own folder; this checks the level over it.
    QVERIFY(!QFile::exists(root(ftp) + QStringLiteral("../escape.jpg")));
}

void TstFtpUpload::retriesUseActiveMode()
{
    // A server that refuses passive mode: the first attempt (passive) fails,
    // the second (active) stores the file.
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--refuse-passive")});
    QDir(root(ftp)).mkpath(QStringLiteral("images"));
    const QString file = makeFile(QStringLiteral("p.gif"), 100000);
    TMessageLog log;
    TFtpClientThread *w = worker(ftp, file, UT_RoomImg, log, &FWindow);
    w->SetRoomID(3);
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // Two attempts: the refused passive one and the active one.
    QCOMPARE(finished.at(0).at(1).toInt(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_UPLOAD_ROOM_IMAGE_DONE), 1, 10000);
    QCOMPARE(log.count(WM_UPLOAD_BEGIN), 1);
    // An attempt that fails but is followed by a good one must not reach the window as an error.
    QCOMPARE(log.count(WM_UPLOAD_ERROR), 0);
    QCOMPARE(readFile(root(ftp) + QStringLiteral("images/") + w->SaveName()), readFile(file));
}

void TstFtpUpload::serverStoppedIsAnError()
{
    TFtpServer ftp;
    // A server of our own, to stop it.
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QStringLiteral("0")});
    // Stopped after its address has been filled in, so worker() gets a host and port where nobody
    // answers any more.
    ftp.stop();
    const QString file = makeFile(QStringLiteral("x.jpg"), 1000);
    TMessageLog log;
    TFtpClientThread *w = worker(ftp, file, UT_ImImg, log, &FWindow);
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Compares the whole list, so a progress or done message in between would fail as well.
    QTRY_COMPARE_WITH_TIMEOUT(log.codes(), (QList<int>{WM_UPLOAD_BEGIN, WM_UPLOAD_ERROR}), 10000);
}

void TstFtpUpload::credentialsNeverLogged()
{
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp);
    const QString file = makeFile(QStringLiteral("x.jpg"), 1000);
    TMessageLog log;
    // Alive before the worker starts, so the lines of every attempt are caught.
    TLogCapture capture;
    // Wrong password: every attempt fails with a logged error.
    TFtpClientThread *w = worker(ftp, file, UT_RoomImg, log, &FWindow);
    // Replaces the password from worker() with a word that cannot turn up in the log by chance.
    w->SetUserPwd(QStringLiteral("Secret-Pw-4711"));
    w->SetUserName(QStringLiteral("user-8812"));
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    QVERIFY(finished.wait(120000));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_UPLOAD_ERROR), 1, 10000);
    const QString all = capture.Captured.join(QLatin1Char('\n'));
    // Proves first that a failure was logged at all; with an empty log the checks below would pass
    // for nothing.
    QVERIFY2(all.contains(QLatin1String("[TFtpClientThread.DoUpload]:")), qPrintable(all));
    QVERIFY(!all.contains(QLatin1String("Secret-Pw-4711")));
    // Searched with the "@" that follows a user name in an address; the name on its own is not
    // checked.
    QVERIFY(!all.contains(QLatin1String("user-8812@")));
    QVERIFY(!log.All.last().Error.contains(QLatin1String("Secret-Pw-4711")));
}

void TstFtpUpload::cancelStopsPromptlyAndStoresNothing()
{
    // 256 KiB/s: the 16 MiB upload would take a minute.
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QString::number(256 * 1024)});
    const QString file = makeFile(QStringLiteral("big.zip"), 16 << 20);
    TMessageLog log;
    TFtpClientThread *w = worker(ftp, file, UT_ShareFile, log, &FWindow);
    w->SetUserID(QStringLiteral("c001"));
    // Turns null when the worker deletes itself, which the test waits for below.
    QPointer<TFtpClientThread> guard(w);
    QSignalSpy finished(w, &TFtpClientThread::Finished);
    w->Start();
    // Cancel has to hit a running transfer, so the test waits for the first bytes to be reported.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(WM_UPLOAD_PROGRESS) > 0, 30000);
    QElapsedTimer t;
    t.start();
    w->Cancel();
    QVERIFY(t.elapsed() < 100); // never waits
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // A cancelled upload is not tried again.
    QCOMPARE(finished.at(0).at(1).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000); // freed itself
    // The user asked for the stop, so it is reported neither as done nor as an error.
    QCOMPARE(log.count(WM_UPLOAD_FILE_DONE) + log.count(WM_UPLOAD_ERROR), 0);
    const QStringList left = filesUnder(root(ftp));
    // A partial file may remain under its temporary name, but nothing may stand under the final
    // one.
    for (const QString &f : left) QVERIFY2(f.contains(QLatin1String(".part")), qPrintable(f));
}

void TstFtpUpload::closedWindowCancelsOrReportsToHub()
{
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QString::number(512 * 1024)});
    QDir(root(ftp)).mkpath(QStringLiteral("images"));
    QList<TTransferMessage> orphans;
    TTransferHub::Instance().OnOrphanMessage = [&](const TTransferMessage &m) { orphans << m; };

    // A shared-file window closes: its upload stops, nothing reaches it.
    {
        auto *window = new QObject;
        TMessageLog log;
        TFtpClientThread *w = worker(ftp, makeFile(QStringLiteral("a.zip"), 8 << 20), UT_ShareFile, log, window);
        w->SetUserID(QStringLiteral("c001"));
        QSignalSpy finished(w, &TFtpClientThread::Finished);
        w->Start();
        QTRY_VERIFY_WITH_TIMEOUT(log.count(WM_UPLOAD_PROGRESS) > 0, 30000);
        // No event is processed between this count and the delete, so any later message would have
        // gone to the closed window.
        const int seen = log.All.size();
        delete window;
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(log.All.size(), seen);
    }
    // A picture whose window went away but must still be announced: the
    // completion goes to the hub.
    {
        // Drops what the first upload may have sent to the hub, so the check below sees the
        // picture's messages alone.
        orphans.clear();
        auto *window = new QObject;
        TMessageLog log;
        TFtpClientThread *w = worker(ftp, makeFile(QStringLiteral("b.jpg"), 1 << 20), UT_RoomImg, log, window);
        // Without this the upload would stop with its window, as the one above does.
        w->SetKeepWhenReceiverGone(true);
        w->SetRoomID(9);
        QSignalSpy finished(w, &TFtpClientThread::Finished);
        w->Start();
        // Deleted before the event loop has run since Start, so not even BEGIN reaches the window
        // and its log stays empty.
        delete window;
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // Other messages may come to the hub first, so the test waits until the last one is the
        // completion.
        QTRY_VERIFY_WITH_TIMEOUT(!orphans.isEmpty() && orphans.last().Code == WM_UPLOAD_ROOM_IMAGE_DONE, 10000);
        QCOMPARE(orphans.last().LParam, qint64(9));
        QVERIFY(log.All.isEmpty());
    }
}

void TstFtpUpload::shutdownCancelsAndJoins()
{
    TFtpServer ftp;
    // At 128 KiB/s an 8 MiB file takes at least 64 seconds, so uploads that end within the 20
    // seconds below were cancelled, not completed.
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QString::number(128 * 1024)});
    TMessageLog log;
    for (int i = 0; i < 3; ++i) {
        TFtpClientThread *w = worker(ftp, makeFile(QStringLiteral("s%1.zip").arg(i), 8 << 20), UT_ShareFile, log,
                                     &FWindow);
        w->SetUserID(QStringLiteral("c001"));
        w->Start();
    }
    // Counts reports from the three uploads together, since they share one log.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(WM_UPLOAD_PROGRESS) >= 3, 30000);
    QVERIFY(TTransferHub::Instance().Shutdown(20000));
    QCOMPARE(TTransferHub::Instance().RunningCount(), 0);
    // Delivers messages that were still queued, so a late done or error would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(log.count(WM_UPLOAD_FILE_DONE) + log.count(WM_UPLOAD_ERROR), 0);
}

void TstFtpUpload::lowLevelDeleteAndExists()
{
    // What the back office's photo store uses: store, exists, delete.
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp);
    QDir(root(ftp)).mkpath(QStringLiteral("expert"));
    const QString file = makeFile(QStringLiteral("12.jpg"), 4000);
    const TFtpAccount a = account(ftp);
    // The folder is there but the file is not: the answer is a plain no.
    QVERIFY(!FtpFileExists(a, FBase + QStringLiteral("expert/"), QStringLiteral("12.jpg")));
    const TFtpResult stored = FtpStoreFile(a, FBase + QStringLiteral("expert/"), QStringLiteral("12.jpg"), file);
    QVERIFY2(stored.Ok, qPrintable(stored.Error));
    // The result carries the MD5 of what was sent, so a caller can compare it without reading the
    // file back.
    QCOMPARE(stored.Md5, FileMd5(file));
    QVERIFY(FtpFileExists(a, FBase + QStringLiteral("expert/"), QStringLiteral("12.jpg")));
    bool existed = false;
    QVERIFY(FtpDeleteFile(a, FBase + QStringLiteral("expert/"), QStringLiteral("12.jpg"), &existed).Ok);
    QVERIFY(existed);
    QVERIFY(!QFile::exists(root(ftp) + QStringLiteral("expert/12.jpg")));
    // Deleting a file that is not there succeeds as well; existed is what tells the two cases
    // apart.
    QVERIFY(FtpDeleteFile(a, FBase + QStringLiteral("expert/"), QStringLiteral("12.jpg"), &existed).Ok);
    QVERIFY(!existed);

    // The same from a window, off its thread.
    QObject window;
    // Empty until the job has answered, so a failed result is not mistaken for one that is still
    // to come.
    std::optional<TFtpResult> answer;
    const QString folder = FBase + QStringLiteral("expert/");
    // The job runs on another thread and copies what it needs. The callback may write to a local
    // variable because the test waits for it before leaving.
    RunTransferJob<TFtpResult>(
        &window,
        [a, folder, file](const TCancelFlag &cancel) {
            TFtpStoreOptions o;
            o.Cancel = cancel;
            return FtpStoreFile(a, folder, QStringLiteral("13.jpg"), file, o);
        },
        [&](const TFtpResult &r) { answer = r; });
    // The wait runs the event loop, through which the answer comes back to this thread.
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
    QVERIFY2(answer->Ok, qPrintable(answer->Error));
    QCOMPARE(readFile(root(ftp) + QStringLiteral("expert/13.jpg")), readFile(file));
}

QTEST_GUILESS_MAIN(TstFtpUpload)
#include "tst_ftp_upload.moc"
