/*
 * Builds every local path from one root, which BinPath picks from SetBinPath, then KIRUNE_HOME,
 * then the program's place on disk. Folder methods nest, each asking its parent first and creating
 * its own level, so merely asking for a path can touch the disk. File methods append a name to a
 * folder and do not check that the file exists. Account IDs pass through UserFolderName before
 * they become part of a path.
 */
#include "PathInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace kirune {

namespace {

// Guards g_binPath, which BinPath reads and SetBinPath writes.
QMutex g_rootLock;
QString g_binPath; // set by SetBinPath; empty means "not set"

// Adds a slash only where there is none. Empty text would become "/", the root of the file system,
// so callers with optional text test for empty first.
QString withSlash(QString dir)
{
    dir = QDir::fromNativeSeparators(dir);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString programFolder()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Before the application object exists (static initialisers, tools).
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // On Linux this link names the running executable; its folder is what applicationDirPath would
    // give later.
    const QString target = self.symLinkTarget();
    if (!target.isEmpty()) return QFileInfo(target).absolutePath();
    // Last resort when the link cannot be read: the working folder, which depends on how the
    // program was started.
    return QDir::currentPath();
}

bool mustEscape(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
        || c == QLatin1Char('%') || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Two upper-case hex digits after a literal "%": "/" gives "%2F" and a line feed "%0A". The
// characters passed here are all below 0x80, so two digits are enough.
QString percent(QChar c)
{
    return QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString TPathInfo::BinPath()
{
    {
        // The lock is held for this test alone. Finding the default root may copy many files, and
        // SetBinPath need not wait for that.
        QMutexLocker lock(&g_rootLock);
        if (!g_binPath.isEmpty()) return g_binPath;
    }
    // Read again on each call, unlike the default root below, which stays as first found for the
    // life of the process.
    const QString env = qEnvironmentVariable("KIRUNE_HOME");
    if (!env.trimmed().isEmpty()) return withSlash(QDir(env.trimmed()).absolutePath());
    // Resolved once: an installed program's root needs a look at the disk.
    static const QString root = RootForProgramFolder(programFolder());
    return root;
}

QString TPathInfo::ShippedDataFolder(const QString &programDir)
{
    const QDir bin(programDir);
    // A settings file beside the program settles it: the program folder is the root, even if a
    // share folder exists as well.
    if (QFileInfo::exists(bin.filePath(QStringLiteral("QZOption.ini"))))
        return {};
    // For "/usr/bin" this gives "/usr/bin/../share/kirune", cleaned to "/usr/share/kirune". The
    // clean form matters because RootForProgramFolder cuts paths by its length.
    const QString shipped = QDir::cleanPath(bin.filePath(QStringLiteral("../share/kirune")));
    if (!QFileInfo::exists(shipped + QStringLiteral("/QZOption.ini")))
        return {};
    return withSlash(shipped);
}

QString TPathInfo::RootForProgramFolder(const QString &programDir)
{
    const QString shipped = ShippedDataFolder(programDir);
    if (shipped.isEmpty())
        return withSlash(programDir);
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like a blank one; otherwise the root would move with the
    // working folder.
    if (dataHome.trimmed().isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString root = withSlash(QDir(dataHome).absoluteFilePath(QStringLiteral("kirune")));
    // Copy what is missing; never overwrite what the user already has.
    QDirIterator it(shipped, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        // Since shipped ends in "/", the cut leaves a relative path:
        // "/usr/share/kirune/images/Man.Png" becomes "images/Man.Png", which is appended to root.
        const QString to = root + from.mid(shipped.size());
        // The test is made per file at each start, so files added by an upgrade arrive, and a
        // shipped file that the user deleted comes back.
        if (QFileInfo::exists(to))
            continue;
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy takes over the permissions of the source, which may be read-only, so the
        // owner is given write access. A failed copy is passed over and tried again at the next
        // start, as the file is still missing.
        if (QFile::copy(from, to))
            QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    QDir().mkpath(root);
    return root;
}

void TPathInfo::SetBinPath(const QString &dir)
{
    QMutexLocker lock(&g_rootLock);
    // The folder is made absolute now, so a later change of the working folder does not move the
    // root.
    g_binPath = dir.trimmed().isEmpty() ? QString() : withSlash(QDir(dir.trimmed()).absolutePath());
}

// Collects the remaining arguments and the folder first, and touches args and the root only after
// the whole list has been read. That is why the early returns leave both unchanged.
bool TPathInfo::ApplyCommandLine(QStringList &args)
{
    QStringList rest;
    QString home;
    bool found = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (i > 0 && a == QLatin1String("--home")) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) return false;
            // The increment skips the value, so it neither lands in rest nor is looked at as an
            // option itself.
            home = args.at(++i);
            found = true;
        } else if (i > 0 && a.startsWith(QLatin1String("--home="))) {
            // "--home=" is seven characters long, so "--home=/tmp/k" gives "/tmp/k".
            home = a.mid(7);
            if (home.isEmpty()) return false;
            found = true;
        } else {
            rest.append(a);
        }
    }
    if (found) {
        SetBinPath(home);
        args = rest;
    }
    return true;
}

// Returns the path even when mkpath fails; the failure shows up later, when a file in the folder
// cannot be opened.
QString TPathInfo::ensureFolder(const QString &path)
{
    if (!QFileInfo(path).isDir()) QDir().mkpath(path);
    return path;
}

QString TPathInfo::ImagesPath() { return ensureFolder(BinPath() + QStringLiteral("images/")); }
QString TPathInfo::FacePath() { return ensureFolder(ImagesPath() + QStringLiteral("face/")); }
QString TPathInfo::FaceHtmlFile() { return FacePath() + QStringLiteral("Face.html"); }
QString TPathInfo::CutScreenPath() { return ensureFolder(ImagesPath() + QStringLiteral("CutScreen/")); }
QString TPathInfo::WaitImgFile() { return ImagesPath() + QStringLiteral("WaitImg.gif"); }
QString TPathInfo::CollapseFile() { return ImagesPath() + QStringLiteral("Collapse.bmp"); }

// The spelling "Man.Png", with its capital P, has to match the shipped file where file names are
// case-sensitive.
QString TPathInfo::ManHeadFile(bool online)
{
    return ImagesPath() + (online ? QStringLiteral("Man.Png") : QStringLiteral("Man_.Png"));
}

QString TPathInfo::WomanHeadFile(bool online)
{
    return ImagesPath() + (online ? QStringLiteral("WoMan.Png") : QStringLiteral("WoMan_.Png"));
}

QString TPathInfo::SoundPath() { return ensureFolder(BinPath() + QStringLiteral("Sound/")); }
QString TPathInfo::PubMessageSoundFile() { return SoundPath() + QStringLiteral("PubMes.wav"); }
QString TPathInfo::MessageSoundFile() { return SoundPath() + QStringLiteral("RoomMes.wav"); }
QString TPathInfo::CmdSoundFile() { return SoundPath() + QStringLiteral("CmdMes.wav"); }
QString TPathInfo::IMMessageSoundFile() { return SoundPath() + QStringLiteral("IMMes.wav"); }

QString TPathInfo::MusicPath() { return ensureFolder(BinPath() + QStringLiteral("Musics/")); }
QString TPathInfo::DataPath() { return ensureFolder(BinPath() + QStringLiteral("Data/")); }
QString TPathInfo::RecordDataFile() { return DataPath() + QStringLiteral("Data.mdb"); }
QString TPathInfo::DictDataFile() { return DataPath() + QStringLiteral("Dict.mdb"); }

QString TPathInfo::ConfigFile() { return BinPath() + QStringLiteral("QZOption.ini"); }
QString TPathInfo::QZOptionFile() { return ConfigFile(); }
QString TPathInfo::LocalConfigFile() { return BinPath() + QStringLiteral("Local.ini"); }

// Ordinary IDs stay readable and the rest is escaped: "a/b" gives "a%2Fb" and ".." gives "%2E%2E".
// As "%" is escaped too, the ID text "%00" becomes "%2500" and stays apart from the empty ID.
QString TPathInfo::UserFolderName(const QString &userId)
{
    if (userId.isEmpty()) return QStringLiteral("%00");
    // Dots are harmless inside a name, but "." and ".." mean folders, so dots are escaped only
    // when there is nothing else. The empty ID has already returned, so true is a sound start.
    bool onlyDots = true;
    for (QChar c : userId)
        if (c != QLatin1Char('.')) onlyDots = false;
    QString out;
    out.reserve(userId.size());
    for (QChar c : userId)
        out += (onlyDots || mustEscape(c)) ? percent(c) : QString(c);
    return out;
}

QString TPathInfo::UsersPath() { return ensureFolder(BinPath() + QStringLiteral("Users/")); }

QString TPathInfo::UserPath(const QString &userId)
{
    return ensureFolder(UsersPath() + UserFolderName(userId) + QLatin1Char('/'));
}

QString TPathInfo::UserConfigFile(const QString &userId) { return UserPath(userId) + QStringLiteral("user.db"); }
QString TPathInfo::UserRecordDataFile(const QString &userId) { return UserPath(userId) + QStringLiteral("Data.mdb"); }
QString TPathInfo::SysNoticeFile(const QString &userId) { return UserPath(userId) + QStringLiteral("SysNotice.html"); }
QString TPathInfo::DeptNoticeFile(const QString &userId) { return UserPath(userId) + QStringLiteral("DeptNotice.html"); }
QString TPathInfo::RoomNoticeFile(const QString &userId) { return UserPath(userId) + QStringLiteral("RoomNotice.html"); }
QString TPathInfo::RoomNoticeFile(const QString &userId, int roomId)
{
    return UserPath(userId) + QStringLiteral("RoomNotice_") + QString::number(roomId) + QStringLiteral(".html");
}

bool TPathInfo::PrepareUserRecordDataFile(const QString &userId)
{
    const QString target = UserRecordDataFile(userId);
    if (QFileInfo::exists(target)) return true;
    const QString source = RecordDataFile();
    if (!QFileInfo(source).isFile()) return false;
    // Copy under a temporary name first so that a half-written copy is never
    // taken for the user's history.
    const QString part = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a part file left by an interrupted run would block every
    // later attempt.
    QFile::remove(part);
    if (!QFile::copy(source, part)) return false;
    // Set before the rename, so the history file appears under its final name with the owner's
    // access already in place.
    QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        // QFile::rename does not replace an existing file. If another instance made the history in
        // the meantime, the rename fails but the user's file is there, which counts as success.
        return QFileInfo::exists(target);
    }
    return true;
}

void TPathInfo::EmptyCutScreenPath()
{
    const QString dir = CutScreenPath();
    // Hidden and System bring in dot files and, on Unix, broken links; NoDotAndDotDot keeps the
    // folder itself and its parent out of the loop.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        // A link to a folder takes the other branch, so the link goes and the contents of its
        // target stay.
        if (fi.isDir() && !fi.isSymLink()) {
            QDir(fi.absoluteFilePath()).removeRecursively();
        } else {
            QFile f(fi.absoluteFilePath());
            // Changing permissions through a link would change its target, so links are left out
            // here.
            if (!fi.isSymLink()) f.setPermissions(f.permissions() | QFile::WriteOwner);
            f.remove();
        }
    }
}

} // namespace kirune
