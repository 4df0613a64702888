/*
 * Runs one conversation window: the constructor builds the controls and hooks up the panes and the
 * friend list, SetToUserID names the partner, and the first show fills in what depends on the
 * types of both users. Partner data is looked up through ToUserInfo at each use rather than kept
 * by the callers. Typed text goes through the checks in SendMessage to the client and is not drawn
 * there; AddMessage is what writes a message into the pane. The send key is read from the user's
 * settings when the window is prepared and stored again when it closes.
 */
#include "im/talk/TalkForm.h"

#include "core/FriendList.h"
#include "core/QmvAppClient.h"
#include "im/talk/TalkPictures.h"
#include "im/talk/TalkRules.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/notices/FontColorDialog.h"
#include "shell/ui/Shell.h"
#include "shell/ui/MessageBox.h"
#include "widgets/Pictures.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kirune {

namespace {

// The colour is left out because a QFont has none; ApplyInputFont puts it into the input's palette
// instead.
QFont FontOf(const TFontSetting &f)
{
    TFontDesc d;
    d.Name = f.Name;
    d.Size = f.Size;
    d.Bold = f.Bold;
    d.Italic = f.Italic;
    d.Underline = f.Underline;
    return DescToQFont(d);
}

// The reverse of FontOf, with the colour added. It is stored as an int, and ApplyInputFont casts
// it back to quint32.
TFontSetting SettingOf(const QFont &font, const QColor &color)
{
    const TFontDesc d = QFontToDesc(font, color);
    TFontSetting f;
    f.Name = d.Name;
    f.Size = d.Size;
    f.Color = int(d.Color);
    f.Bold = d.Bold;
    f.Italic = d.Italic;
    f.Underline = d.Underline;
    return f;
}

// The one-to-one font: the main window's, or the default without one.
TFontSetting CurrentIMFont()
{
    // The shell's font hook may be unset, so it is tested before it is called.
    if (Shell().IMMessageFont) return Shell().IMMessageFont();
    return TUserConfig::DefaultIMFont();
}

} // namespace

