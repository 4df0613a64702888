#pragma once
// Ending and starting other programs.
#include <QString>
#include <QStringList>

namespace kirune {

// Ends (SIGKILL, like a terminate with exit code 0 elsewhere) every process
// of the calling user, other than this process, whose program is `name`,
// compared without regard to case. A process matches when `name` equals its
// executable's full path or file name, or its first argument (full or file
// name only), or, for a script started through an interpreter, the script's
// file name. A name ending in ".exe" also matches the program without that
// ending. Processes of other users are never touched. No error is reported
// when nothing matches or a process cannot be ended; returns how many
// processes were sent the signal.
int KillProcessByName(const QString &name);

// Full path of an executable file for `program`: an absolute path is taken as
// it is; a relative path with a "/" is taken inside `folder`; a bare name is
// looked for in `folder`, then on the search path (PATH). A name ending in
// ".exe" is also looked for without that ending. Empty when nothing is found.
QString FindProgram(const QString &program, const QString &folder);

// Starts the program detached (never waited for, its result never read),
// with `folder` as its working folder and `args` passed as they are (no
// shell). On failure returns false and, when `error` is given, a message for
// the user.
bool StartProgram(const QString &program, const QStringList &args, const QString &folder,
                  QString *error = nullptr);

} // namespace kirune
