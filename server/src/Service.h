#pragma once
// The whole service in one object: settings, database, chat server, web and
// page servers. main() and the integration tests start it the same way.
#include "ChatServer.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"
#include "TlsListener.h"
#include "WebServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace kirune {

struct TServiceOptions {
    QString home;
    int port = -1;      // -1: from the settings
    int webPort = -1;   // 0: do not start
    int pagePort = -1;  // 0: do not start
    QString dbUrl;      // empty: from the settings
    QString seed;       // "demo" seeds an empty database
    QString listen;     // empty: from the settings
    bool freeWebPorts = false; // tests: web and page servers on any free port
    QString engine;     // cluster engine ("local" | "redis"); empty: from the settings
    QString redisUrl;   // empty: from the settings
    QString instance;   // empty: from the settings (default host name and chat port)
    int adminPort = -1; // -1: from the settings ([Admin] Port, 0 = none); with freeWebPorts any free port
    int tlsPort = -1;   // -1: from the settings; 0: any free port
    int tlsWebPort = -1;  // encrypted web port: -1 from the settings ([Tls] WebPort), or off with webPort 0; with freeWebPorts any free port
    int tlsPagePort = -1; // encrypted page port, likewise ([Tls] PagePort)
};

class TAdminServer;

class TService : public QObject {
public:
    explicit TService(QObject *parent = nullptr);
    ~TService() override;

    bool start(const TServiceOptions &options, QString *error);

    TServiceSettings &settings() { return m_settings; }
    TServiceDb &db() { return m_db; }
    TChatServer *chat() { return m_chat.get(); }
    TConnectionBudget *connectionBudget() { return m_budget.get(); }
    TClusterBus *clusterBus() { return m_bus.get(); }
    // The plain chat port (0 when it is off) and the encrypted one (0 when off).
    quint16 chatPort() const;
    quint16 tlsPort() const;
    quint16 webPort() const;
    quint16 pagePort() const;
    // The encrypted web and page ports (0 when off).
    quint16 webTlsPort() const;
    quint16 pageTlsPort() const;
    quint16 adminPort() const;
    TAdminServer *admin() { return m_admin.get(); }

    // After SIGTERM: no new chat connections, /readyz answers 503, and once
    // the balancer has had time to notice, the sessions are closed a few at a
    // time (their users reconnect to another instance); `quit` is called when
    // none is left or [Admin] DrainSeconds after the start, whichever is first.
    void beginDrain(std::function<void()> quit);
    bool draining() const { return m_draining; }

private:
    TServiceSettings m_settings;
    TServiceDb m_db;
    std::unique_ptr<TConnectionBudget> m_budget; // chat and web connections together
    std::unique_ptr<TClusterBus> m_bus;
    // Declared before the chat server: the encrypted sockets are its children
    // and outlive the sessions that use them.
    std::unique_ptr<TTlsListener> m_tls;
    std::unique_ptr<TChatServer> m_chat;
    std::unique_ptr<TWebServer> m_web;
    std::unique_ptr<TWebServer> m_page;
    std::unique_ptr<TAdminServer> m_admin;
    bool m_draining = false;
    QTimer m_drainTick;
    QElapsedTimer m_drainClock;
    std::function<void()> m_quit;
    void drainTick();
};

} // namespace kirune
