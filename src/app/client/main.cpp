// The desktop client: start-up of the process.
#include "backoffice/ui/BackOffice.h"
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "im/history/viewer/ViewHistory.h"
#include "im/talk/RegisterIm.h"
#include "info/RegisterInfo.h"
#include "platform/base/ToolkitLanguage.h"
#include "platform/web/HtmlPane.h"
#include "app/wiring/ImageUploadRegistration.h"
#include "render/PaneWriter.h"
#include "rooms/ui/RegisterRooms.h"
#include "shell/notices/AboutDialog.h"
#include "shell/notices/RegDialog.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/ShellRegistry.h"
#include "sms/RegisterSms.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdlib>
#include <ctime>

namespace {

// Each subsystem of the client registers the windows the main window can open
// (see shell/ui/ShellRegistry.h): child pages by form class ("TfrmNews",
// "TfrmJifen", "TfrmMessagesLog" ...), modal actions by key ("TfrmPwdModify",
// "TfrmOperator", "TfrmDept", "TfTeachTime", "TfrmCustomer", "TfrmExpert",
// "TfrmAdv", "WeiboSend", "WeiboAuth", "WeiboAccounts", "CreateRoomExpert",
// "CreateRoomAdmin"), the room list, talk and shared-file windows, phone
// messages, the history store and the upload worker. A command whose subsystem is
// not registered here is not offered in the menus.
void RegisterSubsystems()
{
    using namespace kirune;
    TShellRegistry &r = ShellRegistry();
    r.Actions.insert(QStringLiteral("TfrmAbout"), [](QWidget *owner) { ShowAbout(owner); });
    r.Actions.insert(QStringLiteral("Register"), [](QWidget *owner) { ShowRegister(owner); });

    // Local history: the store lives for the whole run; the user's database
    // is prepared after each login.
    static TDataManage store;
    TDataManage::SetInstance(&store);
    r.PrepareHistoryStore = [](const QString &userId) { TDataManage::Instance()->PrepareHistoryStore(userId); };
    r.SaveIMMessage = [](const TMessageItem &item) { TDataManage::Instance()->SaveIMMessage(item); };
    r.Actions.insert(QStringLiteral("ImHistory"), [](QWidget *, const QStringList &target) {
        ShowImHistory(LoginContext().CurOperID, target.value(0));
    });
    r.Actions.insert(QStringLiteral("RoomHistory"), [](QWidget *owner, const QStringList &target) {
        ShowRoomHistory(target.value(0), target.value(1).toInt(), target.value(2),
                        THistoryType(target.value(3).toInt()), owner);
    });

    // Picture uploads; every transfer is cancelled and waited for at quit.
    RegisterTransfers();

    // Back office: customers, accounts, departments, experts, logs, schedule
    // and the password change, on the central database.
    RegisterBackOffice();

    // Rooms: the room list, room windows, administration, instructions, music.
    RegisterRooms();

    // Talk and shared-file windows.
    RegisterIm();

    // Phone messages.
    RegisterSms();

    // Information pages, microblog and the trade helper.
    RegisterInfo();
}

} // namespace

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

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    THtmlPane::LimitRendererProcesses();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zentavo Kirune"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zentavo Kirune"));
    // The program ends through its own quit steps, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Standard buttons and dialogs of the toolkit speak Chinese too.
    LoadToolkitTranslations();
    ApplyCodePageSetting();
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
