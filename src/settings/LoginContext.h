#pragma once
// Process-wide values that describe the running application and the user
// who is logged in, for the windows that do not talk to the application
// client themselves (back office, web pages, trade helper, small dialogs).
//
// The login dialog fills AppVersion, PartnerName, StartPage, LoginTimes and
// WebHost when it opens; the main window fills the rest after every login
// (FillFromUser). Everything starts empty, 0 or false. Main thread only.
#include <QString>

namespace kirune {

// Module codes: each the tag of a main-window command, a room-window check
// box or a trade-helper button. A module list is these codes in decimal
// joined by ","; lists saved by the permission dialog begin with "0".
enum TModuleCode {
    MC_Uncoded = 0,        // every uncoded tool-bar button and menu item
    MC_UserManage = 1,     // "用户管理"
    MC_ExpertRoom = 8,     // tool-bar button " 专家课堂"
    MC_DeptManage = 9,     // "部门管理"
    MC_CrmMenu = 20,       // the "CRM平台" menu itself
    MC_CustomerManage = 21,// "客户管理"
    MC_ExpertManage = 23,  // "专家管理"
    MC_NavManage = 26,     // "导航管理"
    MC_CustomerPages = 27, // "客户直通车"
    MC_TradeModel = 80,    // room window check box "关联交易模型"
    MC_PlaceOrder = 81,    // "下单" in the trade helper
    MC_Schedule = 91,      // "排课管理"
    MC_ChatRecords = 92,   // "聊天记录"
};

// True when code equals one element of the comma-separated list, compared as
// whole texts ("8" is not in "80,81"; "81" is). An empty list holds nothing.
bool InCommaList(const QString &code, const QString &list);
// InCommaList of the code written in decimal.
bool InModuleList(int code, const QString &modules);

constexpr int kUserTypeSuperAdmin = 99;

struct TLoginContext {
    // Filled before and by the login dialog.
    QString AppVersion;   // "1.4.9"
    QString PartnerName;  // Local.ini [Login] Partner + " ", or empty
    int StartPage = 0;    // Local.ini [Login] Start (1..3)
    int LoginTimes = 0;   // Local.ini [Login] times
    QString WebHost;      // QZOption.ini [Server] host

    // Filled by the main window after every login.
    QString AppTitle;     // PartnerName + "ZentavoTrade " (or "ZentavoTrade【白金版】 ")
    QString CurOperID;    // the logged-in account
    QString CurOperName;
    int CurUserType = 0;
    bool CurIsAdmin = false; // user type 99
    QString CurDeptID;    // empty for type 99
    QString CurDeptName;  // empty for type 99
    QString CurModules;   // module list
    QString PhotoFtpUser; // from the settings
    QString PhotoFtpPassword;
    int PhotoFtpPort = 0; // QZOption.ini [PhotoFtp] Port, 21 by default

    // Reads what the login dialog reads: Partner (with one blank appended
    // when not blank; empty otherwise), Start, times and WebHost.
    void LoadLoginSettings();

    // What the main window puts here after a login. For type 99 the user is
    // the administrator and has no department. The photo FTP account comes
    // from the settings.
    void FillFromUser(const QString &userId, const QString &operName, int userType, const QString &deptId,
                      const QString &deptName, const QString &modules, bool ibTeach);

    // InModuleList(code, CurModules).
    bool HasModule(int code) const;

    // "http://" + WebHost + port and path, e.g. WebUrl(":81/Reg.aspx"); the
    // port comes from the settings (TQZOption::HostAddress).
    QString WebUrl(const QString &portAndPath) const;

    // Back to the starting state (empty, 0, false).
    void Clear() { *this = TLoginContext(); }
};

// The one login context of the process.
TLoginContext &LoginContext();

} // namespace kirune
