// The download worker against the local service's web server and a scripted
// HTTP peer on loopback: byte-for-byte downloads, progress, error answers and
// short bodies that never replace the user's file, a stopped server, a
// worker stopped while a download runs, and one told to finish whose window
// closes meanwhile.
#include "common/TransferFixture.h"

#include "platform/transfer/DownFileThread.h"
#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/Md5.h"
#include "platform/transfer/TransferHub.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace kirune;
using namespace kirune_test;

namespace {

// An HTTP peer that answers every request with the given head and the first
// `send` bytes of body, then either closes or keeps the connection open.
class TScriptedHttp : public QObject {
public:
    // Status line and headers, ending with the blank line. The Content-Length in it is free text,
    // so a test can announce more than the peer sends.
    QByteArray Head;
    QByteArray Body;
    qint64 Send = -1; // -1: all of Body
    // With a connection left open, a short body looks to the client like a slow server, not like a
    // broken transfer.
    bool KeepOpen = false;
    // In order of connection, so a test can write more to an early request later on.
    QList<QTcpSocket *> Sockets;

    bool listen()
    {
        connect(&FServer, &QTcpServer::newConnection, this, [this]() {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it yields null.
            while (QTcpSocket *s = FServer.nextPendingConnection()) {
                Sockets << s;
                connect(s, &QTcpSocket::readyRead, s, [this, s]() {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    s->write(Head);
                    // Send is read when a request arrives, not when the peer starts, so a test can
                    // change it between two requests. The path plays no part in the answer.
                    s->write(Send < 0 ? Body : Body.left(Send));
                    s->flush();
                    // Bytes still waiting are written out before the socket closes.
                    if (!KeepOpen) s->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free one. url() reads that port, so it is useful only
        // after listen().
        return FServer.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(path);
    }

private:
    QTcpServer FServer;
};

// Hidden files are listed too, so that a temporary file left behind would show up in the
// comparisons.
QStringList entries(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

} // namespace

// Each test gives a worker a receiver, made of a window object and the handler of a TMessageLog,
// queues tasks and waits for messages to be counted in the log. The service is started once and
// serves the first and the last test; those between use scripted peers, which can stop in the
// middle of a body. FDir is shared, so the first test's exact listing of it holds because the
// round trip runs later.
class TstDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void downloadsFromServiceByteForByte();
    void failuresLeaveTheUserFileAndGoOn_data();
    void failuresLeaveTheUserFileAndGoOn();
    void closingWindowStopsAtOnce();
    void finishedWorkerCompletesAfterItsWindowCloses();
    void uploadThenDownloadRoundTrip();

private:
    TServiceWeb FService;
    bool FHaveService = false;
    QTemporaryDir FDir;
};

void TstDownload::initTestCase()
{
    FHaveService = FService.start();
    // Each case that needs the service says so (skipped outside CI, failed under it).
}

// Runs after every test and data row, so a transfer thread of one case cannot still be running in
// the next.
void TstDownload::cleanup() { QVERIFY(TTransferHub::Instance().WaitIdle(60000)); }

void TstDownload::downloadsFromServiceByteForByte()
{
    KIRUNE_REQUIRE(FHaveService, QStringLiteral("kirune-service did not start: ") + FService.Output);
    // Two files queued at once: both arrive, oldest first, each complete.
    const QByteArray a = randomBytes(5 << 20);
    const QByteArray b = randomBytes(1234);
    QVERIFY(writeFile(FService.FtpRoot() + QStringLiteral("/images/a.bin"), a));
    QVERIFY(writeFile(FService.FtpRoot() + QStringLiteral("/images/b.bin"), b));
    const QString root = QStringLiteral("http://127.0.0.1:%1/images/").arg(FService.WebPort);

    QObject window;
    TMessageLog log;
    TDownFileThread worker({&window, log.handler()});
    worker.Start();
    const QString outA = FDir.filePath(QStringLiteral("a.bin"));
    const QString outB = FDir.filePath(QStringLiteral("b.bin"));
    QVERIFY(writeFile(outA, "old content")); // replaced
    worker.AddTask({root + QStringLiteral("a.bin"), outA});
    worker.AddTask({root + QStringLiteral("b.bin"), outB});
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_DOWNLOAD_DONE), 2, 60000);
    QCOMPARE(readFile(outA), a);
    QCOMPARE(readFile(outB), b);
    QCOMPARE(log.count(WM_DOWNLOAD_ERROR), 0);
    QList<TTransferMessage> done;
    for (const auto &m : log.All)
        if (m.Code == WM_DOWNLOAD_DONE) done << m;
    QCOMPARE(done[0].Name, outA);
    QCOMPARE(done[1].Name, outB);
    const QList<qint64> p = log.percents(WM_DOWNLOAD_PROGRESS);
    QVERIFY(p.contains(100));
    // A report of 0 percent is optional, but if there is one the list must start with it.
    QVERIFY(!p.contains(0) || p.first() == 0);
    // The exact listing also shows that no temporary file is left.
    QCOMPARE(entries(FDir.path()), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
}

void TstDownload::failuresLeaveTheUserFileAndGoOn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("error page (404)") << "404";
    QTest::newRow("short body") << "short";
    QTest::newRow("server stopped") << "stopped";
    QTest::newRow("not an http address") << "file";
}

void TstDownload::failuresLeaveTheUserFileAndGoOn()
{
    QFETCH(QString, kind);
    kirune::test::TRefusingPort stopped;
    QVERIFY(stopped.isValid());
    TScriptedHttp peer;
    QVERIFY(peer.listen());
    peer.Body = randomBytes(1000);
    QString url = peer.url(QStringLiteral("/ShareFiles/c001/x.bin"));
    if (kind == QLatin1String("404")) {
        // The body is as long as announced, so the status alone must make this a failure and keep
        // the error page out of the target.
        peer.Head = "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
    } else if (kind == QLatin1String("short")) {
        peer.Head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
        // Half of the announced 1000 bytes, then the connection closes.
        peer.Send = 500;
    } else if (kind == QLatin1String("stopped")) {
        url = QStringLiteral("http://127.0.0.1:%1/x.bin").arg(stopped.port());
    } else {
        // An address with another scheme must end in an error, not in a copy of a local file.
        url = QStringLiteral("file:///etc/hostname");
    }
    // The good peer of the next task.
    TScriptedHttp good;
    QVERIFY(good.listen());
    good.Body = randomBytes(3000);
    good.Head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n";

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("mine.bin"));
    QVERIFY(writeFile(target, "the user's own file"));
    QObject window;
    TMessageLog log;
    TDownFileThread worker({&window, log.handler()});
    worker.Start();
    // The failing task goes first, so the second one shows that the worker carries on after an
    // error.
    worker.AddTask({url, target});
    worker.AddTask({good.url(QStringLiteral("/ok")), dir.filePath(QStringLiteral("next.bin"))});
    // Tasks run in order, so once the good one is done the error of the first has been reported
    // too.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(WM_DOWNLOAD_DONE), 1, 60000);
    QCOMPARE(log.count(WM_DOWNLOAD_ERROR), 1);
    // indexOf gives -1 for a missing code; the two counts above make sure that both are there.
    QCOMPARE(log.codes().indexOf(WM_DOWNLOAD_ERROR) < log.codes().indexOf(WM_DOWNLOAD_DONE), true);
    for (const auto &m : log.All)
        if (m.Code == WM_DOWNLOAD_ERROR) {
            QCOMPARE(m.Name, target);
            QVERIFY(!m.Error.isEmpty());
        }
    QCOMPARE(readFile(target), QByteArray("the user's own file"));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("next.bin"))), good.Body);
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("mine.bin"), QStringLiteral("next.bin")}));
}

