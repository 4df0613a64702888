#pragma once
// A small raw client for the service's tests: frames over QTcpSocket with the
// shared wire code, every received frame kept in order until a test takes it.
#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/FrameSplitter.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

namespace kirune::test {

struct TFrame {
    int command = 0;
    TJsonReader body;
    QString text;
};

class TTestClient {
public:
    explicit TTestClient(quint16 port) : m_port(port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { onRead(); });
    }

    // Connects from `source` (another loopback address, say) instead of the
    // address the system picks; call before connecting.
    bool bindTo(const QHostAddress &source) { return m_socket.bind(source, 0); }

    bool connectToService()
    {
        m_socket.connectToHost(QHostAddress::LocalHost, m_port);
        return m_socket.waitForConnected(3000);
    }

    void send(int command, const TJsonWriter &body, int version = 50)
    {
        QString env = BuildEnvelope(command, body.toString());
        if (version != 50) env.replace(QStringLiteral("\"version\":50"), QStringLiteral("\"version\":%1").arg(version));
        sendRaw(TCodePage::fromUnicode(env));
    }
    void sendRaw(const QByteArray &bytes)
    {
        QByteArray b = bytes;
        b.append('\0');
        m_socket.write(b);
        m_socket.flush();
    }

    // Waits for the first frame of `command` (matching `pred` when given) and takes it
    // out of the queue. Frames before it stay queued.
    std::optional<TFrame> take(int command, std::function<bool(const TFrame &)> pred = {}, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (int i = 0; i < m_frames.size(); ++i) {
                if (m_frames[i].command == command && (!pred || pred(m_frames[i]))) return m_frames.takeAt(i);
            }
            if (deadline.hasExpired()) return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
    }

    // True when no frame of `command` arrives within `ms`.
    bool none(int command, int ms = 300)
    {
        pump(ms);
        for (const TFrame &f : m_frames)
            if (f.command == command) return false;
        return true;
    }

    void pump(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(5);
        }
    }

    void clear() { m_frames.clear(); }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitDisconnected(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (isConnected() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(5);
        }
        return !isConnected();
    }
    void close() { m_socket.abort(); }
    // Stops taking bytes from the connection (a peer that no longer reads):
    // the socket buffers one byte and the kernel's small receive buffer fills.
    void stopReading()
    {
        QObject::disconnect(&m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        m_socket.setReadBufferSize(1);
    }
    QTcpSocket &socket() { return m_socket; }
    const QList<TFrame> &frames() const { return m_frames; }

    // Connects and logs in; returns the login answer's errorid (-1 without answer).
    int login(const QString &user, const QString &pwd, int version = 50)
    {
        if (!isConnected() && !connectToService()) return -1;
        send(CMD_Login, TJsonWriter().text(QLatin1String("userid"), user).text(QLatin1String("userpwd"), pwd), version);
        auto f = take(CMD_Login, {}, 10000);
        if (!f) return -1;
        m_login = f->body;
        return f->body.integer(QLatin1String("errorid"));
    }
    const TJsonReader &loginAnswer() const { return m_login; }

private:
    void onRead()
    {
        const QByteArray chunk = m_socket.readAll();
        m_splitter.feed(chunk.constData(), chunk.size(), [this](const QByteArray &bytes) {
            TFrame f;
            f.text = TCodePage::toUnicode(bytes);
            TEnvelope env;
            if (!ParseEnvelope(f.text, env)) return;
            f.command = env.number;
            TJsonReader::parse(env.body, f.body);
            m_frames << f;
        });
    }

    quint16 m_port;
    QTcpSocket m_socket;
    TFrameSplitter m_splitter;
    QList<TFrame> m_frames;
    TJsonReader m_login;
};

} // namespace kirune::test
