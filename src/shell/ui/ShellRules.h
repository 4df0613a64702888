#pragma once
// The main window's rules that do not need a window: which groups a user's
// tree has, how nodes and groups are captioned, which pop-up items a user
// may use, who gets online and offline hints, the greeting and the welcome
// page after login, and the box-notice rule for non-subscribers.
#include <QList>
#include <QString>

namespace kirune {

struct TGroupDef {
    int UserType;
    QString Name;
};

// The groups of the user tree, in order, for the current user's type.
// Unknown types get no group.
QList<TGroupDef> GroupsForUserType(int currentUserType);

// "(" Deptid ")" NickName "[" UserId "]" for an administrator, else
// NickName "[" UserId "]".
QString UserNodeCaption(int currentUserType, const QString &deptId, const QString &nickName,
                        const QString &userId);

// The text before the first "[" + "[online/total]".
QString GroupCaptionWithCounts(const QString &caption, int online, int total);

struct TPopupVisibility {
    bool SendIm = false;       // "发送即时消息"
    bool SendPhone = false;    // "发送手机短信"
    bool ViewShare = false;    // "查看共享文件"
    bool ForceOffline = false; // "强制对方下线"
    bool ViewHistory = false;  // "查看聊天记录"
    bool Adviser = false;      // "所属财富顾问"
    bool LoginLog = false;     // "查看上线记录"
    bool operator==(const TPopupVisibility &o) const;
};

enum class TTreeSelection { None, Group, User };

// T = current user type, U = selected user's type.
TPopupVisibility PopupVisibilityFor(TTreeSelection sel, int T, int U);

// Whether a user of type `currentUserType` gets a hint when a friend of type
// `userType` comes online (`online`) or goes offline.
bool WantsStateHint(int currentUserType, int userType, bool online);

// The online/offline hint page.
QString BuildStateHintHtml(const QString &typeName, const QString &userId, const QString &nickName,
                           bool online);

// The greeting by the hour of the server time "yyyy-mm-dd hh:mm:ss"; text
// that does not parse counts as hour 0.
QString GreetingForServerTime(const QString &sysTime);

QString BuildWelcomeHtml(const QString &userId, const QString &role, int jifen, int money,
                         const QString &loginDate);

// The box-notice rule: the part framed by ">*" and "*<" is replaced by the
// gift line for users who have not subscribed.
QString WithholdBoxContent(const QString &content);


} // namespace kirune
