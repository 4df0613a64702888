#pragma once
// The rooms of the chat server: their state (rows, local and remote members,
// recent traffic for the replay, the prepared room list) and the handlers of
// every room command, with one skeleton for the administration commands. The
// chat server owns one and hands it the room frames; the hub sees of the
// server only its TRoomHost side (sessions, users, database threads, room
// fan-out); every statement of a room runs on a database thread.
#include "ChatServer.h"

namespace kirune {

struct TEntryRead;

// What the room list is made of, read on a database thread: every room, the
// black lists, and the names of the groups and creators.
struct TRoomListRead {
    bool ok = false;
    QList<TRoomRow> rows;
    QHash<int, QStringList> blacks;
    QHash<QString, QString> belongNames;  // belong code -> name
    QHash<QString, QString> creatorNames; // lower-case creator ID -> name
};

class TRoomHub {
public:
    explicit TRoomHub(TRoomHost &host);
    ~TRoomHub();
    TRoomHub(const TRoomHub &) = delete;
    TRoomHub &operator=(const TRoomHub &) = delete;

    using TRoomHandler = void (TRoomHub::*)(TSession *, const TJsonReader &, int);

    // Handlers, one per room command.
    void onJoinRoomService(TSession *, const TJsonReader &, int);
    void onCreateRoom(TSession *, const TJsonReader &, int);
    void onDeleteRoom(TSession *, const TJsonReader &, int);
    void onEnterRoom(TSession *, const TJsonReader &, int);
    // The entry, once its reads are back from the database.
    void enterRoomRead(TSession *s, const TJsonReader &b, TEntryRead &read);
    void onRoomMessage(TSession *, const TJsonReader &, int);
    void onInstruction(TSession *, const TJsonReader &, int);
    // The instruction once the room is known (null: no such room).
    void instruction(TSession *s, const TJsonReader &b, TRoomState *st);
    void onNotice(TSession *, const TJsonReader &, int);
    // A room notice once the room is known (null: no such room).
    void roomNotice(TSession *s, TRoomState *st, int type, int roomId, const QString &content, const QString &body);
    void onSetAssistant(TSession *, const TJsonReader &, int);
    void onExitRoom(TSession *, const TJsonReader &, int);
    void onEditRoom(TSession *, const TJsonReader &, int);
    void onKickUser(TSession *, const TJsonReader &, int);
    void onChangeBackList(TSession *, const TJsonReader &, int);
    void onChangeAssistant(TSession *, const TJsonReader &, int);
    void onRoomImageUploaded(TSession *, const TJsonReader &, int);
    void onMusic(TSession *, const TJsonReader &, int);
    void onMusicPosition(TSession *, const TJsonReader &, int);
    void onGetBox(TSession *, const TJsonReader &, int);

    // Rooms.
    QList<TSession *> roomMembers(const TRoomState &room) const;
    // Sessions that show the room list (and the members of `room`).
    QList<TSession *> roomListAudience(const TRoomState *room) const;
    // The room's state when it is in memory with its row (no database).
    TRoomState *knownRoom(int roomId) const
    {
        TRoomState *st = m_rooms.value(roomId, nullptr);
        return st && st->rowLoaded ? st : nullptr;
    }
    // Runs `then(room)` with the room's state: at once when it is in memory
    // (and `reread` is false), else once its row is read on a database
    // thread (null when there is no such room and none is known). With a
    // session, that session's further frames wait meanwhile and `then` runs
    // only while it is logged in.
    void withRoom(TSession *s, int roomId, bool reread, std::function<void(TRoomState *)> then);
    // A room known to be there (a member entered it on another instance)
    // but not in memory yet: its state stands at once, its row follows from
    // the database.
    TRoomState *roomFromBus(int roomId);
    static bool isAssistant(const TRoomRow &row, const QString &userId);
    static bool isManager(const TSession *s, const TRoomRow &row) { return isManager(s->user, row); }
    static bool isManager(const TOperatorRow &u, const TRoomRow &row);
    QString roomListItem(const TRoomState &room, bool forEditor);
    void leaveRoom(TSession *s, int roomId, bool tellLeaver);
    // Keeps a room entry for the replay; `store` also writes it to the database
    // (the instance where it was sent does, the others only remember it).
    void recordHistory(TRoomState &room, const TRoomHistoryRow &row, bool store = true);
    // Delivers a room instruction or box notice to local members, each in the
    // form his box subscription allows.
    void deliverMasked(TRoomState &st, int command, const QString &body);
    // The administration handlers' common path: the room (re-read), the
    // manager check, the change itself, then the answer to everyone who shows
    // the room list, here and on the other instances.
    // `change` runs on a database thread with the room's row (which it may
    // change) and the acting account; it fills the answer and the account
    // shut out of the room, if any, and says whether anything changed.
    using TAdminChange =
        std::function<bool(TServiceDb &db, const TOperatorRow &actor, TRoomRow &row, TJsonWriter &answer, QString &victim)>;
    void roomAdmin(TSession *s, const TJsonReader &b, int command, TAdminChange change);
    void dropRoom(int roomId);
    void replayHistory(TSession *s, TRoomState &room, bool box);
    // The room's history: the rows read from the database, then those not yet written.
    void setHistory(TRoomState &room, int roomId, const QList<TRoomHistoryRow> &stored);
    QString buildInstruction(const TJsonReader &order, bool history, bool masked) const;
    QString buildRoomMessage(const TJsonReader &msg, bool history) const;
    bool fullBoxAccess(const TSession *s, const TRoomState &room, bool box) const;
    void sendInstructionSms(TRoomState &room, const QString &content);

