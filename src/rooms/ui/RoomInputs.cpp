/*
 * Converts fonts between Qt and the stored settings, and gives plain text inputs their colour and
 * length limit.
 */
#include "rooms/ui/RoomInputs.h"

#include "render/Render.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

namespace kirune {

TFontSetting ToSetting(const QFont &f, const QColor &c)
{
    TFontSetting s;
    s.Name = f.family();
    // pointSize is -1 for a font sized in pixels; 12 is stored then.
    s.Size = f.pointSize() > 0 ? f.pointSize() : 12;
    s.Color = int(ColorValueOf(c));
    s.Bold = f.bold();
    s.Italic = f.italic();
    s.Underline = f.underline();
    return s;
}

void ApplySetting(const TFontSetting &s, QFont &f, QColor &c)
{
    if (!s.Name.isEmpty()) f.setFamily(s.Name);
    if (s.Size > 0) f.setPointSize(s.Size);
    // The colour is always replaced, whereas an empty name or a size of 0 keeps what the font had.
    c = ColorFromValue(quint32(s.Color));
    if (s.Bold) f.setBold(true);
    if (s.Italic) f.setItalic(true);
    if (s.Underline) f.setUnderline(true);
}

void SetTextColor(QPlainTextEdit *edit, const QFont &font, const QColor &color)
{
    edit->setFont(font);
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, color);
    edit->setPalette(p);
}

void LimitLength(QPlainTextEdit *edit, int maxChars)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maxChars] {
        const QString text = edit->toPlainText();
        if (text.size() <= maxChars) return;
        QTextCursor c = edit->textCursor();
        // setPlainText resets the caret, so its place is noted first and capped: position 205 with
        // a limit of 200 becomes 200. The nested textChanged returns at the length check.
        const int pos = std::min(c.position(), maxChars);
        edit->setPlainText(text.left(maxChars));
        c = edit->textCursor();
        c.setPosition(pos);
        edit->setTextCursor(c);
    });
}

} // namespace kirune
