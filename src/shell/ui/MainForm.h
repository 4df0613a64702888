#pragma once
// The main window: the program's hub. It owns the application client, shows
// the tool bar, menus, status bar, the left column with the department
// notice and the user tree, the page control with the room list and the
// information pages, and the news ticker. It runs the login, keeps the
// connection alive (reconnection cycle) and handles the server events that
// belong to no room.
#include "settings/Settings.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/ShellRules.h"

#include <QHash>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace kirune {

class IFileShareForm;
class TDeptNoticePane;
class TNewsTickerPane;
class IRoomListForm;
class ITalkForm;
class TQmvAppClient;
struct TMeInfo;
struct TMessageItem;
struct TPhoneMesItem;
struct TRoomItem;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Runs the login dialog and, after a successful login, prepares the
    // window (settings, room list, permissions). False when the dialog was
    // closed without a login: the program must end.
    bool Start();

    TQmvAppClient *Client() const { return FClient.get(); }
    TfrmLogin *LoginForm() const { return FLogin.data(); }

    // ---- controls ----
    QToolBar *tbZentavo = nullptr;
    QAction *btn3 = nullptr, *ToolButton8 = nullptr, *btnfengcai = nullptr, *ToolButton10 = nullptr,
            *ToolButton9 = nullptr, *ToolButton7 = nullptr, *btn1 = nullptr, *ToolButton6 = nullptr,
            *ToolButton4 = nullptr, *btn2 = nullptr, *btnWindow = nullptr;

    QMenu *miSystem = nullptr, *miQuote = nullptr, *miCollege = nullptr, *miWeibo = nullptr,
          *miCrm = nullptr, *miSetting = nullptr, *miHelp = nullptr;
    QAction *miUpdate = nullptr; // "升级", a top-level item of its own
    QAction *miPwdModify = nullptr, *miLoginPage = nullptr, *N6 = nullptr, *miOperator = nullptr,
            *miDept = nullptr, *miTeachTime = nullptr, *miMessagesLog = nullptr, *miQuit = nullptr;
    QAction *miGlobal = nullptr, *miStocks = nullptr, *miFutures = nullptr;
    QAction *miWorldGp = nullptr, *miWorld = nullptr;
    QAction *miWeiboSend = nullptr, *miWeiboAuth = nullptr;
    QAction *miKnowledge = nullptr, *miCustomer = nullptr, *miExpert = nullptr, *miNavi = nullptr;
    QAction *miSysNotice = nullptr, *miSysAnnounce = nullptr, *miRoomSound = nullptr,
            *miImSound = nullptr, *miOnlineHint = nullptr, *miMicroPhone = nullptr;
    QAction *miAdv = nullptr, *miCalc = nullptr, *miIntro = nullptr, *miAbout = nullptr;

    QWidget *PlLeft = nullptr;
    QGroupBox *GbSystem = nullptr;
    QPushButton *btnGbSystemClose = nullptr;
    QToolBox *GroupBar = nullptr;
    TDeptNoticePane *WebDeptNotice = nullptr;
    QGroupBox *GbUserList = nullptr;
    QLineEdit *edtSearch = nullptr;
    QTreeWidget *TreeUserList = nullptr;
    QListWidget *ListBoxSearch = nullptr;
    QTabWidget *MainPageControl = nullptr;
    TNewsTickerPane *WebSysNotice = nullptr;
    QFrame *PlTryConnectWait = nullptr;
    QLabel *lbTryConnectHint = nullptr;
    QPushButton *BtnConnect = nullptr;
    QTimer *tmrTryConnect = nullptr;
    QMenu *menuImUser = nullptr;
    QAction *miSendIm = nullptr, *miSendPhone = nullptr, *miViewShare = nullptr,
            *miForceOffline = nullptr, *miViewHistory = nullptr, *miAdviser = nullptr,
            *miLoginLog = nullptr, *miGetCms = nullptr;
    QLabel *StatusPanel(int index) const;

    // ---- state ----
    int FTryConnectTimes = 99;
    bool FQuitFlag = false;
    Qt::WindowStates NowWindowState = Qt::WindowMaximized;
    TFontSetting IMMessageFont;
    QHash<QString, QTreeWidgetItem *> FGroupNodeList; // user type as text -> group node

    // ---- operations ----
    void ShowLogin();
    void AfterLogin();
    void UpdateStatusInfo();
    void SetMenuByUserType(int userType);
    void ApplyModulePermissions();
    void LoadUserSettings();
    void SaveUserSettings();

    void ClearUserTree();
    void BuildUserTree(const QString &friendList);
    QTreeWidgetItem *AddGroupNode(int userType, const QString &name);
    void AddUserNode(int userType, TMeInfo *record);
    void UpdateGroupCounts();
    void SearchUsers(const QString &text);
    static TMeInfo *NodeRecord(QTreeWidgetItem *node);
    static void SetNodePicture(QTreeWidgetItem *node, int picture);
    static int NodePicture(QTreeWidgetItem *node);

    void OpenChildForm(const QString &formClass, const QString &caption);
    bool FindPageByCaption(const QString &caption);
    void OpenRoomListPage();
    IRoomListForm *RoomList() const;

    ITalkForm *FindTalkForm(const QString &userId);
    ITalkForm *ShowTalkForm(const QString &userId, bool userInitiated);
    void RemoveTalkForm(ITalkForm *form);
    IFileShareForm *FindFileShareForm(const QString &userId);
    IFileShareForm *ShowFileShareForm(const QString &userId);
    void RemoveFileShareForm(IFileShareForm *form);

    // The room list asks for a new room: the creation dialog for the user's type.
    void CreateNewRoom();
    void CreateSendImgThread(int uploadType, int roomId, const QString &userId,
                             const QString &saveName, const QString &fileName);
    // Completion messages of the upload worker.
    Q_INVOKABLE void ImageUploaded(const QString &md5Name, int roomId);              // 2025
    Q_INVOKABLE void IMImageUploaded(const QString &md5Name, const QString &toUserId); // 2026

    void ReConnect();          // "重新连接" and "重新登录"
    void TryConnectTimer();    // one step of the reconnection cycle
    void ConnectionLost();
    void UpdateTreePopup();    // visibility of the tree pop-up items

    // ---- event handlers bound to the client ----
    void DoLogin(int errorId);
    void DoImFriendList(const QString &friendList);
    void DoDisConnect();
    void DoHeartbeat(bool isConnect);
    void DoUserState(int userType, int userCountOnline, const QString &userId,
                     const QString &nickName, bool isOnline);
    void DoRecImSendMes(const TMessageItem &item);
    void DoIMImageUploadEnd(const QString &fromUserId, const QString &toUserId, const QString &md5);
    void DoRecPhoneMes(const TPhoneMesItem &item);
    void DoPhoneSendMes(const TPhoneMesItem &item);
    void DoRecNotice(int roomId, int noticeType, const QString &content);
    void DoCreateRoom(std::unique_ptr<TRoomItem> room, const QString &errorInfo);
    void DoDisConnectUser(const QString &reason);
    void DoDecreaseCmsCount();
    void DoAddUserToImUserList(TMeInfo *record);
    void DoGetSeconds(const QString &seconds);

    // Ends the program (the real one quits the event loop; tests replace it).
    static void SetTerminateHook(std::function<void()> hook);
    static void TerminateApplication();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateToolBar();
    void CreateLeftColumn();
    void CreateTreePopup();
    void BindClientEvents();
    void HideUnavailableCommands();
    QAction *AddPageAction(QMenu *menu, const QString &caption, int tag, const QString &formClass,
                           const QString &pageCaption);
    QAction *AddModalAction(QMenu *menu, const QString &caption, int tag, const QString &key);
    void CenterTryConnectPanel();
    void UpdatePageTabs(int index);
    void ClosePage(int index);
    void ToggleLeftColumn();
    void QuitSteps();
    void ShowDeptNotice(const QString &html);
    void TreeMenuAction(QAction *action);
    QTreeWidgetItem *GroupOf(QTreeWidgetItem *node) const;
    QString FormClassOf(QAction *a) const;

    std::unique_ptr<TQmvAppClient> FClient;
    QPointer<TfrmLogin> FLogin;
    QPointer<QWidget> FRoomListWidget;
    IRoomListForm *FRoomList = nullptr;
    QList<ITalkForm *> FTalkFormList;
    QList<IFileShareForm *> FFileShareFormList;
    mutable QMutex FTalkLock;
    mutable QMutex FFileShareLock;
    QList<QLabel *> FStatusPanels;
    QList<QAction *> FAllMenuItems;
    bool FQuitConfirmed = false;
    bool FSearchHintShown = true;
};

// The process-wide main window (null before creation and after destruction).
TfrmMain *MainForm();

} // namespace kirune
