#include "im/history/store/HistorySchema.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace kirune {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {

bool execAll(QSqlDatabase &db, const QStringList &statements)
{
    QSqlQuery q(db);
    for (const QString &s : statements) {
        if (!q.exec(s)) {
            qCWarning(lcHistory) << "schema statement failed:" << q.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace

bool CreateHistorySchema(QSqlDatabase &db, bool withSearch)
{
    // Texts are NOT NULL with an empty default: the viewer asks for public
    // messages with touser='', which a NULL would never match.
    static const QStringList statements = {
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS T_RoomMessages("
            " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
            " FromUser TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " ToUser TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " CreateTime TEXT NOT NULL DEFAULT '',"
            " Content TEXT NOT NULL DEFAULT '',"
            " RoomID INTEGER NOT NULL DEFAULT 0,"
            " DeptID TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " font TEXT NOT NULL DEFAULT '',"
            " FromNickName TEXT NOT NULL DEFAULT '')"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS T_OrderHistory("
            " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
            " RoomID INTEGER NOT NULL DEFAULT 0,"
            " UserID TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " DeptID TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " CreateTime TEXT NOT NULL DEFAULT '',"
            " Content TEXT NOT NULL DEFAULT '',"
            " ContentCode TEXT NOT NULL DEFAULT '',"
            " font TEXT NOT NULL DEFAULT '',"
            " FromNickName TEXT NOT NULL DEFAULT '')"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS T_ImMessages("
            " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
            " FromUser TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " ToUser TEXT NOT NULL DEFAULT '' COLLATE NOCASE,"
            " CreateTime TEXT NOT NULL DEFAULT '',"
            " Content TEXT NOT NULL DEFAULT '',"
            " font TEXT NOT NULL DEFAULT '',"
            " FromNickName TEXT NOT NULL DEFAULT '')"),
        // Public messages and messages to a user of one room, newest first.
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_RoomMessages_ToUser"
                       " ON T_RoomMessages(RoomID, DeptID, ToUser, CreateTime)"),
        // Private messages a user sent in one room.
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_RoomMessages_FromUser"
                       " ON T_RoomMessages(RoomID, DeptID, FromUser, CreateTime)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_OrderHistory_Room"
                       " ON T_OrderHistory(RoomID, DeptID, CreateTime)"),
        // One direction of a conversation; the viewer merges both.
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_ImMessages_Users"
                       " ON T_ImMessages(FromUser, ToUser, CreateTime)"),
    };
    if (!execAll(db, statements))
        return false;
    if (withSearch && !CreateSearchSchema(db))
        qCWarning(lcHistory) << "history search unavailable in" << db.databaseName();
    return true;
}

bool HasSearchSchema(QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral(
               "SELECT count(*) FROM sqlite_master WHERE name IN "
               "('T_HistoryText','T_HistorySearch','T_HistorySearchBacklog')"))
           && q.next() && q.value(0).toInt() == 3;
}

bool CreateSearchSchema(QSqlDatabase &db)
{
    if (HasSearchSchema(db))
        return true;
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS T_HistoryText("
                       " DocID INTEGER PRIMARY KEY,"
                       " Kind INTEGER NOT NULL,"
                       " SrcID INTEGER NOT NULL,"
                       " Text TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IX_HistoryText_Source"
                       " ON T_HistoryText(Kind, SrcID)"),
        // The index reads the texts from T_HistoryText (no second copy);
        // trigrams find any substring of three or more characters, ignoring
        // case. No per-entry sizes: results are ordered by time, not rank.
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS T_HistorySearch USING fts5("
                       "Text, content='T_HistoryText', content_rowid='DocID',"
                       " tokenize='trigram', columnsize=0)"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_HistoryText_Insert AFTER INSERT ON T_HistoryText"
                       " BEGIN INSERT INTO T_HistorySearch(rowid, Text) VALUES(new.DocID, new.Text); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_HistoryText_Delete AFTER DELETE ON T_HistoryText"
                       " BEGIN INSERT INTO T_HistorySearch(T_HistorySearch, rowid, Text)"
                       " VALUES('delete', old.DocID, old.Text); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_RoomMessages_Unindex AFTER DELETE ON T_RoomMessages"
                       " BEGIN DELETE FROM T_HistoryText WHERE Kind=0 AND SrcID=old.ID; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_OrderHistory_Unindex AFTER DELETE ON T_OrderHistory"
                       " BEGIN DELETE FROM T_HistoryText WHERE Kind=1 AND SrcID=old.ID; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_ImMessages_Unindex AFTER DELETE ON T_ImMessages"
                       " BEGIN DELETE FROM T_HistoryText WHERE Kind=2 AND SrcID=old.ID; END"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS T_HistorySearchBacklog("
                       " Kind INTEGER PRIMARY KEY, NextID INTEGER NOT NULL)"),
        // Everything already in the tables waits for the indexer; entries
        // saved from now on are indexed by their save.
        QStringLiteral("INSERT OR IGNORE INTO T_HistorySearchBacklog(Kind, NextID)"
                       " SELECT 0, coalesce(max(ID), 0) FROM T_RoomMessages"
                       " UNION ALL SELECT 1, coalesce(max(ID), 0) FROM T_OrderHistory"
                       " UNION ALL SELECT 2, coalesce(max(ID), 0) FROM T_ImMessages"),
    };
    // BEGIN IMMEDIATE: two connections creating it at once take turns, and
    // the second finds it complete.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qCWarning(lcHistory) << "cannot start the search schema:" << q.lastError().text();
        return false;
    }
    bool ok = HasSearchSchema(db) || execAll(db, statements);
    if (ok) {
        ok = q.exec(QStringLiteral("COMMIT"));
    }
    if (!ok)
        q.exec(QStringLiteral("ROLLBACK"));
    return ok;
}

bool ApplyHistoryPragmas(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()
        || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcHistory) << "WAL journal unavailable:" << q.lastError().text();
        return false;
    }
    // In WAL mode NORMAL keeps every committed save across a crash of the
    // program; only a power failure may drop the last few. Checkpoints (the
    // only syncs) every 10,000 pages rather than 1,000: a message is a few
    // pages, and the syncs were most of a save's cost. The journal file is
    // cut back to 64 MiB after each checkpoint.
    return q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
           && q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=10000"))
           && q.exec(QStringLiteral("PRAGMA journal_size_limit=67108864"));
}

} // namespace kirune
