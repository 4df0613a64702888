/*
 * Converts records to and from message bodies by matching two lists: a table per record that ties
 * each key to a member pointer, and the shape that names the keys of one body. DecodeBy and
 * EncodeBy walk the shape, find each key with FieldFor, and leave the conversion to ReadField or
 * FieldValue. A key found in only one of the lists is passed over. The tables are built on first
 * use and are constant from then on.
 */
#include "core/RecordCodec.h"

#include <vector>

namespace kirune {

namespace {

// One body key and the record field it fills. The field's type decides the
// conversion; the catalogue decides how the key is read and written.
template <class R>
struct TField {
    // Kept as a bare pointer, so the text must outlive the entry; the tables use string literals.
    const char *Key;
    // Exactly one of these seven pointers is set, by the constructor that matches the member's
    // type. That one also selects the conversion.
    QString R::*Text = nullptr;
    int R::*Int = nullptr;
    bool R::*Bool = nullptr;
    double R::*Real = nullptr;
    qint64 R::*Int64 = nullptr;
    quint32 R::*UInt = nullptr;
    TPlayType R::*Play = nullptr;

    // The constructors are implicit so that a table row can be written as a key and a member. A
    // member of any other type fails to compile at its row.
    TField(const char *k, QString R::*m) : Key(k), Text(m) {}
    TField(const char *k, int R::*m) : Key(k), Int(m) {}
    TField(const char *k, bool R::*m) : Key(k), Bool(m) {}
    TField(const char *k, double R::*m) : Key(k), Real(m) {}
    TField(const char *k, qint64 R::*m) : Key(k), Int64(m) {}
    TField(const char *k, quint32 R::*m) : Key(k), UInt(m) {}
    TField(const char *k, TPlayType R::*m) : Key(k), Play(m) {}
};

// The field takes whatever the reader returns for the key, so its former value is lost. Unsigned
// values are read through 64 bits, since 4000000000 fits quint32 but not int.
template <class R>
void ReadField(const TJsonReader &j, const TKeySpec &k, const TField<R> &f, R &rec)
{
    const QLatin1StringView key(k.key);
    if (f.Text) rec.*f.Text = j.text(key);
    else if (f.Int) rec.*f.Int = j.integer(key);
    else if (f.Bool) rec.*f.Bool = j.boolean(key);
    else if (f.Real) rec.*f.Real = j.real(key);
    else if (f.Int64) rec.*f.Int64 = j.int64(key);
    else if (f.UInt) rec.*f.UInt = quint32(j.int64(key));
    else if (f.Play) {
        // The range is checked before the cast; a number outside PT_Play to PT_Stop becomes
        // PT_Play, so the record holds no value beyond those bounds.
        const int t = j.integer(key);
        rec.*f.Play = (t >= PT_Play && t <= PT_Stop) ? TPlayType(t) : PT_Play;
    }
}

template <class R>
TWireValue FieldValue(const TField<R> &f, const R &rec)
{
    if (f.Text) return TWireValue(rec.*f.Text);
    if (f.Int) return TWireValue(rec.*f.Int);
    if (f.Bool) return TWireValue(rec.*f.Bool);
    if (f.Real) return TWireValue(rec.*f.Real);
    if (f.Int64) return TWireValue(rec.*f.Int64);
    // Widened for the same reason as in ReadField: values above 2147483647 would not survive as
    // int.
    if (f.UInt) return TWireValue(qint64(rec.*f.UInt));
    // Reached only when the other six pointers are null, which leaves Play. A new field type needs
    // its own test above this line and a branch in ReadField.
    return TWireValue(int(rec.*f.Play));
}

// The first match wins, and the comparison is case-sensitive. Null means the record has no field
// for the key.
template <class R>
const TField<R> *FieldFor(const std::vector<TField<R>> &fields, const char *key)
{
    for (const TField<R> &f : fields)
        if (qstrcmp(f.Key, key) == 0) return &f;
    return nullptr;
}

template <class R>
void DecodeBy(const std::vector<TField<R>> &fields, const TBodySpec *shape, const TJsonReader &j, R &rec)
{
    // Without a shape the record is left exactly as it was.
    if (!shape) return;
    // The shape is walked, not the JSON, so unlisted keys in the input are ignored and the fields
    // they name keep their values.
    for (int i = 0; i < shape->count; ++i)
        if (const TField<R> *f = FieldFor(fields, shape->keys[i].key)) ReadField(j, shape->keys[i], *f, rec);
}

template <class R>
void EncodeBy(const std::vector<TField<R>> &fields, TBodyBuilder &b, const R &rec)
{
    // Keys are put in the order of the shape. Those without a field are left for the caller to
    // put.
    const TBodySpec &shape = b.shape();
    for (int i = 0; i < shape.count; ++i)
        if (const TField<R> *f = FieldFor(fields, shape.keys[i].key))
            b.put(QLatin1StringView(shape.keys[i].key), FieldValue(*f, rec));
}

// ---- the key tables, one per record ----

const std::vector<TField<TMeInfo>> &UserFields()
{
    using U = TMeInfo;
    // Key spelling is exact, capitals included: "OnlineTime" would not be found as "onlinetime".
    static const std::vector<TField<U>> f = {
        {"userid", &U::UserId}, {"deptid", &U::Deptid}, {"usertype", &U::UserType}, {"sex", &U::Sex},
        {"nickname", &U::NickName}, {"phonenum", &U::PhoneNum}, {"isonline", &U::IsOnline},
        {"getcms", &U::IsGetCms}, {"belong", &U::Belong}, {"ifopen", &U::IfOpen},
        {"fromuseribteach", &U::IBTeach}, {"iboperid", &U::IBOperID}, {"vipsdate", &U::Vipsdate},
        {"vipedate", &U::Vipedate}, {"logindate", &U::Logindate}, {"OnlineTime", &U::OnlineTime},
        {"opername", &U::OperName}, {"deptname", &U::DeptName}, {"enummodule", &U::EnumModule},
        {"userlist", &U::UserList}, {"phonemescount", &U::PhoneMesCount}, {"oauth_token", &U::oauth_token},
        {"oauth_token_secret", &U::oauth_token_secret}, {"jifen", &U::Jifen}, {"money", &U::Money},
        {"role", &U::Role},
    };
    return f;
}

const std::vector<TField<TRoomItem>> &RoomFields()
{
    using R = TRoomItem;
    // Both "notice" and "roomnotice" lead to Notice. If a shape lists both, encoding writes the
    // same text twice, and decoding keeps the one listed later.
    static const std::vector<TField<R>> f = {
        {"roomid", &R::RoomID}, {"roomdeptid", &R::Deptid}, {"belong", &R::Belong},
        {"belongname", &R::BelongName}, {"roomname", &R::RoomName}, {"usercount", &R::UserCount},
        {"createtime", &R::CreateTime}, {"createuser", &R::CreateUser}, {"nickname", &R::NickName},
        {"roompwd", &R::RoomPwd}, {"needpwd", &R::NeedPwd}, {"roommark", &R::Mark},
        {"assistantlist", &R::AssistantList}, {"backlist", &R::BackList}, {"notice", &R::Notice},
        {"roomnotice", &R::Notice}, {"workuser", &R::WorkUser}, {"isonline", &R::IsCreateUserOnline},
        {"svbegintime", &R::SVBeginTime}, {"svendtime", &R::SVEndTime}, {"pvisits", &R::PVisits},
        {"ctype", &R::CType},
    };
    return f;
}

// Keys every item of a room or a talk shares.
template <class R>
std::vector<TField<R>> BaseFields()
{
    // The record types need no common base class, only members with these names; a type lacking
    // one fails to compile when WithBase is used on it.
    return {{"roomid", &R::RoomID}, {"deptid", &R::Deptid}, {"fromuser", &R::FromUser},
            {"fromusertype", &R::FromUserType}, {"fromnickname", &R::FromNickName},
            {"fromuseribteach", &R::FromUserIBTeach}, {"content", &R::Content}, {"font", &R::FontString},
            {"touser", &R::ToUser}, {"tousertype", &R::TouserType}, {"createdate", &R::CreateDate},
            {"Ishistory", &R::IsHistory}, {"kuaixun", &R::Kuaixun}, {"goodstype", &R::GoodsType}};
}

// Shared rows come first, and FieldFor stops at the first match, so a key in own cannot override a
// shared row of the same name.
template <class R>
std::vector<TField<R>> WithBase(std::initializer_list<TField<R>> own)
{
    std::vector<TField<R>> f = BaseFields<R>();
    f.insert(f.end(), own.begin(), own.end());
    return f;
}

const std::vector<TField<TMessageItem>> &MessageFields()
{
    using M = TMessageItem;
    // Fourteen shared rows and these two make sixteen.
    static const std::vector<TField<M>> f = WithBase<M>({{"imgdata", &M::ImgData}, {"isalone", &M::IsAlone}});
    return f;
}

// The shared rows remain, so "fromuser" and "userid" both reach FromUser; the shape of the body
// decides which of them is used.
const std::vector<TField<TOrderItem>> &OrderFields()
{
    using O = TOrderItem;
    // An instruction request names its sender "userid" and "usertype".
    static const std::vector<TField<O>> f = WithBase<O>({{"hidestr", &O::HideString}, {"flag", &O::Flag},
                                                         {"userid", &O::FromUser}, {"usertype", &O::FromUserType}});
    return f;
}

const std::vector<TField<TPhoneMesItem>> &PhoneFields()
{
    using P = TPhoneMesItem;
    static const std::vector<TField<P>> f = WithBase<P>({{"touserlist", &P::ToUserList}, {"senddate", &P::SendDate},
                                                         {"isontime", &P::IsOnTime}, {"phonenum", &P::PhoneNum},
                                                         {"smscount", &P::SMSCount}});
    return f;
}

// Music steps name the sender "userid" and "usertype".
const std::vector<TField<TMusicItem>> &MusicFields()
{
    using M = TMusicItem;
    // Lookup is by exact text, so "postion" has to match the catalogue letter for letter. Changing
    // it on one side alone would drop the field without an error.
    static const std::vector<TField<M>> f = {
        {"roomid", &M::RoomID}, {"deptid", &M::Deptid}, {"usertype", &M::FromUserType},
        {"userid", &M::FromUser}, {"fromnickname", &M::FromNickName}, {"musicfilename", &M::FileName},
        {"musicplaytype", &M::PlayType}, {"isloop", &M::IsLoop}, {"postion", &M::Postion}};
    return f;
}

const std::vector<TField<TFileItem>> &FileFields()
{
    using F = TFileItem;
    // Both "id" and "fileid" fill ID, so bodies using either name share this table.
    static const std::vector<TField<F>> f = {
        {"id", &F::ID}, {"fileid", &F::ID}, {"userid", &F::UserId}, {"filename", &F::FileName},
        {"filesize", &F::FileSize}, {"savename", &F::SaveName}, {"date", &F::Date}, {"pwd", &F::Pwd},
        {"mark", &F::Mark}, {"isok", &F::IsOk}};
    return f;
}

} // namespace

// The second argument is the name of a table function, which the generated code calls. A new
// record type needs its table, a line below and the two declarations in the header.
#define KIRUNE_CODEC(Record, fields)                                                            \
    void Decode(const TBodyReader &r, Record &rec) { DecodeBy(fields(), r.shape(), r.json(), rec); } \
    void Encode(TBodyBuilder &b, const Record &rec) { EncodeBy(fields(), b, rec); }

KIRUNE_CODEC(TMeInfo, UserFields)
KIRUNE_CODEC(TRoomItem, RoomFields)
KIRUNE_CODEC(TMessageItem, MessageFields)
KIRUNE_CODEC(TOrderItem, OrderFields)
KIRUNE_CODEC(TPhoneMesItem, PhoneFields)
KIRUNE_CODEC(TMusicItem, MusicFields)
KIRUNE_CODEC(TFileItem, FileFields)
#undef KIRUNE_CODEC

void DecodeFriend(const TJsonReader &element, TMeInfo &u)
{
    // A list element is not a command body with a shape of its own, so the shape is given here
    // directly. Fields outside it keep what the record already held.
    DecodeBy(UserFields(), &shapes::Friend(), element, u);
}

} // namespace kirune
