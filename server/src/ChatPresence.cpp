// Contacts and presence: who may see whom, the contact list, and the
// announcements of users coming and going.
#include "ChatServer.h"

#include "admin/Metrics.h"
#include "RoomHub.h"

#include "Password.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Enums.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"
#include "platform/base/CodePage.h"

#include <QLoggingCategory>
#include <QCryptographicHash>
#include <QRandomGenerator>

// Decides which users see each other, builds the contact list from that view, and tells viewers on
// line when a user comes or goes. The visibility rule is a pure function of two account rows, the
// viewer's key and the target's owners, so it serves sessions as well as users known only by their
// row. Each session's contactsSent links the list to the announcements: building a list refills
// it, and a later announcement consults it to see whether the viewer must first be given the
// contact. User keys are lower-case operator IDs throughout.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

// ---- contacts ----

bool TChatServer::canSeeRow(const TSession *viewer, const TOperatorRow &t, const QStringList &targetOwners) const
{
    return canSeeRow(viewer->user, viewer->key, t, targetOwners);
}

// The rule is directional: an adviser sees a customer who has the adviser among the owners,
// whatever the department, yet that customer sees only service staff of the own department. The
// owner test is an exact string match against viewerKey, so an owner entry in another case does
// not match.
bool TChatServer::canSeeRow(const TOperatorRow &v, const QString &viewerKey, const TOperatorRow &t,
                            const QStringList &targetOwners)
{
    if (v.operId.compare(t.operId, Qt::CaseInsensitive) == 0) return false;
    switch (v.type) {
    case USER_Customer:
    case USER_Expert:
        return t.type == USER_Service && t.deptId == v.deptId;
    case USER_Service:
        return (t.type == USER_Customer || t.type == USER_Expert || t.type == USER_Service || t.type == USER_Adviser)
               && t.deptId == v.deptId;
    case USER_Adviser:
        return (t.type == USER_Service && t.deptId == v.deptId)
               || (t.type == USER_Customer && targetOwners.contains(viewerKey));
    case USER_SuperAdmin:
        return true;
    default:
        // An unlisted user type sees nobody.
        return false;
    }
}

bool TChatServer::canSee(const TSession *viewer, const TSession *target) const
{
    return canSeeRow(viewer, target->user, target->ownerAdvisers);
}

QString TChatServer::contactJson(const TOperatorRow &r, bool online, bool getcms) const
{
    TMeInfo u;
    u.UserId = r.operId;
    u.Deptid = r.deptId;
    u.UserType = r.type;
    u.Sex = r.wireSex();
    u.NickName = r.operName;
    u.PhoneNum = r.mobile;
    u.IsOnline = online;
    u.IsGetCms = getcms;
    TBodyBuilder b(shapes::Friend());
    Encode(b, u);
    return b.toString();
}


// Replaces what the session is recorded as having been sent, so the result must really go to that
// client; otherwise later announcements would skip the add frame for contacts it never received.
QString TChatServer::contactListJson(TSession *s, const QList<TOperatorRow> &rows, const QStringList &smsExperts)
{
    TJsonArrayWriter list;
    s->contactsSent.clear();
    for (const TOperatorRow &r : std::as_const(rows)) {
        const QString k = r.operId.toLower();
        // On line means logged in here or on another instance.
        list.raw(contactJson(r, m_online.contains(k) || m_remoteUsers.contains(k), smsExperts.contains(k)));
        s->contactsSent.insert(k);
    }
    return TJsonWriter().raw(QLatin1String("userlist"), list.toString()).toString();
}

void TChatServer::announcePresence(TSession *s, bool online)
{
    announceUser(s->user, s->key, s->ownerAdvisers, online, s);
}

void TChatServer::announceUser(const TOperatorRow &user, const QString &key, const QStringList &owners, bool online,
                               TSession *self)
{
    const QString state = TJsonWriter()
                              .integer(QLatin1String("usercountonline"), onlineTotal())
                              .text(QLatin1String("userid"), user.operId)
                              .text(QLatin1String("username"), user.operName)
                              .boolean(QLatin1String("isonline"), online)
                              .integer(QLatin1String("usertype"), user.type)
                              .toString();
    const QByteArray stateFrame = encode(CMD_UserState, state);
    // Built for the first viewer who needs it, then reused for the others.
    QByteArray addFrame;
    for (TSession *v : std::as_const(m_online)) {
        if (v == self || v->closing) continue;
        if (!canSeeRow(v, user, owners)) continue;
        if (online && !v->contactsSent.contains(key)) {
            // The user joined this contact's scope after the contact's login.
            if (addFrame.isEmpty())
                addFrame = encode(CMD_AddUserToList, TJsonWriter()
                                                         .text(QLatin1String("userid"), user.operId)
                                                         .text(QLatin1String("deptid"), user.deptId)
                                                         .text(QLatin1String("nickname"), user.operName)
                                                         .integer(QLatin1String("sex"), user.wireSex())
                                                         .integer(QLatin1String("usertype"), user.type)
                                                         .text(QLatin1String("phonenum"), user.mobile)
                                                         .boolean(QLatin1String("isonline"), true)
                                                         .toString());
            // The contact goes out before its state, so the client already has the entry that the
            // state frame refers to.
            v->send(addFrame);
            v->contactsSent.insert(key);
        }
        v->send(stateFrame);
    }
    // The loop leaves the user's own session out, so it gets its state here, and only when coming
    // on line.
    if (online && self) self->send(stateFrame);
}


namespace {
struct TContactRows {
    bool ok = false;
    QList<TOperatorRow> rows;
    QStringList smsExperts;
};
} // namespace

void TChatServer::onFriendList(TSession *s, const TJsonReader &, int)
{
    // The account row is copied into the database task, which therefore never touches the session
    // from another thread.
    dbFor(
        s, s->key,
        [user = s->user](TServiceDb &db) {
            TContactRows r;
            r.ok = TOperatorTable(db).contactsOf(user, r.rows);
            if (r.ok) r.smsExperts = TUserRelTable(db).smsExpertsOf(user.operId);
            return r;
        },
        [this](TSession *s, TContactRows &r) {
            // The session may have gone or logged out meanwhile; a failed read sends no answer and
            // leaves contactsSent as it was.
            if (!s || !r.ok || !s->loggedIn) return;
            // The list is itself JSON text and is sent as a string value, so the client has to
            // parse it a second time.
            sendTo(s, CMD_FriendList,
                   TJsonWriter().text(QLatin1String("friendlist"), contactListJson(s, r.rows, r.smsExperts)).toString());
        });
}

} // namespace kirune
