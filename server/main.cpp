// kirune-service: the chat server, central database and web pages of the
// Zentavo Kirune system on one machine.
#include "Migrations.h"
#include "Service.h"
#include "ServiceLog.h"
#include "platform/base/IniFile.h"
#include "admin/Signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostInfo>

#include <sys/resource.h>


#include <csignal>
#include <cstdio>

namespace {
// Log lines go to standard error and to HOME/kirune-service.log (rotated by size).
kirune::TServiceLogWriter g_writer;

// Qt calls this on whichever thread logs the message, not just the main one. It does nothing but
// pass the line on, and the writer adds the form, the instance name and the file set in main.
void logHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_writer.log(type, ctx.category, msg);
}
} // namespace

int main(int argc, char **argv)
{
    // The plain UNIX event dispatcher serves thousands of sockets with less
    // overhead per turn than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen when this object is built, so the environment variable above
    // has to be set before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirune-service"));

    // Thousands of clients need thousands of descriptors.
    rlimit lim{};
    // Raises the soft limit to the hard one, which needs no privileges: 1024 of 4096 becomes 4096.
    // A failure is not fatal, and the service then runs with the limit it was given.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Zentavo Kirune local service"));
    p.addHelpOption();
    QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Folder of the service: settings, FTP root, logs."),
                            QStringLiteral("DIR"), QDir::home().filePath(QStringLiteral(".kirune-service")));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Chat port (default 8821)."), QStringLiteral("N"));
    QCommandLineOption db(QStringLiteral("db"), QStringLiteral("Database: sqlite:PATH or a PostgreSQL URL."), QStringLiteral("URL"));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Create the schema and this data set when the database is empty (demo)."),
                            QStringLiteral("NAME"));
    QCommandLineOption webPort(QStringLiteral("web-port"), QStringLiteral("Web server port (default 81, 0 = off)."), QStringLiteral("N"));
    QCommandLineOption pagePort(QStringLiteral("page-port"), QStringLiteral("Page server port (default 82, 0 = off)."), QStringLiteral("N"));
    QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR"));
    QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("Cluster engine: local (default) or redis."), QStringLiteral("NAME"));
    QCommandLineOption redisUrl(QStringLiteral("redis-url"), QStringLiteral("Redis of the cluster: redis://HOST:PORT/DB."), QStringLiteral("URL"));
    QCommandLineOption instance(QStringLiteral("instance"), QStringLiteral("Name of this instance in the cluster (default host:port)."),
                                QStringLiteral("NAME"));
    QCommandLineOption tlsPort(QStringLiteral("tls-port"),
                               QStringLiteral("Encrypted chat port (default [Tls] Port, 8822; used when [Tls] Cert and Key are set)."),
                               QStringLiteral("N"));
    QCommandLineOption webTlsPort(QStringLiteral("web-tls-port"),
                                  QStringLiteral("Encrypted web port (default [Tls] WebPort, 8443; 0 = off; used when [Tls] Cert and Key are set)."),
                                  QStringLiteral("N"));
    QCommandLineOption pageTlsPort(QStringLiteral("page-tls-port"),
                                   QStringLiteral("Encrypted page port (default [Tls] PagePort, 8444; 0 = off; used when [Tls] Cert and Key are set)."),
                                   QStringLiteral("N"));
    QCommandLineOption upgradeDb(QStringLiteral("upgrade-db"),
                                 QStringLiteral("Apply the schema upgrades the central database lacks, then exit."));
    QCommandLineOption adminPort(QStringLiteral("admin-port"),
                                 QStringLiteral("Admin port: /metrics, /livez, /readyz (default [Admin] Port, 0 = off)."),
                                 QStringLiteral("N"));
    p.addOptions({home, port, db, seed, webPort, pagePort, listen, engine, redisUrl, instance, upgradeDb, adminPort, tlsPort, webTlsPort, pageTlsPort});
    // Prints the help or an error for an unknown option and exits by itself, so the code below
    // sees only options that were parsed.
    p.process(app);

    kirune::TServiceOptions o;
    o.home = p.value(home);
    // An option that was not given counts as valid and leaves out untouched, so the default in
    // TServiceOptions stands. "8821" is stored and accepted, "abc" fails to parse, and 70000
    // parses but is out of range. On a failure out may already be overwritten, which does no harm
    // as main then exits with 2.
    auto intOption = [&](const QCommandLineOption &opt, int &out) {
        if (!p.isSet(opt)) return true;
        bool ok = false;
        out = p.value(opt).toInt(&ok);
        return ok && out >= 0 && out <= 65535;
    };
    if (!intOption(port, o.port) || !intOption(webPort, o.webPort) || !intOption(pagePort, o.pagePort)
        || !intOption(adminPort, o.adminPort) || !intOption(tlsPort, o.tlsPort)
        || !intOption(webTlsPort, o.tlsWebPort) || !intOption(pageTlsPort, o.tlsPagePort)) {
        std::fprintf(stderr, "kirune-service: ports must be numbers from 0 to 65535\n");
        return 2;
    }
    // Options without a default give an empty string when absent. For the database that means the
    // settings file decides, as seen below.
    o.dbUrl = p.value(db);
    o.seed = p.value(seed);
    o.listen = p.value(listen);
    o.engine = p.value(engine);
    o.redisUrl = p.value(redisUrl);
    o.instance = p.value(instance);
    if (!o.seed.isEmpty() && o.seed != QLatin1String("demo")) {
        std::fprintf(stderr, "kirune-service: the only seed is \"demo\"\n");
        return 2;
    }

    // The log file is opened in this folder, so it has to be made first.
    QDir().mkpath(o.home);
    // Declared ahead of the service, so it is destroyed after it.
    kirune::TServiceLog logFile;
    // The size of 10 MiB and the count of 3 hold only for start-up; the limits from the settings
    // replace them once the service runs. If the file cannot be opened, the writer gets none and
    // the start goes on.
    if (logFile.open(QDir(o.home).filePath(QStringLiteral("kirune-service.log")), 10 * 1024 * 1024, 3))
        g_writer.setFile(&logFile);
    // The form of the lines and the instance's name are known before the
    // first line, so a collector gets no start-up lines in another form or
    // without a name (the name as the service makes it: [Cluster] Instance,
    // else host name and chat port; a port chosen by the system follows
    // once the service listens).
    const kirune::TIniFile ini(QDir(o.home).filePath(QStringLiteral("kirune-service.ini")));
    QString earlyName = o.instance.isEmpty() ? ini.ReadString(QStringLiteral("Cluster"), QStringLiteral("Instance"), QString()) : o.instance;
    // A name of blanks counts as no name. On a host called alpha without a port option or setting
    // this gives "alpha:8821"; with --port 0 it gives "alpha:0" until the real name is set further
    // down.
    if (earlyName.trimmed().isEmpty())
        earlyName = QHostInfo::localHostName() + QLatin1Char(':') +
                    (o.port >= 0 ? QString::number(o.port) : ini.ReadString(QStringLiteral("Chat"), QStringLiteral("Port"), QStringLiteral("8821")));
    g_writer.setInstance(earlyName);
    kirune::TLogFormat format = kirune::TLogFormat::Plain;
    const QString formatName = ini.ReadString(QStringLiteral("Log"), QStringLiteral("Format"), QStringLiteral("plain"));
    // An unknown format does not stop the start. The result is kept and the warning waits until
    // the service is up.
    const bool formatKnown = kirune::ParseLogFormat(formatName, &format);
    g_writer.setFormat(format);
    // Installed only after the file, name and format are set, as each line logged from here on
    // uses all three.
    qInstallMessageHandler(logHandler);

    // The schema is checked (and upgraded when asked) on a connection of its
    // own before the service opens the database and starts its workers.
    QString error;
    {
        kirune::TServiceSettings dbSettings;
        if (!dbSettings.load(o.home, &error)) {
            std::fprintf(stderr, "kirune-service: %s\n", qPrintable(error));
            return 1;
        }
        // The command line wins over the settings file.
        const QString dbUrl = o.dbUrl.isEmpty() ? dbSettings.dbUrl : o.dbUrl;
        QString message;
        // -1 means that the start goes on. A value of 0 or more ends the program below with that
        // exit code.
        int rc = -1;
        // With this option the service itself is not started: a result of 0 reports on standard
        // output, any other on standard error, and the program ends.
        if (p.isSet(upgradeDb)) {
            rc = kirune::UpgradeSchemaCommand(dbUrl, &message);
            std::fprintf(rc == 0 ? stdout : stderr, "kirune-service: %s\n", qPrintable(message));
        } else {
            // Current, Empty and Upgraded leave rc at -1, so the start continues; an upgrade is
            // only logged. The other three set an exit code, and a schema that is too old can be
            // told from one that is too new by that code alone.
            switch (kirune::CheckSchemaAtStart(dbUrl, dbSettings.dbAutoUpgrade != 0, &message)) {
            case kirune::TSchemaCheck::Current:
            case kirune::TSchemaCheck::Empty: break;
            case kirune::TSchemaCheck::Upgraded: qInfo().noquote() << message; break;
            case kirune::TSchemaCheck::TooOld: rc = kirune::kExitSchemaTooOld; break;
            case kirune::TSchemaCheck::TooNew: rc = kirune::kExitSchemaTooNew; break;
            case kirune::TSchemaCheck::Failed: rc = 1; break;
            }
            // The upgrade command has already printed its message in its own branch, so this
            // prints only for a failed check.
            if (rc > 0) std::fprintf(stderr, "kirune-service: %s\n", qPrintable(message));
        }
        if (rc >= 0) {
            // The handler goes first and the file second. After that no logged line can reach
            // logFile, which is destroyed on return while the global writer lives on.
            qInstallMessageHandler(nullptr);
            g_writer.setFile(nullptr);
            return rc;
        }
    }

    kirune::TService service;
    if (!service.start(o, &error)) {
        std::fprintf(stderr, "kirune-service: %s\n", qPrintable(error));
        // Same order as above, for the same reason: first no more lines, then no more file.
        qInstallMessageHandler(nullptr);
        g_writer.setFile(nullptr);
        return 1;
    }
    // The service has loaded the settings by now, so the log's start-up limits give way to the
    // configured ones.
    logFile.setLimits(service.settings().logMaxBytes, service.settings().logFiles);
    // Replaces the early guess with the name the service settled on, which matters when the system
    // chose the port.
    g_writer.setInstance(service.settings().instance);
    if (!formatKnown) qWarning().noquote() << "[Log] Format must be plain or json; writing plain lines";
    // The ports are asked of the running service and not taken from the options, so they are the
    // ones in use.
    std::printf("kirune-service: chat on %s:%u, web on %u, page on %u, home %s\n",
                qPrintable(service.settings().listen), service.chatPort(), service.webPort(), service.pagePort(),
                qPrintable(service.settings().home));
    if (service.adminPort())
        std::printf("kirune-service: admin on %s:%u\n", qPrintable(service.settings().adminListen), service.adminPort());
    if (service.tlsPort() != 0) std::printf("kirune-service: encrypted chat on %u\n", service.tlsPort());
    if (service.webTlsPort() != 0 || service.pageTlsPort() != 0)
        std::printf("kirune-service: encrypted web on %u, page on %u\n", service.webTlsPort(), service.pageTlsPort());
    // Standard output is buffered in full when it goes to a pipe or file. Without the flush a
    // program waiting for these lines would not see them while the service runs.
    std::fflush(stdout);
    // With an admin port (a balancer checks /readyz there), SIGTERM (systemctl
    // stop) drains: see TService::beginDrain. Without one, or on a second
    // SIGTERM or SIGINT, the service ends at once.
    kirune::TSignalWatcher signalWatcher([&service](int sig) {
        // The first SIGTERM starts the drain, and quit() follows when it is done. A second one
        // finds draining() true and takes the other branch. The watcher is declared after the
        // service and so destroyed before it, which keeps this reference valid for as long as the
        // watcher exists.
        if (sig == SIGTERM && service.adminPort() && !service.draining())
            service.beginDrain([] { QCoreApplication::quit(); });
        else QCoreApplication::quit();
    });
    const int rc = app.exec();
    // Lines logged from here on, such as those while the service is being destroyed, go to Qt's
    // default handler and no longer to the log file.
    qInstallMessageHandler(nullptr);
    g_writer.setFile(nullptr);
    return rc;
}
