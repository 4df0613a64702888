/*
 * Turns records into JSON objects keyed by field name. Records derived from TBaseInfoItem go
 * through withBase, which writes the shared fields and then the record's own; TMeInfo, TRoomItem
 * and TFileItem have no such base and are filled field by field. Nothing is kept between calls.
 * The keys are literals, so renaming a member in Records.h leaves the JSON as it is, and a new
 * member shows up only once a line is added here.
 */
#include "RecordJson.h"

#include <initializer_list>
#include <utility>

namespace kirune {

namespace {

// Writes the fourteen fields of TBaseInfoItem. Message, order, phone message and music records all
// get them from here, so a change to a key changes the JSON of those four.
void putBase(QJsonObject &o, const TBaseInfoItem &b)
{
    o.insert(QStringLiteral("RoomID"), b.RoomID);
    o.insert(QStringLiteral("Deptid"), b.Deptid);
    o.insert(QStringLiteral("FromUser"), b.FromUser);
    o.insert(QStringLiteral("FromUserType"), b.FromUserType);
    o.insert(QStringLiteral("FromNickName"), b.FromNickName);
    o.insert(QStringLiteral("FromUserIBTeach"), b.FromUserIBTeach);
    o.insert(QStringLiteral("Content"), b.Content);
    o.insert(QStringLiteral("FontString"), b.FontString);
    o.insert(QStringLiteral("ToUser"), b.ToUser);
    o.insert(QStringLiteral("TouserType"), b.TouserType);
    o.insert(QStringLiteral("CreateDate"), b.CreateDate);
    o.insert(QStringLiteral("IsHistory"), b.IsHistory);
    o.insert(QStringLiteral("Kuaixun"), b.Kuaixun);
    o.insert(QStringLiteral("GoodsType"), b.GoodsType);
}

// The base fields and then the record's own.
QJsonObject withBase(const TBaseInfoItem &b, std::initializer_list<std::pair<QString, QJsonValue>> own)
{
    QJsonObject o;
    putBase(o, b);
    // insert replaces the value of a key that is already there, so an own field named like a base
    // field would win. The present records have no such clash.
    for (const auto &kv : own) o.insert(kv.first, kv.second);
    return o;
}

} // namespace

// Besides the secrets, HeartbeatDate is left out; it is a QDateTime, which would have to be turned
// into text first. Because fields are listed by hand, a new secret in TMeInfo stays out unless
// someone adds it.
QJsonObject RecordToJson(const TMeInfo &u)
{
    QJsonObject o;
    o.insert(QStringLiteral("UserId"), u.UserId);
    o.insert(QStringLiteral("NickName"), u.NickName);
    o.insert(QStringLiteral("OperName"), u.OperName);
    o.insert(QStringLiteral("UserType"), u.UserType);
    o.insert(QStringLiteral("IBTeach"), u.IBTeach);
    o.insert(QStringLiteral("IBOperID"), u.IBOperID);
    o.insert(QStringLiteral("Vipsdate"), u.Vipsdate);
    o.insert(QStringLiteral("Vipedate"), u.Vipedate);
    o.insert(QStringLiteral("Logindate"), u.Logindate);
    o.insert(QStringLiteral("OnlineTime"), u.OnlineTime);
    o.insert(QStringLiteral("Sex"), u.Sex);
    o.insert(QStringLiteral("Deptid"), u.Deptid);
    o.insert(QStringLiteral("DeptName"), u.DeptName);
    o.insert(QStringLiteral("Belong"), u.Belong);
    o.insert(QStringLiteral("IfOpen"), u.IfOpen);
    o.insert(QStringLiteral("EnumModule"), u.EnumModule);
    o.insert(QStringLiteral("PhoneNum"), u.PhoneNum);
    o.insert(QStringLiteral("UserList"), u.UserList);
    o.insert(QStringLiteral("IsOnline"), u.IsOnline);
    o.insert(QStringLiteral("NoDisturb"), u.NoDisturb);
    o.insert(QStringLiteral("PhoneMesCount"), u.PhoneMesCount);
    o.insert(QStringLiteral("IsGetCms"), u.IsGetCms);
    o.insert(QStringLiteral("IsWaitGetCms"), u.IsWaitGetCms);
    o.insert(QStringLiteral("Seconds"), u.Seconds);
    o.insert(QStringLiteral("Jifen"), u.Jifen);
    o.insert(QStringLiteral("Money"), u.Money);
    o.insert(QStringLiteral("Role"), u.Role);
    return o;
}

// RoomPwd, CreateUserID and Inbox are not written. NeedPwd is, so a reader still sees that flag
// without the password itself.
QJsonObject RecordToJson(const TRoomItem &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("RoomID"), r.RoomID);
    o.insert(QStringLiteral("Deptid"), r.Deptid);
    o.insert(QStringLiteral("Belong"), r.Belong);
    o.insert(QStringLiteral("BelongName"), r.BelongName);
    o.insert(QStringLiteral("RoomName"), r.RoomName);
    o.insert(QStringLiteral("UserCount"), r.UserCount);
    o.insert(QStringLiteral("CreateTime"), r.CreateTime);
    o.insert(QStringLiteral("CreateUser"), r.CreateUser);
    o.insert(QStringLiteral("NickName"), r.NickName);
    o.insert(QStringLiteral("NeedPwd"), r.NeedPwd);
    o.insert(QStringLiteral("Mark"), r.Mark);
    o.insert(QStringLiteral("AssistantList"), r.AssistantList);
    o.insert(QStringLiteral("BackList"), r.BackList);
    o.insert(QStringLiteral("Notice"), r.Notice);
    o.insert(QStringLiteral("WorkUser"), r.WorkUser);
    o.insert(QStringLiteral("IsCreateUserOnline"), r.IsCreateUserOnline);
    // QJsonValue has no constructor for quint32, so the call would be ambiguous without a cast.
    // qint64 holds the whole range: 4294967295 stays positive, where an int would turn it into -1.
    o.insert(QStringLiteral("SVBeginTime"), qint64(r.SVBeginTime));
    o.insert(QStringLiteral("SVEndTime"), qint64(r.SVEndTime));
    o.insert(QStringLiteral("PVisits"), r.PVisits);
    o.insert(QStringLiteral("CType"), r.CType);
    // Not a stored field but the result of a call that reads the clock, so the same record can
    // give true now and false later. Comparisons of whole objects have to allow for that.
    o.insert(QStringLiteral("IsHaveCourse"), r.IsHaveCourse());
    return o;
}

