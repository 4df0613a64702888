#include "shell/ui/MainForm.h"

#include "core/QmvAppClient.h"
#include "core/Json.h"
#include "core/Records.h"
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
#include <QMutexLocker>
#include <QPainter>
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
constexpr int RoleRecord = Qt::UserRole + 2;  // user: the TMeInfo record
constexpr int RolePicture = Qt::UserRole + 3; // picture index 0..4

const char *const kTag = "tag";
const char *const kAvailable = "available";

// The small head pictures: 0 male online, 1 female online, 2 male offline,
// 3 female offline, 4 group.
QIcon HeadIcon(int index)
{
    static QList<QIcon> icons;
    if (icons.isEmpty()) {
        const QColor colours[] = {QColor(0x2f, 0x7d, 0xd8), QColor(0xd8, 0x4f, 0x8c), QColor(0x9a, 0x9a, 0x9a),
                                  QColor(0xb8, 0xa0, 0xa8), QColor(0xe0, 0xa0, 0x20)};
        for (int i = 0; i < 5; ++i) {
            QPixmap pm(16, 16);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(colours[i]);
            p.setPen(Qt::NoPen);
            if (i == 4) p.drawRoundedRect(1, 3, 14, 10, 2, 2);
            else {
                p.drawEllipse(4, 1, 8, 8);
                p.drawRoundedRect(2, 9, 12, 6, 3, 3);
            }
            icons.append(QIcon(pm));
        }
    }
    return icons.value(qBound(0, index, 4));
}

void SetPicture(QTreeWidgetItem *node, int picture)
{
    node->setData(0, RolePicture, picture);
    node->setIcon(0, HeadIcon(picture));
}

bool IsAvailable(QAction *a)
{
    const QVariant v = a->property(kAvailable);
    return !v.isValid() || v.toBool();
}

// Shows an item only when the part that builds its window is present.
void ShowItem(QAction *a, bool visible)
{
    a->setVisible(visible && IsAvailable(a));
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
}

TfrmMain::~TfrmMain()
{
    tmrTryConnect->stop();
    // Records in the tree belong to the client's friend list.
    FGroupNodeList.clear();
    if (TreeUserList) TreeUserList->clear();
    {
        QMutexLocker lock(&FTalkLock);
        FTalkFormList.clear();
    }
    {
        QMutexLocker lock(&FFileShareLock);
        FFileShareFormList.clear();
    }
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
    // 5.
    if (FClient->MeInfo()->UserType != kUserTypeSuperAdmin) ApplyModulePermissions();
    return true;
}

