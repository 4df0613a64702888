/*
 * Builds the main window and connects the application client to it. The command table becomes
 * menus, tool bar and tree pop-up, and the client's callbacks lead to the Do... methods. Start
 * runs the modal login, during which FLogin points at the dialog, and the arrival of the friend
 * list completes a first login and a reconnection alike through AfterLogin. Windows of other
 * subsystems come from factories in the shell registry and are kept as tab pages or under a user
 * ID. Closing asks once, then QuitSteps saves the settings and ends the program.
 */
#include "shell/ui/MainForm.h"

#include "core/QmvAppClient.h"
#include "core/Json.h"
#include "core/RecordCodec.h"
#include "core/Records.h"
#include "platform/icons/Icons.h"
#include "shell/notices/HintNotice.h"
#include "shell/notices/NoticeDialogs.h"
#include "shell/notices/NoticePane.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Programs.h"
#include "settings/Settings.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellPrograms.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellSound.h"
#include "shell/ui/ReconnectPanel.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellTiming.h"
#include "shell/ui/UserTreePanel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolBox>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMain, "kirune.shell.main")

namespace kirune {

namespace {

// Set by the constructor and cleared by the destructor, so MainForm() gives null when there is no
// window.
TfrmMain *GMainForm = nullptr;

// A static inside the function is built on first use, so a hook can be set at any point of
// start-up. The reference lets SetTerminateHook assign to it.
std::function<void()> &TerminateHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

TfrmMain *MainForm() { return GMainForm; }

void TfrmMain::SetTerminateHook(std::function<void()> hook) { TerminateHook() = std::move(hook); }

// A hook replaces the exit, it does not precede it. Setting an empty hook brings the normal exit
// back.
void TfrmMain::TerminateApplication()
{
    if (TerminateHook()) {
        TerminateHook()();
        return;
    }
    QCoreApplication::exit(0);
}

// ------------------------------------------------------------------ creation

TfrmMain::TfrmMain(QWidget *parent)
    : QMainWindow(parent)
{
    GMainForm = this;
    // The panes of every window trust the service's certificate as the chat does.
    ApplyPageTrustSetting();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Zentavo Kirune"));
    setAttribute(Qt::WA_QuitOnClose, true);

    // 1. (the reconnection count starts at 99: no login yet)
    FQuitFlag = false;
    // The client does not exist yet at this point. UpdateCommands, called from here, checks for
    // that, and the callbacks set up here use the client only when they fire.
    CreateControls();
    IMMessageFont = TUserConfig::DefaultIMFont();

    // 2.
    FClient = std::make_unique<TQmvAppClient>(&TQZOption::Connection);
    // The tree gets its client before any event is bound, so a friend list cannot reach a tree
    // without one.
    FUserTree->SetClient(FClient.get());
    BindClientEvents();
    // "了解积分计划" in a hint popup opens the points page of the main window.
    SetHintNoticeJifenHandler([] { if (TfrmMain *m = MainForm()) m->OpenChildForm(QStringLiteral("TfrmJifen"), QStringLiteral("积分计划")); });
    Shell().CreateNewRoom = [this] { CreateNewRoom(); };
}

TfrmMain::~TfrmMain()
{
    // The panel's callbacks call Login and DisConnect on the client, so it has to be quiet before
    // the client goes.
    FReconnect->Stop();
    // Records in the tree belong to the client's friend list.
    if (FUserTree) FUserTree->Forget();
    // Only forgets the windows; Clear neither closes nor deletes them.
    FTalkForms.Clear();
    FFileShareForms.Clear();
    FRoomList = nullptr;
    // Pages may hold windows that talk to the client: free them first.
    while (MainPageControl && MainPageControl->count() > 0) {
        // removeTab takes a page out of the tab widget without deleting it. The page is deleted at
        // once and not with deleteLater, because the client is freed right after the loop.
        QWidget *w = MainPageControl->widget(0);
        MainPageControl->removeTab(0);
        delete w;
    }
    FClient.reset();
    // A window created later may have taken over the global pointer and the shell hook; in that
    // case both are left to it.
    if (GMainForm == this) {
        GMainForm = nullptr;
        Shell().CreateNewRoom = nullptr;
    }
}

bool TfrmMain::Start()
{
    // 3.
    ShowLogin();
    // ShowLogin sets 99 when the dialog ends without a login. Everything below needs a logged-in
    // user: the settings are stored per user ID and the room list is made with the client.
    if (FReconnect->Times() == 99) return false; // closed without a login
    // 4.
    LoadUserSettings();
    OpenRoomListPage();
    // 5. (the module permissions were applied with the commands after login)
    return true;
}

void TfrmMain::CreateControls()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xE7, 0xEC, 0xF3)); // 15986151 as 0x00BBGGRR
    setPalette(pal);

    CreateCommands();

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("PlMain"));
    auto *hbox = new QHBoxLayout(central);
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(2);

    CreateLeftColumn();
    hbox->addWidget(PlLeft);

    auto *right = new QWidget(central);
    auto *vbox = new QVBoxLayout(right);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);
    MainPageControl = new QTabWidget(right);
    MainPageControl->setObjectName(QStringLiteral("MainPageControl"));
    MainPageControl->setTabPosition(QTabWidget::South);
    MainPageControl->setTabShape(QTabWidget::Triangular);
    MainPageControl->setTabsClosable(true);
    MainPageControl->setDocumentMode(true);
    // Connected before any page exists, so the first page added is already styled by
    // UpdatePageTabs.
    connect(MainPageControl, &QTabWidget::currentChanged, this, &TfrmMain::UpdatePageTabs);
    connect(MainPageControl, &QTabWidget::tabCloseRequested, this, &TfrmMain::ClosePage);
    vbox->addWidget(MainPageControl, 1);
    WebSysNotice = new TNewsTickerPane(right);
    WebSysNotice->setObjectName(QStringLiteral("WebSysNotice"));
    WebSysNotice->setFixedHeight(33);
    WebSysNotice->OnNewsDetail = [this](const QString &title, const QString &address) {
        ShellRegistry().Run(QStringLiteral("NewsDetail"), this, {title, address});
    };
    vbox->addWidget(WebSysNotice);
    hbox->addWidget(right, 1);
    setCentralWidget(central);

    // The reconnection panel floats over the window.
    FReconnect = new TReconnectPanel(central);
    // This callback only logs in again, while OnReconnect below drops the old link first.
    FReconnect->OnTryLogin = [this] {
        FClient->Login();
        UpdateStatusInfo();
    };
    FReconnect->OnReconnect = [this] { ReConnect(); };

    // Status bar: six panels.
    statusBar()->setObjectName(QStringLiteral("stbZentavo"));
    // One width for each pass of the loop below, so both must change together. The methods that
    // fill the panels address them by position.
    const int widths[] = {100, 100, 130, 150, 400, 300};
    for (int i = 0; i < 6; ++i) {
        auto *panel = new QLabel(statusBar());
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFixedWidth(widths[i]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        SetStatusPanelIcon(panel, ProductIcon(StatusPanelIconKey(i)));
        statusBar()->addWidget(panel);
        FStatusPanels.append(panel);
    }

    // Runs after all commands exist and applies the rules for a window without a login. AfterLogin
    // runs it again for the user.
    UpdateCommands();
    // Starts maximised; without a window manager that honours the state the
    // window still covers the work area.
    if (QScreen *s = QGuiApplication::primaryScreen()) setGeometry(s->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

// Turns each table row into an action under the parent it names. A menu is entered in FMenus as
// its row is read, so a parent menu has to stand before its children in the table.
void TfrmMain::CreateCommands()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QString::fromLatin1(kMenuBar));
    tbZentavo = addToolBar(QString::fromLatin1(kToolBar));
    tbZentavo->setObjectName(QString::fromLatin1(kToolBar));
    tbZentavo->setMovable(false);
    tbZentavo->setIconSize(QSize(32, 32));
    tbZentavo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    f.setBold(true);
    tbZentavo->setFont(f);
    menuImUser = new QMenu(this);
    menuImUser->setObjectName(QString::fromLatin1(kTreePopup));

    // The address of the row is kept in FCommandRows and in the click handlers, so the table must
    // outlive this window.
    for (const TShellCommand &c : ShellCommands()) {
        const QString name = QString::fromLatin1(c.Name);
        const QString parent = QString::fromLatin1(c.Parent);
        QAction *a = nullptr;
        if (c.Kind == TCommandKind::Menu) {
            QMenu *m = bar->addMenu(c.CaptionText());
            m->setObjectName(name);
            FMenus.insert(name, m);
            a = m->menuAction();
        } else if (parent == QLatin1StringView(kToolBar)) {
            // The test reads the first character, so a row without an icon needs an empty string
            // and not a null pointer. The same goes for Keys below.
            if (c.Kind == TCommandKind::Separator) a = tbZentavo->addSeparator();
            else if (*c.IconKey) a = tbZentavo->addAction(ProductIcon(QString::fromLatin1(c.IconKey)), c.CaptionText());
            else a = tbZentavo->addAction(c.CaptionText());
        } else if (parent == QLatin1StringView(kTreePopup)) {
            a = menuImUser->addAction(c.CaptionText());
        } else if (parent == QLatin1StringView(kMenuBar)) {
            a = bar->addAction(c.CaptionText());
        } else if (QMenu *m = FMenus.value(parent)) {
            a = c.Kind == TCommandKind::Separator ? m->addSeparator() : m->addAction(c.CaptionText());
        }
        // A debug build stops here. A release build leaves the row out and goes on.
        Q_ASSERT_X(a, "TfrmMain::CreateCommands", "a command row names a parent that comes later or does not exist");
        if (!a) continue;
        a->setObjectName(name);
        if (c.IsCheckable) {
            a->setCheckable(true);
            // Checkable commands start switched on until LoadUserSettings applies the user's own
            // choice.
            a->setChecked(true);
        }
        if (*c.Keys) {
            a->setShortcut(QKeySequence(QString::fromLatin1(c.Keys)));
            // Makes the shortcut work while another window of the program has the focus, such as a
            // talk window.
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        FCommands.insert(name, a);
        FCommandRows.insert(a, &c);
        const bool runs = c.Kind == TCommandKind::Page || c.Kind == TCommandKind::Action
                          || (c.Kind == TCommandKind::Builtin && c.Run);
        // Tree pop-up rows need the selected node, so they run through TreeCommand instead.
        // Connecting them here as well would run them twice.
        if (runs && !c.InTreePopup())
            connect(a, &QAction::triggered, this, [this, row = &c] { RunCommand(*row, TCommandTarget()); });
    }
    connect(menuImUser, &QMenu::aboutToShow, this, &TfrmMain::UpdateTreePopup);
    connect(menuImUser, &QMenu::triggered, this, &TfrmMain::TreeCommand);
}

void TfrmMain::RunCommand(const TShellCommand &c, const TCommandTarget &target)
{
    // Runs a row by its kind. Clicks outside the tree pass an empty target, and an action then
    // gets no arguments; a tree row for user "u1" passes the list {"u1"}.
    switch (c.Kind) {
    case TCommandKind::Page:
        OpenChildForm(QString::fromLatin1(c.Key), QString::fromUtf8(c.PageCaption));
        break;
    case TCommandKind::Action:
        // A tree pop-up row opens its window for the selected user.
        ShellRegistry().Run(QString::fromLatin1(c.Key), this,
                            target.UserId.isEmpty() ? QStringList() : QStringList{target.UserId});
        break;
    case TCommandKind::Builtin:
        if (c.Run) c.Run(*this, target);
        break;
    case TCommandKind::Menu:
    case TCommandKind::Separator: break;
    }
}

QAction *TfrmMain::Command(QStringView name) const
{
    // An unknown name gives null, so callers that use the result directly depend on the row being
    // in the table.
    return FCommands.value(name.toString());
}

bool TfrmMain::IsChecked(const char *name) const
{
    const QAction *a = FCommands.value(QString::fromLatin1(name));
    // A command missing from the table reads as switched off.
    return a && a->isChecked();
}

bool TfrmMain::RoomSoundOn() const { return IsChecked("miRoomSound"); }
bool TfrmMain::ImSoundOn() const { return IsChecked("miImSound"); }
bool TfrmMain::OnlineHintOn() const { return IsChecked("miOnlineHint"); }

// Before login the context keeps its default values. Afterwards it carries the user's type and
// modules, and filtering by module is on for every type but USER_SuperAdmin.
void TfrmMain::UpdateCommands()
{
    TCommandContext ctx;
    const TMeInfo *me = FClient ? FClient->MeInfo() : nullptr;
    if (me && FLoggedIn) {
        ctx.UserType = me->UserType;
        ctx.Modules = LoginContext().CurModules;
        ctx.FilterModules = me->UserType != USER_SuperAdmin;
    }
    const TShellRegistry &reg = ShellRegistry();
    for (auto it = FCommandRows.cbegin(); it != FCommandRows.cend(); ++it) {
        const TShellCommand &c = *it.value();
        if (c.InTreePopup()) continue; // decided when the pop-up opens
        it.key()->setVisible(CommandVisible(c, reg, ctx));
    }
}

void TfrmMain::CreateLeftColumn()
{
    PlLeft = new QWidget(this);
    PlLeft->setObjectName(QStringLiteral("PlLeft"));
    PlLeft->setFixedWidth(188);
    auto *v = new QVBoxLayout(PlLeft);
    v->setContentsMargins(2, 2, 2, 2);

    GbSystem = new QGroupBox(QStringLiteral("通知区"), PlLeft);
    GbSystem->setObjectName(QStringLiteral("GbSystem"));
    auto *gv = new QVBoxLayout(GbSystem);
    gv->setContentsMargins(2, 2, 2, 2);
    btnGbSystemClose = new QPushButton(GbSystem);
    btnGbSystemClose->setObjectName(QStringLiteral("btnGbSystemClose"));
    btnGbSystemClose->setIcon(QIcon(TPathInfo::CollapseFile()));
    btnGbSystemClose->setFixedSize(16, 16);
    btnGbSystemClose->hide();
    GroupBar = new QToolBox(GbSystem);
    GroupBar->setObjectName(QStringLiteral("GroupBar"));
    WebDeptNotice = new TDeptNoticePane(GroupBar);
    WebDeptNotice->setObjectName(QStringLiteral("WebDeptNotice"));
    GroupBar->addItem(WebDeptNotice, QStringLiteral("重要公告"));
    gv->addWidget(GroupBar);
    // The notice group and the user tree below share the height by the stretch factors 2 and 5, so
    // of 700 spare pixels about 200 go to the notices.
    v->addWidget(GbSystem, 2);

    FUserTree = new TUserTreePanel(PlLeft);
    v->addWidget(FUserTree, 5);
    // Double-clicking a user, in the tree or among the search results, runs
    // "发送即时消息": the window opens in front, and the command's rule on who
    // may talk to whom applies.
    const auto sendImTo = [this](const TCommandTarget &target) {
        // The command is looked up on every double-click. If it is missing or not available, the
        // click does nothing.
        if (const TShellCommand *c = FindShellCommand(u"miSendIm"))
            if (CommandAvailable(*c, ShellRegistry())) RunCommand(*c, target);
    };
    // This callback brings only an ID, so the other target fields keep their defaults. A tree node
    // supplies its full target through Target().
    FUserTree->OnOpenUser = [sendImTo](const QString &id) {
        TCommandTarget target;
        target.UserId = id;
        sendImTo(target);
    };
    FUserTree->OnPopup = [this](const QPoint &globalPos) { menuImUser->popup(globalPos); };
    FUserTree->OnUserActivated = [this, sendImTo](QTreeWidgetItem *node) { sendImTo(FUserTree->Target(node)); };

    // The column starts hidden; ToggleLeftColumn shows it.
    PlLeft->hide();
}

void TfrmMain::BindClientEvents()
{
    using C = TQmvAppClient;
    // The callbacks capture this window, which owns the client and frees it in its destructor, so
    // they cannot outlive what they point to.
    TQmvAppClient *c = FClient.get();
    c->OnLogin = [this](C *, int errorId) { DoLogin(errorId); };
    c->OnUserState = [this](C *, int type, int count, const QString &id, const QString &nick, bool online) {
        DoUserState(type, count, id, nick, online);
    };
    c->OnRecNotice = [this](C *, int roomId, int type, const QString &content) { DoRecNotice(roomId, type, content); };
    // Ownership of the new room passes on to DoCreateRoom.
    c->OnCreateRoom = [this](C *, std::unique_ptr<TRoomItem> room, const QString &error) {
        DoCreateRoom(std::move(room), error);
    };
    c->OnDisConnect = [this](C *) { DoDisConnect(); };
    c->OnHeartbeat = [this](C *, bool isConnect) { DoHeartbeat(isConnect); };
    c->OnRecImSendMes = [this](C *, const TMessageItem &item) { DoRecImSendMes(item); };
    c->OnRecPhoneMes = [this](C *, const TPhoneMesItem &item) { DoRecPhoneMes(item); };
    c->OnIMImageUploadEnd = [this](C *, const QString &from, const QString &to, const QString &md5) {
        DoIMImageUploadEnd(from, to, md5);
    };
    c->OnPhoneSendMes = [this](C *, const TPhoneMesItem &item) { DoPhoneSendMes(item); };
    c->OnDisConnectUser = [this](C *, const QString &reason) { DoDisConnectUser(reason); };
    c->OnDecreaseCmsCount = [this](C *) { DoDecreaseCmsCount(); };
    c->OnImFriendList = [this](C *, const QString &list) { DoImFriendList(list); };
    c->OnAddUserToImUserList = [this](C *, const TMeInfo &user) { DoAddUserToImUserList(user); };
    c->OnGetSeconds = [this](C *, const QString &sec) { DoGetSeconds(sec); };
    // The client's one message (a failed subscription) is a modal error box.
    c->OnMessageBox = [](C *, const QString &text, const QString &caption) {
        ShowMessageBox(text, caption, TMsgIcon::Error);
    };
}

QLabel *TfrmMain::StatusPanel(int index) const
{
    // An index outside the list gives null.
    return FStatusPanels.value(index);
}

// ------------------------------------------------------------------ login

void TfrmMain::ShowLogin()
{
    LoginContext().AppVersion = QString::fromLatin1(kAppVersion);
    auto dlg = std::make_unique<TfrmLogin>(FClient.get());
    // While this is set, login answers go to the dialog, and ConnectionLost can tell that the
    // login is still going on.
    FLogin = dlg.get();
    // The partner name is loaded by the dialog's constructor, so the title can only be completed
    // after it.
    dlg->setWindowTitle(LoginContext().PartnerName + dlg->windowTitle());
    dlg->exec();
    // The result of exec() is not used: only AfterLogin sets IsLogin, once the user data has
    // arrived.
    const bool ok = dlg && dlg->IsLogin();
    // Cleared before the dialog is freed, so that no callback can reach it through the old
    // pointer.
    FLogin = nullptr;
    dlg.reset();
    if (!ok) FReconnect->SetTimes(99);
}

void TfrmMain::DoLogin(int errorId)
{
    // Only the login dialog cares; a reply to a reconnection login is handled
    // by the user data that follows it.
    if (FLogin) FLogin->HandleLoginResult(errorId);
}

// The friend list, and not the login result, marks the login as complete. AfterLogin runs first,
// so the user context and the status bar are up to date when the tree is built.
void TfrmMain::DoImFriendList(const QString &friendList)
{
    if (FLogin) FLogin->UpdateStateInfo(QStringLiteral("正在加载网络数据......"));
    AfterLogin();
    FUserTree->Build(friendList);
}

// Runs after the first login and after each reconnection. Only the dialog part is special to the
// first.
void TfrmMain::AfterLogin()
{
    if (FLogin) {
        // Must be set before accept(), because ShowLogin reads it once exec() has returned.
        FLogin->SetIsLogin(true);
        // Otherwise the wait started by HandleLoginResult could still run out and drop the new
        // connection.
        FLogin->TmrTimeOut->stop();
        FLogin->accept();
    }
    // The service's own bound on a message, when it tells it, so the windows
    // refuse exactly what it would drop.
    TQZOption::SetServiceMaxMessageChars(FClient->MaxMessageChars());
    FReconnect->Connected();
    // Set before UpdateStatusInfo, which draws the first panel from this flag.
    FLinkUp = true;
    UpdateStatusInfo();
    TMeInfo *me = FClient->MeInfo();
    FLoggedIn = true;
    // Follows UpdateStatusInfo, which hands the user's EnumModule to the login context that the
    // command rules read.
    UpdateCommands();

    // The history store copies the user's database from the template (or
    // creates it) when it does not exist yet.
    if (ShellRegistry().PrepareHistoryStore) ShellRegistry().PrepareHistoryStore(me->UserId);

    const QString welcome = BuildWelcomeHtml(me->UserId, me->Role, me->Jifen, me->Money, me->Logindate);
    const QString greeting = GreetingForServerTime(FClient->SysTime());
    ShowShellHint(greeting + QStringLiteral("  ") + me->OperName, welcome);

    ShowDeptNotice(FClient->deptnotice());

    if (IRoomListForm *rl = RoomList()) FClient->Connect();
}

// ------------------------------------------------------------------ connection

void TfrmMain::DoDisConnect()
{
    ConnectionLost();
}

// A good heartbeat only refreshes the first panel. A failed one is handled exactly like a
// disconnect.
void TfrmMain::DoHeartbeat(bool isConnect)
{
    if (isConnect) {
        ShowLinkState(true);
        return;
    }
    ConnectionLost();
}

void TfrmMain::ShowLinkState(bool up)
{
    // The first panel's picture follows the link, so a dropped connection
    // shows at a glance and not only in the panel's words.
    FLinkUp = up;
    StatusPanel(0)->setText(up ? QStringLiteral("当前状态：连接") : QStringLiteral("当前状态：断开"));
    SetStatusPanelIcon(StatusPanel(0), ProductIcon(up ? StatusPanelIconKey(0) : QStringLiteral("status-link-down")));
}

// Shows the loss, tells the room list if its page is open, then informs the reconnection panel.
// The argument is true while the program quits or the login dialog is open.
void TfrmMain::ConnectionLost()
{
    ShowLinkState(false);
    if (IRoomListForm *rl = RoomList()) rl->SetConnected(false);
    FReconnect->ConnectionLost(FQuitFlag || FLogin);
}

// Drops the old link before logging in again. The account and password are still in MeInfo from
// the login dialog.
void TfrmMain::ReConnect()
{
    FClient->DisConnect();
    FClient->Login();
    UpdateStatusInfo();
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The panel is made partway through construction, and a resize event may arrive before that.
    if (FReconnect) FReconnect->Recenter();
}

// ------------------------------------------------------------------ status

void TfrmMain::UpdateStatusInfo()
{
    TMeInfo *me = FClient->MeInfo();
    TLoginContext &ctx = LoginContext();
    // Copies the user into the shared login context first, since the title below and other readers
    // of that context depend on it.
    ctx.FillFromUser(me->UserId, me->OperName, me->UserType, me->Deptid, me->DeptName, me->EnumModule,
                     me->IBTeach);
    // A hidden window gets the same title from showEvent instead.
    if (isVisible()) setWindowTitle(ctx.AppTitle + QStringLiteral("Zentavo Kirune V") + ctx.AppVersion);

    // The link's real state: this runs on every reconnection attempt too,
    // while the link is still down.
    ShowLinkState(FLinkUp);
    StatusPanel(1)->setText(QStringLiteral("账号：") + me->UserId);
    StatusPanel(2)->setText(QStringLiteral("昵称：") + me->OperName);
    StatusPanel(3)->setText(me->IBTeach ? QStringLiteral("身份：【VIP】") + UserTypeName(me->UserType)
                                        : QStringLiteral("身份：") + UserTypeName(me->UserType));
    // The active hours are shown with one decimal, so 12.34 appears as 12.3.
    StatusPanel(4)->setText(QStringLiteral("等级：") + me->Role + QStringLiteral("，积分：") + QString::number(me->Jifen)
                            + QStringLiteral("，Zenta币：") + QString::number(me->Money)
                            + QStringLiteral(",活跃时长：") + QString::number(me->OnlineTime, 'f', 1)
                            + QStringLiteral("小时"));
    if (auto update = ShellRegistry().Actions.value(QStringLiteral("WeiboAccounts"))) update(this);
}

void TfrmMain::LoadUserSettings()
{
    const TUserConfig cfg(FClient->MeInfo()->UserId);
    // These three commands must exist in the table, as the pointers are used unchecked. setChecked
    // does not emit triggered, so loading the settings runs no command.
    Command(u"miOnlineHint")->setChecked(cfg.IsOpenMessage());
    Command(u"miRoomSound")->setChecked(cfg.IsOpenRoomSound());
    Command(u"miImSound")->setChecked(cfg.IsOpenImSound());
    IMMessageFont = cfg.IMFont();
}

void TfrmMain::SaveUserSettings()
{
    // Settings are kept per user ID, so without a login there is nowhere to write them.
    if (FClient->MeInfo()->UserId.isEmpty()) return;
    TUserConfig cfg(FClient->MeInfo()->UserId);
    cfg.SetIsOpenMessage(OnlineHintOn());
    cfg.SetIsOpenRoomSound(RoomSoundOn());
    cfg.SetIsOpenImSound(ImSoundOn());
    cfg.SetIMFont(IMMessageFont);
}

void TfrmMain::ShowDeptNotice(const QString &html)
{
    WebDeptNotice->ShowDeptNotice(html, FClient->MeInfo()->UserId);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    const TLoginContext &ctx = LoginContext();
    setWindowTitle(ctx.AppTitle + QStringLiteral("Zentavo Kirune V") + ctx.AppVersion);
    // showEvent comes again each time the window is shown. The property on the pane makes the news
    // load only the first time.
    if (!WebSysNotice->property("loaded").toBool()) {
        WebSysNotice->setProperty("loaded", true);
        WebSysNotice->LoadNewsList();
    }
}

void TfrmMain::ToggleLeftColumn()
{
    // isHidden() asks about the column itself. isVisible() would also be false whenever the main
    // window is not shown.
    const bool show = PlLeft->isHidden();
    PlLeft->setVisible(show);
    // The text names what the next click does, not the present state.
    Command(u"btnWindow")->setText(show ? QStringLiteral(" 隐藏客服") : QStringLiteral(" 显示客服"));
}

// ------------------------------------------------------------------ pages

bool TfrmMain::FindPageByCaption(const QString &caption)
{
    // The caption serves as the page's identity: opening a page whose caption is already on a tab
    // selects that tab, whatever form was asked for.
    for (int i = 0; i < MainPageControl->count(); ++i) {
        if (MainPageControl->tabText(i) == caption) {
            MainPageControl->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

namespace {

// Runs a window factory of another subsystem; a factory that fails (null or an
// exception) gives null.
template <class F>
auto MakeForm(const F &factory) -> decltype(factory())
{
    try {
        return factory();
    } catch (...) {
        // Lets callers treat an exception like a null result, so a failing subsystem does not take
        // the main window down.
        return nullptr;
    }
}

} // namespace

// A tab page filled with `form`, made the current page.
static void AddFormPage(QTabWidget *pages, QWidget *form, const QString &objectName, const QString &caption)
{
    auto *page = new QWidget;
    page->setObjectName(objectName);
    page->setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    // Qt::Widget clears the window flags, so a form built as a window of its own becomes part of
    // the page. setParent also hides the form, hence the show() below.
    form->setParent(page, Qt::Widget);
    lay->addWidget(form);
    const int index = pages->addTab(page, caption);
    if (QWidget *close = pages->tabBar()->tabButton(index, QTabBar::RightSide)) close->setAccessibleName(QStringLiteral("关闭") + caption);
    form->show();
    pages->setCurrentIndex(index);
}

void TfrmMain::OpenChildForm(const QString &formClass, const QString &caption)
{
    if (FindPageByCaption(caption)) return;
    const auto factory = ShellRegistry().ChildPages.value(formClass);
    // A form class nobody registered is skipped silently; the message below is for a factory that
    // was there but failed.
    if (!factory) return;
    QWidget *form = MakeForm(factory);
    if (!form) {
        ShowPlainMessage(QStringLiteral("operchildform"), this);
        return;
    }
    AddFormPage(MainPageControl, form, QStringLiteral("page_") + formClass, caption);
}

void TfrmMain::OpenRoomListPage()
{
    if (FindPageByCaption(QStringLiteral("专家课堂"))) return;
    const auto factory = ShellRegistry().CreateRoomList;
    if (!factory) return;
    IRoomListForm *rl = MakeForm([&] { return factory(FClient.get()); });
    if (!rl || !rl->Form()) {
        ShowPlainMessage(QStringLiteral("operchildform"), this);
        return;
    }
    // RoomList() hands out the interface only while FRoomListWidget is set, so the two are
    // assigned together.
    FRoomList = rl;
    FRoomListWidget = rl->Form();
    AddFormPage(MainPageControl, rl->Form(), QStringLiteral("page_TfrmChatMain"), QStringLiteral("专家课堂"));
}

IRoomListForm *TfrmMain::RoomList() const
{
    return FRoomListWidget ? FRoomList : nullptr;
}

void TfrmMain::UpdatePageTabs(int index)
{
    QTabBar *bar = MainPageControl->tabBar();
    // An invalid colour returns the tab to its default text colour.
    if (index >= 0) bar->setTabTextColor(index, QColor()); // a page shown loses its attention colour
    for (int i = 0; i < MainPageControl->count(); ++i) {
        // Only the current page shows a close button, and the first page never does: with index 2
        // only tab 2 has one, with index 0 none. Both sides are handled because the style decides
        // where the button sits.
        if (QWidget *b = bar->tabButton(i, QTabBar::RightSide)) b->setVisible(i == index && i != 0);
        if (QWidget *b = bar->tabButton(i, QTabBar::LeftSide)) b->setVisible(i == index && i != 0);
    }
    // With no page left the index is -1 and widget() gives null.
    if (QWidget *page = MainPageControl->widget(index)) {
        QPalette p = page->palette();
        p.setColor(QPalette::Window, palette().color(QPalette::Button));
        page->setPalette(p);
    }
}

void TfrmMain::ClosePage(int index)
{
    // The first page cannot be closed, whatever sends the request.
    if (index <= 0 || index >= MainPageControl->count()) return;
    QWidget *page = MainPageControl->widget(index);
    // Close the forms on the page, last first, then free the page.
    const QList<QWidget *> forms = page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = forms.size() - 1; i >= 0; --i) forms[i]->close();
    MainPageControl->removeTab(index);
    // removeTab does not free the page. Deleting it later lets a handler that is still running in
    // one of its forms finish first.
    page->deleteLater();
    MainPageControl->setCurrentIndex(0);
}

// ------------------------------------------------------------------ talk and files

ITalkForm *TfrmMain::FindTalkForm(const QString &userId)
{
    return FTalkForms.Find(userId);
}

// Finds or creates the talk window for a user. When the user asked for it, it comes to the front;
// otherwise it must not take the focus, so a new window is minimised and its taskbar entry
// flashes, and an existing one only flashes.
ITalkForm *TfrmMain::ShowTalkForm(const QString &userId, bool userInitiated)
{
    ITalkForm *form = FindTalkForm(userId);
    bool created = false;
    if (!form) {
        const auto factory = ShellRegistry().CreateTalkForm;
        if (!factory) return nullptr;
        // Add returns null for a failed factory as well as for a form without a widget, so one
        // test covers both.
        form = FTalkForms.Add(userId, MakeForm([&] { return factory(userId); }));
        if (!form) return nullptr;
        created = true;
        form->Form()->show();
    }
    QWidget *w = form->Form();
    if (userInitiated) {
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
        return form;
    }
    if (created) w->showMinimized();
    QApplication::alert(w);
    return form;
}

void TfrmMain::RemoveTalkForm(ITalkForm *form)
{
    // The window is only forgotten, not closed; the next ShowTalkForm for that user creates a new
    // one.
    FTalkForms.Remove(form);
}

IFileShareForm *TfrmMain::FindFileShareForm(const QString &userId)
{
    return FFileShareForms.Find(userId);
}

IFileShareForm *TfrmMain::ShowFileShareForm(const QString &userId)
{
    IFileShareForm *form = FindFileShareForm(userId);
    if (!form) {
        const auto factory = ShellRegistry().CreateFileShareForm;
        if (!factory) return nullptr;
        form = FFileShareForms.Add(userId, MakeForm([&] { return factory(userId); }));
        if (!form) return nullptr;
    }
    // Unlike a talk window, this one is always brought to the front.
    QWidget *w = form->Form();
    w->show();
    w->raise();
    w->activateWindow();
    return form;
}

void TfrmMain::CreateNewRoom()
{
    // The dialogs belong to the room administration: "CreateRoomExpert" for
    // experts, "CreateRoomAdmin" for staff and administrators.
    const int type = FClient->MeInfo()->UserType;
    QString key;
    if (type == USER_Expert) key = QStringLiteral("CreateRoomExpert");
    else if (IsStaffType(type)) key = QStringLiteral("CreateRoomAdmin");
    // Other user types have no room dialog, so the call ends without a message.
    if (key.isEmpty()) return;
    if (auto action = ShellRegistry().Actions.value(key)) action(this);
}

void TfrmMain::CreateSendImgThread(int uploadType, int roomId, const QString &userId,
                                   const QString &saveName, const QString &fileName)
{
    const auto start = ShellRegistry().StartImageUpload;
    if (!start) return;
    TImageUploadJob job;
    job.UploadType = uploadType;
    job.RoomID = roomId;
    job.UserID = userId;
    job.SaveName = saveName;
    job.FileName = fileName;
    job.FtpHost = FClient->FtpHost();
    job.FtpPort = FClient->FtpPort();
    job.FtpUser = FClient->FtpUser();
    job.FtpPwd = FClient->FtpPwd();
    job.FtpRootDir = FClient->FtpRootDir();
    // Either side can turn TLS on: a server that does not ask for it still gets TLS if the local
    // setting does.
    job.FtpTls = FClient->FtpTls() || TQZOption::FtpTls();
    job.FtpTrust = TQZOption::TlsTrust();
    // The receiver is this window, so it has to be there when the upload reports back.
    job.Receiver = this;
    start(job);
}

void TfrmMain::ImageUploaded(const QString &md5Name, int roomId)
{
    // Room 0 stands for no room, so nothing is announced. Pictures for a single user are announced
    // by IMImageUploaded.
    if (roomId != 0) FClient->SendImageUploadEnd(roomId, md5Name);
}

void TfrmMain::IMImageUploaded(const QString &md5Name, const QString &toUserId)
{
    FClient->SendIMImageUploadEnd(toUserId, md5Name);
}

void TfrmMain::ImageUploadRefused(const QString &text)
{
    // Once while it lasts: several pictures may be refused together.
    if (FUploadRefusalShown) return;
    // Events are still handled while the box is open, so a further refusal can arrive here; the
    // flag makes it return without a second box.
    FUploadRefusalShown = true;
    ShowMessageBox(text, QStringLiteral("提示"), TMsgIcon::Error, false, this);
    FUploadRefusalShown = false;
}

// ------------------------------------------------------------------ user tree pop-up

void TfrmMain::UpdateTreePopup()
{
    // Built anew each time the pop-up opens, because the rules depend on the selected node as well
    // as on the user's type.
    TCommandContext ctx;
    ctx.UserType = FClient->MeInfo()->UserType;
    FUserTree->FillPopupContext(ctx);
    const TShellRegistry &reg = ShellRegistry();
    for (QAction *a : menuImUser->actions())
        if (const TShellCommand *c = FCommandRows.value(a)) a->setVisible(CommandVisible(*c, reg, ctx));
}

void TfrmMain::TreeCommand(QAction *action)
{
    QTreeWidgetItem *node = FUserTree->CurrentNode();
    const TShellCommand *c = FCommandRows.value(action);
    if (!node || !c) return;
    const TCommandTarget target = FUserTree->Target(node);
    // A user who is no longer in the friend list is ignored. Group nodes have no entry there, so
    // they skip the check.
    if (!target.IsGroup && !FClient->Friends().Find(target.UserId)) return;
    RunCommand(*c, target);
}

// ------------------------------------------------------------------ quitting

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Set by QuitSteps: a close event during the exit is accepted without repeating the steps.
    if (FQuitFlag) {
        event->accept();
        return;
    }
    if (!FQuitConfirmed) {
        if (!ShowMessageBox(QStringLiteral("您确定要退出系统吗？"), QStringLiteral("询问"), TMsgIcon::Question, true, this)) {
            event->ignore();
            return;
        }
        // Remembers the answer, so a later close event does not ask again.
        FQuitConfirmed = true;
        if (IRoomListForm *rl = RoomList()) rl->ReleaseRooms();
        // Handles events still waiting after the rooms are released, before the window disappears.
        QCoreApplication::processEvents();
        hide();
    }
    event->accept();
    QuitSteps();
}

// Ends the session in a fixed order. The settings are saved while the client still holds the user
// ID, and the program is ended last.
void TfrmMain::QuitSteps()
{
    TOutsidePrograms::KillLiveLesson();
    SaveUserSettings();
    // Set before the rooms are released, so a connection lost from here on is reported to the
    // reconnection panel as part of quitting.
    FQuitFlag = true;
    if (IRoomListForm *rl = RoomList()) rl->ReleaseRooms();
    TPathInfo::EmptyCutScreenPath();
    TerminateApplication();
}

int TfrmMain::TryConnectTimes() const { return FReconnect->Times(); }

void TfrmMain::BuildUserTree(const QString &friendList) { FUserTree->Build(friendList); }

int TfrmMain::NodePicture(QTreeWidgetItem *node) { return TUserTreePanel::NodePicture(node); }

} // namespace kirune
