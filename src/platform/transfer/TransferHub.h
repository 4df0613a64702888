#pragma once
// The long-lived owner of every transfer worker thread.
//
// - Delivers the workers' messages on the main thread: to the receiver's
//   handler while its window is alive, otherwise to OnOrphanMessage (so a
//   worker never reports to a freed window).
// - Keeps every running worker thread: a window that closes only asks its
//   workers to stop and goes on at once; the hub frees each thread when it
//   has ended.
// - At quit, Shutdown cancels every worker and waits for them with a time
//   limit.
//
// Created on first use; lives on the main thread until the process ends.
#include "TransferMessages.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QThread;

namespace kirune {

// Cancellation flag shared by a worker thread and whoever may stop it. The
// transfer in progress notices it in its next progress report (libcurl calls
// that often, and at least about once a second even when no byte moves).
using TCancelFlag = std::shared_ptr<std::atomic<bool>>;

class TTransferHub : public QObject {
    Q_OBJECT
public:
    static TTransferHub &Instance();

    // Messages whose window has gone (or that had none). Default: written to
    // the transfer log at debug level.
    TTransferHandler OnOrphanMessage;

    // Delivers msg on the main thread (posted: the caller does not wait).
    void Post(const TTransferReceiver &receiver, const TTransferMessage &msg);
    // Delivers msg on the main thread and waits until it has been handled,
    // or until cancel is set. Returns true when it was handled.
    bool Send(const TTransferReceiver &receiver, const TTransferMessage &msg, const TCancelFlag &cancel);

    // Starts body on a new thread that the hub keeps until it ends; cancel
    // is set by Shutdown.
    void StartThread(std::function<void()> body, const TCancelFlag &cancel, const QString &name);

    // Worker threads that have not ended yet.
    int RunningCount() const;

    // Sets every running worker's cancel flag and waits for the threads,
    // at most timeoutMs in all. True when every thread has ended. Called at
    // quit (the client's registration connects it to aboutToQuit).
    bool Shutdown(int timeoutMs);

    // Waits, handling events, until no worker thread runs (tests, bench).
    bool WaitIdle(int timeoutMs);

private:
    TTransferHub();
    void deliver(const TTransferReceiver &receiver, const TTransferMessage &msg);
    void threadEnded(QThread *thread);

    struct TRunning {
        QThread *Thread = nullptr;
        TCancelFlag Cancel;
        bool operator==(const TRunning &o) const { return Thread == o.Thread; }
    };
    mutable QMutex FLock;
    QList<TRunning> FRunning;
};

// Runs a blocking transfer job (FtpStoreFile, HttpDownloadToFile ...) on a
// worker thread kept by the hub, then done(result) on the main thread if
// `context` (a window) is still alive. The job's cancel flag is set when the
// context is destroyed and at quit.
//
//   RunTransferJob<TFtpResult>(this,
//       [account, path](const TCancelFlag &cancel) {
//           TFtpStoreOptions o; o.Cancel = cancel;
//           return FtpStoreFile(account, "expert/", "12.jpg", path, o); },
//       [this](const TFtpResult &r) { ... });
template <typename Result>
void RunTransferJob(QObject *context, std::function<Result(const TCancelFlag &cancel)> work,
                    std::function<void(const Result &)> done)
{
    TCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> guard(context);
    TTransferHub *hub = &TTransferHub::Instance();
    if (context) QObject::connect(context, &QObject::destroyed, hub, [cancel]() { cancel->store(true); });
    hub->StartThread(
        [hub, guard, cancel, work = std::move(work), done = std::move(done)]() {
            Result r = work(cancel);
            QMetaObject::invokeMethod(
                hub, [guard, done, r]() {
                    if (guard && done) done(r);
                },
                Qt::QueuedConnection);
        },
        cancel, QStringLiteral("transfer job"));
}

} // namespace kirune
