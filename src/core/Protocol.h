#pragma once
// The command catalogue: for every command and direction, the body keys and
// their JSON types, in the order the sender writes them. Request builders,
// readers and the local service all work from this one table.
#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Json.h"

#include <QString>

#include <vector>

namespace kirune {

enum class TKind : quint8 {
    Text,  // JSON string (some carry JSON text: "userlist", "friendlist", "filelist" ...)
    Int,   // JSON number, 32-bit
    Int64, // JSON number, 64-bit ("filesize", course times)
    Bool,  // true / false
    Real,  // JSON number with a fraction ("OnlineTime")
    Json,  // a nested JSON value written as itself ("roomlist")
};

enum class TDir : quint8 {
    ToServer, // written by the client
    ToClient, // written by the server
};

struct TKeySpec {
    const char *key;
    TKind kind;
};

// The keys of one body (or of one nested list element).
struct TBodySpec {
    int number;       // command number; 0 for nested shapes
    TDir dir;
    const char *name; // what the body means
    const TKeySpec *keys;
    int count;

    // Index of `key` in this body, -1 when it is not one of its keys.
    int indexOf(QLatin1StringView key) const;
    const TKeySpec *find(QLatin1StringView key) const
    {
        const int i = indexOf(key);
        return i < 0 ? nullptr : keys + i;
    }
};

// Every command body in both directions, numbers ascending, client side first.
const std::vector<TBodySpec> &CommandCatalogue();
// The body of `number` in direction `dir`, or nullptr for a number the
// catalogue does not have in that direction.
const TBodySpec *FindBodySpec(int number, TDir dir);

// Shapes of the JSON nested inside some bodies.
namespace shapes {
const TBodySpec &RoomListEntry();  // element of "roomlist" (10009)
const TBodySpec &Friend();         // element of "userlist" in "friendlist" / login "userlist"
const TBodySpec &FileEntry();      // element of "filelist" (10031)
const TBodySpec &FileInfo();       // "fileinfo" (10028)
} // namespace shapes

// One value to write; converted to the kind its key has in the catalogue
// (a number for a text key becomes its decimal text, a text for an int key its
// decimal value, a text for a bool key true when not empty).
class TWireValue {
public:
    enum Type : quint8 { T_Text, T_Int, T_Bool, T_Real, T_Raw };
    TWireValue(const QString &s) : m_type(T_Text), m_text(s) {}
    TWireValue(QStringView s) : m_type(T_Text), m_text(s.toString()) {}
    TWireValue(const char *) = delete; // say QStringLiteral / QString::fromUtf8
    TWireValue(int v) : m_type(T_Int), m_int(v) {}
    TWireValue(uint v) : m_type(T_Int), m_int(v) {}
    TWireValue(qint64 v) : m_type(T_Int), m_int(v) {}
    TWireValue(bool v) : m_type(T_Bool), m_int(v ? 1 : 0) {}
    TWireValue(double v) : m_type(T_Real), m_real(v) {}
    // Already written JSON (an object or array) to place unquoted.
    static TWireValue Raw(const QString &json)
    {
        TWireValue v(json);
        v.m_type = T_Raw;
        return v;
    }

    Type type() const { return m_type; }
    QString asText() const;
    qint64 asInt() const;
    bool asBool() const;
    double asReal() const;
    const QString &rawText() const { return m_text; }

private:
    Type m_type;
    QString m_text;
    qint64 m_int = 0;
    double m_real = 0.0;
};

// Writes one body by the catalogue. Either in order with add()/operator<<
// (each value takes the next key of the body), or by name with put().
class TBodyBuilder {
public:
    TBodyBuilder(int number, TDir dir);
    explicit TBodyBuilder(const TBodySpec &shape);

    TBodyBuilder &add(const TWireValue &v);
    TBodyBuilder &operator<<(const TWireValue &v) { return add(v); }
    // Writes `key`, which must be a key of the body.
    TBodyBuilder &put(QLatin1StringView key, const TWireValue &v);

    QString toString() const { return m_writer.toString(); }
    // The whole frame text: the body wrapped in its envelope.
    QString envelope() const;
    const TBodySpec &shape() const { return *m_spec; }
    // Keys written so far in order (0 .. count) by add().
    int position() const { return m_next; }

private:
    void write(const TKeySpec &k, const TWireValue &v);
    const TBodySpec *m_spec;
    TJsonWriter m_writer;
    int m_next = 0;
};

// Reads one body by the protocol's reading rules. In a debug build, asking for
// a key the catalogue does not list for the body, or with another kind, asserts.
class TBodyReader {
public:
    TBodyReader(const TBodySpec *shape, TJsonReader r) : m_spec(shape), m_r(std::move(r)) {}
    TBodyReader(int number, TDir dir, TJsonReader r) : TBodyReader(FindBodySpec(number, dir), std::move(r)) {}

    QString text(QLatin1StringView key) const;
    int integer(QLatin1StringView key) const;
    qint64 int64(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    double real(QLatin1StringView key) const;
    const TJsonReader &json() const { return m_r; }
    // The body's keys in the catalogue (null for a number it does not have).
    const TBodySpec *shape() const { return m_spec; }

private:
    void check(QLatin1StringView key, TKind kind) const;
    template <typename T>
    T read(QLatin1StringView key, TKind kind, T (TJsonReader::*get)(QLatin1StringView) const) const
    {
        check(key, kind);
        return (m_r.*get)(key);
    }
    const TBodySpec *m_spec;
    TJsonReader m_r;
};


// Received-frame text with the values of password, token and secret keys
// replaced by "***", at any nesting level of JSON-in-a-string. Works on any
// text, JSON or not.
QString MaskSecrets(QStringView frame);

} // namespace kirune
