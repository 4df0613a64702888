#pragma once
// The local service (kirune-service) as a process of its own, for the tests,
// benchmarks and screenshot programs that drive a real client against it:
// started in its own temporary folder on free loopback ports (chat, web and
// page servers), on its embedded SQLite database, with or without the demo
// data; stopped (terminated, then killed) when the object goes.
//
// The folder exists from construction on, so a caller may write the
// service's settings file (HomeFile("kirune-service.ini")) before Start.
// Another database (a PostgreSQL URL), the web server off and further
// arguments (an instance of a cluster: --engine, --instance ...) are options.
#include "common/FreePort.h"

#include "platform/base/IniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace kirune::test {

class TServiceProcess {
public:
    struct TOptions {
        bool DemoData = true;    // --seed demo
        bool PageServer = true;  // a page server on a free port (else --page-port 0)
        bool WebServer = true;   // a web server on a free port (else --web-port 0)
        QString Db;              // --db; empty: an SQLite file in the service's folder
        QStringList Args;        // further arguments, after the ones above
        // The service's log lines (its standard error) passed on to ours
        // instead of kept: for a caller that runs no event loop to read them.
        bool ForwardLog = false;
        // TLS with this certificate and key (PEM files): the encrypted chat
        // port on a free port (TlsPort()), the encrypted web and page ports off.
        QString TlsCert, TlsKey;
        int StartTimeoutMs = 30000;
    };

    // parentDir: where the service's folder is made (default: the temporary folder).
    explicit TServiceProcess(const QString &parentDir = QString())
        : FHome(parentDir.isEmpty() ? std::make_unique<QTemporaryDir>()
                                    : std::make_unique<QTemporaryDir>(parentDir + QStringLiteral("/service-XXXXXX")))
    {
    }
    ~TServiceProcess() { Stop(); }

    // False when the program is missing, did not start or did not report
    // "chat on" in time; Output() then says why.
    //
    // The chat server picks its own port (--port 0) and reports it on its
    // first line. The web and page servers cannot (port 0 turns them off):
    // they get ports that were free a moment ago, which a test running in
    // parallel may take before the service binds them. A service that could
    // not bind one ends at once, and is started again on other ports.
    bool Start(const QString &program, const TOptions &options)
    {
        if (program.isEmpty() || !QFile::exists(program)) return false;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            if (StartOnce(program, options)) return true;
            if (FProcess.state() != QProcess::NotRunning || !FOutput.contains("cannot listen")) return false;
        }
        return false;
    }
    bool Start(const QString &program) { return Start(program, TOptions()); }

    void Stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000)) FProcess.kill();
            FProcess.waitForFinished(1000);
        }
    }

    // Ends the process at once (SIGKILL: no goodbye to its clients or peers).
    void Kill()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool Running() const { return FProcess.state() == QProcess::Running; }
    qint64 ProcessId() const { return FProcess.processId(); }

    int ChatPort() const { return FChatPort; }
    int TlsPort() const { return FTlsPort; }
    int WebPort() const { return FWebPort; }
    int PagePort() const { return FPagePort; }
    QString Home() const { return FHome->path(); }
    QString HomeFile(const QString &name) const { return FHome->filePath(name); }
    // The folder the service's FTP account serves (pictures, shared files).
    QString FtpRoot() const { return HomeFile(QStringLiteral("ftp")); }
    // What the process printed so far.
    QByteArray Output() const { return FOutput; }
    // The service's log file and what it printed.
    QByteArray Log() const
    {
        QFile f(HomeFile(QStringLiteral("kirune-service.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() + FOutput : FOutput;
    }

    // Points a client's QZOption.ini at this service: the chat server, and
    // the web ports (pages addressed without a port and ":81/..." go to the
    // web server, ":82/..." to the page server; both answer every path).
    void WriteClientSettings(const QString &qzOptionFile) const
    {
        TIniFile ini(qzOptionFile);
        ini.WriteString(QStringLiteral("Server"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("Server"), QStringLiteral("Port"), FChatPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), FWebPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("PagePort"), FWebPort);
        ini.WriteInteger(QStringLiteral("Web"), QStringLiteral("NavPort"), FPagePort);
    }

private:
    bool StartOnce(const QString &program, const TOptions &options)
    {
        FOutput.clear();
        FChatPort = 0;
        FWebPort = options.WebServer ? FreePort() : 0;
        FPagePort = options.PageServer ? FreePort() : 0;
        QStringList args{QStringLiteral("--home"), FHome->path(), QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--db"),
                         options.Db.isEmpty() ? QStringLiteral("sqlite:") + HomeFile(QStringLiteral("central.db")) : options.Db};
        if (options.DemoData) args << QStringLiteral("--seed") << QStringLiteral("demo");
        const bool tls = !options.TlsCert.isEmpty();
        if (tls) {
            TIniFile ini(HomeFile(QStringLiteral("kirune-service.ini")));
            ini.WriteString(QStringLiteral("Tls"), QStringLiteral("Cert"), options.TlsCert);
            ini.WriteString(QStringLiteral("Tls"), QStringLiteral("Key"), options.TlsKey);
            args << QStringLiteral("--tls-port") << QStringLiteral("0") << QStringLiteral("--web-tls-port")
                 << QStringLiteral("0") << QStringLiteral("--page-tls-port") << QStringLiteral("0");
        }
        args << QStringLiteral("--web-port") << QString::number(FWebPort) << QStringLiteral("--page-port")
             << QString::number(FPagePort) << options.Args;
        FProcess.setProgram(program);
        FProcess.setArguments(args);
        FProcess.setProcessChannelMode(options.ForwardLog ? QProcess::ForwardedErrorChannel : QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000)) return false;
        static const QRegularExpression chatLine(QStringLiteral("chat on [^\\s]*:([0-9]+)"));
        static const QRegularExpression tlsLine(QStringLiteral("encrypted chat on ([0-9]+)"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < options.StartTimeoutMs) {
            // With an event loop, it keeps running meanwhile: a relay of the
            // test in front of the service's database lives on it.
            if (QCoreApplication::instance()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                FProcess.waitForReadyRead(5);
            } else {
                FProcess.waitForReadyRead(100);
            }
            FOutput += FProcess.readAll();
            const QRegularExpressionMatch m = chatLine.match(QString::fromUtf8(FOutput));
            const QRegularExpressionMatch t = tlsLine.match(QString::fromUtf8(FOutput));
            if (m.hasMatch() && (!tls || t.hasMatch())) {
                FChatPort = m.captured(1).toInt();
                FTlsPort = tls ? t.captured(1).toInt() : 0;
                return true;
            }
            if (FProcess.state() != QProcess::Running) {
                FProcess.waitForFinished(1000);
                FOutput += FProcess.readAll();
                return false;
            }
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> FHome;
    QProcess FProcess;
    QByteArray FOutput;
    int FChatPort = 0;
    int FTlsPort = 0;
    int FWebPort = 0;
    int FPagePort = 0;
};

} // namespace kirune::test
