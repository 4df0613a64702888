#include "ServiceLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kirune {

namespace {
const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

// A message on one line: CR, LF and the other control characters become
// escapes, so a received frame cannot forge a line of its own.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n') out += QLatin1String("\\n");
        else if (c == u'\r') out += QLatin1String("\\r");
        else if (c == u'\t') out += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
        else out += c;
    }
    return out;
}
} // namespace

bool ParseLogFormat(const QString &name, TLogFormat *format)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("plain") || n.isEmpty()) *format = TLogFormat::Plain;
    else if (n == QLatin1String("json")) *format = TLogFormat::Json;
    else return false;
    return true;
}

QByteArray FormatLogLine(TLogFormat format, const QDateTime &time, QtMsgType type, const QString &instance,
                         const QString &category, const QString &message)
{
    if (format == TLogFormat::Json) {
        // QJsonDocument escapes line breaks and control characters itself.
        QJsonObject o;
        o.insert(QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("level"), QLatin1String(levelName(type)));
        o.insert(QStringLiteral("instance"), instance);
        o.insert(QStringLiteral("category"), category);
        o.insert(QStringLiteral("message"), message);
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return QStringLiteral("%1 %2 [%3] %4: %5\n")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QLatin1String(levelName(type)), oneLine(instance),
             oneLine(category), oneLine(message))
        .toUtf8();
}

void TServiceLogWriter::setFile(TServiceLog *file)
{
    QMutexLocker lock(&m_lock);
    m_file = file;
}

void TServiceLogWriter::setFormat(TLogFormat format)
{
    QMutexLocker lock(&m_lock);
    m_format = format;
}

void TServiceLogWriter::setInstance(const QString &instance)
{
    QMutexLocker lock(&m_lock);
    m_instance = instance;
}

void TServiceLogWriter::log(QtMsgType type, const char *category, const QString &message)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString cat = QLatin1String(category ? category : "default");
    // One lock around formatting and both writes: lines of several threads
    // never interleave, and the format and instance are read consistently.
    QMutexLocker lock(&m_lock);
    const QByteArray line = FormatLogLine(m_format, now, type, m_instance, cat, message);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (m_file) m_file->write(line);
}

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
