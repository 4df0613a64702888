// Transfers against the command-line curl, on loopback, in one run:
//   upload of an N MB file through a real FTP server (pyftpdlib) by the
//   upload worker, and by `curl -T`;
//   download of the same file through the local service's web server by the
//   download worker, and by `curl -o`;
// for each: throughput and its ratio to curl, the growth of this process's
// resident memory over idle while the worker runs, and the longest stall of
// the main thread (a 5 ms timer's largest lateness) while messages arrive.
// Then FileMd5 of an M MB file against md5sum (warm cache).
//
//   bench_transfer [--mb 500] [--md5-mb 1024] [--dir /tmp] [--service PATH]
#include "common/ServiceProcess.h"
#include "platform/transfer/DownFileThread.h"
#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/Md5.h"
#include "platform/transfer/TransferHub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

using namespace kirune;

namespace {

// Returns the resident size in kB as the kernel gives it in the VmRSS line. It returns 0 when the
// file cannot be opened or has no such line, so growth worked out from two such readings is 0 as
// well.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // A line such as "VmRSS:   20480 kB" loses its six-character label, then the padding, and the
    // first word left is 20480.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}


// Writes mb blocks of 1 MiB each, replacing a file already at path. False means that the file
// could not be opened or a block was not taken whole; what was written until then stays on disk.
bool makeFile(const QString &path, qint64 mb)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a payload of a given size keeps its
    // digest, and with it the name it is stored under.
    QRandomGenerator gen(4711);
    for (qint64 i = 0; i < mb; ++i) {
        // The block size is a multiple of 4, so steps of four bytes fill it exactly and the copy
        // does not run past its end.
        for (int j = 0; j < block.size(); j += 4) {
            const quint32 v = gen.generate();
            memcpy(block.data() + j, &v, 4);
        }
        if (f.write(block) != block.size()) return false;
    }
    return true;
}

// What happens on the main thread while a worker runs.
struct TWatch {
    // Resident size when start() was called, which is the base for the growth a run reports.
    qint64 IdleRssKb = 0;
    // Highest size seen at a timer tick. A peak that comes and goes between two ticks is not
    // recorded.
    qint64 PeakRssKb = 0;
    qint64 LongestStallMs = 0;
    QElapsedTimer Clock;
    // Reading of Clock at the previous tick, in ms. It is 0 after start(), so the first tick is
    // measured from the start itself.
    qint64 LastTick = 0;
    QTimer Timer;

    // Resets all figures, so one object can serve many runs, each ended by stop(). The ticks need
    // a running event loop on this thread: without app.exec() nothing is sampled.
    void start()
    {
        IdleRssKb = rssKb();
        PeakRssKb = IdleRssKb;
        LongestStallMs = 0;
        Clock.start();
        LastTick = 0;
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(5);
        // The handler keeps a pointer to this object, so the object must stay where it is until
        // stop().
        QObject::connect(&Timer, &QTimer::timeout, [this]() {
            const qint64 now = Clock.elapsed();
            // Lateness is the gap between two ticks less the 5 ms interval: ticks at 100 and 117
            // ms give 117 - 100 - 5 = 12 ms. An early tick gives a negative number, which qMax
            // drops.
            LongestStallMs = qMax(LongestStallMs, now - LastTick - 5);
            LastTick = now;
            PeakRssKb = qMax(PeakRssKb, rssKb());
        });
        Timer.start();
    }
    void stop()
    {
        Timer.stop();
        // Without this the next start() would add a second handler to the same timer, and each
        // tick would run the sampling once more for every earlier run.
        QObject::disconnect(&Timer, nullptr, nullptr, nullptr);
    }
};

