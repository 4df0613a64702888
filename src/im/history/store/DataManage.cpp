#include "im/history/store/DataManage.h"

#include "im/history/store/HistoryIndexer.h"
#include "im/history/store/HistorySchema.h"
#include "im/history/store/HistoryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

namespace kirune {

Q_LOGGING_CATEGORY(lcHistory, "kirune.history")

namespace {

TDataManage *gInstance = nullptr;

// Connections are shared per database file: every store object on the same
// file uses the same named connection, and the last one to let go removes it.
// The count is never destroyed: the client's store is itself a static object
// and closes its file at exit, possibly after a static count would be gone.
QHash<QString, int> &connectionUsers()
{
    static auto *users = new QHash<QString, int>;
    return *users;
}

QString connectionNameOf(const QString &absoluteFile)
{
    return QStringLiteral("kirune.history:") + absoluteFile;
}

// A null QString binds as SQL NULL; stored texts are always text, so an empty
// recipient reads back as '' and matches the viewer's "touser=''".
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

} // namespace

// Save statements stay prepared while the connection is open: preparing an
// insert (with the index's triggers) cost more than running it.
struct TDataManage::TStatements {
    QHash<QString, QSqlQuery *> Queries;
    ~TStatements() { qDeleteAll(Queries); }
};

TDataManage::TDataManage() = default;

TDataManage::~TDataManage()
{
    if (FIndexer)
        FIndexer->Stop();
    Close();
    if (gInstance == this)
        gInstance = nullptr;
}

TDataManage *TDataManage::Instance()
{
    return gInstance;
}

void TDataManage::SetInstance(TDataManage *store)
{
    gInstance = store;
}

void TDataManage::SetUserID(const QString &userId)
{
    FUserID = userId;
}

QString TDataManage::FileOfUser(const QString &userId) const
{
    if (userId.isEmpty())
        return QString();
    if (FFileOfUser)
        return FFileOfUser(userId);
    return DefaultUserRecordDataFile(userId);
}

bool TDataManage::PrepareHistoryStore(const QString &userId)
{
    const bool ready = PrepareHistoryStore(userId, DefaultRecordDataFile());
    if (ready)
        StartSearchUpgrade();
    return ready;
}

TSearchIndexer *TDataManage::SearchIndexer()
{
    if (!FIndexer)
        FIndexer = std::make_unique<TSearchIndexer>();
    return FIndexer.get();
}

bool TDataManage::StartSearchUpgrade()
{
    const QString file = FileOfUser(FUserID);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return false;
    SearchIndexer()->Start(QFileInfo(file).absoluteFilePath());
    return true;
}

bool TDataManage::PrepareHistoryStore(const QString &userId, const QString &templateFile)
{
    SetUserID(userId);
    const QString file = FileOfUser(userId);
    if (file.isEmpty())
        return false;
    return PrepareDatabaseFile(templateFile, file);
}

bool TDataManage::PrepareDatabaseFile(const QString &templateFile, const QString &userFile)
{
    if (userFile.isEmpty())
        return false;
    if (QFileInfo::exists(userFile))
        return true; // an existing history is never overwritten

    const QFileInfo target(userFile);
    if (!QDir().mkpath(target.absolutePath())) {
        qCWarning(lcHistory) << "cannot create the folder of" << userFile;
        return false;
    }
    // Copy (or build) under a temporary name and rename at the end, so that
    // the user's file either does not exist or is complete.
    const QString partial = userFile + QStringLiteral(".partial");
    QFile::remove(partial);
    bool ready = false;
    if (!templateFile.isEmpty() && QFileInfo(templateFile).isFile()) {
        ready = QFile::copy(templateFile, partial);
        if (ready) {
            QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner
                                               | QFile::ReadGroup | QFile::ReadOther);
            // The copy must be a history database; one missing tables gets them.
            ready = CreateDatabaseFile(partial);
        } else {
            qCWarning(lcHistory) << "cannot copy the history template" << templateFile;
        }
    }
    if (!ready) {
        QFile::remove(partial);
        ready = CreateDatabaseFile(partial);
    }
    if (ready && !QFile::rename(partial, userFile)) {
        // Someone else created it in the meantime: theirs wins.
        ready = QFileInfo::exists(userFile);
    }
    QFile::remove(partial);
    return ready;
}

