/*
 * Fills T_HistoryText in the background with the visible text of entries still waiting in the
 * three message tables, newest first. Start launches a worker thread, which opens its own
 * connection, counts the waiting rows and then runs IndexBatch until it returns 0, fails or a stop
 * is requested. T_HistorySearchBacklog keeps the position: NextID is the highest ID of a table
 * that may still wait, and it moves in the same transaction as the inserted texts, so an
 * interrupted run resumes after the last committed batch. Progress and Finished are emitted on the
 * worker thread.
 */
#include "im/history/store/HistoryIndexer.h"

#include "im/history/store/HistorySchema.h"
#include "im/history/store/HistoryText.h"
#include "im/history/store/HistoryTypes.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <chrono>

namespace kirune {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {

// Indexed by Kind, in the same order as the table list in TDataManage::SaveIndexed; if the two
// differed, texts would be tied to entries of the wrong table.
const char *const kTables[] = {"T_RoomMessages", "T_OrderHistory", "T_ImMessages"};

struct TPending {
    int Kind = 0;
    qint64 ID = 0;
    // Only orders the merge in IndexBatch; it is not written to the index.
    QString CreateTime;
    QString Content;
};

bool fail(QSqlQuery &q, const char *what)
{
    qCWarning(lcHistory) << "search index:" << what << q.lastError().text();
    return false;
}

} // namespace

TSearchIndexer::TSearchIndexer(QObject *parent)
    : QObject(parent)
{
}

TSearchIndexer::~TSearchIndexer()
{
    Stop();
}

void TSearchIndexer::Start(const QString &file)
{
    if (FRunning.load() && file == FFile)
        return;
    // A worker that ended by itself is still joinable, and assigning to a joinable std::thread
    // terminates the program, so it is joined here first.
    Stop();
    FFile = file;
    FStop = false;
    FDone = 0;
    FTotal = 0;
    FRunning = true;
    FThread = std::thread([this, file] { Run(file); });
}

// The flag is looked at between batches, so this blocks until the batch in progress has ended. It
// must not be called on the worker thread, which would then join itself.
void TSearchIndexer::Stop()
{
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    FRunning = false;
}

qint64 TSearchIndexer::Backlog(QSqlDatabase &db)
{
    if (!HasSearchSchema(db))
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT Kind, NextID FROM T_HistorySearchBacklog WHERE NextID > 0")))
        return 0;
    QVector<QPair<int, qint64>> kinds;
    while (q.next())
        kinds.append({q.value(0).toInt(), q.value(1).toLongLong()});
    q.finish();
    qint64 total = 0;
    for (const auto &k : std::as_const(kinds)) {
        if (k.first < 0 || k.first > 2)
            continue;
        QSqlQuery c(db);
        c.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE ID <= ?")
                      .arg(QLatin1String(kTables[k.first])));
        c.addBindValue(k.second);
        if (c.exec() && c.next())
            total += c.value(0).toLongLong();
    }
    return total;
}