TfrmTalk::TfrmTalk(TQmvAppClient *client, QWidget *parent)
    : QWidget(parent, Qt::Window), FClient(client)
{
    // Qt deletes the window once a close is accepted, so nobody may keep a plain pointer to it
    // after that. closeEvent tells the shell beforehand.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DefaultTalkCaption());
    // Has to come first: the handlers and the font set below need the panes and the input to
    // exist.
    CreateControls();
    // The message pane starts empty; once loaded its body has no scroll
    // bars, no border and no margin (the pane's writer styles it).
    WebIMmes->navigateBlank();
    WebIMmes->OnLoadFinished = [this](bool) { WebIMmes->styleBody(false, false); };
    WebIMmes->OnNewWindow = [this](const QUrl &url, const QString &href) { MessagePaneNewWindow(url, href); };
    WebZhuanJia->OnLoadFinished = [this](bool ok) { PartnerPaneLoaded(ok); };
    WebZhuanJia->OnNewWindow = [this](const QUrl &url, const QString &href) {
        // A link of the expert's page that opens the expert's profile.
        const QString address = href.isEmpty() ? url.toString() : href;
        // The expert is the link's "operid" item, read as the pages read it
        // (other items of the address are not part of the ID).
        const QString id = ExpertIdOfLink(address);
        if (id.isEmpty()) return;
        ShellRegistry().Run(QStringLiteral("ExpertProfile"), this, {id});
    };
    if (FClient) {
        // The partner's record changed (state, do-not-disturb) or the list
        // was rebuilt: the head picture follows.
        connect(&FClient->Friends(), &TFriendList::Changed, this, [this](const QString &id) {
            // IDs are compared without regard to case, as in AddMessage. Passing this as the
            // context object ends the connection when the window is destroyed, although the friend
            // list lives on.
            if (id.compare(FToUserID, Qt::CaseInsensitive) == 0) UpdateUserHead();
        });
        // A partner who enters the list is from now on described by the list's record, so the name
        // line and the caption are refreshed along with the head picture.
        connect(&FClient->Friends(), &TFriendList::Added, this, [this](const QString &id) {
            if (id.compare(FToUserID, Qt::CaseInsensitive) == 0) ShowPartner();
        });
    }
    ApplyInputFont();
    resize(560, 520);
    // Centres the window by subtracting its own middle from the screen's. With a free area of 1920
    // x 1040 at 0,0 the middles are 959,519 and 279,259, so the window goes to 680,260.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

TfrmTalk::~TfrmTalk()
{
    // FPictures is a child object of the window and is deleted by Qt after this body has run, so
    // it can still be used here.
    if (FPictures) FPictures->Clear();
}

// Builds the three bands from top to bottom, then names the controls, creates the picture helper
// and connects the buttons. Called once, by the constructor.
void TfrmTalk::CreateControls()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);

    // Top: the partner's role group with the partner pane, head and lines.
    auto *top = new QHBoxLayout;
    GroupRole = new QGroupBox(QStringLiteral("对方角色"), this);
    auto *gl = new QVBoxLayout(GroupRole);
    gl->setContentsMargins(4, 4, 4, 4);
    WebZhuanJia = new THtmlPane(GroupRole);
    WebZhuanJia->setObjectName(QStringLiteral("WebZhuanJia"));
    // The same 85 x 80 that PartnerPaneLoaded gives to the element inside the page; change both
    // together.
    WebZhuanJia->setFixedSize(85, 80);
    gl->addWidget(WebZhuanJia);
    top->addWidget(GroupRole);
    auto *lines = new QVBoxLayout;
    auto *nameRow = new QHBoxLayout;
    ImgHead = new QLabel(this);
    ImgHead->setFixedSize(25, 25);
    ImgHead->setScaledContents(true);
    LbUserInfo = new QLabel(this);
    LbUserInfo->setObjectName(QStringLiteral("LbUserInfo"));
    nameRow->addWidget(ImgHead);
    nameRow->addWidget(LbUserInfo, 1);
    lines->addLayout(nameRow);
    LbDesc = new QLabel(this);
    LbDesc2 = new QLabel(this);
    lines->addWidget(LbDesc);
    lines->addWidget(LbDesc2);
    lines->addStretch();
    top->addLayout(lines, 1);
    root->addLayout(top);

    // Centre: the conversation above the input, 75 to 25.
    auto *split = new QSplitter(Qt::Vertical, this);
    WebIMmes = new THtmlPane(split);
    WebIMmes->setObjectName(QStringLiteral("WebIMmes"));
    WebIMmes->setHintText(QStringLiteral("webimmes"));
    // Messages are our own pages: drawn light until one holds a picture.
    WebIMmes->setLightDrawing(true);
    MmoMes = new QPlainTextEdit(split);
    MmoMes->setObjectName(QStringLiteral("MmoMes"));
    MmoMes->setAccessibleName(QStringLiteral("发送的消息"));
    // Lets eventFilter see key presses before the input handles them, which is how Enter can send
    // instead of starting a line.
    MmoMes->installEventFilter(this);
    split->addWidget(WebIMmes);
    split->addWidget(MmoMes);
    // The stretch factors share out later changes of height 3 to 1, while setSizes gives the
    // proportions at the start.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({300, 100});
    root->addWidget(split, 1);

    // Bottom: the buttons.
    auto *bottom = new QHBoxLayout;
    BtnFont = new QPushButton(QStringLiteral("字体设置"), this);
    BtnFace = new QPushButton(QStringLiteral("发送表情"), this);
    BtnImage = new QPushButton(QStringLiteral("选择图片"), this);
    BtnCapture = new QPushButton(QStringLiteral("屏幕截图"), this);
    BtnCaptureMenu = new QToolButton(this);
    BtnCaptureMenu->setText(QStringLiteral("↓"));
    BtnCaptureMenu->setPopupMode(QToolButton::InstantPopup);
    BtnClear = new QPushButton(QStringLiteral("清空屏幕"), this);
    BtnHistory = new QPushButton(QStringLiteral("聊天记录"), this);
    LbMy = new QLabel(this);
    BtnSend = new QPushButton(QStringLiteral("发送"), this);
    BtnSendMenu = new QToolButton(this);
    BtnSendMenu->setText(QStringLiteral("↓"));
    BtnSendMenu->setPopupMode(QToolButton::InstantPopup);
    auto *sendMenu = new QMenu(BtnSendMenu);
    // An action group is exclusive by default: checking one entry unchecks the other.
    // SendKeyIsEnter relies on this and reads only one of them.
    auto *keys = new QActionGroup(sendMenu);
    MiSendEnter = sendMenu->addAction(QStringLiteral("按Enter发送"));
    MiSendCtrlEnter = sendMenu->addAction(QStringLiteral("按Ctrl+Enter发送"));
    for (QAction *a : {MiSendEnter, MiSendCtrlEnter}) {
        a->setCheckable(true);
        keys->addAction(a);
    }
    // Ctrl+Enter holds until PrepareForShow reads the user's saved choice.
    MiSendCtrlEnter->setChecked(true);
    BtnSendMenu->setMenu(sendMenu);
    BtnPhone = new QPushButton(QStringLiteral("发送短信"), this);
    // PrepareForShow decides by the own user's type whether this button appears.
    BtnPhone->setVisible(false);
    // The casts give the list a single element type, which push buttons and tool buttons would not
    // have by themselves.
    for (QWidget *w : {static_cast<QWidget *>(BtnFont), static_cast<QWidget *>(BtnFace),
                       static_cast<QWidget *>(BtnImage), static_cast<QWidget *>(BtnCapture),
                       static_cast<QWidget *>(BtnCaptureMenu), static_cast<QWidget *>(BtnClear),
                       static_cast<QWidget *>(BtnHistory)})
        bottom->addWidget(w);
    bottom->addWidget(LbMy, 1);
    bottom->addWidget(BtnSend);
    bottom->addWidget(BtnSendMenu);
    bottom->addWidget(BtnPhone);
    root->addLayout(bottom);
    // Names for lookup (tests, the accessibility check).
    const std::pair<QWidget *, const char *> named[] = {
        {GroupRole, "GroupRole"}, {ImgHead, "ImgHead"}, {LbDesc, "LbDesc"}, {LbDesc2, "LbDesc2"},
        {BtnFont, "BtnFont"}, {BtnFace, "BtnFace"}, {BtnImage, "BtnImage"}, {BtnCapture, "BtnCapture"},
        {BtnCaptureMenu, "BtnCaptureMenu"}, {BtnClear, "BtnClear"}, {BtnHistory, "BtnHistory"}, {LbMy, "LbMy"},
        {BtnSend, "BtnSend"}, {BtnSendMenu, "BtnSendMenu"}, {BtnPhone, "BtnPhone"}};
    // Only empty names are filled in, so a name given at creation is kept.
    for (const auto &n : named)
        if (n.first->objectName().isEmpty()) n.first->setObjectName(QString::fromLatin1(n.second));

    // Needs the input to exist already, and must come before the capture menu is fetched from it
    // in the next step.
    FPictures = new TTalkPictures(MmoMes, this);
    BtnCaptureMenu->setMenu(FPictures->CaptureMenu());

    connect(BtnFont, &QPushButton::clicked, this, [this] { FontClick(); });
    connect(BtnFace, &QPushButton::clicked, this, [this] { FPictures->ChooseFace(BtnFace); });
    connect(BtnImage, &QPushButton::clicked, this, [this] { FPictures->ChoosePicture(); });
    connect(BtnCapture, &QPushButton::clicked, this, [this] {
        NowWindowState = windowState();
        FPictures->CaptureScreen();
    });
    connect(BtnClear, &QPushButton::clicked, this, [this] { ClearScreen(); });
    connect(BtnHistory, &QPushButton::clicked, this, [this] { HistoryClick(); });
    connect(BtnSend, &QPushButton::clicked, this, [this] { SendMessage(); });
    connect(BtnPhone, &QPushButton::clicked, this, [this] { PhoneClick(); });
}