bool TDataManage::CreateDatabaseFile(const QString &file)
{
    const QString name = QStringLiteral("kirune.history.create:") + QFileInfo(file).absoluteFilePath();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            // Build in rollback-journal mode, so the finished file is one
            // self-contained file that can be copied or renamed.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
            // The search index is added when the store first opens the
            // file, so whatever a template holds by then is indexed too.
            ok = CreateHistorySchema(db, false);
            db.close();
        } else {
            qCWarning(lcHistory) << "cannot create" << file << db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void TDataManage::Close()
{
    // The background indexer ends with the store's connection (quit), also
    // when nothing opened one; one already at work on the next account's
    // file goes on.
    if (FIndexer && (FConnectionName.isEmpty() || FIndexer->File() == FOpenFile))
        FIndexer->Stop();
    if (FConnectionName.isEmpty())
        return;
    const QString name = FConnectionName;
    FStatements.reset(); // before the connection can go
    FConnectionName.clear();
    FOpenFile.clear();
    FSearchIndexed = false;
    int &users = connectionUsers()[name];
    if (--users <= 0) {
        connectionUsers().remove(name);
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

bool TDataManage::OpenFile(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QString name = connectionNameOf(absolute);
    QSqlDatabase db;
    if (QSqlDatabase::contains(name)) {
        db = QSqlDatabase::database(name, false);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(absolute);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    bool ok = db.isOpen() || db.open();
    if (ok) {
        ok = ApplyHistoryPragmas(db) && CreateHistorySchema(db);
        if (!ok)
            db.close();
    }
    if (!ok) {
        if (FFailedFile != absolute)
            qCWarning(lcHistory) << "cannot open the history database" << absolute
                                 << db.lastError().text();
        FFailedFile = absolute;
        if (!connectionUsers().contains(name)) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        return false;
    }
    FFailedFile.clear();
    FSearchIndexed = HasSearchSchema(db);
    FConnectionName = name;
    FOpenFile = absolute;
    ++connectionUsers()[name];
    return true;
}

QSqlDatabase TDataManage::GetAdoCon()
{
    const QString file = FileOfUser(FUserID);
    if (file.isEmpty()) {
        Close();
        return QSqlDatabase();
    }
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (!FConnectionName.isEmpty()) {
        if (absolute == FOpenFile) {
            QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
            if (db.isOpen())
                return db;
        }
        // Another account logged in, or the connection was lost.
        Close();
    }
    if (!OpenFile(absolute))
        return QSqlDatabase();
    return QSqlDatabase::database(FConnectionName, false);
}

bool TDataManage::SaveIMMessageValues(const QString &fromUser, const QString &toUser,
                                      const QString &createTime, const QString &content,
                                      const QString &font, const QString &fromNickName)
{
    QSqlDatabase db = GetAdoCon();
    if (!db.isOpen())
        return false;
    return SaveIndexed(db, HK_Im,
                       QStringLiteral("insert into T_ImMessages(FromUser,ToUser,CreateTime,Content,"
                                      "font,FromNickName) values(?,?,?,?,?,?)"),
                       {text(fromUser), text(toUser), text(createTime), text(content), text(font),
                        text(fromNickName)},
                       content);
}

bool TDataManage::SaveRoomMessageValues(const QString &fromUser, const QString &toUser,
                                        const QString &createTime, const QString &content,
                                        int roomId, const QString &deptId, const QString &font,
                                        const QString &fromNickName)
{
    QSqlDatabase db = GetAdoCon();
    if (!db.isOpen())
        return false;
    return SaveIndexed(db, HK_Room,
                       QStringLiteral("insert into T_RoomMessages(FromUser,ToUser,CreateTime,Content,"
                                      "RoomID,DeptID,font,FromNickName) values(?,?,?,?,?,?,?,?)"),
                       {text(fromUser), text(toUser), text(createTime), text(content), roomId,
                        text(deptId), text(font), text(fromNickName)},
                       content);
}

bool TDataManage::SaveRoomOrderValues(int roomId, const QString &userId, const QString &deptId,
                                      const QString &createTime, const QString &content,
                                      const QString &contentCode, const QString &font,
                                      const QString &fromNickName)
{
    QSqlDatabase db = GetAdoCon();
    if (!db.isOpen())
        return false;
    return SaveIndexed(db, HK_Order,
                       QStringLiteral("insert into T_OrderHistory(RoomID,UserID,DeptID,CreateTime,"
                                      "Content,ContentCode,font,FromNickName) values(?,?,?,?,?,?,?,?)"),
                       {roomId, text(userId), text(deptId), text(createTime), text(content),
                        text(contentCode), text(font), text(fromNickName)},
                       content);
}

// The entry and its text for the search index go in together. Outside a
// transaction the pair is a transaction of its own. Inside a caller's
// transaction (the room writer's batch) the pair joins it, and when the text
// is refused the entry is taken out again: the caller's commit then keeps
// both or neither. (No savepoint: opening one makes the index write out what
// it holds in memory, which would cost every save of a batch a write of its
// own.)
bool TDataManage::SaveIndexed(QSqlDatabase db, int kind, const QString &insert,
                              const QVariantList &values, const QString &content)
{
    if (!FSearchIndexed)
        return RunSaved(db, insert, values);
    // BEGIN fails only inside a transaction already open on the connection.
    const bool own = RunSaved(db, QStringLiteral("BEGIN"), {}, true);
    qint64 id = 0;
    bool ok = RunSaved(db, insert, values, false, &id);
    if (ok) {
        ok = RunSaved(db,
                      QStringLiteral("insert into T_HistoryText(Kind,SrcID,Text) values(?,?,?)"),
                      {kind, id, HistoryVisibleText(content)});
        if (!ok && !own) {
            static const char *const tables[] = {"T_RoomMessages", "T_OrderHistory", "T_ImMessages"};
            RunSaved(db, QStringLiteral("delete from %1 where ID=?").arg(QLatin1String(tables[kind])), {id});
        }
    }
    if (own) {
        if (ok)
            ok = RunSaved(db, QStringLiteral("COMMIT"), {});
        if (!ok)
            RunSaved(db, QStringLiteral("ROLLBACK"), {}, true);
    }
    return ok;
}

bool TDataManage::RunSaved(QSqlDatabase db, const QString &statement, const QVariantList &values,
                           bool quiet, qint64 *insertedId)
{
    if (!FStatements)
        FStatements = std::make_unique<TStatements>();
    QSqlQuery *&q = FStatements->Queries[statement];
    if (!q) {
        q = new QSqlQuery(db);
        if (!q->prepare(statement)) {
            qCWarning(lcHistory) << "prepare failed:" << q->lastError().text();
            delete q;
            FStatements->Queries.remove(statement);
            return false;
        }
    }
    for (int i = 0; i < values.size(); ++i)
        q->bindValue(i, values.at(i));
    const bool ok = q->exec();
    if (!ok && !quiet)
        qCWarning(lcHistory) << "save failed:" << q->lastError().text();
    if (ok && insertedId)
        *insertedId = q->lastInsertId().toLongLong();
    q->finish();
    return ok;
}

} // namespace kirune
