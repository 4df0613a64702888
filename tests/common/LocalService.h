#pragma once
// The local service with the demo data, as the shell's tests and screenshots
// use it (tests/common/ServiceProcess.h): port() is the chat port;
// WriteClientSettings points a client's QZOption.ini at the service.
#include "common/ServiceProcess.h"

class TLocalService {
public:
    // False when the program is missing or did not come up.
    bool start(const QString &program)
    {
        kirune::test::TServiceProcess::TOptions o;
        o.StartTimeoutMs = 20000;
        return FService.Start(program, o);
    }
    // With TLS: the encrypted chat port (tlsPort()) with this certificate and key.
    bool startTls(const QString &program, const QString &cert, const QString &key)
    {
        kirune::test::TServiceProcess::TOptions o;
        o.StartTimeoutMs = 20000;
        o.TlsCert = cert;
        o.TlsKey = key;
        return FService.Start(program, o);
    }
    void stop() { FService.Stop(); }
    int tlsPort() const { return FService.TlsPort(); }

    int port() const { return FService.ChatPort(); }
    int webPort() const { return FService.WebPort(); }
    int pagePort() const { return FService.PagePort(); }
    QString ftpRoot() const { return FService.FtpRoot(); }
    void WriteClientSettings(const QString &qzOptionFile) const { FService.WriteClientSettings(qzOptionFile); }
    QByteArray output() const { return FService.Output(); }

private:
    kirune::test::TServiceProcess FService;
};
