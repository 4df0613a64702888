#include "FtpClientThread.h"

#include "FtpClient.h"
#include "Md5.h"
#include "TransferLog.h"
#include "CurlSupport.h"

#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <thread>

namespace kirune {

namespace {

// What the worker thread works on: a copy of the properties taken at Start,
// so the thread never reads the object that the main thread owns.
struct TUploadJob {
    TFtpAccount Account;
    QString FileName;
    QString SaveName;
    QString RootDir;
    TTransferReceiver RecHandle;
    int RoomID = 0;
    QString UserID;
    int FileID = 0;
    TUploadType UploadType = UT_RoomImg;
    QString Md5;
    int SettleMs = 3000;
    TCancelFlag Cancel;
};

struct TUploadOutcome {
    bool Ok = false;
    int Attempts = 0;
};

bool cancelled(const TUploadJob &job) { return job.Cancel && job.Cancel->load(); }

// Sleeps ms, waking early when the job is cancelled.
void settle(const TUploadJob &job, int ms)
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!cancelled(job) && steady_clock::now() < end)
        std::this_thread::sleep_for(std::min(milliseconds(50), duration_cast<milliseconds>(end - steady_clock::now())));
}

// One attempt: form the folder afresh, store the file, announce it.
bool doUploadAttempt(const TUploadJob &job, bool passive, int *lastPercent, QString *error, TTlsFault *fault)
{
    TTransferHub &hub = TTransferHub::Instance();
    if (job.UploadType == UT_ShareFile && !IsPlainRemoteName(job.UserID)) {
        *error = QStringLiteral("refused owner folder name \"%1\"").arg(job.UserID);
        return false;
    }
    TFtpAccount account = job.Account;
    account.Passive = passive;
    TFtpStoreOptions options;
    options.CreateFolders = job.UploadType == UT_ShareFile;
    options.ExpectedMd5 = job.Md5;
    options.Cancel = job.Cancel;
    options.Progress = [&](qint64 done, qint64 total) {
        // Nothing while the total is unknown; then only when the rounded-up
        // percentage changes (the window shows the same numbers, without a
        // message per block of a large file).
        if (total <= 0) return;
        const int percent = curl::PercentUp(done, total);
        if (percent == *lastPercent) return;
        *lastPercent = percent;
        TTransferMessage m;
        m.Code = WM_UPLOAD_PROGRESS;
        m.LParam = percent;
        hub.Post(job.RecHandle, m);
    };
    const QString folder = TFtpClientThread::RemoteFolder(job.RootDir, job.UploadType, job.UserID);
    const TFtpResult r = FtpStoreFile(account, folder, job.SaveName, job.FileName, options);
    if (!r.Ok) {
        *error = r.Error;
        *fault = r.Fault;
        return false;
    }
    TTransferMessage done;
    done.Name = job.SaveName;
    switch (job.UploadType) {
    case UT_RoomImg:
        settle(job, job.SettleMs);
        if (cancelled(job)) return true;
        done.Code = WM_UPLOAD_ROOM_IMAGE_DONE;
        done.LParam = job.RoomID;
        break;
    case UT_ImImg:
        settle(job, job.SettleMs);
        if (cancelled(job)) return true;
        done.Code = WM_UPLOAD_IM_IMAGE_DONE;
        done.UserID = job.UserID;
        break;
    case UT_ShareFile:
        done.Code = WM_UPLOAD_FILE_DONE;
        done.LParam = job.FileID;
        break;
    }
    hub.Send(job.RecHandle, done, job.Cancel);
    return true;
}

TUploadOutcome runUpload(const TUploadJob &job)
{
    TTransferHub &hub = TTransferHub::Instance();
    TUploadOutcome out;
    int lastPercent = -1;
    QString error;
    TTlsFault fault = TTlsFault::None;
    bool passive = true;
    while (out.Attempts < 3 && !cancelled(job)) {
        ++out.Attempts;
        if (out.Attempts == 1) {
            TTransferMessage begin;
            begin.Code = WM_UPLOAD_BEGIN;
            hub.Post(job.RecHandle, begin);
        }
        if (doUploadAttempt(job, passive, &lastPercent, &error, &fault)) {
            out.Ok = !cancelled(job);
            return out;
        }
        if (cancelled(job)) break;
        qCWarning(lcTransfer).noquote() << "[TFtpClientThread.DoUpload]:" << error;
        // The same server would refuse the encryption again.
        if (fault != TTlsFault::None) break;
        // The retries use active mode.
        passive = false;
        lastPercent = -1;
    }
    if (!cancelled(job)) {
        TTransferMessage m;
        m.Code = WM_UPLOAD_ERROR;
        m.Error = error;
        m.Shown = TlsFaultText(fault);
        hub.Post(job.RecHandle, m);
    }
    return out;
}

} // namespace

TFtpClientThread::TFtpClientThread()
    : FCancel(std::make_shared<std::atomic<bool>>(false))
{
}

TFtpClientThread::~TFtpClientThread() = default;

QString TFtpClientThread::RemoteFolder(const QString &rootDir, TUploadType type, const QString &userId)
{
    // The root is used as sent at login; its folders are appended directly.
    if (type == UT_ShareFile) return rootDir + QStringLiteral("ShareFiles/") + userId + QLatin1Char('/');
    return rootDir + QStringLiteral("images/");
}

void TFtpClientThread::Cancel() { FCancel->store(true); }

void TFtpClientThread::Start()
{
    if (FStarted) return;
    FStarted = true;
    TUploadJob job;
    job.Account.Host = FHost;
    job.Account.Port = FPort;
    job.Account.User = FUserName;
    job.Account.Password = FUserPwd;
    job.Account.Tls = FTls;
    job.Account.Trust = FTrust;
    job.FileName = FFileName;
    job.SaveName = FSaveName;
    job.RootDir = FRootDir;
    job.RecHandle = FRecHandle;
    job.RoomID = FRoomID;
    job.UserID = FUserID;
    job.FileID = FFileID;
    job.UploadType = FUploadType;
    // The digest the content must have: the 32 hexadecimal digits that begin
    // SaveName (no check when SaveName does not begin with them).
    if (IsMd5Text(FSaveName.left(32))) job.Md5 = FSaveName.left(32);
    job.SettleMs = FSettleMs;
    job.Cancel = FCancel;

    if (FRecHandle.Window && !FKeepWhenReceiverGone) {
        // The window closing stops its upload at once (without waiting).
        TCancelFlag cancel = FCancel;
        connect(FRecHandle.Window.data(), &QObject::destroyed, this, [cancel]() { cancel->store(true); });
    }

    QPointer<TFtpClientThread> self(this);
    TTransferHub &hub = TTransferHub::Instance();
    hub.StartThread(
        [job, self, &hub]() {
            const TUploadOutcome out = runUpload(job);
            // Back on the main thread: tell who listens, then free the object.
            QMetaObject::invokeMethod(&hub, [self, out]() {
                if (!self) return;
                emit self->Finished(out.Ok, out.Attempts);
                self->deleteLater();
            }, Qt::QueuedConnection);
        },
        FCancel, QStringLiteral("upload ") + FSaveName);
}

} // namespace kirune
