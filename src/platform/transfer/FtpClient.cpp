#include "FtpClient.h"

#include "CurlSupport.h"
#include "TransferLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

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

void setAccount(CURL *c, const TFtpAccount &a, const QByteArray &address, QByteArray *user, QByteArray *pwd)
{
    *user = a.User.toUtf8();
    *pwd = a.Password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, user->constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pwd->constData());
    // Passive: EPSV, then PASV. Active: the server connects back to the
    // address of the control connection.
    curl_easy_setopt(c, CURLOPT_FTPPORT, a.Passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, long(a.StallTimeoutSec));
}

struct TReadState {
    QFile *File = nullptr;
    QCryptographicHash Hash{QCryptographicHash::Md5};
    QString ExpectedMd5;
    qint64 Size = 0; // announced to the server
    qint64 Bytes = 0;
    bool Eof = false;
    QString Md5;
    QString Error;
};

// Ends the hash and compares it with the name's digest.
bool finish(TReadState *s)
{
    s->Eof = true;
    s->Md5 = QString::fromLatin1(s->Hash.result().toHex());
    if (!s->ExpectedMd5.isEmpty() && s->Md5 != s->ExpectedMd5) {
        s->Error = QStringLiteral("the content of %1 changed after it was named (digest %2, name %3)")
                       .arg(s->File->fileName(), s->Md5, s->ExpectedMd5);
        return false;
    }
    return true;
}

size_t readBlock(char *buffer, size_t size, size_t nitems, void *userdata)
{
    auto *s = static_cast<TReadState *>(userdata);
    if (s->Eof) return 0;
    // Never more than the size announced to the server at the start.
    const qint64 want = qMin(qint64(size * nitems), s->Size - s->Bytes);
    const qint64 n = want > 0 ? s->File->read(buffer, want) : 0;
    if (n < 0) {
        s->Error = QStringLiteral("cannot read %1: %2").arg(s->File->fileName(), s->File->errorString());
        return CURL_READFUNC_ABORT;
    }
    if (n == 0 && want > 0) {
        s->Error = QStringLiteral("%1 became shorter while it was sent").arg(s->File->fileName());
        return CURL_READFUNC_ABORT;
    }
    s->Hash.addData(QByteArrayView(buffer, n));
    s->Bytes += n;
    // libcurl asks for no more once the announced size is sent: the last
    // block is checked before it leaves, so content that differs from its
    // name is never completed on the server.
    if (s->Bytes >= s->Size && !finish(s)) return CURL_READFUNC_ABORT;
    return size_t(n);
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
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.Error = QStringLiteral("cannot open %1: %2").arg(localPath, file.errorString());
        return result;
    }
    const qint64 size = file.size();

    const QString tempName = options.AtomicRename
        ? name + QStringLiteral(".part") + QString::number(QRandomGenerator::global()->generate(), 16)
        : name;

    curl::TProgress progress;
    progress.Report = options.Progress;
    progress.Cancel = options.Cancel;
    progress.Upload = true;
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, &progress);
    if (!h) {
        result.Error = QStringLiteral("libcurl did not start");
        return result;
    }
    CURL *c = h.get();
    QByteArray user, pwd;
    setAccount(c, account, url(account, folder, tempName), &user, &pwd);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (options.CreateFolders) curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));

    TReadState read;
    read.File = &file;
    read.ExpectedMd5 = options.ExpectedMd5;
    read.Size = size;
    if (size == 0 && !finish(&read)) {
        result.Error = where + QStringLiteral(": ") + read.Error;
        return result;
    }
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
    result.Bytes = read.Bytes;
    if (rc == CURLE_OK) {
        result.Ok = true;
        result.Md5 = read.Md5;
        return result;
    }
    result.Cancelled = (rc == CURLE_ABORTED_BY_CALLBACK) && options.Cancel && options.Cancel->load();
    result.Error = read.Error.isEmpty() ? curl::ErrorText(rc, errbuf) : read.Error;
    result.Error = where + QStringLiteral(": ") + result.Error;
    // A part of the file may have reached the temporary name: remove it
    // (best effort; the stored name itself was never touched).
    // Not after a cancel: the worker is wanted to end at once, and a stray
    // temporary file is never seen under the stored name.
    if (options.AtomicRename && !result.Cancelled && (read.Bytes > 0 || read.Eof)) {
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
    if (!FtpFileExists(account, folder, name, &error)) {
        result.Ok = error.isEmpty();
        result.Error = error;
        return result;
    }
    if (existed) *existed = true;
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, nullptr);
    if (!h) return result;
    CURL *c = h.get();
    QByteArray user, pwd;
    // The folder's address: libcurl changes into it, then DELE runs there.
    setAccount(c, account, url(account, folder, QString()), &user, &pwd);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const QByteArray dele = "DELE " + name.toUtf8();
    curl::TSlist post(curl_slist_append(nullptr, dele.constData()));
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, post.get());
    const CURLcode rc = curl_easy_perform(c);
    result.Ok = rc == CURLE_OK;
    if (!result.Ok) result.Error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + curl::ErrorText(rc, errbuf);
    return result;
}

bool FtpFileExists(const TFtpAccount &account, const QString &folder, const QString &name, QString *error)
{
    if (error) error->clear();
    if (!IsPlainRemoteName(name) || hasControl(folder)) {
        if (error) *error = QStringLiteral("refused remote name");
        return false;
    }
    curl::TEasy h = curl::NewHandle(account.ConnectTimeoutSec, account.StallTimeoutSec, nullptr);
    if (!h) return false;
    CURL *c = h.get();
    QByteArray user, pwd;
    setAccount(c, account, url(account, folder, name), &user, &pwd);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return true;
    if (rc != CURLE_REMOTE_FILE_NOT_FOUND && rc != CURLE_FTP_COULDNT_RETR_FILE && error)
        *error = FtpLogAddress(account, folder, name) + QStringLiteral(": ") + curl::ErrorText(rc, errbuf);
    return false;
}

} // namespace kirune