void TstDownload::closingWindowStopsAtOnce()
{
    // A peer that announces 100 MB, sends 64 KiB and then nothing.
    TScriptedHttp peer;
    QVERIFY(peer.listen());
    peer.Body = randomBytes(64 * 1024);
    peer.Head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
    peer.KeepOpen = true;
    QTemporaryDir dir;
    // On the heap, so that it can be destroyed while the download runs.
    auto *window = new QObject;
    TMessageLog log;
    auto worker = std::make_unique<TDownFileThread>(TTransferReceiver{window, log.handler()});
    worker->Start();
    worker->AddTask({peer.url(QStringLiteral("/big")), dir.filePath(QStringLiteral("big.bin"))});
    // Waits in the queue behind the stalled download and must not be started after the close.
    worker->AddTask({peer.url(QStringLiteral("/big2")), dir.filePath(QStringLiteral("big2.bin"))});
    // Closing before the first progress report would test a download that may not have begun.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(WM_DOWNLOAD_PROGRESS) > 0, 30000);
    QElapsedTimer t;
    t.start();
    // The peer stays silent, so a destructor that waited for the transfer would overrun the 200 ms
    // below.
    worker.reset(); // the window closes and frees its worker
    delete window;
    QVERIFY2(t.elapsed() < 200, "closing waited for the download");
    // The thread ends on its own (at the next progress report).
    QVERIFY(TTransferHub::Instance().WaitIdle(30000));
    // Neither the partial file nor the queued one leaves a trace.
    QCOMPARE(entries(dir.path()), QStringList());
    QCOMPARE(log.count(WM_DOWNLOAD_DONE), 0);
}

