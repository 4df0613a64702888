#include "RecordJson.h"

namespace kirune {

namespace {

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

} // namespace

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
    o.insert(QStringLiteral("SVBeginTime"), qint64(r.SVBeginTime));
    o.insert(QStringLiteral("SVEndTime"), qint64(r.SVEndTime));
    o.insert(QStringLiteral("PVisits"), r.PVisits);
    o.insert(QStringLiteral("CType"), r.CType);
    o.insert(QStringLiteral("IsHaveCourse"), r.IsHaveCourse());
    return o;
}

QJsonObject RecordToJson(const TMessageItem &m)
{
    QJsonObject o;
    putBase(o, m);
    o.insert(QStringLiteral("ImgData"), m.ImgData);
    o.insert(QStringLiteral("IsAlone"), m.IsAlone);
    return o;
}

QJsonObject RecordToJson(const TOrderItem &x)
{
    QJsonObject o;
    putBase(o, x);
    o.insert(QStringLiteral("HideString"), x.HideString);
    o.insert(QStringLiteral("Flag"), x.Flag);
    return o;
}

QJsonObject RecordToJson(const TPhoneMesItem &p)
{
    QJsonObject o;
    putBase(o, p);
    o.insert(QStringLiteral("ToUserList"), p.ToUserList);
    o.insert(QStringLiteral("SendDate"), p.SendDate);
    o.insert(QStringLiteral("IsOnTime"), p.IsOnTime);
    o.insert(QStringLiteral("IsSendOk"), p.IsSendOk);
    o.insert(QStringLiteral("PhoneNum"), p.PhoneNum);
    o.insert(QStringLiteral("SMSCount"), p.SMSCount);
    return o;
}

QJsonObject RecordToJson(const TMusicItem &m)
{
    QJsonObject o;
    putBase(o, m);
    o.insert(QStringLiteral("PlayType"), int(m.PlayType));
    o.insert(QStringLiteral("FileName"), m.FileName);
    o.insert(QStringLiteral("IsLoop"), m.IsLoop);
    o.insert(QStringLiteral("Postion"), m.Postion);
    return o;
}

QJsonObject RecordToJson(const TFileItem &f)
{
    QJsonObject o;
    o.insert(QStringLiteral("ID"), f.ID);
    o.insert(QStringLiteral("FileName"), f.FileName);
    o.insert(QStringLiteral("FileSize"), f.FileSize);
    o.insert(QStringLiteral("SaveName"), f.SaveName);
    o.insert(QStringLiteral("UserId"), f.UserId);
    o.insert(QStringLiteral("IsOk"), f.IsOk);
    o.insert(QStringLiteral("Mark"), f.Mark);
    o.insert(QStringLiteral("Date"), f.Date);
    return o;
}

} // namespace kirune
