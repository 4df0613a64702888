#include "CurlSupport.h"

#include <mutex>

namespace kirune::curl {

void EnsureInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

int xferInfo(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *p = static_cast<TProgress *>(clientp);
    if (p->Cancel && p->Cancel->load()) return 1; // aborts the transfer
    if (p->Report) {
        if (p->Upload) p->Report(qint64(ulnow), qint64(ultotal));
        else p->Report(qint64(dlnow), qint64(dltotal));
    }
    return 0;
}

} // namespace

TEasy NewHandle(int connectTimeoutSec, int stallTimeoutSec, TProgress *progress)
{
    EnsureInit();
    TEasy h(curl_easy_init());
    if (!h) return h;
    CURL *c = h.get();
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(connectTimeoutSec));
    // Fewer than 1 byte per second for stallTimeoutSec: the transfer fails.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(stallTimeoutSec));
    if (progress) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &xferInfo);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, progress);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    return h;
}

QString ErrorText(CURLcode code, const char *errorBuffer)
{
    if (errorBuffer && *errorBuffer) return QString::fromLocal8Bit(errorBuffer).trimmed();
    return QString::fromLatin1(curl_easy_strerror(code));
}

int PercentUp(qint64 done, qint64 total)
{
    if (total <= 0) return 0;
    if (done >= total) return 100;
    if (done <= 0) return 0;
    return int((done * 100 + total - 1) / total);
}

} // namespace kirune::curl
