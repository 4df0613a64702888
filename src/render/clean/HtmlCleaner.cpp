#include "render/clean/HtmlCleaner.h"

#include <QList>

namespace kirune {

namespace {

// The browser's whitespace inside tags (a carriage return counts as the line
// feed it is turned into before tokenizing).
inline bool isWs(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
}

inline bool isAlpha(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

inline bool isAlnum(QChar c) { return isAlpha(c) || (c.unicode() >= '0' && c.unicode() <= '9'); }

inline QChar lowerAscii(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') ? QChar(u + 32) : c;
}

QString lowerAscii(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        out += lowerAscii(c);
    return out;
}

bool startsWithNoCase(QStringView s, qsizetype at, QLatin1StringView what)
{
    if (at + what.size() > s.size())
        return false;
    return s.mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

struct TAttr {
    qsizetype nameStart = 0, nameEnd = 0;
    qsizetype valueStart = -1, valueEnd = -1;
    qsizetype end = 0; // end of the whole attribute text
};

struct TTag {
    qsizetype start = 0, end = 0; // [start, end), end after '>'
    bool endTag = false;
    bool complete = false;
    QString name; // lower case
    QList<TAttr> attrs;
};

// Tokenizes one tag starting at s[pos] == '<' as the browser does: the tag
// name, then attributes with double-quoted, single-quoted or unquoted values,
// '/' between attributes, up to the '>' that ends the tag.
TTag lexTag(QStringView s, qsizetype pos)
{
    TTag t;
    t.start = pos;
    const qsizetype n = s.size();
    qsizetype i = pos + 1;
    if (i < n && s[i] == u'/') {
        t.endTag = true;
        ++i;
    }
    const qsizetype ns = i;
    while (i < n && !isWs(s[i]) && s[i] != u'/' && s[i] != u'>')
        ++i;
    t.name = lowerAscii(s.mid(ns, i - ns));

    enum { BeforeName, AfterName, BeforeValue, AfterQuoted, SelfClosing } st = BeforeName;
    TAttr *cur = nullptr;
    auto newAttr = [&](qsizetype at) {
        t.attrs.append(TAttr{});
        cur = &t.attrs.last();
        cur->nameStart = at;
    };
    auto readName = [&](qsizetype from) {
        // `from` is already part of the name
        qsizetype j = from + 1;
        while (j < n && !isWs(s[j]) && s[j] != u'/' && s[j] != u'>' && s[j] != u'=')
            ++j;
        cur->nameEnd = cur->end = j;
        return j;
    };
    while (i < n) {
        const QChar c = s[i];
        switch (st) {
        case BeforeName:
            if (isWs(c)) {
                ++i;
            } else if (c == u'/') {
                st = SelfClosing;
                ++i;
            } else if (c == u'>') {
                t.end = i + 1;
                t.complete = true;
                return t;
            } else {
                newAttr(i);
                i = readName(i);
                st = AfterName;
            }
            break;
        case AfterName:
            if (isWs(c)) {
                ++i;
            } else if (c == u'/') {
                st = SelfClosing;
                ++i;
            } else if (c == u'=') {
                ++i;
                cur->end = i;
                st = BeforeValue;
            } else if (c == u'>') {
                t.end = i + 1;
                t.complete = true;
                return t;
            } else {
                newAttr(i);
                i = readName(i);
            }
            break;
        case BeforeValue:
            if (isWs(c)) {
                ++i;
            } else if (c == u'"' || c == u'\'') {
                const qsizetype q = s.indexOf(c, i + 1);
                if (q < 0)
                    return t; // unterminated
                cur->valueStart = i + 1;
                cur->valueEnd = q;
                cur->end = q + 1;
                i = q + 1;
                st = AfterQuoted;
            } else if (c == u'>') {
                t.end = i + 1;
                t.complete = true;
                return t;
            } else {
                cur->valueStart = i;
                while (i < n && !isWs(s[i]) && s[i] != u'>')
                    ++i;
                cur->valueEnd = cur->end = i;
                st = BeforeName;
            }
            break;
        case AfterQuoted:
            if (isWs(c)) {
                ++i;
                st = BeforeName;
            } else if (c == u'/') {
                ++i;
                st = SelfClosing;
            } else if (c == u'>') {
                t.end = i + 1;
                t.complete = true;
                return t;
            } else {
                st = BeforeName;
            }
            break;
        case SelfClosing:
            if (c == u'>') {
                t.end = i + 1;
                t.complete = true;
                return t;
            }
            st = BeforeName;
            break;
        }
    }
    return t; // end of text inside the tag
}

// Elements whose content the browser reads as text in HTML, but as markup in
// SVG and MathML (and noscript when scripts do not run).
bool isRawTextElement(const QString &name)
{
    static const char *const names[] = {"style", "textarea", "title", "xmp", "iframe",
                                        "noembed", "noframes", "noscript", "plaintext"};
    for (const char *n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// Start of the end tag "</name" followed by whitespace, '/' or '>', from `from`;
// -1 when there is none (plaintext never ends).
qsizetype findRawEnd(QStringView s, const QString &name, qsizetype from)
{
    if (name == QLatin1String("plaintext"))
        return -1;
    const qsizetype n = s.size();
    for (qsizetype i = s.indexOf(u"</", from); i >= 0; i = s.indexOf(u"</", i + 1)) {
        const qsizetype e = i + 2 + name.size();
        if (e >= n)
            return -1;
        if (s.mid(i + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0
            && (isWs(s[e]) || s[e] == u'/' || s[e] == u'>'))
            return i;
    }
    return -1;
}

// End of a comment opened at `lt` ("<!--"), after its "-->" or "--!>"; -1 when open.
qsizetype commentEnd(QStringView s, qsizetype lt)
{
    const qsizetype a = s.indexOf(u"-->", lt + 2);
    const qsizetype b = s.indexOf(u"--!>", lt + 4);
    if (a < 0 && b < 0)
        return -1;
    if (a < 0)
        return b + 4;
    if (b < 0)
        return a + 3;
    return qMin(a + 3, b + 4);
}

constexpr int kMaxDepth = 24;

// Where a declaration, processing instruction or odd end tag that opens at
// `lt` ends: just after the next '>', or -1 when there is none.
qsizetype afterNextGt(QStringView s, qsizetype lt)
{
    const qsizetype gt = s.indexOf(u'>', lt + 2);
    return gt < 0 ? -1 : gt + 1;
}

// True when reading [from, to) as markup (raw-text elements inside read as
// text) ends exactly at `to` with every construct closed.
bool endsAt(QStringView s, qsizetype from, qsizetype to, int depth)
{
    if (depth > kMaxDepth)
        return false;
    qsizetype i = from;
    while (i < to) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0 || lt >= to)
            return true;
        if (lt + 1 >= to)
            return false;
        const QChar c1 = s[lt + 1];
        qsizetype end = -1;
        if (c1 == u'!') {
            if (startsWithNoCase(s, lt, QLatin1StringView("<!--"))) {
                end = commentEnd(s, lt);
            } else {
                end = afterNextGt(s, lt);
            }
        } else if (c1 == u'/') {
            if (lt + 2 >= s.size())
                return false;
            const QChar c2 = s[lt + 2];
            if (isAlpha(c2)) {
                const TTag t = lexTag(s, lt);
                end = t.complete ? t.end : -1;
            } else if (c2 == u'>') {
                end = lt + 3;
            } else {
                end = afterNextGt(s, lt);
            }
        } else if (isAlpha(c1)) {
            const TTag t = lexTag(s, lt);
            if (!t.complete)
                return false;
            end = t.end;
            if (t.name == QLatin1String("script") || isRawTextElement(t.name)) {
                const qsizetype re = findRawEnd(s, t.name, t.end);
                if (re < 0 || re >= to)
                    return false;
                const TTag et = lexTag(s, re);
                end = et.complete ? et.end : -1;
            }
        } else if (c1 == u'?') {
            end = afterNextGt(s, lt);
        } else {
            end = lt + 1;
        }
        if (end < 0 || end > to)
            return false;
        i = end;
    }
    return i == to;
}

// The normalized form used to look for a script address: character
// references decoded, every character up to the blank removed, lower case.
QString normalizedAddress(QStringView value)
{
    const QString decoded = DecodeAttributeValue(value);
    QString out;
    out.reserve(decoded.size());
    for (QChar c : decoded) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u == 0x7f || u == 0xad || u == 0xfeff)
            continue;
        out += lowerAscii(c);
    }
    return out;
}

bool dangerousAttribute(QStringView s, const TAttr &a, int depth);

// Copies the tag without its dangerous attributes. `changed` is set when
// something was left out.
void appendCleanTag(QString &out, QStringView s, const TTag &t, bool &changed, int depth)
{
    qsizetype from = t.start;
    for (const TAttr &a : t.attrs) {
        if (!dangerousAttribute(s, a, depth))
            continue;
        out += s.mid(from, a.nameStart - from);
        from = a.end;
        changed = true;
    }
    out += s.mid(from, t.end - from);
}

QString cleanPass(QStringView s, bool &changed, int depth);

bool dangerousAttribute(QStringView s, const TAttr &a, int depth)
{
    const QString name = lowerAscii(s.mid(a.nameStart, a.nameEnd - a.nameStart));
    if (name.startsWith(QLatin1String("on")))
        return true;
    if (a.valueStart < 0)
        return false;
    const QStringView value = s.mid(a.valueStart, a.valueEnd - a.valueStart);
    if (HasScriptAddress(value))
        return true;
    if (name == QLatin1String("attributename")) {
        // SVG animation of an event-handler attribute.
        if (normalizedAddress(value).startsWith(QLatin1String("on")))
            return true;
    }
    if (name == QLatin1String("srcdoc")) {
        if (depth > kMaxDepth)
            return true;
        const QString doc = DecodeAttributeValue(value);
        bool docChanged = false;
        cleanPass(doc, docChanged, depth + 1);
        return docChanged;
    }
    return false;
}

QString cleanPass(QStringView s, bool &changed, int depth)
{
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto dropRest = [&] {
        changed = true;
        i = n;
    };
    // Copies the construct at `lt` through its '>' as it stands; without a
    // '>' the rest is dropped and the scan ends.
    auto copyThroughGt = [&](qsizetype lt) {
        const qsizetype end = afterNextGt(s, lt);
        if (end < 0) {
            dropRest();
            return false;
        }
        out += s.mid(lt, end - lt);
        i = end;
        return true;
    };
    while (i < n) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0) {
            out += s.mid(i);
            break;
        }
        out += s.mid(i, lt - i);
        if (lt + 1 >= n) { // a lone '<' at the end is text
            out += u'<';
            i = n;
            break;
        }
        const QChar c1 = s[lt + 1];
        if (c1 == u'!') {
            if (startsWithNoCase(s, lt, QLatin1StringView("<!--"))) {
                const qsizetype e = commentEnd(s, lt);
                if (e < 0) {
                    dropRest();
                    break;
                }
                out += s.mid(lt, e - lt);
                i = e;
            } else if (startsWithNoCase(s, lt, QLatin1StringView("<![CDATA["))) {
                // HTML reads a bogus comment up to the first '>', SVG a CDATA
                // section up to "]]>": keep it only when both end together.
                const qsizetype gt = s.indexOf(u'>', lt + 2);
                const qsizetype cd = s.indexOf(u"]]>", lt + 9);
                if (gt >= 0 && cd >= 0 && gt == cd + 2) {
                    out += s.mid(lt, gt + 1 - lt);
                    i = gt + 1;
                } else if (gt < 0 && cd < 0) {
                    dropRest();
                    break;
                } else {
                    changed = true; // the marker goes; what follows is read as markup
                    i = lt + 9;
                }
            } else {
                if (!copyThroughGt(lt))
                    break;
            }
        } else if (c1 == u'/') {
            if (lt + 2 >= n) {
                dropRest();
                break;
            }
            const QChar c2 = s[lt + 2];
            if (isAlpha(c2)) {
                const TTag t = lexTag(s, lt);
                if (!t.complete) {
                    dropRest();
                    break;
                }
                appendCleanTag(out, s, t, changed, depth);
                i = t.end;
            } else if (c2 == u'>') {
                out += s.mid(lt, 3);
                i = lt + 3;
            } else {
                if (!copyThroughGt(lt))
                    break;
            }
        } else if (isAlpha(c1)) {
            const TTag t = lexTag(s, lt);
            if (!t.complete) {
                dropRest();
                break;
            }
            if (t.name == QLatin1String("script")) {
                // The whole element goes, to the end when it is not closed.
                changed = true;
                const qsizetype re = findRawEnd(s, t.name, t.end);
                if (re < 0) {
                    i = n;
                    break;
                }
                const TTag et = lexTag(s, re);
                if (!et.complete) {
                    i = n;
                    break;
                }
                i = et.end;
                continue;
            }
            if (isRawTextElement(t.name)) {
                const qsizetype re = findRawEnd(s, t.name, t.end);
                TTag et;
                if (re >= 0)
                    et = lexTag(s, re);
                if (re >= 0 && et.complete && depth < kMaxDepth && endsAt(s, t.end, et.end, depth + 1)) {
                    // Both readings end at the end tag: clean the content as
                    // markup (the text reading cannot be harmed by that).
                    appendCleanTag(out, s, t, changed, depth);
                    out += cleanPass(s.mid(t.end, re - t.end), changed, depth + 1);
                    appendCleanTag(out, s, et, changed, depth);
                    i = et.end;
                } else {
                    // The readings part ways (or the element is not closed):
                    // drop the opening tag so that only the markup reading is left.
                    changed = true;
                    i = t.end;
                }
                continue;
            }
            appendCleanTag(out, s, t, changed, depth);
            i = t.end;
        } else if (c1 == u'?') {
            if (!copyThroughGt(lt))
                break;
        } else {
            out += u'<';
            i = lt + 1;
        }
    }
    return out;
}

struct TNamedRef {
    const char *name;
    char16_t ch;
    bool legacy; // may stand without ';'
};

const TNamedRef kNamedRefs[] = {
    {"Tab", u'\t', false},   {"NewLine", u'\n', false}, {"colon", u':', false},  {"lpar", u'(', false},
    {"rpar", u')', false},   {"sol", u'/', false},      {"bsol", u'\\', false},  {"semi", u';', false},
    {"period", u'.', false}, {"comma", u',', false},    {"excl", u'!', false},   {"quest", u'?', false},
    {"num", u'#', false},    {"equals", u'=', false},   {"plus", u'+', false},   {"percnt", u'%', false},
    {"dollar", u'$', false}, {"ast", u'*', false},      {"lowbar", u'_', false}, {"grave", u'`', false},
    {"Hat", u'^', false},    {"lsqb", u'[', false},     {"rsqb", u']', false},   {"lbrace", u'{', false},
    {"rbrace", u'}', false}, {"vert", u'|', false},     {"verbar", u'|', false}, {"apos", u'\'', false},
    {"amp", u'&', true},     {"lt", u'<', true},        {"gt", u'>', true},      {"quot", u'"', true},
    {"nbsp", 0xa0, true},    {"AMP", u'&', true},       {"LT", u'<', true},      {"GT", u'>', true},
    {"QUOT", u'"', true},
};

} // namespace

