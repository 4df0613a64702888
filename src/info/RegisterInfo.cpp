#include "info/RegisterInfo.h"

#include "core/QmvAppClient.h"
#include "info/trade/TradeForm.h"
#include "info/web/ShareDialog.h"
#include "info/web/WebPages.h"
#include "info/weibo/SendWeiboForm.h"
#include "info/weibo/Weibo.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellRegistry.h"

#include <QApplication>

namespace kirune {

namespace {
TQmvAppClient *appClient() { return MainForm() ? MainForm()->Client() : nullptr; }
} // namespace

void RegisterInfo()
{
    TShellRegistry &r = ShellRegistry();
    SetInfoClient(appClient);

    for (const QString &formClass : PageFormClasses())
        r.ChildPages.insert(formClass, [formClass]() -> QWidget * { return CreatePageForm(formClass); });

    r.ShowExpertProfile = [](const QString &id, QWidget *owner) { ShowExpertProfile(id, owner); };
    // The room window's pages: RoomBox (room, name, box end date), RoomGold
    // and RoomNotes (room, name), ChiefExpert (creator, nickname, room name).
    r.ShowRoomPage = [](const QString &page, const QStringList &args) {
        const auto at = [&args](int i) { return i < args.size() ? args.at(i) : QString(); };
        if (page == QLatin1String("RoomBox")) ShowRoomBox(at(0), at(1), at(2));
        else if (page == QLatin1String("RoomGold")) ShowRoomGold(at(0), at(1));
        else if (page == QLatin1String("RoomNotes")) ShowRoomNotes(at(0), at(1));
        else if (page == QLatin1String("ChiefExpert")) ShowChiefExpert(at(0), at(1), at(2), QApplication::activeWindow());
    };
    r.ShowNewsDetail = [](const QString &title, const QString &address, QWidget *) { ShowNewsDetail(title, address); };
    r.ShowCmdStr = [](const QString &params, const QString &sender) { ShowTradeForInstruction(params, sender); };

    r.Actions.insert(QStringLiteral("TfrmAdv"), [](QWidget *owner) {
        TQmvAppClient *c = appClient();
        const TMeInfo *me = c ? c->MeInfo() : nullptr;
        TfrmAdv dlg(me ? me->UserType : 0, me ? me->UserId : QString(), me ? me->IBOperID : QString(), owner);
        dlg.exec();
    });

    // Microblog: the set-up after each login, the compose dialog, the
    // authorisation, and the room window's posts.
    r.Actions.insert(QStringLiteral("WeiboAccounts"), [](QWidget *) { Weibo().SetUpAfterLogin(appClient()); });
    r.Actions.insert(QStringLiteral("WeiboSend"), [](QWidget *owner) { ShowSendWeiboDialog(Weibo(), appClient(), owner); });
    r.Actions.insert(QStringLiteral("WeiboAuth"), [](QWidget *owner) {
        if (Weibo().Authorization(appClient(), owner))
            ShowMessageBox(QStringLiteral("恭喜你，授权成功！"), QStringLiteral("提示"), TMsgIcon::Information, false, owner);
    });
    // A room message's microblog posts (each reports its own failure).
    r.PostMicroblog = [](const QString &text, bool official) {
        QWidget *owner = QApplication::activeWindow();
        if (official) Weibo().SendToOfficial(text, QString(), owner);
        else Weibo().SendToTeacher(text, QString(), owner);
    };
}

} // namespace kirune