double seconds(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

// CPU seconds (user + system) of this process, or of its reaped children.
double cpuSeconds(int who)
{
    // Zeroed first, so a failing getrusage yields 0 seconds and not stray memory.
    rusage u{};
    getrusage(who, &u);
    // User time of 1 s and 250000 us with system time of 0 s and 500000 us gives 1 + 750000 / 1e6
    // = 1.75.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs curl and blocks this thread until it ends, without a time limit. The time includes starting
// the process. secs and cpu are written only on success, so callers must set them beforehand.
bool runCurl(const QStringList &args, double *secs, double *cpu)
{
    QProcess p;
    QElapsedTimer t;
    // RUSAGE_CHILDREN adds up all children waited for so far, including earlier curl, cmp and sync
    // runs, so only the difference around this run belongs to this curl.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    t.start();
    p.start(QStringLiteral("curl"), args);
    // waitForFinished also returns false when curl could not be started, so a missing program ends
    // up here too.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    *secs = seconds(t);
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    return true;
}

bool sameFiles(const QString &a, const QString &b)
{
    // cmp -s prints nothing and exits with 0 only for equal files. A missing file, or cmp failing
    // to start, gives another value and so counts as different.
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

// Times go in as seconds and come out as MB/s. For 500 MB in 2.0 s by the worker and 1.5 s by curl
// it prints 250.0, 333.3 and a ratio of 1.5 / 2.0 = 0.75, so a ratio above 1 means the worker was
// faster.
void report(const char *what, qint64 mb, double ours, double curl, double oursCpu, double curlCpu, qint64 rssMb,
            qint64 stallMs)
{
    std::printf("%-9s %5lld MB  worker %6.1f MB/s  curl %6.1f MB/s  ratio %.2f  CPU worker %.2f s, curl %.2f s  "
                "RSS +%lld MB over idle  longest main-thread stall %lld ms\n",
                what, (long long)mb, mb / ours, mb / curl, curl / ours, oursCpu, curlCpu, (long long)rssMb,
                (long long)stallMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("mb"), QStringLiteral("transfer size"), QStringLiteral("MB"), QStringLiteral("500")});
    parser.addOption({QStringLiteral("md5-mb"), QStringLiteral("hash size"), QStringLiteral("MB"), QStringLiteral("1024")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("scratch folder"), QStringLiteral("DIR"), QDir::tempPath()});
    parser.addOption({QStringLiteral("service"), QStringLiteral("kirune-service"), QStringLiteral("PATH"),
                      QStringLiteral(KIRUNE_SERVICE_PROGRAM)});
    parser.process(app);
    const qint64 mb = parser.value(QStringLiteral("mb")).toLongLong();
    const qint64 md5mb = parser.value(QStringLiteral("md5-mb")).toLongLong();
    // The folder is removed with its contents when scratch goes out of scope, which also covers
    // the early returns from main.
    QTemporaryDir scratch(parser.value(QStringLiteral("dir")) + QStringLiteral("/bench_transfer-XXXXXX"));
    const QString dir = scratch.path();

    // The local service: its FTP root is what its web server serves, and
    // the FTP server serves the same folder.
    kirune::test::TServiceProcess service(dir);
    kirune::test::TServiceProcess::TOptions serviceOptions;
    // Only the web server is measured here, so the demo data and the page server are left out.
    serviceOptions.DemoData = false;
    serviceOptions.PageServer = false;
    if (!service.Start(parser.value(QStringLiteral("service")), serviceOptions)) {
        std::fprintf(stderr, "kirune-service did not start: %s\n", service.Output().constData());
        return 1;
    }
    const int webPort = service.WebPort();
    const QString home = service.Home();
    // The uploads land in this folder and the download address points into it, so it has to exist
    // before the first transfer.
    QDir().mkpath(home + QStringLiteral("/ftp/images"));
    const QString ftpRoot = home + QStringLiteral("/ftp");
    const QString password = QString::number(QRandomGenerator::global()->generate64(), 16);
    QProcess ftp;
    const QString portFile = dir + QStringLiteral("/ftp.port");
    ftp.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(KIRUNE_FTP_SERVER_SCRIPT), QStringLiteral("--root"), ftpRoot, QStringLiteral("--user"),
               QStringLiteral("bench"), QStringLiteral("--password"), password, QStringLiteral("--port-file"), portFile});
    int ftpPort = 0;
    QElapsedTimer up;
    up.start();
    // The port is not known in advance: the script reports it through the port file. A file that
    // is missing or still empty leaves ftpPort at 0 and the loop goes on, for at most 20 seconds.
    while (ftpPort == 0 && up.elapsed() < 20000) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) ftpPort = f.readAll().trimmed().toInt();
        // Paces the polling at up to 50 ms a turn and collects the server's output, which the
        // failure message below prints.
        ftp.waitForReadyRead(50);
    }
    if (ftpPort == 0) {
        std::fprintf(stderr, "the FTP server did not start: %s\n", ftp.readAll().constData());
        return 1;
    }
    // curl reads the account from a file of its own, not from its command line.
    const QString netrc = dir + QStringLiteral("/netrc");
    {
        QFile f(netrc);
        f.open(QIODevice::WriteOnly);
        // The mode is narrowed to the owner before the password is written. The end of this block
        // closes the file, so the line is on disk before curl reads it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write(QStringLiteral("machine 127.0.0.1 login bench password %1\n").arg(password).toLatin1());
    }

    std::printf("making a %lld MB file ...\n", (long long)mb);
    std::fflush(stdout);
    const QString local = dir + QStringLiteral("/payload.bin");
    if (!makeFile(local, mb)) return 1;
    // The digest serves as the stored name: the worker saves the upload under it and the download
    // address is built from it.
    const QString md5 = FileMd5(local);

    // Each transfer runs twice, in the order curl, worker, worker, curl, and
    // the faster run of each counts. Before every run the previous copies are
    // removed and dirty pages written out (sync): otherwise the second writer
    // of hundreds of megabytes is held up by the first one's write-back.
    const QString stored = ftpRoot + QStringLiteral("/images/") + md5 + QStringLiteral(".bin");
    const QString curlStored = ftpRoot + QStringLiteral("/images/curl.bin");
    // Removes the outputs of earlier runs, but not the worker's upload: the downloads fetch that
    // copy, so it has to survive. Files that do not exist yet are passed over.
    auto settle = [&]() {
        QFile::remove(curlStored);
        QFile::remove(dir + QStringLiteral("/curl.out"));
        QFile::remove(dir + QStringLiteral("/worker.out"));
        QProcess::execute(QStringLiteral("sync"), {});
    };
    // Best result over the runs of one program. Secs starts far above any real time, so the first
    // run replaces it.
    struct TRun {
        double Secs = 1e9, Cpu = 0;
        qint64 RssMb = 0, StallMs = 0;
        // CPU time follows the fastest run, while memory growth and stall are the worst of all
        // runs. With runs of 2.0 s and 1.8 s, Secs and Cpu come from the second, but a 12 ms stall
        // in the first is still reported. The curl runs pass no watch, as they block the main
        // thread.
        void keep(double secs, double cpu, const TWatch *w)
        {
            if (secs < Secs) {
                Secs = secs;
                Cpu = cpu;
            }
            if (w) {
                // Whole megabytes, rounded down: a growth of 2047 kB is kept as 1.
                RssMb = qMax(RssMb, (w->PeakRssKb - w->IdleRssKb) / 1024);
                StallMs = qMax(StallMs, w->LongestStallMs);
            }
        }
    };
    QObject window;
    TWatch watch;
    QElapsedTimer t;

    auto curlUpload = [&](TRun &run) {
        settle();
        double secs = 0, cpu = 0;
        const bool ok = runCurl({QStringLiteral("-sS"), QStringLiteral("--netrc-file"), netrc, QStringLiteral("-T"),
                                 local, QStringLiteral("ftp://127.0.0.1:%1/images/curl.bin").arg(ftpPort)},
                                &secs, &cpu);
        run.keep(secs, cpu, nullptr);
        return ok;
    };
    // Starts the worker and turns the event loop until it reports success or failure. The time
    // therefore runs from just before Start() until the final message has been handled on the main
    // thread.
    auto workerUpload = [&](TRun &run) {
        settle();
        // settle() leaves this file alone. If it stayed, the comparison at the end could pass on
        // the copy from the run before.
        QFile::remove(stored);
        bool uploaded = false;
        auto *w = new TFtpClientThread;
        w->SetHost(QStringLiteral("127.0.0.1"));
        w->SetPort(ftpPort);
        w->SetUserName(QStringLiteral("bench"));
        w->SetUserPwd(password);
        w->SetRootDir(QStringLiteral("/"));
        w->SetFileName(local);
        w->SetSaveName(md5 + QStringLiteral(".bin"));
        w->SetUploadType(UT_ImImg);
        w->SetSettleMs(0);
        w->SetRecHandle({&window, [&](const TTransferMessage &m) {
                             if (m.Code == WM_UPLOAD_IM_IMAGE_DONE) uploaded = true;
                             // An error has to leave the event loop as well, or exec() would not
                             // return; uploaded then stays false and the run counts as failed.
                             if (m.Code == WM_UPLOAD_IM_IMAGE_DONE || m.Code == WM_UPLOAD_ERROR) app.quit();
                         }});
        watch.start();
        // RUSAGE_SELF covers all threads of the process, so the figure holds the worker's time and
        // also the main thread's, sampling included.
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        t.start();
        w->Start();
        app.exec();
        const double secs = seconds(t);
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        watch.stop();
        // Done after the figures are taken, so waiting for the hub is not counted in the run's
        // time.
        TTransferHub::Instance().WaitIdle(10000);
        run.keep(secs, cpu, &watch);
        return uploaded && sameFiles(local, stored);
    };
    // The same watch over two seconds of nothing: what the machine's own
    // scheduling costs the main thread, for comparison.
    watch.start();
    QTimer::singleShot(2000, &app, &QCoreApplication::quit);
    app.exec();
    watch.stop();
    std::printf("idle      longest main-thread stall %lld ms (no transfer running)\n", (long long)watch.LongestStallMs);
    TRun curlUp, oursUp;
    // The first failure stops the chain, so no report is printed from an incomplete set of runs.
    if (!curlUpload(curlUp) || !workerUpload(oursUp) || !workerUpload(oursUp) || !curlUpload(curlUp)) {
        std::fprintf(stderr, "an upload failed\n");
        return 1;
    }
    report("upload", mb, oursUp.Secs, curlUp.Secs, oursUp.Cpu, curlUp.Cpu, oursUp.RssMb, oursUp.StallMs);

    // Download from the service's web server.
    const QString address = QStringLiteral("http://127.0.0.1:%1/images/%2.bin").arg(webPort).arg(md5);
    auto curlDownload = [&](TRun &run) {
        settle();
        double secs = 0, cpu = 0;
        // With -f an HTTP error makes curl exit with a failure. Without it the error page would be
        // saved and timed as if it were the payload.
        const bool ok = runCurl({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"),
                                 dir + QStringLiteral("/curl.out"), address},
                                &secs, &cpu);
        run.keep(secs, cpu, nullptr);
        return ok;
    };
    auto workerDownload = [&](TRun &run) {
        settle();
        bool downloaded = false;
        TDownFileThread d({&window, [&](const TTransferMessage &m) {
                               if (m.Code == WM_DOWNLOAD_DONE) downloaded = true;
                               if (m.Code == WM_DOWNLOAD_DONE || m.Code == WM_DOWNLOAD_ERROR) {
                                   if (!m.Error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(m.Error));
                                   app.quit();
                               }
                           }});
        // Started before the clock, unlike in the upload: the time here begins with AddTask, on a
        // worker that has already been told to start.
        d.Start();
        watch.start();
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        t.start();
        d.AddTask({address, dir + QStringLiteral("/worker.out")});
        app.exec();
        const double secs = seconds(t);
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        watch.stop();
        run.keep(secs, cpu, &watch);
        return downloaded && sameFiles(local, dir + QStringLiteral("/worker.out"));
    };
    TRun curlDown, oursDown;
    if (!curlDownload(curlDown) || !workerDownload(oursDown) || !workerDownload(oursDown)
        || !curlDownload(curlDown)) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    TTransferHub::Instance().WaitIdle(10000);
    report("download", mb, oursDown.Secs, curlDown.Secs, oursDown.Cpu, curlDown.Cpu, oursDown.RssMb,
           oursDown.StallMs);
    settle();
    // The payload and its stored copy go before the hash file is made, so the scratch folder need
    // not hold all of them at once.
    QFile::remove(stored);
    QFile::remove(local);

    // FileMd5 against md5sum, both on a warm cache.
    const QString big = dir + QStringLiteral("/hash.bin");
    std::printf("making a %lld MB file ...\n", (long long)md5mb);
    std::fflush(stdout);
    if (!makeFile(big, md5mb)) return 1;
    QProcess sum;
    // This run is not timed. It only reads the file into the page cache, so that neither of the
    // timed runs waits for the disk.
    sum.start(QStringLiteral("md5sum"), {big});
    sum.waitForFinished(-1);
    t.start();
    sum.start(QStringLiteral("md5sum"), {big});
    sum.waitForFinished(-1);
    const double sumSecs = seconds(t);
    // md5sum prints the 32 hex digits first and the file name after them.
    const QString theirs = QString::fromLatin1(sum.readAllStandardOutput().left(32));
    t.start();
    const qint64 rssBefore = rssKb();
    const QString ours = FileMd5(big);
    const double md5Secs = seconds(t);
    // The ratio is md5sum's time over ours: 2.0 s against 1.6 s gives 1.25. Memory is read once
    // after FileMd5 has returned, so it shows what is still resident then and not a peak during
    // the hashing.
    std::printf("FileMd5   %5lld MB  %6.1f MB/s  md5sum %6.1f MB/s  ratio %.2f  RSS +%.1f MB  %s\n",
                (long long)md5mb, md5mb / md5Secs, md5mb / sumSecs, sumSecs / md5Secs,
                (rssKb() - rssBefore) / 1024.0, ours == theirs ? "same digest" : "DIGESTS DIFFER");
    QFile::remove(big);

    ftp.terminate();
    ftp.waitForFinished(5000);
    service.Stop();
    // Speed does not affect the exit code. Once the transfers have passed, only a differing digest
    // makes it 1.
    return ours == theirs ? 0 : 1;
}
