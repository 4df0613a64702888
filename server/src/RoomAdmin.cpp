// Room administration: creating, editing and deleting rooms, assistants,
// black lists and kicks; the changes are made on the database threads.
#include "RoomHub.h"
#include "RoomText.h"

#include "core/Enums.h"
#include "core/Commands.h"
#include "core/RecordCodec.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

// Handles the requests that change rooms and the people in them. Each handler takes what it needs
// from the request on the calling thread, hands the database work to m_host.roomDb, and finishes
// in a second callback that updates m_rooms and sends the answers. A shared result struct carries
// the outcome from the work to that callback, which gets a null session when the requester has
// gone. Edits, deletions and list changes use the key "room N", so the changes of one room follow
// each other and none overwrites a list or row another has just read. The four list and kick
// handlers share roomAdmin and supply only the change itself.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

using namespace roomtext;

// Checks in two stages: rights and lengths at once, expert and department on the database thread.
// A refusal goes to the requester alone, a created room to everyone who shows the room list.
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
    // toInt gives 0 for text that is not a number, so a missing or malformed type is stored as 0.
    r.cType = b.text(K("ctype")).trimmed().toInt();
    r.workUser = s->user.operId;
    r.assistantList = QStringLiteral("|");
    r.createTime = TServiceDb::nowText();
    // Staff create rooms of their own department; the administrator names one.
    r.deptId = s->user.type == USER_Service ? s->user.deptId : b.text(K("deptid")).trimmed();
    // Lengths are counted on the trimmed text in QString's 16-bit units: 50 pass, 51 are refused.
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
        // The defaults describe failure. Work that returns early leaves the later fields
        // untouched, and the callback reads from them how far it got.
        TDbResult found = TDbResult::Error;
        TOperatorRow expert;
        bool deptOk = false, inserted = false;
        TDbResult reread = TDbResult::Error;
        TRoomRow row;
        QString belongName;
    };
    auto c = std::make_shared<TCreate>();
    // The session's key is used because a room not yet stored has no id to build a "room N" key
    // from.
    m_host.roomDb(
        s, s->key,
        [c, r](TServiceDb &db) mutable {
            c->found = TOperatorTable(db).find(r.userId, c->expert);
            if (c->found != TDbResult::Found || c->expert.type != USER_Expert) return;
            // Stores the id as the operator table spells it, not as the request did.
            r.userId = c->expert.operId;
            c->deptOk = !r.deptId.isEmpty() && TDeptTable(db).exists(r.deptId);
            if (!c->deptOk) return;
            TRoomTable rooms(db);
            c->inserted = rooms.insert(r);
            if (!c->inserted) return;
            // The request never sets roomId, so this read relies on insert having put the new id
            // into r. Reading the row back puts the stored values, not the requested ones, into
            // memory and into the answer.
            c->reread = rooms.get(r.roomId, c->row);
            if (c->reread == TDbResult::Found) c->belongName = TBelongTable(db).name(c->row.belong);
        },
        [this, c, r](TSession *live) {
            TRoomState *st = nullptr;
            if (c->reread == TDbResult::Found) {
                // Stored: the room is known whoever asked.
                st = m_rooms.value(c->row.roomId, nullptr);
                // The room may already have a state, for example one made by roomFromBus. It is
                // kept, because its members and history would be lost with a new one.
                if (!st) {
                    st = new TRoomState;
                    st->historyLoaded = false; // read by the first entry
                    m_rooms.insert(c->row.roomId, st);
                }
                st->row = c->row;
                st->rowLoaded = true;
                roomsChanged(true);
            }
            // From here on only the answer is left. The room was entered in m_rooms above, so a
            // requester who has logged off does not keep it from being known.
            if (!live || !live->loggedIn) return;
            auto refuse = [&](const QString &why) {
                sendTo(live, CMD_CreateRoom, TJsonWriter().boolean(K("ok"), false).text(K("errorinfo"), why).toString());
            };
            // The tests follow the order of the work, so the first that applies names the real
            // cause. With an unknown department, found is Found and the type is USER_Expert, but
            // deptOk is still false, and the department message goes out.
            if (c->found == TDbResult::Error) return refuse(QStringLiteral("服务器错误，请稍后再试！"));
            if (c->found == TDbResult::NotFound || c->expert.type != USER_Expert)
                return refuse(QStringLiteral("专家用户[%1]不存在！").arg(r.userId));
            if (!c->deptOk) return refuse(QStringLiteral("部门[%1]不存在！").arg(r.deptId));
            // st is null here when the insert failed or the new row could not be read back.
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
            // The audience holds sessions that show the room list. The requester may not be one of
            // them but still needs the answer, and the test keeps him from getting it twice.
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
    // The operator and the request are copied into the work, since it runs on another thread and
    // the session may end before it does.
    m_host.roomDb(
        s, QStringLiteral("room %1").arg(roomId),
        [e, roomId, actor = s->user, b](TServiceDb &db) {
            TRoomTable rooms(db);
            e->found = rooms.get(roomId, e->row);
            if (e->found != TDbResult::Found) {
                e->refusal = QStringLiteral("该专家课堂不存在！");
                return;
            }
            // The edit is made on a copy. If it is refused or the update fails, e->row is still
            // the row as read, and the callback can put it into memory in either case.
            TRoomRow r = e->row;
            const bool staff = IsStaffType(actor.type);
            // Owning the room is not enough here: the owner must also be of type USER_Expert. Ids
            // are compared without regard to case.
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
            // Creator and assistants change nothing but this field; for them the other fields of
            // the request are not looked at.
            r.roomMark = mark;
            if (staff) {
                const QString name = b.text(K("roomname")).trimmed();
                if (name.isEmpty() || name.size() > 50) {
                    e->refusal = QStringLiteral("互动区名称不能为空，且不能超过50个字符！");
                    return;
                }
                r.roomName = name;
                // Too long a password or group is cut here, not refused: 25 characters are stored
                // as the first 20. An empty password opens the room to entry without one.
                r.roomPwd = b.text(K("roompwd")).trimmed().left(20);
                r.belong = b.text(K("belong")).trimmed().left(500);
                r.cType = b.text(K("ctype")).trimmed().toInt();
            }
            if (!rooms.update(r)) {
                e->refusal = QStringLiteral("服务器错误，请稍后再试！");
                return;
            }
            // Only a stored edit becomes the row that the callback puts into memory.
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
            // Once the work has run, an empty refusal implies a row that was found, and the block
            // above has then made sure that st is set.
            const TRoomRow &r = st->row;
            // Builds the answer in two forms, because the room's password may go only to those
            // entitled to see it; the others get the field empty.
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
            // Staff and the room's creator get the form with the password. Assistants fall among
            // the others, even when the edit was their own.
            for (TSession *t : std::as_const(to))
                (isStaff(t) || t->user.operId.compare(r.userId, Qt::CaseInsensitive) == 0 ? editors : others) << t;
            const QString forEditors = body(true), forOthers = body(false);
            sendToMany(editors, CMD_EditRoom, forEditors);
            sendToMany(others, CMD_EditRoom, forOthers);
            roomsChanged();
            // Both forms are passed on, the second under "others", so that the receiving side can
            // make the same split.
            publishRoomChange(roomId, CMD_EditRoom, forEditors, QJsonObject{{QStringLiteral("others"), forOthers}});
        });
}

// Only staff may delete a room; its creator is refused unless he is staff. The requester hears of
// a failure, the whole audience of a success.
void TRoomHub::onDeleteRoom(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    // Captures by value, as it is called again in the callback after this method has returned. The
    // userid in the answer is the requester's, not the room owner's.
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
            // Covers a missing room, a failed read and a failed removal. Only in the last case is
            // there a fresh row to keep, and it is stored only if the room is already in memory.
            if (!d->removed) {
                if (d->found == TDbResult::Found && st) {
                    st->row = d->row;
                    st->rowLoaded = true;
                    roomsChanged();
                }
                if (live && live->loggedIn) sendTo(live, CMD_DeleteRoom, answer(false));
                return;
            }
            // The audience must be collected before dropRoom, which deletes the state st points
            // to. Members who do not show the room list could not be found afterwards.
            QList<TSession *> to = roomListAudience(st);
            if (live && live->loggedIn && !to.contains(live)) to << live;
            dropRoom(roomId);
            roomsChanged(true);
            sendToMany(to, CMD_DeleteRoom, answer(true));
            publishRoomChange(roomId, CMD_DeleteRoom, answer(true));
        });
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
            // A change that was refused or failed is not answered at all; the client gets no error
            // message.
            if (!live || !live->loggedIn || !st || !result->done) return;
            roomsChanged(true);
            // The change has already written its own fields into the answer; the room's department
            // and id are added here for all commands alike.
            const QString body = result->answer.text(K("deptid"), st->row.deptId).integer(K("roomid"), roomId).toString();
            const QString &victim = result->victim;
            sendToMany(roomListAudience(st), command, body);
            publishRoomChange(roomId, command, body,
                              victim.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("victim"), victim}});
            // The victim leaves only after the command has been sent, since until then he is a
            // member and so in the audience. With false, leaveRoom tells the remaining members but
            // not him.
            if (TSession *v = victim.isEmpty() ? nullptr : onlineSession(victim); v && v->rooms.contains(roomId))
                leaveRoom(v, roomId, false);
        });
}

