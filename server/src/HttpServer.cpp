#include "HttpServer.h"

#include "ServiceSettings.h"
#include "TlsListener.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

Q_LOGGING_CATEGORY(lcHttp, "kirune.service.http")

namespace kirune {

namespace {
// A file answer keeps at most this much queued in the socket; the rest is read
// from disk as the peer takes it.
constexpr qint64 kFileQueueBytes = 256 * 1024;
constexpr qint64 kFileChunkBytes = 64 * 1024;
// Bytes of incoming data the socket holds before the kernel makes the peer wait.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// Headers in one request.
constexpr int kMaxHeaderLines = 100;
// After an error answer: how long the peer may take to read it before the
// connection is cut.
constexpr int kLingerMs = 3000;
} // namespace

QByteArray THttpRequest::value(const QByteArray &name) const
{
    const QByteArray want = name.toLower();
    for (const auto &h : m_headers)
        if (h.first == want) return h.second;
    return {};
}

// One connection: reads requests one after the other, answers each, streams
// file answers, closes on errors and time-outs.
class THttpConnection : public QObject {
public:
    enum class State { Head, Body, Waiting, Sending, Closing };

    // `proxied`: from a trusted balancer, whose PROXY header names the
    // client before the first request; until then nothing is counted for an address.
    // `secure`: an encrypted connection (a QSslSocket whose handshake has
    // begun); the request deadline runs from now, so it bounds the handshake too.
    THttpConnection(THttpServer *server, QTcpSocket *socket, const QString &address, bool proxied, bool secure)
        : QObject(server), m_server(server), m_socket(socket), m_ssl(secure ? qobject_cast<QSslSocket *>(socket) : nullptr),
          m_address(address), m_awaitingProxy(proxied), m_counted(!proxied)
    {
        socket->setParent(this);
        socket->setReadBufferSize(kReadBufferBytes);
        m_request.m_peer = socket->peerAddress();
        m_request.m_secure = m_ssl != nullptr;
        restartDeadline();
        connect(socket, &QTcpSocket::readyRead, this, &THttpConnection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &THttpConnection::onBytesWritten);
        // Encrypted bytes leave later than the plain ones are taken: the queue
        // and the end of an answer are measured on what has really left.
        if (m_ssl) connect(m_ssl, &QSslSocket::encryptedBytesWritten, this, &THttpConnection::onBytesWritten);
        connect(socket, &QTcpSocket::disconnected, this, &THttpConnection::finish);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
    }

    const QString &address() const { return m_address; }
    bool counted() const { return m_counted; }

    // Called once a second by the server.
    void tick(qint64 nowMs)
    {
        const qint64 limit = qint64(m_server->m_settings.webRequestTimeoutSeconds) * 1000;
        switch (m_state) {
        case State::Head:
        case State::Body:
            if (nowMs < m_deadlineMs) return;
            if (m_buffer.isEmpty() && m_state == State::Head) {
                // An idle kept-alive connection: nothing to answer.
                finish();
                return;
            }
            fail(408);
            return;
        case State::Waiting:
            // The handler's work on another thread did not answer in time.
            if (nowMs - m_progressMs > limit) fail(503);
            return;
        case State::Sending:
            if (nowMs - m_progressMs > limit) {
                m_server->logLimited(QStringLiteral("file answer to %1 stalled; connection cut").arg(m_address));
                finish();
            }
            return;
        case State::Closing:
            if (nowMs - m_progressMs > kLingerMs) finish();
            return;
        }
    }

    void finish()
    {
        if (m_finished) return;
        m_finished = true;
        m_file.close();
        m_socket->abort();
        m_server->forget(this);
        deleteLater();
    }

private:
    const TServiceSettings &settings() const { return m_server->m_settings; }

    void restartDeadline()
    {
        m_deadlineMs = m_server->now() + qint64(settings().webRequestTimeoutSeconds) * 1000;
    }

    void onReadyRead()
    {
        if (m_finished) return;
        if (m_state == State::Closing) {
            // Whatever the peer still sends after an error answer is dropped.
            m_socket->read(m_socket->bytesAvailable());
            return;
        }
        if (m_state == State::Sending || m_state == State::Waiting) return; // read on once the answer is out
        const bool startsRequest = m_buffer.isEmpty() && m_state == State::Head;
        m_buffer.append(m_socket->read(m_socket->bytesAvailable()));
        if (m_awaitingProxy && !takeProxyHeader()) return;
        if (startsRequest && !m_buffer.isEmpty()) restartDeadline();
        process();
    }

