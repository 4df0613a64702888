// Room traffic: messages, instructions (and their text messages), notices,
// the history kept for the replay, pictures, music and the box query.
#include "RoomHub.h"
#include "RoomText.h"

#include "core/Enums.h"
#include "core/Commands.h"
#include "core/RecordCodec.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

// Turns what clients send to a room into bodies the service composes itself, delivers them to the
// members here, and passes them to the other instances. Each handler first finds the room, either
// in memory, where the sender must be a member, or through withRoom, which may fetch the row
// first, and then checks the sender's rights. Messages and instructions are also recorded, so that
// replayHistory can rebuild them for someone who enters later. Box content is kept and published
// in full; it is withheld only on the way to a reader, by fullBoxAccess at delivery and again at
// replay.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

using namespace roomtext;

// ---- history ----

QString TRoomHub::buildRoomMessage(const TJsonReader &m, bool history) const
{
    // The input is a body in the form sent to clients, as the history keeps it, so it is decoded
    // and encoded in the same direction; only the history mark changes.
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
    // A masked instruction still goes out with its sender, time, font and goods type: the reader
    // learns that there was one, but not what it said.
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
        // Oldest entries go first: with a historySize of 50, the 51st entry pushes out the first.
        st.history.append(row);
        while (st.history.size() > m_settings.historySize) st.history.removeFirst();
    }
    // Queued whether or not the copy in memory is loaded; otherwise an entry for an unloaded room
    // would be kept nowhere and the next read would miss it.
    if (!store) return;
    // Written behind the fan-out, in batches (the chat server cuts the stored
    // history to its size as it writes).
    m_host.queueHistory(st.row.roomId, row);
}

void TRoomHub::setHistory(TRoomState &st, int roomId, const QList<TRoomHistoryRow> &stored)
{
    // The stored rows, then those still on their way to the database.
    st.history = stored;
    // Rows still queued are newer than the stored ones, so they go at the end; the cut below then
    // drops the oldest. Without them, an entry sent while the copy was unloaded could be missing
    // from the replay.
    st.history.append(m_host.unwrittenHistory(roomId));
    while (st.history.size() > m_settings.historySize) st.history.removeFirst();
    // From here on recordHistory appends to this copy, so the flag may be set only once both parts
    // are in place.
    st.historyLoaded = true;
}

// Access is judged once, as it stands at the replay: an instruction that went out in full earlier
// comes back masked to a reader without full access now.
void TRoomHub::replayHistory(TSession *s, TRoomState &st, bool box)
{
    // The newest entries that fit in HistoryReplayBytes, sent oldest first: a
    // room whose history is large costs every entrant a bounded amount.
    const bool full = fullBoxAccess(s, st, box);
    QList<QByteArray> frames;
    // Counts encoded frames in bytes, and never starts below 1024. With 1024 and frames of 500,
    // 400 and 300 from the newest back, the first two leave 124, so the third ends the replay.
    qint64 budget = qMax(1024, m_settings.historyReplayBytes);
    for (qsizetype i = st.history.size() - 1; i >= 0; --i) {
        const TRoomHistoryRow &h = st.history.at(i);
        TJsonReader r;
        // An entry that cannot be parsed is passed over and costs nothing of the budget.
        if (!TJsonReader::parse(h.body, r)) continue;
        QByteArray frame;
        if (h.kind == CMD_RoomMessage) {
            // An empty recipient marks a message to the whole room. A private one is replayed only
            // to its two parties, IDs compared without regard to case.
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
        // The walk runs from newest to oldest, so putting each frame in front restores the order
        // of sending.
        frames.prepend(frame);
    }
    for (const QByteArray &f : std::as_const(frames)) s->send(f);
}

// ---- traffic ----

void TRoomHub::onRoomMessage(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    // Memory is enough here: the sender must be a member, and a room with members has its state in
    // memory.
    TRoomState *st = m_rooms.value(roomId, nullptr);
    if (!st || st->indexOf(s) < 0) {
        logFor(s, QtDebugMsg, QStringLiteral("room message outside room %1 dropped").arg(roomId));
        return;
    }
    const QString toUser = b.text(K("touser")).trimmed();
    // Private needs both the mark and a recipient. The mark without a recipient gives a public
    // message, and a recipient without the mark is dropped from the body, the history and the
    // fan-out.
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
        // The sender gets his own private message back as well. The test against s below keeps him
        // from getting it twice when he writes to himself.
        QList<TSession *> to{s};
        for (const TRoomMember &m : std::as_const(st->members))
            if (m.session != s && m.session->user.operId.compare(toUser, Qt::CaseInsensitive) == 0) to << m.session;
        sendToMany(to, CMD_RoomMessage, body);
    } else {
        sendToMany(roomMembers(*st), CMD_RoomMessage, body);
    }
    // The recipient column is what the replay filters on, so it must stay empty for a public
    // message.
    recordHistory(*st, {CMD_RoomMessage, s->user.operId, alone ? toUser : QString(), body});
    publishRoom(roomId, CMD_RoomMessage, body, s->user.operId, alone ? toUser : QString(), true);
}

void TRoomHub::onInstruction(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    // A manager may instruct a room he has not entered, so its row may have to be read first. The
    // reader is captured by value because the continuation can run after this handler has
    // returned.
    withRoom(s, roomId, false, [this, s, b](TRoomState *st) { instruction(s, b, st); });
}

