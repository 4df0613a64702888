#include "platform/web/LightMarkup.h"

#include <QFontDatabase>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextImageFormat>

namespace kirune::lightmarkup {

// What the text view of a light pane cannot draw as a browser would: page
// scripts and handlers, frames, embedded objects and media, style sheets,
// tables and definition lists (their spacing is not the browser's), and
// anything fetched from another place than a local file or, for a picture,
// a web address.
bool lightCanShow(const QString &html)
{
    static const QRegularExpression unsupported(
        QStringLiteral("<\\s*(script|iframe|frame|frameset|object|embed|video|audio|canvas|svg|link|style|form|input|"
                       "textarea|select|button|marquee|dl|table)\\b"
                       "|\\son[a-z]+\\s*=(?![^>]*errorimg\\.gif)"
                       "|\\bbackground\\s*=\\s*[\"']?\\s*(?!file:)[a-z][a-z0-9+.-]*:"
                       "|\\bsrc\\s*=\\s*[\"']?\\s*(?!file:|https?:)[a-z][a-z0-9+.-]*:"
                       "|url\\s*\\(\\s*[\"']?\\s*(?!file:)[a-z][a-z0-9+.-]*:"),
        QRegularExpression::CaseInsensitiveOption);
    return !unsupported.match(html).hasMatch();
}

// An attribute of a tag, its value in double or single quotes or bare:
// the whole value with its quotes is captured as 1, the value as 2, 3 or 4
// (attributeValue).
QRegularExpression attributePattern(const char *name)
{
    return QRegularExpression(QStringLiteral("\\b%1\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))")
                                  .arg(QLatin1String(name)),
                              QRegularExpression::CaseInsensitiveOption);
}

QString attributeValue(const QRegularExpressionMatch &m)
{
    return m.captured(2) + m.captured(3) + m.captured(4);
}

// The text view keeps no id on a picture. A picture's id, and whether it
// falls back to the error picture ("errorimg.gif") when it cannot be
// loaded, ride in its address's fragment, so that its address can be
// changed by id (setPictureSrc) and a failed one replaced.
static const QLatin1String kPictureMark("#kirune-picture.");

QString markPicture(const QString &src, const QString &id, bool fallback)
{
    return src.section(QLatin1Char('#'), 0, 0) + kPictureMark + QString::fromLatin1(id.toUtf8().toHex()) + QLatin1Char('.')
           + (fallback ? QLatin1Char('f') : QLatin1Char('n'));
}

TPictureMark pictureMark(const QString &name)
{
    const qsizetype at = name.lastIndexOf(kPictureMark);
    if (at < 0)
        return {};
    const QStringList parts = name.mid(at + kPictureMark.size()).split(QLatin1Char('.'));
    if (parts.size() != 2)
        return {};
    return {QString::fromUtf8(QByteArray::fromHex(parts[0].toLatin1())), parts[1] == QLatin1String("f")};
}

static QString lightPictures(const QString &html)
{
    static const QRegularExpression img(QStringLiteral("<img\\b([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression srcAttr = attributePattern("src");
    static const QRegularExpression idAttr = attributePattern("id");
    static const QRegularExpression fallback(QStringLiteral("\\bonerror\\s*=[^>]*errorimg\\.gif"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (!html.contains(QLatin1String("<img"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size() + 64);
    qsizetype from = 0;
    for (auto it = img.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString attrs = m.captured(1);
        const auto src = srcAttr.match(attrs);
        const auto id = idAttr.match(attrs);
        const bool fb = fallback.match(attrs).hasMatch();
        if (!src.hasMatch() || (!id.hasMatch() && !fb))
            continue;
        const QString value = attributeValue(src);
        const QString idValue = QTextDocumentFragment::fromHtml(attributeValue(id)).toPlainText();
        attrs.replace(src.capturedStart(1), src.capturedLength(1),
                      QLatin1Char('"') + markPicture(value, idValue, fb) + QLatin1Char('"'));
        out += QStringView(html).mid(from, m.capturedStart() - from);
        out += QStringLiteral("<img") + attrs + QLatin1Char('>');
        from = m.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

// Whether a font list names a font of this machine (or a generic family).
static bool anyFontKnown(const QString &list)
{
    static QHash<QString, bool> known;
    for (QString name : list.split(QLatin1Char(','))) {
        name = name.trimmed().remove(QLatin1Char('"')).remove(QLatin1Char('\'')).toLower();
        if (name.isEmpty())
            continue;
        auto it = known.find(name);
        if (it == known.end()) {
            static const QStringList generic{QStringLiteral("serif"), QStringLiteral("sans-serif"),
                                             QStringLiteral("monospace"), QStringLiteral("cursive"),
                                             QStringLiteral("fantasy")};
            it = known.insert(name, generic.contains(name) || QFontDatabase::hasFamily(name));
        }
        if (*it)
            return true;
    }
    return false;
}

// A block whose vertical margins stand for its padding (see lightMarkup):
// marked by the markup as a block state, kept as a property of its format,
// which goes with it into another document.

void keepPaddingMarks(QTextDocument *doc)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.userState() != kPaddedState)
            continue;
        QTextBlockFormat mark;
        mark.setProperty(kPaddedProperty, true);
        QTextCursor(b).mergeBlockFormat(mark);
    }
}

// Padding adds up where margins collapse: next to a padded block, the
// space between two blocks is the sum of the one's bottom and the other's
// top, from block `from` (and the one before it) to the end.
void addUpPadding(QTextDocument *doc, int from)
{
    QTextBlock prev = doc->findBlockByNumber(qMax(0, from - 1));
    if (!prev.isValid())
        return;
    for (QTextBlock b = prev.next(); b.isValid(); prev = b, b = b.next()) {
        const QTextBlockFormat pf = prev.blockFormat(), bf = b.blockFormat();
        if (pf.bottomMargin() <= 0 || !(pf.boolProperty(kPaddedProperty) || bf.boolProperty(kPaddedProperty)))
            continue;
        QTextBlockFormat top;
        top.setTopMargin(bf.topMargin() + pf.bottomMargin());
        QTextCursor(b).mergeBlockFormat(top);
        QTextBlockFormat bottom;
        bottom.setBottomMargin(0);
        QTextCursor(prev).mergeBlockFormat(bottom);
    }
}

// A page as the text view must be given it to look as the browser draws it.
// The text view leaves out what the browser does with: the padding of a
// block (it knows margins only: a block without a margin, border or
// background of its own is given its padding as margins, marked so that
// they add up as padding does), the line height a list gives its items (it
// does not pass it on), and fonts that are not on this machine (the browser
// falls back to its standard font, the view to the system's: such a font
// is left out, so that the page's default applies).
QString lightMarkup(const QString &page)
{
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(div|p|li|ul|ol|h[1-6]|blockquote|center|span|font)\\b([^>]*)>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression style = attributePattern("style");
    static const QRegularExpression face = attributePattern("face");
    static const QRegularExpression padding(QStringLiteral("\\bpadding(-(top|right|bottom|left))?\\s*:"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ownBox(QStringLiteral("\\bmargin(-(top|right|bottom|left))?\\s*:|background|border"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineHeight(QStringLiteral("\\bline-height\\s*:\\s*([^;]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fontFamily(QStringLiteral("\\bfont-family\\s*:\\s*([^;]*);?"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString html = lightPictures(page);
    if (!html.contains(QLatin1String("padding"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("<li"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("font-family"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("face"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size() + 64);
    QStringList listHeights; // line height of each open list ("" when it sets none)
    qsizetype from = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(html).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        const bool list = name == QLatin1String("ul") || name == QLatin1String("ol");
        const bool inline_ = name == QLatin1String("span") || name == QLatin1String("font");
        if (closing) {
            if (list && !listHeights.isEmpty())
                listHeights.removeLast();
            out += m.captured(0);
            continue;
        }
        QString attrs = m.captured(3);
        if (name == QLatin1String("font")) {
            const auto f = face.match(attrs);
            if (f.hasMatch() && !anyFontKnown(attributeValue(f)))
                attrs.remove(f.capturedStart(), f.capturedLength());
        }
        const auto st = style.match(attrs);
        QString css = attributeValue(st);
        const QString given = css;
        const auto ff = fontFamily.match(css);
        if (ff.hasMatch() && !anyFontKnown(ff.captured(1)))
            css.remove(ff.capturedStart(), ff.capturedLength());
        if (!inline_ && padding.match(css).hasMatch() && !ownBox.match(css).hasMatch()) {
            css.replace(padding, QStringLiteral("margin\\1:"));
            css += QStringLiteral(";-qt-user-state:%1").arg(kPaddedState);
        }
        const auto lh = lineHeight.match(css);
        if (list)
            listHeights.append(lh.hasMatch() ? lh.captured(1).trimmed() : QString());
        else if (name == QLatin1String("li") && !lh.hasMatch() && !listHeights.isEmpty()
                 && !listHeights.last().isEmpty())
            css = QStringLiteral("line-height:") + listHeights.last() + (css.isEmpty() ? QString() : QStringLiteral(";"))
                + css;
        if (css != given) {
            const QString quoted = QLatin1Char('"') + QString(css).replace(QLatin1Char('"'), QLatin1Char('\'')) + QLatin1Char('"');
            if (st.hasMatch())
                attrs.replace(st.capturedStart(1), st.capturedLength(1), quoted);
            else
                attrs += QStringLiteral(" style=") + quoted;
        }
        out += QLatin1Char('<') + m.captured(2) + attrs + QLatin1Char('>');
    }
    out += QStringView(html).mid(from);
    return out;
}

// The addresses of the links on a page that carry a target (they ask for a
// new window when clicked).
QStringList linksWithTarget(const QString &html)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\s[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression href = attributePattern("href");
    static const QRegularExpression target = attributePattern("target");
    QStringList out;
    for (auto it = anchor.globalMatch(html); it.hasNext();) {
        const QString tag = it.next().captured(0);
        const auto t = target.match(tag);
        if (!t.hasMatch() || attributeValue(t).trimmed().compare(QLatin1String("_self"), Qt::CaseInsensitive) == 0)
            continue;
        const auto h = href.match(tag);
        if (!h.hasMatch())
            continue;
        // As the text view hands the address over: entities decoded.
        out.append(QTextDocumentFragment::fromHtml(attributeValue(h)).toPlainText());
    }
    return out;
}

// Every picture of a document, with its place (position and length: a run
// of the same picture is one fragment) and format.
void forEachPicture(QTextDocument *doc, const std::function<void(const QTextFragment &, const QTextImageFormat &)> &fn)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat())
                fn(f, f.charFormat().toImageFormat());
        }
    }
}

} // namespace kirune::lightmarkup
