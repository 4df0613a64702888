#pragma once
// The local service with its web server and a real FTP server (the restricted
// account of the service's clients) serving the service's FTP folder, for the
// tests of shared files and picture messages.
#include "TransferFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class TShareService {
public:
    kirune_test::TFtpServer Ftp;
    int ChatPort = 0;
    int WebPort = 0;
    QString Error;

    ~TShareService() { stop(); }

    QString FtpRoot() const { return FHome.filePath(QStringLiteral("ftp")); }

    bool start(const QString &program)
    {
        if (!Ftp.start({QStringLiteral("--service-account")}, FtpRoot())) {
            Error = Ftp.Error;
            return false;
        }
        // The service hands this FTP account to its clients.
        QFile ini(FHome.filePath(QStringLiteral("kirune-service.ini")));
        if (!ini.open(QIODevice::WriteOnly)) return false;
        ini.write(QStringLiteral("[Ftp]\nHost=127.0.0.1\nPort=%1\nUser=%2\nPassword=%3\nRootDir=/\nLocalRoot=%4\n")
                      .arg(Ftp.Port)
                      .arg(Ftp.User, Ftp.Password, FtpRoot())
                      .toUtf8());
        ini.close();
        ChatPort = kirune_test::freePort();
        WebPort = kirune_test::freePort();
        FProcess.setProgram(program);
        FProcess.setArguments({QStringLiteral("--home"), FHome.path(), QStringLiteral("--port"), QString::number(ChatPort),
                               QStringLiteral("--db"), QStringLiteral("sqlite:") + FHome.filePath(QStringLiteral("central.db")),
                               QStringLiteral("--seed"), QStringLiteral("demo"), QStringLiteral("--web-port"),
                               QString::number(WebPort), QStringLiteral("--page-port"), QStringLiteral("0")});
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            FProcess.waitForReadyRead(100);
            FOutput += FProcess.readAll();
            if (FOutput.contains("chat on")) return true;
            if (FProcess.state() != QProcess::Running) break;
            QCoreApplication::processEvents();
        }
        Error = QString::fromLocal8Bit(FOutput);
        return false;
    }

    void stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000)) FProcess.kill();
            FProcess.waitForFinished(1000);
        }
        Ftp.stop();
    }

private:
    QTemporaryDir FHome;
    QProcess FProcess;
    QByteArray FOutput;
};