void TfrmMain::CreateControls()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xE7, 0xEC, 0xF3)); // 15986151 as 0x00BBGGRR
    setPalette(pal);

    CreateMenus();
    CreateToolBar();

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
        statusBar()->addWidget(panel);
        FStatusPanels.append(panel);
    }

    CreateTreePopup();
    HideUnavailableCommands();
    // Starts maximised; without a window manager that honours the state the
    // window still covers the work area.
    if (QScreen *s = QGuiApplication::primaryScreen()) setGeometry(s->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

QAction *TfrmMain::AddPageAction(QMenu *menu, const QString &caption, int tag, const QString &formClass,
                                 const QString &pageCaption)
{
    QAction *a = menu->addAction(caption);
    a->setProperty(kTag, tag);
    a->setProperty("formClass", formClass);
    connect(a, &QAction::triggered, this, [this, formClass, pageCaption] { OpenChildForm(formClass, pageCaption); });
    FAllMenuItems.append(a);
    return a;
}

QAction *TfrmMain::AddModalAction(QMenu *menu, const QString &caption, int tag, const QString &key)
{
    QAction *a = menu->addAction(caption);
    a->setProperty(kTag, tag);
    a->setProperty("actionKey", key);
    connect(a, &QAction::triggered, this, [this, key] {
        if (auto action = ShellRegistry().Actions.value(key)) action(this);
    });
    FAllMenuItems.append(a);
    return a;
}

void TfrmMain::CreateMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuZentavo"));
    auto tagged = [this](QAction *a, int tag) {
        a->setProperty(kTag, tag);
        FAllMenuItems.append(a);
        return a;
    };

    miSystem = bar->addMenu(QStringLiteral("系统"));
    miSystem->setObjectName(QStringLiteral("miSystem"));
    miPwdModify = AddModalAction(miSystem, QStringLiteral("修改密码"), 0, QStringLiteral("TfrmPwdModify"));
    miLoginPage = AddModalAction(miSystem, QStringLiteral("登录界面设置"), 0, QStringLiteral("TfrmLoginPage"));
    miLoginPage->setProperty(kAvailable, false); // hidden in the form
    miSystem->addSeparator();
    N6 = tagged(miSystem->addAction(QStringLiteral("重新登录")), 0);
    N6->setObjectName(QStringLiteral("N6"));
    connect(N6, &QAction::triggered, this, &TfrmMain::ReConnect);
    miOperator = AddModalAction(miSystem, QStringLiteral("用户管理"), 1, QStringLiteral("TfrmOperator"));
    miDept = AddModalAction(miSystem, QStringLiteral("部门管理"), 9, QStringLiteral("TfrmDept"));
    miTeachTime = AddModalAction(miSystem, QStringLiteral("排课管理"), 91, QStringLiteral("TfTeachTime"));
    miMessagesLog = AddPageAction(miSystem, QStringLiteral("聊天记录"), 92, QStringLiteral("TfrmMessagesLog"),
                                  QStringLiteral("聊天记录"));
    miQuit = tagged(miSystem->addAction(QStringLiteral("退出系统")), 0);
    connect(miQuit, &QAction::triggered, this, &QWidget::close);

    miQuote = bar->addMenu(QStringLiteral("实时行情"));
    miGlobal = AddPageAction(miQuote, QStringLiteral("全球实时指数"), 0, QStringLiteral("TfrmGlobal"), QStringLiteral("全球实时指数"));
    miStocks = AddPageAction(miQuote, QStringLiteral("证券实时行情"), 0, QStringLiteral("TfrmStocks"), QStringLiteral("证券实时行情"));
    miFutures = AddPageAction(miQuote, QStringLiteral("期货实时行情"), 0, QStringLiteral("TfrmFutures"), QStringLiteral("期货实时行情"));

    miCollege = bar->addMenu(QStringLiteral("金融学院"));
    miWorldGp = AddPageAction(miCollege, QStringLiteral("股票学院"), 0, QStringLiteral("TfrmWorldGp"), QStringLiteral("股票大世界"));
    miWorld = AddPageAction(miCollege, QStringLiteral("期货学院"), 0, QStringLiteral("TfrmWorld"), QStringLiteral("期货大世界"));

    miWeibo = bar->addMenu(QStringLiteral("微博"));
    miWeiboSend = AddModalAction(miWeibo, QStringLiteral("发送微博"), 0, QStringLiteral("WeiboSend"));
    miWeiboAuth = AddModalAction(miWeibo, QStringLiteral("授权微博"), 0, QStringLiteral("WeiboAuth"));

    miCrm = bar->addMenu(QStringLiteral("CRM平台"));
    miCrm->menuAction()->setProperty(kTag, 20);
    miKnowledge = AddPageAction(miCrm, QStringLiteral("客户直通车"), 27, QStringLiteral("TfrmKnowledge"), QStringLiteral("客户直通车"));
    miCustomer = AddModalAction(miCrm, QStringLiteral("客户管理"), 21, QStringLiteral("TfrmCustomer"));
    miExpert = AddModalAction(miCrm, QStringLiteral("专家管理"), 23, QStringLiteral("TfrmExpert"));
    miNavi = AddPageAction(miCrm, QStringLiteral("导航管理"), 26, QStringLiteral("TfrmNavi"), QStringLiteral("导航管理"));

    miSetting = bar->addMenu(QStringLiteral("设置"));
    miSysNotice = tagged(miSetting->addAction(QStringLiteral("发送系统通知")), 0);
    connect(miSysNotice, &QAction::triggered, this, [this] {
        ShowInputNotice(99, [this](int room, int type, const QString &content) { FClient->SendNotice(room, type, content); }, this);
    });
    miSysAnnounce = tagged(miSetting->addAction(QStringLiteral("发送系统公告")), 0);
    connect(miSysAnnounce, &QAction::triggered, this, [this] {
        ShowInputNotice(3, [this](int room, int type, const QString &content) { FClient->SendNotice(room, type, content); }, this);
    });
    miRoomSound = tagged(miSetting->addAction(QStringLiteral("开启专家课堂声音提示")), 0);
    miImSound = tagged(miSetting->addAction(QStringLiteral("开启一对一交流声音提示")), 0);
    miOnlineHint = tagged(miSetting->addAction(QStringLiteral("开启上下线提示")), 0);
    for (QAction *a : {miRoomSound, miImSound, miOnlineHint}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    miMicroPhone = tagged(miSetting->addAction(QStringLiteral("耳麦测试")), 0);
    connect(miMicroPhone, &QAction::triggered, this, [] { StartShellProgram(TQZOption::MicroPhoneProgram()); });

    miUpdate = bar->addAction(QStringLiteral("升级"));
    miUpdate->setProperty(kTag, 0);
    connect(miUpdate, &QAction::triggered, this, [] { StartShellProgram(TQZOption::UpdateProgram()); });

    miHelp = bar->addMenu(QStringLiteral("帮助"));
    miAdv = AddModalAction(miHelp, QStringLiteral("分享"), 0, QStringLiteral("TfrmAdv"));
    miCalc = tagged(miHelp->addAction(QStringLiteral("计算器")), 0);
    miCalc->setShortcut(QKeySequence(Qt::Key_F8));
    miCalc->setShortcutContext(Qt::ApplicationShortcut);
    connect(miCalc, &QAction::triggered, this, [] { StartShellProgram(TQZOption::CalculatorProgram()); });
    miIntro = AddPageAction(miHelp, QStringLiteral("服务指南"), 0, QStringLiteral("TfrmIntro"), QStringLiteral("服务指南"));
    miAbout = AddModalAction(miHelp, QStringLiteral("关于"), 0, QStringLiteral("TfrmAbout"));

    for (QMenu *m : {miSystem, miQuote, miCollege, miWeibo, miCrm, miSetting, miHelp})
        if (m->objectName().isEmpty()) m->setObjectName(QStringLiteral("mi") + m->title());
}

void TfrmMain::CreateToolBar()
{
    tbZentavo = addToolBar(QStringLiteral("tbZentavo"));
    tbZentavo->setObjectName(QStringLiteral("tbZentavo"));
    tbZentavo->setMovable(false);
    tbZentavo->setIconSize(QSize(32, 32));
    tbZentavo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    f.setBold(true);
    tbZentavo->setFont(f);

    auto page = [this](const QString &caption, QStyle::StandardPixmap icon, const QString &formClass,
                       const QString &pageCaption) {
        QAction *a = tbZentavo->addAction(style()->standardIcon(icon), caption);
        a->setProperty(kTag, 0);
        a->setProperty("formClass", formClass);
        connect(a, &QAction::triggered, this, [this, formClass, pageCaption] { OpenChildForm(formClass, pageCaption); });
        return a;
    };
    btn3 = page(QStringLiteral("24小时新闻"), QStyle::SP_FileDialogDetailedView, QStringLiteral("TfrmNews"), QStringLiteral("24小时新闻"));
    ToolButton8 = tbZentavo->addAction(style()->standardIcon(QStyle::SP_ComputerIcon), QStringLiteral(" 专家课堂"));
    ToolButton8->setProperty(kTag, 8);
    connect(ToolButton8, &QAction::triggered, this, &TfrmMain::OpenRoomListPage);
    btnfengcai = page(QStringLiteral(" 专家风采"), QStyle::SP_DirHomeIcon, QStringLiteral("TfrmExpertWeb"), QStringLiteral("专家风采"));
    ToolButton10 = page(QStringLiteral(" 专家专栏"), QStyle::SP_FileDialogContentsView, QStringLiteral("TfrmWriterInfo"), QStringLiteral("专家专栏"));
    ToolButton9 = page(QStringLiteral(" 专家藏金阁"), QStyle::SP_DriveHDIcon, QStringLiteral("TfrmWaipan"), QStringLiteral("专家藏金阁"));
    ToolButton7 = page(QStringLiteral(" Zenta商城"), QStyle::SP_DialogSaveButton, QStringLiteral("TfrmResearch"), QStringLiteral("Zenta商城"));
    btn1 = page(QStringLiteral(" 积分计划"), QStyle::SP_DialogApplyButton, QStringLiteral("TfrmJifen"), QStringLiteral("积分计划"));
    ToolButton6 = tbZentavo->addSeparator();
    ToolButton6->setProperty(kTag, 0);
    ToolButton4 = page(QStringLiteral(" 股票大世界"), QStyle::SP_ArrowUp, QStringLiteral("TfrmWorldGp"), QStringLiteral("股票大世界"));
    ToolButton4->setProperty(kAvailable, false); // hidden in the form
    btn2 = page(QStringLiteral(" 期货大世界"), QStyle::SP_ArrowDown, QStringLiteral("TfrmWorld"), QStringLiteral("期货大世界"));
    btn2->setProperty(kAvailable, false);
    btnWindow = tbZentavo->addAction(style()->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral(" 显示客服"));
    btnWindow->setProperty(kTag, 0);
    connect(btnWindow, &QAction::triggered, this, &TfrmMain::ToggleLeftColumn);

    const QList<QAction *> all = {btn3, ToolButton8, btnfengcai, ToolButton10, ToolButton9, ToolButton7,
                                  btn1, ToolButton6, ToolButton4, btn2, btnWindow};
    const char *names[] = {"btn3", "ToolButton8", "btnfengcai", "ToolButton10", "ToolButton9", "ToolButton7",
                           "btn1", "ToolButton6", "ToolButton4", "btn2", "btnWindow"};
    for (int i = 0; i < all.size(); ++i) all[i]->setObjectName(QString::fromLatin1(names[i]));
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
        if (item && item->data(0, RoleKind).toInt() == 2) TreeMenuAction(miSendIm);
    });

    PlLeft->hide();
}

