#include "shell/notices/NoticeContent.h"

namespace kirune {

namespace {
// Interim copy of the shared fragment rules until the rendering module lands.
QString TextToHtmlLinks(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('\r'), QLatin1String("&nbsp;<br>"));
    s.replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    QString out;
    int pos = 0;
    const QString lower = s.toLower();
    const QLatin1String start("http://");
    const QLatin1String nb("&nbsp;");
    for (;;) {
        const int at = lower.indexOf(start, pos);
        if (at < 0)
            break;
        out += s.mid(pos, at - pos);
        int end = s.indexOf(nb, at);
        if (end < 0)
            end = s.size();
        const QString link = s.mid(at, end - at);
        out += QLatin1String("<a href=\"") + link
            + QLatin1String("\" target=\"_blank\"><font color=\"#0000ff\">") + link
            + QLatin1String("</font></a>");
        pos = end;
    }
    out += s.mid(pos);
    return out;
}
} // namespace

QString NoticeContentHtml(const QString &text, const QFont &font, const QColor &color)
{
    const int size = font.pointSize() > 0 ? font.pointSize()
                                          : qMax(1, qRound(font.pixelSize() * 72.0 / 96.0));
    QString h = QStringLiteral("<DIV style=\"line-height:150%;padding:5px 0px 5px 5px;");
    h += QLatin1String(";font-family:") + font.family();
    h += QLatin1String(";color:#") + color.name().mid(1).toUpper();
    h += QLatin1String(";font-size:") + QString::number(size) + QLatin1String("pt");
    if (font.bold())
        h += QLatin1String(";font-weight:bold");
    if (font.italic())
        h += QLatin1String(";font-style:italic");
    h += QLatin1String(";text-decoration:");
    if (font.underline())
        h += QLatin1String(" underline ");
    h += QLatin1String("\">");
    // The memo's line breaks become the carriage return and line feed that the
    // text rules turn into "<br>".
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    h += TextToHtmlLinks(t);
    h += QLatin1String(" </DIV>");
    return h;
}

} // namespace kirune
