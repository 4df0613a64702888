/*
 * Runs one room's window: it builds the panes, input and menus, shows incoming lines and sends
 * what the user types. Incoming items pass through AddInfo, which adapts name or content to the
 * current user, and ShowRoomLine, which writes to the matching pane. Outgoing text is turned into
 * HTML, checked for length and handed to FClient. Creator, assistant list and room ID are shared
 * state that many methods read, so they have to be set before the member list, the box state or
 * the live lesson. EnableAllControl(false) starts a timed wait; EnableAllControl(true) ends it and
 * starts the panes afresh.
 */
#include "rooms/ui/Chat.h"
#include "im/history/store/HistoryTypes.h"

#include "core/QmvAppClient.h"
#include "platform/web/HtmlPane.h"
#include "rooms/logic/RoomRules.h"
#include "rooms/logic/RoomText.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/InstructionComposer.h"
#include "rooms/ui/LiveLessonPanel.h"
#include "rooms/ui/RoomDialogs.h"
#include "rooms/ui/RoomInputs.h"
#include "rooms/ui/RoomNoticeEditor.h"
#include "shell/ui/Shell.h"
#include "rooms/ui/RoomUserModel.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Programs.h"
#include "settings/Settings.h"
#include "shell/notices/FontColorDialog.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/ShellRegistry.h"
#include "widgets/PictureTools.h"
#include "widgets/PictureViewer.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kirune {

namespace {

// Milliseconds a room may stay disabled before EntryTimedOut gives up; 15000 is 15 seconds. One
// value serves every room window in the process.
int gEntryTimeoutMs = 15000;

const char *const kBoxColour = "background-color:#9B7422;"; // 2258075 = 0x22749B as BGR

} // namespace

// EnableAllControl reads the value when it starts the timer, so a new value counts from the next
// wait and leaves one already running as it is.
void TfrmChat::SetEntryTimeoutMs(int ms) { gEntryTimeoutMs = ms; }

TfrmChat::TfrmChat(TQmvAppClient *client, TfrmChatMain *owner, QWidget *parent)
    : QWidget(parent)
    , FClient(client)
    , FOwner(owner)
{
    setObjectName(QStringLiteral("TfrmChat"));
    setWindowTitle(QStringLiteral("交易互动平台"));
    // Closing the window destroys it, which is what makes the destructor save the room's settings.
    // Callbacks that can outlive the window therefore have to check that it still exists, as
    // RunMemberAction does with a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    CreateControls();
    FEntryTimer = new QTimer(this);
    // Single shot, so one wait gives at most one time-out; EnableAllControl(false) starts it again
    // for the next wait.
    FEntryTimer->setSingleShot(true);
    connect(FEntryTimer, &QTimer::timeout, this, &TfrmChat::EntryTimedOut);
}

// The child widgets are still alive here, because QWidget's own destructor deletes them
// afterwards. That is why the lesson panel can still be stopped and the composer's and notice
// editor's fonts can still be read.
TfrmChat::~TfrmChat()
{
    StopLiveLesson();
    // Settings are stored by user and room, so nothing is saved when no room was set (ID 0) or
    // when no user with an ID is logged in.
    if (FRoomID != 0 && FClient && FClient->MeInfo() && !FClient->MeInfo()->UserId.isEmpty()) SaveRoomConfig();
    FImageList.Clear();
}

// ------------------------------------------------------------------ layout

// The room window: three columns in a splitter (members and the expert's
// page; the flows and the input; instructions, notices and the side
// buttons), the member menu and the waiting panel. Widgets are made in the
// order the tab key visits them.
void TfrmChat::CreateControls()
{
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    auto *split = new QSplitter(Qt::Horizontal, this);
    root->addWidget(split);
    // The columns come first because the steps below use the widgets they make: the link handlers
    // need the panes, and ApplyInputFonts needs the message box and the font button.
    QWidget *left = CreateMemberColumn(split);
    QWidget *centre = CreateTalkColumn(split);
    QWidget *right = CreateSideColumn(split);
    split->addWidget(left);
    split->addWidget(centre);
    split->addWidget(right);
    // The centre has both the largest stretch factor and the largest starting size, so it takes
    // most of the width gained when the window grows.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 6);
    split->setStretchFactor(2, 3);
    split->setSizes({190, 620, 300});

    // Links: the public pane opens pictures in the viewer, the instruction
    // pane's subscription link opens the shop page, the expert pane's links
    // open the chief expert's page. Nothing opens an outside window.
    WebPublic->OnNewWindow = [this](const QUrl &url, const QString &href) { OpenLink(WebPublic, url, href); };
    WebZhilin->OnNewWindow = [this](const QUrl &url, const QString &href) { OpenLink(WebZhilin, url, href); };
    WebZhuanJia->OnNewWindow = [this](const QUrl &url, const QString &href) { OpenLink(WebZhuanJia, url, href); };

    CreateMemberMenu();
    // The panel is a plain child outside the layout, so the splitter does not make room for it;
    // PlaceWaitPanel positions it by hand.
    CreateWaitPanel();

    // Fonts as on the form; the room's settings are loaded when the room is set.
    MesFont = QFont(QStringLiteral("宋体"), 12);
    MesColor = ColorFromValue(kPurpleColor);
    ApplyInputFonts();

    // The trade-model box is offered to users with module 80, ticked.
    FTradeModelOffered = LoginContext().HasModule(MC_TradeModel);
    if (FTradeModelOffered) {
        ChkTradeModel->show();
        ChkTradeModel->setChecked(true);
    }
}

// Left column: the members online and the expert's page.
QWidget *TfrmChat::CreateMemberColumn(QSplitter *split)
{
    auto *left = new QWidget(split);
    auto *leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(0, 0, 0, 0);
    GbUsers = new QGroupBox(QStringLiteral("在线用户(0)"), left);
    GbUsers->setObjectName(QStringLiteral("GbUsers"));
    auto *usersLay = new QVBoxLayout(GbUsers);
    ListViewUser = new QListView(GbUsers);
    ListViewUser->setObjectName(QStringLiteral("ListViewUser"));
    UserModel = new TRoomUserModel(ListViewUser);
    ListViewUser->setModel(UserModel);
    // Rows are for selecting and clicking only; a double click must not open an editor on a
    // member's name.
    ListViewUser->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewUser->setUniformItemSizes(true);
    ListViewUser->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewUser->setSelectionMode(QAbstractItemView::SingleSelection);
    usersLay->addWidget(ListViewUser);
    leftLay->addWidget(GbUsers, 3);
    GbExpert = new QGroupBox(QStringLiteral("访问专家"), left);
    GbExpert->setObjectName(QStringLiteral("GbExpert"));
    GbExpert->setToolTip(QStringLiteral("点击查阅本直播间直播历史"));
    auto *expertLay = new QVBoxLayout(GbExpert);
    WebZhuanJia = new THtmlPane(GbExpert);
    expertLay->addWidget(WebZhuanJia);
    leftLay->addWidget(GbExpert, 2);
    connect(ListViewUser, &QListView::clicked, this, &TfrmChat::UserRowClicked);
    connect(ListViewUser, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { ShowMemberMenu(ListViewUser->viewport()->mapToGlobal(p)); });
    return left;
}