// The record is passed by reference as its base, so withBase reads the shared fields in place
// without slicing off a copy.
QJsonObject RecordToJson(const TMessageItem &m)
{
    return withBase(m, {{QStringLiteral("ImgData"), m.ImgData},
                        {QStringLiteral("IsAlone"), m.IsAlone}});
}

QJsonObject RecordToJson(const TOrderItem &x)
{
    return withBase(x, {{QStringLiteral("HideString"), x.HideString},
                        {QStringLiteral("Flag"), x.Flag}});
}

QJsonObject RecordToJson(const TPhoneMesItem &p)
{
    return withBase(p, {{QStringLiteral("ToUserList"), p.ToUserList},
                        {QStringLiteral("SendDate"), p.SendDate},
                        {QStringLiteral("IsOnTime"), p.IsOnTime},
                        {QStringLiteral("IsSendOk"), p.IsSendOk},
                        {QStringLiteral("PhoneNum"), p.PhoneNum},
                        {QStringLiteral("SMSCount"), p.SMSCount}});
}

QJsonObject RecordToJson(const TMusicItem &m)
{
    // Written as the ordinal, the form the enum's values are carried in: PT_Stop gives 3.
    return withBase(m, {{QStringLiteral("PlayType"), int(m.PlayType)},
                        {QStringLiteral("FileName"), m.FileName},
                        {QStringLiteral("IsLoop"), m.IsLoop},
                        {QStringLiteral("Postion"), m.Postion}});
}

// Pwd and IsHavePwd are both left out, so the JSON does not tell whether a file has a password.
QJsonObject RecordToJson(const TFileItem &f)
{
    QJsonObject o;
    o.insert(QStringLiteral("ID"), f.ID);
    o.insert(QStringLiteral("FileName"), f.FileName);
    // FileSize is a qint64 and is passed as one, so sizes above 2 GB keep their value.
    o.insert(QStringLiteral("FileSize"), f.FileSize);
    o.insert(QStringLiteral("SaveName"), f.SaveName);
    o.insert(QStringLiteral("UserId"), f.UserId);
    o.insert(QStringLiteral("IsOk"), f.IsOk);
    o.insert(QStringLiteral("Mark"), f.Mark);
    o.insert(QStringLiteral("Date"), f.Date);
    return o;
}

} // namespace kirune
