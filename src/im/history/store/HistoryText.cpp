/*
 * Reduces message HTML to the text a reader sees, and prepares search words for matching and for
 * marking them in a result. HistoryVisibleText walks the markup once, using the helpers for tags
 * and character references, and yields plain text. HistorySearchTerms splits the input into raw
 * words; the FTS query, the LIKE pattern and the excerpt each take such words and apply their own
 * escaping. The functions keep no state between calls beyond constant lookup tables.
 */
#include "im/history/store/HistoryText.h"

#include <QHash>
#include <QRegularExpression>
#include <QVector>
#include <algorithm>

namespace kirune {

namespace {

// Elements whose content a reader never sees.
bool isHiddenElement(const QString &name)
{
    return name == QLatin1String("script") || name == QLatin1String("style")
           || name == QLatin1String("head") || name == QLatin1String("title")
           || name == QLatin1String("template");
}

// Elements that start a new line or cell: their tags separate words.
bool isBreakingElement(const QString &name)
{
    // HistoryVisibleText asks for opening and closing tags alike, so a closing p between "a" and
    // "b" gives "a b", while a bold tag, which is not listed, leaves "ab".
    static const QStringList names = {
        QStringLiteral("br"),    QStringLiteral("p"),     QStringLiteral("div"),
        QStringLiteral("li"),    QStringLiteral("tr"),    QStringLiteral("td"),
        QStringLiteral("th"),    QStringLiteral("table"), QStringLiteral("ul"),
        QStringLiteral("ol"),    QStringLiteral("hr"),    QStringLiteral("h1"),
        QStringLiteral("h2"),    QStringLiteral("h3"),    QStringLiteral("h4"),
        QStringLiteral("h5"),    QStringLiteral("h6"),    QStringLiteral("blockquote"),
        QStringLiteral("pre"),   QStringLiteral("img"),   QStringLiteral("body"),
        QStringLiteral("html"),  QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("dt"),    QStringLiteral("dd"),
    };
    return names.contains(name);
}

// Keys are without & and ; and are case-sensitive: "&NBSP;" is not found and stays as written.
const QHash<QString, uint> &namedReferences()
{
    static const QHash<QString, uint> refs = {
        {QStringLiteral("nbsp"), 0xA0},   {QStringLiteral("amp"), '&'},
        {QStringLiteral("lt"), '<'},      {QStringLiteral("gt"), '>'},
        {QStringLiteral("quot"), '"'},    {QStringLiteral("apos"), '\''},
        {QStringLiteral("copy"), 0xA9},   {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("trade"), 0x2122}, {QStringLiteral("yen"), 0xA5},
        {QStringLiteral("euro"), 0x20AC}, {QStringLiteral("pound"), 0xA3},
        {QStringLiteral("cent"), 0xA2},   {QStringLiteral("sect"), 0xA7},
        {QStringLiteral("deg"), 0xB0},    {QStringLiteral("plusmn"), 0xB1},
        {QStringLiteral("times"), 0xD7},  {QStringLiteral("divide"), 0xF7},
        {QStringLiteral("middot"), 0xB7}, {QStringLiteral("bull"), 0x2022},
        {QStringLiteral("hellip"), 0x2026}, {QStringLiteral("ndash"), 0x2013},
        {QStringLiteral("mdash"), 0x2014}, {QStringLiteral("lsquo"), 0x2018},
        {QStringLiteral("rsquo"), 0x2019}, {QStringLiteral("ldquo"), 0x201C},
        {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("laquo"), 0xAB},
        {QStringLiteral("raquo"), 0xBB},  {QStringLiteral("ensp"), 0x2002},
        {QStringLiteral("emsp"), 0x2003}, {QStringLiteral("thinsp"), 0x2009},
        {QStringLiteral("permil"), 0x2030}, {QStringLiteral("larr"), 0x2190},
        {QStringLiteral("uarr"), 0x2191}, {QStringLiteral("rarr"), 0x2192},
        {QStringLiteral("darr"), 0x2193},
    };
    return refs;
}

// Decodes the reference starting at html[i] == '&'. Returns the characters
// and sets `length` to the characters consumed; an unknown or malformed
// reference stays as written ("&" alone, length 1).
QString decodeReference(const QString &html, int i, int &length)
{
    // Set first so that every early return uses up the & alone; the caller then reads the rest as
    // ordinary text, and "&foo;" comes out whole.
    length = 1;
    const int semicolon = html.indexOf(QLatin1Char(';'), i + 1);
    // Allows at most 11 characters between & and ;, enough for "#x10FFFF", and keeps a lone & from
    // pairing with a semicolon further on in the sentence.
    if (semicolon < 0 || semicolon - i > 12)
        return QStringLiteral("&");
    const QString name = html.mid(i + 1, semicolon - i - 1);
    uint code = 0;
    bool ok = false;
    if (name.startsWith(QLatin1Char('#'))) {
        if (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X')))
            code = name.mid(2).toUInt(&ok, 16);
        else
            code = name.mid(1).toUInt(&ok, 10);
        // Zero, surrogate halves and values past the end of Unicode are no characters and stay as
        // written.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QStringLiteral("&");
    } else {
        const auto it = namedReferences().constFind(name);
        if (it == namedReferences().constEnd())
            return QStringLiteral("&");
        code = it.value();
    }
    length = semicolon - i + 1;
    const char32_t c = code;
    return QString::fromUcs4(&c, 1);
}

// The end of the tag starting at html[i] == '<' (index after '>'), quotes in
// attributes respected; -1 when the tag never ends.
int tagEnd(const QString &html, int i)
{
    // Null while outside quotes, otherwise the character that must close the value: in title="x>y"
    // the > does not end the tag.
    QChar quote;
    for (int j = i + 1; j < html.size(); ++j) {
        const QChar c = html.at(j);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return j + 1;
        }
    }
    return -1;
}

// Reads the name after < and an optional slash, in lower case: "H1" gives "h1". A tag starting
// with ! or ? gives an empty name, which is neither hidden nor breaking.
QString tagName(const QString &tag, bool &closing)
{
    int j = 1;
    closing = j < tag.size() && tag.at(j) == QLatin1Char('/');
    if (closing)
        ++j;
    int k = j;
    while (k < tag.size() && (tag.at(k).isLetterOrNumber() || tag.at(k) == QLatin1Char('-')))
        ++k;
    return tag.mid(j, k - j).toLower();
}

} // namespace

QString HistoryVisibleText(const QString &html)
{
    QString out;
    out.reserve(html.size());
    bool pendingSpace = false;
    // White space is only noted here and written as one space before the next visible character,
    // but not while the output is empty. This folds runs and trims both ends at once.
    auto putChar = [&](QChar c) {
        if (c.isSpace()) {
            pendingSpace = true;
            return;
        }
        if (pendingSpace && !out.isEmpty())
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += c;
    };
    auto put = [&](const QString &s) {
        for (const QChar c : s)
            putChar(c);
    };
    int i = 0;
    const int n = html.size();
    while (i < n) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('<') && i + 1 < n) {
            const QChar next = html.at(i + 1);
            // Tested before the general tag case, which also takes <! and would end the comment at
            // the first > inside it. An unclosed comment drops the rest.
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                const int end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            if (next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
                || next == QLatin1Char('?')) {
                const int end = tagEnd(html, i);
                if (end < 0) { // an unfinished tag hides the rest, as in a browser
                    i = n;
                    continue;
                }
                bool closing = false;
                const QString name = tagName(html.mid(i, end - i), closing);
                i = end;
                if (!closing && isHiddenElement(name)) {
                    // The content is skipped unparsed up to the > of the closing tag, so a <
                    // within a script cannot start a tag. Without a closing tag the rest of the
                    // input is dropped.
                    const int close = html.indexOf(QLatin1String("</") + name, i, Qt::CaseInsensitive);
                    const int after = close < 0 ? -1 : html.indexOf(QLatin1Char('>'), close);
                    i = after < 0 ? n : after + 1;
                    continue;
                }
                if (isBreakingElement(name))
                    pendingSpace = true;
                continue;
            }
        }
        if (c == QLatin1Char('&')) {
            int length = 1;
            // Decoded characters go through putChar but not back into the scan: a no-break space
            // folds like other white space, and &lt; gives a visible < that opens no tag.
            put(decodeReference(html, i, length));
            i += length;
            continue;
        }
        putChar(c);
        ++i;
    }
    return out;
}

