// Rooms: list, create, edit, delete, entry and exit, messages, instructions,
// notices, administration (assistants, black list, kick), pictures and music.
#include "RoomHub.h"

#include "core/Enums.h"
#include "core/Commands.h"
#include "core/RecordCodec.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {

const QLatin1String K(const char *s) { return QLatin1String(s); }

// "|a|b|" -> ["a", "b"] (blank parts dropped, duplicates ignoring case dropped).
QStringList parseBarList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char('|'))) {
        const QString p = part.trimmed();
        if (p.isEmpty()) continue;
        bool dup = false;
        for (const QString &o : std::as_const(out))
            if (o.compare(p, Qt::CaseInsensitive) == 0) dup = true;
        if (!dup) out << p;
    }
    return out;
}

QString formatBarList(const QStringList &ids)
{
    if (ids.isEmpty()) return QStringLiteral("|");
    return QLatin1Char('|') + ids.join(QLatin1Char('|')) + QLatin1Char('|');
}

bool containsCi(const QStringList &list, const QString &id)
{
    for (const QString &s : list)
        if (s.compare(id, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Local date-time as seconds since 1970-01-01 00:00:00 of the same wall clock.
qint64 wallSeconds(const QString &text)
{
    const QDateTime t = TServiceDb::readTime(text);
    if (!t.isValid()) return 0;
    return QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch();
}

// Withholds the starred part of a box notice: what stands between the first
// ">*" and the next "*<" (the markers stay, so the client puts its gift line
// there). A notice without both markers is withheld whole: only the gift
// line is sent.
QString maskStarred(const QString &content)
{
    const int p = content.indexOf(QLatin1String(">*"));
    const int q = p < 0 ? -1 : content.indexOf(QLatin1String("*<"), p + 1);
    if (p < 0 || q < 0) return QStringLiteral(" 来自百宝箱的一份礼物，欢迎订阅！ ");
    return content.left(p + 2) + QLatin1Char(' ') + content.mid(q);
}

QString stripTags(QString html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    html.replace(tags, QString());
    html.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return html.simplified();
}

// The music instruction as the room hears it: who sent it and what to play.
TJsonWriter musicBody(const TSession &from, const TRoomState &st, int roomId, const TJsonReader &b)
{
    TJsonWriter w;
    w.integer(K("roomid"), roomId)
        .text(K("deptid"), st.row.deptId)
        .integer(K("usertype"), from.user.type)
        .text(K("userid"), from.user.operId)
        .text(K("fromnickname"), from.user.operName)
        .text(K("musicfilename"), b.text(K("musicfilename")))
        .integer(K("musicplaytype"), b.integer(K("musicplaytype")))
        .boolean(K("isloop"), b.boolean(K("isloop")));
    return w;
}

// Course times as the client's room record holds them (unsigned seconds).
quint32 courseSeconds(const QString &text)
{
    return quint32(qBound<qint64>(0, wallSeconds(text), std::numeric_limits<quint32>::max()));
}

// A room row as the room record the answers carry.
TRoomItem roomRecord(const TRoomRow &r, const QString &belongName)
{
    TRoomItem item;
    item.RoomID = r.roomId;
    item.Deptid = r.deptId;
    item.Belong = r.belong;
    item.BelongName = belongName;
    item.RoomName = r.roomName;
    item.CreateTime = r.createTime;
    item.CreateUser = r.userId;
    item.NeedPwd = !r.roomPwd.isEmpty();
    item.Mark = r.roomMark;
    item.AssistantList = r.assistantList.isEmpty() ? QStringLiteral("|") : r.assistantList;
    item.Notice = r.notice;
    item.WorkUser = r.workUser;
    item.SVBeginTime = courseSeconds(r.sDate);
    item.SVEndTime = courseSeconds(r.eDate);
    item.PVisits = r.pVisits;
    item.CType = r.cType;
    return item;
}

// The body of a record by the catalogue, with `ok` first for answers.
template <class Record>
QString recordBody(TBodyBuilder b, const Record &rec)
{
    Encode(b, rec);
    return b.toString();
}

} // namespace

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

void TRoomHub::onCreateRoom(TSession *s, const TJsonReader &b, int)
{
    auto refuse = [&](const QString &why) {
        sendTo(s, CMD_CreateRoom, TJsonWriter().boolean(K("ok"), false).text(K("errorinfo"), why).toString());
    };
    if (!isStaff(s)) {
        refuse(QStringLiteral("您没有创建专家课堂的权限！"));
        return;
    }
    TRoomRow r;
    r.roomName = b.text(K("roomname")).trimmed();
    r.roomPwd = b.text(K("roompwd")).trimmed();
    r.userId = b.text(K("userid")).trimmed();
    r.roomMark = b.text(K("roommark")).trimmed();
    r.notice = b.text(K("roomnotice"));
    r.belong = b.text(K("belong")).trimmed();
    r.cType = b.text(K("ctype")).trimmed().toInt();
    r.workUser = s->user.operId;
    r.assistantList = QStringLiteral("|");
    r.createTime = TServiceDb::nowText();
    // Staff create rooms of their own department; the administrator names one.
    r.deptId = s->user.type == USER_Service ? s->user.deptId : b.text(K("deptid")).trimmed();
    if (r.roomName.isEmpty() || r.roomName.size() > 50) {
        refuse(QStringLiteral("互动区名称不能为空，且不能超过50个字符！"));
        return;
    }
    if (r.roomPwd.size() > 20 || r.roomMark.size() > 500 || r.belong.size() > 500) {
        refuse(QStringLiteral("输入的内容过长！"));
        return;
    }
    // The expert and department are checked and the room stored on a
    // database thread; the answer goes out when it is back.
    struct TCreate {
        TDbResult found = TDbResult::Error;
        TOperatorRow expert;
        bool deptOk = false, inserted = false;
        TDbResult reread = TDbResult::Error;
        TRoomRow row;
        QString belongName;
    };
    auto c = std::make_shared<TCreate>();
    m_host.roomDb(
        s, s->key,
        [c, r](TServiceDb &db) mutable {
            c->found = TOperatorTable(db).find(r.userId, c->expert);
            if (c->found != TDbResult::Found || c->expert.type != USER_Expert) return;
            r.userId = c->expert.operId;
            c->deptOk = !r.deptId.isEmpty() && TDeptTable(db).exists(r.deptId);
            if (!c->deptOk) return;
            TRoomTable rooms(db);
            c->inserted = rooms.insert(r);
            if (!c->inserted) return;
            c->reread = rooms.get(r.roomId, c->row);
            if (c->reread == TDbResult::Found) c->belongName = TBelongTable(db).name(c->row.belong);
        },
        [this, c, r](TSession *live) {
            TRoomState *st = nullptr;
            if (c->reread == TDbResult::Found) {
                // Stored: the room is known whoever asked.
                st = m_rooms.value(c->row.roomId, nullptr);
                if (!st) {
                    st = new TRoomState;
                    st->historyLoaded = false; // read by the first entry
                    m_rooms.insert(c->row.roomId, st);
                }
                st->row = c->row;
                st->rowLoaded = true;
                roomsChanged(true);
            }
            if (!live || !live->loggedIn) return;
            auto refuse = [&](const QString &why) {
                sendTo(live, CMD_CreateRoom, TJsonWriter().boolean(K("ok"), false).text(K("errorinfo"), why).toString());
            };
            if (c->found == TDbResult::Error) return refuse(QStringLiteral("服务器错误，请稍后再试！"));
            if (c->found == TDbResult::NotFound || c->expert.type != USER_Expert)
                return refuse(QStringLiteral("专家用户[%1]不存在！").arg(r.userId));
            if (!c->deptOk) return refuse(QStringLiteral("部门[%1]不存在！").arg(r.deptId));
            if (!st) return refuse(QStringLiteral("服务器错误，请稍后再试！"));
            const TRoomRow &n = st->row;
            TRoomItem created = roomRecord(n, c->belongName);
            created.NickName = c->expert.operName;
            TBodyBuilder answer(CMD_CreateRoom, TDir::ToClient);
            answer.put(K("ok"), true);
            Encode(answer, created);
            answer.put(K("userid"), n.userId); // the owner, under this key in this answer
            const QString body = answer.toString();
            QList<TSession *> to = roomListAudience(nullptr);
            if (!to.contains(live)) to << live;
            sendToMany(to, CMD_CreateRoom, body);
            publishRoomChange(n.roomId, CMD_CreateRoom, body);
        });
}

void TRoomHub::onEditRoom(TSession *s, const TJsonReader &b, int)
{
    // The room is read, the right to edit it checked and the change stored
    // on the thread of the room's changes; the answer goes out when it is back.
    struct TEdit {
        TDbResult found = TDbResult::Error;
        TRoomRow row;
        QString refusal;
        QString belongName;
    };
    const int roomId = b.integer(K("roomid"));
    auto e = std::make_shared<TEdit>();
    m_host.roomDb(
        s, QStringLiteral("room %1").arg(roomId),
        [e, roomId, actor = s->user, b](TServiceDb &db) {
            TRoomTable rooms(db);
            e->found = rooms.get(roomId, e->row);
            if (e->found != TDbResult::Found) {
                e->refusal = QStringLiteral("该专家课堂不存在！");
                return;
            }
            TRoomRow r = e->row;
            const bool staff = IsStaffType(actor.type);
            const bool expertOwner = actor.type == USER_Expert && actor.operId.compare(r.userId, Qt::CaseInsensitive) == 0;
            // The room's assistants set the day's topic as the creator does.
            if (!staff && !expertOwner && !isAssistant(r, actor.operId)) {
                e->refusal = QStringLiteral("请编辑自己的课堂！");
                return;
            }
            const QString mark = b.text(K("roommark")).trimmed();
            if (mark.size() > 500) {
                e->refusal = QStringLiteral("输入的内容过长！");
                return;
            }
            r.roomMark = mark;
            if (staff) {
                const QString name = b.text(K("roomname")).trimmed();
                if (name.isEmpty() || name.size() > 50) {
                    e->refusal = QStringLiteral("互动区名称不能为空，且不能超过50个字符！");
                    return;
                }
                r.roomName = name;
                r.roomPwd = b.text(K("roompwd")).trimmed().left(20);
                r.belong = b.text(K("belong")).trimmed().left(500);
                r.cType = b.text(K("ctype")).trimmed().toInt();
            }
            if (!rooms.update(r)) {
                e->refusal = QStringLiteral("服务器错误，请稍后再试！");
                return;
            }
            e->row = r;
            e->belongName = TBelongTable(db).name(r.belong);
        },
        [this, e, roomId](TSession *live) {
            // The row read (or written) is the room's row now, whoever asked.
            TRoomState *st = m_rooms.value(roomId, nullptr);
            if (e->found == TDbResult::Found) {
                if (!st) {
                    st = new TRoomState;
                    st->historyLoaded = false;
                    m_rooms.insert(roomId, st);
                }
                st->row = e->row;
                st->rowLoaded = true;
                roomsChanged();
            }
            if (!live || !live->loggedIn) return;
            if (!e->refusal.isEmpty()) {
                sendTo(live, CMD_EditRoom, TJsonWriter().boolean(K("ok"), false).text(K("errorinfo"), e->refusal).toString());
                return;
            }
            const TRoomRow &r = st->row;
            auto body = [&](bool withPwd) {
                TRoomItem edited = roomRecord(r, e->belongName);
                edited.RoomPwd = withPwd ? r.roomPwd : QString();
                TBodyBuilder answer(CMD_EditRoom, TDir::ToClient);
                answer.put(K("ok"), true);
                return recordBody(answer, edited);
            };
            QList<TSession *> editors, others;
            QList<TSession *> to = roomListAudience(st);
            if (!to.contains(live)) to << live;
            for (TSession *t : std::as_const(to))
                (isStaff(t) || t->user.operId.compare(r.userId, Qt::CaseInsensitive) == 0 ? editors : others) << t;
            const QString forEditors = body(true), forOthers = body(false);
            sendToMany(editors, CMD_EditRoom, forEditors);
            sendToMany(others, CMD_EditRoom, forOthers);
            roomsChanged();
            publishRoomChange(roomId, CMD_EditRoom, forEditors, QJsonObject{{QStringLiteral("others"), forOthers}});
        });
}

void TRoomHub::onDeleteRoom(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    auto answer = [roomId, uid = s->user.operId](bool ok) {
        return TJsonWriter().boolean(K("ok"), ok).integer(K("roomid"), roomId).text(K("userid"), uid).toString();
    };
    if (!isStaff(s)) {
        sendTo(s, CMD_DeleteRoom, answer(false));
        return;
    }
    struct TDelete {
        TDbResult found = TDbResult::Error;
        TRoomRow row;
        bool removed = false;
    };
    auto d = std::make_shared<TDelete>();
    m_host.roomDb(
        s, QStringLiteral("room %1").arg(roomId),
        [d, roomId](TServiceDb &db) {
            TRoomTable rooms(db);
            d->found = rooms.get(roomId, d->row);
            if (d->found == TDbResult::Found) d->removed = rooms.remove(roomId);
        },
        [this, d, roomId, answer](TSession *live) {
            TRoomState *st = m_rooms.value(roomId, nullptr);
            if (!d->removed) {
                if (d->found == TDbResult::Found && st) {
                    st->row = d->row;
                    st->rowLoaded = true;
                    roomsChanged();
                }
                if (live && live->loggedIn) sendTo(live, CMD_DeleteRoom, answer(false));
                return;
            }
            QList<TSession *> to = roomListAudience(st);
            if (live && live->loggedIn && !to.contains(live)) to << live;
            dropRoom(roomId);
            roomsChanged(true);
            sendToMany(to, CMD_DeleteRoom, answer(true));
            publishRoomChange(roomId, CMD_DeleteRoom, answer(true));
        });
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
    const int roomId = b.integer(K("roomid"));
    const TRoomState *known = m_rooms.value(roomId, nullptr);
    const bool readHistory = !known || !known->historyLoaded;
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
        [this, read, b](TSession *live) {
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

// ---- history ----

QString TRoomHub::buildRoomMessage(const TJsonReader &m, bool history) const
{
    TMessageItem item;
    Decode(TBodyReader(CMD_RoomMessage, TDir::ToClient, m), item);
    item.IsHistory = history;
    return recordBody(TBodyBuilder(CMD_RoomMessage, TDir::ToClient), item);
}

QString TRoomHub::buildInstruction(const TJsonReader &o, bool history, bool masked) const
{
    TOrderItem item;
    Decode(TBodyReader(CMD_Instruction, TDir::ToClient, o), item);
    item.IsHistory = history;
    if (masked) {
        item.Content.clear();
        item.HideString.clear();
    }
    return recordBody(TBodyBuilder(CMD_Instruction, TDir::ToClient), item);
}

void TRoomHub::recordHistory(TRoomState &st, const TRoomHistoryRow &row, bool store)
{
    // A copy that is not loaded is read whole from the central table at the
    // next entry, this entry included.
    if (st.historyLoaded) {
        st.history.append(row);
        while (st.history.size() > m_settings.historySize) st.history.removeFirst();
    }
    if (!store) return;
    // Written behind the fan-out, in batches (the chat server cuts the stored
    // history to its size as it writes).
    m_host.queueHistory(st.row.roomId, row);
}

void TRoomHub::setHistory(TRoomState &st, int roomId, const QList<TRoomHistoryRow> &stored)
{
    // The stored rows, then those still on their way to the database.
    st.history = stored;
    st.history.append(m_host.unwrittenHistory(roomId));
    while (st.history.size() > m_settings.historySize) st.history.removeFirst();
    st.historyLoaded = true;
}

void TRoomHub::replayHistory(TSession *s, TRoomState &st, bool box)
{
    // The newest entries that fit in HistoryReplayBytes, sent oldest first: a
    // room whose history is large costs every entrant a bounded amount.
    const bool full = fullBoxAccess(s, st, box);
    QList<QByteArray> frames;
    qint64 budget = qMax(1024, m_settings.historyReplayBytes);
    for (qsizetype i = st.history.size() - 1; i >= 0; --i) {
        const TRoomHistoryRow &h = st.history.at(i);
        TJsonReader r;
        if (!TJsonReader::parse(h.body, r)) continue;
        QByteArray frame;
        if (h.kind == CMD_RoomMessage) {
            if (!h.toUser.isEmpty() && s->user.operId.compare(h.toUser, Qt::CaseInsensitive) != 0
                && s->user.operId.compare(h.fromUser, Qt::CaseInsensitive) != 0)
                continue; // a private message of others
            frame = encode(CMD_RoomMessage, buildRoomMessage(r, true));
        } else if (h.kind == CMD_Instruction) {
            frame = encode(CMD_Instruction, buildInstruction(r, true, !full));
        } else {
            continue;
        }
        if (frame.size() > budget) {
            // One entry alone larger than what is left ends the replay (an
            // older, smaller one would come out of order).
            break;
        }
        budget -= frame.size();
        frames.prepend(frame);
    }
    for (const QByteArray &f : std::as_const(frames)) s->send(f);
}

// ---- traffic ----

void TRoomHub::onRoomMessage(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (!st || st->indexOf(s) < 0) {
        logFor(s, QtDebugMsg, QStringLiteral("room message outside room %1 dropped").arg(roomId));
        return;
    }
    const QString toUser = b.text(K("touser")).trimmed();
    const bool alone = b.boolean(K("isalone")) && !toUser.isEmpty();
    if (!withinMessageBound(s, b.text(K("content")), "room message")
        || !withinMessageBound(s, b.text(K("font")) + b.text(K("imgdata")) + b.text(K("kuaixun")) + b.text(K("goodstype")),
                               "room message extras")
        || (alone && toUser.size() > 6)) // no account ID is longer; the history column holds 6
        return;
    // Sender, room and time are the service's own; the rest as sent.
    TMessageItem m;
    m.RoomID = roomId;
    m.Deptid = st->row.deptId;
    m.FromUser = s->user.operId;
    m.ToUser = alone ? toUser : QString();
    m.FromUserType = s->user.type;
    m.FromUserIBTeach = s->user.ibTeach;
    m.FromNickName = s->user.operName;
    m.CreateDate = TServiceDb::nowText();
    m.Content = b.text(K("content"));
    m.FontString = b.text(K("font"));
    m.ImgData = b.text(K("imgdata"));
    m.IsAlone = alone;
    m.Kuaixun = b.text(K("kuaixun"));
    m.GoodsType = b.text(K("goodstype"));
    const QString body = recordBody(TBodyBuilder(CMD_RoomMessage, TDir::ToClient), m);
    if (alone) {
        QList<TSession *> to{s};
        for (const TRoomMember &m : std::as_const(st->members))
            if (m.session != s && m.session->user.operId.compare(toUser, Qt::CaseInsensitive) == 0) to << m.session;
        sendToMany(to, CMD_RoomMessage, body);
    } else {
        sendToMany(roomMembers(*st), CMD_RoomMessage, body);
    }
    recordHistory(*st, {CMD_RoomMessage, s->user.operId, alone ? toUser : QString(), body});
    publishRoom(roomId, CMD_RoomMessage, body, s->user.operId, alone ? toUser : QString(), true);
}

void TRoomHub::onInstruction(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    withRoom(s, roomId, false, [this, s, b](TRoomState *st) { instruction(s, b, st); });
}

void TRoomHub::instruction(TSession *s, const TJsonReader &b, TRoomState *st)
{
    const int roomId = b.integer(K("roomid"));
    if (!st || !isManager(s, st->row)) {
        logFor(s, QtInfoMsg, QStringLiteral("instruction refused in room %1").arg(roomId));
        return;
    }
    if (!withinMessageBound(s, b.text(K("content")) + b.text(K("hidestr")), "instruction")
        || !withinMessageBound(s, b.text(K("font")) + b.text(K("goodstype")), "instruction extras"))
        return;
    TOrderItem o;
    o.RoomID = roomId;
    o.Deptid = st->row.deptId;
    o.FromUser = s->user.operId;
    o.CreateDate = TServiceDb::nowText();
    o.Content = b.text(K("content"));
    o.FontString = b.text(K("font"));
    o.HideString = b.text(K("hidestr"));
    o.Flag = st->row.boxService ? 1 : 0;
    o.GoodsType = b.text(K("goodstype"));
    const QString body = recordBody(TBodyBuilder(CMD_Instruction, TDir::ToClient), o);
    deliverMasked(*st, CMD_Instruction, body);
    recordHistory(*st, {CMD_Instruction, s->user.operId, QString(), body});
    publishRoom(roomId, CMD_Instruction, body, s->user.operId, QString(), true);
    sendInstructionSms(*st, b.text(K("content")));
}

void TRoomHub::deliverMasked(TRoomState &st, int command, const QString &body)
{
    QList<TSession *> full, masked;
    for (const TRoomMember &m : std::as_const(st.members))
        (fullBoxAccess(m.session, st, m.box) ? full : masked) << m.session;
    sendToMany(full, command, body);
    if (masked.isEmpty()) return;
    TJsonReader parsed;
    TJsonReader::parse(body, parsed);
    if (command == CMD_Instruction) {
        sendToMany(masked, command, buildInstruction(parsed, false, true));
    } else {
        sendToMany(masked, command, TJsonWriter()
                                        .integer(K("noticetype"), parsed.integer(K("noticetype")))
                                        .text(K("content"), maskStarred(parsed.text(K("content"))))
                                        .integer(K("roomid"), parsed.integer(K("roomid")))
                                        .toString());
    }
}

void TRoomHub::sendInstructionSms(TRoomState &st, const QString &content)
{
    // The subscribers are read, the quota taken and the messages stored on a
    // database thread (one expert's texts in order); the expert hears of
    // each message taken from his quota when it is back.
    const QString expert = st.row.userId;
    const QString text = st.row.roomName + QStringLiteral("：") + stripTags(content);
    auto sent = std::make_shared<int>(0);
    m_host.roomDbRun(
        QStringLiteral("texts of ") + expert.toLower(),
        [sent, expert, text, roomId = st.row.roomId, box = st.row.boxService](TServiceDb &db) {
            const QStringList subscribers = TUserRelTable(db).smsSubscribers(expert);
            TOperatorTable operators(db);
            TBoxTable boxes(db);
            TSmsTable sms(db);
            for (const QString &cust : subscribers) {
                if (box && boxes.validUntil(roomId, cust).isEmpty()) continue;
                TOperatorRow c;
                if (operators.find(cust, c) != TDbResult::Found || c.mobile.isEmpty()) continue;
                if (!operators.takeSms(expert, 1)) {
                    qCInfo(lcChat) << "text-message quota of" << expert << "used up; instruction not sent to" << cust;
                    break;
                }
                sms.addOut(expert, c.mobile, text, QString(), false, 1);
                ++*sent;
            }
        },
        [this, sent, expert] {
            for (int i = 0; i < *sent; ++i) deliverToUser(expert, CMD_DecreaseCmsCount, QStringLiteral("{}"));
        });
}

void TRoomHub::onNotice(TSession *s, const TJsonReader &b, int)
{
    const int type = b.integer(K("noticetype"));
    const QString content = b.text(K("content"));
    const int roomId = b.integer(K("roomid"));
    if (!withinMessageBound(s, content, "notice")) return;
    auto body = [&](const QString &c, int rid) {
        return TJsonWriter().integer(K("noticetype"), type).text(K("content"), c).integer(K("roomid"), rid).toString();
    };
    if (type == NT_System || type == NT_SystemHint) {
        if (!isStaff(s)) {
            logFor(s, QtInfoMsg, QStringLiteral("system notice refused"));
            return;
        }
        QList<TSession *> all;
        for (TSession *t : std::as_const(m_online)) all << t;
        sendToMany(all, CMD_Notice, body(content, roomId));
        fanout().toEveryone(CMD_Notice, body(content, roomId));
        return;
    }
    if (type != NT_Room && type != NT_RoomOther && type != NT_Box) return;
    withRoom(s, roomId, false, [this, s, type, content, roomId, body](TRoomState *st) {
        roomNotice(s, st, type, roomId, content, body(content, roomId));
    });
}

void TRoomHub::roomNotice(TSession *s, TRoomState *st, int type, int roomId, const QString &content, const QString &body)
{
    if (!st || !isManager(s, st->row)) {
        logFor(s, QtInfoMsg, QStringLiteral("room notice refused in room %1").arg(roomId));
        return;
    }
    if (type == NT_Box) {
        deliverMasked(*st, CMD_Notice, body);
        publishRoom(roomId, CMD_Notice, body);
        return;
    }
    st->row.notice = content;
    m_host.roomDbPost(QStringLiteral("room %1").arg(roomId),
                      [roomId, content](TServiceDb &db) { TRoomTable(db).setNotice(roomId, content); });
    sendToMany(roomMembers(*st), CMD_Notice, body);
    publishRoom(roomId, CMD_Notice, body);
}

// ---- administration ----

void TRoomHub::roomAdmin(TSession *s, const TJsonReader &b, int command, TAdminChange change)
{
    // The room's row is read, the manager checked and the change made on a
    // database thread, one change of a room after the other (the lists are
    // read, changed and written back); the answer goes out when it is back.
    struct TAdminResult {
        bool done = false;
        TDbResult found = TDbResult::Error;
        TRoomRow row;
        TJsonWriter answer;
        QString victim;
    };
    const int roomId = b.integer(K("roomid"));
    auto result = std::make_shared<TAdminResult>();
    m_host.roomDb(
        s, QStringLiteral("room %1").arg(roomId),
        [result, roomId, actor = s->user, change = std::move(change)](TServiceDb &db) {
            result->found = TRoomTable(db).get(roomId, result->row);
            if (result->found != TDbResult::Found || !isManager(actor, result->row)) return;
            result->done = change(db, actor, result->row, result->answer, result->victim);
        },
        [this, result, roomId, command](TSession *live) {
            // The row read is the room's row now, whoever asked.
            TRoomState *st = m_rooms.value(roomId, nullptr);
            if (result->found == TDbResult::Found) {
                if (!st) {
                    st = new TRoomState;
                    st->historyLoaded = false; // read by the next entry
                    m_rooms.insert(roomId, st);
                }
                st->row = result->row;
                roomsChanged();
            }
            if (!live || !live->loggedIn || !st || !result->done) return;
            roomsChanged(true);
            const QString body = result->answer.text(K("deptid"), st->row.deptId).integer(K("roomid"), roomId).toString();
            const QString &victim = result->victim;
            sendToMany(roomListAudience(st), command, body);
            publishRoomChange(roomId, command, body,
                              victim.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("victim"), victim}});
            if (TSession *v = victim.isEmpty() ? nullptr : onlineSession(victim); v && v->rooms.contains(roomId))
                leaveRoom(v, roomId, false);
        });
}

void TRoomHub::onSetAssistant(TSession *s, const TJsonReader &b, int)
{
    const QString target = b.text(K("userid")).remove(QLatin1Char('|')).trimmed();
    roomAdmin(s, b, CMD_SetAssistant,
              [target](TServiceDb &db, const TOperatorRow &actor, TRoomRow &row, TJsonWriter &answer, QString &) {
                  TOperatorRow t;
                  if (target.isEmpty() || TOperatorTable(db).find(target, t) != TDbResult::Found) return false;
                  // Only experts and wealth advisers can assist, and nobody appoints himself.
                  if ((t.type != USER_Expert && t.type != USER_Adviser)
                      || t.operId.compare(actor.operId, Qt::CaseInsensitive) == 0)
                      return false;
                  QStringList list = parseBarList(row.assistantList);
                  if (containsCi(list, t.operId) || t.operId.compare(row.userId, Qt::CaseInsensitive) == 0) return false;
                  list << t.operId;
                  const QString text = formatBarList(list);
                  if (text.size() > 100 || !TRoomTable(db).setAssistants(row.roomId, text)) return false;
                  row.assistantList = text;
                  answer.text(K("userid"), t.operId + QLatin1Char('|'));
                  return true;
              });
}

void TRoomHub::onKickUser(TSession *s, const TJsonReader &b, int)
{
    const QString target = b.text(K("userid")).remove(QLatin1Char('|')).trimmed();
    roomAdmin(s, b, CMD_KickUser,
              [target](TServiceDb &db, const TOperatorRow &actor, TRoomRow &row, TJsonWriter &answer, QString &victim) {
                  if (target.isEmpty() || target.compare(actor.operId, Qt::CaseInsensitive) == 0
                      || target.compare(row.userId, Qt::CaseInsensitive) == 0)
                      return false;
                  TOperatorRow t;
                  if (TOperatorTable(db).find(target, t) != TDbResult::Found || IsStaffType(t.type)) return false;
                  if (!TRoomBlackTable(db).add(row.roomId, t.operId)) return false;
                  answer.text(K("userid"), t.operId + QLatin1Char('|'));
                  victim = t.operId;
                  return true;
              });
}

void TRoomHub::onChangeBackList(TSession *s, const TJsonReader &b, int)
{
    const QStringList wanted = parseBarList(b.text(K("backlist")));
    roomAdmin(s, b, CMD_ChangeBackList,
              [wanted](TServiceDb &db, const TOperatorRow &, TRoomRow &row, TJsonWriter &answer, QString &) {
                  // The creator and staff can never be shut out of a room.
                  QStringList kept;
                  TOperatorTable ops(db);
                  for (const QString &id : wanted) {
                      TOperatorRow t;
                      if (ops.find(id, t) != TDbResult::Found) continue;
                      if (IsStaffType(t.type) || t.operId.compare(row.userId, Qt::CaseInsensitive) == 0) continue;
                      kept << t.operId;
                  }
                  if (!TRoomBlackTable(db).replace(row.roomId, kept)) return false;
                  answer.text(K("backlist"), formatBarList(kept));
                  return true;
              });
}

void TRoomHub::onChangeAssistant(TSession *s, const TJsonReader &b, int)
{
    const QStringList wanted = parseBarList(b.text(K("assistant")));
    roomAdmin(s, b, CMD_ChangeAssistant,
              [wanted](TServiceDb &db, const TOperatorRow &, TRoomRow &row, TJsonWriter &answer, QString &) {
                  // The list dialog only takes assistants away; new ones come through
                  // "设为助理" and its rule.
                  const QStringList current = parseBarList(row.assistantList);
                  QStringList kept;
                  TOperatorTable ops(db);
                  for (const QString &id : wanted) {
                      TOperatorRow t;
                      if (ops.find(id, t) == TDbResult::Found && containsCi(current, t.operId)) kept << t.operId;
                  }
                  const QString text = formatBarList(kept);
                  if (text.size() > 100 || !TRoomTable(db).setAssistants(row.roomId, text)) return false;
                  row.assistantList = text;
                  answer.text(K("assistant"), text);
                  return true;
              });
}

void TRoomHub::onRoomImageUploaded(TSession *s, const TJsonReader &b, int)
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-fA-F]{32}(\\.[A-Za-z0-9]{1,8})?$"));
    const int roomId = b.integer(K("roomid"));
    const QString md5 = b.text(K("md5filename"));
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (!st || st->indexOf(s) < 0 || !name.match(md5).hasMatch()) return;
    const QString body = TJsonWriter().text(K("md5filename"), md5).integer(K("roomid"), roomId).toString();
    sendToMany(roomMembers(*st), CMD_RoomImageUploaded, body);
    publishRoom(roomId, CMD_RoomImageUploaded, body);
}

