#include "im/fileshare/ShareTransfers.h"

#include "platform/transfer/DownFileThread.h"
#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/Md5.h"

#include <QRegularExpression>

namespace kirune {

namespace {

TShareMessage FromTransfer(const TTransferMessage &m)
{
    TShareMessage s;
    s.LParam = m.LParam;
    s.Name = m.Name;
    s.Error = m.Error;
    s.Shown = m.Shown;
    switch (m.Code) {
    case WM_UPLOAD_BEGIN: s.Code = WM_SHARE_UPLOAD_BEGIN; break;
    case WM_UPLOAD_PROGRESS: s.Code = WM_SHARE_UPLOAD_PROGRESS; break;
    case WM_UPLOAD_FILE_DONE: s.Code = WM_SHARE_UPLOAD_END; break;
    case WM_UPLOAD_ERROR: s.Code = WM_SHARE_UPLOAD_ERROR; break;
    default: s.Code = m.Code; break;
    }
    return s;
}

// The HTTP status of a failed download ("the server answered 403"), 0 when
// the failure was not an answer of the server.
int StatusOf(const QString &error)
{
    static const QRegularExpression re(QStringLiteral("answered (\\d{3})"));
    const QRegularExpressionMatch m = re.match(error);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

void StartShareUpload(QObject *window, const TShareUploadJob &job, const TShareHandler &handler)
{
    auto *w = new TFtpClientThread;
    w->SetHost(job.FtpHost);
    w->SetPort(job.FtpPort);
    w->SetUserName(job.FtpUser);
    w->SetUserPwd(job.FtpPwd);
    w->SetRootDir(job.FtpRootDir);
    w->SetFileName(job.FileName);
    w->SetSaveName(job.SaveName);
    w->SetUploadType(UT_ShareFile);
    w->SetUserID(job.OwnerID);
    w->SetTls(job.FtpTls, job.Trust);
    w->SetFileID(job.FileID);
    // Closing the window cancels its upload: nobody would announce it.
    w->SetRecHandle(TTransferReceiver(window, [handler](const TTransferMessage &m) { handler(FromTransfer(m)); }));
    w->Start();
}

struct TShareDownloader::TPrivate {
    std::unique_ptr<TDownFileThread> Thread;
};

TShareDownloader::TShareDownloader(QObject *window, const TShareHandler &handler) : d(new TPrivate)
{
    d->Thread = std::make_unique<TDownFileThread>(TTransferReceiver(window, [handler](const TTransferMessage &m) {
        TShareMessage s;
        s.Code = m.Code;
        s.LParam = m.LParam;
        s.Name = m.Name;
        s.Error = m.Error;
        s.Shown = m.Shown;
        if (m.Code == WM_DOWNLOAD_ERROR) s.Status = StatusOf(m.Error);
        handler(s);
    }));
    d->Thread->Start();
}

// A window that closes lets its downloads complete: each file the user saved
// arrives whole, and its end is reported to the transfer hub.
TShareDownloader::~TShareDownloader()
{
    d->Thread->Finish();
}

void TShareDownloader::AddTask(const QString &url, const QString &localPath, const TTlsTrust &trust)
{
    d->Thread->AddTask({url, localPath, trust});
}

void ShareFileMd5(const QString &path, QObject *window, std::function<void(const QString &, const QString &)> done)
{
    FileMd5Async(path, window, std::move(done));
}

} // namespace kirune
