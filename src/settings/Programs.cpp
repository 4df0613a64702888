/*
 * Starts outside programs through one method, Start, and ends the live-lesson program by name. The
 * program names are read from the settings at each call, and BinPath is handed to StartProgram as
 * the folder.
 */
#include "Programs.h"

#include "PathInfo.h"
#include "Settings.h"
#include "platform/base/Process.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace kirune {

Q_LOGGING_CATEGORY(lcPrograms, "kirune.shell.programs")

bool TOutsidePrograms::Start(const QString &program, const QStringList &args, QString *error)
{
    // A local text, so that a failure can be logged even when the caller passes no error pointer.
    QString err;
    const bool ok = StartProgram(program, args, TPathInfo::BinPath(), &err);
    if (!ok) qCInfo(lcPrograms).noquote() << err;
    if (error) *error = err;
    return ok;
}

bool TOutsidePrograms::StartUpdate(bool force, QString *error)
{
    return Start(TQZOption::UpdateProgram(), force ? QStringList{QStringLiteral("Forceupdate")} : QStringList(),
                 error);
}

bool TOutsidePrograms::StartCalculator(QString *error)
{
    return Start(TQZOption::CalculatorProgram(), {}, error);
}

bool TOutsidePrograms::StartLiveLesson(const QString &param, QString *error)
{
    return Start(TQZOption::LiveLessonProgram(), {param}, error);
}

int TOutsidePrograms::KillLiveLesson()
{
    // The setting may hold a path, but processes are matched by file name, so the folder part is
    // cut off.
    return KillProcessByName(QFileInfo(TQZOption::LiveLessonProgram()).fileName());
}

} // namespace kirune