// Centre: the public flow under the day's topic, the hidden private flow, the
// input box and the live lesson panel.
QWidget *TfrmChat::CreateTalkColumn(QSplitter *split)
{
    auto *centre = new QWidget(split);
    auto *centreLay = new QVBoxLayout(centre);
    centreLay->setContentsMargins(0, 0, 0, 0);
    GbPublic = new QGroupBox(QStringLiteral("公共交流区"), centre);
    auto *pubLay = new QVBoxLayout(GbPublic);
    auto *topicBar = new QHBoxLayout;
    LbTopicTitle = new QLabel(QStringLiteral("今日主题"), GbPublic);
    GbTopic = new QLabel(GbPublic);
    GbTopic->setObjectName(QStringLiteral("GbTopic"));
    GbTopic->setStyleSheet(QStringLiteral("color:#ff0000;font-weight:bold;"));
    GbTopic->setTextFormat(Qt::PlainText);
    topicBar->addWidget(LbTopicTitle);
    topicBar->addWidget(GbTopic, 1);
    pubLay->addLayout(topicBar);
    WebPublic = new THtmlPane(GbPublic);
    pubLay->addWidget(WebPublic, 1);
    centreLay->addWidget(GbPublic, 3);
    GbAlone = new QGroupBox(QStringLiteral("私聊区域"), centre);
    auto *aloneLay = new QVBoxLayout(GbAlone);
    WebAlone = new THtmlPane(GbAlone);
    aloneLay->addWidget(WebAlone);
    centreLay->addWidget(GbAlone, 1);
    GbAlone->hide();

    centreLay->addWidget(CreateInputBox(centre), 0);
    PanelSV = new TLiveLessonPanel(centre);
    PanelSV->setObjectName(QStringLiteral("PanelSV"));
    centreLay->addWidget(PanelSV, 1);

    // Has to follow CreateInputBox, which makes the buttons, the send-key actions and the message
    // box that are connected here.
    ConnectInputTools();
    return centre;
}

// The input box: the tool row (font, faces, pictures, capture, music, the
// microblog and column choices, send with its key menu) over the message.
QGroupBox *TfrmChat::CreateInputBox(QWidget *centre)
{
    GbInput = new QGroupBox(centre);
    GbInput->setTitle(QStringLiteral("消息内容------当前日期:") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                      + QStringLiteral("  ") + WeekDayName(0));
    auto *inLay = new QVBoxLayout(GbInput);
    auto *tools = new QHBoxLayout;
    BtnFont = new QPushButton(QStringLiteral("字体设置"), GbInput);
    BtnFace = new QPushButton(QStringLiteral("发送表情"), GbInput);
    BtnImage = new QPushButton(QStringLiteral("选择图片"), GbInput);
    BtnCapture = new QToolButton(GbInput);
    BtnCapture->setText(QStringLiteral("屏幕截图"));
    BtnCapture->setPopupMode(QToolButton::MenuButtonPopup);
    BtnMusic = new QPushButton(QStringLiteral("背景音乐"), GbInput);
    BtnMusic->hide();
    ChkWeibo = new QCheckBox(QStringLiteral("微博"), GbInput);
    cmbItem = new QComboBox(GbInput);
    // The first entry is the combo box's starting choice and means "no separate column".
    // BtnSendClick recognises it by this exact text, so a change of wording here must be made
    // there too.
    cmbItem->addItems({QStringLiteral("同步专栏"), QStringLiteral("每日观察"), QStringLiteral("培训信息"),
                       QStringLiteral("盘中寄语"), QStringLiteral("交易策略"), QStringLiteral("专家观点")});
    cmbItem->setAccessibleName(QStringLiteral("专栏栏目"));
    cbbGoodsType = new QComboBox(GbInput);
    cbbGoodsType->setAccessibleName(QStringLiteral("品种分类"));
    cbbGoodsType->addItems({QStringLiteral("综合"), QStringLiteral("农产品"), QStringLiteral("金属"), QStringLiteral("能化"),
                            QStringLiteral("金融期货"), QStringLiteral("股票"), QStringLiteral("外汇")});
    BtnSend = new QToolButton(GbInput);
    BtnSend->setObjectName(QStringLiteral("BtnSend"));
    BtnSend->setText(QStringLiteral("发送"));
    BtnSend->setPopupMode(QToolButton::MenuButtonPopup);
    auto *sendMenu = new QMenu(BtnSend);
    miSendEnter = sendMenu->addAction(QStringLiteral("按Enter发送"));
    miSendCtrlEnter = sendMenu->addAction(QStringLiteral("按Ctrl+Enter发送"));
    auto *sendGroup = new QActionGroup(sendMenu);
    // A QActionGroup is exclusive by default, so ticking one key choice unticks the other; the
    // code can then test miSendEnter alone to know which key sends.
    for (QAction *a : {miSendEnter, miSendCtrlEnter}) {
        a->setCheckable(true);
        sendGroup->addAction(a);
    }
    // The choice that holds until LoadRoomConfig applies the user's stored one.
    miSendCtrlEnter->setChecked(true);
    BtnSend->setMenu(sendMenu);
    for (QWidget *w : std::initializer_list<QWidget *>{BtnFont, BtnFace, BtnImage, BtnCapture, BtnMusic, ChkWeibo, cmbItem,
                                                        cbbGoodsType})
        tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(BtnSend);
    MmoMesContent = new QPlainTextEdit(GbInput);
    MmoMesContent->setObjectName(QStringLiteral("MmoMesContent"));
    MmoMesContent->setAccessibleName(QStringLiteral("发送的消息"));
    MmoMesContent->setMaximumHeight(90);
    // The filter sees keys before the editor does, so eventFilter can send on Enter or Ctrl+Enter
    // without the editor also adding a line break.
    MmoMesContent->installEventFilter(this);
    // This bounds the text as typed. BtnSendClick checks the HTML made from it separately, since
    // escaping and line breaks can make that longer.
    LimitLength(MmoMesContent, 500);
    inLay->addLayout(tools);
    inLay->addWidget(MmoMesContent);
    return GbInput;
}

