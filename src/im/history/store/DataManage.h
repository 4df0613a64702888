#pragma once
// The local history store: one SQLite database per account, written for every
// room message, trade instruction and one-to-one message the user receives.
//
// The file is the account's UserRecordDataFile; after each login it is
// prepared from the shipped template (or created empty) unless it already
// exists, and it is never overwritten. The connection opens at the first save
// or viewer query and stays open. Writes use the WAL journal: a crash or a
// kill in the middle of a save loses at most that message and never damages
// the file.
//
// Every failure (no file, locked file, missing table) is silent for the user:
// the message is simply not kept, and a line goes to the debug log.
#include "im/history/store/HistoryTypes.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace kirune {

class TSearchIndexer;

class TDataManage {
public:
    TDataManage();
    ~TDataManage();
    TDataManage(const TDataManage &) = delete;
    TDataManage &operator=(const TDataManage &) = delete;

    // The account whose database the connection opens.
    QString UserID() const { return FUserID; }
    void SetUserID(const QString &userId);

    // Maps an account ID to its database file. The default asks the path
    // service (UserRecordDataFile); tests point it at a scratch folder.
    using TFileOfUser = std::function<QString(const QString &userId)>;
    void SetFileOfUser(TFileOfUser fileOfUser) { FFileOfUser = std::move(fileOfUser); }
    QString FileOfUser(const QString &userId) const;

    // After every successful login: prepares the account's database from the
    // template (RecordDataFile) when it does not exist yet and makes it the
    // store's database. Returns whether the file is ready; the user ID is set
    // either way. The one-argument form (the login) then starts the search
    // upgrade (StartSearchUpgrade).
    bool PrepareHistoryStore(const QString &userId);
    bool PrepareHistoryStore(const QString &userId, const QString &templateFile);

    // Copies templateFile to userFile unless userFile exists; without a usable
    // template an empty history database is created instead. The copy goes
    // through a temporary file and a rename, so a crash never leaves a half
    // copied database behind.
    static bool PrepareDatabaseFile(const QString &templateFile, const QString &userFile);
    // Creates an empty history database (tables and indexes) at file, e.g.
    // the shipped template. An existing file only gets what is missing. The
    // search index is left to the store's first opening of the file.
    static bool CreateDatabaseFile(const QString &file);

    // The open connection to the current account's database, opening it on
    // first use. When the account changed since the connection was opened it
    // is reopened on the new account's file. Returns an invalid or closed
    // database when it cannot be opened.
    QSqlDatabase GetAdoCon();
    // Closes the connection (program quit); the background indexer of its
    // file stops after its current batch.
    void Close();

    // Search index. Every save also indexes its entry's visible text in the
    // same transaction (when the file has the index; a file whose SQLite
    // lacks FTS5 keeps working without). Entries that predate the index are
    // indexed in the background by the store's indexer, started here for the
    // current account's file; its signals report progress.
    bool StartSearchUpgrade();
    TSearchIndexer *SearchIndexer();
    // Whether the open file has the search index.
    bool SearchIndexed() const { return FSearchIndexed; }

    // Saves. Item is any record carrying the message fields (TMessageItem,
    // TOrderItem). They return whether the entry was stored; callers may
    // ignore the result, nothing is ever shown to the user. Room messages and
    // instructions that the server replays on entering a room (IsHistory) are
    // stored already and are not stored again.
    template <class Item> bool SaveIMMessage(const Item &m)
    {
        return SaveIMMessageValues(m.FromUser, m.ToUser, m.CreateDate, m.Content, m.FontString,
                                   m.FromNickName);
    }
    template <class Item> bool SaveRoomMessage(const Item &m)
    {
        if (m.IsHistory)
            return false;
        return SaveRoomMessageValues(m.FromUser, m.ToUser, m.CreateDate, m.Content, m.RoomID,
                                     m.Deptid, m.FontString, m.FromNickName);
    }
    template <class Item> bool SaveRoomOrder(const Item &m)
    {
        if (m.IsHistory)
            return false;
        return SaveRoomOrderValues(m.RoomID, m.FromUser, m.Deptid, m.CreateDate, m.Content,
                                   m.HideString, m.FontString, m.FromNickName);
    }

    bool SaveIMMessageValues(const QString &fromUser, const QString &toUser,
                             const QString &createTime, const QString &content,
                             const QString &font, const QString &fromNickName);
    bool SaveRoomMessageValues(const QString &fromUser, const QString &toUser,
                               const QString &createTime, const QString &content, int roomId,
                               const QString &deptId, const QString &font,
                               const QString &fromNickName);
    bool SaveRoomOrderValues(int roomId, const QString &userId, const QString &deptId,
                             const QString &createTime, const QString &content,
                             const QString &contentCode, const QString &font,
                             const QString &fromNickName);

    // The process-wide store, created and owned by the main window.
    static TDataManage *Instance();
    static void SetInstance(TDataManage *store);

private:
    bool OpenFile(const QString &file);
    bool SaveIndexed(QSqlDatabase db, int kind, const QString &insert, const QVariantList &values,
                     const QString &content);
    // Runs a save statement, prepared once per open connection.
    bool RunSaved(QSqlDatabase db, const QString &statement, const QVariantList &values,
                  bool quiet = false, qint64 *insertedId = nullptr);

    QString FUserID;
    TFileOfUser FFileOfUser;
    QString FConnectionName; // connection of the open file, empty when closed
    QString FOpenFile;
    QString FFailedFile;     // last file that could not be opened (logged once)
    bool FSearchIndexed = false;
    std::unique_ptr<TSearchIndexer> FIndexer;
    struct TStatements;
    std::unique_ptr<TStatements> FStatements; // of the open connection
};

} // namespace kirune
