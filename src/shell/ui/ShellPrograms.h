#pragma once
// Outside programs the shell starts (updater, microphone test, calculator).
// The client neither waits for them nor reads their results.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace kirune {

// Starts `program` (a name looked up in the program folder and then on the
// search path, or a path) with `args`, detached. False when it could not be
// started; the user is told so in one message box over `parent` ("找不到程序
// “…”！" or "无法启动程序“…”！"), and the log has the line too.
bool StartShellProgram(const QString &program, const QStringList &args = {}, QWidget *parent = nullptr);

// Tests replace the starter to see what would be started.
using TProgramStarter = std::function<bool(const QString &program, const QStringList &args)>;
void SetProgramStarter(TProgramStarter starter);

} // namespace kirune
