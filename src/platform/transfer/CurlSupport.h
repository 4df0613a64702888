#pragma once
// Internal helpers shared by the FTP and HTTP code (not part of the API).
#include "TlsFault.h"
#include "platform/net/TlsTrust.h"
#include "TransferHub.h"

#include <QByteArray>

#include <QString>

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace kirune::curl {

// curl_global_init once per process.
void EnsureInit();

struct TEasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;

struct TSlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

// A fresh handle with what every transfer uses: no signals (threads), the
// timeouts, and the progress report that also checks the cancel flag.
struct TProgress {
    std::function<void(qint64 done, qint64 total)> Report;
    TCancelFlag Cancel;
    bool Upload = false;
};
TEasy NewHandle(int connectTimeoutSec, int stallTimeoutSec, TProgress *progress);

// What a handle's certificate check needs while the handle lives (the
// caller keeps it at least as long as the handle: declare it first).
struct TTlsCheck {
    QByteArray Pin; // SHA-256 of the pinned certificate's DER form, raw; empty: no pin
};

// Sets the certificate checks of trust on a handle: the peer is verified
// against the CA file or the system's trust store and must carry the host's
// name; with a pin, the pinned certificate alone decides (through OpenSSL's
// verification hook), within its dates. False with the reason when the
// settings cannot be applied (a malformed pin, a pin without OpenSSL).
bool ApplyTrust(CURL *c, const TTlsTrust &trust, TTlsCheck *check, QString *error);

// The encryption fault of a failed call (None for any other failure).
TTlsFault FaultOf(CURLcode code);

// Error text of a failed call: libcurl's detailed message when there is one.
QString ErrorText(CURLcode code, const char *errorBuffer);

// Percent of done in total, rounded up (0 when total is not positive).
int PercentUp(qint64 done, qint64 total);

} // namespace kirune::curl
