/*
 * Builds the microblog compose dialog and sends what was written. The constructor lays out the
 * fields and holds the text to its limit; Send checks the input, builds the post with the text
 * helpers of Weibo.h, and posts to the personal account first and the official one second. A post
 * waits for its answer while the event loop keeps running, so FSending blocks a second start and a
 * QPointer tells whether the dialog still exists. The dialog closes after a successful post that
 * ends the sequence and otherwise stays open with its text.
 */
#include "info/weibo/SendWeiboForm.h"

#include "core/QmvAppClient.h"
#include "info/web/WebAddress.h"
#include "info/weibo/Weibo.h"
#include "shell/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kirune {

namespace {
// Limits what the user types. The title, link and name that Send puts in front come on top of it.
constexpr int kMaxContent = 140;
}

// The TWeibo is held by reference and must outlive the dialog. app may be null: the user fields
// then keep their defaults and the personal account counts as not set.
TfrmSendWeibo::TfrmSendWeibo(TWeibo &weibo, TQmvAppClient *app, QWidget *parent)
    : QDialog(parent), FWeibo(weibo), FApp(app)
{
    setObjectName(QStringLiteral("frmSendWeibo"));
    setWindowTitle(QStringLiteral("发送微博"));
    auto *lay = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("微博标题："), this));
    cmbItem = new QComboBox(this);
    cmbItem->setObjectName(QStringLiteral("cmbItem"));
    cmbItem->setAccessibleName(QStringLiteral("微博标题"));
    // The first entry is empty, so a post has no title unless one is picked.
    cmbItem->addItems({QString(), QStringLiteral("每日观察"), QStringLiteral("培训信息"), QStringLiteral("盘中寄语"),
                       QStringLiteral("交易策略"), QStringLiteral("专家观点"), QStringLiteral("交易实验室")});
    top->addWidget(cmbItem, 1);
    lay->addLayout(top);

    auto *group = new QGroupBox(QStringLiteral("微博内容"), this);
    auto *gl = new QVBoxLayout(group);
    mmContent = new QPlainTextEdit(group);
    mmContent->setObjectName(QStringLiteral("mmContent"));
    mmContent->setAccessibleName(group->title());
    mmContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // At most 140 characters (characters, not UTF-16 units).
    connect(mmContent, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = mmContent->toPlainText();
        // A character outside the basic plane takes two QChars but counts once here: 139 letters
        // and one emoji make 140 and are kept, though size() would say 141.
        const QList<uint> cps = t.toUcs4();
        if (cps.size() <= kMaxContent) return;
        // Cutting whole code points cannot split a surrogate pair.
        const QString cut = QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData()), kMaxContent);
        // Without the blocker setPlainText would emit textChanged and enter this handler again.
        QSignalBlocker b(mmContent);
        mmContent->setPlainText(cut);
        // setPlainText leaves the cursor at the start, so typing would go on in front of the text.
        mmContent->moveCursor(QTextCursor::End);
    });
    gl->addWidget(mmContent);
    lay->addWidget(group, 1);

    auto *pic = new QHBoxLayout;
    pic->addWidget(new QLabel(QStringLiteral("图片："), this));
    BtnEdtImage = new QLineEdit(this);
    BtnEdtImage->setObjectName(QStringLiteral("BtnEdtImage"));
    BtnEdtImage->setAccessibleName(QStringLiteral("图片"));
    pic->addWidget(BtnEdtImage, 1);
    btnChooseImage = new QToolButton(this);
    btnChooseImage->setText(QStringLiteral("..."));
    btnChooseImage->setAccessibleName(QStringLiteral("选择图片"));
    pic->addWidget(btnChooseImage);
    lay->addLayout(pic);

    auto *bottom = new QHBoxLayout;
    CbToOfficial = new QCheckBox(QStringLiteral("官方微博"), this);
    CbToOfficial->setObjectName(QStringLiteral("CbToOfficial"));
    CbToOfficial->setChecked(true);
    CbToPerson = new QCheckBox(QStringLiteral("私人微博"), this);
    CbToPerson->setObjectName(QStringLiteral("CbToPerson"));
    CbToPerson->setChecked(true);
    BtnSend = new QPushButton(QStringLiteral("发送"), this);
    BtnSend->setObjectName(QStringLiteral("BtnSend"));
    BtnExit = new QPushButton(QStringLiteral("取消"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    bottom->addWidget(CbToOfficial);
    bottom->addWidget(CbToPerson);
    bottom->addStretch(1);
    bottom->addWidget(BtnSend);
    bottom->addWidget(BtnExit);
    lay->addLayout(bottom);

    connect(btnChooseImage, &QToolButton::clicked, this, &TfrmSendWeibo::ChooseImage);
    connect(BtnSend, &QPushButton::clicked, this, &TfrmSendWeibo::Send);
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(460, 340);
    mmContent->setFocus();
}

void TfrmSendWeibo::ChooseImage()
{
    const QString f = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                   QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png *.gif)"));
    // A cancelled file dialog returns an empty string, and the path already entered stays.
    if (!f.isEmpty()) BtnEdtImage->setText(f);
}

