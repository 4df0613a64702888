#pragma once
// The download worker of a shared-file window: one thread per window that
// fetches queued downloads one after the other over HTTP.
//
//   FDownFileThread = std::make_unique<TDownFileThread>(
//       TTransferReceiver{this, [this](const TTransferMessage &m) { ... }});
//   FDownFileThread->Start();
//   FDownFileThread->AddTask({FileWebRoot + owner + "/" + saveName, localPath});
//
// Messages (TransferMessages.h): WM_DOWNLOAD_PROGRESS with the percentage
// rounded up, only when it changes and never while the byte total is 0;
// WM_DOWNLOAD_DONE when a file is complete; WM_DOWNLOAD_ERROR when a download
// failed (the local file is then left as it was). A failed task never stops
// the worker: it goes on with the next one.
//
// Each download is written to a temporary file beside its target and renamed
// over it only after a 200 answer with every announced byte
// (HttpDownload.h).
//
// Destroying the object stops the worker at once: queued tasks are dropped,
// the download in progress is abandoned at its next progress report, and the
// destructor does not wait: the thread ends on its own under TTransferHub,
// which also waits for it at quit. After Finish() the destructor leaves the
// worker running instead: it completes the tasks it has, reporting to the hub
// once their window has gone (TTransferHub::OnOrphanMessage), then ends; the
// hub still cancels it at quit.
#include "TlsFault.h"
#include "platform/net/TlsTrust.h"
#include "TransferHub.h"
#include "TransferMessages.h"

#include <QString>

#include <memory>

namespace kirune {

struct TDownTaskItem {
    QString URL;
    QString SaveName; // local path to write
    TTlsTrust Trust;  // how an https server's certificate is checked
};

class TDownFileThread {
public:
    explicit TDownFileThread(const TTransferReceiver &handle);
    ~TDownFileThread();
    TDownFileThread(const TDownFileThread &) = delete;
    TDownFileThread &operator=(const TDownFileThread &) = delete;

    // Starts the thread (once).
    void Start();
    // Appends a task under the lock; the worker takes the oldest first.
    void AddTask(const TDownTaskItem &task);
    // True while a download is in progress.
    bool Busy() const;
    // Drops every queued task, abandons the one in progress and ends the thread.
    void Stop();
    // Takes no more tasks; the thread ends when the ones it has are done.
    void Finish();

    struct TState; // shared with the worker thread

private:
    std::shared_ptr<TState> FState;
    bool FStarted = false;
    bool FFinishing = false;
};

} // namespace kirune
