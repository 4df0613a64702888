#pragma once
// The plain records every subsystem of the client passes around: users, rooms, the
// items shown in a room or a talk, pictures and shared files. Every record
// starts with empty texts, zero numbers and false flags.
#include "core/Enums.h"

#include <QDateTime>
#include <QString>

namespace kirune {

// Display name of a user type; empty text for any other value.
QString UserTypeName(int type);

// State of a music broadcast, carried as its ordinal in "musicplaytype".
enum TPlayType : int { PT_Play = 0, PT_Pause = 1, PT_Resume = 2, PT_Stop = 3 };

// Kind of item in a room's display.
enum TInfoType : int {
    IT_PubMes = 0,
    IT_AloneMes = 1,
    IT_ZhiLin = 2,
    IT_Notice = 3,
    IT_UserLogin = 4,
    IT_UserLogout = 5,
};

// A user: the logged-in user (the application client's MeInfo) or any other
// user the client knows.
struct TMeInfo {
    QString UserId;
    QString NickName;
    QString OperName;
    QString UserPwd;
    int UserType = 0;
    bool IBTeach = false;
    QString IBOperID;
    QString Vipsdate;
    QString Vipedate;
    QString Logindate;
    double OnlineTime = 0.0;
    int Sex = 0;
    QString Deptid;
    QString DeptName;
    QString Belong;
    bool IfOpen = false;
    QString EnumModule;
    QString PhoneNum;
    QString UserList;
    bool IsOnline = false;
    bool NoDisturb = false;
    int PhoneMesCount = 0;
    bool IsGetCms = false;
    bool IsWaitGetCms = false;
    QDateTime HeartbeatDate;
    QString Seconds;
    QString oauth_token;
    QString oauth_token_secret;
    int Jifen = 0;
    int Money = 0;
    QString Role;
};

// Seconds since 1970-01-01 00:00:00 counted in local time (no time-zone
// conversion), rounded to the nearest second with halves to the even second.
qint64 LocalEpochSeconds(const QDateTime &localNow);

struct TRoomItem {
    int RoomID = 0;
    QString Deptid;
    QString Belong;
    QString BelongName;
    QString RoomName;
    int UserCount = 0;
    QString CreateTime;
    QString CreateUser;
    QString NickName;
    int CreateUserID = 0;
    QString RoomPwd;
    bool NeedPwd = false;
    QString Mark;
    QString AssistantList;
    QString BackList;
    QString Notice;
    QString WorkUser;
    bool IsCreateUserOnline = false;
    quint32 SVBeginTime = 0;
    quint32 SVEndTime = 0;
    int PVisits = 0;
    bool Inbox = false;
    int CType = 0;

    // True while a course is running now (local clock).
    bool IsHaveCourse() const;
    // The same test against given clock readings (local epoch seconds): the
    // course has begun at `t` and not yet ended at `t2`.
    bool IsHaveCourseAt(qint64 t, qint64 t2) const
    {
        if (qint64(SVBeginTime) > t) return false;
        return qint64(SVEndTime) > t2;
    }
};

// Base of everything shown in a room or a talk.
struct TBaseInfoItem {
    virtual ~TBaseInfoItem() = default;
    int RoomID = 0;
    QString Deptid;
    QString FromUser;
    int FromUserType = 0;
    QString FromNickName;
    bool FromUserIBTeach = false;
    QString Content;
    QString FontString;
    QString ToUser;
    int TouserType = 0;
    QString CreateDate;
    bool IsHistory = false;
    QString Kuaixun;
    QString GoodsType;
};

struct TMessageItem : TBaseInfoItem {
    QString ImgData;
    bool IsAlone = false;
};

struct TOrderItem : TBaseInfoItem {
    QString HideString;
    int Flag = 0;
};

struct THintInfoItem : TBaseInfoItem {};

struct TPhoneMesItem : TBaseInfoItem {
    QString ToUserList;
    QString SendDate;
    bool IsOnTime = false;
    bool IsSendOk = false;
    QString PhoneNum;
    int SMSCount = 0;
};

struct TMusicItem : TBaseInfoItem {
    TPlayType PlayType = PT_Play;
    QString FileName;
    bool IsLoop = false;
    int Postion = 0;
};

struct TImageItem {
    QString Md5;
    QString ImgFile;
};

struct TFileItem {
    int ID = 0;
    QString FileName;
    qint64 FileSize = 0;
    QString SaveName;
    QString UserId;
    bool IsOk = false;
    QString Pwd;
    QString Mark;
    QString Date;
    bool IsHavePwd = false;
};

} // namespace kirune
