// The room list (10009), prepared from memory. Reading every room, its black
// list and its creator's name from the database for each request made a burst
// of requests stall the service; now the rooms are read in three statements at
// most every RoomListRefreshSeconds (or after a change that needs it), the
// items are rebuilt from memory when a room or its members change, and the two
// encoded answers (with and without room passwords) are reused until then.
#include "RoomHub.h"

#include "core/Commands.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

bool TRoomHub::refreshRoomList(bool fromDatabase)
{
    TRoomListCache &c = m_roomList;
    if (fromDatabase) {
        QList<TRoomRow> rows;
        QHash<int, QStringList> blacks;
        if (!m_roomTable.all(rows) || !m_black.all(blacks)) return false;
        c.roomIds.clear();
        c.backLists.clear();
        c.belongNames.clear();
        c.creatorNames.clear();
        for (const TRoomRow &row : std::as_const(rows)) {
            TRoomState *st = m_rooms.value(row.roomId, nullptr);
            if (!st) {
                // Known from the list only: its history is read when someone enters.
                st = new TRoomState;
                st->historyLoaded = false;
                m_rooms.insert(row.roomId, st);
            }
            st->row = row;
            c.roomIds << row.roomId;
            const QStringList &black = blacks.value(row.roomId);
            c.backLists.insert(row.roomId, black.isEmpty() ? QStringLiteral("|")
                                                           : QLatin1Char('|') + black.join(QLatin1Char('|')) + QLatin1Char('|'));
            if (!c.belongNames.contains(row.belong)) c.belongNames.insert(row.belong, m_belongs.name(row.belong));
            const QString creator = row.userId.toLower();
            if (!c.creatorNames.contains(creator)) c.creatorNames.insert(creator, creatorName(row.userId));
        }
        c.readMs = m_clock.elapsed();
    }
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
    return true;
}

QByteArray TRoomHub::roomListFrameFor(TSession *s)
{
    TRoomListCache &c = m_roomList;
    const qint64 now = m_clock.elapsed();
    const bool reread = c.readMs < 0 || now - c.readMs >= qint64(qMax(0, m_settings.roomListRefreshSeconds)) * 1000;
    if ((reread || c.stale) && !refreshRoomList(reread)) {
        if (c.readMs < 0) return {};
        // The database did not answer: the list of the last read stands.
        if (c.stale && !refreshRoomList(false)) return {};
    }
    if (isStaff(s)) return c.staffFrame;
    // A room's creator sees the password of his own rooms.
    if (!c.creators.contains(s->key) || !s->loggedIn) return c.publicFrame;
    TJsonArrayWriter mine;
    for (int i = 0; i < c.publicItems.size(); ++i) mine.raw(c.creators[i] == s->key ? c.editorItems[i] : c.publicItems[i]);
    return encode(CMD_RoomList, TJsonWriter().raw(QLatin1String("roomlist"), mine.toString()).toString());
}

} // namespace kirune
