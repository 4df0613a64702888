// The desktop client: start-up of the process.
#include "app/subsystems/Subsystems.h"
#include "im/history/store/DataManage.h"
#include "platform/base/ToolkitLanguage.h"
#include "platform/icons/Icons.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MainForm.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdlib>
#include <ctime>

int main(int argc, char *argv[])
{
    using namespace kirune;

    // Process-wide set-up before the toolkit: the random generator and the
    // paths (the root may be moved with --home DIR).
    std::srand(uint(std::time(nullptr)));
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (!TPathInfo::ApplyCommandLine(args)) {
        std::fprintf(stderr, "kirune: --home needs a folder\n");
        return 2;
    }

    THtmlPane::PrepareSoftwareDrawing();
    THtmlPane::LimitRendererProcesses();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zentavo Kirune"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zentavo Kirune"));
    QApplication::setWindowIcon(ProductIcon(u"app-kirune"));
    // The program ends through its own quit steps, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Standard buttons and dialogs of the toolkit speak Chinese too.
    LoadToolkitTranslations();
    ApplyCodePageSetting();
    ApplyPageTrustSetting();
    ApplyRenderPaths();
    RegisterSubsystems();

    // The main window is a top-level window of its own (own task-bar entry);
    // its creation runs the login, and closing the login dialog without a
    // login ends the process here.
    TfrmMain main;
    // The history store outlives main(); its database connection is closed
    // while the toolkit's database registry still exists.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        if (TDataManage::Instance()) TDataManage::Instance()->Close();
    });
    if (!main.Start()) {
        if (TDataManage::Instance()) TDataManage::Instance()->Close();
        return 0;
    }
    main.showMaximized();
    const int rc = app.exec();
    if (TDataManage::Instance()) TDataManage::Instance()->Close();
    return rc;
}