    // The PROXY header of a balancer's connection; false until it is complete
    // (or when the connection failed).
    bool takeProxyHeader()
    {
        const TProxyHeader h = TProxyHeader::parse(m_buffer);
        if (h.result == TProxyHeader::TResult::NeedMore && m_buffer.size() < TProxyHeader::kMaxBytes) return false;
        if (h.result != TProxyHeader::TResult::Ok) {
            m_awaitingProxy = false;
            m_server->logLimited(QStringLiteral("connection from the balancer %1 without a valid PROXY header").arg(m_address));
            fail(400);
            return false;
        }
        m_awaitingProxy = false;
        m_buffer.remove(0, h.bytes);
        if (!h.source.isNull()) {
            m_address = h.source.toString();
            m_request.m_peer = h.source;
        }
        if (!m_server->m_perAddress.tryAdd(m_address, settings().webMaxConnectionsPerAddress)) {
            m_server->logLimited(QStringLiteral("web connection from %1 refused: too many from this address").arg(m_address));
            finish();
            return false;
        }
        m_counted = true;
        return true;
    }

    void process()
    {
        while (!m_finished && (m_state == State::Head || m_state == State::Body)) {
            if (m_state == State::Head && !readHead()) return;
            if (m_state == State::Body) {
                if (m_buffer.size() < m_need) return;
                m_request.m_body = m_buffer.left(m_need);
                m_buffer.remove(0, m_need);
                answer();
            }
        }
    }

