/*
 * Two modal dialogs that collect text from staff, check it and hand it to a send function. The
 * Show functions build the dialog on the stack and run exec(), so they return only once it is
 * closed. Each OK handler refuses bad input with a message and leaves the dialog open; otherwise
 * it calls the function and then accepts. Cancel sends nothing. The overloads taking a client only
 * wrap it in such a function and call the others.
 */
#include "shell/notices/NoticeDialogs.h"

#include "shell/notices/FontColorDialog.h"
#include "shell/notices/NoticeContent.h"
#include "core/QmvAppClient.h"
#include "render/Render.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace kirune {

namespace {
const QString kHintCaption = QStringLiteral("提示");

// Has to be the last call in a constructor: adjustSize measures the finished layout, and the size
// is then frozen. A hidden parent counts as none.
void CentreOn(QDialog *dlg, QWidget *parent)
{
    // Fixed size; centred on the opener, or on the screen without one.
    dlg->adjustSize();
    dlg->setFixedSize(dlg->size());
    QRect area;
    if (parent && parent->isVisible())
        area = parent->window()->frameGeometry();
    else if (auto *scr = dlg->screen())
        area = scr->availableGeometry();
    // For an opener of 1000 x 800 at the origin and a dialog of 440 x 280, the centre (499, 399)
    // gives the position (279, 259). With no valid area the position is left to the window system.
    if (area.isValid())
        dlg->move(area.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
}
} // namespace

// ---------------------------------------------------------------------------
// Notice input dialog

TfrmInputNotice::TfrmInputNotice(int NoticeType, TSendNoticeFn send, QWidget *parent)
    : QDialog(parent), FNoticeType(NoticeType), FSend(std::move(send))
{
    setObjectName(QStringLiteral("frmInputNotice"));
    // Type 99 changes only the caption here; the number itself is passed on unchanged when
    // sending.
    setWindowTitle(NoticeType == 99 ? QStringLiteral("系统通知") : QStringLiteral("发送公告"));
    // Takes the question mark button out of the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    MmoNotice = new QPlainTextEdit(this);
    MmoNotice->setObjectName(QStringLiteral("MmoNotice"));
    MmoNotice->setAccessibleName(QStringLiteral("内容"));
    MmoNotice->setMinimumSize(420, 220);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    // Needs MmoNotice to exist already, as font and colour are stored in the memo itself.
    SetNoticeFont(f, QColor(0, 0, 128)); // navy

    BtnSetFont = new QPushButton(QStringLiteral("设置字体"), this);
    BtnSetFont->setObjectName(QStringLiteral("BtnSetFont"));
    BtnOk = new QPushButton(QStringLiteral("发送"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(false);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then
    // trigger the sending.
    BtnOk->setAutoDefault(false);
    BtnCancle = new QPushButton(QStringLiteral("取消"), this);
    BtnCancle->setObjectName(QStringLiteral("BtnCancle"));
    BtnCancle->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnSetFont);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancle);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(MmoNotice, 1);
    lay->addLayout(buttons);

    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(BtnCancle, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnSetFont, &QPushButton::clicked, this, [this] { BtnSetFontClick(); });

    CentreOn(this, parent);
}

QColor TfrmInputNotice::FontColor() const
{
    // A QFont holds no colour, so the memo's palette is the one place it is kept; SetNoticeFont
    // writes the same role.
    return MmoNotice->palette().color(QPalette::Text);
}

void TfrmInputNotice::SetNoticeFont(const QFont &font, const QColor &color)
{
    MmoNotice->setFont(font);
    QPalette pal = MmoNotice->palette();
    // An invalid colour becomes black, so FontColor always has a usable colour to give to the
    // notice.
    pal.setColor(QPalette::Text, color.isValid() ? color : QColor(Qt::black));
    MmoNotice->setPalette(pal);
}

void TfrmInputNotice::BtnOkClick()
{
    const QString text = MmoNotice->toPlainText();
    // Trimming serves only this test. A notice that passes is sent with its leading and trailing
    // blanks as typed.
    if (text.trimmed().isEmpty()) {
        QMessageBox::information(this, kHintCaption, QStringLiteral("请输入内容！"));
        MmoNotice->setFocus();
        return;
    }
    const QString content = NoticeContentHtml(text, MmoNotice->font(), FontColor());
    // The service drops a notice over its bound without a word: refuse it
    // here, with the text kept for shortening.
    if (!FitsMessageBound(content)) {
        QMessageBox::information(this, kHintCaption, MessageTooLongText());
        MmoNotice->setFocus();
        return;
    }
    // The dialog offers no choice of room, so the room ID is always -1. Without a send function
    // the dialog still closes as accepted.
    if (FSend)
        FSend(-1, FNoticeType, content);
    accept();
}

void TfrmInputNotice::BtnSetFontClick()
{
    // Preset with the memo's font; on OK the memo takes the choice, which
    // then styles the notice.
    QFont font = MmoNotice->font();
    // Font and colour are local copies; if the picker is cancelled the memo stays as it was.
    QColor color = FontColor();
    if (PickFontAndColor(this, font, color))
        SetNoticeFont(font, color);
}

// ---------------------------------------------------------------------------
// Force-offline dialog

TfrmDisConnectUser::TfrmDisConnectUser(TDisConnectUserFn send, QWidget *parent)
    : QDialog(parent), FSend(std::move(send))
{
    setObjectName(QStringLiteral("frmDisConnectUser"));
    setWindowTitle(QStringLiteral("强制用户下线"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    LbHint = new QLabel(this);
    LbHint->setObjectName(QStringLiteral("LbHint"));
    LbHint->setTextFormat(Qt::PlainText); // the shown name is user data
    LbHint->setWordWrap(true);
    QPalette pal = LbHint->palette();
    pal.setColor(QPalette::WindowText, QColor(128, 0, 0)); // maroon
    LbHint->setPalette(pal);
    // Gives the label its sentence, still without a name, before CentreOn measures the layout.
    SetShowName(QString());

    MmoReason = new QPlainTextEdit(this);
    MmoReason->setObjectName(QStringLiteral("MmoReason"));
    MmoReason->setAccessibleName(QStringLiteral("理由"));
    MmoReason->setMinimumSize(360, 120);
    // At most 100 characters, however they arrive (typing or pasting).
    connect(MmoReason, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = MmoReason->toPlainText();
        // The length counts UTF-16 units, so a character outside the basic plane, such as an
        // emoji, uses two of the 100.
        if (t.size() <= MaxReasonLength)
            return;
        // Keeps setPlainText below from raising textChanged and entering this handler again.
        QSignalBlocker block(MmoReason);
        int cut = MaxReasonLength;
        // Of 130 pasted units the first 100 stay. If the 100th is the first half of a pair, only
        // 99 are kept, since half a pair is not valid text.
        if (t.at(cut - 1).isHighSurrogate())
            --cut; // never split a character in two
        MmoReason->setPlainText(t.left(cut));
        // setPlainText puts the cursor at the start; moving it to the end lets the user go on
        // typing there.
        MmoReason->moveCursor(QTextCursor::End);
    });

    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setAutoDefault(false);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(LbHint);
    lay->addWidget(MmoReason, 1);
    lay->addLayout(buttons);

    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    CentreOn(this, parent);
}

void TfrmDisConnectUser::SetShowName(const QString &name)
{
    FShowName = name;
    // The sentence is rebuilt from the template on every call, so a later name replaces an earlier
    // one.
    QString hint = QStringLiteral("您将强制用户%s退出系统！请输入理由！");
    hint.replace(QLatin1String("%s"), name); // the name itself is never scanned
    LbHint->setText(hint);
}

void TfrmDisConnectUser::BtnOkClick()
{
    // Here the trimmed text is what gets sent, unlike in the notice dialog. Outer blanks still
    // count towards the limit while typing.
    const QString reason = MmoReason->toPlainText().trimmed();
    if (reason.isEmpty()) {
        QMessageBox::information(this, kHintCaption, QStringLiteral("请输入您强制对方下线的理由！"));
        MmoReason->setFocus();
        return;
    }
    // FUserID is sent as it stands, so SetUserID has to be called before the dialog runs.
    if (FSend)
        FSend(FUserID, reason);
    accept();
}

// ---------------------------------------------------------------------------

void ShowInputNotice(int NoticeType, TSendNoticeFn send, QWidget *parent)
{
    TfrmInputNotice dlg(NoticeType, std::move(send), parent);
    dlg.exec();
}

void ShowDisConnectUser(const QString &UserID, const QString &ShowName, TDisConnectUserFn send,
                        QWidget *parent)
{
    TfrmDisConnectUser dlg(std::move(send), parent);
    // Both setters must come before exec(), which returns only after the user has decided.
    dlg.SetUserID(UserID);
    dlg.SetShowName(ShowName);
    dlg.exec();
}

void ShowInputNotice(int NoticeType, TQmvAppClient &client, QWidget *parent)
{
    // The dialog runs its own event loop, in which the client may be destroyed. The QPointer then
    // turns null and the request is dropped, though the dialog still closes as if sent.
    QPointer<TQmvAppClient> c(&client);
    ShowInputNotice(
        NoticeType,
        [c](int RoomID, int Type, const QString &Content) {
            if (c)
                c->SendNotice(RoomID, Type, Content);
        },
        parent);
}

void ShowDisConnectUser(const QString &UserID, const QString &ShowName, TQmvAppClient &client,
                        QWidget *parent)
{
    // Guards the client in the same way as for notices while the dialog is open; the user ID
    // reaches the function from the dialog, not from this capture.
    QPointer<TQmvAppClient> c(&client);
    ShowDisConnectUser(
        UserID, ShowName,
        [c](const QString &id, const QString &reason) {
            if (c)
                c->DisConnectUser(id, reason);
        },
        parent);
}

} // namespace kirune
