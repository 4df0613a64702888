// Rooms: their state, membership and the room list's audience, entry and
// exit, and who may read a room's notes.
#include "RoomHub.h"
#include "RoomText.h"

#include "core/Enums.h"
#include "core/Commands.h"
#include "core/RecordCodec.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

using namespace roomtext;

TRoomHub::TRoomHub(TRoomHost &host)
    : m_host(host), m_settings(host.roomSettings()), m_clock(host.roomClock()),
      m_online(host.onlineSessions()), m_roomPasswords(host.roomPasswordGuard())
{
}

TRoomHub::~TRoomHub()
{
    qDeleteAll(m_rooms);
}

void TRoomHub::withRoom(TSession *s, int roomId, bool reread, std::function<void(TRoomState *)> then)
{
    if (TRoomState *st = knownRoom(roomId); st && !reread) {
        then(st);
        return;
    }
    // On the thread of the room's changes, so the row read is the row after
    // every change handed over before.
    struct TRead {
        TDbResult found = TDbResult::Error;
        TRoomRow row;
    };
    auto read = std::make_shared<TRead>();
    auto work = [read, roomId](TServiceDb &db) { read->found = TRoomTable(db).get(roomId, read->row); };
    auto apply = [this, read, roomId]() -> TRoomState * {
        TRoomState *st = m_rooms.value(roomId, nullptr);
        if (read->found == TDbResult::Found) {
            if (!st) {
                st = new TRoomState;
                st->historyLoaded = false; // read by the next entry
                m_rooms.insert(roomId, st);
            }
            st->row = read->row;
            st->rowLoaded = true;
            roomsChanged();
        }
        // Otherwise what is known stands.
        return st && st->rowLoaded ? st : nullptr;
    };
    const QString key = QStringLiteral("room %1").arg(roomId);
    if (s) {
        m_host.roomDb(s, key, std::move(work), [apply, then = std::move(then)](TSession *live) {
            TRoomState *st = apply();
            if (live && live->loggedIn) then(st);
        });
    } else {
        m_host.roomDbRun(key, std::move(work), [apply, then = std::move(then)] { then(apply()); });
    }
}

TRoomState *TRoomHub::roomFromBus(int roomId)
{
    if (TRoomState *st = m_rooms.value(roomId, nullptr)) return st;
    auto *st = new TRoomState;
    st->historyLoaded = false;
    st->rowLoaded = false;
    st->row.roomId = roomId;
    m_rooms.insert(roomId, st);
    withRoom(nullptr, roomId, true, [this, roomId](TRoomState *known) {
        // No such room after all: what was kept of it goes.
        TRoomState *kept = m_rooms.value(roomId, nullptr);
        if (!known && kept && !kept->rowLoaded && kept->members.isEmpty()) dropRoom(roomId);
    });
    return st;
}

bool TRoomHub::isAssistant(const TRoomRow &row, const QString &userId)
{
    return containsCi(parseBarList(row.assistantList), userId);
}

bool TRoomHub::isManager(const TOperatorRow &u, const TRoomRow &row)
{
    return IsStaffType(u.type) || u.operId.compare(row.userId, Qt::CaseInsensitive) == 0 || isAssistant(row, u.operId);
}

bool TRoomHub::fullBoxAccess(const TSession *s, const TRoomState &room, bool box) const
{
    return !room.row.boxService || box || isManager(s, room.row);
}

QList<TSession *> TRoomHub::roomMembers(const TRoomState &room) const
{
    QList<TSession *> out;
    out.reserve(room.members.size());
    for (const TRoomMember &m : room.members) out << m.session;
    return out;
}

// Sessions that show the room list (and the members of `room`).
QList<TSession *> TRoomHub::roomListAudience(const TRoomState *room) const
{
    QList<TSession *> out;
    QSet<TSession *> seen;
    for (TSession *s : std::as_const(m_online))
        if (s->joinedRooms && !s->closing) {
            out << s;
            seen.insert(s);
        }
    if (room)
        for (const TRoomMember &m : room->members)
            if (!seen.contains(m.session)) out << m.session;
    return out;
}

