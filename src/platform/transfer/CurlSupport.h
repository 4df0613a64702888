#pragma once
// Internal helpers shared by the FTP and HTTP code (not part of the API).
#include "TransferHub.h"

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

// Error text of a failed call: libcurl's detailed message when there is one.
QString ErrorText(CURLcode code, const char *errorBuffer);

// Percent of done in total, rounded up (0 when total is not positive).
int PercentUp(qint64 done, qint64 total);

} // namespace kirune::curl
