#pragma once
// MD5 names of pictures and shared files, and the digest of a text for the
// web sign-on. Every digest is 32 lower-case hexadecimal digits.
//
// FileMd5 reads the file in blocks (a file of any size is never held whole
// in memory). It blocks for as long as reading takes: a window calls
// FileMd5Async, which hashes on a pool thread and answers on the window's.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace kirune {

// Digest of the file's bytes; an empty text when the file cannot be opened
// or read to its end. A file that cannot be read is refused by the caller:
// it never gets the digest of no bytes as its name.
QString FileMd5(const QString &path);

// FileMd5 with the reason of a failure ("cannot open ...: Permission denied").
bool TryFileMd5(const QString &path, QString *md5, QString *error = nullptr);

// Digest of the text converted to the code page (TCodePage) first.
QString StringMd5(const QString &text);

// Digest of bytes as they are.
QString BytesMd5(const QByteArray &bytes);

// Hashes the file on a pool thread and calls done(md5, error) on the main
// thread if `context` (an object of the main thread, normally the window) is
// still alive; md5 is empty when the file could not be read.
void FileMd5Async(const QString &path, QObject *context,
                  std::function<void(const QString &md5, const QString &error)> done);

// The stored name of a picture or shared file: the digest followed by the
// local name's extension exactly as written (with its dot, letter case kept);
// "" + extension is never produced: an empty digest gives an empty name.
QString Md5SaveName(const QString &md5, const QString &localPath);

// True for 32 lower-case hexadecimal digits.
bool IsMd5Text(const QString &text);

// An MD5 digest computed piece by piece (OpenSSL's implementation: about
// twice as fast as the toolkit's, which matters for files of gigabytes).
class TMd5Hasher {
public:
    TMd5Hasher();
    ~TMd5Hasher();
    TMd5Hasher(const TMd5Hasher &) = delete;
    TMd5Hasher &operator=(const TMd5Hasher &) = delete;
    void Add(const char *data, qint64 size);
    // The digest of everything added, as 32 lower-case hexadecimal digits.
    // Ends the hasher: call once.
    QString Hex();

private:
    void *FCtx;
};

} // namespace kirune
