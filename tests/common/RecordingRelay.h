/*
 * Pairs each accepted connection with an outgoing one to the target and copies whatever arrives on
 * either socket to the other. Bytes go into one buffer per direction before they are passed on.
 * All connections share those two buffers, so parallel connections mix in arrival order.
 * Everything runs from socket signals, so the relay needs a running event loop in its thread.
 */
#pragma once
// A relay on loopback between a client and a server that keeps every byte it
// passes, in both directions: what anyone on the path would see.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "QuietTeardown.h"

namespace kirune::test {

class TRecordingRelay : public QObject {
public:
    explicit TRecordingRelay(quint16 targetPort, QObject *parent = nullptr)
        : TRecordingRelay(QHostAddress(QHostAddress::LocalHost), targetPort, 0, parent)
    {
    }
    // Listens on 127.0.0.1:listenPort (0: a free port) and passes to
    // targetHost:targetPort.
    TRecordingRelay(const QHostAddress &targetHost, quint16 targetPort, quint16 listenPort, QObject *parent = nullptr)
        : QObject(parent), m_targetHost(targetHost), m_target(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, listenPort);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                // The outgoing socket is a child of the accepted one, so deleting the accepted one
                // removes the pair.
                auto *out = new QTcpSocket(in);
                QPointer<QTcpSocket> pin(in), pout(out);
                connect(in, &QTcpSocket::readyRead, this, [this, pin, pout] {
                    const QByteArray b = pin->readAll();
                    // Recorded even when the other side is already gone and nothing can be
                    // forwarded.
                    m_toServer += b;
                    if (pout) pout->write(b);
                });
                connect(out, &QTcpSocket::readyRead, this, [this, pin, pout] {
                    const QByteArray b = pout->readAll();
                    m_toClient += b;
                    if (pin) pin->write(b);
                });
                // A close passes on after what was still unread on the closing side.
                connect(in, &QTcpSocket::disconnected, out, [this, pin, pout] {
                    if (!pout) return;
                    if (pin) {
                        const QByteArray b = pin->readAll();
                        m_toServer += b;
                        pout->write(b);
                    }
                    // Qt sends what is still waiting to be written before it closes, so the bytes
                    // written above are not lost.
                    pout->disconnectFromHost();
                });
                connect(out, &QTcpSocket::disconnected, in, [this, pin, pout] {
                    if (!pin) return;
                    if (pout) {
                        const QByteArray b = pout->readAll();
                        m_toClient += b;
                        pin->write(b);
                    }
                    pin->disconnectFromHost();
                });
                out->connectToHost(m_targetHost, m_target);
                m_pairs << pin;
            }
        });
    }
    ~TRecordingRelay() override
    {
        // Runs before the members are destroyed: m_server goes after the buffers and would delete
        // its sockets with handlers still connected to them.
        for (const QPointer<QTcpSocket> &in : std::as_const(m_pairs)) deleteQuietly(in.data());
    }
    bool listening() const { return m_server.isListening(); }
    // The port actually bound, also when listenPort was 0; 0 when listening failed.
    quint16 port() const { return m_server.serverPort(); }
    QByteArray toServer() const { return m_toServer; }
    QByteArray toClient() const { return m_toClient; }
    // Not in time order: "ab" sent and "cd" answered give "abcd", however they alternated.
    QByteArray all() const { return m_toServer + m_toClient; }

private:
    QTcpServer m_server;
    QHostAddress m_targetHost;
    quint16 m_target;
    QByteArray m_toServer, m_toClient;
    QList<QPointer<QTcpSocket>> m_pairs;
};

} // namespace kirune::test