void TRoomHub::onMusic(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (!st || st->indexOf(s) < 0 || !isManager(s, st->row)) return;
    const QString body = musicBody(*s, *st, roomId, b).toString();
    sendToMany(roomMembers(*st), CMD_MusicPlay, body);
    publishRoom(roomId, CMD_MusicPlay, body);
}

void TRoomHub::onMusicPosition(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    TRoomState *st = m_rooms.value(roomId, nullptr);
    // Like the music instruction itself, the position comes from the room's managers only.
    if (!st || st->indexOf(s) < 0 || !isManager(s, st->row)) return;
    const QString to = b.text(K("touser")).trimmed();
    const QString body = musicBody(*s, *st, roomId, b).integer(K("postion"), b.integer(K("postion"))).toString();
    for (const TRoomMember &m : std::as_const(st->members)) {
        if (m.session->user.operId.compare(to, Qt::CaseInsensitive) != 0) continue;
        sendTo(m.session, CMD_MusicPosition, body);
    }
    if (st->remoteIndexOf(to.toLower()) >= 0) publishRoom(roomId, CMD_MusicPosition, body, s->user.operId, to);
}

void TRoomHub::onGetBox(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    auto until = std::make_shared<QString>();
    m_host.roomDb(
        s, s->key, [until, roomId, uid = s->user.operId](TServiceDb &db) { *until = TBoxTable(db).validUntil(roomId, uid); },
        [this, until, roomId](TSession *live) {
            if (!live) return;
            sendTo(live, CMD_GetBox, TJsonWriter()
                                         .boolean(K("ok"), !until->isEmpty())
                                         .text(K("edate"), *until)
                                         .integer(K("roomid"), roomId)
                                         .toString());
        });
}

} // namespace kirune

namespace kirune {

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
