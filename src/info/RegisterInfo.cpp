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

    r.ShowRoomNotes = [](int roomId, const QString &roomName) { ShowRoomNotes(QString::number(roomId), roomName); };
    r.ShowRoomBox = [](int roomId, const QString &roomName, const QString &endDate) {
        ShowRoomBox(QString::number(roomId), roomName, endDate);
    };
    r.ShowRoomGold = [](int roomId, const QString &roomName) { ShowRoomGold(QString::number(roomId), roomName); };
    r.ShowExpertProfile = [](const QString &id, QWidget *owner) { ShowExpertProfile(id, owner); };
    r.ShowChiefExpert = [](const QString &id, const QString &name, const QString &prefix, QWidget *owner) {
        ShowChiefExpert(id, name, prefix, owner);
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
    r.WeiboSendToOfficial = [](const QString &content, const QString &image, QWidget *owner) {
        return Weibo().SendToOfficial(content, image, owner);
    };
    r.WeiboSendToTeacher = [](const QString &content, const QString &image, QWidget *owner) {
        return Weibo().SendToTeacher(content, image, owner);
    };
}

} // namespace kirune
