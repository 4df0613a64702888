/*
 * Runs the service as a child process and connects a client to it. start() takes three ports and
 * waits until the service reports that it listens. prepareClientHome() then writes those ports
 * into the client's settings and loginMain() uses the chat port, so both need a successful start()
 * first; until then the ports are 0. The service's data lives in a temporary folder that goes with
 * the object.
 */
#pragma once
// The local service with its web and page servers on free loopback ports,
// and a client folder whose QZOption.ini points every address at it, for
// the tests and screenshots of the information pages and phone messages.
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "core/QmvAppClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TInfoService {
public:
    // Runs before the members are destroyed, so the process is stopped before its temporary folder
    // is removed.
    ~TInfoService() { stop(); }

    bool start(const QString &program)
    {
        if (program.isEmpty() || !QFile::exists(program)) return false;
        FChat = freePort();
        FWeb = freePort();
        FPage = freePort();
        FProcess.setProgram(program);
        FProcess.setArguments({QStringLiteral("--home"), FHome.path(), QStringLiteral("--port"), QString::number(FChat),
                               QStringLiteral("--db"), QStringLiteral("sqlite:") + FHome.filePath(QStringLiteral("central.db")),
                               QStringLiteral("--seed"), QStringLiteral("demo"), QStringLiteral("--web-port"),
                               QString::number(FWeb), QStringLiteral("--page-port"), QString::number(FPage)});
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        // The output is gathered in passes of up to 100 ms and searched as a whole, since the
        // ready line may arrive in pieces. A process that exits early ends the wait at once;
        // otherwise it gives up after 30 seconds.
        while (t.elapsed() < 30000) {
            FProcess.waitForReadyRead(100);
            FOutput += FProcess.readAll();
            if (FOutput.contains("chat on")) return true;
            if (FProcess.state() != QProcess::Running) return false;
            QCoreApplication::processEvents();
        }
        return false;
    }

    void stop()
    {
        // The request to end gets three seconds before the process is killed; the last wait
        // collects its exit.
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000)) FProcess.kill();
            FProcess.waitForFinished(1000);
        }
    }

    // A client folder (program folder) whose settings name this service.
    void prepareClientHome(const QString &dir) const
    {
        kirune::TPathInfo::SetBinPath(dir);
        QFile f(dir + QStringLiteral("/QZOption.ini"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // WebPort and PagePort both take %2, the web server's port, while NavPort takes the page
        // server's.
        f.write(QStringLiteral("[Server]\r\nHost=127.0.0.1\r\nPort=%1\r\n"
                               "[Web]\r\nWebPort=%2\r\nPagePort=%2\r\nNavPort=%3\r\n")
                    .arg(FChat).arg(FWeb).arg(FPage).toLatin1());
    }

    // Logs the main window in through its login dialog.
    bool loginMain(kirune::TfrmMain &main, const QString &user) const
    {
        main.Client()->SetServer(QStringLiteral("127.0.0.1"), FChat);
        // Queued before Start(), so the click happens in the event loop that runs while Start()
        // waits for the login.
        QTimer::singleShot(0, [&main, user] {
            QPointer<kirune::TfrmLogin> dlg(main.LoginForm());
            if (!dlg) return;
            dlg->edUserName->setText(user);
            dlg->edPassword->setText(QStringLiteral("demo"));
            QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        });
        return main.Start();
    }

    // The log file of the service.
    QByteArray log() const
    {
        QFile f(FHome.filePath(QStringLiteral("kirune-service.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() + FOutput : FOutput;
    }
    QString home() const { return FHome.path(); }
    // Reads the key from the [Sms] section alone: each section header sets the flag anew, so the
    // same key elsewhere is passed over. Empty when the file or the key is absent.
    QString gatewayToken() const
    {
        QFile f(FHome.filePath(QStringLiteral("kirune-service.ini")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        bool inSms = false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QByteArray t = line.trimmed();
            if (t.startsWith('[')) inSms = (t == "[Sms]");
            else if (inSms && t.startsWith("GatewayToken=")) return QString::fromLatin1(t.mid(13));
        }
        return {};
    }
    int chatPort() const { return FChat; }
    int webPort() const { return FWeb; }
    int pagePort() const { return FPage; }
    QString webUrl(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(FWeb).arg(path); }

private:
    static int freePort()
    {
        // Port 0 lets the system choose; the probe closes on return, which frees the number for
        // the service.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QTemporaryDir FHome;
    QProcess FProcess;
    QByteArray FOutput;
    int FChat = 0, FWeb = 0, FPage = 0;
};
