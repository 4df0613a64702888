#pragma once
// Blocking HTTP download over libcurl into a local file, for worker threads.
//
// The answer is streamed into a temporary file beside the target and renamed
// over the target only when the server answered 200 and every announced byte
// arrived; on any failure the target is left as it was and the temporary
// file is removed. Only http and https addresses are fetched (redirects
// included).
#include "TlsFault.h"
#include "platform/net/TlsTrust.h"
#include "TransferHub.h"

#include <QString>

#include <functional>

namespace kirune {

struct THttpDownloadOptions {
    // Called with (bytes received, byte total); total is 0 until known.
    std::function<void(qint64 done, qint64 total)> Progress;
    TCancelFlag Cancel;
    int ConnectTimeoutSec = 20;
    int StallTimeoutSec = 60; // no byte for this long: failure
    TTlsTrust Trust;          // how an https server's certificate is checked
};

struct THttpDownloadResult {
    bool Ok = false;
    bool Cancelled = false;
    int Status = 0;   // HTTP status (0: no answer)
    qint64 Bytes = 0; // bytes of the body received
    QString Error;
    TTlsFault Fault = TTlsFault::None; // an https server's certificate did not verify
};

// The address as written in logs: without user and password, and with the
// values of the query keys that carry secrets ("pwd", "password", "token",
// "key") masked.
QString LogSafeUrl(const QString &url);

THttpDownloadResult HttpDownloadToFile(const QString &url, const QString &localPath,
                                       const THttpDownloadOptions &options = {});

} // namespace kirune
