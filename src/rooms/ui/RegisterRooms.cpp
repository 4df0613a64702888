#include "rooms/ui/RegisterRooms.h"

#include "core/QmvAppClient.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/RoomDialogs.h"
#include "rooms/ui/RoomShell.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellRegistry.h"

#include <QAction>
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>

namespace kirune {

void RegisterRooms()
{
    TShellRegistry &r = ShellRegistry();
    r.CreateRoomList = [](TQmvAppClient *client) -> IRoomListForm * { return new TfrmChatMain(client); };
    r.Actions.insert(QStringLiteral("CreateRoomAdmin"), [](QWidget *owner) {
        if (TfrmMain *m = MainForm()) OpenAdminCreateRoom(m->Client(), owner);
    });
    r.CreateRoomFailed = [](const QString &errorInfo, QWidget *owner) {
        if (TfrmMain *m = MainForm()) ShowCreateRoomAgain(m->Client(), errorInfo, owner);
    };

    TRoomShellLink &s = RoomShell();
    s.RoomSoundOn = [] {
        TfrmMain *m = MainForm();
        return m && m->RoomSoundOn();
    };
    s.DrawAttention = [] {
        TfrmMain *m = MainForm();
        if (!m) return;
        auto *pages = m->findChild<QTabWidget *>(QStringLiteral("MainPageControl"));
        if (pages && pages->currentIndex() != 0)
            pages->tabBar()->setTabTextColor(0, m->palette().color(QPalette::Highlight));
        if (!m->isActiveWindow()) QApplication::alert(m, 1000);
    };
    s.ShowTalk = [](const QString &userId) {
        if (TfrmMain *m = MainForm()) m->ShowTalkForm(userId, true);
    };
    s.OpenPage = [](const QString &formClass, const QString &caption) {
        if (TfrmMain *m = MainForm()) m->OpenChildForm(formClass, caption);
    };
    s.CreateNewRoom = [] {
        if (TfrmMain *m = MainForm()) m->CreateNewRoom();
    };
    s.UploadRoomImage = [](int roomId, const QString &saveName, const QString &fileName) {
        if (TfrmMain *m = MainForm()) m->CreateSendImgThread(0, roomId, QString(), saveName, fileName);
    };
    s.ShowHint = [](const QString &title, const QString &html) { ShowShellHint(title, html); };
    s.DialogOwner = []() -> QWidget * { return MainForm(); };
}

} // namespace kirune