// ------------------------------------------------------------------ partner

void TfrmTalk::SetToUserID(const QString &userId)
{
    // Stored first, because ShowPartner finds the partner through this field.
    FToUserID = userId;
    ShowPartner();
}

bool TfrmTalk::PartnerInFriendList() const
{
    // FClient is a QPointer and turns null when the client is destroyed, so the test also covers a
    // client that goes before the window does.
    return FClient && FClient->Friends().Find(FToUserID);
}

// Tries the friend list, then the record built from messages, then neutral values. The reference
// leads to FCurrent or FMessagePartner: a later call may overwrite the first and AddMessage may
// replace the second, so a caller that needs the data for longer must copy it.
const TMeInfo &TfrmTalk::ToUserInfo() const
{
    // A copy: the friend list's records go when it is rebuilt.
    if (FClient)
        if (const TMeInfo *rec = FClient->Friends().Find(FToUserID)) return FCurrent = *rec;
    if (FMessagePartner) return *FMessagePartner;
    return FCurrent = NeutralPartner(FToUserID);
}

void TfrmTalk::ShowPartner()
{
    const TMeInfo &p = ToUserInfo();
    // Without an ID the default caption from the constructor stays.
    if (FToUserID.isEmpty()) return;
    LbUserInfo->setText(UserLine(p.NickName, p.UserId));
    setWindowTitle(TalkCaption(p.NickName));
    UpdateUserHead();
}