void TRoomHub::instruction(TSession *s, const TJsonReader &b, TRoomState *st)
{
    const int roomId = b.integer(K("roomid"));
    // Being a manager is what counts here, not being a member.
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
    // Only this delivery masks; the history and the other instances get the full body, since who
    // may read it differs from reader to reader.
    deliverMasked(*st, CMD_Instruction, body);
    recordHistory(*st, {CMD_Instruction, s->user.operId, QString(), body});
    publishRoom(roomId, CMD_Instruction, body, s->user.operId, QString(), true);
    sendInstructionSms(*st, b.text(K("content")));
}

void TRoomHub::deliverMasked(TRoomState &st, int command, const QString &body)
{
    QList<TSession *> full, masked;
    // The choice is made per member, from his session and his own box mark in this room.
    for (const TRoomMember &m : std::as_const(st.members))
        (fullBoxAccess(m.session, st, m.box) ? full : masked) << m.session;
    sendToMany(full, command, body);
    if (masked.isEmpty()) return;
    TJsonReader parsed;
    TJsonReader::parse(body, parsed);
    if (command == CMD_Instruction) {
        sendToMany(masked, command, buildInstruction(parsed, false, true));
    } else {
        // In a notice only the starred part is withheld, so the rest of the text still reaches
        // members without access.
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
    // Filled by the database job and read by the completion after it, so both share one counter.
    auto sent = std::make_shared<int>(0);
    m_host.roomDbRun(
        QStringLiteral("texts of ") + expert.toLower(),
        [sent, expert, text, roomId = st.row.roomId, box = st.row.boxService](TServiceDb &db) {
            const QStringList subscribers = TUserRelTable(db).smsSubscribers(expert);
            TOperatorTable operators(db);
            TBoxTable boxes(db);
            TSmsTable sms(db);
            for (const QString &cust : subscribers) {
                // In a box room, a subscriber without a valid box subscription gets no text.
                if (box && boxes.validUntil(roomId, cust).isEmpty()) continue;
                TOperatorRow c;
                // Checked before the quota is touched, so a subscriber without an account or
                // mobile number costs nothing.
                if (operators.find(cust, c) != TDbResult::Found || c.mobile.isEmpty()) continue;
                // Ends the whole run, not just this subscriber: with a quota of 2 and three who
                // qualify, two texts are stored and the expert gets two decrease frames.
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
    // System notices belong to no room: staff alone may send them, they reach everyone on line on
    // all instances, and they are not kept for the replay.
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
    // A box notice is passed on but never becomes the room's standing notice, neither in memory
    // nor in the database.
    if (type == NT_Box) {
        deliverMasked(*st, CMD_Notice, body);
        publishRoom(roomId, CMD_Notice, body);
        return;
    }
    // Memory changes at once and the database follows in the background, so whoever reads the row
    // here already sees the new notice.
    st->row.notice = content;
    m_host.roomDbPost(QStringLiteral("room %1").arg(roomId),
                      [roomId, content](TServiceDb &db) { TRoomTable(db).setNotice(roomId, content); });
    sendToMany(roomMembers(*st), CMD_Notice, body);
    publishRoom(roomId, CMD_Notice, body);
}


void TRoomHub::onRoomImageUploaded(TSession *s, const TJsonReader &b, int)
{
    // Accepts 32 hex digits with at most one short extension: ".jpeg" passes, while ".tar.gz" or a
    // name with a path in front does not.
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
    // Stricter than an instruction: a manager must also have entered the room.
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
    // The key "postion" is spelled this way both when read and when written; a change on one side
    // alone would lose the value.
    const QString body = musicBody(*s, *st, roomId, b).integer(K("postion"), b.integer(K("postion"))).toString();
    // No stop at the first match: each session of that account in the room gets the position.
    for (const TRoomMember &m : std::as_const(st->members)) {
        if (m.session->user.operId.compare(to, Qt::CaseInsensitive) != 0) continue;
        sendTo(m.session, CMD_MusicPosition, body);
    }
    // Remote members are looked up by lower-case ID. The position is published only when the
    // addressee is in the room on another instance.
    if (st->remoteIndexOf(to.toLower()) >= 0) publishRoom(roomId, CMD_MusicPosition, body, s->user.operId, to);
}

void TRoomHub::onGetBox(TSession *s, const TJsonReader &b, int)
{
    const int roomId = b.integer(K("roomid"));
    auto until = std::make_shared<QString>();
    m_host.roomDb(
        s, s->key, [until, roomId, uid = s->user.operId](TServiceDb &db) { *until = TBoxTable(db).validUntil(roomId, uid); },
        [this, until, roomId](TSession *live) {
            // The session may have ended while the database was asked; then nobody is left to
            // answer.
            if (!live) return;
            // An empty end date means no valid subscription: the answer then carries ok as false
            // and an empty edate.
            sendTo(live, CMD_GetBox, TJsonWriter()
                                         .boolean(K("ok"), !until->isEmpty())
                                         .text(K("edate"), *until)
                                         .integer(K("roomid"), roomId)
                                         .toString());
        });
}

} // namespace kirune