void TfrmSendWeibo::Send()
{
    // Send is public and the event loop runs during a post, so the disabled button alone would not
    // stop a second call.
    if (FSending) return;
    // Text of blanks alone counts as empty. Both input checks come before FSending is set, so
    // their returns need no finish().
    const QString text = mmContent->toPlainText().trimmed();
    if (text.isEmpty()) {
        ShowMessageBox(QStringLiteral("微博内容不能为空！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    if (!CbToOfficial->isChecked() && !CbToPerson->isChecked()) {
        ShowMessageBox(QStringLiteral("请选择需要发送的微博！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    // The button stays disabled while the posts are under way.
    FSending = true;
    BtnSend->setEnabled(false);
    QPointer<TfrmSendWeibo> self(this);
    // Every way out below that finds the dialog alive must call this, or the button stays disabled
    // and later calls return at once.
    auto finish = [self] {
        if (!self) return;
        self->FSending = false;
        self->BtnSend->setEnabled(true);
    };

    TWeiboPostUser user;
    if (FApp) {
        const TMeInfo *me = FApp->MeInfo();
        user.UserType = me->UserType;
        user.UserId = me->UserId;
        user.NickName = me->NickName;
        user.IBOperID = me->IBOperID;
    }
    const QString body = WeiboBody(user, text, WebAddress::Interaction({}));
    const QString title = WeiboTitle(cmbItem->currentText());
    const QString picturePath = BtnEdtImage->text().trimmed();
    // Only an existing file is passed on. An empty string means a post without a picture.
    const QString picture = (!picturePath.isEmpty() && QFileInfo(picturePath).isFile()) ? picturePath : QString();
    // Read before the first post, so that a click on the box during the wait does not change this
    // run.
    const bool toOfficial = CbToOfficial->isChecked();

    if (CbToPerson->isChecked()) {
        const QString post = WeiboPersonalPost(title, body);
        bool sent = false;
        const TMeInfo *me = FApp ? FApp->MeInfo() : nullptr;
        // The personal account is used only when both parts of its pair are set.
        const bool personal = me && HasPersonalAccount(me->oauth_token, me->oauth_token_secret) && FWeibo.UserCount() >= 2;
        // The personal account is entry 1 of the list, hence the count of two above; without that
        // entry SendToTeacher returns false.
        if (personal) {
            sent = FWeibo.SendToTeacher(post, picture, this);
        } else if (AskYesNo(QStringLiteral("请先登录你的微博进行授权，才可以发送微博！现在就要去授权吗？"),
                            QStringLiteral("提示"), TMsgIcon::Error, this)) {
            // Authorization runs a dialog of its own, so self is tested on both sides of it. On
            // success it has stored the new pair as entry 1, which SendToTeacher then uses.
            if (self && FWeibo.Authorization(FApp, this) && self) sent = FWeibo.SendToTeacher(post, picture, this);
        }
        if (!self) return;
        // A failed personal post does not stop the official one. With both boxes ticked, the
        // official result decides whether the dialog closes.
        if (sent && !toOfficial) {
            finish();
            accept();
            return;
        }
    }
    if (toOfficial) {
        const QString post = WeiboOfficialPost(user, title, body);
        const bool sent = FWeibo.SendToOfficial(post, picture, this);
        if (!self) return;
        if (sent) {
            finish();
            accept();
            return;
        }
    }
    // Reached when no post closed the dialog: the button works again and the text is still there
    // for another try.
    finish();
}

void ShowSendWeiboDialog(TWeibo &weibo, TQmvAppClient *app, QWidget *owner)
{
    TfrmSendWeibo dlg(weibo, app, owner);
    dlg.exec();
}

} // namespace kirune
