/*
 * Runs queued downloads one at a time on a background thread and posts progress and outcomes to a
 * receiver through the hub. The TDownFileThread object and runDownloads share one TState: the
 * object adds tasks or raises flags, and the loop reacts to them. Stopping abandons the queue,
 * while finishing lets it run dry. Since the thread holds its own reference to the state, the
 * object may be destroyed first.
 */
#include "DownFileThread.h"

#include "CurlSupport.h"
#include "HttpDownload.h"
#include "TransferLog.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kirune {

// Lock guards TaskList, Stopping, Finishing and Busy. Stop is atomic because the progress callback
// reads it without the lock, and Handle is set before the thread starts.
struct TDownFileThread::TState {
    TTransferReceiver Handle;
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TDownTaskItem> TaskList; // oldest first
    bool Stopping = false;
    bool Finishing = false; // ends once the queued tasks are done
    bool Busy = false;
    TCancelFlag Stop = std::make_shared<std::atomic<bool>>(false);    // the whole worker
};

namespace {

void runDownloads(const std::shared_ptr<TDownFileThread::TState> &s)
{
    TTransferHub &hub = TTransferHub::Instance();
    for (;;) {
        TDownTaskItem task;
        {
            std::unique_lock<std::mutex> lock(s->Lock);
            // Woken by AddTask and Stop; the timeout notices a stop set by
            // the hub at quit.
            while (!(s->Stopping || s->Stop->load() || !s->TaskList.empty() || s->Finishing))
                s->Wake.wait_for(lock, std::chrono::milliseconds(100));
            // Stopping is tested before the queue, so it wins even when tasks are waiting.
            if (s->Stopping || s->Stop->load()) return;
            if (s->TaskList.empty()) return; // finishing, and nothing is left
            task = std::move(s->TaskList.front());
            s->TaskList.pop_front();
            s->Busy = true;
        }
        // The download's own flag, raised when the worker stops.
        auto either = std::make_shared<std::atomic<bool>>(false);
        // Starts outside 0 to 100, so that a first value of 0 is posted too.
        int lastPercent = -1;
        THttpDownloadOptions options;
        options.Cancel = either;
        options.Trust = task.Trust;
        options.Progress = [&](qint64 done, qint64 total) {
            // Comes before the test of total, so a stop gets through even while the size is
            // unknown.
            if (s->Stop->load()) either->store(true);
            if (total <= 0) return;
            const int percent = curl::PercentUp(done, total);
            if (percent == lastPercent) return;
            lastPercent = percent;
            TTransferMessage m;
            m.Code = WM_DOWNLOAD_PROGRESS;
            m.LParam = percent;
            hub.Post(s->Handle, m);
        };
        const THttpDownloadResult r = HttpDownloadToFile(task.URL, task.SaveName, options);
        {
            // Busy is cleared before the outcome is posted, so this download no longer counts as
            // running when the receiver hears of it.
            std::lock_guard<std::mutex> lock(s->Lock);
            s->Busy = false;
        }
        // After a stop nothing more is posted, not even for a download that has just completed.
        if (s->Stop->load()) return;
        TTransferMessage m;
        m.Name = task.SaveName;
        m.Url = task.URL;
        if (r.Ok) {
            m.Code = WM_DOWNLOAD_DONE;
        } else {
            m.Code = WM_DOWNLOAD_ERROR;
            m.Error = r.Cancelled ? QStringLiteral("cancelled") : r.Error;
            if (!r.Cancelled) m.Shown = TlsFaultText(r.Fault);
            if (!r.Cancelled) qCWarning(lcTransfer).noquote() << "[TDownFileThread]:" << LogSafeUrl(task.URL) << r.Error;
        }
        hub.Post(s->Handle, m);
    }
}

} // namespace

TDownFileThread::TDownFileThread(const TTransferReceiver &handle)
    : FState(std::make_shared<TState>())
{
    FState->Handle = handle;
}

TDownFileThread::~TDownFileThread()
{
    if (!FFinishing) Stop();
}

void TDownFileThread::Start()
{
    if (FStarted) return;
    FStarted = true;
    // The thread captures the state and not this, which lets the destructor return without
    // waiting. Tasks added before Start simply wait in the queue.
    std::shared_ptr<TState> s = FState;
    TTransferHub::Instance().StartThread([s]() { runDownloads(s); }, FState->Stop, QStringLiteral("downloads"));
}

void TDownFileThread::AddTask(const TDownTaskItem &task)
{
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        // A task that arrives after Stop or Finish is dropped without a message.
        if (FState->Stopping || FState->Finishing) return;
        FState->TaskList.push_back(task);
    }
    FState->Wake.notify_one();
}

bool TDownFileThread::Busy() const
{
    // False while tasks are only queued, so it does not tell whether all work is done.
    std::lock_guard<std::mutex> lock(FState->Lock);
    return FState->Busy;
}

void TDownFileThread::Finish()
{
    // Tells the destructor not to call Stop, which would clear the remaining tasks. An explicit
    // Stop afterwards still ends the worker.
    FFinishing = true;
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Finishing = true;
    }
    FState->Wake.notify_all();
}

void TDownFileThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Stopping = true;
        FState->TaskList.clear();
    }
    // Clearing the list affects waiting tasks only; this flag is what reaches the download in
    // progress.
    FState->Stop->store(true);
    FState->Wake.notify_all();
}

} // namespace kirune
