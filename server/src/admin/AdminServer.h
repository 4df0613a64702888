#pragma once
// The admin port ([Admin] Listen/Port, 127.0.0.1 by default, never one of the
// public ports): /metrics in the Prometheus text format, /livez (the event
// loop answers) and /readyz (ready for new users: not draining, the central
// database answers a cheap query within a bound, and on the redis engine the
// bus is connected). /metrics wants "Authorization: Bearer TOKEN" when
// [Admin] Token is set; the health answers tell nothing but ready or not.
//
// The database check runs on a thread of its own with a connection of its
// own, so that a database that hangs never holds the event loop; the answer
// waits for it at most the check bound and is 503 past it.
#include "HttpServer.h"
#include "admin/Metrics.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace kirune {

class TClusterBus;
class TChatServer;
struct TServiceSettings;

// Checks the central database from a worker thread; results come back on the
// thread that created the probe. Checks asked for while one runs share its result.
class TDbProbe : public QObject {
    Q_OBJECT
public:
    // `url` as [Database] Url; `boundMs`: a check not answered by then fails.
    TDbProbe(const QString &url, int boundMs, QObject *parent = nullptr);
    ~TDbProbe() override;
    // `done(ok, reason)`, reason empty when ok; never a secret in it.
    void check(std::function<void(bool, const QByteArray &)> done);

private:
    void finish(quint64 round, bool ok, const QByteArray &why);
    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    QString m_url;
    int m_boundMs;
    quint64 m_round = 0;         // the check in progress (or the last)
    bool m_running = false;      // the worker has not answered the last check yet
    QTimer m_bound;
    std::vector<std::function<void(bool, const QByteArray &)>> m_waiting;
};

class TAdminServer : public QObject {
    Q_OBJECT
public:
    TAdminServer(const TServiceSettings &settings, TChatServer *chat, TClusterBus *bus, QObject *parent = nullptr);
    ~TAdminServer() override;

    // The port listened on, 0 when listening failed.
    quint16 listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_port; }

    // After SIGTERM: /readyz answers 503 from now on.
    void setDraining(bool on) { m_draining = on; }
    bool draining() const { return m_draining; }

    // The bus may be made again after the chat port is known.
    void setClusterBus(TClusterBus *bus) { m_bus = bus; }

private:
    THttpResponse handle(const THttpRequest &r);
    // On the HTTP thread: hands the request to handle() on this object's
    // thread and the answer back.
    THttpResponse relay(const THttpRequest &r);
    bool authorized(const THttpRequest &r) const;
    void writeServiceGauges(metrics::TTextWriter &w) const;

    const TServiceSettings &m_settings;
    TChatServer *m_chat;
    TClusterBus *m_bus;
    // The admin port's connections are served on a thread of their own: the
    // chat server's event loop polls every chat connection on each turn (tens
    // of milliseconds for a request's several turns with ten thousand users
    // on line), so it only takes the one turn that answers.
    QThread m_httpThread;
    QObject *m_httpContext = nullptr; // lives on m_httpThread
    std::unique_ptr<THttpServer> m_http; // made, used and destroyed on m_httpThread
    std::unique_ptr<TDbProbe> m_probe;
    int m_collector = 0;
    quint16 m_port = 0;
    bool m_draining = false;
    bool m_lastReady = true; // for one log line when readiness changes
};

} // namespace kirune
