/*
 * Builds the input for trading instructions and hands what it holds to the owner through OnSend.
 * Text gets in by typing, through SetText or from the composing dialog in Format, which also
 * stores a hidden text and locks the input. The read-only flag of the edit is the only record that
 * an instruction is formatted, so Format, Clear and Send change flag and hidden text together.
 * Send empties both only after OnSend has accepted them. The font lives in FFont and FColor, and
 * SetFont keeps the edit in step with them.
 */
#include "rooms/ui/InstructionComposer.h"

#include "rooms/ui/CreateZhiLin.h"
#include "rooms/ui/RoomInputs.h"
#include "shell/notices/FontColorDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

TInstructionComposer::TInstructionComposer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlZhiLin"));
    auto *plLay = new QVBoxLayout(this);
    plLay->setContentsMargins(0, 0, 0, 0);
    plLay->addWidget(new QLabel(QStringLiteral("交易指令："), this));
    MmoZhiLin = new QPlainTextEdit(this);
    MmoZhiLin->setObjectName(QStringLiteral("MmoZhiLin"));
    MmoZhiLin->setAccessibleName(QStringLiteral("交易指令"));
    MmoZhiLin->setMaximumHeight(60);
    // The filter lets this widget see key presses before the edit does, which Ctrl+Enter needs.
    MmoZhiLin->installEventFilter(this);
    LimitLength(MmoZhiLin, 200);
    plLay->addWidget(MmoZhiLin);
    auto *zlButtons = new QHBoxLayout;
    BtnZhiLinFont = new QPushButton(QStringLiteral("字体"), this);
    BtnFormat = new QPushButton(QStringLiteral("格式化指令"), this);
    BtnClearZhiLin = new QPushButton(QStringLiteral("清除指令"), this);
    BtnZhiLinSend = new QPushButton(QStringLiteral("发送"), this);
    for (QPushButton *b : {BtnZhiLinFont, BtnFormat, BtnClearZhiLin, BtnZhiLinSend}) zlButtons->addWidget(b);
    plLay->addLayout(zlButtons);
    connect(BtnZhiLinSend, &QPushButton::clicked, this, &TInstructionComposer::Send);
    connect(BtnFormat, &QPushButton::clicked, this, &TInstructionComposer::Format);
    connect(BtnClearZhiLin, &QPushButton::clicked, this, &TInstructionComposer::Clear);
    connect(BtnZhiLinFont, &QPushButton::clicked, this, [this] {
        // The dialog works on copies, so cancelling it leaves the current font and colour as they
        // were.
        QFont f = FFont;
        QColor c = FColor;
        if (PickFontAndColor(this, f, c)) SetFont(f, c);
    });
    QFont f(QStringLiteral("宋体"), 11);
    f.setBold(true);
    SetFont(f, Qt::red);
}

QString TInstructionComposer::Text() const { return MmoZhiLin->toPlainText(); }

// Replaces the visible text alone; the hidden text and the read-only state stay as they are.
void TInstructionComposer::SetText(const QString &text) { MmoZhiLin->setPlainText(text); }

bool TInstructionComposer::IsFormatted() const { return MmoZhiLin->isReadOnly(); }

void TInstructionComposer::SetFont(const QFont &font, const QColor &color)
{
    FFont = font;
    FColor = color;
    SetTextColor(MmoZhiLin, FFont, FColor);
}

void TInstructionComposer::Format()
{
    TZhiLinResult r;
    if (!OpenCreateZhiLin(r, this)) return;
    // Read-only stops the user, not setPlainText, so a second Format can replace the first. The
    // 200-character limit applies here too, but not to the hidden text.
    MmoZhiLin->setPlainText(r.ZhiLin);
    FHiddenText = r.HeYue;
    MmoZhiLin->setReadOnly(true);
    MmoZhiLin->setFocus();
}

void TInstructionComposer::Clear()
{
    MmoZhiLin->clear();
    FHiddenText.clear();
    MmoZhiLin->setReadOnly(false);
    MmoZhiLin->setFocus();
}

void TInstructionComposer::Send()
{
    const QString input = MmoZhiLin->toPlainText();
    if (input.trimmed().isEmpty()) {
        MmoZhiLin->setFocus();
        return;
    }
    // A false result leaves text, hidden text and lock untouched for another try. With no OnSend
    // set, the input is emptied as after a successful send.
    if (OnSend && !OnSend(input, FHiddenText, FFont, FColor)) return;
    MmoZhiLin->clear();
    FHiddenText.clear();
    MmoZhiLin->setReadOnly(false);
}

bool TInstructionComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MmoZhiLin && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const bool enterKey = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (enterKey && k->modifiers().testFlag(Qt::ControlModifier)) {
            Send();
            // Returning true keeps the key from the edit; Enter without Ctrl goes on to it as
            // ordinary typing.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kirune