QStringList HistorySearchTerms(const QString &input)
{
    QStringList terms;
    QString word;
    for (const QChar c : input) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                terms << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        terms << word;
    return terms;
}

// Strings side by side are an implicit AND in FTS5, so each term is required. The terms a and b"c
// become "a" "b""c"; an empty list gives an empty string.
QString HistoryFtsQuery(const QStringList &terms)
{
    QStringList quoted;
    for (QString t : terms) {
        t.replace(QLatin1Char('"'), QLatin1String("\"\""));
        quoted << QLatin1Char('"') + t + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}

QString HistoryLikePattern(const QString &term)
{
    QString p = term;
    // The backslash goes first; later it would double the ones added for % and _. The term 5%
    // becomes %5\%%.
    p.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    p.replace(QLatin1Char('%'), QLatin1String("\\%"));
    p.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + p + QLatin1Char('%');
}

// Matches are found and cut in the plain text and each piece is escaped only when written, since
// escaping first would shift the positions.
QString HistoryMarkedExcerpt(const QString &text, const QStringList &terms, int maxChars)
{
    // Matched ranges, merged where they touch.
    QVector<QPair<int, int>> ranges;
    for (const QString &t : terms) {
        // An empty term matches without moving forward, so the loop below would not end.
        if (t.isEmpty())
            continue;
        for (int at = text.indexOf(t, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(t, at + t.size(), Qt::CaseInsensitive))
            ranges.append({at, at + int(t.size())});
    }
    std::sort(ranges.begin(), ranges.end());
    QVector<QPair<int, int>> merged;
    // Sorted by start, one pass is enough. "ab" and "bc" in "abc" are 0-2 and 1-3 and become 0-3,
    // one span instead of two overlapping ones.
    for (const auto &r : std::as_const(ranges)) {
        if (!merged.isEmpty() && r.first <= merged.last().second)
            merged.last().second = std::max(merged.last().second, r.second);
        else
            merged.append(r);
    }

    int from = 0;
    int to = text.size();
    if (maxChars > 0 && text.size() > maxChars) {
        const int first = merged.isEmpty() ? 0 : merged.first().first;
        // A third of the budget goes before the first match: with 500 characters, a match at 200
        // and maxChars 120 the window is 160 to 280.
        from = std::max(0, first - maxChars / 3);
        to = std::min<int>(text.size(), from + maxChars);
        // A first match that runs past the window is still shown to its end, so the excerpt can
        // exceed maxChars.
        if (!merged.isEmpty())
            to = std::max(to, std::min<int>(text.size(), merged.first().second));
        // Keep surrogate pairs whole.
        if (from > 0 && text.at(from).isLowSurrogate())
            --from;
        if (to < text.size() && to > 0 && text.at(to - 1).isHighSurrogate())
            ++to;
    }
    QString out;
    if (from > 0)
        out += QStringLiteral("…");
    int pos = from;
    for (const auto &r : std::as_const(merged)) {
        const int a = std::max(r.first, from);
        const int b = std::min(r.second, to);
        if (a >= b)
            continue;
        out += text.mid(pos, a - pos).toHtmlEscaped();
        out += QStringLiteral("<span class=\"hit\">") + text.mid(a, b - a).toHtmlEscaped()
               + QStringLiteral("</span>");
        pos = b;
    }
    out += text.mid(pos, to - pos).toHtmlEscaped();
    if (to < text.size())
        out += QStringLiteral("…");
    return out;
}

} // namespace kirune
