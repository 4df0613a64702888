/*
 * Prepares libcurl handles for transfers and interprets how they end. NewHandle sets the time
 * limits and progress reporting, then ApplyTrust sets the certificate checks, which must happen
 * before the transfer starts. During the transfer libcurl calls xferInfo to report or cancel and,
 * when a pin is set, pinnedContext, which puts verifyPinned in charge of the certificate. These
 * callbacks work through plain pointers to the caller's TProgress and TTlsCheck, so both must
 * outlive the handle's use. Afterwards FaultOf and ErrorText translate the result code.
 */
#include "CurlSupport.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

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
    // Tested before reporting, so a cancelled transfer sends no further progress. The transfer
    // then ends with CURLE_ABORTED_BY_CALLBACK.
    if (p->Cancel && p->Cancel->load()) return 1; // aborts the transfer
    if (p->Report) {
        if (p->Upload) p->Report(qint64(ulnow), qint64(ultotal));
        else p->Report(qint64(dlnow), qint64(dltotal));
    }
    return 0;
}

// OpenSSL's verification of a pinned server: the leaf certificate's digest
// must be the pin and the certificate within its dates; no chain is built.
int verifyPinned(X509_STORE_CTX *store, void *arg)
{
    const auto *check = static_cast<const TTlsCheck *>(arg);
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Pin holds the raw 32 digest bytes, not hex text, so it compares directly with OpenSSL's
    // output. A missing certificate is rejected like a wrong one.
    if (!leaf || !X509_digest(leaf, EVP_sha256(), md, &n)
        || QByteArray(reinterpret_cast<const char *>(md), int(n)) != check->Pin) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    // X509_cmp_current_time returns 0 when it cannot read the date, so >= here and <= below reject
    // an unreadable date as well as one out of range.
    if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_NOT_YET_VALID);
        return 0;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_HAS_EXPIRED);
        return 0;
    }
    return 1;
}

CURLcode pinnedContext(CURL *, void *sslctx, void *arg)
{
    // This callback replaces OpenSSL's whole chain verification, so whatever verifyPinned does not
    // test goes untested.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX *>(sslctx), &verifyPinned, arg);
    return CURLE_OK;
}

bool libcurlUsesOpenssl()
{
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    return v && v->ssl_version && QByteArray(v->ssl_version).startsWith("OpenSSL");
}

} // namespace

bool ApplyTrust(CURL *c, const TTlsTrust &trust, TTlsCheck *check, QString *error)
{
    check->Pin.clear();
    QByteArray hex;
    for (const QChar ch : QString::fromLatin1(trust.pin()))
        if (ch.isLetterOrNumber()) hex.append(char(ch.toLower().toLatin1())); // "AB:CD..." and "abcd..." alike
    if (!hex.isEmpty()) {
        check->Pin = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so converting back exposes them: a
        // stray "g" survives the filter above but is missing from toHex. The size test requires 64
        // digits.
        if (check->Pin.size() != 32 || check->Pin.toHex() != hex) {
            *error = QStringLiteral("[Server] CertSha256 is not a SHA-256 in hexadecimal");
            return false;
        }
        if (!libcurlUsesOpenssl()) {
            *error = QStringLiteral("a pinned certificate needs libcurl built with OpenSSL");
            return false;
        }
    }
    // Stays on with a pin too: without it the handshake would go on even when verifyPinned refuses
    // the certificate.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // With a pin the certificate itself identifies the server, so its host name is not compared;
    // otherwise 2 demands a match.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, check->Pin.isEmpty() ? 2L : 0L);
    // This is the lowest version accepted; newer ones may still be negotiated.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!trust.caFile().isEmpty()) {
        // The private CA replaces the system's trust store.
        const QByteArray ca = trust.caFile().toLocal8Bit();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData()); // libcurl copies the text
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (!check->Pin.isEmpty()) {
        if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &pinnedContext) != CURLE_OK) {
            *error = QStringLiteral("this libcurl cannot check a pinned certificate");
            return false;
        }
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, check);
    }
    return true;
}

TTlsFault FaultOf(CURLcode code)
{
    // Failures outside these groups, such as a timeout or a missing remote file, are not
    // encryption faults and give None.
    switch (code) {
    case CURLE_USE_SSL_FAILED: return TTlsFault::NotOffered;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return TTlsFault::NotVerified;
    default: return TTlsFault::None;
    }
}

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
    // A null progress leaves libcurl's progress callback off, so such a transfer cannot be
    // cancelled through a flag. NOPROGRESS must be 0 or xferInfo would never be called.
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
    // Adding total - 1 rounds up: 1 of 1000 gives 1099 / 1000 = 1, and 991 of 1000 gives 100099 /
    // 1000 = 100, so 100 can appear before the last byte.
    return int((done * 100 + total - 1) / total);
}

} // namespace kirune::curl