QString TRoomHub::roomListItem(const TRoomState &st, bool forEditor)
{
    const TRoomRow &r = st.row;
    return TJsonWriter()
        .integer(K("roomid"), r.roomId)
        .integer(K("ctype"), r.cType)
        .text(K("roomname"), r.roomName)
        .integer(K("usercount"), st.memberCount())
        .text(K("createtime"), r.createTime)
        .text(K("createuser"), r.userId)
        .text(K("nickname"), m_roomList.creatorNames.value(r.userId.toLower()))
        .boolean(K("needpwd"), !r.roomPwd.isEmpty())
        .text(K("roompwd"), forEditor ? r.roomPwd : QString())
        .text(K("roommark"), r.roomMark)
        .text(K("roomdeptid"), r.deptId)
        .text(K("belong"), r.belong)
        .text(K("belongname"), m_roomList.belongNames.value(r.belong))
        .text(K("backlist"), m_roomList.backLists.value(r.roomId, QStringLiteral("|")))
        .text(K("assistantlist"), r.assistantList.isEmpty() ? QStringLiteral("|") : r.assistantList)
        .boolean(K("isonline"), isOnline(r.userId))
        .integer(K("svbegintime"), wallSeconds(r.sDate))
        .integer(K("svendtime"), wallSeconds(r.eDate))
        .integer(K("pvisits"), r.pVisits)
        .toString();
}


void TRoomHub::dropRoom(int roomId)
{
    TRoomState *st = m_rooms.take(roomId);
    if (!st) return;
    for (const TRoomMember &m : std::as_const(st->members)) m.session->rooms.remove(roomId);
    delete st;
    roomsChanged(true);
}

// What an entry reads of the database: the room's row, black list, the
// entrant's box subscription and, for a room whose history is not in memory
// yet, its stored history.
struct TEntryRead {
    TDbResult found = TDbResult::Error;
    TRoomRow row;
    QStringList black;
    QString boxUntil;
    bool historyRead = false;
    QList<TRoomHistoryRow> history;
};

void TRoomHub::onEnterRoom(TSession *s, const TJsonReader &b, int)
{
    // The reads run on a database thread; the entry goes on when they are
    // back. A room whose history must be read goes on the history writer's
    // thread, so the stored rows read and the rows still on their way
    // (unwrittenHistory) are together exactly the room's history.
    // One entry reads the history of a room not in memory; entries that come
    // while it does (an entry storm) read on their own threads and then wait
    // for it on the history writer's thread, so they do not all read the
    // history one after the other.
    const int roomId = b.integer(K("roomid"));
    const TRoomState *known = m_rooms.value(roomId, nullptr);
    const bool missing = !known || !known->historyLoaded;
    const bool readHistory = missing && !m_historyReading.contains(roomId);
    if (readHistory) m_historyReading.insert(roomId);
    auto read = std::make_shared<TEntryRead>();
    m_host.roomDb(
        s, readHistory ? TRoomHost::historyDbKey() : s->key,
        [read, roomId, readHistory, uid = s->user.operId, size = m_settings.historySize](TServiceDb &db) {
            read->found = TRoomTable(db).get(roomId, read->row);
            if (read->found != TDbResult::Found) return;
            read->black = TRoomBlackTable(db).list(roomId);
            read->boxUntil = TBoxTable(db).validUntil(roomId, uid);
            if (readHistory) read->historyRead = THistoryTable(db).recent(roomId, size, read->history);
        },
        [this, read, b, roomId, readHistory](TSession *live) {
            if (readHistory) {
                m_historyReading.remove(roomId);
                // The history read is the room's, whether or not its reader is still here.
                if (read->found == TDbResult::Found && read->historyRead) {
                    TRoomState *st = m_rooms.value(roomId, nullptr);
                    if (!st) {
                        st = new TRoomState;
                        st->historyLoaded = false;
                        st->row = read->row;
                        m_rooms.insert(roomId, st);
                    }
                    if (!st->historyLoaded) setHistory(*st, roomId, read->history);
                }
            } else if (m_historyReading.contains(roomId)) {
                // Behind the read of the history on its thread.
                if (live)
                    m_host.roomDb(live, TRoomHost::historyDbKey(), [](TServiceDb &) {}, [this, read, b](TSession *l) {
                        if (l && l->loggedIn) enterRoomRead(l, b, *read);
                    });
                return;
            }
            if (live && live->loggedIn) enterRoomRead(live, b, *read);
        });
}

