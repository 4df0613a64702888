// kirune-service: the chat server, central database and web pages of the
// Zentavo Kirune system on one machine.
#include "Service.h"
#include "ServiceLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <sys/resource.h>

#include <QDateTime>
#include <QFile>
#include <QMutex>

#include <cstdio>

namespace {
// Log lines go to standard error and to HOME/kirune-service.log (rotated by size).
kirune::TServiceLog *g_log = nullptr;
QMutex g_logLock;

void logHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    static const char *const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const QByteArray line = QStringLiteral("%1 %2 %3: %4\n")
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     QLatin1String(kinds[qBound(0, int(type), 4)]),
                                     QLatin1String(ctx.category ? ctx.category : "default"), msg)
                                .toUtf8();
    QMutexLocker lock(&g_logLock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (g_log) g_log->write(line);
}
} // namespace

int main(int argc, char **argv)
{
    // The plain UNIX event dispatcher serves thousands of sockets with less
    // overhead per turn than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirune-service"));

    // Thousands of clients need thousands of descriptors.
    rlimit lim{};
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
    p.addOptions({home, port, db, seed, webPort, pagePort, listen, engine, redisUrl, instance, tlsPort});
    p.process(app);

    kirune::TServiceOptions o;
    o.home = p.value(home);
    auto intOption = [&](const QCommandLineOption &opt, int &out) {
        if (!p.isSet(opt)) return true;
        bool ok = false;
        out = p.value(opt).toInt(&ok);
        return ok && out >= 0 && out <= 65535;
    };
    if (!intOption(port, o.port) || !intOption(webPort, o.webPort) || !intOption(pagePort, o.pagePort)
        || !intOption(tlsPort, o.tlsPort)) {
        std::fprintf(stderr, "kirune-service: ports must be numbers from 0 to 65535\n");
        return 2;
    }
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

    QDir().mkpath(o.home);
    kirune::TServiceLog logFile;
    if (logFile.open(QDir(o.home).filePath(QStringLiteral("kirune-service.log")), 10 * 1024 * 1024, 3))
        g_log = &logFile;
    qInstallMessageHandler(logHandler);

    kirune::TService service;
    QString error;
    if (!service.start(o, &error)) {
        std::fprintf(stderr, "kirune-service: %s\n", qPrintable(error));
        return 1;
    }
    logFile.setLimits(service.settings().logMaxBytes, service.settings().logFiles);
    std::printf("kirune-service: chat on %s:%u, web on %u, page on %u, home %s\n",
                qPrintable(service.settings().listen), service.chatPort(), service.webPort(), service.pagePort(),
                qPrintable(service.settings().home));
    if (service.tlsPort() != 0) std::printf("kirune-service: encrypted chat on %u\n", service.tlsPort());
    std::fflush(stdout);
    const int rc = app.exec();
    qInstallMessageHandler(nullptr);
    g_log = nullptr;
    return rc;
}
