/*
 * Starts outside programs through a replaceable starter, or through TOutsidePrograms when none is
 * set, and turns a failed start into a log line and a warning box.
 */
#include "shell/ui/ShellPrograms.h"

#include "settings/Programs.h"
#include "shell/ui/MessageBox.h"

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

bool StartShellProgram(const QString &program, const QStringList &args, QWidget *parent)
{
    // A blank name returns false before anything is started, logged or shown.
    if (program.trimmed().isEmpty()) return false;
    QString error;
    const bool ok = Starter() ? Starter()(program, args) : TOutsidePrograms::Start(program, args, &error);
    if (ok) return true;
    // A replaced starter supplies no error text, so its failures get the general message below.
    qCInfo(lcPrograms) << "could not start" << program << error;
    // A click that does nothing leaves the user guessing: say why.
    if (error.isEmpty()) error = QStringLiteral("无法启动程序“%1”！").arg(program.trimmed());
    ShowMessageBox(error, QStringLiteral("提示"), TMsgIcon::Warning, false, parent);
    return false;
}

} // namespace kirune