    // Reads the request line and the headers when complete. False while they
    // are not (or after an error answer).
    bool readHead()
    {
        const TServiceSettings &set = settings();
        const qsizetype lineEnd = m_buffer.indexOf('\n');
        if ((lineEnd < 0 && m_buffer.size() > set.webMaxRequestLine) || lineEnd > set.webMaxRequestLine) {
            fail(414);
            return false;
        }
        qsizetype headEnd = -1, sepLen = 0;
        if (lineEnd >= 0) {
            const qsizetype crlf = m_buffer.indexOf("\r\n\r\n", lineEnd - 1 < 0 ? 0 : lineEnd - 1);
            const qsizetype lf = m_buffer.indexOf("\n\n", lineEnd);
            if (crlf >= 0 && (lf < 0 || crlf < lf)) {
                headEnd = crlf;
                sepLen = 4;
            } else if (lf >= 0) {
                headEnd = lf;
                sepLen = 2;
            }
        }
        if (headEnd < 0) {
            if (lineEnd >= 0 && m_buffer.size() - lineEnd > set.webMaxHeaderBytes) fail(431);
            return false;
        }
        if (headEnd - lineEnd > set.webMaxHeaderBytes) {
            fail(431);
            return false;
        }
        const QByteArray head = m_buffer.left(headEnd);
        m_buffer.remove(0, headEnd + sepLen);
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || parts[1].isEmpty()) {
            fail(400);
            return false;
        }
        if (lines.size() - 1 > kMaxHeaderLines) {
            fail(431);
            return false;
        }
        THttpRequest r;
        r.m_peer = m_request.m_peer;
        r.m_secure = m_request.m_secure;
        static const QList<QPair<QByteArray, THttpRequest::Method>> methods = {
            {"GET", THttpRequest::Method::Get},       {"HEAD", THttpRequest::Method::Head},
            {"POST", THttpRequest::Method::Post},     {"PUT", THttpRequest::Method::Put},
            {"DELETE", THttpRequest::Method::Delete}, {"OPTIONS", THttpRequest::Method::Options}};
        for (const auto &m : methods)
            if (m.first == parts[0]) r.m_method = m.second;
        r.m_url = QUrl::fromEncoded(parts[1], QUrl::TolerantMode);
        if (!r.m_url.isValid() || (!parts[1].startsWith('/') && !parts[1].startsWith("http"))) {
            fail(400);
            return false;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty()) continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(400);
                return false;
            }
            r.m_headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        const bool http11 = parts[2] == "HTTP/1.1";
        const QByteArray connection = r.value("connection").toLower();
        m_keepAlive = http11 ? !connection.contains("close") : connection.contains("keep-alive");
        if (!r.value("transfer-encoding").isEmpty()) {
            fail(411);
            return false;
        }
        qint64 length = 0;
        const QByteArray lengthText = r.value("content-length");
        if (!lengthText.isEmpty()) {
            bool ok = false;
            length = lengthText.toLongLong(&ok);
            if (!ok || length < 0) {
                fail(400);
                return false;
            }
            if (length > settings().webMaxBodyBytes) {
                fail(413);
                return false;
            }
        }
        m_request = r;
        m_need = length;
        m_state = State::Body;
        if (length > 0 && r.value("expect").toLower() == "100-continue")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return true;
    }

    void answer()
    {
        THttpResponse resp = m_server->m_handler(m_request);
        m_request.m_body.clear();
        if (resp.later) {
            m_state = State::Waiting;
            m_progressMs = m_server->now();
            const auto later = std::move(resp.later);
            QPointer<THttpConnection> self(this);
            later([self](const THttpResponse &r) {
                if (self && !self->m_finished && self->m_state == State::Waiting) self->send(r);
            });
            return;
        }
        send(resp);
    }

    void send(THttpResponse resp)
    {
        const bool head = m_request.method() == THttpRequest::Method::Head;
        qint64 length = resp.body.size();
        if (!resp.file.isEmpty()) {
            m_file.setFileName(resp.file);
            if (!m_file.open(QIODevice::ReadOnly)) {
                resp = THttpResponse();
                resp.status = 404;
                resp.type = "text/plain; charset=utf-8";
                resp.body = "not found\n";
                length = resp.body.size();
            } else {
                length = m_file.size();
            }
        }
        writeHead(resp.status, resp.type, length, resp.headers);
        if (m_file.isOpen()) {
            if (head) {
                m_file.close();
            } else {
                m_state = State::Sending;
                m_progressMs = m_server->now();
                pump();
                return;
            }
        } else if (!head) {
            m_socket->write(resp.body);
        }
        answered();
    }

    void writeHead(int status, const QByteArray &type, qint64 length, const QList<QPair<QByteArray, QByteArray>> &extra)
    {
        QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + THttpServer::statusText(status) + "\r\n";
        h += "Content-Type: " + type + "\r\n";
        h += "Content-Length: " + QByteArray::number(length) + "\r\n";
        h += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        // Addresses of signed-on pages carry keys: no answer tells another
        // site where it came from.
        h += "Referrer-Policy: no-referrer\r\n";
        // Stored files are uploads of users: a browser must never take one for
        // another type (a page) than the one given.
        h += "X-Content-Type-Options: nosniff\r\n";
        for (const auto &e : extra) h += e.first + ": " + e.second + "\r\n";
        h += "\r\n";
        m_socket->write(h);
    }

    // Tops up the socket's queue from the file.
    void pump()
    {
        while (m_file.isOpen() && queued() < kFileQueueBytes) {
            const QByteArray chunk = m_file.read(kFileChunkBytes);
            if (chunk.isEmpty()) {
                const bool error = !m_file.atEnd();
                m_file.close();
                if (error) {
                    // The length is already promised: the only honest end is to cut.
                    m_server->logLimited(QStringLiteral("reading %1 failed while serving it").arg(m_file.fileName()));
                    finish();
                    return;
                }
                break;
            }
            m_socket->write(chunk);
        }
        if (!m_file.isOpen()) answered();
    }

    void onBytesWritten(qint64)
    {
        if (m_finished) return;
        m_progressMs = m_server->now();
        if (m_state == State::Sending) {
            pump();
        } else if (m_state == State::Closing && queued() == 0) {
            shutdownWrite();
        }
    }

    // The answer has been queued in full: next request, or close.
    void answered()
    {
        if (!m_keepAlive) {
            startClosing();
            return;
        }
        m_state = State::Head;
        m_need = 0;
        restartDeadline();
        if (m_socket->bytesAvailable() > 0) m_buffer.append(m_socket->read(m_socket->bytesAvailable()));
        // Bytes of a following request already read: their deadline runs from now.
        QMetaObject::invokeMethod(this, [this] { process(); }, Qt::QueuedConnection);
    }

    // Answers an error and closes.
    void fail(int status)
    {
        if (status != 408)
            m_server->logLimited(QStringLiteral("request from %1 refused: %2").arg(m_address).arg(status));
        m_keepAlive = false;
        const QByteArray body = QByteArray::number(status) + ' ' + THttpServer::statusText(status) + '\n';
        writeHead(status, "text/plain; charset=utf-8", body.size(), {});
        m_socket->write(body);
        m_buffer.clear();
        m_buffer.squeeze();
        startClosing();
    }

    void startClosing()
    {
        m_state = State::Closing;
        m_progressMs = m_server->now();
        if (queued() == 0) shutdownWrite();
    }

    // Bytes written but not yet handed to the kernel (plain and encrypted).
    qint64 queued() const { return m_socket->bytesToWrite() + (m_ssl ? m_ssl->encryptedBytesToWrite() : 0); }

    // Ends our direction; the peer reads the answer and closes, or the linger
    // time cuts it.
    void shutdownWrite()
    {
        if (m_shutDown) return;
        m_shutDown = true;
        if (m_ssl) {
            // TLS ends with its own closing message before the connection
            // closes (a bare half-close would look like a cut answer).
            m_ssl->disconnectFromHost();
            return;
        }
#ifdef Q_OS_UNIX
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#else
        m_socket->disconnectFromHost();
#endif
    }

    THttpServer *m_server;
    QTcpSocket *m_socket;
    QSslSocket *m_ssl = nullptr;
    QString m_address;
    bool m_awaitingProxy = false;
    bool m_counted = true;
    State m_state = State::Head;
    QByteArray m_buffer;
    qint64 m_need = 0;
    THttpRequest m_request;
    bool m_keepAlive = true;
    qint64 m_deadlineMs = 0;
    qint64 m_progressMs = 0;
    QFile m_file;
    bool m_finished = false;
    bool m_shutDown = false;
};

