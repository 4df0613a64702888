/*
 * Turns the service's JSON answers into file rows and edit details, and derives from them what is
 * shown and fetched: icon index, search result, password column and download address. Both parsers
 * read their fields through the same three tolerant readers, so a missing or oddly typed field
 * becomes an empty text, 0 or false instead of an error. The functions keep no state between calls
 * and can be called in any order.
 */
#include "im/fileshare/FileShareRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace kirune {

namespace {

QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    // Fixed notation without decimals keeps long numbers readable as IDs: 12345678 becomes
    // "12345678", where the default format would give "1.23457e+07".
    if (v.isDouble()) return QString::number(v.toDouble(), 'f', 0);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

qint64 intOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble()) return qint64(v.toDouble());
    // Text that is not a whole number gives 0, the same as a missing field.
    if (v.isString()) return v.toString().trimmed().toLongLong();
    if (v.isBool()) return v.toBool() ? 1 : 0;
    return 0;
}

bool boolOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0;
    if (v.isString()) return v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v.toString() == QLatin1String("1");
    return false;
}

} // namespace

int FileTypeImageIndex(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return 10;
    // The extension keeps its dot and starts at the last one, so "a.tar.gz" is looked up as ".gz"
    // and gets 10.
    const QString ext = fileName.mid(dot).toLower();
    static const struct {
        const char *exts;
        int index;
    } table[] = {
        {".rar .zip", 0}, {".doc .wps", 1}, {".xls .xlsl", 2}, {".htm .html .asp", 3}, {".bat", 4},
        {".ini .inf", 5}, {".exe .com", 6}, {".txt", 7}, {".dll", 8}, {".jpg .jpeg .bmp .gif .png", 9},
    };
    // Splitting the list compares whole extensions; a plain substring test would let ".do" match
    // ".doc".
    for (const auto &row : table)
        if (QString::fromLatin1(row.exts).split(QLatin1Char(' ')).contains(ext)) return row.index;
    return 10;
}

QString FileNameOnly(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.section(QLatin1Char('/'), -1);
}

QList<TFileItem> ParseFileList(const QString &fileList)
{
    QList<TFileItem> rows;
    const QJsonDocument doc = QJsonDocument::fromJson(fileList.trimmed().toUtf8());
    if (!doc.isArray()) return rows;
    for (const QJsonValue &v : doc.array()) {
        // Elements that are not objects are dropped, so a row's position can differ from its
        // position in the array.
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        TFileItem f;
        f.ID = int(intOf(o, "id"));
        f.UserId = textOf(o, "userid");
        f.FileName = FileNameOnly(textOf(o, "filename"));
        f.FileSize = intOf(o, "filesize");
        f.SaveName = textOf(o, "savename");
        f.Date = textOf(o, "date");
        f.Pwd = textOf(o, "pwd");
        f.Mark = textOf(o, "mark");
        f.IsOk = boolOf(o, "isok");
        f.IsHavePwd = !f.Pwd.isEmpty() || boolOf(o, "haspwd");
        rows << f;
    }
    return rows;
}

bool FileHasPassword(const TFileItem &file)
{
    // Testing Pwd again covers an item whose password was set without its flag.
    return file.IsHavePwd || !file.Pwd.isEmpty();
}

QList<TFileItem> SearchFiles(const QList<TFileItem> &rows, const QString &keyword)
{
    QList<TFileItem> found;
    for (const TFileItem &f : rows)
        if (f.FileName.contains(keyword, Qt::CaseInsensitive)) found << f;
    return found;
}

TFileEditInfo ParseEditInfo(const QString &fileInfo)
{
    TFileEditInfo info;
    const QJsonDocument doc = QJsonDocument::fromJson(fileInfo.trimmed().toUtf8());
    if (!doc.isObject()) return info;
    const QJsonObject o = doc.object();
    // Valid only says that an object was read; its fields may still be empty or 0.
    info.Valid = true;
    info.ID = int(intOf(o, "fileid"));
    info.FileName = FileNameOnly(textOf(o, "filename"));
    info.Pwd = textOf(o, "pwd");
    info.Mark = textOf(o, "mark");
    return info;
}

QString ShareFileUrl(const QString &fileWebRoot, const QString &ownerId, const QString &saveName,
                     const QString &password)
{
    // No separator is added after the root, so fileWebRoot must end with one. Encoding turns a "/"
    // inside an ID or name into "%2F", which keeps it one path element.
    QString url = fileWebRoot + QString::fromLatin1(QUrl::toPercentEncoding(ownerId)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(saveName));
    if (!password.isEmpty()) url += QStringLiteral("?pwd=") + QString::fromLatin1(QUrl::toPercentEncoding(password));
    return url;
}

QString PasswordColumnText(const TFileItem &file)
{
    return FileHasPassword(file) ? QStringLiteral("是") : QStringLiteral("否");
}

} // namespace kirune
