#include "shell/notices/NoticeContent.h"

#include "render/Render.h"

namespace kirune {

QString NoticeContentHtml(const QString &text, const QFont &font, const QColor &color)
{
    // The memo's line breaks become the carriage return and line feed that
    // the text rules turn into "<br>".
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    TFontDesc desc = QFontToDesc(font, color);
    if (desc.Size <= 0 && font.pixelSize() > 0) // a font sized in pixels
        desc.Size = qMax(1, qRound(font.pixelSize() * 72.0 / 96.0));
    return BuildStyledTextHtml(t, desc);
}

} // namespace kirune
