#pragma once
// A TCP relay on loopback that a test can cut: while cut, open connections
// are reset and new ones refused (a machine cut off the network, not a
// process killed). Used between instances and PostgreSQL or Redis.
// While silent it forwards nothing and closes nothing (packets dropped on
// the way, as in a partition that no one announces): what arrives is held
// and passed on when it speaks again, as TCP would retransmit it.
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
                connect(in, &QTcpSocket::readyRead, out, [this, in, out] { if (!m_silent) out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [this, in, out] { if (!m_silent) in->write(out->readAll()); });
                connect(out, &QTcpSocket::connected, in, [this, in, out] { if (!m_silent) out->write(in->readAll()); });
                connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
                connect(out, &QTcpSocket::disconnected, in, [in] { in->abort(); });
                out->connectToHost(m_host, m_port);
                m_pairs << in;
                m_outs << out;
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
        m_outs.clear();
    }
    void silence(bool on)
    {
        m_silent = on;
        if (on) return;
        for (int i = 0; i < m_pairs.size(); ++i) {
            QTcpSocket *in = m_pairs[i], *out = m_outs[i];
            if (!in || !out) continue;
            if (out->state() == QAbstractSocket::ConnectedState) out->write(in->readAll());
            in->write(out->readAll());
        }
    }

private:
    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    bool m_cut = false;
    bool m_silent = false;
    QList<QPointer<QTcpSocket>> m_pairs;
    QList<QPointer<QTcpSocket>> m_outs; // m_outs[i] is the far side of m_pairs[i]
};