void TRoomHub::enterRoomRead(TSession *s, const TJsonReader &b, TEntryRead &read)
{
    const int roomId = b.integer(K("roomid"));
    auto refuse = [&](const QString &why) {
        sendTo(s, CMD_EnterRoom, TJsonWriter().boolean(K("ok"), false).integer(K("roomid"), roomId).text(K("info"), why).toString());
    };
    // The row read is the room's row now; an error keeps what is known.
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (read.found == TDbResult::Found) {
        if (!st) {
            st = new TRoomState;
            st->historyLoaded = false;
            m_rooms.insert(roomId, st);
        }
        // History that could not be read is read again by the next entry.
        if (!st->historyLoaded && read.historyRead) setHistory(*st, roomId, read.history);
        st->row = read.row;
        st->rowLoaded = true;
        roomsChanged();
    }
    if (!st || !st->rowLoaded) {
        refuse(QStringLiteral("该专家课堂不存在！"));
        return;
    }
    const TRoomRow &r = st->row;
    const QString uid = s->user.operId;
    // The database did not answer: the black list of the last room list stands.
    const QStringList black = read.found == TDbResult::Found ? read.black
                                                             : parseBarList(m_roomList.backLists.value(roomId));
    if (containsCi(black, uid)) {
        refuse(QStringLiteral("您已经被加入该专家课堂的黑名单了！"));
        return;
    }
    bool needPwd = !r.roomPwd.isEmpty() && !isManager(s, r);
    if (needPwd && (s->user.type == USER_Customer || s->user.type == USER_Adviser) && s->user.ibTeach) {
        const QString group = s->user.bid.section(QLatin1Char(','), 0, 0).trimmed();
        if (r.belong == QLatin1String("0000") || (!group.isEmpty() && group == r.belong)) needPwd = false;
    }
    if (needPwd) {
        // Guessing is slowed down: after a few wrong passwords the account
        // waits before it may try this room again.
        const QString lockKey = s->key + QLatin1Char('|') + QString::number(roomId);
        m_roomPasswords.configure(m_settings.roomPasswordTries, qint64(m_settings.roomPasswordLockSeconds) * 1000);
        const qint64 now = m_clock.elapsed();
        if (m_roomPasswords.locked(lockKey, now)) {
            refuse(QStringLiteral("密码错误次数过多，请%1秒后再试！").arg(m_settings.roomPasswordLockSeconds));
            return;
        }
        if (b.text(K("roompwd")) != r.roomPwd) {
            if (m_roomPasswords.failed(lockKey, now))
                logFor(s, QtInfoMsg, QStringLiteral("room %1: wrong passwords, entry locked for a while").arg(roomId));
            refuse(QStringLiteral("专家课堂密码错误！"));
            return;
        }
        m_roomPasswords.succeeded(lockKey);
    }
    const bool box = !read.boxUntil.isEmpty();
    const int existing = st->indexOf(s);
    if (existing >= 0) st->members[existing].box = box;
    else st->members.append({s, box});
    s->rooms.insert(roomId);
    m_host.roomDbPost(s->key, [roomId](TServiceDb &db) { TRoomTable(db).addVisit(roomId); });
    st->row.pVisits += 1;

    const QString entry = TJsonWriter()
                              .boolean(K("ok"), true)
                              .text(K("userid"), uid)
                              .text(K("username"), s->user.operName)
                              .integer(K("usertype"), s->user.type)
                              .integer(K("sex"), s->user.wireSex())
                              .integer(K("roomid"), roomId)
                              .text(K("roomdeptid"), r.deptId)
                              .text(K("belong"), r.belong)
                              .text(K("createuser"), r.userId)
                              .text(K("assistantlist"), r.assistantList.isEmpty() ? QStringLiteral("|") : r.assistantList)
                              .text(K("backlist"), formatBarList(black))
                              .text(K("notice"), r.notice)
                              .boolean(K("isonline"), isOnline(r.userId))
                              .integer(K("usercount"), st->memberCount())
                              .integer(K("pvisits"), st->row.pVisits)
                              .text(K("info"), QStringLiteral("欢迎进入%1！").arg(r.roomName))
                              .toString();
    sendToMany(roomMembers(*st), CMD_EnterRoom, entry);
    roomsChanged();
    fanout().entered(roomId, s->key, box, entry);

    TJsonArrayWriter users;
    auto addUser = [&](const TOperatorRow &u) {
        users.raw(TJsonWriter()
                      .text(K("userid"), u.operId)
                      .integer(K("usertype"), u.type)
                      .integer(K("sex"), u.wireSex())
                      .text(K("username"), u.operName)
                      .toString());
    };
    for (const TRoomMember &m : std::as_const(st->members)) addUser(m.session->user);
    for (const TRemoteMember &m : std::as_const(st->remote))
        if (const TRemoteUser *u = remoteUser(m.key)) addUser(u->row);
    sendTo(s, CMD_RoomUserList, TJsonWriter()
                                    .boolean(K("ok"), true)
                                    .text(K("data"), TJsonWriter().raw(K("userlist"), users.toString()).toString())
                                    .integer(K("roomid"), roomId)
                                    .toString());
    replayHistory(s, *st, box);
}

