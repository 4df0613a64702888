/*
 * Lets the user write a room notice and passes it to OnSend as HTML. Send checks the typed text
 * for content, builds the HTML with the current font and colour, and checks the size of that
 * result before handing it over. Either failed check shows a box, returns the focus and keeps the
 * text. SetFont stores the font for the HTML and applies it to the input, so the two match.
 */
#include "rooms/ui/RoomNoticeEditor.h"

#include "render/Render.h"
#include "rooms/ui/RoomInputs.h"
#include "shell/notices/FontColorDialog.h"
#include "shell/ui/MessageBox.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

TRoomNoticeEditor::TRoomNoticeEditor(QWidget *parent) : QGroupBox(QStringLiteral("编写课堂公告"), parent)
{
    setObjectName(QStringLiteral("GbNoticeEdit"));
    auto *neLay = new QVBoxLayout(this);
    MmRoomNotice = new QPlainTextEdit(this);
    MmRoomNotice->setObjectName(QStringLiteral("MmRoomNotice"));
    MmRoomNotice->setAccessibleName(title());
    MmRoomNotice->setMaximumHeight(60);
    // This limit counts typed characters, while the check in Send measures the finished HTML; a
    // text can pass the first and fail the second.
    LimitLength(MmRoomNotice, 200);
    neLay->addWidget(MmRoomNotice);
    auto *neButtons = new QHBoxLayout;
    BtnNoticeFont = new QPushButton(QStringLiteral("字体"), this);
    BtnNoticeSend = new QPushButton(QStringLiteral("发送"), this);
    neButtons->addStretch(1);
    neButtons->addWidget(BtnNoticeFont);
    neButtons->addWidget(BtnNoticeSend);
    neLay->addLayout(neButtons);
    connect(BtnNoticeSend, &QPushButton::clicked, this, &TRoomNoticeEditor::Send);
    connect(BtnNoticeFont, &QPushButton::clicked, this, [this] {
        // Copies again, so that a cancelled dialog changes nothing.
        QFont f = FFont;
        QColor c = FColor;
        if (PickFontAndColor(this, f, c)) SetFont(f, c);
    });
    SetFont(QFont(QStringLiteral("宋体"), 12), ColorFromValue(kPurpleColor));
}

QString TRoomNoticeEditor::Text() const { return MmRoomNotice->toPlainText(); }

void TRoomNoticeEditor::SetText(const QString &text) { MmRoomNotice->setPlainText(text); }

void TRoomNoticeEditor::SetFont(const QFont &font, const QColor &color)
{
    FFont = font;
    FColor = color;
    SetTextColor(MmRoomNotice, FFont, FColor);
}

void TRoomNoticeEditor::Send()
{
    const QString text = MmRoomNotice->toPlainText();
    // Trimming serves the check alone; leading and trailing blanks of a real notice go into the
    // HTML.
    if (text.trimmed().isEmpty()) {
        ShowMessageBox(QStringLiteral("请输入公告内容！"), QStringLiteral("提示"), TMsgIcon::Information);
        MmRoomNotice->setFocus();
        return;
    }
    // The service drops a notice over its message bound unseen; what it
    // counts is the notice as sent (HTML in its font), which can be several
    // times the typed text when the bound is set low.
    const QString html = BuildNoticeHtml(text, QFontToDesc(FFont, FColor));
    if (!FitsMessageBound(html)) {
        ShowMessageBox(MessageTooLongText(), QStringLiteral("提示"), TMsgIcon::Information);
        MmRoomNotice->setFocus();
        return;
    }
    // No result is looked at here, so the input is emptied once the notice is handed over, and
    // also when no OnSend is set.
    if (OnSend) OnSend(html);
    MmRoomNotice->clear();
}

} // namespace kirune