void TfrmMain::CreateTreePopup()
{
    menuImUser = new QMenu(this);
    menuImUser->setObjectName(QStringLiteral("menuImUser"));
    miSendIm = menuImUser->addAction(QStringLiteral("发送即时消息"));
    miSendPhone = menuImUser->addAction(QStringLiteral("发送手机短信"));
    miViewShare = menuImUser->addAction(QStringLiteral("查看共享文件"));
    miForceOffline = menuImUser->addAction(QStringLiteral("强制对方下线"));
    miViewHistory = menuImUser->addAction(QStringLiteral("查看聊天记录"));
    miAdviser = menuImUser->addAction(QStringLiteral("所属财富顾问"));
    miLoginLog = menuImUser->addAction(QStringLiteral("查看上线记录"));
    miGetCms = menuImUser->addAction(QStringLiteral("订阅交易指令"));
    miGetCms->setVisible(false);
    connect(menuImUser, &QMenu::aboutToShow, this, &TfrmMain::UpdateTreePopup);
    connect(menuImUser, &QMenu::triggered, this, &TfrmMain::TreeMenuAction);
}

void TfrmMain::HideUnavailableCommands()
{
    const TShellRegistry &reg = ShellRegistry();
    auto check = [&reg](QAction *a) {
        const QString formClass = a->property("formClass").toString();
        const QString key = a->property("actionKey").toString();
        if (!formClass.isEmpty() && !reg.HasPage(formClass)) a->setProperty(kAvailable, false);
        if (!key.isEmpty() && !reg.HasAction(key)) a->setProperty(kAvailable, false);
        if (!IsAvailable(a)) a->setVisible(false);
    };
    for (QAction *a : FAllMenuItems) check(a);
    for (QAction *a : tbZentavo->actions()) check(a);
    if (!reg.CreateRoomList) {
        ToolButton8->setProperty(kAvailable, false);
        ToolButton8->setVisible(false);
    }
    // The tree pop-up: each item needs the window it opens.
    miSendIm->setProperty(kAvailable, bool(reg.CreateTalkForm));
    miSendPhone->setProperty(kAvailable, bool(reg.ComposePhoneMessage));
    miViewShare->setProperty(kAvailable, bool(reg.CreateFileShareForm));
    miViewHistory->setProperty(kAvailable, bool(reg.ShowImHistory));
    miAdviser->setProperty(kAvailable, bool(reg.ShowAdviser));
    miLoginLog->setProperty(kAvailable, bool(reg.ShowLoginLog));
    // A top-level menu none of whose items can be offered is not offered.
    for (QMenu *m : {miSystem, miQuote, miCollege, miWeibo, miCrm, miSetting, miHelp}) {
        bool any = false;
        for (QAction *a : m->actions())
            if (!a->isSeparator() && IsAvailable(a)) any = true;
        if (!any) {
            m->menuAction()->setProperty(kAvailable, false);
            m->menuAction()->setVisible(false);
        }
    }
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
    c->OnAddUserToImUserList = [this](C *, TMeInfo *user) { DoAddUserToImUserList(user); };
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
    LoginContext().AppVersion = QStringLiteral("1.4.9");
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
    SetMenuByUserType(me->UserType);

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
    if (me->UserType == 1) {
        miWeibo->menuAction()->setVisible(false);
        miWeiboSend->setVisible(false);
        miWeiboAuth->setVisible(false);
    }
    if (auto update = ShellRegistry().Actions.value(QStringLiteral("WeiboAccounts"))) update(this);
}