QString DecodeAttributeValue(QStringView v)
{
    if (!v.contains(u'&'))
        return v.toString();
    QString out;
    out.reserve(v.size());
    const qsizetype n = v.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = v[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && v[i + 1] == u'#') {
            qsizetype j = i + 2;
            const bool hex = j < n && (v[j] == u'x' || v[j] == u'X');
            if (hex)
                ++j;
            const qsizetype ds = j;
            quint32 code = 0;
            bool overflow = false;
            while (j < n) {
                const ushort u = v[j].unicode();
                int d = -1;
                if (u >= '0' && u <= '9')
                    d = u - '0';
                else if (hex && u >= 'a' && u <= 'f')
                    d = u - 'a' + 10;
                else if (hex && u >= 'A' && u <= 'F')
                    d = u - 'A' + 10;
                if (d < 0)
                    break;
                if (!overflow) {
                    code = code * (hex ? 16 : 10) + quint32(d);
                    if (code > 0x10FFFF)
                        overflow = true;
                }
                ++j;
            }
            if (j == ds) { // no digits: the text stays
                out += c;
                ++i;
                continue;
            }
            if (j < n && v[j] == u';')
                ++j;
            if (overflow || code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            i = j;
            continue;
        }
        bool matched = false;
        for (const TNamedRef &r : kNamedRefs) {
            const QLatin1StringView nm(r.name);
            if (i + 1 + nm.size() > n || v.mid(i + 1, nm.size()) != nm)
                continue;
            const qsizetype after = i + 1 + nm.size();
            if (after < n && v[after] == u';') {
                out += QChar(r.ch);
                i = after + 1;
                matched = true;
                break;
            }
            if (r.legacy && !(after < n && (isAlnum(v[after]) || v[after] == u'='))) {
                out += QChar(r.ch);
                i = after;
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += c;
            ++i;
        }
    }
    return out;
}

bool HasScriptAddress(QStringView attributeValue)
{
    const QString norm = normalizedAddress(attributeValue);
    static const QString kScheme = QStringLiteral("javascript:");
    for (qsizetype p = norm.indexOf(kScheme); p >= 0; p = norm.indexOf(kScheme, p + 1)) {
        // At the start, or where a list, a CSS url(...) or a refresh's
        // "url=" puts an address.
        if (p == 0 || !isAlnum(norm[p - 1]))
            return true;
    }
    return false;
}

QString CleanReceivedHtml(const QString &html)
{
    // A zero character has no place in a message; the browser reads it as
    // U+FFFD inside names and values, so it is written that way, and every
    // HTML parser then agrees on where names start and end.
    QString cur = html;
    cur.replace(QChar(0), QChar(0xFFFD));
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        QString next = cleanPass(cur, changed, 0);
        if (!changed)
            return cur;
        cur = std::move(next);
    }
    // Pathological input that keeps changing: nothing of it stays markup.
    return cur.toHtmlEscaped();
}

} // namespace kirune
