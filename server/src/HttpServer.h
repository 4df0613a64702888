#pragma once
// A small HTTP/1.1 server on QTcpServer for the service's web and page
// servers. It reads a request under fixed bounds (request line, header block,
// body: 414, 431 and 413 answers, then the connection closes), gives each
// request a deadline from its first byte (408), counts connections per source
// address and against the service's connection budget, and streams files from
// disk in chunks as the peer takes them, so a file of any size never sits whole
// in memory. Keep-alive and HEAD are supported; request bodies must carry a
// Content-Length. Every answer carries "Referrer-Policy: no-referrer" and
// "X-Content-Type-Options: nosniff" (browsers take the given type as it is).
// Beside its plain port the server can listen on an encrypted one (TLS with
// the service's certificate): the same bounds and deadlines hold there, and a
// handshake that never finishes is closed at the request deadline like any
// request that never arrives.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include "Guards.h"
#include "ProxyHeader.h"

class QSslConfiguration;
class QTcpSocket;

namespace kirune {

class TTlsListener;

struct TServiceSettings;

class THttpRequest {
public:
    enum class Method { Unknown, Get, Head, Post, Put, Delete, Options };

    Method method() const { return m_method; }
    const QUrl &url() const { return m_url; }
    QUrlQuery query() const { return QUrlQuery(m_url); }
    const QByteArray &body() const { return m_body; }
    // The value of a header (name in any case); empty when absent.
    QByteArray value(const QByteArray &name) const;
    const QHostAddress &peer() const { return m_peer; }
    // True when the request came over the encrypted port.
    bool secure() const { return m_secure; }

private:
    friend class THttpConnection;
    Method m_method = Method::Unknown;
    QUrl m_url;
    QByteArray m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers; // names in lower case
    QHostAddress m_peer;
    bool m_secure = false;
};

struct THttpResponse {
    int status = 200;
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
    // When set, the answer is this file's content, read from disk as it is sent.
    QString file;
    QList<QPair<QByteArray, QByteArray>> headers;
    // When set, the answer comes later (work on another thread): the
    // connection reads nothing more and calls this once with a function that
    // sends the answer. Call that function on the server's thread; once the
    // connection has gone it does nothing. No other field of this response is used.
    using TSend = std::function<void(const THttpResponse &)>;
    std::function<void(TSend)> later;
};

class THttpConnection;

class THttpServer : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<THttpResponse(const THttpRequest &)>;

    // `settings` gives the bounds ([Web]) at the moment they are applied;
    // `budget` is shared by every server of the service (may be null).
    THttpServer(const TServiceSettings &settings, TConnectionBudget *budget, THandler handler,
                QObject *parent = nullptr);
    ~THttpServer() override;

    // The port listened on, 0 when listening failed.
    quint16 listen(const QHostAddress &address, quint16 port);
    // The encrypted port (0 when listening failed): TLS with `conf` (the
    // server side of the handshake with the certificate and key), then the
    // same requests as on the plain port. Either port may be the only one.
    quint16 listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &conf);
    quint16 tlsPort() const;
    // Stops taking new connections on both ports.
    void close();
    // Whether connections from [Cluster] TrustedProxies must open with a PROXY
    // header (on by default; off for a port the balancer only checks).
    void setProxyHeaders(bool on) { m_proxyHeaders = on; }
    // Answers leave without waiting to be joined with later bytes (small
    // answers that must come back fast, such as health checks).
    void setLowDelay(bool on) { m_lowDelay = on; }

    static QByteArray statusText(int status);

private:
    friend class THttpConnection;
    void onNewConnection();
    // Counts and takes over an accepted connection (or refuses it).
    void adopt(QTcpSocket *socket, bool secure);
    void tick();
    void forget(THttpConnection *c);
    qint64 now() const { return m_clock.elapsed(); }
    void logLimited(const QString &line);

    const TServiceSettings &m_settings;
    TConnectionBudget *m_budget;
    THandler m_handler;
    QTcpServer m_server;
    std::unique_ptr<TTlsListener> m_tls;
    QTimer m_tick;
    QElapsedTimer m_clock;
    QSet<THttpConnection *> m_connections;
    TAddressCounter m_perAddress;
    TTrustedProxies m_trustedProxies;
    bool m_proxyHeaders = true;
    bool m_lowDelay = false;
    TLogBudget m_log;
};

} // namespace kirune
