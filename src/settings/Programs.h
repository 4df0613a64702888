#pragma once
// The outside programs that the shell starts or ends. Their names come from
// QZOption.ini [Programs] (defaults "Update.exe", "MicroPhone.exe",
// "calc.exe", "ZOVevuroZoz.exe") and are looked for in the program folder,
// then on the search path. Programs are started detached: the client neither
// waits for them nor reads their results. A program that cannot be found or
// started gives false and a message for the user; nothing else happens.
#include <QString>
#include <QStringList>

namespace kirune {

class TOutsidePrograms {
public:
    // The updater; with force it gets the argument "Forceupdate".
    static bool StartUpdate(bool force, QString *error = nullptr);
    static bool StartCalculator(QString *error = nullptr);
    // The live-lesson program with its one parameter text.
    static bool StartLiveLesson(const QString &param, QString *error = nullptr);
    // Ends every running live-lesson program of this user.
    static int KillLiveLesson();

    // Any program by name or path, from the program folder as working folder.
    static bool Start(const QString &program, const QStringList &args, QString *error = nullptr);
};

} // namespace kirune
