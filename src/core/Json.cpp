/*
 * Writes JSON text and reads JSON objects leniently. The writers append to a growing body and add
 * the outer brackets only in toString. Reading first tries TFlatJson, which records where each
 * top-level value lies and decodes it on request; text it refuses goes to QJsonDocument. A
 * TJsonReader therefore holds either m_flat or a ready m_obj, and each accessor checks m_flat
 * first. Both paths convert between JSON types by the same kind of rules, so callers need not know
 * which parser succeeded.
 */
#include "Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <vector>

namespace kirune {

// Appends s as a quoted JSON string. Stretches without special characters are copied as whole
// slices: for a/b the slash triggers a copy of "a", then the escape, and the "b" follows after the
// loop, giving "a\/b".
void JsonAppendString(QString &out, QStringView s)
{
    out.reserve(out.size() + s.size() + 2);
    out += QLatin1Char('"');
    qsizetype start = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        const char *esc = nullptr;
        switch (c) {
        case u'"': esc = "\\\""; break;
        case u'\\': esc = "\\\\"; break;
        case u'/': esc = "\\/"; break;
        case u'\0': esc = "\\u0000"; break;
        default: continue;
        }
        out += s.mid(start, i - start);
        out += QLatin1String(esc);
        // The next slice starts behind the character just replaced, so it is not copied a second
        // time.
        start = i + 1;
    }
    out += s.mid(start);
    out += QLatin1Char('"');
}

QString JsonQuote(QStringView s)
{
    QString out;
    JsonAppendString(out, s);
    return out;
}

namespace {

void appendNumber(QString &out, double d)
{
    // JSON has no spelling for NaN or infinity, so both are written as 0.
    if (!std::isfinite(d)) {
        out += QLatin1String("0");
        return;
    }
    // Whole numbers below 9.0e15 lie in the range where a double holds every integer exactly, so
    // they are written without point or exponent: 3.0 becomes 3. Others take the shortest text
    // that reads back to the same double, such as 2.5 or 1e+20.
    if (d == std::floor(d) && std::fabs(d) < 9.0e15) {
        out += QString::number(qint64(d));
        return;
    }
    out += QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Declared ahead because objects and arrays call it for their members while it calls them for
// nested containers.
void appendValue(QString &out, const QJsonValue &v);

// QJsonObject iterates in key order, so the members come out sorted by key, not in the order they
// were inserted.
void appendObject(QString &out, const QJsonObject &o)
{
    out += QLatin1Char('{');
    bool first = true;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!first) out += QLatin1Char(',');
        first = false;
        JsonAppendString(out, it.key());
        out += QLatin1Char(':');
        appendValue(out, it.value());
    }
    out += QLatin1Char('}');
}

void appendArray(QString &out, const QJsonArray &a)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const QJsonValue &v : a) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendValue(out, v);
    }
    out += QLatin1Char(']');
}

void appendValue(QString &out, const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += QLatin1String("null"); break;
    case QJsonValue::Bool: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
    case QJsonValue::Double: appendNumber(out, v.toDouble()); break;
    case QJsonValue::String: JsonAppendString(out, v.toString()); break;
    case QJsonValue::Array: appendArray(out, v.toArray()); break;
    case QJsonValue::Object: appendObject(out, v.toObject()); break;
    }
}

} // namespace

QString JsonToText(const QJsonValue &v)
{
    QString out;
    appendValue(out, v);
    return out;
}

QString JsonToText(const QJsonObject &o)
{
    QString out;
    appendObject(out, o);
    return out;
}

QString JsonToText(const QJsonArray &a)
{
    QString out;
    appendArray(out, a);
    return out;
}

// ---- writer ----

void TJsonWriter::key(QLatin1StringView k)
{
    // A non-empty body means a member was already written, so the comma goes in front of every
    // member but the first. The key itself is appended without escaping and must not contain
    // quotes or backslashes.
    if (!m_body.isEmpty()) m_body += QLatin1Char(',');
    m_body += QLatin1Char('"');
    m_body += k;
    m_body += QLatin1String("\":");
}

TJsonWriter &TJsonWriter::text(QLatin1StringView k, QStringView value)
{
    key(k);
    JsonAppendString(m_body, value);
    return *this;
}

TJsonWriter &TJsonWriter::integer(QLatin1StringView k, qint64 value)
{
    key(k);
    m_body += QString::number(value);
    return *this;
}

