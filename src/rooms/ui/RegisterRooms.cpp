/*
 * Fills the shell's registry with callbacks that create the room list and open the room creation
 * dialogs. The two actions ask the shell for its client when they run and do nothing without one.
 */
#include "rooms/ui/RegisterRooms.h"

#include "core/QmvAppClient.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/RoomDialogs.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellRegistry.h"

namespace kirune {

void RegisterRooms()
{
    TShellRegistry &r = ShellRegistry();
    r.CreateRoomList = [](TQmvAppClient *client) -> IRoomListForm * { return new TfrmChatMain(client); };
    r.Actions.insert(QStringLiteral("CreateRoomAdmin"), [](QWidget *owner) {
        if (TQmvAppClient *c = Shell().Client()) OpenAdminCreateRoom(c, owner);
    });
    r.Actions.insert(QStringLiteral("CreateRoomFailed"), [](QWidget *owner, const QStringList &target) {
        // value(0) yields an empty text for an empty list, and then no error box appears.
        if (TQmvAppClient *c = Shell().Client()) ShowCreateRoomAgain(c, target.value(0), owner);
    });
}

} // namespace kirune