void TfrmTalk::UpdateUserHead()
{
    const TMeInfo &p = ToUserInfo();
    // Sex 0 takes the man's picture and any other value the woman's, each in the variant for the
    // online state.
    const QString file = p.Sex != 0 ? TPathInfo::WomanHeadFile(p.IsOnline) : TPathInfo::ManHeadFile(p.IsOnline);
    // When the file is missing or cannot be loaded, the picture shown before stays.
    if (!QFile::exists(file)) return;
    QPixmap pic;
    if (pic.load(file)) ImgHead->setPixmap(pic);
}

void TfrmTalk::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes again whenever a hidden window is shown, but the preparation belongs to
    // the first one. AddMessage reads the same flag to see whether the preparation has already
    // run.
    if (!FShownOnce) {
        FShownOnce = true;
        PrepareForShow();
    }
}

// Fills in what depends on both user types. Runs at the first show, and at most once more from
// AddMessage, when a first message describes a partner the window did not know.
void TfrmTalk::PrepareForShow()
{
    LbDesc->clear();
    LbDesc2->clear();
    const TMeInfo *me = FClient ? FClient->MeInfo() : nullptr;
    // Without an own record the type counts as 0.
    const int ownType = me ? me->UserType : 0;
    if (me) {
        LbMy->setText(UserLine(me->NickName, me->UserId));
        SetSendKeyIsEnter(TUserConfig(me->UserId).IMSendKeyIsEnter());
    }
    BtnPhone->setVisible(ownType == USER_Service || ownType == USER_Adviser || ownType == USER_SuperAdmin);

    const TMeInfo &p = ToUserInfo();
    const TPartnerView view = PartnerViewOf(ownType, p);
    LbDesc->setText(view.Desc);
    LbDesc2->setText(view.Desc2);
    QFont f2 = LbDesc2->font();
    // Both attributes are set from the flag, not just switched on, so a second run can also take
    // them away.
    f2.setBold(view.Desc2Styled);
    f2.setUnderline(view.Desc2Styled);
    LbDesc2->setFont(f2);
    if (view.RiskNotice) WritePageHtml(WebIMmes, RiskNoticeHtml(), true, true);
    if (!view.PageName.isEmpty() && FClient)
        WebZhuanJia->navigate(QUrl(PartnerPageUrl(FClient->FtpHost(), view.PageName)));
    GroupRole->setTitle(UserTypeName(p.UserType));
}

