#pragma once
// The service's log file: created readable by its owner only, renamed to
// NAME.1 (older ones shifted to .2, .3 ...) when it passes its size bound, so a
// flood of lines costs a bounded amount of disk.
//
// Every event is one line: plain text (time, level, instance, category,
// message) or, for log collectors, one JSON object per line with the fields
// time, level, instance, category and message. Line breaks inside a message
// are escaped so that an event never spans two lines.
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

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

enum class TLogFormat { Plain, Json };

// "plain" or "json" (any case); false for anything else.
bool ParseLogFormat(const QString &name, TLogFormat *format);

// One event as one line, ending with a line break.
QByteArray FormatLogLine(TLogFormat format, const QDateTime &time, QtMsgType type, const QString &instance,
                         const QString &category, const QString &message);

// Where the service's log lines go: standard error and the log file, in the
// chosen form and with this instance's name. Lines may come from any thread;
// each is written whole.
class TServiceLogWriter {
public:
    void setFile(TServiceLog *file);
    void setFormat(TLogFormat format);
    void setInstance(const QString &instance);
    void log(QtMsgType type, const char *category, const QString &message);

private:
    QMutex m_lock;
    TServiceLog *m_file = nullptr;
    TLogFormat m_format = TLogFormat::Plain;
    QString m_instance;
};

// Creates `path` empty and owner-only when it does not exist, and makes an
// existing one owner-only. False when it cannot be created.
bool MakeOwnerOnlyFile(const QString &path);

} // namespace kirune