// What the input box's buttons do: send, font, and the shared picture tools.
void TfrmChat::ConnectInputTools()
{
    connect(BtnSend, &QToolButton::clicked, this, &TfrmChat::BtnSendClick);
    connect(BtnFont, &QPushButton::clicked, this, &TfrmChat::BtnFontClick);
    // Faces, pictures and screen captures: the shared picture tools; a
    // capture with "隐藏当前窗口" minimises the main window.
    FTools = new TPictureTools(MmoMesContent, &FImageList, this);
    FTools->SetPictureFilter(TPictureTools::RoomPictureFilter());
    // The hook for the dialog owner may be unset or return null; in either case no window is set
    // to be hidden during a capture.
    if (QWidget *owner = Shell().DialogOwner ? Shell().DialogOwner() : nullptr) FTools->SetHideTarget(owner);
    connect(BtnFace, &QPushButton::clicked, FTools, [this] { FTools->ChooseFace(BtnFace); });
    connect(BtnImage, &QPushButton::clicked, FTools, &TPictureTools::ChoosePicture);
    connect(BtnCapture, &QToolButton::clicked, FTools, &TPictureTools::CaptureScreen);
    BtnCapture->setMenu(FTools->CaptureMenu());
    // QAction emits triggered for a user's choice or a call of trigger(), but not for
    // setChecked(). The stored setting is thus written when the choice is made and not when
    // LoadRoomConfig merely ticks the loaded one.
    connect(miSendEnter, &QAction::triggered, this, [this] {
        if (FClient && FClient->MeInfo()) TUserConfig(FClient->MeInfo()->UserId).SetRoomSendKeyIsEnter(true);
    });
    connect(miSendCtrlEnter, &QAction::triggered, this, [this] {
        if (FClient && FClient->MeInfo()) TUserConfig(FClient->MeInfo()->UserId).SetRoomSendKeyIsEnter(false);
    });
}

// Right column: the instruction box with its composer, the notice editor, the
// notice and the side buttons.
QWidget *TfrmChat::CreateSideColumn(QSplitter *split)
{
    auto *right = new QWidget(split);
    auto *rightLay = new QVBoxLayout(right);
    rightLay->setContentsMargins(0, 0, 0, 0);
    GbZhiLin = new QGroupBox(QStringLiteral("专家百宝箱（此服务与实时短信同步）"), right);
    auto *zlLay = new QVBoxLayout(GbZhiLin);
    WebZhilin = new THtmlPane(GbZhiLin);
    WebZhilin->setHintText(QStringLiteral("webzhilin"));
    zlLay->addWidget(WebZhilin, 1);
    FXHint = new QLabel(QStringLiteral("免责声明：专家百宝箱为专家个人交易备忘录，仅供学习参考，不构成投资建议。据此入市操作，风险自负。"),
                        GbZhiLin);
    FXHint->setObjectName(QStringLiteral("FXHint"));
    FXHint->setWordWrap(true);
    FXHint->hide();
    zlLay->addWidget(FXHint);
    FComposer = new TInstructionComposer(GbZhiLin);
    // The result goes back to the composer: false means the text was too long and nothing was
    // sent.
    FComposer->OnSend = [this](const QString &text, const QString &hidden, const QFont &font, const QColor &color) {
        return SendInstruction(text, hidden, font, color);
    };
    zlLay->addWidget(FComposer);
    rightLay->addWidget(GbZhiLin, 3);

    FNoticeEditor = new TRoomNoticeEditor(right);
    FNoticeEditor->OnSend = [this](const QString &html) { FClient->SendNotice(FRoomID, 2, html); };
    rightLay->addWidget(FNoticeEditor, 0);

    GbNotice = new QGroupBox(QStringLiteral(" 课堂最新公告"), right);
    auto *nLay = new QVBoxLayout(GbNotice);
    WebNotice = new THtmlPane(GbNotice);
    WebNotice->setAccessibleName(QStringLiteral("课堂最新公告"));
    nLay->addWidget(WebNotice);
    rightLay->addWidget(GbNotice, 2);

    // The flows and the notice show our own pages (messages, fonts, faces,
    // links): drawn light, without a browser view, until one of them is
    // given more (a picture of a message, received content with a table).
    for (THtmlPane *pane : {WebPublic, WebAlone, WebZhilin, WebNotice})
        pane->setLightDrawing(true);

    auto *sideBar = new QHBoxLayout;
    ChkTradeModel = new QCheckBox(QStringLiteral("关联交易模型"), right);
    ChkTradeModel->hide();
    CreateRecordButton(right);
    BtnBox = new QPushButton(QStringLiteral("专家百宝箱"), right);
    BtnGold = new QPushButton(QStringLiteral("专家藏金阁"), right);
    BtnNotes = new QPushButton(QStringLiteral("课堂笔记"), right);
    BtnTopic = new QPushButton(QStringLiteral("主题"), right);
    BtnTopic->setObjectName(QStringLiteral("BtnTopic"));
    BtnTopic->hide();
    sideBar->addWidget(ChkTradeModel);
    sideBar->addWidget(BtnRecord);
    sideBar->addStretch(1);
    for (QPushButton *b : {BtnBox, BtnGold, BtnNotes, BtnTopic}) sideBar->addWidget(b);
    rightLay->addLayout(sideBar);
    connect(BtnBox, &QPushButton::clicked, this, &TfrmChat::BtnBoxClick);
    connect(BtnTopic, &QPushButton::clicked, this, &TfrmChat::BtnTopicClick);
    // Room ID and name are read at the click, not now; while the window is being built the room
    // has not been set yet.
    connect(BtnGold, &QPushButton::clicked, this, [this] {
        ShellRegistry().Run(QStringLiteral("RoomGold"), this, {QString::number(FRoomID), FRoomName});
    });
    // The room's web pages come from the information pages; without them
    // the two buttons are not offered.
    BtnGold->setVisible(ShellRegistry().HasAction(QStringLiteral("RoomGold")));
    BtnNotes->setVisible(ShellRegistry().HasAction(QStringLiteral("RoomNotes")));
    connect(BtnNotes, &QPushButton::clicked, this, [this] {
        ShellRegistry().Run(QStringLiteral("RoomNotes"), this, {QString::number(FRoomID), FRoomName});
    });
    return right;
}