void TRoomHub::onSetAssistant(TSession *s, const TJsonReader &b, int)
{
    // The bar separates ids in the lists, so it is taken out of the request: "|e01|" becomes
    // "e01".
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
                  // Refuses a second entry for the same person, whatever the case of the id, and
                  // the creator, who manages the room anyway.
                  if (containsCi(list, t.operId) || t.operId.compare(row.userId, Qt::CaseInsensitive) == 0) return false;
                  list << t.operId;
                  const QString text = formatBarList(list);
                  // The limit applies to the whole formatted list, separators included, so how
                  // many assistants fit depends on the length of their ids.
                  if (text.size() > 100 || !TRoomTable(db).setAssistants(row.roomId, text)) return false;
                  row.assistantList = text;
                  answer.text(K("userid"), t.operId + QLatin1Char('|'));
                  return true;
              });
}

// A kick is also a ban: the user goes on the room's black list, and enterRoomRead refuses him
// until he is taken off it.
void TRoomHub::onKickUser(TSession *s, const TJsonReader &b, int)
{
    const QString target = b.text(K("userid")).remove(QLatin1Char('|')).trimmed();
    roomAdmin(s, b, CMD_KickUser,
              [target](TServiceDb &db, const TOperatorRow &actor, TRoomRow &row, TJsonWriter &answer, QString &victim) {
                  // Nobody can kick himself, and an assistant cannot kick the room's creator.
                  // These tests need no database, so they come before the lookup that rules out
                  // staff.
                  if (target.isEmpty() || target.compare(actor.operId, Qt::CaseInsensitive) == 0
                      || target.compare(row.userId, Qt::CaseInsensitive) == 0)
                      return false;
                  TOperatorRow t;
                  if (TOperatorTable(db).find(target, t) != TDbResult::Found || IsStaffType(t.type)) return false;
                  if (!TRoomBlackTable(db).add(row.roomId, t.operId)) return false;
                  answer.text(K("userid"), t.operId + QLatin1Char('|'));
                  // Set only after the black list entry is stored, and it makes roomAdmin take the
                  // user out of the room.
                  victim = t.operId;
                  return true;
              });
}

// The request carries the complete new list, so an id left out of it comes off the black list. No
// victim is named, so a member who is newly listed stays in the room and is refused at his next
// entry.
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
                      // Skipped ids do not fail the request. If the creator is sent between two
                      // customers, the two are stored, and the answer carries the list as stored
                      // so that clients see the difference.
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
                      // Keeps only those who are assistants already: with a, b and c in the list
                      // and b and d requested, b alone remains. The current list comes from the
                      // row just read on this thread, not from the client.
                      if (ops.find(id, t) == TDbResult::Found && containsCi(current, t.operId)) kept << t.operId;
                  }
                  const QString text = formatBarList(kept);
                  if (text.size() > 100 || !TRoomTable(db).setAssistants(row.roomId, text)) return false;
                  row.assistantList = text;
                  answer.text(K("assistant"), text);
                  return true;
              });
}

} // namespace kirune
