#pragma once
// The main window's commands in one table: every main-menu item, tool-bar
// button and user-tree pop-up item is one row of ShellCommands() (in
// ShellCommands.cpp), and CommandVisible() alone decides whether a row is
// offered. The main window builds its menus, tool bar and pop-up from the
// rows in table order and runs a row's action when it is triggered.
//
// A new window is one row plus its registration in ShellRegistry():
//
//   Page("miNews", "miQuote", "新闻", MOD_Everyone, UTS_All, "TfrmNews", "新闻"),
//       opens the child page "TfrmNews" (ShellRegistry().ChildPages) on a tab
//       captioned "新闻"; offered only when that page is registered.
//   Action("miCustomer", "miCrm", "客户管理", MOD_Customer, UTS_All, "TfrmCustomer"),
//       runs ShellRegistry().Actions["TfrmCustomer"] with the main window as owner.
//   Builtin("N6", "miSystem", "重新登录", MOD_Everyone, UTS_All, [](TfrmMain &m, const TCommandTarget &) { m.ReConnect(); }),
//       runs the main window's own step; .Needs(pred) when it depends on a
//       registry hook (the room list, talk windows ...).
//
// Columns of every row:
//   Name       object name of the row's QAction (menus: of the QMenu); tests
//              and other windows find the command by it (TfrmMain::Command).
//   Parent     where it goes: kMenuBar for the top-level menus and top-level
//              items, a menu's Name for its items, kToolBar, kTreePopup.
//   Caption    the text shown (UTF-8).
//   Module     module number (TModule): after login the row is offered only
//              when the number is in the user's module list ("0" for
//              MOD_Everyone); the super administrator is not filtered, and
//              neither are top-level menus: they stay even when none of their
//              items is offered, except a menu with a module number of its
//              own ("CRM平台"), which shows when any of its items does.
//   UserTypes  the user types (UTS_*) that see it.
//   Kind, Key, PageCaption, Run   what it does (see TCommandKind).
// Optional, set with the chained setters: Hidden() (never offered), Checkable()
// (a tick item, ticked at start), Icon() (tool-bar picture: a ProductIcon key), Shortcut(),
// Needs() (a registry hook that must be present).
//
// Tree pop-up rows use two more columns: OnGroup (user types offered the item
// on a group node) and, on a user node, ForCustomer / NotForCustomer (user
// types who additionally get, or never get, the item when the selected user is
// a customer). UserTypes there is who gets it on any user node.
#include "core/Enums.h"
#include "shell/ui/ShellRules.h"

#include <QString>

#include <functional>
#include <vector>

namespace kirune {

class TfrmMain;
struct TShellRegistry;

// Sets of user types, one bit each.
enum TUserTypeSet : unsigned {
    UTS_None = 0,
    UTS_Customer = 1u << 0,
    UTS_Expert = 1u << 1,
    UTS_Service = 1u << 2,
    UTS_Adviser = 1u << 3,
    UTS_SuperAdmin = 1u << 4,
    UTS_Other = 1u << 5, // a type that is none of the five
    UTS_Staff = UTS_Service | UTS_SuperAdmin,
    UTS_All = UTS_Customer | UTS_Expert | UTS_Service | UTS_Adviser | UTS_SuperAdmin | UTS_Other,
};
// The bit of a user type (UTS_Other for a type that is none of the five).
unsigned UserTypeBit(int userType);

// Where the main window puts a row.
extern const char *const kMenuBar;   // "menuZentavo"
extern const char *const kToolBar;   // "tbZentavo"
extern const char *const kTreePopup; // "menuImUser"

enum class TCommandKind {
    Menu,      // a top-level menu; its items name it as Parent
    Separator, // a line (tool bar, menu)
    Page,      // child page: Key = form class in ShellRegistry().ChildPages, PageCaption = tab caption
    Action,    // Key = ShellRegistry().Actions key; run with the main window as owner
    Builtin,   // Run does the main window's own step
};

// What a command acts on: nothing for menus and the tool bar; the selected
// node for the tree pop-up.
struct TCommandTarget {
    bool IsGroup = false;
    int GroupUserType = 0;  // group node: its user type
    QString UserId;         // user node: the user's ID
    QString NodeCaption;    // user node: the node's caption
};

struct TShellCommand {
    using TRun = std::function<void(TfrmMain &, const TCommandTarget &)>;
    using TNeeds = bool (*)(const TShellRegistry &);

    const char *Name = "";
    const char *Parent = "";
    const char *Caption = "";
    int Module = MOD_Everyone;
    unsigned UserTypes = UTS_All;
    TCommandKind Kind = TCommandKind::Builtin;
    const char *Key = "";
    const char *PageCaption = "";
    TRun Run;
    TNeeds NeedsHook = nullptr;
    bool HiddenInForm = false;
    bool IsCheckable = false;
    const char *IconKey = "";   // ProductIcon key of the tool-bar picture
    const char *Keys = "";      // shortcut, e.g. "F8"
    // tree pop-up only
    unsigned OnGroup = UTS_None;
    unsigned ForCustomer = UTS_None;
    unsigned NotForCustomer = UTS_None;

    TShellCommand &Hidden() { HiddenInForm = true; return *this; }
    TShellCommand &Checkable() { IsCheckable = true; return *this; }
    TShellCommand &Icon(const char *iconKey) { IconKey = iconKey; return *this; }
    TShellCommand &Shortcut(const char *keys) { Keys = keys; return *this; }
    TShellCommand &Needs(TNeeds pred) { NeedsHook = pred; return *this; }
    TShellCommand &Group(unsigned userTypes) { OnGroup = userTypes; return *this; }
    TShellCommand &AlsoForCustomer(unsigned userTypes) { ForCustomer = userTypes; return *this; }
    TShellCommand &NeverForCustomer(unsigned userTypes) { NotForCustomer = userTypes; return *this; }

    QString CaptionText() const { return QString::fromUtf8(Caption); }
    bool InTreePopup() const;
};

// Row makers, one per kind.
TShellCommand Menu(const char *name, const char *caption, int module = MOD_Everyone, unsigned userTypes = UTS_All);
TShellCommand Separator(const char *name, const char *parent);
TShellCommand Page(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                   const char *formClass, const char *pageCaption);
TShellCommand Action(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                     const char *key);
TShellCommand Builtin(const char *name, const char *parent, const char *caption, int module, unsigned userTypes,
                      TShellCommand::TRun run);

// Every command, in the order the menus, tool bar and pop-up show them.
const std::vector<TShellCommand> &ShellCommands();
const TShellCommand *FindShellCommand(QStringView name);

// What visibility depends on besides the row.
struct TCommandContext {
    int UserType = 0;        // 0 before login: the user type is not checked yet
    QString Modules;         // the login answer's module list
    bool FilterModules = false; // after login, except for the super administrator
    // tree pop-up
    TTreeSelection Selection = TTreeSelection::None;
    int SelectedUserType = 0;
};

// Whether the row's window is there: its page or action registered, its hook
// present. A row hidden in the form is never available.
bool CommandAvailable(const TShellCommand &c, const TShellRegistry &registry);

// The pop-up columns alone: whether user type T gets the row on the
// selected node (U = the selected user's type).
bool PopupRuleAllows(const TShellCommand &c, TTreeSelection sel, int T, int U);

// The one visibility rule: available, for this user type, in the module list,
// and for pop-up rows right for the selected node. A top-level menu is
// visible for its user types whatever its items; the "CRM平台" menu (a module
// number of its own) only while one of its items is.
bool CommandVisible(const TShellCommand &c, const TShellRegistry &registry, const TCommandContext &ctx);

} // namespace kirune