THttpServer::THttpServer(const TServiceSettings &settings, TConnectionBudget *budget, THandler handler, QObject *parent)
    : QObject(parent), m_settings(settings), m_budget(budget), m_handler(std::move(handler))
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &THttpServer::onNewConnection);
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // Out of descriptors (or similar): the listener pauses itself; try again
        // shortly instead of never accepting again.
        logLimited(QStringLiteral("accepting a web connection failed: %1").arg(m_server.errorString()));
        QTimer::singleShot(250, this, [this] { m_server.resumeAccepting(); });
    });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &THttpServer::tick);
    m_tick.start();
}

THttpServer::~THttpServer()
{
    close();
    const auto all = m_connections;
    for (THttpConnection *c : all) c->finish();
}

quint16 THttpServer::listen(const QHostAddress &address, quint16 port)
{
    m_server.setMaxPendingConnections(1024);
    m_trustedProxies = m_proxyHeaders ? TTrustedProxies(m_settings.trustedProxies) : TTrustedProxies();
    if (!m_server.listen(address, port)) return 0;
    return m_server.serverPort();
}

quint16 THttpServer::listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &conf)
{
    m_trustedProxies = m_proxyHeaders ? TTrustedProxies(m_settings.trustedProxies) : TTrustedProxies();
    m_tls = std::make_unique<TTlsListener>([this](QTcpSocket *socket) { adopt(socket, true); });
    m_tls->setConfiguration(conf);
    m_tls->setMaxPendingConnections(1024);
    if (!m_tls->listen(address, port)) {
        m_tls.reset();
        return 0;
    }
    return m_tls->serverPort();
}

quint16 THttpServer::tlsPort() const
{
    return m_tls && m_tls->isListening() ? m_tls->serverPort() : 0;
}

void THttpServer::close()
{
    m_server.close();
    if (m_tls) m_tls->close();
}

void THttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) adopt(socket, false);
}

void THttpServer::adopt(QTcpSocket *socket, bool secure)
{
    // A trusted balancer's connections are counted under the client's
    // address once its PROXY header has named it. On the encrypted port a
    // handshake is a connection like any other: it takes its address's slot
    // and the budget's until it is done or its deadline has passed.
    const QString address = socket->peerAddress().toString();
    const bool proxied = !secure && m_trustedProxies.contains(socket->peerAddress());
    const bool budget = !m_budget || m_budget->tryTake();
    if (!budget || (!proxied && !m_perAddress.tryAdd(address, m_settings.webMaxConnectionsPerAddress))) {
        if (budget && m_budget) m_budget->give();
        logLimited(QStringLiteral("web connection from %1 refused: %2").arg(address,
            budget ? QStringLiteral("too many from this address") : QStringLiteral("connection limit reached")));
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (m_lowDelay) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connections.insert(new THttpConnection(this, socket, address, proxied, secure));
}

void THttpServer::forget(THttpConnection *c)
{
    if (!m_connections.remove(c)) return;
    if (c->counted()) m_perAddress.remove(c->address());
    if (m_budget) m_budget->give();
}

void THttpServer::tick()
{
    const qint64 t = now();
    const auto all = m_connections;
    for (THttpConnection *c : all)
        if (m_connections.contains(c)) c->tick(t);
    int left = 0;
    if ((left = m_log.takeSuppressed()) > 0)
        qCWarning(lcHttp).noquote() << left << "more web log lines left out";
}

void THttpServer::logLimited(const QString &line)
{
    int suppressed = 0;
    if (!m_log.allow(now(), 20, 10000, &suppressed)) return;
    if (suppressed > 0) qCWarning(lcHttp).noquote() << suppressed << "web log lines left out";
    qCWarning(lcHttp).noquote() << line;
}

QByteArray THttpServer::statusText(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace kirune
