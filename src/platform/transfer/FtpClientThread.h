#pragma once
// The FTP upload worker: one file per worker, on its own thread, stored under
// its MD5 name in the service's FTP tree.
//
//   auto *w = new TFtpClientThread;            // frees itself when done
//   w->SetHost(c->FtpHost()); w->SetPort(c->FtpPort());
//   w->SetUserName(c->FtpUser()); w->SetUserPwd(c->FtpPwd());
//   w->SetRootDir(c->FtpRootDir());            // ends with "/"
//   w->SetFileName(path); w->SetSaveName(Md5SaveName(md5, path));
//   w->SetUploadType(UT_ShareFile); w->SetUserID(owner); w->SetFileID(id);
//   w->SetRecHandle({this, [this](const TTransferMessage &m) { ... }});
//   w->Start();
//
// Remote layout: pictures go to RootDir + "images/", shared files to
// RootDir + "ShareFiles/" + UserID + "/" (both folders created when missing).
//
// Attempts: at most 3; the first in passive mode, the others in active mode
// (all passive with TLS: see TFtpAccount::Passive);
// each forms its folders afresh. A refused encrypted connection (SetTls: the
// server offers no TLS, or its certificate does not verify) ends the upload
// at once: another attempt would meet the same server. Messages (TransferMessages.h): BEGIN once at
// the first attempt; PROGRESS with the percentage rounded up, only when it
// changes and never while the byte total is 0; on success the completion of
// the upload type (after a pause of SettleMs for pictures), delivered and
// waited for; ERROR once when every attempt failed (Shown: the user's text
// of a refused encrypted connection). Errors are written to the
// transfer log as "[TFtpClientThread.DoUpload]:" + text.
//
// Safety of the stored file:
// - The local file is read while it is sent and hashed on the way; when the
//   digest differs from the one in the stored name (the file changed since it
//   was named) the attempt fails. A file that cannot be read fails the attempt
//   without connecting.
// - The bytes go to a temporary name in the target folder and are renamed to
//   SaveName only once complete, so no reader ever sees half a file.
// - SaveName and UserID must be plain names (no "/", "\", "..", control
//   characters): anything else fails the attempt.
// - Credentials are given to libcurl apart from the address: no logged
//   address carries them.
//
// Cancel() (any thread) stops the transfer at its next progress report; a
// cancelled worker sends nothing more. When the receiver's window is
// destroyed, the worker is cancelled too unless KeepWhenReceiverGone is set
// (the shell's picture uploads keep going: the announcement still matters).
#include "TlsFault.h"
#include "platform/net/TlsTrust.h"
#include "TransferHub.h"
#include "TransferMessages.h"

#include <QObject>
#include <QString>

namespace kirune {

enum TUploadType { UT_RoomImg = 0, UT_ImImg = 1, UT_ShareFile = 2 };

class TFtpClientThread : public QObject {
    Q_OBJECT
public:
    TFtpClientThread();
    ~TFtpClientThread() override;

    // Properties, all set before Start.
    void SetHost(const QString &v) { FHost = v; }
    void SetPort(int v) { FPort = v; }
    void SetUserName(const QString &v) { FUserName = v; }
    void SetUserPwd(const QString &v) { FUserPwd = v; }
    void SetFileName(const QString &v) { FFileName = v; }
    void SetSaveName(const QString &v) { FSaveName = v; }
    void SetRootDir(const QString &v) { FRootDir = v; }
    void SetRecHandle(const TTransferReceiver &v) { FRecHandle = v; }
    void SetRoomID(int v) { FRoomID = v; }
    void SetUserID(const QString &v) { FUserID = v; }
    void SetFileID(int v) { FFileID = v; }
    void SetUploadType(TUploadType v) { FUploadType = v; }
    // Pause after a picture is stored before it is announced (3000 ms).
    void SetSettleMs(int v) { FSettleMs = v; }
    void SetKeepWhenReceiverGone(bool v) { FKeepWhenReceiverGone = v; }
    // FTPS: explicit TLS, the server's certificate checked by trust.
    void SetTls(bool on, const TTlsTrust &trust = {}) { FTls = on; FTrust = trust; }

    QString Host() const { return FHost; }
    int Port() const { return FPort; }
    QString FileName() const { return FFileName; }
    QString SaveName() const { return FSaveName; }
    QString RootDir() const { return FRootDir; }
    int RoomID() const { return FRoomID; }
    QString UserID() const { return FUserID; }
    int FileID() const { return FFileID; }
    TUploadType UploadType() const { return FUploadType; }

    // Starts the worker thread once. The object frees itself (deleteLater)
    // when the thread has ended; keep a QPointer to it to cancel it.
    void Start();
    void Cancel();

    // The remote folder of an upload type under a root ("images/",
    // "ShareFiles/<user>/"), as the worker forms it for each attempt.
    static QString RemoteFolder(const QString &rootDir, TUploadType type, const QString &userId);

signals:
    // Emitted on the main thread when the worker's thread has ended
    // (attempts: how many were made; ok: the file was stored).
    void Finished(bool ok, int attempts);

private:
    QString FHost;
    int FPort = 21;
    QString FUserName;
    QString FUserPwd;
    QString FFileName;
    QString FSaveName;
    QString FRootDir;
    TTransferReceiver FRecHandle;
    int FRoomID = 0;
    QString FUserID;
    int FFileID = 0;
    TUploadType FUploadType = UT_RoomImg;
    int FSettleMs = 3000;
    bool FKeepWhenReceiverGone = false;
    bool FTls = false;
    TTlsTrust FTrust;
    bool FStarted = false;
    TCancelFlag FCancel;
};

} // namespace kirune
