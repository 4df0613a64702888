/*
 * Brings a whole service up in one call and later winds it down step by step. start() lays the
 * options over the loaded settings, opens the database, then builds the connection budget, chat
 * server, encrypted listener, web and page servers and admin server in that order, because later
 * parts are handed earlier ones. The settings double as shared state: ports picked at run time are
 * written back there for the getters to report. beginDrain() stops new chat connections and lets a
 * timer drive drainTick() until the sessions are gone or the time is up.
 */
#include "Service.h"

#include "admin/AdminServer.h"
#include "platform/base/CodePage.h"

#include <QHostInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcService, "kirune.service")

namespace kirune {

TService::TService(QObject *parent) : QObject(parent) {}

// Users go before what they use: admin, web and page servers were all handed the chat server. The
// encrypted listener is closed before the chat server dies because its callback holds a raw
// pointer to it, yet it is destroyed afterwards.
TService::~TService()
{
    m_admin.reset();
    m_page.reset();
    m_web.reset();
    if (m_tls) m_tls->close();
    m_chat.reset();
    m_tls.reset();
    m_bus.reset();
    m_db.close();
}

// On false, whatever was already built stays in place until the destructor runs.
bool TService::start(const TServiceOptions &o, QString *error)
{
    if (!m_settings.load(o.home, error)) return false;
    // Zero counts as given, so the test is >= 0 and only a negative number keeps the configured
    // port.
    if (o.port >= 0) m_settings.port = o.port;
    if (o.webPort >= 0) m_settings.webPort = o.webPort;
    if (o.pagePort >= 0) m_settings.pagePort = o.pagePort;
    if (!o.dbUrl.isEmpty()) m_settings.dbUrl = o.dbUrl;
    if (!o.listen.isEmpty()) m_settings.listen = o.listen;
    if (!o.engine.isEmpty()) m_settings.clusterEngine = o.engine;
    if (!o.redisUrl.isEmpty()) m_settings.redisUrl = o.redisUrl;
    if (!o.instance.isEmpty()) m_settings.instance = o.instance;
    if (o.adminPort >= 0) m_settings.adminPort = o.adminPort;
    // The admin port is for operators only: never one of the public ports.
    if (const int a = m_settings.adminPort;
        a > 0 && (a == m_settings.port || a == m_settings.webPort || a == m_settings.pagePort)) {
        if (error) *error = QStringLiteral("[Admin] Port %1 is a public port of the service; choose another").arg(a);
        return false;
    }
    // With port 0 this yields a provisional name such as "host:0", corrected once the chat server
    // is listening.
    if (m_settings.instance.trimmed().isEmpty())
        m_settings.instance = QHostInfo::localHostName() + QLatin1Char(':') + QString::number(m_settings.port);
    // This first bus is not started yet; a bad cluster configuration ends the start before the
    // database is touched.
    m_bus = MakeClusterBus(m_settings, error);
    if (!m_bus) return false;
    if (!TCodePage::setName(m_settings.codePage.toLatin1())) {
        if (error) *error = QStringLiteral("unknown code page %1").arg(m_settings.codePage);
        return false;
    }
    if (!m_db.open(m_settings.dbUrl, error)) return false;
    // The seed is looked at only here, so it has no effect on a database that already has its
    // tables.
    if (m_db.isEmpty()) {
        if (!m_db.createSchema(error)) return false;
        if (!o.seed.isEmpty() && !m_db.seed(o.seed, error)) return false;
        qCInfo(lcService) << "created the central tables" << (o.seed.isEmpty() ? "" : "with the demo data");
    }
    const QHostAddress address(m_settings.listen);
    m_budget = std::make_unique<TConnectionBudget>(m_settings.maxConnections);
    m_chat = std::make_unique<TChatServer>(m_settings, m_db);
    m_chat->setConnectionBudget(m_budget.get());
    if (o.tlsPort >= 0) m_settings.tlsPort = o.tlsPort;
    // One of the two is enough to count as TLS, so a lone certificate still reaches load() instead
    // of being ignored.
    const bool tls = !m_settings.tlsCert.trimmed().isEmpty() || !m_settings.tlsKey.trimmed().isEmpty();
    if (m_settings.tlsPlain != 0) {
        if (!m_chat->listen(address, quint16(m_settings.port), error)) return false;
    } else if (!tls) {
        if (error) *error = QStringLiteral("[Tls] Plain=0 turns the plain chat port off, but [Tls] Cert and Key are not set");
        return false;
    } else {
        m_chat->loadTrustedProxies();
        qCInfo(lcService) << "the plain chat port is off ([Tls] Plain=0)";
    }
    if (tls) {
        // Both files or neither: a half-configured TLS port is an error, never
        // a service that quietly speaks only plain text.
        TChatServer *chat = m_chat.get();
        m_tls = std::make_unique<TTlsListener>([chat](QTcpSocket *sock) { chat->adoptConnection(sock); });
        if (!m_tls->load(m_settings.tlsCert.trimmed(), m_settings.tlsKey.trimmed(), error)) return false;
        m_tls->setMaxPendingConnections(4096);
        // A burst of connections waits in the kernel's queue instead of being
        // dropped and retried by the peers seconds later.
        m_tls->setListenBacklogSize(1024);
        // A negative port becomes 0, any free one; cast directly, -1 would turn into 65535.
        if (!m_tls->listen(address, quint16(qMax(0, m_settings.tlsPort)))) {
            if (error) *error = QStringLiteral("cannot listen for the encrypted chat port %1: %2").arg(m_settings.tlsPort).arg(m_tls->errorString());
            return false;
        }
        qCInfo(lcService) << "encrypted chat port" << m_tls->serverPort();
    }
    // Replaces only a name ending in ":0", so a configured name without that ending is kept.
    if (o.port == 0 && o.instance.isEmpty() && m_settings.instance.endsWith(QLatin1String(":0")))
        m_settings.instance = QHostInfo::localHostName() + QLatin1Char(':') + QString::number(m_chat->port());
    if (m_bus->shared()) {
        // The name may have changed with the real port: make the bus again.
        m_bus = MakeClusterBus(m_settings, error);
        if (!m_bus) return false;
        m_chat->setClusterBus(m_bus.get());
        m_bus->start();
    }
    // The web and page servers: the plain port unless [Tls] Plain=0, the
    // encrypted one beside it (same certificate as the chat) when TLS is set.
    // A server turned off on the command line (--web-port 0) is off on both
    // ports unless its encrypted port is given there too.
    if (o.tlsWebPort >= 0) m_settings.tlsWebPort = o.tlsWebPort;
    else if (o.webPort == 0) m_settings.tlsWebPort = 0;
    if (o.tlsPagePort >= 0) m_settings.tlsPagePort = o.tlsPagePort;
    else if (o.pagePort == 0) m_settings.tlsPagePort = 0;
    if (!tls) m_settings.tlsWebPort = m_settings.tlsPagePort = 0;
    // Starts one server with a plain port, an encrypted port or both. Both ports are references
    // into the settings and end up holding the real number, or 0 when off. With plain ports
    // allowed and TLS set, 8080 and 0 give plain only, 0 and 8443 encrypted only. With neither, it
    // returns true and the server stays null.
    auto startWeb = [&](std::unique_ptr<TWebServer> &server, int &port, int &tlsPort, const char *what) {
        bool plain = m_settings.tlsPlain != 0;
        if (o.freeWebPorts) {
            port = 0;
            tlsPort = 0;
        } else if (port <= 0) {
            plain = false;
        }
        const bool encrypted = tls && (o.freeWebPorts || tlsPort > 0);
        // Cleared before the early return, so that a port configured but not opened never reads as
        // in use.
        if (!plain) port = 0;
        if (!plain && !encrypted) return true;
        server = std::make_unique<TWebServer>(m_settings, *m_chat, m_budget.get());
        if (plain) {
            const quint16 got = server->listen(address, quint16(port));
            if (got == 0) {
                if (error) *error = QStringLiteral("cannot listen for the %1 server on port %2").arg(QLatin1String(what)).arg(port);
                return false;
            }
            port = got;
        }
        if (encrypted) {
            // m_tls exists here: encrypted implies tls, and that branch has already built the
            // listener.
            const quint16 got = server->listenTls(address, quint16(qMax(0, tlsPort)), m_tls->configuration());
            if (got == 0) {
                if (error) *error = QStringLiteral("cannot listen for the encrypted %1 server on port %2").arg(QLatin1String(what)).arg(tlsPort);
                return false;
            }
            tlsPort = got;
        } else {
            tlsPort = 0;
        }
        return true;
    };
    if (!startWeb(m_web, m_settings.webPort, m_settings.tlsWebPort, "web")) return false;
    if (!startWeb(m_page, m_settings.pagePort, m_settings.tlsPagePort, "page")) return false;
    // Ports given as 0 take a free one; the answers of the login carry the real one.
    if (o.port == 0) m_settings.port = m_chat->port();
    if (o.freeWebPorts && o.adminPort < 0) m_settings.adminPort = -1; // tests: any free port
    if (m_settings.adminPort != 0) {
        // Second check, now against the ports really in use: a public server told to take a free
        // port may have been given this number. A negative value skips it and takes a free port
        // below.
        const int p = m_settings.adminPort;
        if (p > 0 && (p == int(chatPort()) || p == int(webPort()) || p == int(pagePort()))) {
            if (error) *error = QStringLiteral("[Admin] Port %1 is a public port of the service; choose another").arg(p);
            return false;
        }
        m_admin = std::make_unique<TAdminServer>(m_settings, m_chat.get(), m_bus.get());
        const QHostAddress adminAddress(m_settings.adminListen);
        if (adminAddress.isNull()) {
            if (error) *error = QStringLiteral("[Admin] Listen is not an address: %1").arg(m_settings.adminListen);
            return false;
        }
        const quint16 got = m_admin->listen(adminAddress, quint16(qMax(0, p)));
        if (got == 0) {
            if (error) *error = QStringLiteral("cannot listen for the admin server on port %1").arg(p);
            return false;
        }
        m_settings.adminPort = got;
    }
    return true;
}

quint16 TService::chatPort() const
{
    return m_chat ? m_chat->port() : 0;
}

quint16 TService::tlsPort() const
{
    return m_tls && m_tls->isListening() ? m_tls->serverPort() : 0;
}

// Reads the settings because startWeb stored the real port there; an encrypted-only server gives
// 0.
quint16 TService::webPort() const
{
    return m_web ? quint16(qMax(0, m_settings.webPort)) : 0;
}

quint16 TService::adminPort() const
{
    return m_admin ? m_admin->port() : 0;
}

// Only the first call counts; a later one returns at once and its quit is dropped. With
// DrainSeconds at 0 the direct drainTick() call runs quit before this returns.
void TService::beginDrain(std::function<void()> quit)
{
    if (m_draining) return;
    m_draining = true;
    m_quit = std::move(quit);
    qCInfo(lcService) << "draining: no new chat connections; exit within" << m_settings.adminDrainSeconds << "s";
    if (m_admin) m_admin->setDraining(true);
    if (m_chat) m_chat->stopAccepting();
    if (m_tls) m_tls->close();  // the encrypted chat port takes no new connections either
    m_drainClock.start();
    QObject::connect(&m_drainTick, &QTimer::timeout, this, [this] { drainTick(); });
    // drainTick() divides by the same 200 ms to count its remaining turns; change both together.
    m_drainTick.start(200);
    drainTick();
}

void TService::drainTick()
{
    const qint64 total = qint64(qMax(0, m_settings.adminDrainSeconds)) * 1000;
    const qint64 elapsed = m_drainClock.elapsed();
    const int left = m_chat ? m_chat->sessionCount() : 0;
    // The first quarter (at most 5 s) gives the balancer's checks time to see
    // 503, even with nobody left; then the sessions go evenly over the rest,
    // ending a second early.
    const qint64 grace = qMin<qint64>(5000, total / 4);
    if ((left == 0 && elapsed >= grace) || elapsed >= total) {
        m_drainTick.stop();
        qCInfo(lcService) << "drained:" << left << "sessions left at exit";
        if (m_quit) {
            // Moved out and cleared before the call, so quit cannot run twice.
            auto quit = std::move(m_quit);
            m_quit = nullptr;
            quit();
        }
        return;
    }
    if (elapsed < grace) return;
    const qint64 end = qMax(grace, total - 1000);
    // With 30 s in total, grace is 5 s and end 29 s. At 5 s there are 24000 / 200 = 120 ticks
    // left, so 601 sessions close 6 at a time, rounded up. Past the end the minimum of 1 closes
    // all that remain.
    const qint64 ticksLeft = qMax<qint64>(1, (end - elapsed) / 200);
    // m_chat is set here: without it left is 0, and one of the two returns above has been taken.
    m_chat->closeSessions(int((left + ticksLeft - 1) / ticksLeft), QStringLiteral("draining"));
}

quint16 TService::pagePort() const
{
    return m_page ? quint16(qMax(0, m_settings.pagePort)) : 0;
}

quint16 TService::webTlsPort() const
{
    return m_web ? m_web->tlsPort() : 0;
}

quint16 TService::pageTlsPort() const
{
    return m_page ? m_page->tlsPort() : 0;
}

} // namespace kirune
