/*
 * General helpers for the rooms: ID lists, sounds, weekday names, folder cleaning, file listing
 * and file sizes. The two public folder functions check the path first and then hand it to a
 * recursive worker that makes no such checks. Apart from the sound effects, which are kept for
 * reuse, nothing is remembered between calls.
 */
#include "rooms/render/Helpers.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSoundEffect>
#include <QUrl>
#include <QUuid>

namespace kirune {

bool IsInList(const QString &list, const QString &item)
{
    const QString lowItem = item.toLower();
    // Entries are not trimmed, so blanks around an ID prevent a match.
    const QStringList parts = list.toLower().split(QLatin1Char('|'));
    return parts.contains(lowItem);
}

bool IsInBarList(const QString &item, const QString &list)
{
    // "|a|b|" and "|a|b" both become "a|b" before the split.
    QString s = list.mid(1);
    if (s.endsWith(QLatin1Char('|')))
        s.chop(1);
    return s.split(QLatin1Char('|')).contains(item);
}

// Playing goes on after the return, so the effect must outlive this call; that is why it is kept
// in the table. A missing file or application object means silence, not an error.
void PlaySoundFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile() || !QCoreApplication::instance())
        return;
    // One effect per file, kept for the life of the application.
    static QHash<QString, QSoundEffect *> effects;
    QSoundEffect *e = effects.value(path);
    if (!e) {
        // The application object owns the effect; the table only points to it.
        e = new QSoundEffect(QCoreApplication::instance());
        e->setSource(QUrl::fromLocalFile(path));
        effects.insert(path, e);
    }
    e->play();
}

QString BoolToYesNo(bool value) { return value ? QStringLiteral("是") : QStringLiteral("否"); }

bool YesNoToBool(const QString &text) { return text == QStringLiteral("是"); }

QString WeekDayName(int offset)
{
    static const char16_t *const names[] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                            u"星期四", u"星期五", u"星期六"};
    // Monday to Saturday keep 1 to 6, and Sunday's 7 becomes 0, the first name.
    const int dow = QDate::currentDate().addDays(offset).dayOfWeek(); // 1 Monday .. 7 Sunday
    return QString::fromUtf16(names[dow % 7]);
}

namespace {

// Empties the folder but leaves the folder itself. An entry that cannot be removed is passed over
// and the rest still goes.
void deleteInside(const QString &folder)
{
    QDir dir(folder);
    // Hidden and system entries are included because one left behind would make rmdir fail;
    // leaving out "." and ".." keeps the recursion inside the folder.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        const QString path = fi.absoluteFilePath();
        if (fi.isSymLink()) {
            // The link goes, never what it points at.
            QFile::remove(path);
            continue;
        }
        // Owner rights are added first so that read-only files can go and locked folders can be
        // opened.
        QFileDevice::Permissions perms = QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ReadOwner;
        if (fi.isDir())
            perms |= QFileDevice::ExeOwner;
        QFile::setPermissions(path, perms);
        if (fi.isDir()) {
            // Contents first: rmdir removes only empty folders.
            deleteInside(path);
            dir.rmdir(fi.fileName());
        } else {
            QFile::remove(path);
        }
    }
}

void listFiles(const QString &folder, const QString &ext, QString &out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : entries) {
        // Keeps the program responsive during a long listing, but other handlers can run in the
        // middle of it.
        QCoreApplication::processEvents();
        if (fi.isDir()) {
            // Linked folders are not entered, so a link to a parent cannot cause endless
            // recursion.
            if (!fi.isSymLink())
                listFiles(fi.absoluteFilePath(), ext, out);
            continue;
        }
        const QString name = fi.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The extension includes its dot and starts at the last one: "a.tar.gz" gives ".gz". A
        // name without a dot matches only ".*" or an empty ext.
        const QString fileExt = dot < 0 ? QString() : name.mid(dot);
        if (ext == QLatin1String(".*") || fileExt.compare(ext, Qt::CaseInsensitive) == 0) {
            out += fi.absoluteFilePath();
            out += QLatin1Char('\n');
        }
    }
}

} // namespace

void DeleteFolderTree(const QString &folder)
{
    const QString f = folder.trimmed();
    if (f.isEmpty() || f == QLatin1String("\\"))
        return;
    const QFileInfo fi(f);
    // Refuses anything that is not a folder, and a drive or file system root, before the worker
    // starts deleting.
    if (!fi.isDir() || QDir(fi.absoluteFilePath()).isRoot())
        return;
    deleteInside(fi.absoluteFilePath());
}

// Returns absolute paths, each ended by a line feed, sorted by name within each folder; empty when
// the folder is missing or nothing matches.
QString ListFilesByExt(const QString &folder, const QString &ext)
{
    QString f = folder.trimmed();
    if (f.isEmpty() || !QFileInfo(f).isDir())
        return QString();
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    QString out;
    listFiles(f, ext, out);
    return out;
}

QString NewGuidText() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

qint64 GetFileSizeOf(const QString &fileName)
{
    const QFileInfo fi(fileName);
    // -1 marks a missing file or a folder, so an empty file's 0 stays distinct.
    return fi.isFile() ? fi.size() : -1;
}

int RandomFrom11To59() { return int(QRandomGenerator::global()->bounded(11, 60)); }

} // namespace kirune
