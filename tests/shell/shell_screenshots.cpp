// Screenshots of the login dialog and of the main window after a demo login
// against the local service. Run by scripts/screenshots:
//   shell_screenshots --service PATH/kirune-service --out DIR [--user a001]
#include "LocalService.h"

#include "core/QmvAppClient.h"
#include "shell/notices/AboutDialog.h"
#include "shell/notices/HintNotice.h"
#include "shell/notices/RegDialog.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellRegistry.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace kirune;

namespace {

bool Save(QWidget *w, const QString &file)
{
    QScreen *screen = w ? w->screen() : QGuiApplication::primaryScreen();
    const QPixmap shot = w ? screen->grabWindow(w->winId()) : screen->grabWindow(0);
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Zentavo Kirune"));
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("service"), QStringLiteral("kirune-service program"), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("folder for the pictures"), QStringLiteral("DIR"), QStringLiteral("screenshots")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("demo account"), QStringLiteral("ID"), QStringLiteral("a001")});
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));
    QDir().mkpath(out);

    TLocalService service;
    if (!service.start(parser.value(QStringLiteral("service")))) {
        std::fprintf(stderr, "the local service did not start:\n%s\n", service.output().constData());
        return 1;
    }
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    service.WriteClientSettings(TPathInfo::QZOptionFile());
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    ShellRegistry().Actions.insert(QStringLiteral("TfrmAbout"), [](QWidget *owner) { ShowAbout(owner); });
    ShellRegistry().Actions.insert(QStringLiteral("Register"), [](QWidget *owner) { ShowRegister(owner); });

    TfrmMain main;
    main.Client()->SetServer(QStringLiteral("127.0.0.1"), service.port());
    const QString user = parser.value(QStringLiteral("user"));
    bool wroteLogin = false;
    QTimer::singleShot(0, [&] {
        TfrmLogin *dlg = main.LoginForm();
        dlg->edUserName->setText(user);
        dlg->edPassword->setText(QStringLiteral("demo"));
        QTest::qWaitForWindowExposed(dlg);
        QTest::qWait(500);
        wroteLogin = Save(dlg, out + QStringLiteral("/login.png"));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
    });
    if (!main.Start()) {
        std::fprintf(stderr, "the demo login did not succeed\n");
        return 1;
    }
    main.showMaximized();
    QTest::qWaitForWindowExposed(&main);
    main.Command(u"btnWindow")->trigger(); // the left column with the user tree
    main.findChild<QTreeWidget *>(QStringLiteral("TreeUserList"))->expandAll();
    QTest::qWait(3000);        // panes and the welcome popup settle
    const bool wroteMain = Save(nullptr, out + QStringLiteral("/main.png"));
    return wroteLogin && wroteMain ? 0 : 1;
}
