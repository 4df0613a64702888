#pragma once
// A loopback port that was free a moment ago (the probe's listener is closed
// again before the port is handed on).
#include <QHostAddress>
#include <QTcpServer>

namespace kirune::test {

inline int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace kirune::test
