#pragma once
// The main window: the program's hub. It owns the application client, shows
// the tool bar, menus, status bar, the left column with the department
// notice and the user tree, the page control with the room list and the
// information pages, and the news ticker. It runs the login, keeps the
// connection alive (reconnection cycle) and handles the server events that
// belong to no room.
//
// Menus, tool-bar buttons and the tree pop-up come from the command table
// (ShellCommands.h); Command(name) finds one by its object name. The widgets
// themselves are private; tests find them by object name ("TreeUserList",
// "edtSearch", "ListBoxSearch", "MainPageControl", "PlLeft",
// "PlTryConnectWait", "lbTryConnectHint", "BtnConnect", "tmrTryConnect").
#include "settings/Settings.h"
#include "shell/ui/KeyedWindows.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/ShellCommands.h"
#include "shell/ui/ShellRules.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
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
class TReconnectPanel;
class TUserTreePanel;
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

    // ---- commands ----
    // The menu item, tool-bar button or pop-up item of a command table row by
    // its name ("miCustomer", "btn3", "miSendIm"; a menu gives its menu
    // action, "miCrm"); null for an unknown name.
    QAction *Command(QStringView name) const;
    // The three tick items of "设置".
    bool RoomSoundOn() const;   // "开启专家课堂声音提示"
    bool ImSoundOn() const;     // "开启一对一交流声音提示"
    bool OnlineHintOn() const;  // "开启上下线提示"
    QLabel *StatusPanel(int index) const;

    // ---- state ----
    int TryConnectTimes() const;
    bool IsQuitting() const { return FQuitFlag; }
    // The window state the room window's screen capture saves and restores.
    Qt::WindowStates NowWindowState = Qt::WindowMaximized;
    // The user's one-to-one message font, copied by every talk window.
    TFontSetting IMMessageFont;

    // ---- operations ----
    void ShowLogin();
    void AfterLogin();
    void UpdateStatusInfo();
    // Shows and hides every command for the current user (type and modules).
    void UpdateCommands();
    void LoadUserSettings();
    void SaveUserSettings();

    // The user tree (TUserTreePanel) built from a friend list text, and the
    // head picture of one of its nodes.
    void BuildUserTree(const QString &friendList);
    static int NodePicture(QTreeWidgetItem *node);

    void OpenChildForm(const QString &formClass, const QString &caption);
    bool FindPageByCaption(const QString &caption);
    void OpenRoomListPage();
    IRoomListForm *RoomList() const;
    void ToggleLeftColumn();

    // Talk and shared-file windows, one per user ID (TKeyedWindows).
    ITalkForm *FindTalkForm(const QString &userId);
    ITalkForm *ShowTalkForm(const QString &userId, bool userInitiated);
    void RemoveTalkForm(ITalkForm *form);
    IFileShareForm *FindFileShareForm(const QString &userId);
    IFileShareForm *ShowFileShareForm(const QString &userId);

    // The room list asks for a new room: the creation dialog for the user's type.
    void CreateNewRoom();
    void CreateSendImgThread(int uploadType, int roomId, const QString &userId,
                             const QString &saveName, const QString &fileName);
    // Completion messages of the upload worker.
    Q_INVOKABLE void ImageUploaded(const QString &md5Name, int roomId);              // 2025
    Q_INVOKABLE void IMImageUploaded(const QString &md5Name, const QString &toUserId); // 2026
    // An upload refused for its encrypted connection: text is the user's message.
    Q_INVOKABLE void ImageUploadRefused(const QString &text);

    void ReConnect();          // "重新连接" and "重新登录"
    void ShowLinkState(bool up); // first status panel: words and picture of the link
    void ConnectionLost();     // starts the reconnection cycle (TReconnectPanel)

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
    void DoAddUserToImUserList(const TMeInfo &record);
    void DoGetSeconds(const QString &seconds);

    // Ends the program (the real one quits the event loop; tests replace it).
    static void SetTerminateHook(std::function<void()> hook);
    static void TerminateApplication();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void CreateControls();
    void CreateCommands();
    void CreateLeftColumn();
    void BindClientEvents();
    void RunCommand(const TShellCommand &c, const TCommandTarget &target);
    void UpdateTreePopup();
    void TreeCommand(QAction *action);
    void UpdatePageTabs(int index);
    void ClosePage(int index);
    void QuitSteps();
    void ShowDeptNotice(const QString &html);
    bool IsChecked(const char *name) const;

    // ---- controls ----
    QToolBar *tbZentavo = nullptr;
    QMenu *menuImUser = nullptr;
    QHash<QString, QAction *> FCommands;          // row name -> its action
    QHash<QAction *, const TShellCommand *> FCommandRows;
    QHash<QString, QMenu *> FMenus;               // menu row name -> menu
    QWidget *PlLeft = nullptr;
    QGroupBox *GbSystem = nullptr;
    QPushButton *btnGbSystemClose = nullptr;
    QToolBox *GroupBar = nullptr;
    TDeptNoticePane *WebDeptNotice = nullptr;
    TUserTreePanel *FUserTree = nullptr;
    QTabWidget *MainPageControl = nullptr;
    TNewsTickerPane *WebSysNotice = nullptr;
    TReconnectPanel *FReconnect = nullptr;
    QList<QLabel *> FStatusPanels;

    // ---- state ----
    std::unique_ptr<TQmvAppClient> FClient;
    QPointer<TfrmLogin> FLogin;
    QPointer<QWidget> FRoomListWidget;
    IRoomListForm *FRoomList = nullptr;
    TKeyedWindows<ITalkForm> FTalkForms;
    TKeyedWindows<IFileShareForm> FFileShareForms;
    bool FQuitFlag = false;
    bool FQuitConfirmed = false;
    bool FLoggedIn = false; // a login answer with the user's data has arrived
    bool FUploadRefusalShown = false; // a refused picture upload is being shown
    bool FLinkUp = false;   // what the first status panel shows: the link is up
};

// The process-wide main window (null before creation and after destruction).
TfrmMain *MainForm();

// The room part of the main window's client events, also used where a room
// list runs without the main window: a room or box notice (type NT_Room,
// NT_RoomOther or NT_Box; `clean` as CleanNoticeHtml gives it) and the
// answer to a room creation.
void RouteRoomNotice(IRoomListForm *rooms, int ownUserType, bool soundOn, int roomId, int noticeType,
                     const QString &clean);
void RouteCreatedRoom(IRoomListForm *rooms, const QString &ownUserId, std::unique_ptr<TRoomItem> room,
                      const QString &errorInfo, QWidget *owner);

} // namespace kirune