    // Whether the account may read the notes of the room whose row and black
    // list are given (read by the page on a database thread).
    bool mayReadRoomNotes(const QString &operId, const TRoomRow &row, const QStringList &black) const;

    // The room list, prepared once and reused until a room changes: read on
    // a database thread (ReadRoomList), put in place (applyRoomList), and
    // its items rebuilt from memory (rebuildRoomList).
    static TRoomListRead ReadRoomList(TServiceDb &db);
    void applyRoomList(const TRoomListRead &read);
    void rebuildRoomList();
    // Whether the rooms are due to be read again from the database.
    bool roomListDue() const;
    // The encoded 10009 frame for this session from memory; empty when the
    // rooms were never read.
    QByteArray roomListFrameFor(TSession *s);
    // Answers 10008 with the list (once it is read).
    void answerJoinRoomService(TSession *s);

    // The prepared room list: one item per room in two forms (with and
    // without the room password), rebuilt when a room changes.
    struct TRoomListCache {
        QList<int> roomIds;
        QStringList publicItems, editorItems;
        QStringList creators;      // lower-case creator ID per item
        QByteArray publicFrame, staffFrame;
        QHash<int, QString> backLists;           // formatted black list per room
        QHash<QString, QString> belongNames, creatorNames;
        bool stale = true;         // items must be rebuilt from memory
        qint64 readMs = -1;        // last read of the rooms from the database
        bool reading = false;      // a read is on a database thread
        bool due = false;          // to be read again at the next ask
    } m_roomList;
    // A room's row or members changed: the prepared list is rebuilt when next
    // asked for; `reread` also reads black lists and names from the database.
    void roomsChanged(bool reread = false)
    {
        m_roomList.stale = true;
        if (reread) m_roomList.due = true;
    }

    QHash<int, TRoomState *> m_rooms;
    // Rooms whose stored history one entry is reading; the entries that come
    // meanwhile read only what they need and wait for that read.
    QSet<int> m_historyReading;

private:
    // What the handlers use of the server.
    TRoomHost &m_host;
    TServiceSettings &m_settings;
    const QElapsedTimer &m_clock;
    const QHash<QString, TSession *> &m_online;
    TSharedLockout &m_roomPasswords;

    static QByteArray encode(int command, const QString &body) { return TChatServer::encode(command, body); }
    void sendTo(TSession *s, int command, const QString &body) { m_host.sendTo(s, command, body); }
    void sendToMany(const QList<TSession *> &to, int command, const QString &body) { m_host.sendToMany(to, command, body); }
    void logFor(TSession *s, QtMsgType type, const QString &line) { m_host.logFor(s, type, line); }
    bool withinMessageBound(TSession *s, const QString &text, const char *what) { return m_host.withinMessageBound(s, text, what); }
    TSession *onlineSession(const QString &id) const { return m_host.onlineSession(id); }
    bool isOnline(const QString &id) const { return m_host.isOnline(id); }
    bool isStaff(const TSession *s) const { return IsStaffType(s->user.type); }
    const TRemoteUser *remoteUser(const QString &id) const { return m_host.remoteUser(id); }
    // Room events for the other instances (nothing with one instance alone).
    TRoomFanout &fanout() { return m_host.fanout(); }
    void publishRoom(int roomId, int command, const QString &body, const QString &from = {}, const QString &to = {},
                     bool history = false)
    {
        fanout().traffic(roomId, command, body, from, to, history);
    }
    void publishRoomChange(int roomId, int command, const QString &body, const QJsonObject &extra = {})
    {
        fanout().changed(roomId, command, body, extra);
    }
    bool deliverToUser(const QString &userId, int command, const QString &body)
    {
        return m_host.deliverToUser(userId, command, body, QString(), false);
    }
};

} // namespace kirune
