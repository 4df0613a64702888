#include "FtpClient.h"

#include "CurlSupport.h"
#include "Md5.h"
#include "TransferLog.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kirune {

namespace {

QString hostPart(const TFtpAccount &a)
{
    const QString host = a.Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.Host + QLatin1Char(']') : a.Host;
    return host + QLatin1Char(':') + QString::number(a.Port > 0 ? a.Port : 21);
}

// The address path of folder + name: each segment percent-encoded, an
// absolute folder starting with "%2F" (libcurl's way of naming the root).
QByteArray urlPath(const QString &folder, const QString &name)
{
    QByteArray path;
    if (folder.startsWith(QLatin1Char('/'))) path += "%2F";
    const QStringList segments = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &seg : segments) path += QUrl::toPercentEncoding(seg) + '/';
    if (!name.isEmpty()) path += QUrl::toPercentEncoding(name);
    return path;
}

QByteArray url(const TFtpAccount &a, const QString &folder, const QString &name)
{
    return "ftp://" + QUrl::toPercentEncoding(hostPart(a), ":[]") + '/' + urlPath(folder, name);
}

bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// Sets the account's address, credentials and modes on a handle. False with
// the reason when its encryption settings cannot be applied (nothing is sent).
bool setAccount(CURL *c, const TFtpAccount &a, const QByteArray &address, QByteArray *user, QByteArray *pwd,
                curl::TTlsCheck *check, QString *error)
{
    if (a.Tls) {
        // "AUTH TLS" first: the account and every file travel encrypted, or
        // nothing is sent.
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        if (!curl::ApplyTrust(c, a.Trust, check, error)) return false;
    }
    *user = a.User.toUtf8();
    *pwd = a.Password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, user->constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pwd->constData());
    // Passive: EPSV, then PASV. Active: the server connects back to the
    // address of the control connection. Encrypted transfers are always
    // passive: libcurl 7.88 fails to take a protected data connection that
    // the server opens (active mode).
    curl_easy_setopt(c, CURLOPT_FTPPORT, (a.Passive || a.Tls) ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, long(a.StallTimeoutSec));
    return true;
}

// The local file on its way to libcurl. A reader thread reads it in blocks
// and hashes each block before handing it over, so that hashing (about as
// slow as loopback FTP) overlaps with sending; at most kPipeBlocks blocks are
// in memory whatever the file's size. The block that completes the announced
// size carries the verdict of the digest: content that differs from its name
// is refused before its last byte leaves, so the server never completes it.
constexpr qint64 kBlockSize = 1 << 20;
constexpr size_t kPipeBlocks = 8;

class TReadPipe {
public:
    QString ExpectedMd5;
    qint64 Size = 0; // announced to the server
    QString Md5;     // set when the whole file was read
    QString Error;   // why the upload must stop (reading, digest)

    bool Start(const QString &path, QString *error)
    {
        FFile.setFileName(path);
        if (!FFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, FFile.errorString());
            return false;
        }
        Size = FFile.size();
        FThread = std::thread([this] { readAll(); });
        return true;
    }

    ~TReadPipe()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        if (FThread.joinable()) FThread.join();
    }

    // Bytes handed to libcurl so far.
    qint64 Sent() const { return FSent; }
    bool Finished() const { return FFinished; }
    // libcurl asked for data: the server has opened the temporary file.
    bool Asked() const { return FAsked; }

    // libcurl's read callback.
    size_t Read(char *buffer, size_t max)
    {
        FAsked = true;
        if (FCurrentPos >= FCurrent.Data.size()) {
            if (FCurrent.Last) return 0;
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [this] { return !FQueue.empty(); });
            // The block just sent goes back to the reader: buffers are reused,
            // not mapped and zeroed afresh for every megabyte.
            if (FCurrent.Data.capacity() >= kBlockSize) FFree.push_back(std::move(FCurrent.Data));
            FCurrent = std::move(FQueue.front());
            FQueue.pop_front();
            FCurrentPos = 0;
            lock.unlock();
            FChanged.notify_all();
            if (!FCurrent.Error.isEmpty()) {
                Error = FCurrent.Error;
                return CURL_READFUNC_ABORT;
            }
            if (FCurrent.Last) {
                Md5 = FCurrent.Md5;
                FFinished = true;
            }
        }
        const qint64 n = qMin(qint64(max), qint64(FCurrent.Data.size()) - FCurrentPos);
        memcpy(buffer, FCurrent.Data.constData() + FCurrentPos, size_t(n));
        FCurrentPos += n;
        FSent += n;
        return size_t(n);
    }

