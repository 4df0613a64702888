#pragma once
// Starts the local service (kirune-service) with the demo data on a free
// loopback port, in its own temporary folder, for tests and screenshots.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QCoreApplication>

class TLocalService {
public:
    ~TLocalService() { stop(); }

    // False when the program is missing or did not come up.
    bool start(const QString &program)
    {
        if (program.isEmpty() || !QFile::exists(program)) return false;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        FPort = probe.serverPort();
        probe.close();
        FProcess.setProgram(program);
        FProcess.setArguments({QStringLiteral("--home"), FHome.path(), QStringLiteral("--port"), QString::number(FPort),
                               QStringLiteral("--db"), QStringLiteral("sqlite:") + FHome.filePath(QStringLiteral("central.db")),
                               QStringLiteral("--seed"), QStringLiteral("demo"), QStringLiteral("--web-port"), QStringLiteral("0"),
                               QStringLiteral("--page-port"), QStringLiteral("0")});
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            FProcess.waitForReadyRead(100);
            FOutput += FProcess.readAll();
            if (FOutput.contains("chat on")) return true;
            if (FProcess.state() != QProcess::Running) return false;
            QCoreApplication::processEvents();
        }
        return false;
    }

    void stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000)) FProcess.kill();
            FProcess.waitForFinished(1000);
        }
    }

    int port() const { return FPort; }
    QByteArray output() const { return FOutput; }

private:
    QTemporaryDir FHome;
    QProcess FProcess;
    QByteArray FOutput;
    int FPort = 0;
};
