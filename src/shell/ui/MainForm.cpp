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
#include "shell/ui/LoginForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellPrograms.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellSound.h"
#include "shell/ui/ShellTiming.h"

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

TfrmMain *GMainForm = nullptr;

std::function<void()> &TerminateHook()
{
    static std::function<void()> hook;
    return hook;
}

constexpr int RoleKind = Qt::UserRole;        // 1 group, 2 user
constexpr int RoleGroupType = Qt::UserRole + 1; // group: its user type
constexpr int RoleUserId = Qt::UserRole + 2;  // user: the user's ID (the record is in the friend list)
constexpr int RolePicture = Qt::UserRole + 3; // picture index 0..4

// The small head pictures: 0 male online, 1 female online, 2 male offline,
// 3 female offline, 4 group.
QIcon HeadIcon(int index) { return UserTreeIcon(qBound(0, index, 4)); }

void SetPicture(QTreeWidgetItem *node, int picture)
{
    node->setData(0, RolePicture, picture);
    node->setIcon(0, HeadIcon(picture));
}

} // namespace

TfrmMain *MainForm() { return GMainForm; }

void TfrmMain::SetTerminateHook(std::function<void()> hook) { TerminateHook() = std::move(hook); }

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
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Zentavo Kirune"));
    setAttribute(Qt::WA_QuitOnClose, true);

    // 1.
    FTryConnectTimes = 99;
    FQuitFlag = false;
    CreateControls();
    IMMessageFont = TUserConfig::DefaultIMFont();

    // 2.
    FClient = std::make_unique<TQmvAppClient>();
    BindClientEvents();
    // "了解积分计划" in a hint popup opens the points page of the main window.
    SetHintNoticeJifenHandler([] { if (TfrmMain *m = MainForm()) m->OpenChildForm(QStringLiteral("TfrmJifen"), QStringLiteral("积分计划")); });
}

TfrmMain::~TfrmMain()
{
    tmrTryConnect->stop();
    // Records in the tree belong to the client's friend list.
    FGroupNodeList.clear();
    FUserNodes.clear();
    if (TreeUserList) TreeUserList->clear();
    FTalkForms.Clear();
    FFileShareForms.Clear();
    FRoomList = nullptr;
    // Pages may hold windows that talk to the client: free them first.
    while (MainPageControl && MainPageControl->count() > 0) {
        QWidget *w = MainPageControl->widget(0);
        MainPageControl->removeTab(0);
        delete w;
    }
    FClient.reset();
    if (GMainForm == this) GMainForm = nullptr;
}

