/*
 * Accepts connections and answers them from Qt signals, so replies go out only while the owning
 * thread's event loop runs. The bytes of each socket collect in a buffer of its own until the
 * request's headers are complete; then one reply is written and the connection closed. Paths are
 * looked up at that moment, so a body may be added after the server has started.
 */
#pragma once
// A small HTTP server on a free loopback port for the widget tests and
// screenshots: answers GET for the paths it was given, 404 for the rest,
// and remembers every path asked for.
#include <QHash>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace kirune::test {

class TTinyHttpServer : public QObject {
public:
    TTinyHttpServer()
    {
        // Port 0 lets the system choose, so port() and base() are usable once the constructor
        // returns.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    void add(const QString &path, const QByteArray &body, const QByteArray &type)
    {
        m_files.insert(path, {body, type});
    }
    QStringList requested() const { return m_requested; }

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buf.size() > 65536)
                s->abort();
            return;
        }
        // split() copies the parts out, which matters because buf refers into the hash entry
        // removed next.
        const QList<QByteArray> line = buf.left(buf.indexOf("\r\n")).split(' ');
        m_buffers.remove(s);
        const QString path = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
        m_requested.append(path);
        // The query is dropped for the lookup only: "/a.png?x=1" is recorded whole but finds
        // "/a.png".
        const auto it = m_files.constFind(path.section(QLatin1Char('?'), 0, 0));
        QByteArray reply;
        if (it == m_files.constEnd()) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second + "\r\nContent-Length: "
                    + QByteArray::number(it->first.size()) + "\r\nConnection: close\r\n\r\n" + it->first;
        }
        s->write(reply);
        // Closes only after the pending reply bytes are written; disconnected then deletes the
        // socket.
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QPair<QByteArray, QByteArray>> m_files;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QStringList m_requested;
};

} // namespace kirune::test
