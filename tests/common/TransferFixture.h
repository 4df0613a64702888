#pragma once
// Servers of the transfer tests, all on loopback:
// - TFtpServer: the FTP server that scripts/test started (KIRUNE_TEST_FTP_*),
//   or one of our own (scripts/test.d/ftp_server.py, python3-pyftpdlib) when
//   the variables are absent or special options are needed. Under CI
//   (common/TestEnv.h) a missing FTP server is a failure, never a silent skip.
// - TServiceWeb: kirune-service with its web server on a free port, serving
//   the files of its FTP root.
// - MessageLog: what a receiver got, in order.
#include "common/FreePort.h"
#include "common/ServiceProcess.h"
#include "common/TestEnv.h"
#include "platform/transfer/TransferMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace kirune_test {

inline int freePort() { return kirune::test::FreePort(); }

inline bool underCi() { return kirune::test::RunningInCI(); }

class TFtpServer {
public:
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0;
    QString User;
    QString Password;
    QString Root; // local folder the server serves
    QString Error;
    bool Tls = false; // explicit TLS, required by the server
    QString CaFile;   // the CA of its certificate (when Tls)

    ~TFtpServer() { stop(); }

    // The shared server of scripts/test when options are empty and it is
    // there; otherwise a private one.
    bool start(const QStringList &options = {}, const QString &root = QString())
    {
        if (options.isEmpty() && root.isEmpty() && qEnvironmentVariableIsSet("KIRUNE_TEST_FTP_PORT"))
            return shared("KIRUNE_TEST_FTP");
        return startPrivate(options, root);
    }

    // An FTPS server: the shared one of scripts/test when preferShared and it
    // is there, otherwise a private one with this certificate (signed by ca).
    bool startTls(const QString &cert, const QString &key, const QString &ca, const QStringList &options = {},
                  bool preferShared = false)
    {
        if (preferShared && options.isEmpty() && qEnvironmentVariableIsSet("KIRUNE_TEST_FTPS_PORT")) {
            Tls = true;
            CaFile = qEnvironmentVariable("KIRUNE_TEST_FTPS_CA");
            return shared("KIRUNE_TEST_FTPS");
        }
        Tls = true;
        CaFile = ca;
        return startPrivate(options + QStringList{QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
    }

private:
    bool shared(const char *prefix)
    {
        const auto var = [prefix](const char *name) { return qEnvironmentVariable((QByteArray(prefix) + name).constData()); };
        Host = var("_HOST");
        if (Host.isEmpty()) Host = QStringLiteral("127.0.0.1");
        Port = var("_PORT").toInt();
        User = var("_USER");
        Password = var("_PASSWORD");
        Root = var("_ROOT");
        return Port > 0 && QDir(Root).exists();
    }

public:
    bool startPrivate(const QStringList &options, const QString &root = QString())
    {
        Root = root.isEmpty() ? FDir.filePath(QStringLiteral("root")) : root;
        QDir().mkpath(Root);
        User = QStringLiteral("tester");
        Password = QStringLiteral("pw") + QString::number(QRandomGenerator::global()->generate(), 16);
        const QString portFile = FDir.filePath(QStringLiteral("port"));
        QFile::remove(portFile);
        FProcess.setProgram(QStringLiteral("/usr/bin/python3"));
        FProcess.setArguments(QStringList{QStringLiteral(KIRUNE_FTP_SERVER_SCRIPT), QStringLiteral("--root"), Root,
                                          QStringLiteral("--user"), User, QStringLiteral("--password"), Password,
                                          QStringLiteral("--port-file"), portFile}
                              + options);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000)) {
            Error = QStringLiteral("python3 did not start");
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly)) {
                Port = f.readAll().trimmed().toInt();
                if (Port > 0) return true;
            }
            if (FProcess.state() != QProcess::Running) break;
            FProcess.waitForReadyRead(50);
        }
        Error = QStringLiteral("the FTP server did not come up: ") + QString::fromLocal8Bit(FProcess.readAll());
        return false;
    }

    void stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000)) FProcess.kill();
            FProcess.waitForFinished(2000);
        }
    }

private:
    QTemporaryDir FDir;
    QProcess FProcess;
};

// Starts the FTP server or ends the test: skipped outside CI when pyftpdlib
// is missing, failed under CI.
#define KIRUNE_REQUIRE_FTP(server, ...)                                                            \
    KIRUNE_REQUIRE((server).start(__VA_ARGS__), QStringLiteral("no FTP server: ") + (server).Error)

class TServiceWeb {
public:
    int WebPort = 0;
    QString FtpRoot() const { return FService.FtpRoot(); }
    QString Output;

    bool start()
    {
        kirune::test::TServiceProcess::TOptions o;
        o.DemoData = false;
        o.PageServer = false;
        const bool up = FService.Start(QStringLiteral(KIRUNE_SERVICE_PROGRAM), o);
        WebPort = FService.WebPort();
        Output = QString::fromLocal8Bit(FService.Output());
        if (up) QDir().mkpath(FtpRoot() + QStringLiteral("/images"));
        return up;
    }

    void stop() { FService.Stop(); }

private:
    kirune::test::TServiceProcess FService;
};

// Every message a receiver got, in order.
struct TMessageLog {
    QList<kirune::TTransferMessage> All;
    QList<int> codes() const
    {
        QList<int> c;
        for (const auto &m : All) c << m.Code;
        return c;
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto &m : All) n += m.Code == code;
        return n;
    }
    QList<qint64> percents(int code) const
    {
        QList<qint64> p;
        for (const auto &m : All)
            if (m.Code == code) p << m.LParam;
        return p;
    }
    kirune::TTransferHandler handler()
    {
        return [this](const kirune::TTransferMessage &m) { All << m; };
    }
};

inline QByteArray randomBytes(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(uint(size) * 2654435761u + 7);
    for (qint64 i = 0; i < size; ++i) b[i] = char(gen.generate() & 0xff);
    return b;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kirune_test
