/*
 * Defines the commands of the menu bar, tool bar and user-tree pop-up as one table and decides
 * which of them a user gets to see. The row makers fill in the fields for each kind of command,
 * MakeCommands lists the rows, and ShellCommands builds that list once and shares it. Rows are
 * tied together by name: a row's Parent is one of the three containers or the Name of a menu row.
 * CommandVisible first asks CommandAvailable whether the registry can serve the row, then applies
 * the pop-up rule or the user type and module filters.
 */
#include "shell/ui/ShellCommands.h"

#include "core/QmvAppClient.h"
#include "settings/LoginContext.h"
#include "settings/Settings.h"
#include "shell/notices/NoticeDialogs.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellPrograms.h"
#include "shell/ui/ShellRegistry.h"


#include <cstring>

namespace kirune {

// These texts serve as Parent values and are compared by content. No row carries one of them as
// its Name, which keeps the menu lookups below from going in circles.
const char *const kMenuBar = "menuZentavo";
const char *const kToolBar = "tbZentavo";
const char *const kTreePopup = "menuImUser";

// Maps a single user type to the bit used in the rows' masks, so that a rule can be tested with
// one "&". A type not listed, whatever its value, counts as UTS_Other.
unsigned UserTypeBit(int userType)
{
    switch (userType) {
    case USER_Customer: return UTS_Customer;
    case USER_Expert: return UTS_Expert;
    case USER_Service: return UTS_Service;
    case USER_Adviser: return UTS_Adviser;
    case USER_SuperAdmin: return UTS_SuperAdmin;
    default: return UTS_Other;
    }
}

bool TShellCommand::InTreePopup() const { return std::strcmp(Parent, kTreePopup) == 0; }

// ------------------------------------------------------------------ row makers

TShellCommand Menu(const char *name, const char *caption, int module, unsigned userTypes)
{
    TShellCommand c;
    c.Name = name;
    c.Parent = kMenuBar;
    c.Caption = caption;
    c.Module = module;
    c.UserTypes = userTypes;
    c.Kind = TCommandKind::Menu;
    return c;
}

// Module and user types keep the defaults of TShellCommand, since a separator has no caption or
// action of its own to restrict.
TShellCommand Separator(const char *name, const char *parent)
{
    TShellCommand c;
    c.Name = name;
    c.Parent = parent;
    c.Kind = TCommandKind::Separator;
    return c;
}

// Key holds the form class, which CommandAvailable looks up among the registered pages. The page
// caption is separate from the command's caption: "miWorldGp" reads "股票学院" in the menu but names
// its page "股票大世界".
TShellCommand Page(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                   const char *formClass, const char *pageCaption)
{
    TShellCommand c;
    c.Name = name;
    c.Parent = parent;
    c.Caption = caption;
    c.Module = module;
    c.UserTypes = userTypes;
    c.Kind = TCommandKind::Page;
    c.Key = formClass;
    c.PageCaption = pageCaption;
    return c;
}

// Key is looked up among the registry's actions, so the row stays unavailable until an action is
// registered under exactly this text.
TShellCommand Action(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                     const char *key)
{
    TShellCommand c;
    c.Name = name;
    c.Parent = parent;
    c.Caption = caption;
    c.Module = module;
    c.UserTypes = userTypes;
    c.Kind = TCommandKind::Action;
    c.Key = key;
    return c;
}

// The row carries its own function instead of a registry key, so it is available without
// registration unless Needs adds a condition. Some rows pass nullptr, so Run has to be checked
// before it is called.
TShellCommand Builtin(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                      TShellCommand::TRun run)
{
    TShellCommand c;
    c.Name = name;
    c.Parent = parent;
    c.Caption = caption;
    c.Module = module;
    c.UserTypes = userTypes;
    c.Kind = TCommandKind::Builtin;
    c.Run = std::move(run);
    return c;
}

// ------------------------------------------------------------------ the table

namespace {

// Registry hooks some rows need.
bool HasRoomList(const TShellRegistry &r) { return bool(r.CreateRoomList); }
bool HasTalkForms(const TShellRegistry &r) { return bool(r.CreateTalkForm); }
bool HasFileShareForms(const TShellRegistry &r) { return bool(r.CreateFileShareForm); }
bool HasPhoneCompose(const TShellRegistry &r) { return bool(r.ComposePhoneMessage); }

// The dialog collects room, type and content, and the callback hands them to the client. It
// captures the client pointer taken here, so a client must exist when this is called and still
// exist when the callback runs.
void SendNotice(TfrmMain &m, int noticeType)
{
    TQmvAppClient *client = m.Client();
    ShowInputNotice(noticeType, [client](int room, int type, const QString &content) { client->SendNotice(room, type, content); }, &m);
}

// ---- the tree pop-up's steps ----

void SendImTo(TfrmMain &m, const TCommandTarget &t)
{
    if (t.IsGroup || t.UserId.isEmpty()) return;
    // An expert is turned away from writing to a customer and pointed to the expert room instead.
    // A user who is not in the friend list cannot be checked this way, so the talk window opens
    // for them.
    const auto user = m.Client()->FindFriendInfoByID(t.UserId);
    if (user && user->UserType == USER_Customer && m.Client()->MeInfo()->UserType == USER_Expert) {
        ShowMessageBox(QStringLiteral("请进入专家课堂与客户直接交流！"), QStringLiteral("提示"), TMsgIcon::Error, false, &m);
        return;
    }
    m.ShowTalkForm(t.UserId, true);
}

// Collects the recipients and passes them to the registered compose function. A group node stands
// for every friend whose type equals the group's type; a user node stands for that one friend.
void SendPhoneTo(TfrmMain &m, const TCommandTarget &t)
{
    const auto compose = ShellRegistry().ComposePhoneMessage;
    if (!compose) return;
    // The records stay in the friend list; they are valid during the call.
    QList<const TMeInfo *> to;
    const TFriendList &friends = m.Client()->Friends();
    if (t.IsGroup) {
        for (int i = 0; i < friends.Count(); ++i)
            if (friends.At(i).UserType == t.GroupUserType) to.append(&friends.At(i));
    } else if (const TMeInfo *u = friends.Find(t.UserId)) {
        to.append(u);
    }
    // A group with no members still opens the composer with an empty list, whereas a single user
    // who is not in the friend list does nothing.
    if (t.IsGroup || !to.isEmpty()) compose(to);
}

// Works on one user only. The dialog supplies the reason, and the disconnect request goes out from
// its callback, not from here.
void ForceOffline(TfrmMain &m, const TCommandTarget &t)
{
    if (t.IsGroup) return;
    TQmvAppClient *client = m.Client();
    ShowDisConnectUser(t.UserId, t.NodeCaption,
                       [client](const QString &id, const QString &reason) { client->DisConnectUser(id, reason); }, &m);
}

std::vector<TShellCommand> MakeCommands()
{
    using T = TCommandTarget;
    const unsigned notCustomers = UTS_All & ~UTS_Customer;
    // A new row needs a unique name, because FindShellCommand returns the first match, and a
    // Parent that is a container or an existing menu name. The calls chained after a row maker
    // adjust that one row. Rows that open the same form class, such as "miWorldGp" and
    // "ToolButton4", are independent commands and can differ in visibility.
    return {
        // ---- "系统" ----
        Menu("miSystem", "系统"),
        Action("miPwdModify", "miSystem", "修改密码", MOD_Everyone, UTS_All, "TfrmPwdModify"),
        Action("miLoginPage", "miSystem", "登录界面设置", MOD_Everyone, UTS_All, "TfrmLoginPage").Hidden(),
        Separator("miSystemLine", "miSystem"),
        Builtin("miMyShare", "miSystem", "我的共享文件", MOD_Everyone, UTS_All,
                [](TfrmMain &m, const T &) { m.ShowFileShareForm(m.Client()->MeInfo()->UserId); })
            .Needs(HasFileShareForms),
        Builtin("N6", "miSystem", "重新登录", MOD_Everyone, UTS_All, [](TfrmMain &m, const T &) { m.ReConnect(); }),
        Action("miOperator", "miSystem", "用户管理", MOD_Operator, UTS_All, "TfrmOperator"),
        Action("miDept", "miSystem", "部门管理", MOD_Dept, UTS_All, "TfrmDept"),
        Action("miTeachTime", "miSystem", "排课管理", MOD_TeachTime, UTS_All, "TfTeachTime"),
        Page("miMessagesLog", "miSystem", "聊天记录", MOD_MessagesLog, UTS_All, "TfrmMessagesLog", "聊天记录"),
        Builtin("miQuit", "miSystem", "退出系统", MOD_Everyone, UTS_All, [](TfrmMain &m, const T &) { m.close(); }),

        // ---- "实时行情" ----
        Menu("miQuote", "实时行情"),
        Page("miGlobal", "miQuote", "全球实时指数", MOD_Everyone, UTS_All, "TfrmGlobal", "全球实时指数"),
        Page("miStocks", "miQuote", "证券实时行情", MOD_Everyone, UTS_All, "TfrmStocks", "证券实时行情"),
        Page("miFutures", "miQuote", "期货实时行情", MOD_Everyone, UTS_All, "TfrmFutures", "期货实时行情"),

        // ---- "金融学院" ----
        Menu("miCollege", "金融学院"),
        Page("miWorldGp", "miCollege", "股票学院", MOD_Everyone, UTS_All, "TfrmWorldGp", "股票大世界"),
        Page("miWorld", "miCollege", "期货学院", MOD_Everyone, UTS_All, "TfrmWorld", "期货大世界"),

        // ---- "微博": not for customers ----
        Menu("miWeibo", "微博", MOD_Everyone, notCustomers),
        Action("miWeiboSend", "miWeibo", "发送微博", MOD_Everyone, notCustomers, "WeiboSend"),
        Action("miWeiboAuth", "miWeibo", "授权微博", MOD_Everyone, notCustomers, "WeiboAuth"),

        // ---- "CRM平台" ----
        Menu("miCrm", "CRM平台", MOD_Crm),
        Page("miKnowledge", "miCrm", "客户直通车", MOD_Knowledge, UTS_All, "TfrmKnowledge", "客户直通车"),
        Action("miCustomer", "miCrm", "客户管理", MOD_Customer, UTS_All, "TfrmCustomer"),
        Action("miExpert", "miCrm", "专家管理", MOD_Expert, UTS_All, "TfrmExpert"),
        Page("miNavi", "miCrm", "导航管理", MOD_Navi, UTS_All, "TfrmNavi", "导航管理"),

        // ---- "设置" ----
        Menu("miSetting", "设置"),
        Builtin("miSysNotice", "miSetting", "发送系统通知", MOD_Everyone, UTS_Staff,
                [](TfrmMain &m, const T &) { SendNotice(m, NT_SystemHint); }),
        Builtin("miSysAnnounce", "miSetting", "发送系统公告", MOD_Everyone, UTS_Service,
                [](TfrmMain &m, const T &) { SendNotice(m, NT_System); }),
        Builtin("miRoomSound", "miSetting", "开启专家课堂声音提示", MOD_Everyone, UTS_All, nullptr).Checkable(),
        Builtin("miImSound", "miSetting", "开启一对一交流声音提示", MOD_Everyone, UTS_All, nullptr).Checkable(),
        Builtin("miOnlineHint", "miSetting", "开启上下线提示", MOD_Everyone, UTS_All, nullptr).Checkable(),
        Builtin("miMicroPhone", "miSetting", "耳麦测试", MOD_Everyone, UTS_All,
                [](TfrmMain &m, const T &) { StartShellProgram(TQZOption::MicroPhoneProgram(), {}, &m); }),

        // ---- "升级": an item of the menu bar itself ----
        Builtin("miUpdate", kMenuBar, "升级", MOD_Everyone, UTS_All,
                [](TfrmMain &m, const T &) { StartShellProgram(TQZOption::UpdateProgram(), {}, &m); }),

        // ---- "帮助" ----
        Menu("miHelp", "帮助"),
        Action("miAdv", "miHelp", "分享", MOD_Everyone, UTS_All, "TfrmAdv"),
        Builtin("miCalc", "miHelp", "计算器", MOD_Everyone, UTS_All,
                [](TfrmMain &m, const T &) { StartShellProgram(TQZOption::CalculatorProgram(), {}, &m); })
            .Shortcut("F8"),
        Page("miIntro", "miHelp", "服务指南", MOD_Everyone, UTS_All, "TfrmIntro", "服务指南"),
        Action("miAbout", "miHelp", "关于", MOD_Everyone, UTS_All, "TfrmAbout"),

        // ---- tool bar ----
        Page("btn3", kToolBar, "24小时新闻", MOD_Everyone, UTS_All, "TfrmNews", "24小时新闻").Icon("tool-news"),
        Builtin("ToolButton8", kToolBar, " 专家课堂", MOD_RoomList, UTS_All, [](TfrmMain &m, const T &) { m.OpenRoomListPage(); })
            .Needs(HasRoomList)
            .Icon("tool-rooms"),
        Page("btnfengcai", kToolBar, " 专家风采", MOD_Everyone, UTS_All, "TfrmExpertWeb", "专家风采").Icon("tool-experts"),
        Page("ToolButton10", kToolBar, " 专家专栏", MOD_Everyone, UTS_All, "TfrmWriterInfo", "专家专栏").Icon("tool-column"),
        Page("ToolButton9", kToolBar, " 专家藏金阁", MOD_Everyone, UTS_All, "TfrmWaipan", "专家藏金阁").Icon("tool-vault"),
        Page("ToolButton7", kToolBar, " Zenta商城", MOD_Everyone, UTS_All, "TfrmResearch", "Zenta商城").Icon("tool-shop"),
        Page("btn1", kToolBar, " 积分计划", MOD_Everyone, UTS_All, "TfrmJifen", "积分计划").Icon("tool-points"),
        Separator("ToolButton6", kToolBar),
        Page("ToolButton4", kToolBar, " 股票大世界", MOD_Everyone, UTS_All, "TfrmWorldGp", "股票大世界").Icon("tool-stocks").Hidden(),
        Page("btn2", kToolBar, " 期货大世界", MOD_Everyone, UTS_All, "TfrmWorld", "期货大世界").Icon("tool-futures").Hidden(),
        Builtin("btnWindow", kToolBar, " 显示客服", MOD_Everyone, UTS_All, [](TfrmMain &m, const T &) { m.ToggleLeftColumn(); })
            .Icon("tool-service"),

        // ---- user-tree pop-up ----
        Builtin("miSendIm", kTreePopup, "发送即时消息", MOD_Everyone, UTS_All, SendImTo)
            .NeverForCustomer(UTS_Expert)
            .Needs(HasTalkForms),
        Builtin("miSendPhone", kTreePopup, "发送手机短信", MOD_Everyone, UTS_Staff, SendPhoneTo)
            .Group(UTS_All & ~(UTS_Customer | UTS_Expert))
            .AlsoForCustomer(UTS_Adviser)
            .Needs(HasPhoneCompose),
        Builtin("miViewShare", kTreePopup, "查看共享文件", MOD_Everyone, UTS_All,
                [](TfrmMain &m, const T &t) { m.ShowFileShareForm(t.UserId); })
            .NeverForCustomer(UTS_Expert)
            .Needs(HasFileShareForms),
        Builtin("miForceOffline", kTreePopup, "强制对方下线", MOD_Everyone, UTS_Staff, ForceOffline),
        Action("miViewHistory", kTreePopup, "查看聊天记录", MOD_Everyone, UTS_All, "ImHistory"),
        Action("miAdviser", kTreePopup, "所属财富顾问", MOD_Everyone, UTS_None, "Adviser").AlsoForCustomer(UTS_Staff),
        Action("miLoginLog", kTreePopup, "查看上线记录", MOD_Everyone, UTS_Staff, "LoginLog").AlsoForCustomer(UTS_Adviser),
        Builtin("miGetCms", kTreePopup, "订阅交易指令", MOD_Everyone, UTS_All, nullptr).Hidden(),
    };
}

} // namespace

const std::vector<TShellCommand> &ShellCommands()
{
    // Built on the first call and constant afterwards, so references and pointers to rows,
    // including those from FindShellCommand, stay valid while the program runs.
    static const std::vector<TShellCommand> all = MakeCommands();
    return all;
}

// Compares the whole name, case included, and gives null when no row has it.
const TShellCommand *FindShellCommand(QStringView name)
{
    for (const TShellCommand &c : ShellCommands())
        if (name == QLatin1StringView(c.Name)) return &c;
    return nullptr;
}

// ------------------------------------------------------------------ visibility

bool CommandAvailable(const TShellCommand &c, const TShellRegistry &r)
{
    // Availability leaves the user out of account: it asks whether the row is switched on and
    // whether something is registered to carry it out. A hidden row fails first, even if its page
    // or action exists.
    if (c.HiddenInForm) return false;
    if (c.NeedsHook && !c.NeedsHook(r)) return false;
    switch (c.Kind) {
    case TCommandKind::Page: return r.HasPage(QString::fromLatin1(c.Key));
    case TCommandKind::Action: return r.HasAction(QString::fromLatin1(c.Key));
    case TCommandKind::Menu:
        // A menu is available as soon as one of its items is. Separators are skipped because they
        // always count as available and would keep an otherwise empty menu alive. "miWeibo" thus
        // needs "WeiboSend" or "WeiboAuth" to be registered, while "miSystem" always has "miQuit".
        // The recursion goes one level deep, as menus sit only on the menu bar.
        for (const TShellCommand &item : ShellCommands())
            if (std::strcmp(item.Parent, c.Name) == 0 && item.Kind != TCommandKind::Separator
                && CommandAvailable(item, r))
                return true;
        return false;
    case TCommandKind::Separator:
    case TCommandKind::Builtin: return true;
    }
    return true;
}

// T is the type of the user who is logged in and U that of the selected user; U matters only when
// a user node is selected. With nothing selected, no pop-up command is allowed.
bool PopupRuleAllows(const TShellCommand &c, TTreeSelection sel, int T, int U)
{
    const unsigned me = UserTypeBit(T);
    switch (sel) {
    case TTreeSelection::None: return false;
    case TTreeSelection::Group: return (c.OnGroup & me) != 0;
    case TTreeSelection::User: {
        const bool customer = U == USER_Customer;
        // The ban is tested before the permissions, so it wins: an expert bit in NotForCustomer
        // refuses an expert on a customer even when UserTypes includes experts, while the same
        // expert on an adviser is still judged by UserTypes.
        if (customer && (c.NotForCustomer & me)) return false;
        // ForCustomer only adds to UserTypes. A type missing from UserTypes can still use the
        // command on a customer, but not on anyone else.
        return (c.UserTypes & me) || (customer && (c.ForCustomer & me));
    }
    }
    return false;
}

bool CommandVisible(const TShellCommand &c, const TShellRegistry &r, const TCommandContext &ctx)
{
    // This comes first for every kind of row, so a menu without a single available item is gone
    // before the rules for menus below are reached.
    if (!CommandAvailable(c, r)) return false;
    const unsigned me = UserTypeBit(ctx.UserType);

    // Pop-up rows are settled here by the two user types alone; the module list never applies to
    // them, nor does the exception for the time before login.
    if (c.InTreePopup()) return PopupRuleAllows(c, ctx.Selection, ctx.UserType, ctx.SelectedUserType);

    // Before login the user type is not known yet: only availability counts.
    if (ctx.UserType != 0 && !(c.UserTypes & me)) return false;

    if (c.Kind == TCommandKind::Menu) {
        // A top-level menu stays even when none of its items is offered;
        // only a menu with a module number of its own ("CRM平台") is shown
        // by its items once the module list filters them.
        if (!ctx.FilterModules || c.Module == MOD_Everyone) return true;
        // The menu's own module number is not looked up in the list. With filtering on, "miCrm"
        // shows if at least one of its items passes this same function, which means it is
        // available, allowed for the user type and has its module in the list.
        for (const TShellCommand &item : ShellCommands())
            if (std::strcmp(item.Parent, c.Name) == 0 && item.Kind != TCommandKind::Separator
                && CommandVisible(item, r, ctx))
                return true;
        return false;
    }
    // Module numbers filter the items of the menus and the tool bar (menu
    // lines excepted); the menu bar's own entries are not filtered.
    const bool menuLine = c.Kind == TCommandKind::Separator && std::strcmp(c.Parent, kToolBar) != 0;
    // A direct entry of the menu bar such as "miUpdate" passes unfiltered, and so does a line
    // inside a menu, but a tool-bar separator is checked like a button. Rows with MOD_Everyone are
    // not exempt here; InModuleList decides about them too.
    if (ctx.FilterModules && std::strcmp(c.Parent, kMenuBar) != 0 && !menuLine
        && !InModuleList(c.Module, ctx.Modules))
        return false;
    return true;
}

} // namespace kirune