void TfrmMain::SetMenuByUserType(int userType)
{
    switch (userType) {
    case 1:
    case 2:
    case 4:
        miSysNotice->setVisible(false);
        miSysAnnounce->setVisible(false);
        break;
    case 3:
        ShowItem(miSysNotice, true);
        ShowItem(miSysAnnounce, true);
        break;
    case 99:
        ShowItem(miSysNotice, true);
        miSysAnnounce->setVisible(false);
        break;
    default: break;
    }
}

void TfrmMain::ApplyModulePermissions()
{
    const QString modules = LoginContext().CurModules;
    miCrm->menuAction()->setVisible(false);
    for (QAction *a : tbZentavo->actions())
        if (!InModuleList(a->property(kTag).toInt(), modules)) a->setVisible(false);
    for (QAction *top : menuBar()->actions()) {
        QMenu *m = top->menu();
        if (!m) continue;
        bool anyVisible = false;
        for (QAction *item : m->actions()) {
            if (item->isSeparator()) continue;
            if (!InModuleList(item->property(kTag).toInt(), modules)) item->setVisible(false);
            if (item->isVisible()) anyVisible = true;
        }
        if (m == miCrm && anyVisible) ShowItem(miCrm->menuAction(), true);
    }
}

void TfrmMain::LoadUserSettings()
{
    const TUserConfig cfg(FClient->MeInfo()->UserId);
    miOnlineHint->setChecked(cfg.IsOpenMessage());
    miRoomSound->setChecked(cfg.IsOpenRoomSound());
    miImSound->setChecked(cfg.IsOpenImSound());
    IMMessageFont = cfg.IMFont();
}