void TstDownload::finishedWorkerCompletesAfterItsWindowCloses()
{
    // The peer sends half of the file and waits; the window closes after
    // telling its worker to finish; then the rest arrives.
    TScriptedHttp peer;
    QVERIFY(peer.listen());
    peer.Body = randomBytes(256 * 1024);
    peer.Head = "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n";
    // 131072 of the 262144 bytes announced above.
    peer.Send = 128 * 1024;
    peer.KeepOpen = true;
    QTemporaryDir dir;
    QList<TTransferMessage> orphans;
    // Receives messages whose window is gone. It refers to a local list, so it is taken out again
    // at the end.
    TTransferHub::Instance().OnOrphanMessage = [&orphans](const TTransferMessage &m) { orphans << m; };
    auto *window = new QObject;
    TMessageLog log;
    auto worker = std::make_unique<TDownFileThread>(TTransferReceiver{window, log.handler()});
    worker->Start();
    const QString first = dir.filePath(QStringLiteral("first.bin"));
    const QString second = dir.filePath(QStringLiteral("second.bin"));
    worker->AddTask({peer.url(QStringLiteral("/first")), first});
    worker->AddTask({peer.url(QStringLiteral("/second")), second});
    QTRY_VERIFY_WITH_TIMEOUT(log.count(WM_DOWNLOAD_PROGRESS) > 0, 30000);
    // Finish closes the queue but lets the tasks already in it run; destroying the worker without
    // it drops them, as the test before shows.
    worker->Finish();
    worker->AddTask({peer.url(QStringLiteral("/late")), dir.filePath(QStringLiteral("late.bin"))}); // not taken
    worker.reset();
    delete window;
    QTest::qWait(200);
    // Half the bytes are in by now, yet nothing stands under the final name until the file is
    // complete.
    QVERIFY(!QFile::exists(first));
    // The rest of the first file; the second is sent whole at once.
    const QByteArray rest = peer.Body.mid(peer.Send);
    peer.Send = -1;
    // The first socket belongs to /first, as the worker asks for the second file only after the
    // first is complete.
    peer.Sockets.first()->write(rest);
    peer.Sockets.first()->flush();
    QVERIFY(TTransferHub::Instance().WaitIdle(30000));
    QCOMPARE(readFile(first), peer.Body);
    QCOMPARE(readFile(second), peer.Body);
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("first.bin"), QStringLiteral("second.bin")}));
    QStringList done;
    for (const TTransferMessage &m : orphans)
        if (m.Code == WM_DOWNLOAD_DONE) done << m.Name;
    QCOMPARE(done, (QStringList{first, second}));
    // With the window gone, both completions went to the hub and none to the old handler.
    QCOMPARE(log.count(WM_DOWNLOAD_DONE), 0);
    TTransferHub::Instance().OnOrphanMessage = nullptr;
}

void TstDownload::uploadThenDownloadRoundTrip()
{
    // A picture goes up by FTP into the service's tree and comes back from
    // its web server under the address the readers form.
    KIRUNE_REQUIRE(FHaveService, QStringLiteral("kirune-service did not start: ") + FService.Output);
    TFtpServer ftp;
    KIRUNE_REQUIRE_FTP(ftp, {QStringLiteral("--throttle"), QStringLiteral("0")}, FService.FtpRoot());
    const QString local = FDir.filePath(QStringLiteral("捕获.JPG"));
    const QByteArray bytes = randomBytes(2 << 20);
    QVERIFY(writeFile(local, bytes));

    QObject window;
    TMessageLog up;
    // Not deleted here: the upload worker frees itself after its run.
    auto *w = new TFtpClientThread;
    w->SetHost(ftp.Host);
    w->SetPort(ftp.Port);
    w->SetUserName(ftp.User);
    w->SetUserPwd(ftp.Password);
    w->SetRootDir(QStringLiteral("/"));
    w->SetFileName(local);
    // The stored name is made from the content's MD5 and the local extension, so the Chinese file
    // name never reaches the server.
    w->SetSaveName(Md5SaveName(FileMd5(local), local));
    w->SetUploadType(UT_ImImg);
    w->SetUserID(QStringLiteral("c002"));
    w->SetSettleMs(0);
    w->SetRecHandle({&window, up.handler()});
    w->Start();
    QTRY_COMPARE_WITH_TIMEOUT(up.count(WM_UPLOAD_IM_IMAGE_DONE), 1, 60000);
    // Taken from the completion message, since the worker may already have freed itself.
    const QString name = up.All.last().Name;
    QVERIFY(name.endsWith(QLatin1String(".JPG")));

    TMessageLog down;
    TDownFileThread worker({&window, down.handler()});
    worker.Start();
    const QString out = FDir.filePath(QStringLiteral("back.jpg"));
    worker.AddTask({QStringLiteral("http://127.0.0.1:%1/images/%2").arg(FService.WebPort).arg(name), out});
    // Counts either outcome, so an error fails at the next line instead of using up the minute.
    QTRY_COMPARE_WITH_TIMEOUT(down.count(WM_DOWNLOAD_DONE) + down.count(WM_DOWNLOAD_ERROR), 1, 60000);
    QCOMPARE(down.count(WM_DOWNLOAD_DONE), 1);
    QCOMPARE(readFile(out), bytes);
}

QTEST_GUILESS_MAIN(TstDownload)
#include "tst_download.moc"