void TRoomHub::leaveRoom(TSession *s, int roomId, bool tellLeaver)
{
    s->rooms.remove(roomId);
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (!st) return;
    const int i = st->indexOf(s);
    if (i < 0) return;
    st->members.removeAt(i);
    roomsChanged();
    QList<TSession *> to = roomMembers(*st);
    if (tellLeaver) to << s;
    const QString body = TJsonWriter()
                             .integer(K("usertype"), s->user.type)
                             .integer(K("usercount"), st->memberCount())
                             .text(K("userid"), s->user.operId)
                             .text(K("nickname"), s->user.operName)
                             .integer(K("roomid"), roomId)
                             .toString();
    sendToMany(to, CMD_ExitRoom, body);
    fanout().left(roomId, s->key, body);
}

void TRoomHub::onExitRoom(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    if (!s->rooms.contains(roomId)) return;
    leaveRoom(s, roomId, true);
}


bool TRoomHub::mayReadRoomNotes(const QString &operId, const TRoomRow &r, const QStringList &black) const
{
    const TSession *s = onlineSession(operId);
    const TRemoteUser *ru = s ? nullptr : remoteUser(operId);
    if (!s && !ru) return false;
    const int roomId = r.roomId;
    const TRoomState *st = m_rooms.value(roomId, nullptr);
    const TOperatorRow &u = s ? s->user : ru->row;
    const bool inRoom = s ? s->rooms.contains(roomId) : st && st->remoteIndexOf(ru->key) >= 0;
    if (inRoom || isManager(u, r)) return true;
    if (containsCi(black, u.operId)) return false;
    if (r.roomPwd.isEmpty()) return true;
    // The VIP rule of the entry: customers and advisers of the room's group.
    if ((u.type == USER_Customer || u.type == USER_Adviser) && u.ibTeach) {
        const QString group = u.bid.section(QLatin1Char(','), 0, 0).trimmed();
        if (r.belong == QLatin1String("0000") || (!group.isEmpty() && group == r.belong)) return true;
    }
    return false;
}

} // namespace kirune
