#include "shell/ui/ShellPrograms.h"

#include "settings/Programs.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPrograms, "kirune.shell.programs")

namespace kirune {

namespace {
TProgramStarter &Starter()
{
    static TProgramStarter s;
    return s;
}
} // namespace

void SetProgramStarter(TProgramStarter starter) { Starter() = std::move(starter); }

bool StartShellProgram(const QString &program, const QStringList &args)
{
    if (program.trimmed().isEmpty()) return false;
    if (Starter()) return Starter()(program, args);
    QString error;
    const bool ok = TOutsidePrograms::Start(program, args, &error);
    if (!ok) qCInfo(lcPrograms) << "could not start" << program << error;
    return ok;
}

} // namespace kirune
