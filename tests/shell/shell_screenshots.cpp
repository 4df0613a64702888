// Screenshots of the login dialog and of the main window after a demo login
// against the local service. Run by scripts/screenshots:
//   shell_screenshots --service PATH/kirune-service --out DIR [--user a001]
#include "common/Screenshots.h"
#include "common/LocalService.h"
#include "common/WindowLogin.h"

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

using kirune::test::SaveScreenshot;

// Starts the service, points a fresh settings folder at it, logs in through the real dialog and
// saves two pictures. Returns 0 only when both were written. The login picture is taken inside the
// callback because the dialog is open only while the login is under way.
int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    TLocalService service;
    if (!service.start(args.Service)) {
        // The service's own output is printed with the message, as it is the only trace of why the
        // start failed.
        std::fprintf(stderr, "the local service did not start:\n%s\n", service.output().constData());
        return 1;
    }
    // Declared before the main window, so it is destroyed after it and the folder outlives the
    // window that uses it.
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    service.WriteClientSettings(TPathInfo::QZOptionFile());
    // The secret store and the registered actions are in place before the main window is
    // constructed. The store is held in memory, so no password reaches the desktop's own key
    // store.
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    ShellRegistry().Actions.insert(QStringLiteral("TfrmAbout"), [](QWidget *owner) { ShowAbout(owner); });
    ShellRegistry().Actions.insert(QStringLiteral("Register"), [](QWidget *owner) { ShowRegister(owner); });

    TfrmMain main;
    // Stays false if the callback is not run or the picture cannot be saved, which makes the exit
    // status 1.
    bool wroteLogin = false;
    const bool loggedIn = kirune::test::LoginThroughWindow(main, service.port(), args.User, QStringLiteral("demo"),
                                                           [&](TfrmLogin *dlg) {
                                                               QTest::qWaitForWindowExposed(dlg);
                                                               QTest::qWait(500);
                                                               wroteLogin = SaveScreenshot(dlg, out + QStringLiteral("/login.png"));
                                                           });
    if (!loggedIn) {
        std::fprintf(stderr, "the demo login did not succeed\n");
        return 1;
    }
    main.showMaximized();
    QTest::qWaitForWindowExposed(&main);
    main.Command(u"btnWindow")->trigger(); // the left column with the user tree
    main.findChild<QTreeWidget *>(QStringLiteral("TreeUserList"))->expandAll();
    QTest::qWait(3000);        // panes and the welcome popup settle
    const bool wroteMain = SaveScreenshot(nullptr, out + QStringLiteral("/main.png"));
    return wroteLogin && wroteMain ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QStringLiteral("a001"), Run);
}
