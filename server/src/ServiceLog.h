#pragma once
// The service's log file: created readable by its owner only, renamed to
// NAME.1 (older ones shifted to .2, .3 ...) when it passes its size bound, so a
// flood of lines costs a bounded amount of disk.
#include <QFile>
#include <QMutex>
#include <QString>

namespace kirune {

class TServiceLog {
public:
    bool open(const QString &path, qint64 maxBytes, int keep);
    void setLimits(qint64 maxBytes, int keep);
    // Appends one line (it ends with a line break already); thread-safe.
    void write(const QByteArray &line);
    void close();
    QString path() const { return m_path; }

private:
    void rotate();

    QMutex m_lock;
    QFile m_file;
    QString m_path;
    qint64 m_max = 10 * 1024 * 1024;
    int m_keep = 3;
    qint64 m_size = 0;
};

// Creates `path` empty and owner-only when it does not exist, and makes an
// existing one owner-only. False when it cannot be created.
bool MakeOwnerOnlyFile(const QString &path);

} // namespace kirune
