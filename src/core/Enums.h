#pragma once
// Named values shared by the client and the local service: user types, login
// answer codes, module numbers of the menus and buttons, notice types, and the
// version numbers of the protocol and of the program. Use these names instead
// of bare numbers on both sides of the wire.
#include "core/Version.h"

namespace kirune {

// User types carried in "usertype", "fromusertype" and "tousertype".
enum TUserType : int {
    USER_Customer = 1,
    USER_Expert = 2,
    USER_Service = 3,   // customer-service staff
    USER_Adviser = 4,   // wealth adviser
    USER_SuperAdmin = 99,
};

// Customer-service staff and the super administrator: the users who manage
// rooms, send system notices and see every contact of their scope.
constexpr bool IsStaffType(int userType) { return userType == USER_Service || userType == USER_SuperAdmin; }

// "errorid" of the login answer (10018).
enum TLoginError : int {
    LE_Ok = 0,
    LE_AlreadyLoggedIn = 1,
    LE_ServerError = 2,
    LE_Unreachable = 3,   // set by the client itself when no connection is made
    LE_VersionTooOld = 4, // the client starts its updater
    LE_WrongPassword = 5, // unknown account or wrong password
    LE_Barred = 6,        // the account may not log in
    LE_TlsRefused = 7,    // set by the client itself: the secure connection failed its handshake or verification
};

// Module numbers of the login answer's "enummodule" list (comma separated).
// A menu item or tool-bar button with module number N is offered when "N" is
// in the list; MOD_Everyone ("0") covers the commands every user has.
enum TModule : int {
    MOD_Everyone = 0,
    MOD_Operator = 1,     // "用户管理"
    MOD_RoomList = 8,     // " 专家课堂"
    MOD_Dept = 9,         // "部门管理"
    MOD_Crm = 20,         // the "CRM平台" menu
    MOD_Customer = 21,    // "客户管理"
    MOD_Expert = 23,      // "专家管理"
    MOD_Navi = 26,        // "导航管理"
    MOD_Knowledge = 27,   // "客户直通车"
    MOD_TeachTime = 91,   // "排课管理"
    MOD_MessagesLog = 92, // "聊天记录"
};

// "noticetype" of a notice (10008).
enum TNoticeType : int {
    NT_Room = 2,         // a room's notice
    NT_System = 3,       // system announcement (replaces the department notice)
    NT_RoomOther = 4,    // a room's notice, shown like type 2
    NT_Box = 5,          // an expert's box notice
    NT_SystemHint = 99,  // system hint, a popup only
};

// The "version" every envelope carries. The service answers a login whose
// envelope carries less than its [Chat] MinVersion with LE_VersionTooOld.
constexpr int kProtocolVersion = 50;

// The program's version ("1.4.9"), from the build's project version.
constexpr const char *kAppVersion = KIRUNE_APP_VERSION;

} // namespace kirune
