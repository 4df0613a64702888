// What the main window does with the server events that belong to no room.
#include "shell/ui/MainForm.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "render/Render.h"
#include "shell/notices/HintNotice.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ReconnectPanel.h"
#include "shell/ui/ShellSound.h"
#include "shell/ui/UserTreePanel.h"

#include <QAction>
#include <QLabel>
#include <QTreeWidget>
#include <QWebEngineView>

namespace kirune {

// Changes already known friends in the record, the tree and any open talk window, and only then
// decides about the popup, so a suppressed popup never leaves the display out of date.
void TfrmMain::DoUserState(int userType, int userCountOnline, const QString &userId, const QString &nickName,
                           bool isOnline)
{
    TMeInfo *me = FClient->MeInfo();
    if (IsStaffType(me->UserType))
        StatusPanel(5)->setText(QStringLiteral("在线用户：") + QString::number(userCountOnline));

    // Update's result tells whether the ID is in the friend list. The record changes before
    // RefreshHead runs, because that call is passed no state of its own.
    const bool known = FClient->Friends().Update(userId, [isOnline](TMeInfo &u) { u.IsOnline = isOnline; });
    if (known) {
        FUserTree->MoveUser(userId, isOnline);
        FUserTree->UpdateGroupCounts();
        if (ITalkForm *talk = FindTalkForm(userId)) talk->RefreshHead();
    }

    // No popup for strangers, for the user's own state or with the tick off. IDs compare without
    // case, so "Anna" and "anna" are the same user.
    if (!known || userId.compare(me->UserId, Qt::CaseInsensitive) == 0 || !OnlineHintOn()) return;
    if (!WantsStateHint(me->UserType, userType, isOnline)) return;
    ShowShellHint(isOnline ? QStringLiteral("上线提醒") : QStringLiteral("下线提醒"),
                  BuildStateHintHtml(UserTypeName(userType), userId, nickName, isOnline));
}

void TfrmMain::DoRecImSendMes(const TMessageItem &item)
{
    TMeInfo *me = FClient->MeInfo();
    // Cleaned, faces expanded; pictures shown as waiting pictures and kept
    // with their web addresses.
    const auto copies = SplitReceived(item, item.ImgData, FClient->ImageWebRoot());

    // The window belongs to the other side of the talk. For user A, both A to B and B to A give
    // partner B, so sent and received messages land in one window.
    const bool fromMe = item.FromUser.compare(me->UserId, Qt::CaseInsensitive) == 0;
    if (!fromMe && ImSoundOn()) PlayShellSound(TPathInfo::IMMessageSoundFile());
    const QString partner = fromMe ? item.ToUser : item.FromUser;
    // A null window only skips the display; the message is still saved below. The saved copy is
    // Stored, since Display holds waiting pictures instead of the web addresses.
    if (ITalkForm *talk = ShowTalkForm(partner, false)) talk->AddMessage(copies.Display);
    if (ShellRegistry().SaveIMMessage) ShellRegistry().SaveIMMessage(copies.Stored);
}

void TfrmMain::DoIMImageUploadEnd(const QString &fromUserId, const QString &toUserId, const QString &md5)
{
    // The own user may be sender or receiver, so both IDs are tried. Find, unlike Show, opens no
    // window just because a picture has arrived.
    if (ITalkForm *talk = FindTalkForm(toUserId)) talk->LoadPicture(md5);
    if (ITalkForm *talk = FindTalkForm(fromUserId)) talk->LoadPicture(md5);
}

void TfrmMain::DoRecPhoneMes(const TPhoneMesItem &item)
{
    if (item.IsSendOk) {
        UpdateStatusInfo();
        ShowShellHint(QStringLiteral("系统提示"), BuildHintHtml(QStringLiteral("短信发送成功！")));
    } else {
        ShowShellHint(QStringLiteral("系统提示"), BuildHintHtml(QStringLiteral("短信发送失败，请联系管理员！")));
    }
}

void TfrmMain::DoPhoneSendMes(const TPhoneMesItem &item)
{
    if (ImSoundOn()) PlayShellSound(TPathInfo::IMMessageSoundFile());
    // A registered handler replaces the popup, hence the return. In the popup, name, ID and text
    // are escaped but the <br> is not, so "a<b" appears as typed and the line break still works.
    if (ShellRegistry().ShowPhoneMessage) {
        ShellRegistry().ShowPhoneMessage(item);
        return;
    }
    // Until the phone-message window is there, the message is not lost: it
    // is shown as a popup.
    ShowShellHint(QStringLiteral("手机短信"),
                  BuildHintHtml(HtmlEscape(item.FromNickName + QStringLiteral("[") + item.FromUser + QStringLiteral("]："))
                              + QStringLiteral("<br>") + HtmlEscape(item.Content)));
}

void RouteRoomNotice(IRoomListForm *rooms, int ownUserType, bool soundOn, int roomId, int noticeType,
                     const QString &clean)
{
    // Without a room list the notice is dropped entirely, with neither sound nor popup.
    if (!rooms) return;
    if (noticeType == NT_Room || noticeType == NT_RoomOther) {
        rooms->AddNotice(roomId, clean);
        ShowShellHint(QStringLiteral("专家课堂【") + rooms->RoomName(roomId) + QStringLiteral("】公告"), clean);
    } else if (noticeType == NT_Box) {
        if (soundOn) PlayShellSound(TPathInfo::CmdSoundFile());
        QString shown = clean;
        // Only a room window knows whether the user subscribed; a notice for
        // a room that is not open is treated as for a non-subscriber.
        if (rooms->BoxSubscription(roomId) != 1 && !IsStaffType(ownUserType)) shown = WithholdBoxContent(clean);
        // The sound above has already played for an expert, who gets no popup. For others, a
        // subscription value of 1 or a staff type shows the full text; a non-staff user with 0
        // gets the withheld form.
        if (ownUserType != USER_Expert) ShowShellHint(QStringLiteral("Zentavo专家百宝箱"), shown);
    }
}

void RouteCreatedRoom(IRoomListForm *rooms, const QString &ownUserId, std::unique_ptr<TRoomItem> room,
                      const QString &errorInfo, QWidget *owner)
{
    if (!room) {
        // The creation dialogs belong to the room administration; they show
        // the error when they are open.
        ShellRegistry().Run(QStringLiteral("CreateRoomFailed"), owner, {errorInfo});
        return;
    }
    // Both strings are copied out first, because the move below leaves the pointer empty.
    const QString workUser = room->WorkUser;
    const QString name = room->RoomName;
    if (rooms) rooms->AddRoom(std::move(room));
    // Only the room's WorkUser gets the success message, even when there is no list to add the
    // room to; other users just see the new room.
    if (workUser.compare(ownUserId, Qt::CaseInsensitive) == 0)
        ShowMessageBox(QStringLiteral("创建专家课堂[") + name + QStringLiteral("]成功！"), QStringLiteral("提示"),
                       TMsgIcon::Information, false, owner);
}

void TfrmMain::DoRecNotice(int roomId, int noticeType, const QString &content)
{
    const QString clean = CleanNoticeHtml(content);
    switch (noticeType) {
    case NT_Room:
    case NT_RoomOther:
    case NT_Box:
        RouteRoomNotice(RoomList(), FClient->MeInfo()->UserType, RoomSoundOn(), roomId, noticeType, clean);
        break;
    case NT_System:
        // A system notice also goes to the department notice pane, while NT_SystemHint is only a
        // popup. Unlisted types are ignored.
        ShowDeptNotice(clean);
        ShowShellHint(QStringLiteral("系统公告"), clean);
        break;
    case NT_SystemHint:
        ShowShellHint(QStringLiteral("系统通知"), clean);
        break;
    default: break;
    }
}

void TfrmMain::DoCreateRoom(std::unique_ptr<TRoomItem> room, const QString &errorInfo)
{
    RouteCreatedRoom(RoomList(), FClient->MeInfo()->UserId, std::move(room), errorInfo, this);
}

void TfrmMain::DoDisConnectUser(const QString &reason)
{
    FQuitFlag = true; // no quit question, no quit steps
    // The reconnection cycle stops before the link is cut, so that it does not work against the
    // forced logout.
    FReconnect->Stop();
    FClient->DisConnect();
    hide();
    ShowShellHint(QStringLiteral("您被强制下线了"), BuildHintHtml(QStringLiteral("原因是：") + HtmlEscape(reason)));
    // Ending the program at once would take the popup away before the user could read the reason.
    WaitHintNoticesClosed();
    TerminateApplication();
}

void TfrmMain::DoDecreaseCmsCount()
{
    UpdateStatusInfo();
}

void TfrmMain::DoAddUserToImUserList(const TMeInfo &record)
{
    FUserTree->AddUser(record);
}

void TfrmMain::DoGetSeconds(const QString &seconds)
{
    FClient->MeInfo()->Seconds = seconds;
}

} // namespace kirune
