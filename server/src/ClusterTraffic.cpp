// What crosses between instances besides presence: room entries, exits,
// traffic and changes heard on the bus, and frames for users logged in on
// another instance (delivered there, or their receiver taken off line).
#include "ChatServer.h"
#include "RoomHub.h"

#include "core/Commands.h"
#include "core/Enums.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

// Each handler here is called from the table in ClusterSync.cpp with a decoded message, checks its
// body with busBody, and works on two stores: the remote users and the rooms in the hub. Room
// entries, exits and traffic update the copy and go on to local members at once; room changes
// first read the database and finish in a callback. In the other direction, deliverToUser tries a
// local session, then the instance holding the user, where remoteUserFrame completes the delivery.
// Handlers leave flushing to the bus callback, while the delete check and the unreachable-receiver
// callback run later and flush themselves.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
const QString KS(const char *s) { return QString::fromLatin1(s); }
} // namespace

void TChatServer::remoteEnter(const QString &instance, const QJsonObject &o)
{
    // Must be the lower-case key under which addRemoteUser stored the user; it is not folded here.
    const QString key = o.value(KS("id")).toString();
    QString body;
    if (!busBody(instance, o, "body", &body)) return;
    // A member stored without a known user would stay behind, since dropRemoteUser does nothing
    // for a key it cannot find.
    if (!m_remoteUsers.contains(key)) return;
    TRoomState *st = m_hub->roomFromBus(o.value(KS("room")).toInt());
    // A repeated entry only updates the box flag, so one user never counts as two members.
    const int i = st->remoteIndexOf(key);
    if (i >= 0) st->remote[i].box = o.value(KS("box")).toBool();
    else st->remote.append({key, instance, o.value(KS("box")).toBool()});
    st->row.pVisits += 1;
    m_hub->roomsChanged();
    sendToMany(m_hub->roomMembers(*st), CMD_EnterRoom, body);
}

void TChatServer::remoteExit(const QString &instance, const QJsonObject &o)
{
    const QString key = o.value(KS("id")).toString();
    QString body;
    if (!busBody(instance, o, "body", &body)) return;
    TRoomState *st = m_hub->m_rooms.value(o.value(KS("room")).toInt(), nullptr);
    if (!st) return;
    const int i = st->remoteIndexOf(key);
    // A second exit, or one arriving after dropRemoteUser already announced it, ends here;
    // otherwise the members would see the same user leave twice.
    if (i < 0) return;
    st->remote.removeAt(i);
    m_hub->roomsChanged();
    sendToMany(m_hub->roomMembers(*st), CMD_ExitRoom, body);
}

void TChatServer::remoteRoomTraffic(const QString &instance, const QJsonObject &o)
{
    const int roomId = o.value(KS("room")).toInt();
    const int command = o.value(KS("cmd")).toInt();
    QString body;
    if (!busBody(instance, o, "body", &body)) return;
    const QString to = o.value(KS("to")).toString();
    // A room not in memory has no member here, and its history is read
    // whole at its first entry.
    TRoomState *st = m_hub->m_rooms.value(roomId, nullptr);
    if (!st) return;
    // Recorded before the check for local members: a room in memory but empty here must still
    // replay this traffic to whoever enters next.
    if (o.value(KS("hist")).toBool())
        m_hub->recordHistory(*st, {command, o.value(KS("from")).toString(), to, body}, false);
    if (st->members.isEmpty()) return;
    switch (command) {
    case CMD_RoomMessage:
    case CMD_MusicPosition:
        // A message with a receiver goes to that member's sessions only and returns even if none
        // is here, so it never falls through to the whole room.
        if (!to.isEmpty()) {
            for (const TRoomMember &m : std::as_const(st->members))
                if (m.session->user.operId.compare(to, Qt::CaseInsensitive) == 0) sendTo(m.session, command, body);
            return;
        }
        sendToMany(m_hub->roomMembers(*st), command, body);
        return;
    case CMD_Instruction:
        m_hub->deliverMasked(*st, command, body);
        return;
    case CMD_Notice: {
        TJsonReader r;
        if (!TJsonReader::parse(body, r)) return;
        // A box notice is masked per receiver and returns before the row is touched; a notice of
        // another type replaces the room's stored notice.
        if (r.integer(QLatin1String("noticetype")) == NT_Box) {
            m_hub->deliverMasked(*st, command, body);
            return;
        }
        st->row.notice = r.text(QLatin1String("content"));
        sendToMany(m_hub->roomMembers(*st), command, body);
        return;
    }
    case CMD_RoomImageUploaded:
    case CMD_MusicPlay:
        sendToMany(m_hub->roomMembers(*st), command, body);
        return;
    default:
        clusterLog(QStringLiteral("room message with command %1 from the bus dropped").arg(command));
        return;
    }
}