// "记录": the history and clear-screen menus of the three flows (hidden until
// the room allows them).
void TfrmChat::CreateRecordButton(QWidget *parent)
{
    BtnRecord = new QToolButton(parent);
    BtnRecord->setText(QStringLiteral("记录"));
    BtnRecord->setPopupMode(QToolButton::InstantPopup);
    auto *recordMenu = new QMenu(BtnRecord);
    QMenu *history = recordMenu->addMenu(QStringLiteral("历史记录"));
    QMenu *clear = recordMenu->addMenu(QStringLiteral("清屏"));
    struct TPaneChoice {
        QString caption;
        THtmlPane *pane;
        THistoryType type;
    };
    const QList<TPaneChoice> choices{{QStringLiteral("公共交流区"), WebPublic, HT_PubMes},
                                     {QStringLiteral("私聊区域"), WebAlone, HT_AloneMes},
                                     {QStringLiteral("交易实验室"), WebZhilin, HT_ZhiLin}};
    for (const TPaneChoice &c : choices) {
        // The choices list is local to this function, so the handlers must capture the type by
        // value; a reference to c would dangle once the menu is built.
        const THistoryType type = c.type;
        connect(history->addAction(c.caption), &QAction::triggered, this, [this, type] {
            QString from;
            // The history is narrowed by user: the private flow by the current user's ID, the
            // instruction flow by the room creator's ID. For the public flow the value stays
            // empty.
            if (type == HT_AloneMes) from = FClient->MeInfo()->UserId;
            if (type == HT_ZhiLin) from = FCreateUser;
            ShellRegistry().Run(QStringLiteral("RoomHistory"), this,
                                {FRoomdeptid, QString::number(FRoomID), from, QString::number(int(type))});
        });
        connect(clear->addAction(c.caption), &QAction::triggered, this, [this, type] { ClearScreen(type); });
    }
    BtnRecord->setMenu(recordMenu);
    BtnRecord->hide();
}

// The member list's menu.
void TfrmChat::CreateMemberMenu()
{
    PopupUser = new QMenu(this);
    PopupUser->setObjectName(QStringLiteral("PopupUser"));
    miSetAssistant = PopupUser->addAction(QStringLiteral("设为助理"));
    miKick = PopupUser->addAction(QStringLiteral("踢出互动区"));
    miBlackList = PopupUser->addAction(QStringLiteral("查看黑名单"));
    miAssistants = PopupUser->addAction(QStringLiteral("查看助理列表"));
    miSetAssistant->setObjectName(QStringLiteral("miSetAssistant"));
    miKick->setObjectName(QStringLiteral("miKick"));
    miBlackList->setObjectName(QStringLiteral("miBlackList"));
    miAssistants->setObjectName(QStringLiteral("miAssistants"));
    // RunMemberAction compares these action words literally, so each must be spelt the same in
    // both places.
    connect(miSetAssistant, &QAction::triggered, this, [this] { RunMemberAction(QStringLiteral("SetAssistant")); });
    connect(miKick, &QAction::triggered, this, [this] { RunMemberAction(QStringLiteral("Kick")); });
    connect(miBlackList, &QAction::triggered, this, [this] { RunMemberAction(QStringLiteral("BlackList")); });
    connect(miAssistants, &QAction::triggered, this, [this] { RunMemberAction(QStringLiteral("Assistants")); });
}

// The waiting panel over everything while the window is disabled.
void TfrmChat::CreateWaitPanel()
{
    // A child of the window itself and not of a column, so it can lie over all three.
    PlWait = new QLabel(QStringLiteral("正在连接......请稍候！"), this);
    PlWait->setAlignment(Qt::AlignCenter);
    PlWait->setAutoFillBackground(true);
    PlWait->setStyleSheet(QStringLiteral("background:#ffffe1;border:1px solid #808080;padding:12px;"));
    PlWait->hide();
}

// Must run after each change of MesFont or MesColor, because the message box and the colour of the
// font button do not follow these fields by themselves.
void TfrmChat::ApplyInputFonts()
{
    SetTextColor(MmoMesContent, MesFont, MesColor);
    BtnFont->setStyleSheet(QStringLiteral("color:%1;").arg(MesColor.name()));
}

void TfrmChat::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlaceWaitPanel();
}

