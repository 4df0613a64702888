/*
 * Turns raw bus payloads into checked messages, or into a refusal line for the log. A payload goes
 * through decode first; body and stateUsers then take what they need from the resulting message
 * and apply their own bounds. Size tests come before the work they limit, and the decoder keeps no
 * state between calls besides its limits.
 */
#include "cluster/BusMessage.h"

#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kirune {

namespace {
QString KS(const char *s) { return QString::fromLatin1(s); }
} // namespace

// Cuts before replacing, so the work is bounded by max however long the text is. With max 40, a
// text of 41 characters comes back as 40 characters plus "...", 43 in all.
QString TBusDecoder::shown(const QString &text, int max)
{
    QString t = text.left(max);
    for (QChar &c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return text.size() > max ? t + QStringLiteral("...") : t;
}

bool TBusDecoder::usableInstanceName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxInstanceName) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

bool TBusDecoder::decode(const QByteArray &payload, TBusMessage *message, QString *refusal) const
{
    // The setting can only raise this bound: 1000 still admits 65536 bytes, while 100000 admits
    // 100000.
    const int bound = qMax(65536, m_limits.maxMessageBytes);
    if (payload.size() > bound) {
        *refusal = QStringLiteral("message from the bus of %1 bytes dropped unread (bound %2)").arg(payload.size()).arg(bound);
        return false;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        *refusal = QStringLiteral("message from the bus that is not JSON dropped (%1 bytes)").arg(payload.size());
        return false;
    }
    QJsonObject o = doc.object();
    const QString from = o.value(KS("i")).toString();
    const QString kind = o.value(KS("k")).toString();
    // toInt gives 0 for a "v" that is missing or not a number, so such a message fails here like
    // one of another version.
    if (o.value(KS("v")).toInt() != kVersion || from.isEmpty() || kind.isEmpty()) {
        *refusal = QStringLiteral("message from the bus of another version or without sender dropped: %1")
                       .arg(shown(QString::fromUtf8(payload.left(240)), 120));
        return false;
    }
    if (!usableInstanceName(from)) {
        *refusal = QStringLiteral("message from the bus with an unusable instance name dropped (%1 characters: \"%2\")")
                       .arg(from.size())
                       .arg(shown(from));
        return false;
    }
    // The message is filled only after the last check, so a refusal leaves the caller's object
    // untouched.
    message->from = from;
    message->kind = kind;
    message->fields = std::move(o);
    return true;
}

bool TBusDecoder::body(const TBusMessage &message, const char *field, QString *body, QString *refusal) const
{
    // What a client could have sent: text, within a frame's bound, a JSON
    // object whose content is within the message bound.
    const QJsonValue v = message.fields.value(KS(field));
    const QString what = QStringLiteral("%1 from instance %2").arg(message.kind.left(20), shown(message.from));
    if (!v.isString()) {
        *refusal = what + QStringLiteral(" dropped: no frame body");
        return false;
    }
    const QString text = v.toString();
    // This counts UTF-16 units of the decoded string, whereas the bound in decode counts payload
    // bytes.
    const qsizetype bound = m_limits.maxBodyChars;
    if (text.size() > bound) {
        *refusal = what + QStringLiteral(" dropped: a frame body of %1 characters (bound %2)").arg(text.size()).arg(bound);
        return false;
    }
    // Parsing serves only to check the body; the caller receives the original text, not a
    // rewritten form.
    TJsonReader r;
    if (!TJsonReader::parse(text, r)) {
        *refusal = what + QStringLiteral(" dropped: a frame body that is not a JSON object (%1 characters)").arg(text.size());
        return false;
    }
    const int content = int(r.text(QLatin1String("content")).size());
    // A limit of zero or below still allows one character.
    const int contentBound = qMax(1, m_limits.maxContentChars);
    if (content > contentBound) {
        *refusal = what + QStringLiteral(" dropped: content of %1 characters (bound %2)").arg(content).arg(contentBound);
        return false;
    }
    *body = text;
    return true;
}

bool TBusDecoder::stateUsers(const TBusMessage &message, QJsonArray *users, QString *refusal) const
{
    // A state naming more users than an instance may have is refused whole.
    const QJsonArray all = message.fields.value(KS("users")).toArray();
    // A "users" field that is missing or not an array has become an empty array above, so it
    // passes as a state with no users.
    const int bound = qMax(1, m_limits.maxUsers);
    if (all.size() > bound) {
        *refusal = QStringLiteral("state of instance %1 refused: %2 users (bound %3)").arg(shown(message.from)).arg(all.size()).arg(bound);
        return false;
    }
    *users = all;
    return true;
}

} // namespace kirune
