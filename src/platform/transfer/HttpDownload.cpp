/*
 * Streams the answer to an HTTP request into a temporary file and moves it over the target only
 * after the transfer, the status and the byte count have each passed. HttpDownloadToFile refuses
 * other schemes first, opens the file, sets up a libcurl handle and blocks in curl_easy_perform,
 * which hands each received block to writeBlock. TWriteState carries the byte count and any disk
 * error from there back to the checks. LogSafeUrl stands apart and only rewrites an address for
 * display.
 */
#include "HttpDownload.h"

#include "CurlSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

namespace kirune {

namespace {

struct TWriteState {
    QSaveFile *File = nullptr;
    qint64 Bytes = 0;
    QString Error;
};

// Anything but the full block length returned here makes libcurl stop, so the disk's own error
// text is saved first for the caller.
size_t writeBlock(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *s = static_cast<TWriteState *>(userdata);
    const qint64 len = qint64(size * nmemb);
    if (s->File->write(ptr, len) != len) {
        s->Error = QStringLiteral("cannot write %1: %2").arg(s->File->fileName(), s->File->errorString());
        return 0; // libcurl ends the transfer with a write error
    }
    s->Bytes += len;
    return size_t(len);
}

// An address without a scheme, such as "host/file", gives an empty text and is therefore refused
// by the download.
QString scheme(const QString &url) { return QUrl(url).scheme().toLower(); }

} // namespace

QString LogSafeUrl(const QString &url)
{
    QUrl u(url);
    u.setUserInfo(QString());
    QUrlQuery q(u);
    const auto items = q.queryItems();
    QUrlQuery masked;
    for (const auto &item : items) {
        // Keys match by substring and in any letter case: "?Token=abc&id=7" becomes
        // "?Token=***&id=7", and a key like "monkey" is masked too.
        const QString key = item.first.toLower();
        const bool secret = key.contains(QLatin1String("pwd")) || key.contains(QLatin1String("password"))
            || key.contains(QLatin1String("token")) || key.contains(QLatin1String("key"));
        masked.addQueryItem(item.first, secret ? QStringLiteral("***") : item.second);
    }
    if (!items.isEmpty()) u.setQuery(masked);
    return u.toString();
}

THttpDownloadResult HttpDownloadToFile(const QString &url, const QString &localPath,
                                       const THttpDownloadOptions &options)
{
    THttpDownloadResult result;
    const QString s = scheme(url);
    if (s != QLatin1String("http") && s != QLatin1String("https")) {
        result.Error = QStringLiteral("not an http address: %1").arg(url);
        return result;
    }
    // The answer goes to a temporary file in the target's folder; commit()
    // renames it over the target only when everything was right.
    QSaveFile file(localPath);
    // When no temporary file can be created, open() fails instead of writing straight into the
    // target.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString());
        return result;
    }

    // Declared before the handle, which is given its address, so that it is destroyed after it.
    curl::TProgress progress;
    progress.Report = options.Progress;
    progress.Cancel = options.Cancel;
    curl::TTlsCheck check; // outlives the handle
    curl::TEasy h = curl::NewHandle(options.ConnectTimeoutSec, options.StallTimeoutSec, &progress);
    if (!h) {
        file.cancelWriting();
        result.Error = QStringLiteral("libcurl did not start");
        return result;
    }
    CURL *c = h.get();
    const QByteArray address = QUrl(url).toEncoded();
    char errbuf[CURL_ERROR_SIZE] = {0};
    QString why;
    if (!curl::ApplyTrust(c, options.Trust, &check, &why)) {
        file.cancelWriting();
        result.Error = why;
        result.Fault = TTlsFault::NotVerified;
        return result;
    }
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    TWriteState write;
    write.File = &file;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBlock);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &write);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Stays negative when the server announces no length; the size comparison below is then
    // skipped.
    curl_off_t announced = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    result.Status = int(status);
    result.Bytes = write.Bytes;

    if (rc != CURLE_OK) {
        // The abort code alone does not count as a cancellation: the caller's flag must be set as
        // well.
        result.Cancelled = rc == CURLE_ABORTED_BY_CALLBACK && options.Cancel && options.Cancel->load();
        result.Fault = curl::FaultOf(rc);
        result.Error = write.Error.isEmpty() ? curl::ErrorText(rc, errbuf) : write.Error;
    } else if (status != 200) {
        result.Error = QStringLiteral("the server answered %1").arg(status);
    } else if (announced >= 0 && write.Bytes != qint64(announced)) {
        result.Error = QStringLiteral("%1 of %2 bytes arrived").arg(write.Bytes).arg(qint64(announced));
    } else if (!file.commit()) {
        result.Error = QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString());
        return result;
    } else {
        result.Ok = true;
        return result;
    }
    file.cancelWriting();
    return result;
}

} // namespace kirune