void TfrmChat::PlaceWaitPanel()
{
    // Centres the panel at its own preferred size, but at least 240 by 60. In a window of 1100 by
    // 700 a panel of that least size is put at (1100 - 240) / 2 = 430 and (700 - 60) / 2 = 320.
    const QSize s = PlWait->sizeHint().expandedTo(QSize(240, 60));
    PlWait->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

// ------------------------------------------------------------------ properties

void TfrmChat::SetRoomID(int id)
{
    // The ID is stored before the settings are loaded, because LoadRoomConfig looks up the three
    // fonts under FRoomID.
    FRoomID = id;
    LoadRoomConfig();
}

void TfrmChat::SetRoomName(const QString &name)
{
    FRoomName = name;
    setWindowTitle(name);
}

// The heading is built from FNickName at the moment of the call, so the nickname has to be set
// before; a later change of it shows only when this is called again.
void TfrmChat::SetIsCreateUserOnline(bool v)
{
    FIsCreateUserOnline = v;
    GbExpert->setTitle(FNickName + (v ? QStringLiteral("（在线）") : QStringLiteral("（离线）")));
}

void TfrmChat::SetOnlineUserCount(int n)
{
    FOnlineUserCount = n;
    GbUsers->setTitle(QStringLiteral("在线用户(") + QString::number(n) + QLatin1Char(')'));
}

// StartLiveLesson compares the current user with FCreateUser to decide who teaches, so the creator
// must be known before an item with a course is set.
void TfrmChat::SetRoomItem(const TRoomItem &item)
{
    FRoomItem = item;
    if (item.IsHaveCourse()) StartLiveLesson();
}

// The list is kept twice: here for the permission checks, and in the model for the member rows.
// Both have to be changed together, so go through this setter.
void TfrmChat::SetAssistantList(const QString &v)
{
    FAssistantList = v;
    UserModel->SetAssistantList(v);
}

// The box's tick counts only when the user was offered the box, so a hidden box reads as not
// ticked.
bool TfrmChat::TradeModelTicked() const
{
    return FTradeModelOffered && ChkTradeModel->isChecked();
}

// True for the room's creator and for its assistants; one of the grounds for full access to the
// expert's box.
bool TfrmChat::Belongs(const QString &userId) const
{
    return IsCreatorOrAssistant(userId, FCreateUser, FAssistantList);
}

void TfrmChat::SetTopic(const QString &topic)
{
    GbTopic->setText(topic);
}

void TfrmChat::ShowTopicButton(bool on)
{
    BtnTopic->setVisible(on);
}

void TfrmChat::MarkBoxButton()
{
    BtnBox->setStyleSheet(QString::fromLatin1(kBoxColour));
}

// Needs a logged-in user, as MeInfo() is read without a check. The end date is kept for
// BtnBoxClick, which passes it on when it opens the box.
void TfrmChat::SetBoxState(bool isOk, const QString &eDate)
{
    FInBox = isOk;
    FBoxEdate = eDate;
    const TMeInfo *me = FClient->MeInfo();
    // Any one of three grounds gives access: a subscription, belonging to the room, or a user type
    // with full access. AddInfo and BtnBoxClick apply the same test, so a new ground has to be
    // added in all three places.
    if (isOk || Belongs(me->UserId) || HasFullBoxAccess(me->UserType, false)) MarkBoxButton();
}

// ------------------------------------------------------------------ panes

void TfrmChat::IntWeb()
{
    // The guide is written after the pane is blanked; the other way round it would be wiped at
    // once.
    WebPublic->navigateBlank();
    WriteHtml(WebPublic, RoomGuideHtml(), true, true);
    WebAlone->navigateBlank();
    WebZhilin->navigateBlank();
    WebNotice->navigateBlank();
    // The notice pane is empty now. Without this reset ShowRoomLine would take the next identical
    // notice for one already on screen and leave the pane blank.
    FNoticeShown = false;
}

// Does nothing until the creator is known, because the page address is made from the creator's ID
// and the client's host. EnableAllControl calls it each time the room is enabled.
void TfrmChat::ShowZhuanJiaWeb()
{
    if (FCreateUser.isEmpty() || !FClient) return;
    WebZhuanJia->navigate(ExpertPageAddress(FClient->FtpHost(), FCreateUser));
}

// Returns false when no line could be made of the item, in which case no pane is touched. Name and
// content are copied first, so that they can be replaced for this user while the item itself stays
// unchanged.
bool TfrmChat::AddInfo(TInfoType infoType, const TBaseInfoItem &item)
{
    // The room's rules say what this user may see of the line (the sender's
    // name on a private line, an instruction of the box or the invitation to
    // it); the line is then built once, with its pane, and shown there.
    const TMeInfo *me = FClient->MeInfo();
    QString name = item.FromNickName;
    QString content = item.Content;
    if (infoType == IT_AloneMes) {
        name = AloneMessageName(me->UserType, me->UserId, item.FromUser, item.FromUserType, item.FromNickName,
                                FindNickName(item.ToUser));
    } else if (infoType == IT_ZhiLin) {
        const auto *order = dynamic_cast<const TOrderItem *>(&item);
        // Worked out for each line as it arrives, so a change made through SetBoxState affects
        // later lines and not those already written.
        const bool full = InBox() || Belongs(me->UserId) || HasFullBoxAccess(me->UserType, false);
        // Without full access, an order with a Flag other than 0 is replaced by the invitation.
        // For example, a user outside the box sees the text of an order with Flag 0, but the
        // invitation in place of one with Flag 1.
        if (!full && order && order->Flag != 0) content = BoxInvitationHtml(item.RoomID);
    }
    const std::optional<TRoomLine> line = RenderRoomLine(infoType, item, name, content);
    if (!line) return false;
    ShowRoomLine(*line);
    return true;
}

THtmlPane *TfrmChat::Pane(TRoomPane pane) const
{
    // The switch names each pane and has no default, so a compiler can warn when a value is added
    // to the enumeration. Public leaves the switch and shares the final return, which also catches
    // an unexpected value.
    switch (pane) {
    case TRoomPane::Alone: return WebAlone;
    case TRoomPane::Instruction: return WebZhilin;
    case TRoomPane::Notice: return WebNotice;
    case TRoomPane::Public: break;
    }
    return WebPublic;
}

THtmlPane *TfrmChat::Pane(TInfoType kind) const { return Pane(RoomPaneOf(kind)); }

QString TfrmChat::Topic() const { return GbTopic->text(); }

bool TfrmChat::SendKeyIsEnter() const { return miSendEnter->isChecked(); }

// Uses trigger() and not setChecked(), so the choice is also stored for the user through the
// handlers made in ConnectInputTools.
void TfrmChat::SetSendKeyIsEnter(bool enter) { (enter ? miSendEnter : miSendCtrlEnter)->trigger(); }

void TfrmChat::ClearScreen(THistoryType pane)
{
    // Every type other than the private and instruction flows falls to the public pane.
    THtmlPane *target = pane == HT_AloneMes ? WebAlone : pane == HT_ZhiLin ? WebZhilin : WebPublic;
    // An empty page again: the body, its styling and the text copy start
    // over, and later lines are written into the fresh body.
    target->clear();
}

void TfrmChat::ShowRoomLine(const TRoomLine &line)
{
    // Flow lines are appended one after another, while the notice pane shows one notice at a time
    // and is replaced as a whole.
    if (line.Pane != TRoomPane::Notice) {
        Pane(line.Pane)->writeLine(line.Html, true, true, true);
        return;
    }
    // One notice file per room; it is rewritten and reloaded only when the
    // notice changed (every member's entry repeats it).
    if (FNoticeShown && line.Html == FNoticeText) return;
    FNoticeText = line.Html;
    const QString userId = FClient && FClient->MeInfo() ? FClient->MeInfo()->UserId : QString();
    // The flag takes the result of showing the file, so after a failure the same notice is tried
    // again when it next arrives instead of being skipped as unchanged.
    FNoticeShown = ShowNoticeHtmlInFile(WebNotice, line.Html, TPathInfo::RoomNoticeFile(userId, FRoomID));
}

// The pane decides what a link means. An address that does not fit its pane's rule is ignored, so
// a click on it has no effect.
void TfrmChat::OpenLink(THtmlPane *pane, const QUrl &url, const QString &href)
{
    // The link's own text is preferred; the resolved address stands in when that text is empty.
    const QString address = href.isEmpty() ? url.toString() : href;
    if (pane == WebPublic) {
        // A search anywhere in the address without regard to case, so "a/B1.JPG" and "b1.jpg?x=2"
        // both open the viewer.
        if (address.contains(QStringLiteral("jpg"), Qt::CaseInsensitive))
            ShowPictureViewer(this, address, FClient->ImageWebRoot());
        return;
    }
    if (pane == WebZhilin) {
        if (address.contains(QStringLiteral("roomid"), Qt::CaseInsensitive) && Shell().OpenPage)
            Shell().OpenPage(QStringLiteral("TfrmResearch"), QStringLiteral("Zenta商城"));
        return;
    }
    if (pane == WebZhuanJia) {
        // The whole expert pane leads to one place: the address clicked is not looked at, and the
        // page is chosen by creator, nickname and room.
        ShellRegistry().Run(QStringLiteral("ChiefExpert"), this, {FCreateUser, FNickName, FRoomName});
    }
}

// ------------------------------------------------------------------ members

void TfrmChat::AddUserItem(std::unique_ptr<TMeInfo> userInfo)
{
    if (!userInfo) return;
    // Worked out before the move below, after which userInfo is null and its ID can no longer be
    // read.
    const bool creator = userInfo->UserId.compare(FCreateUser, Qt::CaseInsensitive) == 0;
    // The model takes ownership. When it refuses the entry, the count and the creator's state stay
    // as they are.
    if (!UserModel->Add(std::move(userInfo))) return;
    SetOnlineUserCount(UserModel->rowCount());
    if (creator) SetIsCreateUserOnline(true);
}

void TfrmChat::DeleteUserItem(const QString &userId)
{
    // An ID that was not in the list changes nothing, so a repeated leave message does not disturb
    // the title or the creator's state.
    if (!UserModel->Remove(userId)) return;
    SetOnlineUserCount(UserModel->rowCount());
    if (userId.compare(FCreateUser, Qt::CaseInsensitive) == 0) SetIsCreateUserOnline(false);
}

// Falls back to the ID itself, so a line about someone who is no longer in the list still shows a
// name.
QString TfrmChat::FindNickName(const QString &userId) const
{
    if (const TMeInfo *u = UserModel->Find(userId)) return u->NickName;
    return userId;
}

int TfrmChat::UserCount() const
{
    return UserModel->rowCount();
}

bool TfrmChat::HasUser(const QString &userId) const
{
    return UserModel->Find(userId) != nullptr;
}

void TfrmChat::SelectUser(const QString &userId)
{
    const int row = UserModel->RowOf(userId);
    // Clearing removes the selection but leaves the view's current index where it was;
    // SelectedUser allows for that.
    if (row < 0) ListViewUser->clearSelection();
    else ListViewUser->setCurrentIndex(UserModel->index(row));
}

const TMeInfo *TfrmChat::SelectedUser() const
{
    const QModelIndex current = ListViewUser->currentIndex();
    // A current index can remain after its row was deselected, so both conditions are needed.
    // Otherwise the menu could act on a member who is no longer highlighted.
    if (!current.isValid() || !ListViewUser->selectionModel()->isSelected(current)) return nullptr;
    return UserModel->At(current.row());
}

// Replaces the whole member list. Creator and assistant list must be set before, since both are
// read here. Empty text, or text that is not valid JSON, yields no users and the title shows a
// count of 0.
void TfrmChat::SetUserInfoList(const QString &json)
{
    FUserInfoList = json;
    std::vector<std::unique_ptr<TMeInfo>> users;
    bool creatorOnline = false;
    if (!json.trimmed().isEmpty()) {
        const QJsonArray list = QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("userlist")).toArray();
        users.reserve(size_t(list.size()));
        for (const QJsonValue &v : list) {
            const QJsonObject o = v.toObject();
            auto user = std::make_unique<TMeInfo>();
            // Going through QVariant accepts both spellings a value may have: the number 1001 and
            // the string "1001" give the same ID. A missing field becomes an empty string or 0.
            user->UserId = o.value(QStringLiteral("userid")).toVariant().toString();
            user->UserType = o.value(QStringLiteral("usertype")).toVariant().toInt();
            user->Sex = o.value(QStringLiteral("sex")).toVariant().toInt();
            user->NickName = o.value(QStringLiteral("username")).toVariant().toString();
            if (user->UserId.compare(FCreateUser, Qt::CaseInsensitive) == 0) creatorOnline = true;
            users.push_back(std::move(user));
        }
    }
    UserModel->SetAssistantList(FAssistantList);
    UserModel->Reset(std::move(users));
    SetOnlineUserCount(UserModel->rowCount());
    // The count and this heading are set after Reset, when the new rows are in place.
    if (creatorOnline) SetIsCreateUserOnline(true);
}

