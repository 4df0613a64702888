#pragma once
// A TCP relay on loopback that a test can cut: while cut, open connections
// are reset and new ones refused (a machine cut off the network, not a
// process killed). Used between instances and PostgreSQL or Redis.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

class TRelay : public QObject {
public:
    TRelay(const QString &host, quint16 port) : m_host(host), m_port(port)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                if (m_cut) {
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                auto *out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
                connect(out, &QTcpSocket::disconnected, in, [in] { in->abort(); });
                out->connectToHost(m_host, m_port);
                m_pairs << in;
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void cut(bool on)
    {
        m_cut = on;
        if (!on) return;
        for (const QPointer<QTcpSocket> &p : std::as_const(m_pairs))
            if (p) p->abort();
        m_pairs.clear();
    }

private:
    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    bool m_cut = false;
    QList<QPointer<QTcpSocket>> m_pairs;
};