// The load result is ignored. The script tests for the element and the body before touching them,
// so a page that lacks either is left as it is.
void TfrmTalk::PartnerPaneLoaded(bool)
{
    WebZhuanJia->runScript(QStringLiteral(
        "(function(){var e=document.getElementById('exp');if(e){e.width='85';e.height='80';"
        "e.style.width='85px';e.style.height='80px';}"
        "if(document.body){document.body.scroll='no';document.body.style.overflow='hidden';"
        "document.body.style.border='none';document.body.style.margin='0px';}})();"));
}

QString TfrmTalk::ImageWebRoot() const
{
    return FClient ? FClient->ImageWebRoot() : QString();
}

// ------------------------------------------------------------------ messages

void TfrmTalk::AddMessage(const TMessageItem &item)
{
    // A partner outside the friend list is described by the messages.
    if (!PartnerInFriendList() && FClient && FClient->MeInfo()) {
        // The server relays the own messages too, so the sender need not be the partner. The first
        // usable message from either side may supply the record; after that only the partner's own
        // messages renew it.
        const bool fromPartner = item.FromUser.compare(FToUserID, Qt::CaseInsensitive) == 0;
        if (fromPartner || !FMessagePartner) {
            const TMeInfo p = PartnerFromMessage(item, FClient->MeInfo()->UserId);
            // A record for somebody else is dropped, so a message that belongs to another
            // conversation cannot change who this window shows.
            if (p.UserId.compare(FToUserID, Qt::CaseInsensitive) == 0) {
                const bool first = !FMessagePartner;
                FMessagePartner = std::make_unique<TMeInfo>(p);
                if (first || fromPartner) ShowPartner();
                // The window was prepared before anything was known about the partner, so the
                // texts that depend on the partner's type are worked out again.
                if (first && FShownOnce) PrepareForShow();
            }
        }
    }
    WritePageHtml(WebIMmes, BuildMessageHtml(0, item.FromNickName, item.CreateDate, item.Content, item.FontString),
                  true, true);
}

// The qualified name in the body selects the free function; unqualified, it would find this method
// instead.
void TfrmTalk::LoadCustomImage(const QString &md5FileName)
{
    // Only a stored picture name is taken (it becomes part of an address).
    kirune::LoadCustomImage(WebIMmes, md5FileName, ImageWebRoot());
}

