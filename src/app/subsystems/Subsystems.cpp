#include "app/subsystems/Subsystems.h"

#include "backoffice/ui/BackOffice.h"
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "im/history/viewer/ViewHistory.h"
#include "im/talk/RegisterIm.h"
#include "info/RegisterInfo.h"
#include "app/wiring/ImageUploadRegistration.h"
#include "rooms/ui/RegisterRooms.h"
#include "shell/notices/AboutDialog.h"
#include "shell/notices/RegDialog.h"
#include "settings/LoginContext.h"
#include "shell/ui/ShellRegistry.h"
#include "sms/RegisterSms.h"

namespace kirune {

void RegisterSubsystems()
{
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
    // Searches the whole local history for a text (Enter in the user search field).
    r.Actions.insert(QStringLiteral("SearchHistory"), [](QWidget *owner, const QStringList &target) {
        ShowHistorySearch(target.value(0), owner);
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


} // namespace kirune
