// Web sign-on across instances: the signed-on visits of every instance and
// sign-on keys claimed once cluster-wide.
#include "ChatServer.h"
#include "RoomHub.h"

#include "core/Commands.h"
#include "core/Enums.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
const QString KS(const char *s) { return QString::fromLatin1(s); }
} // namespace

// ---- web visits of every instance ----

QString TSharedWebSessions::open(const QString &operId)
{
    const QString cookie = m_local.open(operId);
    m_chat.m_presence->changed("web", {{KS("cookie"), cookie}, {KS("id"), operId.trimmed().toLower()}});
    return cookie;
}

QString TSharedWebSessions::account(const QString &cookieValue)
{
    const QString here = m_local.account(cookieValue);
    if (!here.isEmpty() || cookieValue.isEmpty()) return here;
    auto it = m_remote.find(cookieValue);
    if (it == m_remote.end()) return {};
    // The same life as a visit opened here (two hours).
    if (m_chat.m_clock.elapsed() - it->createdMs > 2 * 3600 * 1000) {
        m_remote.erase(it);
        return {};
    }
    return it->operId;
}

void TSharedWebSessions::closeAccount(const QString &operId)
{
    m_local.closeAccount(operId);
    for (auto it = m_remote.begin(); it != m_remote.end();) {
        if (it->operId.compare(operId, Qt::CaseInsensitive) == 0) it = m_remote.erase(it);
        else ++it;
    }
}

void TSharedWebSessions::addRemote(const QString &cookieValue, const QString &operId)
{
    if (cookieValue.isEmpty() || cookieValue.size() > 128) return;
    // Bounded like the local store: the oldest copies go first.
    if (m_remote.size() >= 10000) {
        auto oldest = m_remote.begin();
        for (auto it = m_remote.begin(); it != m_remote.end(); ++it)
            if (it->createdMs < oldest->createdMs) oldest = it;
        m_remote.erase(oldest);
    }
    m_remote.insert(cookieValue, {operId, m_chat.m_clock.elapsed()});
}


// ---- web sign-on across instances ----

void TChatServer::claimSignKey(const QString &operId, const QString &key, std::function<void()> done)
{
    // A key that holds here is claimed in Redis before a page spends it: of
    // two pages opened with one key on two instances at the same moment, only
    // the one whose instance claimed it first opens. A key that does not hold
    // is refused by the check that follows, without a claim.
    const QString given = key.trimmed();
    const TSession *s = onlineSession(operId);
    const TRemoteUser *remote = s ? nullptr : remoteUser(operId);
    const QString held = s ? s->signKey : remote ? remote->signKey : QString();
    if (!m_bus->shared() || held.isEmpty() || held != given) {
        done();
        return;
    }
    QPointer<TChatServer> self(this);
    m_bus->claimOnce("signkey:" + given.toUtf8(), qMax(1, m_settings.signKeySeconds) * 1000 + 60000,
                     [self, given, done = std::move(done)](bool won) {
                         if (!self) return;
                         if (won) {
                             self->m_signKeyClaims.insert(given);
                         } else {
                             self->clusterLog(QStringLiteral("a sign-on key was refused: already spent on another instance"));
                         }
                         done();
                         // Spent by the page, or not needed by it: a claim
                         // is good for the request that made it only.
                         if (self) {
                             self->m_signKeyClaims.remove(given);
                             self->flushAll();
                         }
                     });
}

} // namespace kirune