private:
    struct TBlock {
        QByteArray Data;
        bool Last = false;
        QString Error; // the upload must stop here
        QString Md5;   // digest of the whole file, on the last block
    };

    void push(TBlock block)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FStop || FQueue.size() < kPipeBlocks; });
        if (FStop) return;
        FQueue.push_back(std::move(block));
        lock.unlock();
        FChanged.notify_all();
    }

    void readAll()
    {
        TMd5Hasher hash;
        qint64 done = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (FStop) return;
            }
            TBlock block;
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (!FFree.empty()) {
                    block.Data = std::move(FFree.back());
                    FFree.pop_back();
                }
            }
            const qint64 want = qMin(kBlockSize, Size - done);
            if (want > 0) {
                if (block.Data.capacity() < kBlockSize) block.Data.reserve(kBlockSize);
                block.Data.resize(want);
                const qint64 n = FFile.read(block.Data.data(), want);
                if (n <= 0) {
                    block.Data.clear();
                    block.Error = n < 0
                        ? QStringLiteral("cannot read %1: %2").arg(FFile.fileName(), FFile.errorString())
                        : QStringLiteral("%1 became shorter while it was sent").arg(FFile.fileName());
                    push(std::move(block));
                    return;
                }
                block.Data.resize(n);
                hash.Add(block.Data.constData(), n);
                done += n;
            }
            if (done >= Size) {
                // Never more than the announced size: the bytes sent are the
                // bytes hashed.
                block.Last = true;
                block.Md5 = hash.Hex();
                if (!ExpectedMd5.isEmpty() && block.Md5 != ExpectedMd5) {
                    block.Error = QStringLiteral("the content of %1 changed after it was named (digest %2, name %3)")
                                      .arg(FFile.fileName(), block.Md5, ExpectedMd5);
                    block.Data.clear();
                }
                push(std::move(block));
                return;
            }
            push(std::move(block));
        }
    }

    QFile FFile;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TBlock> FQueue;
    std::vector<QByteArray> FFree; // sent blocks, for the reader to fill again
    bool FStop = false;
    TBlock FCurrent;
    qint64 FCurrentPos = 0;
    qint64 FSent = 0;
    bool FFinished = false;
    bool FAsked = false;
};

size_t readBlock(char *buffer, size_t size, size_t nitems, void *userdata)
{
    return static_cast<TReadPipe *>(userdata)->Read(buffer, size * nitems);
}

} // namespace

bool IsPlainRemoteName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    return !hasControl(name);
}

QString FtpLogAddress(const TFtpAccount &account, const QString &folder, const QString &name)
{
    return QStringLiteral("ftp://") + hostPart(account) + QLatin1Char('/')
        + (folder.startsWith(QLatin1Char('/')) ? folder.mid(1) : folder) + name;
}

