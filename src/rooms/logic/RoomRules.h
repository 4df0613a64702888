#pragma once
// The rules of the rooms that need no window: who may enter a room and how,
// the room list's icon, who sees which parts of a room window and which
// member-menu items, the names shown for private lines, the texts of trade
// instructions and box notices, and the list edits of the administration.
// Plain functions, so each rule is tested on its own.
#include <QString>
#include <QStringList>

namespace kirune {

struct TMeInfo;
struct TRoomItem;

// ---- user-ID lists -----------------------------------------------------------
// True when `userId` is the creator or one of the assistants ("|a|b|"),
// compared without case: the service accepts any case at login.
bool IsCreatorOrAssistant(const QString &userId, const QString &creator, const QString &assistantList);
// The entries of a "|a|b|" list, blanks dropped, in order.
QStringList BarListEntries(const QString &list);
// "|a|b|" for the entries, "|" alone for none.
QString BarListText(const QStringList &entries);
// The list edit of the list dialog: `current` without every entry of
// `removed` (compared without case). Entries added to the room's list since
// the dialog opened are kept.
QString RemoveFromBarList(const QString &current, const QStringList &removed);

// ---- room list -----------------------------------------------------------------
// Icon index of a room's row: 0 when the name holds "X", else 1 while a live
// lesson runs, else 3 for a "股票" room, 2 for a "期货" room, 4 otherwise.
int RoomIconIndex(const QString &roomName, bool haveCourse);

// How the user gets into a room from the list.
struct TEntryPlan {
    bool Blocked = false;     // on the room's black list
    bool AskPassword = false; // the password prompt comes first
    bool GetBox = false;      // ask for the box subscription
};
TEntryPlan PlanRoomEntry(const TMeInfo &me, const TRoomItem &room);

// Room-list menu by user type.
struct TRoomListMenu {
    bool Edit = false;
    QString EditCaption;      // "编辑专家课堂" or, for experts, "设置今日主题"
    bool DeleteCreate = false;
};
TRoomListMenu RoomListMenuFor(int userType);

// ---- room window ---------------------------------------------------------------
// What UpdateControl shows for the user's type and role in the room.
struct TRoomView {
    bool CustomerView = false; // composer and notice editor hidden, disclaimer shown
    bool ExpertGroup = true;   // "访问专家"
    bool MessageWeibo = false; // "微博" beside the message input
    bool MusicReady = false;
};
TRoomView RoomViewFor(int userType, bool isCreator, bool isAssistant);

// Staff, the creator and the assistants see the box in full.
bool HasFullBoxAccess(int userType, bool isCreatorOrAssistant);

// Label of a member for the expert choice: "[" role "]" nickname.
QString MemberRoleLabel(int userType, bool isAssistant, const QString &nickName);

// The member menu of a room's user list.
struct TMemberMenu {
    bool Offered = false;       // the menu opens at all
    bool SetAssistant = false;  // "设为助理"
    bool Kick = false;          // "踢出互动区"
    bool ViewBlackList = true;  // "查看黑名单"
    bool ViewAssistants = true; // "查看助理列表"
};
// selectedType 0 = no user selected. `lastViewAssistants` is the visibility
// the item had before (it keeps it in the cases the rule leaves open).
TMemberMenu MemberMenuFor(int ownType, bool ownIsAssistant, const QString &ownId, int selectedType,
                          const QString &selectedId, bool selectedIsAssistant, bool lastViewAssistants);

// Shown name of a private room line (IT_AloneMes).
QString AloneMessageName(int ownType, const QString &ownId, const QString &fromUser, int fromType,
                         const QString &fromNickName, const QString &toNickName);

// The column tag of a message for the microblog.
QString ColumnTag(const QString &column);
// The microblog posts of a room message: the official one and, when the
// user has an own token, the teacher's one (empty otherwise).
struct TWeiboPosts {
    QString Official;
    QString Teacher;
};
TWeiboPosts BuildWeiboPosts(const TMeInfo &me, const QString &siteRoot, const QString &column,
                            const QString &input);

// ---- trade instructions ------------------------------------------------------------
struct TZhiLinFields {
    QString GoodsCode;  // TypeEN
    QString GoodsName;  // Type
    QString Unit;
    QString Contract;
    QString Position;   // percent, digits only
    QString Entry;
    QString Stop;
    QString Target;
    bool Open = true;   // "开仓" / "平仓"
};
// The shown instruction text ("ZhiLin").
QString BuildZhiLinText(const TZhiLinFields &f);
// The hidden parameters ("HeYue").
QString BuildHeYueText(const TZhiLinFields &f);
// ",多头", ",空头" or empty (entry or stop missing, or not a number).
QString LongShortWord(const QString &entry, const QString &stop);

// The box notice that goes with an instruction. The room name and the typed
// text are escaped; the typed text stands between ">* " and " *<".
QString BuildBoxNoticeHtml(const QString &roomName, const QString &typedText);
// The invitation a non-subscriber sees instead of a box-only instruction.
QString BoxInvitationHtml(int roomId);

} // namespace kirune
