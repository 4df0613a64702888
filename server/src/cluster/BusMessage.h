#pragma once
// Reading what arrives on the cluster bus, apart from what the chat server
// does with it: bytes become a checked message or a refusal with the line to
// log. Nothing here touches sessions, rooms or the database, so every payload
// another instance (or anyone with access to Redis) can publish goes through
// these checks alone.
//
// A message is a JSON object {"v":1,"i":INSTANCE,"k":KIND,...}. What crosses
// is trusted no more than what a client sends: the payload within a byte
// bound, the sender's name short and printable, a frame body within the
// bounds of a client's frame and message, a state within a number of users.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kirune {

// The bounds a message from the bus is held to.
struct TBusLimits {
    int maxMessageBytes = 65536;   // a larger payload is dropped unread
    qsizetype maxBodyChars = 16384; // a frame body carried in a message
    int maxContentChars = 8000;    // "content" of such a body
    int maxUsers = 10000;          // users one state may name
};

struct TBusMessage {
    QString from; // the sending instance
    QString kind;
    QJsonObject fields; // the whole object, "v", "i" and "k" included
};

class TBusDecoder {
public:
    static constexpr int kVersion = 1;
    static constexpr int kMaxInstanceName = 255;

    explicit TBusDecoder(const TBusLimits &limits) : m_limits(limits) {}

    // Reads one payload. True with `message` filled, or false with
    // `refusal` saying why it was dropped (a line for the log).
    bool decode(const QByteArray &payload, TBusMessage *message, QString *refusal) const;

    // The frame body a message carries in `field`: text within the frame
    // bound holding a JSON object whose "content" is within the message
    // bound. False with `refusal` otherwise.
    bool body(const TBusMessage &message, const char *field, QString *body, QString *refusal) const;

    // The users of a "state" message, at most the bound. False with
    // `refusal` when it names more.
    bool stateUsers(const TBusMessage &message, QJsonArray *users, QString *refusal) const;

    const TBusLimits &limits() const { return m_limits; }

    // An instance name that may be kept and logged: 1..255 characters, no
    // control characters.
    static bool usableInstanceName(const QString &name);
    // A name fit for the log: its start only, anything unprintable as '?'.
    static QString shown(const QString &text, int max = 40);

private:
    TBusLimits m_limits;
};

} // namespace kirune
