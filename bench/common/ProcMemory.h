// Memory figures of this process and the processes it started, read from
// /proc (Linux), for the benchmarks that report what windows cost.
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

namespace kirune::bench {

// Kilobytes of a "Key:  N kB" line of a /proc file (0 when missing).
inline qint64 procValueKiB(const QString &file, const char *key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Every process below `root` (children of children included).
inline QStringList descendants(const QString &root)
{
    QHash<QString, QString> parent;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.at(0).isDigit()) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        parent.insert(pid, QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1)));
    }
    QStringList out;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        QString p = it.value();
        for (int depth = 0; depth < 16 && !p.isEmpty() && p != QLatin1String("0"); ++depth) {
            if (p == root) {
                out << it.key();
                break;
            }
            p = parent.value(p);
        }
    }
    return out;
}

} // namespace kirune::bench
