#pragma once
// The local service with its web and page servers on free loopback ports,
// and a client folder whose QZOption.ini points every address at it, for
// the tests and screenshots of the information pages and phone messages.
#include "common/ServiceProcess.h"
#include "common/WindowLogin.h"
#include "core/QmvAppClient.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TInfoService {
public:
    bool start(const QString &program) { return FService.Start(program); }
    void stop() { FService.Stop(); }

    // A client folder (program folder) whose settings name this service.
    void prepareClientHome(const QString &dir) const
    {
        kirune::TPathInfo::SetBinPath(dir);
        const QString file = dir + QStringLiteral("/QZOption.ini");
        QFile::remove(file);
        FService.WriteClientSettings(file);
    }

    // Logs the main window in through its login dialog.
    bool loginMain(kirune::TfrmMain &main, const QString &user) const
    {
        return kirune::test::LoginThroughWindow(main, FService.ChatPort(), user);
    }

    // The log file of the service.
    QByteArray log() const { return FService.Log(); }
    QString home() const { return FService.Home(); }
    QString gatewayToken() const
    {
        QFile f(FService.HomeFile(QStringLiteral("kirune-service.ini")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        bool inSms = false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QByteArray t = line.trimmed();
            if (t.startsWith('[')) inSms = (t == "[Sms]");
            else if (inSms && t.startsWith("GatewayToken=")) return QString::fromLatin1(t.mid(13));
        }
        return {};
    }
    int chatPort() const { return FService.ChatPort(); }
    int webPort() const { return FService.WebPort(); }
    int pagePort() const { return FService.PagePort(); }
    QString webUrl(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(webPort()).arg(path); }

private:
    kirune::test::TServiceProcess FService;
};
