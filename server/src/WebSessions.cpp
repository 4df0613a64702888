/*
 * Keeps an in-memory table that maps random cookie values to accounts. open() adds an entry,
 * account() looks it up on later requests, and cookieOf() and setCookie() carry the value in and
 * out of the HTTP headers. All ages come from the one clock started in the constructor, so no
 * session outlives the object.
 */
#include "WebSessions.h"

#include <QRandomGenerator>

namespace kirune {

TWebSessions::TWebSessions(qint64 lifetimeMs, int capacity)
    : m_lifetimeMs(lifetimeMs), m_capacity(capacity)
{
    m_clock.start();
}

QString TWebSessions::open(const QString &operId)
{
    // Expired entries are swept here only when the table is full. The size is tested again after
    // the sweep, so a live session is dropped only if none had expired.
    if (m_sessions.size() >= m_capacity) {
        // Drop the oldest session (and any expired ones on the way).
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (m_clock.elapsed() - it->createdMs > m_lifetimeMs) {
                it = m_sessions.erase(it);
                continue;
            }
            if (oldest == m_sessions.end() || it->createdMs < oldest->createdMs) oldest = it;
            ++it;
        }
        if (m_sessions.size() >= m_capacity && oldest != m_sessions.end()) m_sessions.erase(oldest);
    }
    QByteArray raw(24, Qt::Uninitialized);
    // Six 32-bit words fill the 24 bytes exactly and give 48 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), 6);
    const QString value = QString::fromLatin1(raw.toHex());
    m_sessions.insert(value, {operId, m_clock.elapsed()});
    return value;
}

QString TWebSessions::account(const QString &cookieValue)
{
    if (cookieValue.isEmpty()) return {};
    auto it = m_sessions.find(cookieValue);
    if (it == m_sessions.end()) return {};
    if (m_clock.elapsed() - it->createdMs > m_lifetimeMs) {
        m_sessions.erase(it);
        return {};
    }
    return it->operId;
}

QString TWebSessions::cookieOf(const QByteArray &cookieHeader)
{
    for (const QByteArray &part : cookieHeader.split(';')) {
        const QByteArray p = part.trimmed();
        const int eq = p.indexOf('=');
        // Requiring eq > 0 skips parts that have no name or no '='.
        if (eq > 0 && p.left(eq) == kCookie) return QString::fromLatin1(p.mid(eq + 1).trimmed().left(128));
    }
    return {};
}

QByteArray TWebSessions::setCookie(const QString &value, bool secure)
{
    return QByteArray(kCookie) + '=' + value.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax" + (secure ? "; Secure" : "");
}

void TWebSessions::closeAccount(const QString &operId)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->operId.compare(operId, Qt::CaseInsensitive) == 0) it = m_sessions.erase(it);
        else ++it;
    }
}

} // namespace kirune