bool TfrmMain::Start()
{
    // 3.
    ShowLogin();
    if (FTryConnectTimes == 99) return false; // closed without a login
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
    connect(MainPageControl, &QTabWidget::currentChanged, this, &TfrmMain::UpdatePageTabs);
    connect(MainPageControl, &QTabWidget::tabCloseRequested, this, &TfrmMain::ClosePage);
    vbox->addWidget(MainPageControl, 1);
    WebSysNotice = new TNewsTickerPane(right);
    WebSysNotice->setObjectName(QStringLiteral("WebSysNotice"));
    WebSysNotice->setFixedHeight(33);
    WebSysNotice->OnNewsDetail = [this](const QString &title, const QString &address) {
        if (auto show = ShellRegistry().ShowNewsDetail) show(title, address, this);
    };
    vbox->addWidget(WebSysNotice);
    hbox->addWidget(right, 1);
    setCentralWidget(central);

    // The reconnection panel floats over the window.
    PlTryConnectWait = new QFrame(central);
    PlTryConnectWait->setObjectName(QStringLiteral("PlTryConnectWait"));
    PlTryConnectWait->setFrameShape(QFrame::Box);
    PlTryConnectWait->setAutoFillBackground(true);
    PlTryConnectWait->setStyleSheet(QStringLiteral("QFrame#PlTryConnectWait{background:#fff8e8;border:1px solid #c04040;} QLabel{color:#ff0000;font-weight:bold;}"));
    PlTryConnectWait->resize(420, 110);
    auto *pv = new QVBoxLayout(PlTryConnectWait);
    lbTryConnectHint = new QLabel(QStringLiteral("掉线了！正在准备重新连接到服务器！请稍后......"), PlTryConnectWait);
    lbTryConnectHint->setObjectName(QStringLiteral("lbTryConnectHint"));
    lbTryConnectHint->setAlignment(Qt::AlignCenter);
    lbTryConnectHint->setWordWrap(true);
    pv->addWidget(lbTryConnectHint);
    BtnConnect = new QPushButton(QStringLiteral("重新连接"), PlTryConnectWait);
    BtnConnect->setObjectName(QStringLiteral("BtnConnect"));
    BtnConnect->hide();
    pv->addWidget(BtnConnect, 0, Qt::AlignCenter);
    PlTryConnectWait->hide();
    connect(BtnConnect, &QPushButton::clicked, this, &TfrmMain::ReConnect);

    tmrTryConnect = new QTimer(this);
    tmrTryConnect->setObjectName(QStringLiteral("tmrTryConnect"));
    tmrTryConnect->setInterval(ShellTiming().TryConnectMs);
    connect(tmrTryConnect, &QTimer::timeout, this, &TfrmMain::TryConnectTimer);

    // Status bar: six panels.
    statusBar()->setObjectName(QStringLiteral("stbZentavo"));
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

    UpdateCommands();
    // Starts maximised; without a window manager that honours the state the
    // window still covers the work area.
    if (QScreen *s = QGuiApplication::primaryScreen()) setGeometry(s->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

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
        Q_ASSERT_X(a, "TfrmMain::CreateCommands", "a command row names a parent that comes later or does not exist");
        if (!a) continue;
        a->setObjectName(name);
        if (c.IsCheckable) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (*c.Keys) {
            a->setShortcut(QKeySequence(QString::fromLatin1(c.Keys)));
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        FCommands.insert(name, a);
        FCommandRows.insert(a, &c);
        const bool runs = c.Kind == TCommandKind::Page || c.Kind == TCommandKind::Action
                          || (c.Kind == TCommandKind::Builtin && c.Run);
        if (runs && !c.InTreePopup())
            connect(a, &QAction::triggered, this, [this, row = &c] { RunCommand(*row, TCommandTarget()); });
    }
    connect(menuImUser, &QMenu::aboutToShow, this, &TfrmMain::UpdateTreePopup);
    connect(menuImUser, &QMenu::triggered, this, &TfrmMain::TreeCommand);
}

void TfrmMain::RunCommand(const TShellCommand &c, const TCommandTarget &target)
{
    switch (c.Kind) {
    case TCommandKind::Page:
        OpenChildForm(QString::fromLatin1(c.Key), QString::fromUtf8(c.PageCaption));
        break;
    case TCommandKind::Action:
        if (auto action = ShellRegistry().Actions.value(QString::fromLatin1(c.Key))) action(this);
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
    return FCommands.value(name.toString());
}

bool TfrmMain::IsChecked(const char *name) const
{
    const QAction *a = FCommands.value(QString::fromLatin1(name));
    return a && a->isChecked();
}

bool TfrmMain::RoomSoundOn() const { return IsChecked("miRoomSound"); }
bool TfrmMain::ImSoundOn() const { return IsChecked("miImSound"); }
bool TfrmMain::OnlineHintOn() const { return IsChecked("miOnlineHint"); }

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
    v->addWidget(GbSystem, 2);

    GbUserList = new QGroupBox(QStringLiteral("在 线 咨 询"), PlLeft);
    GbUserList->setObjectName(QStringLiteral("GbUserList"));
    QFont gf(QStringLiteral("微软雅黑"));
    gf.setPixelSize(16);
    gf.setBold(true);
    GbUserList->setFont(gf);
    auto *uv = new QVBoxLayout(GbUserList);
    uv->setContentsMargins(2, 2, 2, 2);
    edtSearch = new QLineEdit(GbUserList);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    QFont plain = QApplication::font();
    plain.setBold(false);
    plain.setPixelSize(12);
    edtSearch->setFont(plain);
    uv->addWidget(edtSearch);
    TreeUserList = new QTreeWidget(GbUserList);
    TreeUserList->setObjectName(QStringLiteral("TreeUserList"));
    TreeUserList->setFont(plain);
    TreeUserList->setHeaderHidden(true);
    TreeUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeUserList->setMouseTracking(true);
    TreeUserList->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeUserList->setIconSize(QSize(16, 16));
    uv->addWidget(TreeUserList, 1);
    v->addWidget(GbUserList, 5);

    ListBoxSearch = new QListWidget(PlLeft);
    ListBoxSearch->setObjectName(QStringLiteral("ListBoxSearch"));
    ListBoxSearch->hide();

    // Search box with its grey hint.
    edtSearch->setText(QStringLiteral("请输入昵称或者ID"));
    QPalette sp = edtSearch->palette();
    sp.setColor(QPalette::Text, Qt::gray);
    edtSearch->setPalette(sp);
    edtSearch->installEventFilter(this);
    connect(edtSearch, &QLineEdit::textEdited, this, [this](const QString &t) { SearchUsers(t.trimmed()); });
    connect(ListBoxSearch, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        ListBoxSearch->hide();
        ShowTalkForm(id, false);
    });
    ListBoxSearch->installEventFilter(this);

    connect(TreeUserList, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTreeWidgetItem *item = TreeUserList->itemAt(pos)) TreeUserList->setCurrentItem(item);
        else TreeUserList->setCurrentItem(nullptr);
        menuImUser->popup(TreeUserList->viewport()->mapToGlobal(pos));
    });
    connect(TreeUserList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        // Double-clicking a user runs "发送即时消息".
        if (item && item->data(0, RoleKind).toInt() == 2)
            if (const TShellCommand *c = FindShellCommand(u"miSendIm"))
                if (CommandAvailable(*c, ShellRegistry())) RunCommand(*c, TreeTarget(item));
    });

    PlLeft->hide();
}

