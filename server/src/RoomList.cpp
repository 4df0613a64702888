// The room list (10009), prepared from memory. Reading every room, its black
// list and its creator's name from the database for each request made a burst
// of requests stall the service; now the rooms are read on a database thread
// at most every RoomListRefreshSeconds (or after a change that needs it), the
// items are rebuilt from memory when a room or its members change, and the two
// encoded answers (with and without room passwords) are reused until then.
#include "RoomHub.h"

#include "core/Commands.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

TRoomListRead TRoomHub::ReadRoomList(TServiceDb &db)
{
    TRoomListRead read;
    if (!TRoomTable(db).all(read.rows) || !TRoomBlackTable(db).all(read.blacks)) return read;
    TBelongTable belongs(db);
    TOperatorTable operators(db);
    for (const TRoomRow &row : std::as_const(read.rows)) {
        if (!read.belongNames.contains(row.belong)) read.belongNames.insert(row.belong, belongs.name(row.belong));
        const QString creator = row.userId.toLower();
        if (read.creatorNames.contains(creator)) continue;
        TOperatorRow r;
        read.creatorNames.insert(creator, operators.find(row.userId, r) == TDbResult::Found ? r.operName : QString());
    }
    read.ok = true;
    return read;
}

void TRoomHub::applyRoomList(const TRoomListRead &read)
{
    TRoomListCache &c = m_roomList;
    c.roomIds.clear();
    c.backLists.clear();
    c.belongNames = read.belongNames;
    c.creatorNames = read.creatorNames;
    for (const TRoomRow &row : std::as_const(read.rows)) {
        TRoomState *st = m_rooms.value(row.roomId, nullptr);
        if (!st) {
            // Known from the list only: its history is read when someone enters.
            st = new TRoomState;
            st->historyLoaded = false;
            m_rooms.insert(row.roomId, st);
        }
        st->row = row;
        st->rowLoaded = true;
        c.roomIds << row.roomId;
        const QStringList &black = read.blacks.value(row.roomId);
        c.backLists.insert(row.roomId, black.isEmpty() ? QStringLiteral("|")
                                                       : QLatin1Char('|') + black.join(QLatin1Char('|')) + QLatin1Char('|'));
        // A creator on line here is named as his session knows him.
        if (const TSession *s = onlineSession(row.userId)) c.creatorNames.insert(row.userId.toLower(), s->user.operName);
    }
    c.readMs = m_clock.elapsed();
    c.stale = true;
}

void TRoomHub::rebuildRoomList()
{
    TRoomListCache &c = m_roomList;
    c.publicItems.clear();
    c.editorItems.clear();
    c.creators.clear();
    TJsonArrayWriter pub, staff;
    for (int id : std::as_const(c.roomIds)) {
        const TRoomState *st = m_rooms.value(id, nullptr);
        if (!st) continue; // deleted since the last read
        const QString p = roomListItem(*st, false);
        const QString e = st->row.roomPwd.isEmpty() ? p : roomListItem(*st, true);
        c.publicItems << p;
        c.editorItems << e;
        c.creators << st->row.userId.toLower();
        pub.raw(p);
        staff.raw(e);
    }
    c.publicFrame = encode(CMD_RoomList, TJsonWriter().raw(QLatin1String("roomlist"), pub.toString()).toString());
    c.staffFrame = encode(CMD_RoomList, TJsonWriter().raw(QLatin1String("roomlist"), staff.toString()).toString());
    c.stale = false;
}

bool TRoomHub::roomListDue() const
{
    const TRoomListCache &c = m_roomList;
    return c.due || c.readMs < 0 || m_clock.elapsed() - c.readMs >= qint64(qMax(0, m_settings.roomListRefreshSeconds)) * 1000;
}

QByteArray TRoomHub::roomListFrameFor(TSession *s)
{
    TRoomListCache &c = m_roomList;
    // Never read: the database did not answer. Otherwise the list of the
    // last read stands.
    if (c.readMs < 0) return {};
    if (c.stale) rebuildRoomList();
    if (isStaff(s)) return c.staffFrame;
    // A room's creator sees the password of his own rooms.
    if (!c.creators.contains(s->key) || !s->loggedIn) return c.publicFrame;
    TJsonArrayWriter mine;
    for (int i = 0; i < c.publicItems.size(); ++i) mine.raw(c.creators[i] == s->key ? c.editorItems[i] : c.publicItems[i]);
    return encode(CMD_RoomList, TJsonWriter().raw(QLatin1String("roomlist"), mine.toString()).toString());
}

void TRoomHub::answerJoinRoomService(TSession *s)
{
    const QByteArray list = roomListFrameFor(s);
    if (list.isEmpty()) {
        sendTo(s, CMD_JoinRoomService, TJsonWriter().boolean(QLatin1String("ok"), false).toString());
        return;
    }
    s->joinedRooms = true;
    sendTo(s, CMD_JoinRoomService, TJsonWriter().boolean(QLatin1String("ok"), true).toString());
    s->send(list);
}

void TRoomHub::onJoinRoomService(TSession *s, const TJsonReader &, int)
{
    // The list comes prepared from memory; when it is due to be read again,
    // the read runs on a database thread and the answer waits for it. Asks
    // that come while a read is on its way wait for that read (the same
    // thread, after it) instead of reading again.
    static const QString key = QStringLiteral("room list");
    TRoomListCache &c = m_roomList;
    if (!roomListDue()) {
        answerJoinRoomService(s);
        return;
    }
    if (c.reading) {
        m_host.roomDb(s, key, [](TServiceDb &) {}, [this](TSession *live) {
            if (live && live->loggedIn) answerJoinRoomService(live);
        });
        return;
    }
    c.reading = true;
    c.due = false; // a change made while the read is on its way makes it due again
    auto read = std::make_shared<TRoomListRead>();
    m_host.roomDb(s, key, [read](TServiceDb &db) { *read = ReadRoomList(db); },
                  [this, read](TSession *live) {
                      m_roomList.reading = false;
                      if (read->ok) applyRoomList(*read);
                      else m_roomList.due = true;
                      if (live && live->loggedIn) answerJoinRoomService(live);
                  });
}

} // namespace kirune
