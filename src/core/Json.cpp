#include "Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace kirune {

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
    if (!std::isfinite(d)) {
        out += QLatin1String("0");
        return;
    }
    if (d == std::floor(d) && std::fabs(d) < 9.0e15) {
        out += QString::number(qint64(d));
        return;
    }
    out += QString::number(d, 'g', QLocale::FloatingPointShortest);
}

void appendValue(QString &out, const QJsonValue &v);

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

TJsonWriter &TJsonWriter::raw(QLatin1StringView k, QStringView json)
{
    key(k);
    m_body += json;
    return *this;
}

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
    if (m_count++) m_body += QLatin1Char(',');
    m_body += json;
    return *this;
}

QString TJsonArrayWriter::toString() const
{
    return QLatin1Char('[') + m_body + QLatin1Char(']');
}

// ---- reader ----

bool TJsonReader::parse(QStringView text, TJsonReader &out)
{
    return parse(text.toUtf8(), out);
}

bool TJsonReader::parse(const QByteArray &utf8, TJsonReader &out)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    out.m_obj = doc.object();
    return true;
}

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

qint64 TJsonReader::valueInt64(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return 0;
        return qint64(d);
    }
    case QJsonValue::String: {
        bool ok = false;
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
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Object:
    case QJsonValue::Array: return true;
    default: return false;
    }
}

QString TJsonReader::text(QLatin1StringView k) const
{
    return valueText(m_obj.value(k));
}

qint64 TJsonReader::int64(QLatin1StringView k) const
{
    return valueInt64(m_obj.value(k));
}

double TJsonReader::real(QLatin1StringView k) const
{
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
    return valueBool(m_obj.value(k));
}

QJsonArray TJsonReader::array(QLatin1StringView k) const
{
    const QJsonValue v = m_obj.value(k);
    if (v.isArray()) return v.toArray();
    if (v.isString()) {
        const QJsonDocument d = QJsonDocument::fromJson(v.toString().toUtf8());
        if (d.isArray()) return d.array();
    }
    return QJsonArray();
}

TJsonReader TJsonReader::object(QLatin1StringView k) const
{
    const QJsonValue v = m_obj.value(k);
    if (v.isObject()) return TJsonReader(v.toObject());
    if (v.isString()) {
        TJsonReader r;
        if (parse(v.toString(), r)) return r;
    }
    return TJsonReader();
}

} // namespace kirune