void TfrmChat::UserRowClicked(const QModelIndex &index)
{
    const int me = FClient->MeInfo()->UserType;
    const TMeInfo *u = UserModel->At(index.row());
    // Clicking a row opens a talk for service staff and super administrators; for other user types
    // it does no more than select the row.
    if (!u || (me != USER_Service && me != USER_SuperAdmin)) return;
    if (Shell().ShowTalk) Shell().ShowTalk(u->UserId);
}

void TfrmChat::ShowMemberMenu(const QPoint &globalPos)
{
    const TMeInfo *me = FClient->MeInfo();
    const TMeInfo *sel = SelectedUser();
    // Without a selected member the rules get type 0 and an empty ID, and the test for an
    // assistant is cut short before sel is read.
    const TMemberMenu m = MemberMenuFor(me->UserType, IsInList(FAssistantList, me->UserId), me->UserId,
                                        sel ? sel->UserType : 0, sel ? sel->UserId : QString(),
                                        sel && IsInList(FAssistantList, sel->UserId), FViewAssistantsShown);
    if (!m.Offered) return;
    // The result is fed into the next call of MemberMenuFor, so whether the assistants entry was
    // shown last time is part of the decision. It stays untouched when no menu is offered.
    FViewAssistantsShown = m.ViewAssistants;
    miSetAssistant->setVisible(m.SetAssistant);
    miKick->setVisible(m.Kick);
    miBlackList->setVisible(m.ViewBlackList);
    miAssistants->setVisible(m.ViewAssistants);
    PopupUser->popup(globalPos);
}

void TfrmChat::RunMemberAction(const QString &action)
{
    const TMeInfo *sel = SelectedUser();
    const QString selId = sel ? sel->UserId : QString();
    if (action == QStringLiteral("SetAssistant")) {
        // Both member actions need a selected row; without one the command is dropped and nothing
        // is sent.
        if (!selId.isEmpty()) FClient->SetAssistant(FRoomID, selId, FRoomdeptid);
    } else if (action == QStringLiteral("Kick")) {
        if (!selId.isEmpty()) FClient->KickUser(FRoomID, selId, FRoomdeptid);
    } else if (action == QStringLiteral("BlackList") || action == QStringLiteral("Assistants")) {
        const bool black = action == QStringLiteral("BlackList");
        // The callback below may run after this window was closed, as closing deletes it. The
        // QPointer turns null then, whereas a captured this would be left dangling.
        QPointer<TfrmChat> self(this);
        ShowUserListDialog(FClient, FRoomID, FRoomdeptid, black, black ? FBackList : FAssistantList,
                           [self, black](QString &list) {
                               // The room's list as it is now (a kick made
                               // meanwhile is kept); nothing when the window closed.
                               if (!self) return false;
                               list = black ? self->FBackList : self->FAssistantList;
                               return true;
                           },
                           this);
    }
}

// ------------------------------------------------------------------ enabling

void TfrmChat::EnableAllControl(bool on)
{
    // Kept apart from the widgets' state so that EntryTimedOut can tell whether the room was
    // enabled after all.
    FEnabled = on;
    if (on) {
        FEntryTimer->stop();
        PlWait->hide();
    } else {
        // Placed again before it is shown, so that it is centred at the window's present size,
        // then raised above its siblings.
        PlaceWaitPanel();
        PlWait->show();
        PlWait->raise();
        // Starting a running timer begins its period anew, so a second call with false gives the
        // server the full time again.
        FEntryTimer->start(gEntryTimeoutMs);
    }
    // Searches all levels below the window, so controls inside the composer, the notice editor and
    // the lesson panel are switched as well. Kinds that are not named in the test below, such as
    // labels, are left alone.
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (w == PlWait) continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QGroupBox *>(w)
            || qobject_cast<THtmlPane *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QListView *>(w))
            w->setEnabled(on);
    }
    // Enabling starts the panes from empty pages. Lines written before that moment are lost, so a
    // room's messages have to be added after this call.
    if (on) {
        IntWeb();
        ShowZhuanJiaWeb();
    }
}

