/*
 * Checks killing processes by name and finding programs to start, using real child processes. The
 * kill cases copy the system's sleep program, or write a shell script, into a temporary folder
 * under a name that carries the test's process id, start it through QProcess and compare the count
 * returned by KillProcessByName with what became of the child. FindProgram and StartProgram are
 * tried on files in the same folder. Folder and tag are shared by the cases, so each case uses
 * file names of its own.
 */
#include "common/TestEnv.h"
#include "platform/base/Process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kirune;

class TestProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    // The process id keeps two runs on one machine apart; with a fixed name, a kill by name in one
    // run would also hit the other run's children.
    QString FTag = QString::number(QCoreApplication::applicationPid());

    // A copy of "sleep" under a name nobody else uses.
    QString sleeper(const QString &name)
    {
        const QString p = FDir.filePath(name);
        if (!QFileInfo::exists(p)) {
            // A failed copy gives an empty string, which the kill cases check before they start
            // anything.
            if (!QFile::copy(QStringLiteral("/usr/bin/sleep"), p)) return QString();
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        return p;
    }

    static bool stillRunning(QProcess &p)
    {
        // waitForFinished also returns false for a process that has already ended, so the state
        // has to be asked as well.
        return !p.waitForFinished(300) && p.state() == QProcess::Running;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        // Readable by other users, for the other-user case below.
        QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    void killsMatchingProcess_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("askedName"); // "<path>" stands for the full path
        QTest::newRow("same name") << "kirune-a-" + FTag + ".exe" << "kirune-a-" + FTag + ".exe";
        QTest::newRow("other case") << "kirune-b-" + FTag + ".exe" << "KIRUNE-B-" + FTag + ".EXE";
        QTest::newRow("without .exe") << "kirune-c-" + FTag << "kirune-c-" + FTag + ".exe";
        QTest::newRow("full path") << "kirune-d-" + FTag << "<path>";
    }

    void killsMatchingProcess()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, askedName);
        const QString prog = sleeper(fileName);
        QVERIFY(!prog.isEmpty());
        QProcess p;
        p.start(prog, {"30"});
        QVERIFY(p.waitForStarted());
        // The result is the number of processes killed, so 1 also shows that the name matched
        // nothing else.
        QCOMPARE(KillProcessByName(askedName == "<path>" ? prog : askedName), 1);
        QVERIFY(p.waitForFinished(5000));
        // QProcess reports a child ended by a signal as CrashExit; a sleep that simply ran out
        // would give NormalExit.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    }

    // A script is known by its own name, but a program that merely has a file
    // of that name among its arguments is left alone.
    void scriptsAndArguments()
    {
        const QString script = FDir.filePath("kirune-s-" + FTag + ".exe");
        {
            // The block closes the file before it is run: Linux refuses to execute a file that is
            // still open for writing.
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nwhile :; do sleep 0.2; done\n");
        }
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess viewer; // "sh <script>": the program is sh
        viewer.start("/bin/sh", {script});
        QVERIFY(viewer.waitForStarted());
        QProcess direct; // the script itself
        direct.start(script, {});
        QVERIFY(direct.waitForStarted());
        QTest::qWait(100); // let the kernel switch the task name to the script's

        QCOMPARE(KillProcessByName(QFileInfo(script).fileName()), 1);
        QVERIFY(direct.waitForFinished(5000));
        QVERIFY(stillRunning(viewer));
        viewer.kill();
        viewer.waitForFinished(5000);
    }

    void neverItselfNorNothing()
    {
        // This test program by its full path: only this process has it.
        QCOMPARE(KillProcessByName(QCoreApplication::applicationFilePath()), 0);
        QCOMPARE(KillProcessByName("kirune-nothing-" + FTag), 0);
        QCOMPARE(KillProcessByName(""), 0);
        QCOMPARE(KillProcessByName("   "), 0);
    }

    void neverOtherUsers()
    {
        KIRUNE_REQUIRE(getuid() == 0, QStringLiteral("root, to start a process as another user"));
        const QString prog = sleeper("kirune-n-" + FTag);
        QVERIFY(!prog.isEmpty());
        QProcess p;
        p.setChildProcessModifier([] {
            // Runs in the child before the program is executed. The order matters: once setuid has
            // given up root, setgroups and setgid would be refused. _exit leaves without running
            // the exit handlers copied from the parent.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        });
        p.start(prog, {"30"});
        QVERIFY(p.waitForStarted());
        QVERIFY(stillRunning(p));
        struct stat st {};
        // The owner of the /proc entry shows that the child really changed its user; without this
        // the 0 below would prove nothing.
        QCOMPARE(::stat(QByteArray("/proc/" + QByteArray::number(p.processId())).constData(), &st), 0);
        QCOMPARE(int(st.st_uid), 65534);

        // The test runs as root here, so the kernel would allow the kill; the 0 has to come from
        // the function's own check of the owner.
        QCOMPARE(KillProcessByName(QFileInfo(prog).fileName()), 0);
        QVERIFY(stillRunning(p));
        p.kill();
        p.waitForFinished(5000);
    }

    void findProgram()
    {
        const QString dir = FDir.path() + "/";
        const QString exe = sleeper("Tool");
        QFile plain(dir + "Plain.exe");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QCOMPARE(FindProgram("Tool", dir), exe);
        QCOMPARE(FindProgram("Tool.exe", dir), exe);        // ".exe" also looked for without it
        QCOMPARE(FindProgram(exe, "/nonexistent"), exe);     // absolute path as it is
        QCOMPARE(FindProgram("Plain.exe", dir), QString()); // not executable
        QCOMPARE(FindProgram("sh", dir), QStandardPaths::findExecutable("sh"));
        QCOMPARE(FindProgram("kirune-none-" + FTag + ".exe", dir), QString());
        QCOMPARE(FindProgram("", dir), QString());
        // The path leaves the folder and comes back into it, and the expected result is the plain
        // path, so the answer must be normalised.
        QCOMPARE(FindProgram("../" + QFileInfo(FDir.path()).fileName() + "/Tool", dir), exe);

        QString error;
        QVERIFY(!StartProgram("kirune-none.exe", {}, dir, &error));
        QCOMPARE(error, QStringLiteral("找不到程序“kirune-none.exe”！"));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_Process.moc"