void TChatServer::remoteRoomChange(const QString &instance, const QJsonObject &o)
{
    const int roomId = o.value(KS("room")).toInt();
    const int command = o.value(KS("cmd")).toInt();
    QString body;
    if (!busBody(instance, o, "body", &body)) return;
    switch (command) {
    case CMD_DeleteRoom: {
        // Only what the database confirms: a room that is still there stays.
        auto found = std::make_shared<TDbResult>(TDbResult::Error);
        // The result is shared by the worker job and the callback after it. It starts as Error, so
        // a query that never ran or failed is not taken for a deleted room.
        m_workers->run(
            QStringLiteral("room %1").arg(roomId), this,
            [found, roomId](TServiceDb &db) {
                TRoomRow row;
                *found = TRoomTable(db).get(roomId, row);
                return true;
            },
            [this, found, roomId, command, body](bool) {
                if (*found != TDbResult::NotFound) return;
                // Looked up only now, because the room may have been dropped or loaded while the
                // query ran.
                TRoomState *st = m_hub->m_rooms.value(roomId, nullptr);
                // The audience is collected while the room still exists; after dropRoom the
                // pointer can no longer be used.
                QList<TSession *> to = m_hub->roomListAudience(st);
                m_hub->dropRoom(roomId);
                sendToMany(to, command, body);
                flushAll();
            });
        return;
    }
    case CMD_CreateRoom:
    case CMD_EditRoom:
    case CMD_SetAssistant:
    case CMD_KickUser:
    case CMD_ChangeBackList:
    case CMD_ChangeAssistant:
        break;
    default:
        clusterLog(QStringLiteral("room change with command %1 from the bus dropped").arg(command));
        return;
    }
    QString others;
    // An edit carries two bodies, one for those who may edit the room and one for the rest; if
    // either is refused, nothing is sent.
    if (command == CMD_EditRoom && !busBody(instance, o, "others", &others)) return;
    // The row as the database has it now.
    m_hub->withRoom(nullptr, roomId, true, [this, command, body, others, roomId, victim = o.value(KS("victim")).toString()](TRoomState *st) {
        if (st) remoteRoomChanged(st, roomId, command, body, others, victim);
    });
}

// Runs once the row has been read again, so the audience and the owner comparison below follow the
// new settings, not the old ones.
void TChatServer::remoteRoomChanged(TRoomState *st, int roomId, int command, const QString &body, const QString &others,
                                    const QString &victim)
{
    m_hub->roomsChanged(true);
    if (command == CMD_CreateRoom) {
        sendToMany(m_hub->roomListAudience(nullptr), command, body);
        return;
    }
    if (command == CMD_EditRoom) {
        QList<TSession *> editors, rest;
        // Staff and the room's owner get the full body, everyone else the other one. With
        // row.userId "A01", a session logged in as "a01" counts as the owner.
        for (TSession *t : m_hub->roomListAudience(st))
            (isStaff(t) || t->user.operId.compare(st->row.userId, Qt::CaseInsensitive) == 0 ? editors : rest) << t;
        sendToMany(editors, command, body);
        sendToMany(rest, command, others);
        return;
    }
    sendToMany(m_hub->roomListAudience(st), command, body);
    // Each instance hears the same change, but only the one where the victim is logged in and
    // inside this room takes him out.
    if (TSession *v = victim.isEmpty() ? nullptr : onlineSession(victim); v && v->rooms.contains(roomId))
        m_hub->leaveRoom(v, roomId, false);
}

