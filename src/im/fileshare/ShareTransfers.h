#pragma once
// The transfers of a shared-file window: the FTP upload of a registered file
// and the window's download worker. Messages reach the window on the main
// thread, only while it is alive.
#include "platform/net/TlsTrust.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kirune {

// Message codes as the window knows them.
constexpr int WM_SHARE_DOWNLOAD_PROGRESS = 2025; // LParam = percent received
constexpr int WM_SHARE_UPLOAD_BEGIN = 2028;
constexpr int WM_SHARE_UPLOAD_PROGRESS = 2029;   // LParam = percent sent
constexpr int WM_SHARE_UPLOAD_END = 2030;        // LParam = file number
constexpr int WM_SHARE_UPLOAD_ERROR = 2031;
constexpr int WM_SHARE_DOWNLOAD_DONE = 2032;     // Name = local path
constexpr int WM_SHARE_DOWNLOAD_ERROR = 2033;    // Name = local path, Status = HTTP status (0: none)

struct TShareMessage {
    int Code = 0;
    qint64 LParam = 0;
    QString Name;
    int Status = 0;
    QString Error;
    QString Shown; // with an error: the user's text of a refused encrypted connection, else empty
};
using TShareHandler = std::function<void(const TShareMessage &msg)>;

struct TShareUploadJob {
    QString FtpHost;
    int FtpPort = 21;
    QString FtpUser;
    QString FtpPwd;
    QString FtpRootDir;
    bool FtpTls = false; // FTPS, the certificate checked by Trust
    TTlsTrust Trust;
    QString OwnerID;   // the folder under "ShareFiles/"
    QString FileName;  // local path
    QString SaveName;  // md5 + extension
    int FileID = 0;
};

// Starts one upload worker reporting to window.
void StartShareUpload(QObject *window, const TShareUploadJob &job, const TShareHandler &handler);

// The window's download worker: tasks are fetched one after the other.
// Destroying it (the window closes) lets the queued downloads complete.
class TShareDownloader {
public:
    TShareDownloader(QObject *window, const TShareHandler &handler);
    ~TShareDownloader();
    // An https address's certificate is checked by trust.
    void AddTask(const QString &url, const QString &localPath, const TTlsTrust &trust = {});

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// The digest of a file, computed off the main thread; done(md5, error) runs
// on the window's thread while the window lives (md5 empty on failure).
void ShareFileMd5(const QString &path, QObject *window,
                  std::function<void(const QString &md5, const QString &error)> done);

} // namespace kirune
