/*
 * Empties or lists folder trees, makes GUID text and reports file sizes. The two public walks trim
 * and check the folder first, then hand it to a recursive helper. Neither helper descends into a
 * linked folder it meets, which keeps the walk inside the tree and free of loops. Removals that
 * fail are not reported.
 */
#include "platform/base/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace kirune {

namespace {

// Works depth first, because rmdir removes only an empty folder. An entry that cannot be removed
// stays, and so do the folders above it.
void deleteInside(const QString &folder)
{
    QDir dir(folder);
    // Hidden and System bring in dot files, broken links and special files; any of these left
    // behind would make the parent's rmdir fail.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        const QString path = fi.absoluteFilePath();
        // Tested before the permissions and isDir, since both follow a link to its target.
        if (fi.isSymLink()) {
            // The link goes, never what it points at.
            QFile::remove(path);
            continue;
        }
        // The owner needs write and execute rights on a folder to remove its entries, and read
        // rights to list them.
        QFileDevice::Permissions perms = QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ReadOwner;
        if (fi.isDir())
            perms |= QFileDevice::ExeOwner;
        QFile::setPermissions(path, perms);
        if (fi.isDir()) {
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
        // Event handlers run in the middle of the walk. The entries were collected beforehand, so
        // a file that a handler deletes may still be listed.
        QCoreApplication::processEvents();
        if (fi.isDir()) {
            if (!fi.isSymLink())
                listFiles(fi.absoluteFilePath(), ext, out);
            continue;
        }
        const QString name = fi.fileName();
        // The last dot counts: "a.tar.gz" has the extension ".gz", and ".profile" is all
        // extension. A name without a dot matches only an empty `ext` or ".*".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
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
    if (!fi.isDir() || QDir(fi.absoluteFilePath()).isRoot())
        return;
    deleteInside(fi.absoluteFilePath());
}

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
    // isFile follows links, so a link to a file gives the target's size. An empty file gives 0,
    // distinct from -1.
    const QFileInfo fi(fileName);
    return fi.isFile() ? fi.size() : -1;
}


} // namespace kirune
