/*
 * Ends and starts other programs on a Linux system. Ending walks the numbered folders of /proc,
 * gathers the names each process goes by from its exe link, cmdline and comm entries, and signals
 * those that fit. Starting first resolves the program to a full path and then hands it to QProcess
 * detached. Both halves treat a trailing ".exe" as optional, so names written for Windows work
 * here too. No state is kept between calls.
 */
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kirune {

namespace {

// Files under /proc report a size of 0, so the read is bounded by a fixed cap instead. A failed
// open gives an empty array, which processNames takes as no name.
QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return QByteArray();
    return f.read(64 * 1024);
}

QString baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The length test keeps a bare ".exe" from counting, since its stem would be empty.
bool endsWithExe(const QString &name)
{
    return name.size() > 4 && name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// The names a process is known by, as KillProcessByName compares them.
QStringList processNames(const QString &dir)
{
    QStringList names;
    QString exe = QFile::symLinkTarget(dir + QStringLiteral("/exe"));
    // Linux appends this 10-character mark when the file was removed or replaced while the process
    // runs; without the cut, neither path nor file name would match.
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    if (!exe.isEmpty()) names << exe << baseName(exe);

    const QList<QByteArray> argv = readSmall(dir + QStringLiteral("/cmdline")).split('\0');
    if (!argv.isEmpty() && !argv.at(0).isEmpty()) {
        const QString a0 = QString::fromLocal8Bit(argv.at(0));
        names << a0 << baseName(a0);
    }
    // A script run through its "#!" line: the interpreter is the program and
    // the script is the second argument; the kernel names the task after the
    // script (cut to 15 bytes). Both must agree, so that an editor or viewer
    // with a file of that name open is never taken for the program itself.
    if (argv.size() > 1 && !argv.at(1).isEmpty()) {
        const QByteArray comm = readSmall(dir + QStringLiteral("/comm")).trimmed();
        const QString script = baseName(QString::fromLocal8Bit(argv.at(1)));
        // For example, "backup-database.sh" cut to 15 bytes is "backup-database", which is what
        // comm then holds.
        if (!comm.isEmpty() && script.toLocal8Bit().left(15) == comm) names << script;
    }
    return names;
}

bool matches(const QStringList &names, const QString &name, const QString &stem)
{
    for (const QString &n : names) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
        if (!stem.isEmpty() && n.compare(stem, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

} // namespace

int KillProcessByName(const QString &name)
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) return 0;
    const QString stem = endsWithExe(wanted) ? wanted.left(wanted.size() - 4) : QString();
    const uid_t me = getuid();
    const pid_t self = getpid();
    int killed = 0;

    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Entries such as "sys" fail the number conversion and are skipped, and so is this process
        // itself.
        if (!ok || pid <= 0 || pid == self) continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        struct stat st {};
        // stat fails for a process that ended since the listing. The owner is checked before any
        // name is read.
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != me) continue;
        if (!matches(processNames(dir), wanted, stem)) continue;
        if (::kill(pid_t(pid), SIGKILL) == 0) ++killed;
    }
    return killed;
}

QString FindProgram(const QString &program, const QString &folder)
{
    const QString prog = QDir::fromNativeSeparators(program.trimmed());
    if (prog.isEmpty()) return QString();
    QStringList candidates{prog};
    if (endsWithExe(prog)) candidates << prog.left(prog.size() - 4);

    QString dir = QDir::fromNativeSeparators(folder);
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');

    // The name as given is tried everywhere before its stem: "View.exe" with folder "/opt/a" tries
    // /opt/a/View.exe, View.exe on PATH, /opt/a/View, then View on PATH.
    for (const QString &c : candidates) {
        if (QFileInfo(c).isAbsolute()) {
            if (isExecutableFile(c)) return c;
            continue;
        }
        if (!dir.isEmpty() && isExecutableFile(dir + c)) return QDir::cleanPath(QFileInfo(dir + c).absoluteFilePath());
        if (c.contains(QLatin1Char('/'))) continue;
        const QString onPath = QStandardPaths::findExecutable(c);
        if (!onPath.isEmpty()) return onPath;
    }
    return QString();
}

bool StartProgram(const QString &program, const QStringList &args, const QString &folder, QString *error)
{
    const QString path = FindProgram(program, folder);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("找不到程序“%1”！").arg(program.trimmed());
        return false;
    }
    QString workDir = folder;
    // A missing or invalid folder falls back to the one that holds the program.
    if (workDir.isEmpty() || !QFileInfo(workDir).isDir()) workDir = QFileInfo(path).absolutePath();
    if (!QProcess::startDetached(path, args, workDir)) {
        if (error) *error = QStringLiteral("无法启动程序“%1”！").arg(program.trimmed());
        return false;
    }
    return true;
}

} // namespace kirune