void TfrmChat::EntryTimedOut()
{
    if (FEnabled) return;
    // Room ID and name are copied because leaving the room may end this window. After LeaveRoom
    // the code uses nothing but these copies.
    const int roomId = FRoomID;
    QPointer<TfrmChatMain> owner = FOwner;
    const QString name = FRoomName;
    if (owner) owner->LeaveRoom(roomId);
    // The box is given no parent for the same reason: this window may be gone when it opens.
    ShowMessageBox(QStringLiteral("进入专家课堂【") + name + QStringLiteral("】超时，服务器没有应答，请稍后再试！"),
                   QStringLiteral("提示"), TMsgIcon::Error);
}

// Shows or hides controls by the user's role. It reads FAssistantList once, so it has to be called
// again when the list changes for the current user to gain or lose the assistant's controls.
void TfrmChat::UpdateControl(int userType, const QString &createUser)
{
    const QString me = FClient->MeInfo()->UserId;
    const bool creator = me.compare(createUser, Qt::CaseInsensitive) == 0;
    // An empty own ID does not count as an assistant, whatever the list test would answer for it.
    const bool assistant = IsInList(FAssistantList, me) && !me.isEmpty();
    const TRoomView v = RoomViewFor(userType, creator, assistant);
    GbExpert->setVisible(v.ExpertGroup);
    // The microblog choice needs both the rule and a registered action that can post. BtnSendClick
    // checks the box's visibility, so hiding it also switches posting off.
    ChkWeibo->setVisible(v.MessageWeibo && ShellRegistry().HasAction(QStringLiteral("MicroblogPost")));
    FComposer->setVisible(!v.CustomerView);
    FXHint->setVisible(v.CustomerView);
    GbUsers->setVisible(true);
    FNoticeEditor->setVisible(!v.CustomerView);
    // Hiding the column box has an effect on sending too: BtnSendClick then treats the message as
    // having no separate column.
    cmbItem->setVisible(!v.CustomerView);
    cbbGoodsType->setVisible(!v.CustomerView);
    BtnMusic->setVisible(false);
}

// ------------------------------------------------------------------ settings

void TfrmChat::LoadRoomConfig()
{
    if (!FClient || !FClient->MeInfo() || FClient->MeInfo()->UserId.isEmpty()) return;
    // The send key is one setting per user, valid in all rooms, while the fonts below are stored
    // per room.
    const TUserConfig cfg(FClient->MeInfo()->UserId);
    (cfg.RoomSendKeyIsEnter() ? miSendEnter : miSendCtrlEnter)->setChecked(true);
    ApplySetting(cfg.RoomFont(FRoomID, RF_Mes), MesFont, MesColor);
    // The editors' present fonts and colours serve as starting values, so whatever ApplySetting
    // leaves alone keeps its current look when it is set back below.
    QFont cmdFont = FComposer->Font(), noticeFont = FNoticeEditor->Font();
    QColor cmdColor = FComposer->Color(), noticeColor = FNoticeEditor->Color();
    ApplySetting(cfg.RoomFont(FRoomID, RF_Cmd), cmdFont, cmdColor);
    ApplySetting(cfg.RoomFont(FRoomID, RF_Notice), noticeFont, noticeColor);
    FComposer->SetFont(cmdFont, cmdColor);
    FNoticeEditor->SetFont(noticeFont, noticeColor);
    ApplyInputFonts();
}

// The counterpart of LoadRoomConfig. It reads MeInfo() unchecked, so the caller has to make sure
// that a user is logged in, as the destructor does. A setting added here needs its line in
// LoadRoomConfig as well.
void TfrmChat::SaveRoomConfig()
{
    TUserConfig cfg(FClient->MeInfo()->UserId);
    cfg.SetRoomSendKeyIsEnter(miSendEnter->isChecked());
    cfg.SetRoomFont(FRoomID, RF_Mes, ToSetting(MesFont, MesColor));
    cfg.SetRoomFont(FRoomID, RF_Cmd, ToSetting(FComposer->Font(), FComposer->Color()));
    cfg.SetRoomFont(FRoomID, RF_Notice, ToSetting(FNoticeEditor->Font(), FNoticeEditor->Color()));
}

// ------------------------------------------------------------------ keys

