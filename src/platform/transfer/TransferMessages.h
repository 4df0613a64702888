#pragma once
// What the transfer workers tell the window that started them. The numbers
// are the window message codes the windows know them by; one number may mean
// different things to different receivers (2025 is a finished room picture
// for the main window and download progress for a shared-file window).
//
// A worker never calls a window from its own thread: every message is
// delivered on the main thread, in the order the worker sent it, to the
// handler given with the receiver (see TTransferReceiver) while that window
// is alive, and to TTransferHub::OnOrphanMessage once it has gone.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace kirune {

// Upload worker (TFtpClientThread).
constexpr int WM_UPLOAD_ROOM_IMAGE_DONE = 2025; // Name = stored name, LParam = room number (waited for)
constexpr int WM_UPLOAD_IM_IMAGE_DONE = 2026;   // Name = stored name, UserID = recipient (waited for)
constexpr int WM_UPLOAD_BEGIN = 2028;           // first attempt begins
constexpr int WM_UPLOAD_PROGRESS = 2029;        // LParam = percent sent, 0-100
constexpr int WM_UPLOAD_FILE_DONE = 2030;       // LParam = file number (FileID) (waited for)
constexpr int WM_UPLOAD_ERROR = 2031;           // every attempt failed; Error = last error text

// Download worker (TDownFileThread).
constexpr int WM_DOWNLOAD_PROGRESS = 2025;      // LParam = percent received, 0-100
constexpr int WM_DOWNLOAD_DONE = 2032;          // Name = local path now complete, Url = address
constexpr int WM_DOWNLOAD_ERROR = 2033;         // Name = local path (left as it was), Url, Error

struct TTransferMessage {
    int Code = 0;
    qint64 WParam = 0;
    qint64 LParam = 0;  // percent, room number or file number
    QString Name;       // stored name (uploads) or local path (downloads)
    QString UserID;     // recipient of a one-to-one picture
    QString Url;        // download address (never carries credentials)
    QString Error;      // error text of WM_UPLOAD_ERROR and WM_DOWNLOAD_ERROR
    // With an error: the text the user reads when the failure has one of its
    // own (a refused encrypted connection, TlsFaultText), else empty.
    QString Shown;
};

using TTransferHandler = std::function<void(const TTransferMessage &msg)>;

// The window a worker reports to, and what it does with each message. The
// handler runs on the main thread and only while Window is alive.
struct TTransferReceiver {
    QPointer<QObject> Window;
    TTransferHandler Handler;

    TTransferReceiver() = default;
    TTransferReceiver(QObject *window, TTransferHandler handler)
        : Window(window), Handler(std::move(handler)) {}
};

} // namespace kirune
