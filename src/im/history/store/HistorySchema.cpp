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

bool CreateHistorySchema(QSqlDatabase &db)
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
    return execAll(db, statements);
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
