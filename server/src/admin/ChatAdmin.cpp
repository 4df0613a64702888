// What the admin side asks of the chat server: gauges counted from its
// sessions when the metrics are read, and sessions closed while draining.
#include "ChatServer.h"

namespace kirune {

void TChatServer::connectionStates(int *handshaking, int *waitingLogin, int *loggedIn, qint64 *queuedBytes) const
{
    int h = 0, w = 0, l = 0;
    qint64 q = 0;
    for (const TSession *s : m_sessions) {
        if (s->closing) continue;
        if (s->loggedIn) ++l;
        else if (s->awaitingProxy) ++h;
        else ++w;
        q += s->pendingOut.size() + s->socket()->bytesToWrite();
    }
    *handshaking = h;
    *waitingLogin = w;
    *loggedIn = l;
    *queuedBytes = q;
}

int TChatServer::closeSessions(int n, const QString &why)
{
    QList<TSession *> some;
    for (TSession *s : std::as_const(m_sessions)) {
        if (int(some.size()) >= n) break;
        if (!s->closing) some.append(s);
    }
    for (TSession *s : std::as_const(some)) closeSession(s, why);
    flushAll();
    return int(m_sessions.size());
}

} // namespace kirune
