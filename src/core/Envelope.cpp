/*
 * Wraps a message body in the numbered, versioned envelope and takes it apart again. The body
 * travels as JSON text inside a JSON string, so BuildEnvelope escapes it and ParseEnvelope undoes
 * that through TJsonReader.
 */
#include "Envelope.h"

#include "Json.h"

namespace kirune {

QString BuildEnvelope(int number, QStringView body)
{
    QString out;
    // An eighth of the body is allowed for escapes, and 48 characters cover the fixed text, quotes
    // and numbers.
    out.reserve(body.size() + body.size() / 8 + 48);
    out += QLatin1String("{\"protocol\":");
    out += QString::number(number);
    out += QLatin1String(",\"data\":");
    JsonAppendString(out, body);
    out += QLatin1String(",\"version\":");
    out += QString::number(kProtocolVersion);
    out += QLatin1Char('}');
    return out;
}

bool ParseEnvelope(QStringView frame, TEnvelope &out)
{
    return ParseEnvelope(frame.toString(), out);
}

// The caller's envelope is written only after the frame has parsed.
bool ParseEnvelope(const QString &frame, TEnvelope &out)
{
    TJsonReader r;
    if (!TJsonReader::parse(frame, r)) return false;
    out.number = r.integer(QLatin1StringView("protocol"));
    out.body = r.text(QLatin1StringView("data"));
    out.version = r.integer(QLatin1StringView("version"));
    return true;
}

bool ParseEnvelope(QStringView frame, int &number, QString &body, int &version)
{
    TEnvelope e;
    if (!ParseEnvelope(frame, e)) return false;
    number = e.number;
    body = std::move(e.body);
    version = e.version;
    return true;
}

} // namespace kirune
