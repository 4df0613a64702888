#include "ServiceLog.h"

namespace kirune {

bool MakeOwnerOnlyFile(const QString &path)
{
    QFile f(path);
    if (!f.exists()) {
        // Created with owner-only permissions from the start, not changed after.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return f.exists();
        f.close();
        return true;
    }
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool TServiceLog::open(const QString &path, qint64 maxBytes, int keep)
{
    QMutexLocker lock(&m_lock);
    m_path = path;
    m_max = qMax<qint64>(4096, maxBytes);
    m_keep = qBound(1, keep, 99);
    MakeOwnerOnlyFile(path);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::Append)) return false;
    m_size = m_file.size();
    return true;
}

void TServiceLog::setLimits(qint64 maxBytes, int keep)
{
    QMutexLocker lock(&m_lock);
    m_max = qMax<qint64>(4096, maxBytes);
    m_keep = qBound(1, keep, 99);
}

void TServiceLog::write(const QByteArray &line)
{
    QMutexLocker lock(&m_lock);
    if (!m_file.isOpen()) return;
    if (m_size + line.size() > m_max && m_size > 0) rotate();
    if (!m_file.isOpen()) return;
    m_size += m_file.write(line);
    m_file.flush();
}

void TServiceLog::rotate()
{
    m_file.close();
    QFile::remove(m_path + QLatin1Char('.') + QString::number(m_keep));
    for (int i = m_keep - 1; i >= 1; --i)
        QFile::rename(m_path + QLatin1Char('.') + QString::number(i), m_path + QLatin1Char('.') + QString::number(i + 1));
    QFile::rename(m_path, m_path + QStringLiteral(".1"));
    MakeOwnerOnlyFile(m_path);
    m_file.setFileName(m_path);
    if (m_file.open(QIODevice::Append)) m_size = m_file.size();
}

void TServiceLog::close()
{
    QMutexLocker lock(&m_lock);
    m_file.close();
}

} // namespace kirune
