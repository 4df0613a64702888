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
#include <QMutex>
#include <QObject>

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

} // namespace kirune
