/*
 * Fills the shell registry with page factories and named actions, so that the shell can open these
 * dialogs and pages by a string key. Registration itself opens nothing; the lambdas run later,
 * when their key is invoked. Some actions take just an owner widget, others also a list of string
 * arguments read by position.
 */
#include "info/RegisterInfo.h"

#include "core/QmvAppClient.h"
#include "info/trade/TradeForm.h"
#include "info/web/ShareDialog.h"
#include "info/web/WebPages.h"
#include "info/weibo/SendWeiboForm.h"
#include "info/weibo/Weibo.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellRegistry.h"

#include <QApplication>

namespace kirune {

namespace {
// Gives null when no client callback is set, so callers have to allow for a missing client.
TQmvAppClient *appClient() { return Shell().Client ? Shell().Client() : nullptr; }
} // namespace

void RegisterInfo()
{
    TShellRegistry &r = ShellRegistry();

    // The factory captures the class name by value, because it runs long after the loop variable
    // is gone.
    for (const QString &formClass : PageFormClasses())
        r.ChildPages.insert(formClass, [formClass]() -> QWidget * { return CreatePageForm(formClass); });

    using T = const QStringList &;
    // value(i) gives an empty string for an index past the end, so a short argument list does not
    // fail in these actions.
    r.Actions.insert(QStringLiteral("ExpertProfile"), [](QWidget *owner, T t) { ShowExpertProfile(t.value(0), owner); });
    // The room window's pages: RoomBox (room, name, box end date), RoomGold
    // and RoomNotes (room, name), ChiefExpert (creator, nickname, room name).
    r.Actions.insert(QStringLiteral("RoomBox"), [](QWidget *, T t) { ShowRoomBox(t.value(0), t.value(1), t.value(2)); });
    r.Actions.insert(QStringLiteral("RoomGold"), [](QWidget *, T t) { ShowRoomGold(t.value(0), t.value(1)); });
    r.Actions.insert(QStringLiteral("RoomNotes"), [](QWidget *, T t) { ShowRoomNotes(t.value(0), t.value(1)); });
    r.Actions.insert(QStringLiteral("ChiefExpert"), [](QWidget *, T t) {
        ShowChiefExpert(t.value(0), t.value(1), t.value(2), QApplication::activeWindow());
    });
    r.Actions.insert(QStringLiteral("NewsDetail"), [](QWidget *, T t) { ShowNewsDetail(t.value(0), t.value(1)); });
    r.Actions.insert(QStringLiteral("TradeInstruction"),
                     [](QWidget *, T t) { ShowTradeForInstruction(t.value(0), t.value(1)); });

    // Client and user are looked up when the dialog opens, not at registration. Without them the
    // dialog gets type 0 and empty IDs. exec() blocks until it is closed, so the stack object is
    // enough.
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
    // Only a successful authorisation is announced here.
    r.Actions.insert(QStringLiteral("WeiboAuth"), [](QWidget *owner) {
        if (Weibo().Authorization(appClient(), owner))
            ShowMessageBox(QStringLiteral("恭喜你，授权成功！"), QStringLiteral("提示"), TMsgIcon::Information, false, owner);
    });
    // A room message's microblog posts (each reports its own failure).
    r.Actions.insert(QStringLiteral("MicroblogPost"), [](QWidget *, T t) {
        // The owner argument is ignored in favour of the window active at this moment.
        QWidget *owner = QApplication::activeWindow();
        // Anything but exactly "official", a missing second argument included, goes to the
        // teacher's account.
        if (t.value(1) == QLatin1String("official")) Weibo().SendToOfficial(t.value(0), QString(), owner);
        else Weibo().SendToTeacher(t.value(0), QString(), owner);
    });
}

} // namespace kirune