// Nothing is cleared until the message has been handed to the client, so a refused text stays in
// the input for the user to change.
void TfrmTalk::SendMessage()
{
    if (!FClient || !FClient->MeInfo()) return;
    const TMeInfo &me = *FClient->MeInfo();
    const TMeInfo &p = ToUserInfo();
    const QString text = MmoMes->toPlainText();
    const TSendCheck check = CheckSend(text, me.UserType, p);
    // An empty message only puts the cursor back into the input; the other refusals are explained
    // in a message box.
    if (check == TSendCheck::Empty) {
        MmoMes->setFocus();
        return;
    }
    if (check != TSendCheck::Ok) {
        ShowMessageBox(SendRefusal(check), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        return;
    }
    const QString trimmed = text.trimmed();
    const QString content = TextToHtml(trimmed, true);
    // The limit is checked on the converted HTML, not on the typed text, so whatever the
    // conversion adds counts as well.
    if (!FitsMessageBound(content)) {
        ShowMessageBox(MessageTooLongText(), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        MmoMes->setFocus();
        return;
    }
    TMessageItem m;
    m.Deptid = p.Deptid;
    m.FromUser = me.UserId;
    m.FromUserType = me.UserType;
    m.FromNickName = me.NickName;
    m.ToUser = FToUserID;
    m.TouserType = p.UserType;
    m.Content = content;
    m.FontString = FontToJson(MmoMes->font(), MmoMes->palette().color(QPalette::Text));
    // Has to run before the picture list is cleared below. Besides returning the list for the
    // message, it starts the uploads, and it gets the same trimmed text the content was made from.
    m.ImgData = FPictures->BuildImgData(trimmed, FToUserID);
    FClient->SendIMMessage(m);
    MmoMes->clear();
    FPictures->Clear();
}

void TfrmTalk::ClearScreen()
{
    WebIMmes->clear();
}

bool TfrmTalk::SendKeyIsEnter() const
{
    return MiSendEnter->isChecked();
}

void TfrmTalk::SetSendKeyIsEnter(bool enter)
{
    (enter ? MiSendEnter : MiSendCtrlEnter)->setChecked(true);
}

// Returning true keeps the key from the input; everything else goes on to the usual handling.
bool TfrmTalk::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MmoMes && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        if (ctrl && k->key() == Qt::Key_A) {
            MmoMes->selectAll();
            return true;
        }
        // Only Ctrl is looked at. With Enter as the send key, plain Enter gives false != true and
        // sends, while Ctrl+Enter gives true != true and gets its line break below. With
        // Ctrl+Enter as the send key, Ctrl+Enter gives true != false and sends, and plain Enter
        // falls through to the input, which breaks the line itself.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // The chosen key sends; the other one starts a new line.
            if (ctrl != SendKeyIsEnter()) {
                SendMessage();
                return true;
            }
            if (ctrl) {
                MmoMes->insertPlainText(QStringLiteral("\n"));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------------ buttons

void TfrmTalk::ApplyInputFont()
{
    // The font goes to the widget and the colour to the palette's text role. SendMessage reads
    // both back from there, so a message is sent with the look it was typed in.
    const TFontSetting f = CurrentIMFont();
    MmoMes->setFont(FontOf(f));
    QPalette pal = MmoMes->palette();
    pal.setColor(QPalette::Text, ColorFromValue(quint32(f.Color)));
    MmoMes->setPalette(pal);
}

void TfrmTalk::FontClick()
{
    QFont font = MmoMes->font();
    QColor color = MmoMes->palette().color(QPalette::Text);
    // The dialog starts from the current look and changes both variables in place; on cancel
    // nothing is stored or applied.
    if (!PickFontAndColor(this, font, color)) return;
    const TFontSetting f = SettingOf(font, color);
    // Handed to the shell as well, since new talk windows take their font from there through
    // CurrentIMFont.
    if (Shell().SetIMMessageFont) Shell().SetIMMessageFont(f);
    MmoMes->setFont(font);
    QPalette pal = MmoMes->palette();
    pal.setColor(QPalette::Text, color);
    MmoMes->setPalette(pal);
}

void TfrmTalk::HistoryClick()
{
    // Started by its registered name, so this window needs no knowledge of the history viewer's
    // class.
    ShellRegistry().Run(QStringLiteral("ImHistory"), this, {FToUserID});
}

void TfrmTalk::PhoneClick()
{
    if (!ShellRegistry().ComposePhoneMessage) return;
    const TMeInfo &p = ToUserInfo();
    // The list holds a pointer to the window's own record, not a copy, so it is good only for the
    // duration of the call.
    ShellRegistry().ComposePhoneMessage({&p});
}

void TfrmTalk::MessagePaneNewWindow(const QUrl &url, const QString &activeHref)
{
    // The link as the page wrote it is preferred; the resolved address serves only when that is
    // empty.
    const QString address = activeHref.isEmpty() ? url.toString() : activeHref;
    // The test ignores case and looks anywhere in the address, so "a.JPG" opens the viewer. Links
    // without "jpg" do nothing.
    if (address.contains(QLatin1String("jpg"), Qt::CaseInsensitive)) FPictures->ShowPicture(address, ImageWebRoot());
}

void TfrmTalk::closeEvent(QCloseEvent *event)
{
    // The send key is stored per user, so without a user ID there is nowhere to put it.
    if (FClient && FClient->MeInfo() && !FClient->MeInfo()->UserId.isEmpty())
        TUserConfig(FClient->MeInfo()->UserId).SetIMSendKeyIsEnter(SendKeyIsEnter());
    // The shell is told while the window is still whole; its deletion follows the accepted close.
    if (Shell().TalkClosed) Shell().TalkClosed(this);
    QWidget::closeEvent(event);
}

} // namespace kirune