TJsonWriter &TJsonWriter::real(QLatin1StringView k, double value)
{
    key(k);
    appendNumber(m_body, value);
    return *this;
}

TJsonWriter &TJsonWriter::boolean(QLatin1StringView k, bool value)
{
    key(k);
    m_body += value ? QLatin1String("true") : QLatin1String("false");
    return *this;
}

// The text is spliced in unchecked; the caller must pass one complete JSON value, or the whole
// object becomes unreadable.
TJsonWriter &TJsonWriter::raw(QLatin1StringView k, QStringView json)
{
    key(k);
    m_body += json;
    return *this;
}

// The braces are put around a copy, so members can still be added afterwards and toString called
// again.
QString TJsonWriter::toString() const
{
    QString s;
    s.reserve(m_body.size() + 2);
    s += QLatin1Char('{');
    s += m_body;
    s += QLatin1Char('}');
    return s;
}

TJsonArrayWriter &TJsonArrayWriter::raw(QStringView json)
{
    // The counter is zero only for the first element, which is the one that gets no comma.
    if (m_count++) m_body += QLatin1Char(',');
    m_body += json;
    return *this;
}

QString TJsonArrayWriter::toString() const
{
    return QLatin1Char('[') + m_body + QLatin1Char(']');
}

// ---- one-pass object reader ----

QString JsonNumberText(double d)
{
    QString s;
    appendNumber(s, d);
    return s;
}

// One JSON object parsed in a single pass: each key of the top level with the
// kind and place of its value. Strings stay escaped slices until read; nested
// objects and arrays are validated and kept as slices.
class TFlatJson {
public:
    // True and False are kinds of their own, so a boolean needs no value field in Entry.
    enum Kind : quint8 { Null, False, True, Number, String, Object, Array };
    struct Entry {
        // Positions are indexes into src rather than pointers, and count UTF-16 units. They stay
        // right only as long as src is not changed after parse().
        qsizetype keyPos, keyLen;
        qsizetype pos, len; // string content (escaped), or the whole nested value / number
        double num;
        qint64 inum; // the exact value of an integer that fits
        Kind kind;
        // Set only for numbers without fraction or exponent and with at most 18 digits; inum means
        // something only then.
        bool isInt;
        // Tell whether the key or the string contains a backslash; without one the slice can be
        // used as it stands.
        bool keyEsc, esc;
    };

    QString src;
    std::vector<Entry> entries;

    bool parse();
    const Entry *find(QLatin1StringView key) const;
    QString stringValue(const Entry &e) const
    {
        return e.esc ? unescape(e.pos, e.len) : QString(src.constData() + e.pos, e.len);
    }
    QStringView slice(const Entry &e) const { return QStringView(src).mid(e.pos, e.len); }
    QJsonValue toValue(const Entry &e) const;

private:
    // Bounds the recursion of skipValue, and with it the stack used by deeply nested input. Deeper
    // text is refused here and passed on to the full parser.
    static constexpr int kMaxDepth = 512;
    const char16_t *b = nullptr;
    const char16_t *p = nullptr;
    const char16_t *end = nullptr;

    void ws()
    {
        while (p < end && (*p == u' ' || *p == u'\n' || *p == u'\r' || *p == u'\t')) ++p;
    }
    // Steps over an opening bracket; true when the container closes at once.
    bool openEmpty(char16_t close)
    {
        // The caller has already checked that p stands on the opening bracket. On false, p is at
        // the first non-blank character inside or at the end of the text.
        ++p;
        ws();
        if (p < end && *p == close) {
            ++p;
            return true;
        }
        return false;
    }
    // After a member or element: steps over the comma (More) or the closing
    // bracket (Closed); anything else is Bad.
    enum Step { Bad, More, Closed };
    // A trailing comma still yields More; it is refused by the following read, because a closing
    // bracket starts neither a key nor a value.
    Step next(char16_t close)
    {
        ws();
        if (p >= end) return Bad;
        if (*p == u',') {
            ++p;
            return More;
        }
        if (*p == close) {
            ++p;
            return Closed;
        }
        return Bad;
    }
    // Reads a member's quoted key and its colon, leaving p at the value.
    bool memberKey(qsizetype &keyPos, qsizetype &keyLen, bool &keyEsc)
    {
        ws();
        if (p >= end || *p != u'"') return false;
        // The position is that of the first character after the quote. For {"ab":1} keyPos is 2;
        // scanString leaves p at 5, behind the closing quote, so keyLen is 5 - 1 - 2 = 2.
        keyPos = ++p - b;
        if (!scanString(keyEsc)) return false;
        keyLen = (p - b) - 1 - keyPos;
        ws();
        if (p >= end || *p != u':') return false;
        ++p;
        ws();
        return true;
    }
    bool scanString(bool &esc);
    bool scanNumber(double &out, qint64 *exact = nullptr, bool *isInt = nullptr);
    bool skipValue(int depth);
    // Checks only the word itself. In "truex" the word matches and the stray x is then refused by
    // next().
    bool literal(const char *word)
    {
        for (; *word; ++word, ++p)
            if (p >= end || *p != char16_t(*word)) return false;
        return true;
    }
    QString unescape(qsizetype pos, qsizetype len) const;
};