TFtpResult FtpStoreFile(const TFtpAccount &account, const QString &folder, const QString &name,
                        const QString &localPath, const TFtpStoreOptions &options)
{
    TFtpResult result;
    const QString where = FtpLogAddress(account, folder, name);
    if (!IsPlainRemoteName(name) || hasControl(folder)) {
        result.Error = QStringLiteral("refused remote name %1").arg(where);
        return result;
    }
    TReadPipe read;
    read.ExpectedMd5 = options.ExpectedMd5;
    if (!read.Start(localPath, &result.Error)) return result;
    const qint64 size = read.Size;

    const QString tempName = options.AtomicRename
        ? name + QStringLiteral(".part") + QString::number(QRandomGenerator::global()->generate(), 16)
        : name;

    curl::TProgress progress;
    progress.Report = options.Progress;
    progress.Cancel = options.Cancel;
    progress.Upload = true;
    curl::TTlsCheck check; // outlives the handle
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, &progress);
    if (!h) {
        result.Error = QStringLiteral("libcurl did not start");
        return result;
    }
    CURL *c = h.get();
    QByteArray user, pwd;
    QString why;
    if (!setAccount(c, account, url(account, folder, tempName), &user, &pwd, &check, &why)) {
        result.Error = where + QStringLiteral(": ") + why;
        result.Fault = TTlsFault::NotVerified;
        return result;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (options.CreateFolders) curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));

    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readBlock);
    curl_easy_setopt(c, CURLOPT_READDATA, &read);

    // Renamed in the target folder once every byte is stored.
    const QByteArray rnfr = "RNFR " + tempName.toUtf8();
    const QByteArray rnto = "RNTO " + name.toUtf8();
    curl::TSlist post;
    if (options.AtomicRename) {
        curl_slist *l = curl_slist_append(nullptr, rnfr.constData());
        l = curl_slist_append(l, rnto.constData());
        post.reset(l);
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, post.get());
    }

    const CURLcode rc = curl_easy_perform(c);
    result.Bytes = read.Sent();
    if (rc == CURLE_OK) {
        result.Ok = true;
        result.Md5 = read.Md5;
        return result;
    }
    result.Cancelled = (rc == CURLE_ABORTED_BY_CALLBACK) && options.Cancel && options.Cancel->load();
    if (account.Tls) result.Fault = curl::FaultOf(rc);
    result.Error = read.Error.isEmpty() ? curl::ErrorText(rc, errbuf) : read.Error;
    result.Error = where + QStringLiteral(": ") + result.Error;
    // A part of the file may have reached the temporary name: remove it
    // (best effort; the stored name itself was never touched).
    // Not after a cancel: the worker is wanted to end at once, and a stray
    // temporary file is never seen under the stored name.
    if (options.AtomicRename && !result.Cancelled && read.Asked()) {
        h.reset();
        TFtpAccount again = account;
        again.ConnectTimeoutSec = qMin(again.ConnectTimeoutSec, 5);
        FtpDeleteFile(again, folder, tempName, nullptr);
    }
    return result;
}

TFtpResult FtpDeleteFile(const TFtpAccount &account, const QString &folder, const QString &name, bool *existed)
{
    TFtpResult result;
    if (existed) *existed = false;
    if (!IsPlainRemoteName(name) || hasControl(folder)) {
        result.Error = QStringLiteral("refused remote name %1").arg(FtpLogAddress(account, folder, name));
        return result;
    }
    QString error;
    if (!FtpFileExists(account, folder, name, &error, &result.Fault)) {
        result.Ok = error.isEmpty();
        result.Error = error;
        return result;
    }
    if (existed) *existed = true;
    curl::TTlsCheck check; // outlives the handle
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, nullptr);
    if (!h) return result;
    CURL *c = h.get();
    QByteArray user, pwd;
    // The folder's address: libcurl changes into it, then DELE runs there.
    if (!setAccount(c, account, url(account, folder, QString()), &user, &pwd, &check, &error)) {
        result.Error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + error;
        result.Fault = TTlsFault::NotVerified;
        return result;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const QByteArray dele = "DELE " + name.toUtf8();
    curl::TSlist post(curl_slist_append(nullptr, dele.constData()));
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, post.get());
    const CURLcode rc = curl_easy_perform(c);
    result.Ok = rc == CURLE_OK;
    if (!result.Ok && account.Tls) result.Fault = curl::FaultOf(rc);
    if (!result.Ok) result.Error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + curl::ErrorText(rc, errbuf);
    return result;
}

bool FtpFileExists(const TFtpAccount &account, const QString &folder, const QString &name, QString *error,
                   TTlsFault *fault)
{
    if (error) error->clear();
    if (fault) *fault = TTlsFault::None;
    if (!IsPlainRemoteName(name) || hasControl(folder)) {
        if (error) *error = QStringLiteral("refused remote name");
        return false;
    }
    curl::TTlsCheck check; // outlives the handle
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, nullptr);
    if (!h) return false;
    CURL *c = h.get();
    QByteArray user, pwd;
    QString why;
    if (!setAccount(c, account, url(account, folder, name), &user, &pwd, &check, &why)) {
        if (error) *error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + why;
        if (fault) *fault = TTlsFault::NotVerified;
        return false;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return true;
    if (fault && account.Tls) *fault = curl::FaultOf(rc);
    if (rc != CURLE_REMOTE_FILE_NOT_FOUND && rc != CURLE_FTP_COULDNT_RETR_FILE && error)
        *error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + curl::ErrorText(rc, errbuf);
    return false;
}

} // namespace kirune
