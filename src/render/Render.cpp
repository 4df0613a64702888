/*
 * Builds the HTML that panes show for messages, notices, pictures and links, and converts fonts
 * and colours between Qt, JSON and CSS. Typed text is escaped by TextToHtml or HtmlEscape, while
 * parameters called content or html are inserted as markup already prepared. Received content goes
 * through PrepareReceivedContent, which cleans it, then expands face tokens, then picture tokens.
 * The builders share one piece of state, the chat image root, which is read from the settings on
 * first use unless it was set before.
 */
#include "render/Render.h"

#include "core/Json.h"
#include "render/clean/HtmlCleaner.h"
#include "settings/Settings.h"

#include <QColor>
#include <QFont>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace kirune {

namespace {

// Held in a function so that the string is constructed at first use; ChatImageRoot and
// SetChatImageRoot both work on this one value.
QString &chatImageRootValue()
{
    static QString v;
    return v;
}

bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Characters that could leave the style attribute or start another
// declaration are dropped from a received family name.
QString safeFamily(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u';'
            || c == u'&' || c == u'{' || c == u'}' || c == u'\\' || c == u'(' || c == u')')
            continue;
        out += c;
    }
    return out;
}

// Escapes the double quote alone. TextToHtml passes links whose ampersands are already entities,
// and escaping those again would change the address.
QString attrEscape(const QString &s)
{
    QString out = s;
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

// The style attribute is left open on purpose: messageBody adds the font declarations and then the
// closing quote. FontStyleHtml starts each declaration with a semicolon, so it can follow any
// declaration list.
const QString kMessageBodyOpen =
    QStringLiteral("<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:2px;");

QString messageBody(const QString &content, const TFontDesc &font)
{
    QString s = kMessageBodyOpen;
    s += FontStyleHtml(font);
    s += QLatin1String("\">");
    s += QLatin1String("<span style=\"line-height:130%;\">");
    s += content;
    s += QLatin1String("</span></DIV>");
    return s;
}

// Replaces every occurrence of `needle` (compared without case) by `with`.
QString replaceNoCase(const QString &text, const QString &needle, const QString &with)
{
    if (needle.isEmpty())
        return text;
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype i = text.indexOf(needle, from, Qt::CaseInsensitive);
        if (i < 0)
            break;
        // Text is copied up to the match and the search resumes after it in the source, so a
        // replacement that contains the needle is not expanded again.
        out += QStringView(text).mid(from, i - from);
        out += with;
        from = i + needle.size();
    }
    // A match moves `from` past the needle, which is not empty here, so zero means nothing was
    // found and the text is returned unchanged.
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

bool TFontDesc::operator==(const TFontDesc &o) const
{
    return Name == o.Name && Size == o.Size && Color == o.Color && Bold == o.Bold && Italic == o.Italic
        && Underline == o.Underline && Valid == o.Valid;
}

QString ChatImageRoot()
{
    QString &v = chatImageRootValue();
    // An empty value means not yet loaded. Setting an empty root therefore makes the next call
    // read the settings again.
    if (v.isEmpty())
        v = TQZOption::ChatImageRoot();
    return v;
}

void SetChatImageRoot(const QString &root) { chatImageRootValue() = root; }

// ---------------------------------------------------------------- font

QString FontToJson(const TFontDesc &font)
{
    TJsonWriter w;
    w.text(QLatin1StringView("name"), font.Name)
        .integer(QLatin1StringView("size"), font.Size)
        .integer(QLatin1StringView("color"), qint64(font.Color))
        .boolean(QLatin1StringView("bold"), font.Bold)
        .boolean(QLatin1StringView("italic"), font.Italic)
        .boolean(QLatin1StringView("underline"), font.Underline);
    return w.toString();
}

QString FontToJson(const QFont &font, const QColor &color) { return FontToJson(QFontToDesc(font, color)); }

TFontDesc JsonToFont(const QString &text)
{
    TFontDesc d;
    TJsonReader r;
    // Text that does not parse gives a description marked not valid, for which FontStyleHtml
    // writes no family, colour or size and DescToQFont returns the default font.
    if (!TJsonReader::parse(QStringView(text), r)) {
        d.Valid = false;
        return d;
    }
    d.Name = r.text(QLatin1StringView("name"));
    d.Size = r.integer(QLatin1StringView("size"));
    d.Color = quint32(r.int64(QLatin1StringView("color")));
    d.Bold = r.boolean(QLatin1StringView("bold"));
    d.Italic = r.boolean(QLatin1StringView("italic"));
    d.Underline = r.boolean(QLatin1StringView("underline"));
    return d;
}

QFont DescToQFont(const TFontDesc &desc)
{
    QFont f;
    if (!desc.Valid)
        return f;
    if (!desc.Name.isEmpty())
        f.setFamilies({desc.Name});
    if (desc.Size > 0)
        f.setPointSize(desc.Size);
    f.setBold(desc.Bold);
    f.setItalic(desc.Italic);
    f.setUnderline(desc.Underline);
    return f;
}

QColor DescToQColor(const TFontDesc &desc) { return ColorFromValue(desc.Color); }

TFontDesc QFontToDesc(const QFont &font, const QColor &color)
{
    TFontDesc d;
    d.Name = font.family();
    // A font whose size was set in pixels reports -1 for both point sizes, so Size becomes -1.
    // FontStyleHtml and DescToQFont skip sizes of 0 or less, and the default size applies.
    d.Size = font.pointSize() > 0 ? font.pointSize() : qRound(font.pointSizeF());
    d.Color = ColorValueOf(color);
    d.Bold = font.bold();
    d.Italic = font.italic();
    d.Underline = font.underline();
    return d;
}

// Red sits in the lowest byte, then green, then blue, the reverse of the order in an HTML colour.
// Red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023. Alpha is dropped.
quint32 ColorValueOf(const QColor &color)
{
    const QColor c = color.toRgb();
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

QColor ColorFromValue(quint32 value)
{
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

QString ColorToHtml(quint32 color)
{
    // Takes the bytes from the lowest up, so 33023 (0x0080FF) becomes #FF8000. Each byte is padded
    // to two digits, without which small values would shorten the colour.
    return QStringLiteral("#%1%2%3")
        .arg(color & 0xff, 2, 16, QLatin1Char('0'))
        .arg((color >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((color >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// ---------------------------------------------------------------- tokens

QString FaceFileName(int n)
{
    // Two is a minimum width: 7 gives 07.Gif and 120 gives 120.Gif. FacesToHtml compares a token's
    // digits with this spelling.
    return QStringLiteral("%1.Gif").arg(n, 2, 10, QLatin1Char('0'));
}

QString MakeFaceTag(const QString &faceFileName)
{
    return (QLatin1String("[Face:") + faceFileName + QLatin1Char(']')).toLower();
}

// Lower case matters here: BuildMessageHtml looks for the token prefix with a case-sensitive
// search.
QString MakeImgTag(const QString &md5) { return (QLatin1String("[Img:") + md5 + QLatin1Char(']')).toLower(); }

bool IsPictureMd5(QStringView text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text)
        if (!isHex(c))
            return false;
    return true;
}

// ---------------------------------------------------------------- typed text

QString TextToHtml(const QString &text, bool detectLinks)
{
    QString s;
    s.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '&': s += QLatin1String("&amp;"); break;
        case '<': s += QLatin1String("&lt;"); break;
        case '>': s += QLatin1String("&gt;"); break;
        // The break is written at the carriage return, and a line feed right after it adds only
        // itself, so a CR LF pair breaks the line once.
        case '\r': s += QLatin1String("&nbsp;<br>"); break;
        case '\n':
            // A line feed that does not follow a carriage return (the line
            // break of this platform) breaks the line as well.
            if (i == 0 || text.at(i - 1) != QLatin1Char('\r'))
                s += QLatin1String("&nbsp;<br>");
            s += c;
            break;
        case ' ': s += QLatin1String("&nbsp;"); break;
        default: s += c;
        }
    }
    if (!detectLinks)
        return s;

    // The search runs over the escaped text, so ampersands in an address are already entities when
    // it is copied into the link and its label.
    static const QString kStart = QStringLiteral("http://");
    static const QString kNbsp = QStringLiteral("&nbsp;");
    QString out;
    out.reserve(s.size() + 64);
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = s.indexOf(kStart, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        out += QStringView(s).mid(from, start - from);
        // Spaces, carriage returns and line feeds all became a no-break space entity above, so the
        // first such entity ends the address. One typed by the user cannot end it, because its
        // ampersand was escaped. An address at the very end runs to the end of the text.
        qsizetype end = s.indexOf(kNbsp, start);
        if (end < 0)
            end = s.size();
        const QString link = s.mid(start, end - start);
        out += QLatin1String("<a href=\"");
        out += attrEscape(link);
        out += QLatin1String("\" target=\"_blank\"><font color=\"#0000ff\">");
        out += link;
        out += QLatin1String("</font></a>");
        from = end;
    }
    out += QStringView(s).mid(from);
    return out;
}

// ---------------------------------------------------------------- fragments

QString HtmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// The result is a run of declarations for an open style attribute, not a whole attribute. Family,
// colour and size need a valid description, but weight, slant and decoration are written from
// their flags either way.
QString FontStyleHtml(const TFontDesc &font)
{
    QString s;
    if (font.Valid) {
        s += QLatin1String(";font-family:");
        s += safeFamily(font.Name);
        s += QLatin1String(";color:");
        s += ColorToHtml(font.Color);
        // A size of 0 or less would make the text invisible: the pane's own
        // size applies instead.
        if (font.Size > 0) {
            s += QLatin1String(";font-size:");
            s += QString::number(font.Size);
            s += QLatin1String("pt");
        }
    }
    if (font.Bold)
        s += QLatin1String(";font-weight:bold");
    if (font.Italic)
        s += QLatin1String(";font-style:italic");
    s += QLatin1String(";text-decoration:");
    if (font.Underline)
        s += QLatin1String(" underline ");
    return s;
}

QString BuildMessageHtml(int userType, const QString &name, const QString &date, const QString &content,
                         const QString &fontJson)
{
    const TFontDesc font = JsonToFont(fontJson);

    // The first picture token (32 hexadecimal digits) becomes a linked picture
    // on the picture server.
    QString body = content;
    static const QString kImg = QStringLiteral("[img:");
    // A token is 38 characters: 5 for the prefix, 32 digits and the closing bracket at offset 37.
    // A candidate cut short by the end of the text gives a shorter view and fails the digit test.
    // After a false match the search moves on by one character, and after the first real token it
    // stops.
    for (qsizetype at = body.indexOf(kImg); at >= 0; at = body.indexOf(kImg, at + 1)) {
        const QStringView md5 = QStringView(body).mid(at + 5, 32);
        if (!IsPictureMd5(md5) || at + 37 >= body.size() || body.at(at + 37) != QLatin1Char(']'))
            continue;
        const QString root = ChatImageRoot();
        // Copied out before the replacement below, since `md5` is only a view into `body` and
        // would not outlive the change.
        const QString m = md5.toString();
        const QString pic = QLatin1String("<a href=") + root + m + QLatin1String(".jpg target=_blank><img border=0 src=")
            + root + m + QLatin1String(".jpg></img></a>");
        body.replace(at, 38, pic);
        break;
    }

    // Name and date are plain text and are escaped here; the content goes in as markup, so it must
    // have been prepared by the caller.
    const QString n = HtmlEscape(name);
    const QString d = HtmlEscape(date);
    static const QString kHead = QStringLiteral(
        "<DIV style=\"padding-bottom:0px; padding-left:5px; padding-top:6px;font-size:10pt;font-weight:bold;color:");
    QString s;
    switch (userType) {
    case 1: s = kHead + QStringLiteral("#B06704\">【") + n + QStringLiteral("】&nbsp;&nbsp;") + d; break;
    case 2: s = kHead + QStringLiteral("#0000ff\">【") + n + QStringLiteral("】专家&nbsp;&nbsp;") + d; break;
    case 4: s = kHead + QStringLiteral("#ff0000\">【") + n + QStringLiteral("】&nbsp;&nbsp;") + d; break;
    case 3:
    case 99: s = kHead + QStringLiteral("black\">【") + n + QStringLiteral("】&nbsp;&nbsp;") + d; break;
    default:
        s = QLatin1String("<DIV style=\"padding-bottom:0px; padding-left:10px; padding-top:6px;font-size:10pt;"
                          "color:#000000\">")
            + n + QLatin1String("&nbsp;&nbsp;") + d;
    }
    s += QLatin1String("</DIV>");
    s += messageBody(body, font);
    return s;
}

QString BuildHistoryHtml(const QString &name, const QString &content, const QString &fontJson, const QString &date)
{
    QString s = QStringLiteral("<DIV style=\"padding-bottom:0px; padding-left:5px; padding-top:6px;font-size:10pt;"
                               "color:#000000\">");
    s += HtmlEscape(name);
    s += QLatin1String("&nbsp;&nbsp;");
    s += HtmlEscape(date);
    s += QLatin1String("</DIV>");
    // Unlike BuildMessageHtml, picture tokens in the content are not expanded here.
    s += messageBody(content, JsonToFont(fontJson));
    return s;
}

// Title and text both go in as markup, so a caller with plain text escapes it first, as
// LoginLineHtml does with the user's name.
QString BuildSystemLineHtml(const QString &title, const QString &text)
{
    QString s = QStringLiteral("<DIV style=\"padding:10px;font-size:14px;color:#ff0000\">(*#?$*)&nbsp;&nbsp;");
    s += text;
    s += QLatin1String("</DIV>");
    s.replace(QLatin1String("(*#?$*)"), title);
    return s;
}

QString BuildHintHtml(const QString &innerHtml)
{
    return QStringLiteral("<DIV style=\"padding-bottom:2px; padding-top:2px;font-size:11pt;color:#ff0000\">")
        + innerHtml + QLatin1String("</DIV>");
}

QString BuildNoticeHtml(const QString &text, const TFontDesc &font)
{
    return QStringLiteral("<DIV style=\"line-height:20px;padding:5px 5px 5px 5px;") + FontStyleHtml(font)
        + QLatin1String("\">") + TextToHtml(text, true) + QLatin1String(" </DIV>");
}

QString BuildStyledTextHtml(const QString &text, const TFontDesc &font)
{
    return QStringLiteral("<DIV style=\"line-height:150%;padding:5px 0px 5px 5px;") + FontStyleHtml(font)
        + QLatin1String("\">") + TextToHtml(text, true) + QLatin1String(" </DIV>");
}

// The id is the bare picture name, by which TPane::setPictureSrc can later swap the waiting
// picture for the stored one. The link leads to the .jpg under the chat image root, whatever `src`
// shows meanwhile.
QString BuildImageHtml(const QString &md5, const QString &src)
{
    const QString m = attrEscape(md5);
    return QLatin1String("<a href=\"") + attrEscape(ChatImageRoot()) + m + QLatin1String(".jpg\" target=_blank>")
        + QLatin1String("<img id=\"") + m + QLatin1String("\" border=\"0\" src=\"") + attrEscape(src)
        + QLatin1String("\" onerror=\"this.src='errorimg.gif'\"></a>");
}

QString FacesToHtml(const QString &html, const QString &facePath)
{
    // One pass over the text; the same result as replacing the tokens of
    // faces 1 to 120 one after the other.
    static const QString kFace = QStringLiteral("[face:");
    qsizetype at = html.indexOf(kFace, 0, Qt::CaseInsensitive);
    if (at < 0)
        return html;
    QString out;
    out.reserve(html.size() + 64);
    qsizetype from = 0;
    while (at >= 0) {
        qsizetype p = at + kFace.size();
        qsizetype q = p;
        // Reads at most four ASCII digits. With a longer number the scan stops before a digit, so
        // the tail comparison below fails and the token stays as text.
        while (q < html.size() && q - p < 4 && html.at(q).isDigit() && html.at(q).unicode() < 128)
            ++q;
        const QStringView digits = QStringView(html).mid(p, q - p);
        bool ok = false;
        const int n = digits.toInt(&ok);
        static const QString kTail = QStringLiteral(".gif]");
        const QString fn = ok ? FaceFileName(n) : QString();
        // The digits must be spelled exactly as FaceFileName writes them: 07 and 120 match, while
        // 7, 007 and 0120 are left alone even though their values are in range.
        if (ok && n >= 1 && n <= 120 && digits == QStringView(fn).chopped(4)
            && QStringView(html).mid(q, kTail.size()).compare(kTail, Qt::CaseInsensitive) == 0) {
            out += QStringView(html).mid(from, at - from);
            out += QStringLiteral("<img border=\"0\" src=\"%1\" width=\"24\" height=\"24\">").arg(facePath + fn);
            from = q + kTail.size();
            at = html.indexOf(kFace, from, Qt::CaseInsensitive);
        } else {
            // `from` stays where it was, so the rejected token is copied along with the
            // surrounding text at the next match or at the end.
            at = html.indexOf(kFace, at + 1, Qt::CaseInsensitive);
        }
    }
    out += QStringView(html).mid(from);
    return out;
}

// ---------------------------------------------------------------- received content

QStringList ImageListFileNames(const QString &imgData)
{
    QStringList names;
    TJsonReader r;
    if (!TJsonReader::parse(QStringView(imgData), r))
        return names;
    const QJsonArray list = r.array(QLatin1StringView("imagelist"));
    for (const QJsonValue &v : list) {
        const QString file = TJsonReader(v.toObject()).text(QLatin1StringView("filename"));
        // Only picture names as the uploader makes them: md5 and a short
        // extension of letters and digits.
        const qsizetype dot = file.indexOf(QLatin1Char('.'));
        // Splits at the first dot, so a second dot falls into the extension and fails the letter
        // and digit test. A name without a dot is accepted when it is just the 32 digits.
        const QStringView md5 = QStringView(file).left(dot < 0 ? file.size() : dot);
        if (!IsPictureMd5(md5))
            continue;
        bool extOk = true;
        if (dot >= 0) {
            const QStringView ext = QStringView(file).mid(dot + 1);
            extOk = !ext.isEmpty() && ext.size() <= 10;
            for (QChar c : ext)
                if (!(c.unicode() < 128 && c.isLetterOrNumber()))
                    extOk = false;
        }
        if (extOk)
            names.append(file);
    }
    return names;
}

TReceivedContent PrepareReceivedContent(const QString &content, const QString &imgData, const QString &facePath,
                                        const QString &waitImgFile, const QString &imageWebRoot)
{
    // Cleaning comes first so that it works on the received markup alone and not on the picture
    // tags added afterwards.
    const QString faced = FacesToHtml(CleanReceivedHtml(content), facePath);
    TReceivedContent r{faced, faced};
    if (imgData.trimmed().isEmpty())
        return r;
    for (const QString &file : ImageListFileNames(imgData)) {
        const qsizetype dot = file.indexOf(QLatin1Char('.'));
        const QString id = dot < 0 ? file : file.left(dot);
        const QString tag = MakeImgTag(id);
        // Display and Stored differ only in the picture's address: the waiting picture for the
        // pane, the web address for the record. A file listed twice finds no token left the second
        // time and changes nothing.
        r.Display = replaceNoCase(r.Display, tag, BuildImageHtml(id, waitImgFile));
        r.Stored = replaceNoCase(r.Stored, tag, BuildImageHtml(id, imageWebRoot + file));
    }
    return r;
}

// ---------------------------------------------------------------- fixed fragments

QString RoomGuideHtml()
{
    return QStringLiteral(
        "<div style=\"padding:10px;font-size:12px;color:#003399\"><span style=\"font-size:14px;color:#FF0000\">"
        "【专家课堂使用指南】</span><br/><br/>【公共交流区】专家提供教学培训服务，与投资者共同分享投资经验，"
        "探讨投资话题，提高投资水平。<br/><br/>【专家百宝箱】此服务与实时短信同步！免责声明：专家百宝箱为专家个人交易备忘录，"
        "仅供学习参考，不构成投资建议。据此入市操作，风险自负。投资有风险，入市须谨慎。 <br/></div>");
}

// The text is inserted as markup, so plain text has to be escaped before the call.
QString RedLineHtml(const QString &text)
{
    return QStringLiteral("<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:6px;;"
                          "font-family:宋体;color:#FF0000;font-size:12pt;text-decoration:\">")
        + text + QLatin1String("</DIV>");
}

QString NewRoomNoticeText() { return QStringLiteral("欢迎光临本互动区！ "); }

QString LoginLineHtml(const QString &userName)
{
    return BuildSystemLineHtml(QStringLiteral("【系统消息】"), HtmlEscape(userName) + QStringLiteral("进来了！大家热烈欢迎他的到来吧！"));
}

bool FitsMessageBound(const QString &content)
{
    // Counts UTF-16 units of the content as given, markup included; a character outside the basic
    // plane counts as two. A message of exactly the maximum length still fits.
    return content.size() <= TQZOption::MaxMessageChars();
}

QString MessageTooLongText()
{
    return QStringLiteral("消息内容太长，请删减后再发送！");
}

QString ExpertPageAddress(const QString &host, const QString &pageName)
{
    QString page = pageName.trimmed();
    page.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Keeps only what follows the last separator, with backslashes already turned into slashes:
    // dir\sub\page1 gives page1 and so /expert/page1.html. The name is then percent-encoded, which
    // leaves only ASCII for the Latin-1 conversion.
    page = page.section(QLatin1Char('/'), -1);
    return TQZOption::HostAddress(host, QStringLiteral("/expert/") + QString::fromLatin1(QUrl::toPercentEncoding(page))
                                            + QStringLiteral(".html"));
}

QString ExpertIdOfLink(const QString &href)
{
    const QUrl url(href.trimmed());
    const QUrlQuery q(url);
    for (const auto &item : q.queryItems(QUrl::FullyDecoded)) {
        // The first parameter with this name, in any letter case, decides the result; later ones
        // are not looked at, even when its value is empty.
        if (item.first.compare(QLatin1String("operid"), Qt::CaseInsensitive) != 0) continue;
        QString v = item.second.trimmed();
        // One pair of single quotes around the value is removed, so '12' gives 12. The length test
        // keeps a lone quote from counting as both ends of a pair.
        if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\''))) v = v.mid(1, v.size() - 2);
        return v.trimmed();
    }
    return {};
}

} // namespace kirune