// Returns the number of entries taken, 0 when none was waiting, or -1 after a failure, with
// nothing of the batch kept.
qint64 TSearchIndexer::IndexBatch(QSqlDatabase &db, int batchSize)
{
    QSqlQuery q(db);
    // Takes the write lock before the backlog is read; a deferred transaction could read first and
    // then be refused the lock at its first write.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(q, "cannot start a batch:");
        return -1;
    }
    auto rollback = [&db] { QSqlQuery(db).exec(QStringLiteral("ROLLBACK")); };

    // The newest waiting entries of each table.
    QVector<QVector<TPending>> lists(3);
    bool more[3] = {false, false, false};
    qint64 next[3] = {0, 0, 0};
    if (!q.exec(QStringLiteral("SELECT Kind, NextID FROM T_HistorySearchBacklog"))) {
        fail(q, "cannot read the backlog:");
        rollback();
        return -1;
    }
    while (q.next()) {
        const int kind = q.value(0).toInt();
        if (kind >= 0 && kind <= 2)
            next[kind] = q.value(1).toLongLong();
    }
    q.finish();
    for (int kind = 0; kind < 3; ++kind) {
        if (next[kind] <= 0)
            continue;
        QSqlQuery r(db);
        r.setForwardOnly(true);
        r.prepare(QStringLiteral("SELECT ID, CreateTime, Content FROM %1 WHERE ID <= ?"
                                 " ORDER BY ID DESC LIMIT ?")
                      .arg(QLatin1String(kTables[kind])));
        r.addBindValue(next[kind]);
        r.addBindValue(batchSize);
        if (!r.exec()) {
            fail(r, "cannot read entries:");
            rollback();
            return -1;
        }
        while (r.next())
            lists[kind].append({kind, r.value(0).toLongLong(), r.value(1).toString(),
                                r.value(2).toString()});
        more[kind] = lists[kind].size() == batchSize;
    }

    // Merge the three newest-first lists by time. A list that may go on in
    // the table must not run dry before the batch ends; with batchSize rows
    // per list and at most batchSize taken, it never does.
    QVector<TPending> batch;
    int pos[3] = {0, 0, 0};
    while (batch.size() < batchSize) {
        int best = -1;
        for (int kind = 0; kind < 3; ++kind) {
            if (pos[kind] >= lists[kind].size())
                continue;
            // Times are compared as text; on a tie the lower kind goes first.
            if (best < 0
                || lists[kind][pos[kind]].CreateTime > lists[best][pos[best]].CreateTime)
                best = kind;
        }
        if (best < 0)
            break;
        batch.append(lists[best][pos[best]++]);
    }

    qint64 docId = 0;
    // Numbers run downwards, apart from the positive ones: an empty table or a lowest DocID of 5
    // gives 0, a lowest of -7 gives -8. As the batch is newest first, its older entries get lower
    // numbers.
    if (!q.exec(QStringLiteral("SELECT min(coalesce(min(DocID), 1), 1) - 1 FROM T_HistoryText"))
        || !q.next()) {
        fail(q, "cannot number entries:");
        rollback();
        return -1;
    }
    docId = q.value(0).toLongLong();
    q.finish();

    QSqlQuery ins(db);
    ins.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO T_HistoryText(DocID, Kind, SrcID, Text) VALUES(?,?,?,?)"));
    for (const TPending &p : std::as_const(batch)) {
        ins.bindValue(0, docId--);
        ins.bindValue(1, p.Kind);
        ins.bindValue(2, p.ID);
        ins.bindValue(3, HistoryVisibleText(p.Content));
        if (!ins.exec()) {
            fail(ins, "cannot index an entry:");
            rollback();
            return -1;
        }
    }

    QSqlQuery upd(db);
    upd.prepare(QStringLiteral("UPDATE T_HistorySearchBacklog SET NextID=? WHERE Kind=?"));
    for (int kind = 0; kind < 3; ++kind) {
        if (next[kind] <= 0)
            continue;
        qint64 value;
        // With batchSize 3 and rows 10, 9 and 7 read, taking two moves NextID to 8, so row 7 comes
        // next; taking none leaves it unchanged. Taking all three gives 6, since a full list may
        // go on in the table. If nothing is left there, the next batch reads no rows and sets 0.
        if (pos[kind] < lists[kind].size() || more[kind])
            value = pos[kind] > 0 ? lists[kind][pos[kind] - 1].ID - 1 : next[kind];
        else
            value = 0; // every waiting entry of this table is indexed
        upd.bindValue(0, value);
        upd.bindValue(1, kind);
        if (!upd.exec()) {
            fail(upd, "cannot update the backlog:");
            rollback();
            return -1;
        }
    }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        fail(q, "cannot commit a batch:");
        rollback();
        return -1;
    }
    return batch.size();
}

void TSearchIndexer::Run(QString file)
{
    bool ok = false;
    const QString name = QStringLiteral("kirune.history.index:%1:%2")
                             .arg(file)
                             .arg(quintptr(QThread::currentThreadId()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        // SQLite creates a missing file when opening it, so existence is tested first.
        if (QFileInfo::exists(file) && db.open() && ApplyHistoryPragmas(db)
            && CreateHistorySchema(db) && HasSearchSchema(db)) {
            const qint64 total = Backlog(db);
            FTotal = total;
            emit Progress(0, total);
            ok = true;
            qint64 done = 0;
            while (!FStop.load()) {
                const qint64 n = IndexBatch(db, FBatchSize);
                if (n < 0) {
                    ok = false;
                    break;
                }
                if (n == 0)
                    break;
                done += n;
                FDone = std::min(done, total);
                emit Progress(FDone.load(), total);
                // Leave room for the program's own saves between batches.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // A stop can also arrive after the last entry was indexed, so the result depends on
            // what still waits.
            if (FStop.load())
                ok = Backlog(db) == 0;
            else if (ok)
                FDone = total;
        } else {
            qCWarning(lcHistory) << "search index: cannot open" << file << db.lastError().text();
        }
        db.close();
    }
    // Has to follow the block above: Qt wants no QSqlDatabase or query using the connection when
    // it is removed.
    QSqlDatabase::removeDatabase(name);
    FRunning = false;
    emit Finished(ok);
}

} // namespace kirune