// True means handed to a local session or to the bus, not that it arrived; false means the user is
// known on no instance, and the caller must deal with that. queuePhone matters only for a remote
// receiver.
bool TChatServer::deliverToUser(const QString &userId, int command, const QString &body, const QString &writer,
                                bool queuePhone)
{
    if (TSession *s = onlineSession(userId); s && !s->closing) {
        if (!writer.isEmpty()) s->imWriters.insert(writer.toLower());
        sendTo(s, command, body);
        return true;
    }
    const TRemoteUser *u = remoteUser(userId);
    if (!u) return false;
    QJsonObject o{{KS("to"), u->key}, {KS("cmd"), command}, {KS("body"), body}};
    if (!writer.isEmpty()) o.insert(KS("writer"), writer);
    if (queuePhone) o.insert(KS("queue"), true);
    // Nobody listening for that instance (it died before its expiry): the
    // receiver is off line, as for a receiver who is not logged in anywhere.
    QPointer<TChatServer> self(this);
    // Copied because u points into the table of remote users, whose entry may be gone when the
    // callback runs.
    const QString key = u->key, instance = u->instance;
    // An empty body tells receiverUnreachable that there is nothing to queue.
    const QString phoneBody = queuePhone ? body : QString();
    m_presence->sendToUser(instance, "user", o, [self, key, instance, phoneBody] {
        if (!self) return;
        self->receiverUnreachable(key, instance, phoneBody);
        self->flushAll();
    });
    return true;
}

void TChatServer::receiverUnreachable(const QString &key, const QString &instance, const QString &phoneBody)
{
    clusterLog(QStringLiteral("a frame for %1 reached no one: instance %2 is not on the bus; %1 is off line")
                   .arg(ShownBusText(key), ShownBusText(instance)));
    if (!phoneBody.isEmpty()) {
        // A phone reply waits for the next login, as for any member off line.
        TJsonReader r;
        if (TJsonReader::parse(phoneBody, r)) queuePhoneReply(key, r.json());
    }
    const TRemoteUser *u = remoteUser(key);
    // The user may have logged in elsewhere since the frame was sent: if it went to instance A and
    // the copy now says B, he stays. Other users of the lost instance remain until the heartbeat
    // timeout or a failed frame of their own.
    if (u && u->instance == instance) dropRemoteUser(key, QStringLiteral("instance not on the bus"));
}

void TChatServer::remoteUserFrame(const QString &instance, const QJsonObject &o)
{
    const QString to = o.value(KS("to")).toString();
    const int command = o.value(KS("cmd")).toInt();
    QString body;
    if (!busBody(instance, o, "body", &body)) return;
    switch (command) {
    case CMD_ImMessage:
    case CMD_ImImageUploaded:
    case CMD_PhoneReply:
    case CMD_DecreaseCmsCount:
    case CMD_FileUpEnd:
        break;
    default:
        clusterLog(QStringLiteral("frame for a user with command %1 from the bus dropped").arg(command));
        return;
    }
    TSession *s = onlineSession(to);
    // The sender already returned true and gets no answer, so a phone reply has to be queued here
    // or it would be lost.
    if (!s || s->closing) {
        // Gone meanwhile: a phone reply waits for the next login; other frames
        // have the same fate as for a receiver who is off line.
        if (o.value(KS("queue")).toBool()) {
            TJsonReader r;
            if (TJsonReader::parse(body, r)) queuePhoneReply(to, r.json());
        } else {
            clusterLog(QStringLiteral("frame %1 for %2 not delivered: no longer logged in here").arg(command).arg(ShownBusText(to)));
        }
        return;
    }
    const QString writer = o.value(KS("writer")).toString();
    // The writer is noted where the receiver's session lives, just as deliverToUser does for a
    // local one.
    if (!writer.isEmpty()) s->imWriters.insert(writer.toLower());
    sendTo(s, command, body);
}

} // namespace kirune