void TfrmMain::SaveUserSettings()
{
    if (FClient->MeInfo()->UserId.isEmpty()) return;
    TUserConfig cfg(FClient->MeInfo()->UserId);
    cfg.SetIsOpenMessage(miOnlineHint->isChecked());
    cfg.SetIsOpenRoomSound(miRoomSound->isChecked());
    cfg.SetIsOpenImSound(miImSound->isChecked());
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
    btnWindow->setText(show ? QStringLiteral(" 隐藏客服") : QStringLiteral(" 显示客服"));
}

// ------------------------------------------------------------------ pages

bool TfrmMain::FindPageByCaption(const QString &caption)
{
    try {
        for (int i = 0; i < MainPageControl->count(); ++i) {
            if (MainPageControl->tabText(i) == caption) {
                MainPageControl->setCurrentIndex(i);
                return true;
            }
        }
    } catch (...) {
        ShowPlainMessage(QStringLiteral("findpages"), this);
    }
    return false;
}

void TfrmMain::OpenChildForm(const QString &formClass, const QString &caption)
{
    if (FindPageByCaption(caption)) return;
    const auto factory = ShellRegistry().ChildPages.value(formClass);
    if (!factory) return;
    try {
        QWidget *form = factory();
        if (!form) throw std::runtime_error("no form");
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("page_") + formClass);
        page->setAutoFillBackground(true);
        auto *lay = new QVBoxLayout(page);
        lay->setContentsMargins(0, 0, 0, 0);
        form->setParent(page, Qt::Widget);
        lay->addWidget(form);
        const int index = MainPageControl->addTab(page, caption);
        form->show();
        MainPageControl->setCurrentIndex(index);
    } catch (...) {
        ShowPlainMessage(QStringLiteral("operchildform"), this);
    }
}

