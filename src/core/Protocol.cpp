/*
 * Holds the table of message bodies, by number and direction, and the code that writes and reads
 * bodies against it. Each row lists its keys in order, with a kind for every value. A builder gets
 * its row from FindBodySpec(); add() fills keys by position and put() by name, both converting the
 * value to the key's kind, and envelope() joins the finished text with the number. The reader
 * compares the keys and kinds it is asked for with its row in debug builds only. MaskSecrets()
 * does not use the table: it scans plain text, so it also works on JSON nested inside strings.
 */
#include "Protocol.h"

#include <QLoggingCategory>

#include <cstring>
#include <iterator>

namespace kirune {

namespace {

constexpr TKind T = TKind::Text;
constexpr TKind I = TKind::Int;
constexpr TKind L = TKind::Int64;
constexpr TKind B = TKind::Bool;
constexpr TKind R = TKind::Real;
constexpr TKind J = TKind::Json;

// ---- client to server ----
const TKeySpec c10000[] = {{"deptid", T}, {"userid", T}, {"datetime", T}};
// The order of keys in these arrays is a contract with callers of TBodyBuilder::add(), which fills
// them from left to right. A key inserted in the middle shifts the later values onto the wrong
// keys; one appended at the end leaves existing add() calls as they are.
const TKeySpec c10001[] = {{"userid", T}, {"sex", I}, {"userpwd", T}, {"usertype", I}, {"deptid", T}};
const TKeySpec c10002[] = {{"roomname", T}, {"roompwd", T}, {"userid", T}, {"deptid", T}, {"roommark", T},
                           {"roomnotice", T}, {"belong", T}, {"ctype", T}, {"workuser", T}};
const TKeySpec c10003[] = {{"roomid", I}, {"deptid", T}, {"userid", T}, {"createuser", T}};
const TKeySpec c10005[] = {{"userid", T}, {"username", T}, {"userpwd", T}, {"usertype", I},
                           {"deptid", T}, {"sex", I}, {"roomid", I}, {"roompwd", T},
                           {"createuser", T}, {"belong", T}, {"assistantlist", T}};
const TKeySpec c10006[] = {{"deptid", T}, {"roomid", I}, {"fromusertype", I}, {"fromuseribteach", B},
                           {"fromuser", T}, {"fromnickname", T}, {"tousertype", I}, {"touser", T},
                           {"content", T}, {"font", T}, {"isalone", B}, {"imgdata", T},
                           {"kuaixun", T}, {"goodstype", T}};
const TKeySpec c10007[] = {{"roomid", I}, {"deptid", T}, {"usertype", I}, {"userid", T}, {"fromnickname", T},
                           {"content", T}, {"font", T}, {"hidestr", T}, {"goodstype", T}};
const TKeySpec c10008[] = {{"deptid", T}, {"userid", T}, {"usertype", I}, {"roomid", I},
                           {"noticetype", I}, {"content", T}};
const TKeySpec c10010[] = {{"deptid", T}, {"userid", T}, {"roomid", I}};
const TKeySpec c10012[] = {{"userid", T}, {"nickname", T}, {"usertype", I}, {"roomid", I},
                           {"deptid", T}, {"createuser", T}};
const TKeySpec c10013[] = {{"roomid", I}, {"roomname", T}, {"roompwd", T}, {"roommark", T},
                           {"deptid", T}, {"createuser", T}, {"belong", T}, {"ctype", T}};
const TKeySpec c10014[] = {{"deptid", T}, {"userid", T}, {"roomid", I}};
const TKeySpec c10015[] = {{"deptid", T}, {"backlist", T}, {"roomid", I}};
const TKeySpec c10016[] = {{"deptid", T}, {"assistant", T}, {"roomid", I}};
const TKeySpec c10017[] = {{"roomid", I}, {"md5filename", T}};
const TKeySpec c10018[] = {{"userid", T}, {"userpwd", T}};
const TKeySpec c10019[] = {{"fromusertype", I}, {"fromuser", T}, {"fromnickname", T}, {"tousertype", I},
                           {"touser", T}, {"content", T}, {"font", T}, {"imgdata", T}};
const TKeySpec c10020[] = {{"fromusertype", I}, {"fromuser", T}, {"fromnickname", T}, {"touserlist", T},
                           {"content", T}, {"isontime", B}, {"senddate", T}};
const TKeySpec c10021[] = {{"userid", T}};
const TKeySpec c10022[] = {{"fromuserid", T}, {"touserid", T}, {"md5filename", T}};
const TKeySpec c10025[] = {{"userid", T}, {"reason", T}};
const TKeySpec c10026[] = {{"deptid", T}, {"userid", T}, {"allowdisturb", B}};
// filesize is Int64 because TBodyReader::integer() returns a 32-bit int: a size of 3000000000 does
// not fit there and has to be read with int64().
const TKeySpec c10027[] = {{"userid", T}, {"filename", T}, {"filesize", L}, {"savename", T},
                           {"pwd", T}, {"mark", T}, {"isok", B}, {"date", T}};
const TKeySpec c10028[] = {{"userid", T}, {"fileid", I}, {"filename", T}, {"pwd", T}, {"mark", T}};
const TKeySpec c10029[] = {{"userid", T}, {"savename", T}, {"fileid", I}};
const TKeySpec c10030[] = {{"userid", T}, {"fileid", I}};
const TKeySpec c10031[] = {{"userid", T}};
const TKeySpec c10032[] = {{"expertid", T}, {"isgetcms", B}};
const TKeySpec c10035[] = {{"roomid", I}, {"deptid", T}, {"usertype", I}, {"userid", T}, {"fromnickname", T},
                           {"musicfilename", T}, {"musicplaytype", I}, {"isloop", B}};
const TKeySpec c10036[] = {{"userid", T}, {"oauth_token", T}, {"oauth_token_secret", T}};
// postion is the spelling on the wire in both directions of 10037, so it has to stay the same in
// both arrays and in the callers.
const TKeySpec c10037[] = {{"touser", T}, {"roomid", I}, {"deptid", T}, {"usertype", I}, {"userid", T},
                           {"fromnickname", T}, {"musicfilename", T}, {"musicplaytype", I},
                           {"isloop", B}, {"postion", I}};
const TKeySpec c10038[] = {{"roomid", I}, {"operid", T}};
const TKeySpec c10039[] = {{"operid", T}};

// ---- server to client ----
const TKeySpec s10001[] = {{"ok", B}};
// ctype is a number in this answer and in 10013 to the client, but text in the requests with the
// same numbers, so a kind cannot be carried over from one direction to the other.
const TKeySpec s10002[] = {{"ok", B}, {"roomid", I}, {"belong", T}, {"belongname", T}, {"ctype", I},
                           {"roomname", T}, {"createtime", T}, {"userid", T}, {"nickname", T},
                           {"needpwd", B}, {"roommark", T}, {"roomnotice", T}, {"roomdeptid", T},
                           {"workuser", T}, {"errorinfo", T}};
const TKeySpec s10003[] = {{"ok", B}, {"roomid", I}, {"userid", T}};
const TKeySpec s10005[] = {{"ok", B}, {"userid", T}, {"username", T}, {"usertype", I}, {"sex", I},
                           {"roomid", I}, {"roomdeptid", T}, {"belong", T}, {"createuser", T},
                           {"assistantlist", T}, {"backlist", T}, {"notice", T}, {"isonline", B},
                           {"usercount", I}, {"pvisits", I}, {"info", T}};
const TKeySpec s10006[] = {{"roomid", I}, {"deptid", T}, {"fromuser", T}, {"touser", T},
                           {"fromusertype", I}, {"fromuseribteach", B}, {"fromnickname", T},
                           {"createdate", T}, {"content", T}, {"font", T}, {"imgdata", T},
                           {"isalone", B}, {"Ishistory", B},
                           // the sender's column and goods labels, relayed as sent
                           {"kuaixun", T}, {"goodstype", T}};
const TKeySpec s10007[] = {{"roomid", I}, {"deptid", T}, {"fromuser", T}, {"createdate", T},
                           {"content", T}, {"font", T}, {"hidestr", T}, {"Ishistory", B}, {"flag", I},
                           {"goodstype", T}}; // the goods label, relayed as sent
const TKeySpec s10008[] = {{"noticetype", I}, {"content", T}, {"roomid", I}};
// roomlist has the kind Json: its value goes into the body unquoted, as a nested array or object.
// The lists in data, friendlist and filelist are Text and go out as quoted, escaped strings.
const TKeySpec s10009[] = {{"roomlist", J}};
const TKeySpec s10010[] = {{"userid", T}, {"deptid", T}, {"roomid", I}};
const TKeySpec s10011[] = {{"ok", B}, {"data", T}, {"roomid", I}};
const TKeySpec s10012[] = {{"usertype", I}, {"usercount", I}, {"userid", T}, {"nickname", T}, {"roomid", I}};
const TKeySpec s10013[] = {{"ok", B}, {"roomid", I}, {"belong", T}, {"belongname", T}, {"ctype", I},
                           {"roomname", T}, {"needpwd", B}, {"roompwd", T}, {"roommark", T},
                           {"errorinfo", T}};
const TKeySpec s10014[] = {{"userid", T}, {"deptid", T}, {"roomid", I}};
const TKeySpec s10015[] = {{"backlist", T}, {"deptid", T}, {"roomid", I}};
const TKeySpec s10016[] = {{"assistant", T}, {"deptid", T}, {"roomid", I}};
const TKeySpec s10017[] = {{"md5filename", T}, {"roomid", I}};
// Several of these keys, such as ftppwd, systemappsecret and the token keys, are also named in
// kSecretKeys. MaskSecrets() knows secrets by key name and never looks here, so a new key that
// carries a secret must be added to that list as well.
const TKeySpec s10018[] = {
    {"errorid", I},
    // into MeInfo
    {"deptid", T}, {"belong", T}, {"ifopen", B}, {"usertype", I}, {"fromuseribteach", B},
    {"iboperid", T}, {"vipsdate", T}, {"vipedate", T}, {"logindate", T}, {"OnlineTime", R},
    {"sex", I}, {"nickname", T}, {"opername", T}, {"deptname", T}, {"enummodule", T},
    {"phonenum", T}, {"userlist", T}, {"phonemescount", I}, {"oauth_token", T},
    {"oauth_token_secret", T}, {"jifen", I}, {"money", I}, {"role", T},
    // into the application client
    {"systemappkey", T}, {"systemappsecret", T}, {"systemoauth_token", T},
    {"systemoauth_token_secret", T}, {"systemnotice", T}, {"deptnotice", T}, {"fnotice", T},
    {"stockurl", T}, {"futuresurl", T}, {"globalurl", T}, {"systime", T}, {"ftphost", T},
    {"ftpport", I}, {"ftpuser", T}, {"ftppwd", T}, {"ftprootdir", T}, {"imagewebroot", T},
    {"filewebroot", T}, {"friendlistwebroot", T}, {"maxmessagechars", I}, {"ftptls", B}};
const TKeySpec s10019[] = {{"fromuser", T}, {"touser", T}, {"fromusertype", I}, {"fromnickname", T},
                           {"createdate", T}, {"content", T}, {"font", T}, {"imgdata", T}};
const TKeySpec s10020[] = {{"smscount", I}, {"ok", B}};
const TKeySpec s10021[] = {{"friendlist", T}};
const TKeySpec s10022[] = {{"touserid", T}, {"md5filename", T}, {"fromuserid", T}};
const TKeySpec s10023[] = {{"usercountonline", I}, {"userid", T}, {"username", T}, {"isonline", B},
                           {"usertype", I}};
const TKeySpec s10024[] = {{"fromuser", T}, {"fromnickname", T}, {"content", T}, {"phonenum", T}};
const TKeySpec s10025[] = {{"reason", T}};
const TKeySpec s10026[] = {{"userid", T}, {"allowdisturb", B}};
const TKeySpec s10027[] = {{"fileid", I}, {"ok", B}};
const TKeySpec s10028[] = {{"fileinfo", T}, {"ok", B}};
const TKeySpec s10029[] = {{"fileid", I}, {"ok", B}};
const TKeySpec s10030[] = {{"fileid", I}};
const TKeySpec s10031[] = {{"filelist", T}, {"ok", B}};
const TKeySpec s10032[] = {{"ok", B}, {"expertid", T}, {"isgetcms", B}};
const TKeySpec s10034[] = {{"userid", T}, {"deptid", T}, {"nickname", T}, {"sex", I}, {"usertype", I},
                           {"phonenum", T}, {"isonline", B}};
const TKeySpec s10035[] = {{"roomid", I}, {"deptid", T}, {"usertype", I}, {"userid", T},
                           {"fromnickname", T}, {"musicfilename", T}, {"musicplaytype", I}, {"isloop", B}};
const TKeySpec s10037[] = {{"roomid", I}, {"deptid", T}, {"usertype", I}, {"userid", T},
                           {"fromnickname", T}, {"musicfilename", T}, {"musicplaytype", I},
                           {"isloop", B}, {"postion", I}};
const TKeySpec s10038[] = {{"ok", B}, {"edate", T}, {"roomid", I}};
const TKeySpec s10039[] = {{"sec", T}};

// ---- nested shapes ----
const TKeySpec kRoomListEntry[] = {
    {"roomid", I}, {"ctype", I}, {"roomname", T}, {"usercount", I}, {"createtime", T},
    {"createuser", T}, {"nickname", T}, {"needpwd", B}, {"roompwd", T}, {"roommark", T},
    {"roomdeptid", T}, {"belong", T}, {"belongname", T}, {"backlist", T}, {"assistantlist", T},
    {"isonline", B}, {"svbegintime", L}, {"svendtime", L}, {"pvisits", I}};
const TKeySpec kFriend[] = {{"userid", T}, {"deptid", T}, {"usertype", I}, {"sex", I}, {"nickname", T},
                            {"phonenum", T}, {"isonline", B}, {"getcms", B}};
const TKeySpec kFileEntry[] = {{"id", I}, {"userid", T}, {"filename", T}, {"filesize", L}, {"savename", T},
                               {"date", T}, {"pwd", T}, {"mark", T}, {"isok", B}};
const TKeySpec kFileInfo[] = {{"fileid", I}, {"filename", T}, {"pwd", T}, {"mark", T}};

// std::size() takes the count from the array itself, so a row stays right when keys are added, and
// passing a pointer instead of an array does not compile.
#define KIRUNE_BODY(n, d, name, arr) TBodySpec{n, d, name, arr, int(std::size(arr))}
// A body without keys has a null key array; the count of 0 keeps indexOf() and add() from touching
// it.
#define KIRUNE_EMPTY(n, d, name) TBodySpec{n, d, name, nullptr, 0}

// The vector copies the specs but not their keys: each spec points into the constant arrays above,
// which live as long as the program. The same number may appear once per direction, with different
// keys, as 10006 does.
std::vector<TBodySpec> makeCatalogue()
{
    constexpr TDir C = TDir::ToServer;
    constexpr TDir S = TDir::ToClient;
    return {
        KIRUNE_BODY(10000, C, "heartbeat", c10000),
        KIRUNE_BODY(10001, C, "join the room service", c10001),
        KIRUNE_BODY(10002, C, "create a room", c10002),
        KIRUNE_BODY(10003, C, "delete a room", c10003),
        KIRUNE_BODY(10005, C, "enter a room", c10005),
        KIRUNE_BODY(10006, C, "room message", c10006),
        KIRUNE_BODY(10007, C, "trade instruction", c10007),
        KIRUNE_BODY(10008, C, "notice", c10008),
        KIRUNE_BODY(10010, C, "make a user assistant of a room", c10010),
        KIRUNE_BODY(10012, C, "leave a room", c10012),
        KIRUNE_BODY(10013, C, "edit a room", c10013),
        KIRUNE_BODY(10014, C, "put a user out of a room", c10014),
        KIRUNE_BODY(10015, C, "replace a room's blacklist", c10015),
        KIRUNE_BODY(10016, C, "replace a room's assistant list", c10016),
        KIRUNE_BODY(10017, C, "a room picture has been uploaded", c10017),
        KIRUNE_BODY(10018, C, "log in", c10018),
        KIRUNE_BODY(10019, C, "one-to-one message", c10019),
        KIRUNE_BODY(10020, C, "send a text message to phones", c10020),
        KIRUNE_BODY(10021, C, "ask for the contact list", c10021),
        KIRUNE_BODY(10022, C, "a one-to-one picture has been uploaded", c10022),
        KIRUNE_BODY(10025, C, "force a user off line", c10025),
        KIRUNE_BODY(10026, C, "set the own do-not-disturb state", c10026),
        KIRUNE_BODY(10027, C, "announce a shared file", c10027),
        KIRUNE_BODY(10028, C, "edit a shared file", c10028),
        KIRUNE_BODY(10029, C, "delete a shared file", c10029),
        KIRUNE_BODY(10030, C, "a shared file's upload is complete", c10030),
        KIRUNE_BODY(10031, C, "ask for a user's shared files", c10031),
        KIRUNE_BODY(10032, C, "subscribe to an expert's instructions", c10032),
        KIRUNE_BODY(10035, C, "music broadcast step", c10035),
        KIRUNE_BODY(10036, C, "store the microblog token", c10036),
        KIRUNE_BODY(10037, C, "tell one member the music position", c10037),
        KIRUNE_BODY(10038, C, "ask for a room's paid box", c10038),
        KIRUNE_BODY(10039, C, "ask for the web access key", c10039),

        KIRUNE_EMPTY(10000, S, "heartbeat answer"),
        KIRUNE_BODY(10001, S, "join answer", s10001),
        KIRUNE_BODY(10002, S, "room created", s10002),
        KIRUNE_BODY(10003, S, "room deleted", s10003),
        KIRUNE_BODY(10005, S, "entry answer", s10005),
        KIRUNE_BODY(10006, S, "room message", s10006),
        KIRUNE_BODY(10007, S, "trade instruction", s10007),
        KIRUNE_BODY(10008, S, "notice", s10008),
        KIRUNE_BODY(10009, S, "room list", s10009),
        KIRUNE_BODY(10010, S, "assistant made", s10010),
        KIRUNE_BODY(10011, S, "member list of a room", s10011),
        KIRUNE_BODY(10012, S, "a member left", s10012),
        KIRUNE_BODY(10013, S, "room edited", s10013),
        KIRUNE_BODY(10014, S, "a user was put out", s10014),
        KIRUNE_BODY(10015, S, "blacklist replaced", s10015),
        KIRUNE_BODY(10016, S, "assistant list replaced", s10016),
        KIRUNE_BODY(10017, S, "a room picture is available", s10017),
        KIRUNE_BODY(10018, S, "login answer", s10018),
        KIRUNE_BODY(10019, S, "one-to-one message", s10019),
        KIRUNE_BODY(10020, S, "send result", s10020),
        KIRUNE_BODY(10021, S, "contact list", s10021),
        KIRUNE_BODY(10022, S, "a one-to-one picture is available", s10022),
        KIRUNE_BODY(10023, S, "a user logged in or out", s10023),
        KIRUNE_BODY(10024, S, "a text message from a phone", s10024),
        KIRUNE_BODY(10025, S, "this client is forced off line", s10025),
        KIRUNE_BODY(10026, S, "another user's do-not-disturb state", s10026),
        KIRUNE_BODY(10027, S, "shared file registered", s10027),
        KIRUNE_BODY(10028, S, "shared file edited", s10028),
        KIRUNE_BODY(10029, S, "shared file deleted", s10029),
        KIRUNE_BODY(10030, S, "upload completion acknowledged", s10030),
        KIRUNE_BODY(10031, S, "shared-file list", s10031),
        KIRUNE_BODY(10032, S, "subscription answer", s10032),
        KIRUNE_EMPTY(10033, S, "one text message charged"),
        KIRUNE_BODY(10034, S, "add a user to the contacts", s10034),
        KIRUNE_BODY(10035, S, "music broadcast step", s10035),
        KIRUNE_BODY(10037, S, "music position", s10037),
        KIRUNE_BODY(10038, S, "box answer", s10038),
        KIRUNE_BODY(10039, S, "web access key", s10039),
    };
}

// Direct lookup by number: index [number - 10000][dir].
struct Index {
    // Slots start as null, and a number with no row in a direction stays so, for example 10004 in
    // both directions or 10036 to the client.
    const TBodySpec *slot[40][2] = {};
    // Every number in the catalogue has to lie in 10000 to 10039, since the slot is taken without
    // a check. A higher number needs a larger array here and a wider range test in FindBodySpec().
    // If two rows shared a number and direction, the later one would win.
    explicit Index(const std::vector<TBodySpec> &all)
    {
        for (const TBodySpec &s : all)
            slot[s.number - 10000][s.dir == TDir::ToServer ? 0 : 1] = &s;
    }
};

} // namespace

// Searches in table order and compares length first, then bytes, so case counts: "Ishistory" is
// found in 10006 to the client, "ishistory" is not. Returns -1 when the key is absent.
int TBodySpec::indexOf(QLatin1StringView key) const
{
    for (int i = 0; i < count; ++i) {
        const char *k = keys[i].key;
        if (qsizetype(std::strlen(k)) == key.size() && std::memcmp(k, key.data(), size_t(key.size())) == 0)
            return i;
    }
    return -1;
}

// Built on the first call and never changed afterwards, so pointers to its elements stay valid;
// the index in FindBodySpec() and the builders keep such pointers.
const std::vector<TBodySpec> &CommandCatalogue()
{
    static const std::vector<TBodySpec> all = makeCatalogue();
    return all;
}

// Returns null for a number outside the range and for a number that has no row in this direction,
// so callers must test the result. Number 10009, for instance, is found towards the client and
// gives null towards the server.
const TBodySpec *FindBodySpec(int number, TDir dir)
{
    static const Index index(CommandCatalogue());
    if (number < 10000 || number > 10039) return nullptr;
    return index.slot[number - 10000][dir == TDir::ToServer ? 0 : 1];
}

namespace shapes {
// Shapes describe objects nested inside a body. Their number 0 is outside the catalogue's range,
// so FindBodySpec() never returns one; they are reached through these functions, whose static
// specs can be pointed to for the rest of the program.
#define KIRUNE_SHAPE(fn, name, arr) \
    const TBodySpec &fn() { static const TBodySpec s{0, TDir::ToClient, name, arr, int(std::size(arr))}; return s; }
KIRUNE_SHAPE(RoomListEntry, "room list entry", kRoomListEntry)
KIRUNE_SHAPE(Friend, "contact", kFriend)
KIRUNE_SHAPE(FileEntry, "shared file entry", kFileEntry)
KIRUNE_SHAPE(FileInfo, "shared file details", kFileInfo)
#undef KIRUNE_SHAPE
} // namespace shapes

// ---- values ----

QString TWireValue::asText() const
{
    switch (m_type) {
    case T_Text:
    case T_Raw: return m_text;
    case T_Int: return QString::number(m_int);
    case T_Bool: return m_int ? QStringLiteral("true") : QStringLiteral("false");
    // The shortest digits that read back as the same double: 0.1 gives "0.1", not a long tail of
    // decimals.
    case T_Real: return QString::number(m_real, 'g', QLocale::FloatingPointShortest);
    }
    return QString();
}

// Text counts only when the whole of it, apart from surrounding spaces, is a decimal integer: " 42
// " gives 42, while "4.2", "42a" and empty text give 0.
qint64 TWireValue::asInt() const
{
    switch (m_type) {
    case T_Text:
    case T_Raw: {
        bool ok = false;
        const qint64 n = m_text.trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    case T_Int:
    case T_Bool: return m_int;
    // The conversion drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    case T_Real: return qint64(m_real);
    }
    return 0;
}

// Text is true whenever it is not empty, whatever it says, so "0" and "false" are both true. This
// is the same rule that TJsonReader states for text read as a bool. Numbers are true unless zero.
bool TWireValue::asBool() const
{
    switch (m_type) {
    case T_Text:
    case T_Raw: return !m_text.isEmpty();
    case T_Int:
    case T_Bool: return m_int != 0;
    case T_Real: return m_real != 0.0;
    }
    return false;
}

// Parses text in the C locale whatever the system's settings: "1.5" gives 1.5, "1,5" fails and
// gives 0.
double TWireValue::asReal() const
{
    switch (m_type) {
    case T_Text:
    case T_Raw: {
        bool ok = false;
        const double d = m_text.trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    case T_Int:
    // Integers beyond 2^53 may be rounded here, because a double cannot hold all of them exactly.
    case T_Bool: return double(m_int);
    case T_Real: return m_real;
    }
    return 0.0;
}

// ---- builder ----

TBodyBuilder::TBodyBuilder(int number, TDir dir) : m_spec(FindBodySpec(number, dir))
{
    Q_ASSERT_X(m_spec, "TBodyBuilder", "command not in the catalogue");
    static const TBodySpec none{number, dir, "unknown", nullptr, 0};
    // Without assertions an unknown command falls back to a spec with no keys, so m_spec is never
    // null and add() and put() write nothing.
    if (!m_spec) m_spec = &none;
}

// Keeps only the address of the shape, so the shape must outlive the builder; the statics behind
// the shapes functions do.
TBodyBuilder::TBodyBuilder(const TBodySpec &shape) : m_spec(&shape) {}

// The key's kind decides the output form, and the value's own type only decides how it is
// converted. A caller may therefore pass the text "12" for an Int key and 12 is written; text that
// is no integer is written as 0 without any error.
void TBodyBuilder::write(const TKeySpec &k, const TWireValue &v)
{
    const QLatin1StringView key(k.key);
    switch (k.kind) {
    case TKind::Text:
        if (v.type() == TWireValue::T_Text || v.type() == TWireValue::T_Raw)
            m_writer.text(key, v.rawText());
        else
            m_writer.text(key, v.asText());
        break;
    case TKind::Int:
    case TKind::Int64: m_writer.integer(key, v.asInt()); break;
    case TKind::Bool: m_writer.boolean(key, v.asBool()); break;
    case TKind::Real: m_writer.real(key, v.asReal()); break;
    case TKind::Json:
        // Text given for a Json key is written as it stands, so it must already be valid JSON.
        // Empty text becomes null, because a key with nothing after its colon would spoil the
        // whole body.
        if (v.type() == TWireValue::T_Raw || v.type() == TWireValue::T_Text)
            m_writer.raw(key, v.rawText().isEmpty() ? QStringLiteral("null") : v.rawText());
        else
            m_writer.raw(key, v.asText());
        break;
    }
}

// Each call writes the next key of the spec, so values must come in table order. Stopping early is
// allowed: the remaining keys are simply not written.
TBodyBuilder &TBodyBuilder::add(const TWireValue &v)
{
    Q_ASSERT_X(m_next < m_spec->count, "TBodyBuilder::add", "more values than the body has keys");
    // Surplus values are dropped when assertions are compiled out, which keeps the index inside
    // the key array.
    if (m_next >= m_spec->count) return *this;
    write(m_spec->keys[m_next++], v);
    return *this;
}

// Writes one key by name at the point where it is called and leaves m_next alone. A later add()
// still continues from its own position, so mixing the two can write the same key twice.
TBodyBuilder &TBodyBuilder::put(QLatin1StringView key, const TWireValue &v)
{
    const TKeySpec *k = m_spec->find(key);
    Q_ASSERT_X(k, "TBodyBuilder::put", "key not in the body");
    if (!k) return *this;
    write(*k, v);
    return *this;
}

// Can be called once the values are in; the body is whatever has been written so far, with keys in
// the order of the calls rather than of the table. A builder made from a shape would pass the
// number 0.
QString TBodyBuilder::envelope() const
{
    return BuildEnvelope(m_spec->number, m_writer.toString());
}

// ---- reader ----

void TBodyReader::check(QLatin1StringView key, TKind kind) const
{
#ifndef QT_NO_DEBUG
    // A reader without a spec is not checked at all.
    if (!m_spec) return;
    const TKeySpec *k = m_spec->find(key);
    Q_ASSERT_X(k, "TBodyReader", "key not in the body");
    if (k) {
        // Int and Int64 may stand in for each other, and a Json key may be read as Text because
        // TJsonReader::text() returns the JSON text of a nested value. Other mixes stop a debug
        // build, even where the lenient reader would give a result.
        const bool same = k->kind == kind || (k->kind == TKind::Int64 && kind == TKind::Int)
                          || (k->kind == TKind::Int && kind == TKind::Int64)
                          || (k->kind == TKind::Json && kind == TKind::Text);
        Q_ASSERT_X(same, "TBodyReader", "key read with another kind");
    }
#else
    Q_UNUSED(key);
    Q_UNUSED(kind);
#endif
}

// Each accessor pairs the kind to be checked with the TJsonReader method that does the conversion,
// so the two must be changed together.
QString TBodyReader::text(QLatin1StringView key) const { return read(key, TKind::Text, &TJsonReader::text); }
int TBodyReader::integer(QLatin1StringView key) const { return read(key, TKind::Int, &TJsonReader::integer); }
qint64 TBodyReader::int64(QLatin1StringView key) const { return read(key, TKind::Int64, &TJsonReader::int64); }
bool TBodyReader::boolean(QLatin1StringView key) const { return read(key, TKind::Bool, &TJsonReader::boolean); }
double TBodyReader::real(QLatin1StringView key) const { return read(key, TKind::Real, &TJsonReader::real); }

// ---- masking ----

namespace {

// Names are compared whole and with case, so "pwd" does not cover a key such as needpwd, whose
// value stays readable in the log.
const char *const kSecretKeys[] = {"userpwd", "roompwd", "pwd", "ftppwd", "systemappsecret",
                                   "systemoauth_token", "systemoauth_token_secret", "oauth_token",
                                   "oauth_token_secret"};

// Number of backslashes directly before position `pos`.
qsizetype backslashesBefore(QStringView s, qsizetype pos)
{
    // The bound is tested before the character is read, so a quote at position 0 gives 0.
    qsizetype n = 0;
    while (pos - n - 1 >= 0 && s[pos - n - 1] == u'\\') ++n;
    return n;
}

bool isSecretKey(QStringView name)
{
    for (const char *k : kSecretKeys)
        if (name == QLatin1StringView(k)) return true;
    return false;
}

} // namespace

QString MaskSecrets(QStringView s)
{
    // A key at nesting level k is a quote preceded by n = 2^k - 1 backslashes,
    // the name, and the same quote form. A string value at that level ends at
    // the first quote whose run of backslashes r satisfies r mod 2(n+1) == n.
    QString out;
    out.reserve(s.size());
    // Everything before copied is already in out. Text is appended only when a value is masked, so
    // the skips below may move i freely without losing characters.
    qsizetype copied = 0;
    qsizetype i = 0;
    const qsizetype len = s.size();
    while (i < len) {
        if (s[i] != u'"') {
            ++i;
            continue;
        }
        // The count gives the nesting depth of this quote. Each time JSON is put into a string, a
        // run of n backslashes before a quote becomes 2n + 1, which makes the runs 0, 1, 3, 7 and
        // so on.
        const qsizetype n = backslashesBefore(s, i);
        // Candidate key name: letters, digits and '_' up to the next backslash or quote.
        qsizetype j = i + 1;
        while (j < len && (s[j].isLetterOrNumber() || s[j] == u'_')) ++j;
        const QStringView name = s.mid(i + 1, j - i - 1);
        if (name.isEmpty() || !isSecretKey(name)) {
            ++i;
            continue;
        }
        // Closing quote of the key: exactly n backslashes then a quote.
        qsizetype k = j;
        qsizetype run = 0;
        while (k < len && s[k] == u'\\') { ++k; ++run; }
        // Resuming at j, not after it, lets the quote that ends this name be examined as a
        // possible opening quote.
        if (run != n || k >= len || s[k] != u'"') {
            i = j;
            continue;
        }
        ++k;
        while (k < len && s[k].isSpace()) ++k;
        // A secret name without a colon after it is itself a value, as in "filename":"pwd", and
        // nothing is masked for it.
        if (k >= len || s[k] != u':') {
            i = k;
            continue;
        }
        ++k;
        while (k < len && s[k].isSpace()) ++k;
        // Value: a string at the same level, or a bare token.
        qsizetype vrun = 0;
        qsizetype v = k;
        while (v < len && s[v] == u'\\') { ++v; ++vrun; }
        // The value's opening quote must have the same depth as the key's; anything else is
        // handled as a bare token below.
        if (v < len && s[v] == u'"' && vrun == n) {
            const qsizetype start = v + 1;
            qsizetype e = start;
            bool closed = false;
            while (e < len) {
                if (s[e] == u'"') {
                    const qsizetype r = backslashesBefore(s, e);
                    // With n = 1 the divisor is 4. The closing quote has a run of 1, and 1 mod 4
                    // is 1, so the value ends. A quote inside the value has a run of 3, which does
                    // not match. A value ending in one backslash has four more before its closing
                    // quote: 5 mod 4 is 1, so it ends correctly too.
                    if (r % (2 * (n + 1)) == n) {
                        closed = true;
                        break;
                    }
                }
                ++e;
            }
            // The last n backslashes belong to the closing quote and stay in the output, so masked
            // nested JSON keeps its form. A value that never closes, as in a cut-off frame, is
            // masked to the end of the text.
            const qsizetype valueEnd = closed ? e - n : len; // before the closing backslashes
            // An empty value is left as it is, so the log still shows that no value was given.
            if (valueEnd > start) {
                out += s.mid(copied, start - copied);
                out += QLatin1String("***");
                copied = valueEnd;
            }
            // Continues after the closing quote, so the contents of the value are never searched
            // for keys.
            i = closed ? e + 1 : len;
            continue;
        }
        // Bare value (number, true, null ...): up to a delimiter.
        qsizetype e = k;
        while (e < len && s[e] != u',' && s[e] != u'}' && s[e] != u']' && s[e] != u'\\' && !s[e].isSpace()) ++e;
        // For example, "pwd":123} becomes "pwd":***}. The backslash is among the delimiters so
        // that a bare value nested in a string stops before the escaped quote that follows it.
        if (e > k) {
            out += s.mid(copied, k - copied);
            out += QLatin1String("***");
            copied = e;
        }
        i = e;
    }
    // Adds what follows the last masked value; with nothing masked, copied is still 0 and this
    // returns the whole input unchanged.
    out += s.mid(copied);
    return out;
}

} // namespace kirune
