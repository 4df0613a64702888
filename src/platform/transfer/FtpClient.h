#pragma once
// Blocking FTP operations over libcurl, for worker threads (never call them
// on the main thread: use TFtpClientThread, or run them with
// TTransferHub::StartThread). One connection per call.
//
// Folders are written as the FTP server names them: a folder beginning with
// "/" is absolute, anything else is relative to the account's login folder;
// both end with "/" (or are empty for the login folder itself).
#include "TlsFault.h"
#include "platform/net/TlsTrust.h"
#include "TransferHub.h"

#include <QString>

#include <functional>

namespace kirune {

struct TFtpAccount {
    QString Host;
    int Port = 21;
    QString User;
    QString Password;    // handed to libcurl apart from the address, never logged
    bool Passive = true; // false: active mode (the server connects back); never with Tls
    int ConnectTimeoutSec = 20;
    // A transfer that moves no byte for this long fails.
    int StallTimeoutSec = 60;
    // Explicit TLS ("AUTH TLS" before the account is sent; every data
    // connection protected). A server that does not offer it is a failure
    // (TTlsFault::NotOffered), never a plain connection.
    bool Tls = false;
    TTlsTrust Trust; // how the server's certificate is checked when Tls is set
};

struct TFtpStoreOptions {
    bool CreateFolders = false; // create missing folders of the path
    QString ExpectedMd5;        // non-empty: the bytes sent must have this digest
    bool AtomicRename = true;   // send to a temporary name, rename when complete
    // Called on the calling thread with (bytes done, byte total) as libcurl
    // reports them; total is 0 until known.
    std::function<void(qint64 done, qint64 total)> Progress;
    TCancelFlag Cancel;         // set: the transfer stops at its next report
};

struct TFtpResult {
    bool Ok = false;
    bool Cancelled = false;
    QString Error;   // text for the log; no credentials
    qint64 Bytes = 0; // bytes read from the local file and sent
    QString Md5;     // digest of the bytes sent (when the whole file was sent)
    TTlsFault Fault = TTlsFault::None; // the encrypted connection was refused (TlsFaultText)
};

// Stores the local file under folder + name. The file is read in blocks while
// it is sent (never whole in memory) and hashed on the way.
TFtpResult FtpStoreFile(const TFtpAccount &account, const QString &folder, const QString &name,
                        const QString &localPath, const TFtpStoreOptions &options = {});

// Deletes folder + name. Ok also when there was no such file; *existed says
// whether there was one.
TFtpResult FtpDeleteFile(const TFtpAccount &account, const QString &folder, const QString &name,
                         bool *existed = nullptr);

// Whether folder + name exists (its size could be asked for).
// *fault (when given) says when the encrypted connection was refused.
bool FtpFileExists(const TFtpAccount &account, const QString &folder, const QString &name, QString *error = nullptr,
                   TTlsFault *fault = nullptr);

// The address of folder + name as written in logs: "ftp://host:port/path",
// without account or password.
QString FtpLogAddress(const TFtpAccount &account, const QString &folder, const QString &name);

// True for a name that stays one entry of one folder: not empty, not "." or
// "..", without "/", "\" or control characters.
bool IsPlainRemoteName(const QString &name);

} // namespace kirune