void TfrmMain::OpenRoomListPage()
{
    if (FindPageByCaption(QStringLiteral("专家课堂"))) return;
    const auto factory = ShellRegistry().CreateRoomList;
    if (!factory) return;
    try {
        IRoomListForm *rl = factory(FClient.get());
        if (!rl || !rl->Form()) throw std::runtime_error("no room list");
        QWidget *form = rl->Form();
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("page_TfrmChatMain"));
        auto *lay = new QVBoxLayout(page);
        lay->setContentsMargins(0, 0, 0, 0);
        form->setParent(page, Qt::Widget);
        lay->addWidget(form);
        const int index = MainPageControl->addTab(page, QStringLiteral("专家课堂"));
        form->show();
        FRoomList = rl;
        FRoomListWidget = form;
        MainPageControl->setCurrentIndex(index);
    } catch (...) {
        ShowPlainMessage(QStringLiteral("operchildform"), this);
    }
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
    QMutexLocker lock(&FTalkLock);
    for (int i = FTalkFormList.size() - 1; i >= 0; --i)
        if (FTalkFormList[i]->TargetUserID().compare(userId, Qt::CaseInsensitive) == 0) return FTalkFormList[i];
    return nullptr;
}

ITalkForm *TfrmMain::ShowTalkForm(const QString &userId, bool userInitiated)
{
    ITalkForm *form = FindTalkForm(userId);
    bool created = false;
    if (!form) {
        const auto factory = ShellRegistry().CreateTalkForm;
        if (!factory) return nullptr;
        form = factory(userId);
        if (!form || !form->Form()) return nullptr;
        {
            QMutexLocker lock(&FTalkLock);
            FTalkFormList.append(form);
        }
        // A window that closes leaves the list even if it forgets to say so.
        connect(form->Form(), &QObject::destroyed, this, [this, form] { RemoveTalkForm(form); });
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
    QMutexLocker lock(&FTalkLock);
    FTalkFormList.removeAll(form);
}

IFileShareForm *TfrmMain::FindFileShareForm(const QString &userId)
{
    QMutexLocker lock(&FFileShareLock);
    for (int i = FFileShareFormList.size() - 1; i >= 0; --i)
        if (FFileShareFormList[i]->TargetUserID().compare(userId, Qt::CaseInsensitive) == 0)
            return FFileShareFormList[i];
    return nullptr;
}

IFileShareForm *TfrmMain::ShowFileShareForm(const QString &userId)
{
    IFileShareForm *form = FindFileShareForm(userId);
    if (!form) {
        const auto factory = ShellRegistry().CreateFileShareForm;
        if (!factory) return nullptr;
        form = factory(userId);
        if (!form || !form->Form()) return nullptr;
        {
            QMutexLocker lock(&FFileShareLock);
            FFileShareFormList.append(form);
        }
        connect(form->Form(), &QObject::destroyed, this, [this, form] { RemoveFileShareForm(form); });
    }
    QWidget *w = form->Form();
    w->show();
    w->raise();
    w->activateWindow();
    return form;
}

void TfrmMain::RemoveFileShareForm(IFileShareForm *form)
{
    QMutexLocker lock(&FFileShareLock);
    FFileShareFormList.removeAll(form);
}

void TfrmMain::CreateNewRoom()
{
    // The dialogs belong to the room administration: "CreateRoomExpert" for
    // experts, "CreateRoomAdmin" for staff and administrators.
    const int type = FClient->MeInfo()->UserType;
    QString key;
    if (type == 2) key = QStringLiteral("CreateRoomExpert");
    else if (type == 3 || type == kUserTypeSuperAdmin) key = QStringLiteral("CreateRoomAdmin");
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

TMeInfo *TfrmMain::NodeRecord(QTreeWidgetItem *node)
{
    if (!node || node->data(0, RoleKind).toInt() != 2) return nullptr;
    return reinterpret_cast<TMeInfo *>(node->data(0, RoleRecord).value<quintptr>());
}

void TfrmMain::SetNodePicture(QTreeWidgetItem *node, int picture)
{
    SetPicture(node, picture);
}

int TfrmMain::NodePicture(QTreeWidgetItem *node)
{
    return node ? node->data(0, RolePicture).toInt() : -1;
}

void TfrmMain::ClearUserTree()
{
    TreeUserList->clear();
    FGroupNodeList.clear();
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
            const TJsonReader u(v.toObject());
            const QString userId = u.text(QLatin1StringView("userid"));
            if (userId.compare(me->UserId, Qt::CaseInsensitive) == 0) continue;
            auto owned = std::make_unique<TMeInfo>();
            TMeInfo *rec = owned.get();
            rec->Deptid = u.text(QLatin1StringView("deptid"));
            rec->UserId = userId;
            rec->UserType = u.integer(QLatin1StringView("usertype"));
            rec->Sex = u.integer(QLatin1StringView("sex"));
            rec->NickName = u.text(QLatin1StringView("nickname"));
            rec->PhoneNum = u.text(QLatin1StringView("phonenum"));
            rec->IsOnline = u.boolean(QLatin1StringView("isonline"));
            rec->IsGetCms = u.boolean(QLatin1StringView("getcms"));
            AddUserNode(rec->UserType, rec);
            FClient->AddFriendInfo(std::move(owned));
        }
        UpdateGroupCounts();
    } else {
        qCInfo(lcMain) << "friend list is not readable; the tree keeps its groups only";
    }
    if (QTreeWidgetItem *g = FGroupNodeList.value(QStringLiteral("3"))) g->setExpanded(true);
    TreeUserList->setUpdatesEnabled(true);
}

