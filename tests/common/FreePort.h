#pragma once
// Loopback ports for the tests.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace kirune::test {

// A loopback port that was free a moment ago (the probe's listener is closed
// again before the port is handed on). Another program may take it before
// the one it is meant for binds it: whoever starts a server on it retries on
// another when the start fails. A server that can pick its own port (and
// report it) is better given port 0.
inline int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A loopback port where nobody listens, for as long as the object lives: the
// port is bound (without listening, without sharing) so that connections to
// it are refused and no other program can take it meanwhile.
class TRefusingPort {
public:
    TRefusingPort() { m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }
    bool isValid() const { return m_socket.localPort() != 0; }
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};

} // namespace kirune::test
