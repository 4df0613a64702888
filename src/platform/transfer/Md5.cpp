/*
 * Computes MD5 digests of files, texts and byte arrays as hexadecimal text and builds or checks
 * names made from them. TryFileMd5 does the file reading, feeding blocks to a TMd5Hasher; FileMd5
 * and FileMd5Async are built on it, the latter from a pool thread with the answer queued to the
 * main thread. Byte arrays and texts take the toolkit's one-shot hash instead.
 */
#include "Md5.h"

#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

#include <openssl/evp.h>

namespace kirune {

bool TryFileMd5(const QString &path, QString *md5, QString *error)
{
    // Cleared before anything can fail, so an empty result reliably means failure, which FileMd5
    // depends on since it drops the reason.
    if (md5) md5->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    TMd5Hasher hash;
    // Blocks of 1 MiB: large enough for full disk speed, small enough that a
    // file of any size costs no memory.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A negative count is a read error and zero is the end of the file; mixing them up would
        // pass off the digest of a partial file as complete.
        if (n < 0) {
            if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        if (n == 0) break;
        hash.Add(block.constData(), n);
    }
    if (md5) *md5 = hash.Hex();
    return true;
}

QString FileMd5(const QString &path)
{
    QString md5;
    TryFileMd5(path, &md5, nullptr);
    return md5;
}

QString BytesMd5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The digest depends on the code page: the same text hashed as other bytes, such as UTF-8, can
// give a different result.
QString StringMd5(const QString &text) { return BytesMd5(TCodePage::fromUnicode(text)); }

void FileMd5Async(const QString &path, QObject *context,
                  std::function<void(const QString &md5, const QString &error)> done)
{
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([path, guard, done = std::move(done)]() {
        QString md5, error;
        TryFileMd5(path, &md5, &error);
        // Checked on the main thread, where the context is destroyed: a
        // window that closed meanwhile is never called.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guard, md5, error, done]() {
                if (guard) done(md5, error);
            },
            Qt::QueuedConnection);
    });
}

QString Md5SaveName(const QString &md5, const QString &localPath)
{
    if (md5.isEmpty()) return QString();
    const QString name = QFileInfo(localPath).fileName();
    // Only the last dot counts: "a.tar.GZ" adds ".GZ", a name without a dot adds nothing, and
    // ".profile" is added whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? md5 : md5 + name.mid(dot);
}

bool IsMd5Text(const QString &text)
{
    if (text.size() != 32) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Upper-case digits are refused, matching the lower-case form that the digests here take.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
    }
    return true;
}

TMd5Hasher::TMd5Hasher()
    : FCtx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(FCtx), EVP_md5(), nullptr);
}

TMd5Hasher::~TMd5Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(FCtx)); }

void TMd5Hasher::Add(const char *data, qint64 size)
{
    // The size check also keeps a negative size from turning into a huge unsigned length.
    if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(FCtx), data, size_t(size));
}

QString TMd5Hasher::Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalizing closes the context to further data; the 16 digest bytes become 32 digits.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(FCtx), digest, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(len)).toHex());
}

} // namespace kirune
