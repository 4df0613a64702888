#pragma once
// TSearchIndexer: indexes, in the background, the history entries that were
// kept before the file had its search index (an older history file).
//
// It works newest first, in small transactions of its own connection, so the
// newest entries become searchable first, saves in the meantime wait at most
// one batch, and a stop or a crash loses nothing: the next start goes on
// where the last committed batch ended (T_HistorySearchBacklog). The entries
// and tables themselves are never changed. Entries indexed this way are
// numbered below every entry already indexed, in time order across the three
// tables, so search results stay newest first.
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace kirune {

class TSearchIndexer : public QObject {
    Q_OBJECT
public:
    explicit TSearchIndexer(QObject *parent = nullptr);
    ~TSearchIndexer() override;

    // Starts on file (absolute path) on a thread of its own, after stopping a
    // job on another file; a job already running on file goes on. Returns at
    // once.
    void Start(const QString &file);
    // Asks the job to end after its current batch and waits for it.
    void Stop();
    bool IsRunning() const { return FRunning.load(); }
    QString File() const { return FFile; }
    // Entries indexed by this job and the job's total (0 / 0 before the job
    // has counted; Total stays 0 when there was nothing to do).
    qint64 Done() const { return FDone.load(); }
    qint64 Total() const { return FTotal.load(); }

    // Entries per transaction: a save of the program waits at most one batch.
    static constexpr int DefaultBatchSize = 100;
    void SetBatchSize(int rows) { FBatchSize = rows > 0 ? rows : 1; }

    // Entries of db still waiting to be indexed (0 when none, or without an
    // index).
    static qint64 Backlog(QSqlDatabase &db);
    // Indexes up to batchSize waiting entries in one transaction. Returns the
    // number indexed (0 when none are left), -1 on an error.
    static qint64 IndexBatch(QSqlDatabase &db, int batchSize);

signals:
    // From the job's thread, delivered on the receiver's thread.
    void Progress(qint64 done, qint64 total);
    // The job ended: ok when nothing is left to index.
    void Finished(bool ok);

private:
    void Run(QString file);

    QString FFile;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRunning{false};
    std::atomic<qint64> FDone{0};
    std::atomic<qint64> FTotal{0};
    int FBatchSize = DefaultBatchSize;
};

} // namespace kirune