void TfrmMain::BindClientEvents()
{
    using C = TQmvAppClient;
    TQmvAppClient *c = FClient.get();
    c->OnLogin = [this](C *, int errorId) { DoLogin(errorId); };
    c->OnUserState = [this](C *, int type, int count, const QString &id, const QString &nick, bool online) {
        DoUserState(type, count, id, nick, online);
    };
    c->OnRecNotice = [this](C *, int roomId, int type, const QString &content) { DoRecNotice(roomId, type, content); };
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
    TQmvAppClient::MessageBoxHook = [](const QString &text, const QString &caption) {
        ShowMessageBox(text, caption, TMsgIcon::Error);
    };
}

QLabel *TfrmMain::StatusPanel(int index) const
{
    return FStatusPanels.value(index);
}

// ------------------------------------------------------------------ login

void TfrmMain::ShowLogin()
{
    LoginContext().AppVersion = QString::fromLatin1(kAppVersion);
    auto dlg = std::make_unique<TfrmLogin>(FClient.get());
    FLogin = dlg.get();
    dlg->setWindowTitle(LoginContext().PartnerName + dlg->windowTitle());
    dlg->exec();
    const bool ok = dlg && dlg->IsLogin();
    FLogin = nullptr;
    dlg.reset();
    if (!ok) FTryConnectTimes = 99;
}

void TfrmMain::DoLogin(int errorId)
{
    // Only the login dialog cares; a reply to a reconnection login is handled
    // by the user data that follows it.
    if (FLogin) FLogin->HandleLoginResult(errorId);
}

void TfrmMain::DoImFriendList(const QString &friendList)
{
    if (FLogin) FLogin->UpdateStateInfo(QStringLiteral("正在加载网络数据......"));
    AfterLogin();
    BuildUserTree(friendList);
}

