#pragma once
// The local service with its web server and a real FTP server (the restricted
// account of the service's clients) serving the service's FTP folder, for the
// tests of shared files and picture messages.
#include "common/TransferFixture.h"
#include "common/ServiceProcess.h"

#include <QFile>

class TShareService {
public:
    kirune_test::TFtpServer Ftp;
    int ChatPort = 0;
    int WebPort = 0;
    QString Error;

    ~TShareService() { stop(); }

    QString FtpRoot() const { return FService.FtpRoot(); }

    bool start(const QString &program)
    {
        if (!Ftp.start({QStringLiteral("--service-account")}, FtpRoot())) {
            Error = Ftp.Error;
            return false;
        }
        // The service hands this FTP account to its clients.
        QFile ini(FService.HomeFile(QStringLiteral("kirune-service.ini")));
        if (!ini.open(QIODevice::WriteOnly)) return false;
        ini.write(QStringLiteral("[Ftp]\nHost=127.0.0.1\nPort=%1\nUser=%2\nPassword=%3\nRootDir=/\nLocalRoot=%4\n")
                      .arg(Ftp.Port)
                      .arg(Ftp.User, Ftp.Password, FtpRoot())
                      .toUtf8());
        ini.close();
        kirune::test::TServiceProcess::TOptions o;
        o.PageServer = false;
        const bool up = FService.Start(program, o);
        ChatPort = FService.ChatPort();
        WebPort = FService.WebPort();
        if (!up) Error = QString::fromLocal8Bit(FService.Output());
        return up;
    }

    void stop()
    {
        FService.Stop();
        Ftp.stop();
    }
    // Points a client's QZOption.ini at the service (its web port included).
    void WriteClientSettings(const QString &qzOptionFile) const { FService.WriteClientSettings(qzOptionFile); }

private:
    kirune::test::TServiceProcess FService;
};