bool TFlatJson::scanString(bool &esc)
{
    // p is just past the opening quote; leaves p just past the closing quote.
    esc = false;
    while (p < end) {
        const char16_t c = *p++;
        if (c == u'"') return true;
        if (c != u'\\') continue;
        // The character after the backslash is consumed below together with its check, so an
        // escaped quote does not end the string. Since every escape is verified here, unescape can
        // decode without checking again.
        esc = true;
        if (p >= end) return false;
        switch (*p++) {
        case u'"': case u'\\': case u'/': case u'b': case u'f': case u'n': case u'r': case u't': break;
        case u'u':
            for (int i = 0; i < 4; ++i, ++p) {
                if (p >= end) return false;
                const char16_t h = *p;
                if (!((h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F'))) return false;
            }
            break;
        default: return false;
        }
    }
    return false;
}

// Follows the JSON number grammar and leaves p behind the last character of the number. exact and
// isInt are written only for short integers, so the caller must have initialised them.
bool TFlatJson::scanNumber(double &out, qint64 *exact, bool *isInt)
{
    const char16_t *start = p;
    if (p < end && *p == u'-') ++p;
    if (p >= end || *p < u'0' || *p > u'9') return false;
    bool integral = true;
    qint64 whole = 0;
    int digits = 0;
    const bool leadingZero = *p == u'0';
    while (p < end && *p >= u'0' && *p <= u'9') {
        // Digits beyond the 18th are counted but not added, which keeps whole from overflowing;
        // the text is converted as a double in that case.
        if (digits < 18) whole = whole * 10 + (*p - u'0');
        ++digits;
        ++p;
    }
    // JSON allows no leading zeros: 007 is refused, while 0 and 0.5 pass because they have a
    // single digit before the point.
    if (leadingZero && digits > 1) return false;
    if (p < end && *p == u'.') {
        integral = false;
        ++p;
        if (p >= end || *p < u'0' || *p > u'9') return false;
        while (p < end && *p >= u'0' && *p <= u'9') ++p;
    }
    if (p < end && (*p == u'e' || *p == u'E')) {
        integral = false;
        ++p;
        if (p < end && (*p == u'+' || *p == u'-')) ++p;
        if (p >= end || *p < u'0' || *p > u'9') return false;
        while (p < end && *p >= u'0' && *p <= u'9') ++p;
    }
    // Eighteen digits stay below 10^18 and so fit a qint64 with either sign. For -120 whole is 120
    // and both results become -120.
    if (integral && digits <= 18) {
        const qint64 v = *start == u'-' ? -whole : whole;
        out = double(v);
        if (exact) *exact = v;
        if (isInt) *isInt = true;
        return true;
    }
    // Fractions, exponents and long integers are converted from text. A stack buffer holds the
    // usual short ones, and fromRawData wraps it without copying; 64 or more characters take the
    // slower route through QStringView.
    char buf[64];
    const qsizetype n = p - start;
    if (n >= qsizetype(sizeof buf)) {
        bool ok = false;
        out = QStringView(start, n).toDouble(&ok);
        return ok;
    }
    // The scan above let through only digits, sign, point and exponent letter, so narrowing to
    // char loses nothing.
    for (qsizetype i = 0; i < n; ++i) buf[i] = char(start[i]);
    buf[n] = 0;
    out = QByteArray::fromRawData(buf, n).toDouble();
    return true;
}

// Steps p over one value of any kind and checks its syntax without storing anything. parse()
// enters with depth 1 for a nested container, and each further level adds one.
bool TFlatJson::skipValue(int depth)
{
    if (depth > kMaxDepth || p >= end) return false;
    switch (*p) {
    case u'"': {
        ++p;
        bool esc;
        return scanString(esc);
    }
    case u'{': {
        if (openEmpty(u'}')) return true;
        for (;;) {
            qsizetype keyPos, keyLen;
            bool keyEsc;
            if (!memberKey(keyPos, keyLen, keyEsc) || !skipValue(depth + 1)) return false;
            const Step step = next(u'}');
            // Closed ends the container successfully and Bad ends it with failure; More goes round
            // for the next member.
            if (step != More) return step == Closed;
        }
    }
    case u'[': {
        if (openEmpty(u']')) return true;
        for (;;) {
            ws();
            if (!skipValue(depth + 1)) return false;
            const Step step = next(u']');
            if (step != More) return step == Closed;
        }
    }
    case u't': return literal("true");
    case u'f': return literal("false");
    case u'n': return literal("null");
    default: {
        double d;
        return scanNumber(d);
    }
    }
}

// Records every member of the top-level object in the order of the text, duplicates included. On
// false the entries may be half filled, and the object should not be used.
bool TFlatJson::parse()
{
    b = reinterpret_cast<const char16_t *>(src.utf16());
    p = b;
    end = b + src.size();
    entries.clear();
    entries.reserve(16);
    ws();
    if (p >= end || *p != u'{') return false;
    if (!openEmpty(u'}')) {
        for (;;) {
            // Zeroed for each member, because scanNumber leaves inum and isInt untouched when the
            // number is not a short integer.
            Entry e{};
            if (!memberKey(e.keyPos, e.keyLen, e.keyEsc)) return false;
            if (p >= end) return false;
            // Kept because skipValue moves p; the slice of a nested value runs from its opening to
            // just past its closing bracket.
            const char16_t *v = p;
            switch (*v) {
            case u'"':
                ++p;
                e.kind = String;
                e.pos = p - b;
                if (!scanString(e.esc)) return false;
                e.len = (p - b) - 1 - e.pos;
                break;
            case u'{':
            case u'[':
                e.kind = *v == u'{' ? Object : Array;
                if (!skipValue(1)) return false;
                e.pos = v - b;
                e.len = p - v;
                break;
            case u't': e.kind = True; if (!literal("true")) return false; break;
            case u'f': e.kind = False; if (!literal("false")) return false; break;
            case u'n': e.kind = Null; if (!literal("null")) return false; break;
            default:
                e.kind = Number;
                if (!scanNumber(e.num, &e.inum, &e.isInt)) return false;
                break;
            }
            entries.push_back(e);
            const Step step = next(u'}');
            if (step == Bad) return false;
            if (step == Closed) break;
        }
    }
    ws();
    // Anything but blanks after the closing brace makes the whole text invalid.
    return p == end;
}

QString TFlatJson::unescape(qsizetype pos, qsizetype len) const
{
    QString out(len, Qt::Uninitialized); // never longer than the escaped form
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const char16_t *q = reinterpret_cast<const char16_t *>(src.utf16()) + pos;
    const char16_t *e = q + len;
    while (q < e) {
        // Copy the run up to the next backslash in one go.
        const char16_t *run = q;
        while (q < e && *q != u'\\') ++q;
        if (q > run) {
            memcpy(dst, run, size_t(q - run) * sizeof(char16_t));
            dst += q - run;
        }
        if (q >= e) break;
        ++q; // the backslash
        if (q >= e) break;
        const char16_t x = *q++;
        switch (x) {
        case u'b': *dst++ = u'\b'; break;
        case u'f': *dst++ = u'\f'; break;
        case u'n': *dst++ = u'\n'; break;
        case u'r': *dst++ = u'\r'; break;
        case u't': *dst++ = u'\t'; break;
        case u'u': {
            char16_t v = 0;
            for (int i = 0; i < 4 && q < e; ++i, ++q) {
                const char16_t h = *q;
                v = char16_t(v * 16 + (h <= u'9' ? h - u'0' : (h | 0x20) - u'a' + 10));
            }
            *dst++ = v;
            break;
        }
        default: *dst++ = x; break; // quote, backslash, slash
        }
    }
    out.resize(dst - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

const TFlatJson::Entry *TFlatJson::find(QLatin1StringView key) const
{
    // The last of duplicate keys wins, as with QJsonObject.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // A plain key is compared in place without building a string. A key with escapes has to be
        // decoded first, so that "a\/b" in the text is found as a/b.
        if (!it->keyEsc) {
            if (it->keyLen == key.size() && QStringView(src).mid(it->keyPos, it->keyLen) == key) return &*it;
        } else if (unescape(it->keyPos, it->keyLen) == key) {
            return &*it;
        }
    }
    return nullptr;
}

QJsonValue TFlatJson::toValue(const Entry &e) const
{
    switch (e.kind) {
    case Null: return QJsonValue(QJsonValue::Null);
    case False: return QJsonValue(false);
    case True: return QJsonValue(true);
    // Short integers are passed on as qint64, so those too large for a double to hold exactly keep
    // all their digits.
    case Number: return e.isInt ? QJsonValue(e.inum) : QJsonValue(e.num);
    case String: return QJsonValue(stringValue(e));
    // Nested values are parsed anew from their slice on each call; a caller that needs one
    // repeatedly should keep the result.
    case Object: return QJsonDocument::fromJson(slice(e).toUtf8()).object();
    case Array: return QJsonDocument::fromJson(slice(e).toUtf8()).array();
    }
    return QJsonValue();
}

// ---- reader ----

bool TJsonReader::parse(QStringView text, TJsonReader &out)
{
    return parse(text.toString(), out);
}

// The reader is changed only on success, whichever parser accepts the text, so a failed call
// leaves its earlier content in place.
bool TJsonReader::parse(const QString &text, TJsonReader &out)
{
    auto flat = std::make_shared<TFlatJson>();
    flat->src = text;
    if (flat->parse()) {
        out.m_flat = std::move(flat);
        out.m_obj = QJsonObject();
        // The QJsonObject is not built yet; json() does so when it is first asked for.
        out.m_objReady = false;
        return true;
    }
    // Whatever the one-pass reader refuses, the full parser has the last word.
    return parse(text.toUtf8(), out);
}

bool TJsonReader::parse(const QByteArray &utf8, TJsonReader &out)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    // Valid JSON whose top level is an array is refused too, as the reader works on members of an
    // object.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    // The accessors look at m_flat first, so a leftover from an earlier parse would hide the new
    // object.
    out.m_flat.reset();
    out.m_obj = doc.object();
    out.m_objReady = true;
    return true;
}

// Builds the QJsonObject from the flat entries on the first call and returns the stored one
// afterwards.
const QJsonObject &TJsonReader::json() const
{
    if (m_objReady) return m_obj;
    m_objReady = true;
    if (!m_flat) return m_obj;
    QJsonObject o;
    for (const TFlatJson::Entry &e : m_flat->entries) {
        if (e.keyEsc) {
            // Rare: an escaped key; let the full parser spell every key.
            m_obj = QJsonDocument::fromJson(m_flat->src.toUtf8()).object();
            return m_obj;
        }
        // Inserting in text order lets a later duplicate replace an earlier one, which agrees with
        // find().
        o.insert(QString(m_flat->src.constData() + e.keyPos, e.keyLen), m_flat->toValue(e));
    }
    m_obj = o;
    return m_obj;
}

// A member whose value is null counts as present, although text() returns an empty string for it.
bool TJsonReader::has(QLatin1StringView key) const
{
    if (m_flat) return m_flat->find(key) != nullptr;
    return m_obj.contains(key);
}

// Text form of a value for readers backed by m_obj: strings come without quotes, containers as
// JSON text, and null or a missing member as an empty string.
QString TJsonReader::valueText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Double: {
        QString s;
        appendNumber(s, v.toDouble());
        return s;
    }
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object: return JsonToText(v.toObject());
    case QJsonValue::Array: return JsonToText(v.toArray());
    default: return QString();
    }
}

namespace {

// A JSON number as a whole number: the fraction cut off, NaN as 0, and values
// beyond the 64-bit range held at its ends (converting them directly is
// undefined behaviour).
qint64 NumberToInt64(double d)
{
    // Infinities give 0 as well; only finite values are held at the ends of the range.
    if (!std::isfinite(d)) return 0;
    // The constant is 2^63 as a double, one more than the largest qint64, hence the test includes
    // equality.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

qint64 TJsonReader::valueInt64(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: {
        return NumberToInt64(v.toDouble());
    }
    case QJsonValue::String: {
        bool ok = false;
        // The whole trimmed string must be a decimal integer: " 42 " gives 42, while "4.2" and an
        // empty string give 0.
        const qint64 n = v.toString().trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    default: return 0;
    }
}

bool TJsonReader::valueBool(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0.0;
    // Any non-empty string is true, even "false" or "0".
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Object:
    case QJsonValue::Array: return true;
    default: return false;
    }
}

QString TJsonReader::text(QLatin1StringView k) const
{
    if (!m_flat) return valueText(m_obj.value(k));
    const TFlatJson::Entry *e = m_flat->find(k);
    if (!e) return QString();
    switch (e->kind) {
    case TFlatJson::String: return m_flat->stringValue(*e);
    case TFlatJson::Number: return JsonNumberText(e->num);
    case TFlatJson::True: return QStringLiteral("true");
    case TFlatJson::False: return QStringLiteral("false");
    case TFlatJson::Null: return QString();
    case TFlatJson::Object:
    // Containers pass through QJsonValue and are written out again, so the result has sorted keys
    // and no blanks rather than the original spelling.
    case TFlatJson::Array: return valueText(m_flat->toValue(*e));
    }
    return QString();
}

qint64 TJsonReader::int64(QLatin1StringView k) const
{
    if (!m_flat) return valueInt64(m_obj.value(k));
    const TFlatJson::Entry *e = m_flat->find(k);
    if (!e) return 0;
    switch (e->kind) {
    case TFlatJson::Number: return NumberToInt64(e->num);
    case TFlatJson::String: {
        bool ok = false;
        const qint64 n = m_flat->stringValue(*e).trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    case TFlatJson::True: return 1;
    default: return 0;
    }
}

// Numeric strings are accepted, booleans count as 1 or 0, and everything else, including a missing
// key, gives 0.0.
double TJsonReader::real(QLatin1StringView k) const
{
    if (m_flat) {
        const TFlatJson::Entry *e = m_flat->find(k);
        if (!e) return 0.0;
        switch (e->kind) {
        case TFlatJson::Number: return e->num;
        case TFlatJson::String: {
            bool ok = false;
            const double d = m_flat->stringValue(*e).trimmed().toDouble(&ok);
            return ok ? d : 0.0;
        }
        case TFlatJson::True: return 1.0;
        default: return 0.0;
        }
    }
    const QJsonValue v = m_obj.value(k);
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    if (v.isBool()) return v.toBool() ? 1.0 : 0.0;
    return 0.0;
}

bool TJsonReader::boolean(QLatin1StringView k) const
{
    if (!m_flat) return valueBool(m_obj.value(k));
    const TFlatJson::Entry *e = m_flat->find(k);
    if (!e) return false;
    switch (e->kind) {
    case TFlatJson::True: return true;
    case TFlatJson::Number: return e->num != 0.0;
    // The escaped length is enough here: it is zero exactly when the decoded string is empty.
    case TFlatJson::String: return e->len > 0;
    case TFlatJson::Object:
    case TFlatJson::Array: return true;
    default: return false;
    }
}

// Accepts an array as well as a string whose content is the JSON text of an array, as happens when
// a value was encoded twice. Otherwise the result is empty, which a caller cannot tell from an
// empty array.
QJsonArray TJsonReader::array(QLatin1StringView k) const
{
    QJsonValue v;
    if (m_flat) {
        const TFlatJson::Entry *e = m_flat->find(k);
        if (!e) return QJsonArray();
        v = m_flat->toValue(*e);
    } else {
        v = m_obj.value(k);
    }
    if (v.isArray()) return v.toArray();
    if (v.isString()) {
        const QJsonDocument d = QJsonDocument::fromJson(v.toString().toUtf8());
        if (d.isArray()) return d.array();
    }
    return QJsonArray();
}

TJsonReader TJsonReader::object(QLatin1StringView k) const
{
    if (m_flat) {
        const TFlatJson::Entry *e = m_flat->find(k);
        TJsonReader r;
        if (!e) return r;
        if (e->kind == TFlatJson::Object) {
            // The slice is copied into the new reader, which therefore does not depend on this one
            // staying alive.
            parse(m_flat->slice(*e), r);
            return r;
        }
        // The string is unescaped and parsed as an object of its own. If that fails, r stays as
        // constructed, since parse writes only on success.
        if (e->kind == TFlatJson::String) parse(m_flat->stringValue(*e), r);
        return r;
    }
    const QJsonValue v = m_obj.value(k);
    if (v.isObject()) return TJsonReader(v.toObject());
    if (v.isString()) {
        TJsonReader r;
        if (parse(v.toString(), r)) return r;
    }
    return TJsonReader();
}

} // namespace kirune