void TfrmMain::AfterLogin()
{
    if (FLogin) {
        FLogin->SetIsLogin(true);
        FLogin->TmrTimeOut->stop();
        FLogin->accept();
    }
    PlTryConnectWait->hide();
    // A successful reconnection re-enables the automatic cycle for later losses.
    BtnConnect->hide();
    FTryConnectTimes = 0;
    tmrTryConnect->stop();
    UpdateStatusInfo();
    TMeInfo *me = FClient->MeInfo();
    FLoggedIn = true;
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

void TfrmMain::DoHeartbeat(bool isConnect)
{
    if (isConnect) {
        StatusPanel(0)->setText(QStringLiteral("当前状态：连接"));
        return;
    }
    ConnectionLost();
}

void TfrmMain::ConnectionLost()
{
    StatusPanel(0)->setText(QStringLiteral("当前状态：断开"));
    if (IRoomListForm *rl = RoomList()) rl->SetConnected(false);
    // A forced logout or a quit in progress never reconnects.
    if (FQuitFlag || FLogin || tmrTryConnect->isActive() || !BtnConnect->isHidden()) return;
    CenterTryConnectPanel();
    PlTryConnectWait->show();
    PlTryConnectWait->raise();
    tmrTryConnect->setInterval(ShellTiming().TryConnectMs);
    tmrTryConnect->start();
}

void TfrmMain::TryConnectTimer()
{
    if (FTryConnectTimes >= 2) {
        lbTryConnectHint->setText(QStringLiteral("非常遗憾！尝试3次连接服务器失败！"));
        tmrTryConnect->stop();
        FTryConnectTimes = 0;
        BtnConnect->show();
        return;
    }
    ++FTryConnectTimes;
    CenterTryConnectPanel();
    PlTryConnectWait->show();
    PlTryConnectWait->raise();
    lbTryConnectHint->setText(QStringLiteral("正常尝试第%1次连接,请稍后！").arg(FTryConnectTimes));
    FClient->Login();
    UpdateStatusInfo();
}

void TfrmMain::ReConnect()
{
    FClient->DisConnect();
    FClient->Login();
    UpdateStatusInfo();
}

void TfrmMain::CenterTryConnectPanel()
{
    QWidget *host = PlTryConnectWait->parentWidget();
    PlTryConnectWait->move((host->width() - PlTryConnectWait->width()) / 2,
                           (host->height() - PlTryConnectWait->height()) / 2);
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (PlTryConnectWait && PlTryConnectWait->isVisible()) CenterTryConnectPanel();
}

// ------------------------------------------------------------------ status

void TfrmMain::UpdateStatusInfo()
{
    TMeInfo *me = FClient->MeInfo();
    TLoginContext &ctx = LoginContext();
    ctx.FillFromUser(me->UserId, me->OperName, me->UserType, me->Deptid, me->DeptName, me->EnumModule,
                     me->IBTeach);
    if (isVisible()) setWindowTitle(ctx.AppTitle + QStringLiteral("Zentavo Kirune V") + ctx.AppVersion);

    StatusPanel(0)->setText(QStringLiteral("当前状态：连接"));
    StatusPanel(1)->setText(QStringLiteral("账号：") + me->UserId);
    StatusPanel(2)->setText(QStringLiteral("昵称：") + me->OperName);
    StatusPanel(3)->setText(me->IBTeach ? QStringLiteral("身份：【VIP】") + UserTypeName(me->UserType)
                                        : QStringLiteral("身份：") + UserTypeName(me->UserType));
    StatusPanel(4)->setText(QStringLiteral("等级：") + me->Role + QStringLiteral("，积分：") + QString::number(me->Jifen)
                            + QStringLiteral("，Zenta币：") + QString::number(me->Money)
                            + QStringLiteral(",活跃时长：") + QString::number(me->OnlineTime, 'f', 1)
                            + QStringLiteral("小时"));
    if (auto update = ShellRegistry().Actions.value(QStringLiteral("WeiboAccounts"))) update(this);
}

void TfrmMain::LoadUserSettings()
{
    const TUserConfig cfg(FClient->MeInfo()->UserId);
    Command(u"miOnlineHint")->setChecked(cfg.IsOpenMessage());
    Command(u"miRoomSound")->setChecked(cfg.IsOpenRoomSound());
    Command(u"miImSound")->setChecked(cfg.IsOpenImSound());
    IMMessageFont = cfg.IMFont();
}

void TfrmMain::SaveUserSettings()
{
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
    if (!WebSysNotice->property("loaded").toBool()) {
        WebSysNotice->setProperty("loaded", true);
        WebSysNotice->LoadNewsList();
    }
}

void TfrmMain::ToggleLeftColumn()
{
    const bool show = PlLeft->isHidden();
    PlLeft->setVisible(show);
    Command(u"btnWindow")->setText(show ? QStringLiteral(" 隐藏客服") : QStringLiteral(" 显示客服"));
}

// ------------------------------------------------------------------ pages

bool TfrmMain::FindPageByCaption(const QString &caption)
{
    for (int i = 0; i < MainPageControl->count(); ++i) {
        if (MainPageControl->tabText(i) == caption) {
            MainPageControl->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

namespace {

// Runs a window factory of another part; a factory that fails (null or an
// exception) gives null.
template <class F>
auto MakeForm(const F &factory) -> decltype(factory())
{
    try {
        return factory();
    } catch (...) {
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
    form->setParent(page, Qt::Widget);
    lay->addWidget(form);
    const int index = pages->addTab(page, caption);
    form->show();
    pages->setCurrentIndex(index);
}

void TfrmMain::OpenChildForm(const QString &formClass, const QString &caption)
{
    if (FindPageByCaption(caption)) return;
    const auto factory = ShellRegistry().ChildPages.value(formClass);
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
    for (int i = 0; i < MainPageControl->count(); ++i) {
        if (QWidget *b = bar->tabButton(i, QTabBar::RightSide)) b->setVisible(i == index && i != 0);
        if (QWidget *b = bar->tabButton(i, QTabBar::LeftSide)) b->setVisible(i == index && i != 0);
    }
    if (QWidget *page = MainPageControl->widget(index)) {
        QPalette p = page->palette();
        p.setColor(QPalette::Window, palette().color(QPalette::Button));
        page->setPalette(p);
    }
}

void TfrmMain::ClosePage(int index)
{
    if (index <= 0 || index >= MainPageControl->count()) return;
    QWidget *page = MainPageControl->widget(index);
    // Close the forms on the page, last first, then free the page.
    const QList<QWidget *> forms = page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = forms.size() - 1; i >= 0; --i) forms[i]->close();
    MainPageControl->removeTab(index);
    page->deleteLater();
    MainPageControl->setCurrentIndex(0);
}

// ------------------------------------------------------------------ talk and files

ITalkForm *TfrmMain::FindTalkForm(const QString &userId)
{
    return FTalkForms.Find(userId);
}

ITalkForm *TfrmMain::ShowTalkForm(const QString &userId, bool userInitiated)
{
    ITalkForm *form = FindTalkForm(userId);
    bool created = false;
    if (!form) {
        const auto factory = ShellRegistry().CreateTalkForm;
        if (!factory) return nullptr;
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
    QWidget *w = form->Form();
    w->show();
    w->raise();
    w->activateWindow();
    return form;
}

void TfrmMain::RemoveFileShareForm(IFileShareForm *form)
{
    FFileShareForms.Remove(form);
}

void TfrmMain::CreateNewRoom()
{
    // The dialogs belong to the room administration: "CreateRoomExpert" for
    // experts, "CreateRoomAdmin" for staff and administrators.
    const int type = FClient->MeInfo()->UserType;
    QString key;
    if (type == USER_Expert) key = QStringLiteral("CreateRoomExpert");
    else if (IsStaffType(type)) key = QStringLiteral("CreateRoomAdmin");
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
    job.Receiver = this;
    start(job);
}

void TfrmMain::ImageUploaded(const QString &md5Name, int roomId)
{
    if (roomId != 0) FClient->SendImageUploadEnd(roomId, md5Name);
}

void TfrmMain::IMImageUploaded(const QString &md5Name, const QString &toUserId)
{
    FClient->SendIMImageUploadEnd(toUserId, md5Name);
}

// ------------------------------------------------------------------ user tree

QString TfrmMain::NodeUserId(QTreeWidgetItem *node) const
{
    if (!node || node->data(0, RoleKind).toInt() != 2) return QString();
    return node->data(0, RoleUserId).toString();
}

int TfrmMain::NodePicture(QTreeWidgetItem *node)
{
    return node ? node->data(0, RolePicture).toInt() : -1;
}

void TfrmMain::ClearUserTree()
{
    TreeUserList->clear();
    FGroupNodeList.clear();
    FUserNodes.clear();
    FClient->ClearFriendList();
}

QTreeWidgetItem *TfrmMain::AddGroupNode(int userType, const QString &name)
{
    auto *node = new QTreeWidgetItem(TreeUserList, QStringList{name + QStringLiteral("[]")});
    node->setData(0, RoleKind, 1);
    node->setData(0, RoleGroupType, userType);
    SetPicture(node, 4);
    FGroupNodeList.insert(QString::number(userType), node);
    return node;
}

void TfrmMain::BuildUserTree(const QString &friendList)
{
    ClearUserTree();
    if (friendList.trimmed().isEmpty()) return;
    TMeInfo *me = FClient->MeInfo();
    TreeUserList->setUpdatesEnabled(false);
    for (const TGroupDef &g : GroupsForUserType(me->UserType)) AddGroupNode(g.UserType, g.Name);

    TJsonReader root;
    if (TJsonReader::parse(friendList, root) && root.has(QLatin1StringView("userlist"))) {
        const QJsonArray users = root.array(QLatin1StringView("userlist"));
        for (const QJsonValue &v : users) {
            if (!v.isObject()) continue;
            auto rec = std::make_unique<TMeInfo>();
            DecodeFriend(TJsonReader(v.toObject()), *rec);
            if (rec->UserId.compare(me->UserId, Qt::CaseInsensitive) == 0) continue;
            const QString id = rec->UserId;
            FClient->AddFriendInfo(std::move(rec));
            if (const TMeInfo *kept = FClient->Friends().Find(id)) AddUserNode(*kept);
        }
        UpdateGroupCounts();
    } else {
        qCInfo(lcMain) << "friend list is not readable; the tree keeps its groups only";
    }
    if (QTreeWidgetItem *g = FGroupNodeList.value(QString::number(USER_Service))) g->setExpanded(true);
    TreeUserList->setUpdatesEnabled(true);
}

void TfrmMain::AddUserNode(const TMeInfo &record)
{
    if (record.UserType == USER_SuperAdmin) return;
    QTreeWidgetItem *group = FGroupNodeList.value(QString::number(record.UserType));
    if (!group) return;
    const int sex = record.Sex == 1 ? 1 : 0;
    auto *node = new QTreeWidgetItem(QStringList{
        UserNodeCaption(FClient->MeInfo()->UserType, record.Deptid, record.NickName, record.UserId)});
    node->setData(0, RoleKind, 2);
    node->setData(0, RoleUserId, record.UserId);
    if (record.IsOnline) {
        group->insertChild(0, node);
        SetPicture(node, sex);
    } else {
        group->addChild(node);
        SetPicture(node, sex + 2);
    }
    FUserNodes.insert(record.UserId.toLower(), node);
}

void TfrmMain::MoveUserNode(const QString &userId, bool isOnline)
{
    QTreeWidgetItem *node = FUserNodes.value(userId.toLower());
    QTreeWidgetItem *group = node ? node->parent() : nullptr;
    const TMeInfo *rec = FClient->Friends().Find(userId);
    if (!group || !rec) return;
    const bool expanded = group->isExpanded();
    const int sex = rec->Sex == 1 ? 1 : 0;
    group->removeChild(node);
    if (isOnline) group->insertChild(0, node);
    else group->addChild(node);
    SetPicture(node, isOnline ? sex : sex + 2);
    group->setExpanded(expanded);
}

void TfrmMain::UpdateGroupCounts()
{
    for (auto it = FGroupNodeList.cbegin(); it != FGroupNodeList.cend(); ++it) {
        QTreeWidgetItem *g = it.value();
        const int type = g->data(0, RoleGroupType).toInt();
        g->setText(0, GroupCaptionWithCounts(g->text(0), FClient->GetOnlieUserCountByType(type), g->childCount()));
    }
}

void TfrmMain::SearchUsers(const QString &text)
{
    ListBoxSearch->clear();
    if (!text.trimmed().isEmpty()) {
        const TFriendList &friends = FClient->Friends();
        for (int g = 0; g < TreeUserList->topLevelItemCount(); ++g) {
            QTreeWidgetItem *group = TreeUserList->topLevelItem(g);
            for (int i = 0; i < group->childCount(); ++i) {
                QTreeWidgetItem *node = group->child(i);
                const TMeInfo *rec = friends.Find(NodeUserId(node));
                if (!rec) continue;
                if (rec->NickName.contains(text, Qt::CaseInsensitive) || rec->UserId.contains(text, Qt::CaseInsensitive)) {
                    auto *item = new QListWidgetItem(node->text(0), ListBoxSearch);
                    item->setData(Qt::UserRole, rec->UserId);
                }
            }
        }
    }
    if (ListBoxSearch->count() > 0) {
        ListBoxSearch->setGeometry(2, GbUserList->y() + 45, 181, 200);
        ListBoxSearch->show();
        ListBoxSearch->raise();
    } else {
        ListBoxSearch->hide();
    }
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtSearch) {
        if (event->type() == QEvent::MouseButtonPress) {
            if (edtSearch->text().compare(QStringLiteral("请输入昵称或者ID"), Qt::CaseInsensitive) == 0)
                edtSearch->clear();
            QPalette sp = edtSearch->palette();
            sp.setColor(QPalette::Text, Qt::black);
            edtSearch->setPalette(sp);
            SearchUsers(edtSearch->text().trimmed());
        } else if (event->type() == QEvent::FocusOut) {
            if (QApplication::focusWidget() != ListBoxSearch) {
                ListBoxSearch->hide();
                QPalette sp = edtSearch->palette();
                sp.setColor(QPalette::Text, Qt::gray);
                edtSearch->setPalette(sp);
                if (edtSearch->text().trimmed().isEmpty()) edtSearch->setText(QStringLiteral("请输入昵称或者ID"));
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

TCommandTarget TfrmMain::TreeTarget(QTreeWidgetItem *node) const
{
    TCommandTarget t;
    if (!node) return t;
    if (node->data(0, RoleKind).toInt() == 1) {
        t.IsGroup = true;
        t.GroupUserType = node->data(0, RoleGroupType).toInt();
    } else {
        t.UserId = NodeUserId(node);
        t.NodeCaption = node->text(0);
    }
    return t;
}

void TfrmMain::UpdateTreePopup()
{
    QTreeWidgetItem *node = TreeUserList->currentItem();
    TCommandContext ctx;
    ctx.UserType = FClient->MeInfo()->UserType;
    if (node && node->data(0, RoleKind).toInt() == 1) ctx.Selection = TTreeSelection::Group;
    if (const TMeInfo *rec = FClient->Friends().Find(NodeUserId(node))) {
        ctx.Selection = TTreeSelection::User;
        ctx.SelectedUserType = rec->UserType;
    }
    const TShellRegistry &reg = ShellRegistry();
    for (QAction *a : menuImUser->actions())
        if (const TShellCommand *c = FCommandRows.value(a)) a->setVisible(CommandVisible(*c, reg, ctx));
}

void TfrmMain::TreeCommand(QAction *action)
{
    QTreeWidgetItem *node = TreeUserList->currentItem();
    const TShellCommand *c = FCommandRows.value(action);
    if (!node || !c) return;
    const TCommandTarget target = TreeTarget(node);
    if (!target.IsGroup && !FClient->Friends().Find(target.UserId)) return;
    RunCommand(*c, target);
}

// ------------------------------------------------------------------ quitting

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (FQuitFlag) {
        event->accept();
        return;
    }
    if (!FQuitConfirmed) {
        if (!ShowMessageBox(QStringLiteral("您确定要退出系统吗？"), QStringLiteral("询问"), TMsgIcon::Question, true, this)) {
            event->ignore();
            return;
        }
        FQuitConfirmed = true;
        if (IRoomListForm *rl = RoomList()) rl->ReleaseRooms();
        QCoreApplication::processEvents();
        hide();
    }
    event->accept();
    QuitSteps();
}

void TfrmMain::QuitSteps()
{
    TOutsidePrograms::KillLiveLesson();
    SaveUserSettings();
    FQuitFlag = true;
    if (IRoomListForm *rl = RoomList()) rl->ReleaseRooms();
    TPathInfo::EmptyCutScreenPath();
    TerminateApplication();
}

} // namespace kirune
