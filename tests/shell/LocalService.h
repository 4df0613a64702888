#pragma once
// Starts the local service (kirune-service) with the demo data on a free
// loopback port, its web and page servers on free ports too, in its own
// temporary folder, for tests and screenshots. WriteClientSettings points a
// client's QZOption.ini at all of them.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QCoreApplication>

#include "platform/base/IniFile.h"

class TLocalService {
public:
    ~TLocalService() { stop(); }

    // False when the program is missing or did not come up.
    bool start(const QString &program)
    {
        if (program.isEmpty() || !QFile::exists(program)) return false;
        auto freePort = [] {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            return int(probe.serverPort());
        };
        FPort = freePort();
        FWebPort = freePort();
        FPagePort = freePort();
        FProcess.setProgram(program);
        FProcess.setArguments({QStringLiteral("--home"), FHome.path(), QStringLiteral("--port"), QString::number(FPort),
                               QStringLiteral("--db"), QStringLiteral("sqlite:") + FHome.filePath(QStringLiteral("central.db")),
                               QStringLiteral("--seed"), QStringLiteral("demo"), QStringLiteral("--web-port"), QString::number(FWebPort),
                               QStringLiteral("--page-port"), QString::number(FPagePort)});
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
    int webPort() const { return FWebPort; }
    int pagePort() const { return FPagePort; }
    QString ftpRoot() const { return FHome.filePath(QStringLiteral("ftp")); }

    // The chat server and the web ports into a client's QZOption.ini: pages
    // addressed without a port and ":81/..." go to the web server, ":82/..."
    // to the page server (both answer every path).
    void WriteClientSettings(const QString &qzOptionFile) const
    {
        kirune::TIniFile ini(qzOptionFile);
        ini.WriteString(QStringLiteral("Server"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("Server"), QStringLiteral("Port"), FPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), FWebPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("PagePort"), FWebPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("NavPort"), FPagePort);
    }
    QByteArray output() const { return FOutput; }

private:
    QTemporaryDir FHome;
    QProcess FProcess;
    QByteArray FOutput;
    int FPort = 0;
    int FWebPort = 0;
    int FPagePort = 0;
};
