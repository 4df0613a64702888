#pragma once
// The protocol's JSON form. Writing: compact, and inside strings only the quote,
// the backslash, the slash and the zero character are escaped; everything else
// (line breaks, tabs, Chinese) is written as itself. QJsonDocument writes a
// different form, so the writer is ours. Reading goes through QJsonDocument and
// applies the protocol's lenient rules for missing keys and mixed types.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

namespace kirune {

// Appends `s` as a quoted JSON string in the protocol's escaping.
void JsonAppendString(QString &out, QStringView s);
// The quoted form of `s`.
QString JsonQuote(QStringView s);
// Writes any JSON value in the protocol's form (used where a text key received
// an object or array, and by the service for nested lists).
QString JsonToText(const QJsonValue &v);
QString JsonToText(const QJsonObject &o);
QString JsonToText(const QJsonArray &a);

// Builds one JSON object, keys in the order they are added.
class TJsonWriter {
public:
    TJsonWriter &text(QLatin1StringView key, QStringView value);
    TJsonWriter &text(QLatin1StringView key, const QString &value) { return text(key, QStringView(value)); }
    TJsonWriter &integer(QLatin1StringView key, qint64 value);
    TJsonWriter &real(QLatin1StringView key, double value);
    TJsonWriter &boolean(QLatin1StringView key, bool value);
    // `json` is already valid JSON text (an object or array), written unquoted.
    TJsonWriter &raw(QLatin1StringView key, QStringView json);
    QString toString() const;
    bool isEmpty() const { return m_body.isEmpty(); }

private:
    void key(QLatin1StringView k);
    QString m_body;
};

// Builds one JSON array of already written elements.
class TJsonArrayWriter {
public:
    TJsonArrayWriter &raw(QStringView json);
    TJsonArrayWriter &object(const TJsonWriter &w) { return raw(w.toString()); }
    QString toString() const;
    int count() const { return m_count; }

private:
    QString m_body;
    int m_count = 0;
};

// The text of a JSON number as this protocol writes it (integers without a
// fraction, others in their shortest form).
QString JsonNumberText(double d);

class TFlatJson;

// Reads keys of one JSON object by the protocol's rules:
// a missing key reads as empty text, 0 or false; bool is true from true, from a
// non-zero number and from non-empty text; int from text takes its decimal value
// (0 when it is none); a text key holding an object or array gives its JSON text.
//
// Text is parsed by a one-pass reader that indexes the object's keys and leaves
// nested values as slices until they are asked for (the receive path reads
// tens of thousands of frames a second); the QJsonObject form is built only
// when json() is called.
class TJsonReader {
public:
    TJsonReader() = default;
    explicit TJsonReader(QJsonObject o) : m_obj(std::move(o)), m_objReady(true) {}

    // Parses `text` as a JSON object. False when it is not one.
    static bool parse(QStringView text, TJsonReader &out);
    static bool parse(const QString &text, TJsonReader &out);
    static bool parse(const QByteArray &utf8, TJsonReader &out);

    bool has(QLatin1StringView key) const;
    QString text(QLatin1StringView key) const;
    int integer(QLatin1StringView key) const { return int(int64(key)); }
    qint64 int64(QLatin1StringView key) const;
    double real(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    // A nested array, or text holding one; empty when neither.
    QJsonArray array(QLatin1StringView key) const;
    // A nested object, or text holding one; empty when neither.
    TJsonReader object(QLatin1StringView key) const;

    const QJsonObject &json() const;

    static QString valueText(const QJsonValue &v);
    static qint64 valueInt64(const QJsonValue &v);
    static bool valueBool(const QJsonValue &v);

private:
    std::shared_ptr<const TFlatJson> m_flat;
    mutable QJsonObject m_obj;
    mutable bool m_objReady = true;
};

} // namespace kirune
