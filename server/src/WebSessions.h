#pragma once
// Signed-on visits of the web and page servers. A sign-on key from 10039 is
// spent by the page that uses it; that page's answer sets a session cookie
// so that links inside the site keep the visit signed on without a key. A
// session belongs to one account, lasts while that account is logged in to
// the chat server (the caller checks) and at most `lifetime`, and the store
// holds a bounded number of them (the oldest go first).
#include <QElapsedTimer>
#include <QHash>
#include <QString>

namespace kirune {

class TWebSessions {
public:
    static constexpr const char *kCookie = "KIRUNESESSION";

    explicit TWebSessions(qint64 lifetimeMs = 2 * 3600 * 1000, int capacity = 10000);

    // A new session for the account; the cookie value.
    QString open(const QString &operId);
    // The account of a live session (empty when unknown or expired).
    QString account(const QString &cookieValue);
    // The cookie value sent with a request ("Cookie" header), or empty.
    static QString cookieOf(const QByteArray &cookieHeader);
    // The Set-Cookie header value for a session; `secure` (a page served
    // over TLS) marks it "Secure", so the browser never sends it in clear.
    static QByteArray setCookie(const QString &value, bool secure = false);
    // Ends every session of an account.
    void closeAccount(const QString &operId);
    int size() const { return int(m_sessions.size()); }

private:
    struct TEntry {
        QString operId;
        qint64 createdMs = 0;
    };
    QHash<QString, TEntry> m_sessions;
    QElapsedTimer m_clock;
    qint64 m_lifetimeMs;
    int m_capacity;
};

} // namespace kirune