bool TfrmChat::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Key_Return is the main key and Key_Enter the one on the number pad; both count as Enter.
        const bool enterKey = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        const bool ctrl = k->modifiers().testFlag(Qt::ControlModifier);
        if (watched == MmoMesContent && enterKey) {
            const bool sendOnEnter = miSendEnter->isChecked();
            // With "Enter sends", plain Enter sends, while Shift+Enter passes on to the editor and
            // breaks the line. With "Ctrl+Enter sends", Ctrl+Enter sends and plain Enter is left
            // to the editor. Returning true keeps the key from the editor once it has been used.
            if ((ctrl && !sendOnEnter) || (!ctrl && sendOnEnter && !k->modifiers().testFlag(Qt::ShiftModifier))) {
                BtnSendClick();
                return true;
            }
            if (ctrl) {
                // Ctrl+Enter while Enter sends: a line break.
                MmoMesContent->insertPlainText(QStringLiteral("\n"));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------------ sending

void TfrmChat::BtnFontClick()
{
    if (PickFontAndColor(this, MesFont, MesColor)) ApplyInputFonts();
}

void TfrmChat::InsertImage(const TImageItem &item)
{
    FImageList.InsertImage(item, MmoMesContent);
}

// Returns the picture data that belongs to a message and empties the list, so the next message
// does not carry the same pictures. Call it once per message, and only when the message is really
// going to be sent.
QString TfrmChat::TakeImageList(const QString &text)
{
    const auto start = [](int uploadType, int roomId, const QString &, const QString &saveName, const QString &fileName) {
        // A room message uploads with type 0 and an empty text whatever the list passes, so these
        // two arguments go unused; room, saved name and file name are handed through.
        Q_UNUSED(uploadType);
        if (Shell().UploadPicture) Shell().UploadPicture(0, roomId, QString(), saveName, fileName);
    };
    const QString imgData = FImageList.BuildImgData(text, 0, FRoomID, QString(), start);
    FImageList.Clear();
    return imgData;
}

void TfrmChat::LoadCustomImage(const QString &md5FileName)
{
    // The qualifier is needed: inside the class the plain name means this method, which hides the
    // free function of the same name. The private and the public flow are updated, as either may
    // hold the picture.
    for (THtmlPane *pane : {WebPublic, WebAlone}) kirune::LoadCustomImage(pane, md5FileName, FClient->ImageWebRoot());
}

// Checks come first and side effects later. Text that is empty or too long returns before anything
// is posted, uploaded or cleared, so the user can correct it with its pictures still in the list.
void TfrmChat::BtnSendClick()
{
    const QString input = MmoMesContent->toPlainText();
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty()) {
        MmoMesContent->setFocus();
        return;
    }
    // The bound is tested on the HTML, because that is what is sent as the content.
    const QString content = TextToHtml(trimmed, true);
    if (!FitsMessageBound(content)) {
        ShowMessageBox(MessageTooLongText(), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        MmoMesContent->setFocus();
        return;
    }
    const TMeInfo *me = FClient->MeInfo();
    const QString column = cmbItem->currentText();
    // True when the message goes to no separate column: either the first entry is chosen or the
    // box is hidden, as it is for customers, whatever entry it holds.
    const bool synced = column == QStringLiteral("同步专栏") || !cmbItem->isVisible();
    if (ChkWeibo->isVisible() && ChkWeibo->isChecked()) {
        if (ShellRegistry().HasAction(QStringLiteral("MicroblogPost"))) {
            // The posts are built from the typed text and not from the message's HTML. When
            // synced, the column name passed is empty. The official post is handed over in each
            // case, the teacher's own only when there is text for it.
            const TWeiboPosts posts = BuildWeiboPosts(*me, TQZOption::SiteRoot(), synced ? QString() : column, input);
            ShellRegistry().Run(QStringLiteral("MicroblogPost"), this, {posts.Official, QStringLiteral("official")});
            if (!posts.Teacher.isEmpty())
                ShellRegistry().Run(QStringLiteral("MicroblogPost"), this, {posts.Teacher, QStringLiteral("own")});
        }
    }
    TMessageItem m;
    m.RoomID = FRoomID;
    m.Deptid = FRoomdeptid;
    m.FromUser = me->UserId;
    m.FromUserType = me->UserType;
    m.FromUserIBTeach = me->IBTeach;
    m.FromNickName = me->NickName;
    m.Content = content;
    m.FontString = FontToJson(MesFont, MesColor);
    // Takes the pictures out of the list, hence placed after the last check that can still refuse
    // the message. The same trimmed text is used as for the content.
    m.ImgData = TakeImageList(trimmed);
    // Column and goods type travel together. With "交易策略" and "金属" chosen both fields are filled;
    // with "同步专栏" both keep their defaults, even if a goods type is selected.
    if (!synced) {
        m.Kuaixun = column;
        m.GoodsType = cbbGoodsType->currentText();
    }
    FClient->SendMes(m);
    MmoMesContent->clear();
}

QString TfrmChat::HeyueStr() const { return FComposer->HiddenText(); }

// Sends two things for one instruction: the order itself and a notice about the box. Both are
// checked before either goes out, so a text that is too long cannot leave one sent without the
// other.
bool TfrmChat::SendInstruction(const QString &input, const QString &hiddenText, const QFont &font, const QColor &color)
{
    const QString content = TextToHtml(input.trimmed(), true);
    // The instruction and the box notice sent with it both keep to the
    // service's bound; the service would drop either one unseen.
    if (!FitsMessageBound(content + hiddenText) || !FitsMessageBound(BuildBoxNoticeHtml(FRoomName, input))) {
        ShowMessageBox(MessageTooLongText(), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        return false;
    }
    TOrderItem o;
    o.RoomID = FRoomID;
    o.Deptid = FRoomdeptid;
    o.Content = content;
    o.FontString = FontToJson(font, color);
    o.HideString = hiddenText;
    // Unlike a room message, an instruction carries the goods type whatever column is chosen.
    o.GoodsType = cbbGoodsType->currentText();
    FClient->SendCmd(o);
    FClient->SendNotice(FRoomID, 5, BuildBoxNoticeHtml(FRoomName, input));
    return true;
}

// ------------------------------------------------------------------ side buttons

void TfrmChat::BtnBoxClick()
{
    const TMeInfo *me = FClient->MeInfo();
    // Those with access go straight to the box page with the end date from SetBoxState; for the
    // rest the code below explains what has to be ordered.
    if (FInBox || Belongs(me->UserId) || HasFullBoxAccess(me->UserType, false)) {
        ShellRegistry().Run(QStringLiteral("RoomBox"), this, {QString::number(FRoomID), FRoomName, FBoxEdate});
        return;
    }
    // The item stored here is the fallback; when the main window's list has a row for this room,
    // the value from that row is used.
    QString belong = FRoomItem.Belong;
    if (FOwner)
        if (TRoomListRow *row = FOwner->FindRoomItem(FRoomID)) belong = row->Room()->Belong;
    if (belong == QStringLiteral("0000")) {
        ShowMessageBox(QStringLiteral("对不起，您还未订购Tavo白金服务，无法享受Tavo专家团的专家百宝箱服务，请查阅服务指南！"),
                       QStringLiteral("提示"), TMsgIcon::Information);
        return;
    }
    const QString name = FRoomName;
    const int roomId = FRoomID;
    ShowMessageBox(QStringLiteral("对不起，您还未订购") + name + QStringLiteral("的专家百宝箱服务，请进行订购！"),
                   QStringLiteral("提示"), TMsgIcon::Information);
    ShellRegistry().Run(QStringLiteral("RoomNotes"), this, {QString::number(roomId), name});
}

void TfrmChat::BtnTopicClick()
{
    // The main window does the editing; without an owner the button has no effect.
    if (FOwner) FOwner->EditRoom(FRoomID, true);
}

// ------------------------------------------------------------------ live lesson

void TfrmChat::StartLiveLesson()
{
    const TMeInfo *me = FClient->MeInfo();
    // Both conditions count: an expert visiting another expert's room joins as a viewer, and so
    // does a creator whose user type is not expert. IDs are compared without case, as in the
    // member list.
    const bool creatorExpert = me->UserType == USER_Expert && me->UserId.compare(FCreateUser, Qt::CaseInsensitive) == 0;
    // winId() makes Qt create a native window if there is none yet, so the panel receives a valid
    // handle even before the window is shown.
    PanelSV->Start(FClient->Host(), me->UserId, me->NickName, creatorExpert, quintptr(winId()));
}

void TfrmChat::StopLiveLesson() { PanelSV->Stop(); }

bool TfrmChat::LessonRunning() const { return PanelSV->Running(); }

} // namespace kirune