void TfrmMain::AddUserNode(int userType, TMeInfo *record)
{
    if (!record || userType == kUserTypeSuperAdmin) return;
    QTreeWidgetItem *group = FGroupNodeList.value(QString::number(userType));
    if (!group) return;
    const int sex = record->Sex == 1 ? 1 : 0;
    auto *node = new QTreeWidgetItem(QStringList{
        UserNodeCaption(FClient->MeInfo()->UserType, record->Deptid, record->NickName, record->UserId)});
    node->setData(0, RoleKind, 2);
    node->setData(0, RoleRecord, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
    if (record->IsOnline) {
        group->insertChild(0, node);
        SetPicture(node, sex);
    } else {
        group->addChild(node);
        SetPicture(node, sex + 2);
    }
    record->UserNode = node;
}

void TfrmMain::UpdateGroupCounts()
{
    for (auto it = FGroupNodeList.cbegin(); it != FGroupNodeList.cend(); ++it) {
        QTreeWidgetItem *g = it.value();
        const int type = g->data(0, RoleGroupType).toInt();
        g->setText(0, GroupCaptionWithCounts(g->text(0), FClient->GetOnlieUserCountByType(type), g->childCount()));
    }
}

QTreeWidgetItem *TfrmMain::GroupOf(QTreeWidgetItem *node) const
{
    return node ? node->parent() : nullptr;
}

void TfrmMain::SearchUsers(const QString &text)
{
    ListBoxSearch->clear();
    if (!text.trimmed().isEmpty()) {
        for (int g = 0; g < TreeUserList->topLevelItemCount(); ++g) {
            QTreeWidgetItem *group = TreeUserList->topLevelItem(g);
            for (int i = 0; i < group->childCount(); ++i) {
                QTreeWidgetItem *node = group->child(i);
                TMeInfo *rec = NodeRecord(node);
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

void TfrmMain::UpdateTreePopup()
{
    QTreeWidgetItem *node = TreeUserList->currentItem();
    TTreeSelection sel = TTreeSelection::None;
    int U = 0;
    if (node && node->data(0, RoleKind).toInt() == 1) sel = TTreeSelection::Group;
    if (TMeInfo *rec = NodeRecord(node)) {
        sel = TTreeSelection::User;
        U = rec->UserType;
    }
    const TPopupVisibility v = PopupVisibilityFor(sel, FClient->MeInfo()->UserType, U);
    ShowItem(miSendIm, v.SendIm);
    ShowItem(miSendPhone, v.SendPhone);
    ShowItem(miViewShare, v.ViewShare);
    ShowItem(miForceOffline, v.ForceOffline);
    ShowItem(miViewHistory, v.ViewHistory);
    ShowItem(miAdviser, v.Adviser);
    ShowItem(miLoginLog, v.LoginLog);
    miGetCms->setVisible(false);
}

void TfrmMain::TreeMenuAction(QAction *action)
{
    QTreeWidgetItem *node = TreeUserList->currentItem();
    if (!node) return;
    TMeInfo *rec = NodeRecord(node);
    const TShellRegistry &reg = ShellRegistry();
    if (!rec) {
        // A group node: only the phone message to every member.
        if (action == miSendPhone && reg.ComposePhoneMessage) {
            QList<const TMeInfo *> members;
            for (int i = 0; i < node->childCount(); ++i)
                if (TMeInfo *m = NodeRecord(node->child(i))) members.append(m);
            reg.ComposePhoneMessage(members);
        }
        return;
    }
    const QString userId = rec->UserId;
    if (action == miSendIm) {
        if (rec->UserType == 1 && FClient->MeInfo()->UserType == 2) {
            ShowMessageBox(QStringLiteral("请进入专家课堂与客户直接交流！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
            return;
        }
        ShowTalkForm(userId, true);
    } else if (action == miSendPhone) {
        if (reg.ComposePhoneMessage) reg.ComposePhoneMessage({rec});
    } else if (action == miViewShare) {
        ShowFileShareForm(userId);
    } else if (action == miForceOffline) {
        ShowDisConnectUser(userId, node->text(0),
                           [this](const QString &id, const QString &reason) { FClient->DisConnectUser(id, reason); }, this);
    } else if (action == miViewHistory) {
        if (reg.ShowImHistory) reg.ShowImHistory(userId);
    } else if (action == miAdviser) {
        if (reg.ShowAdviser) reg.ShowAdviser(userId, this);
    } else if (action == miLoginLog) {
        if (reg.ShowLoginLog) reg.ShowLoginLog(userId, this);
    }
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
