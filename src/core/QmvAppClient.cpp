#include "QmvAppClient.h"

#include "core/Log.h"
#include "core/Protocol.h"
#include "settings/Settings.h"

#include <QJsonArray>
#include <QPointer>

namespace kirune {

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QLatin1StringView K(const char *k) { return QLatin1StringView(k); }

// A file name without its folder, whichever separator the path uses.
QString WithoutFolder(const QString &path)
{
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

std::unique_ptr<TRoomItem> ReadRoomListEntry(const TBodyReader &r)
{
    auto room = std::make_unique<TRoomItem>();
    room->RoomID = r.integer(K("roomid"));
    room->CType = r.integer(K("ctype"));
    room->RoomName = r.text(K("roomname"));
    room->UserCount = r.integer(K("usercount"));
    room->CreateTime = r.text(K("createtime"));
    room->CreateUser = r.text(K("createuser"));
    room->NickName = r.text(K("nickname"));
    room->NeedPwd = r.boolean(K("needpwd"));
    room->RoomPwd = r.text(K("roompwd"));
    room->Mark = r.text(K("roommark"));
    room->Deptid = r.text(K("roomdeptid"));
    room->Belong = r.text(K("belong"));
    room->BelongName = r.text(K("belongname"));
    room->BackList = r.text(K("backlist"));
    room->AssistantList = r.text(K("assistantlist"));
    room->IsCreateUserOnline = r.boolean(K("isonline"));
    room->SVBeginTime = quint32(r.int64(K("svbegintime")));
    room->SVEndTime = quint32(r.int64(K("svendtime")));
    room->PVisits = r.integer(K("pvisits"));
    return room;
}

void ReadMusicItem(const TBodyReader &r, TMusicItem &m)
{
    m.RoomID = r.integer(K("roomid"));
    m.Deptid = r.text(K("deptid"));
    m.FromUserType = r.integer(K("usertype"));
    m.FromUser = r.text(K("userid"));
    m.FromNickName = r.text(K("fromnickname"));
    m.FileName = r.text(K("musicfilename"));
    const int t = r.integer(K("musicplaytype"));
    m.PlayType = (t >= PT_Play && t <= PT_Stop) ? TPlayType(t) : PT_Play;
    m.IsLoop = r.boolean(K("isloop"));
}

} // namespace

std::function<void(const QString &, const QString &)> TQmvAppClient::MessageBoxHook =
    [](const QString &text, const QString &caption) {
        qCWarning(lcCoreApp).noquote() << caption << text;
    };

QString ReceivedFrameLogLine(QStringView frame)
{
    return QStringLiteral("收到数据：") + MaskSecrets(frame);
}

TQmvAppClient::TQmvAppClient(QObject *parent) : QObject(parent), FMeInfo(std::make_unique<TMeInfo>())
{
    FQmvClient = new TQmvClient(this);
    FQmvClient->OnConnectEvent = [this](TQmvClient *, bool connected) { onConnectResult(connected); };
    FQmvClient->OnDisConnectEvent = [this](TQmvClient *) {
        if (OnDisConnect) OnDisConnect(this);
    };
    FQmvClient->OnReceiveDataSuccessEvent = [this](TQmvClient *, const QString &data) { Dispatch(data); };
    FQmvClient->SetMaxFrameBytes(TQZOption::MaxFrameBytes());

    FSilenceSeconds = TQZOption::SilenceSeconds();
    FHeartbeatTimer.setInterval(TQZOption::HeartbeatMs());
    FHeartbeatTimer.setSingleShot(false);
    connect(&FHeartbeatTimer, &QTimer::timeout, this, &TQmvAppClient::HeartbeatTick);
}

TQmvAppClient::~TQmvAppClient()
{
    FHeartbeatTimer.stop();
    if (FQmvClient) {
        FQmvClient->OnConnectEvent = nullptr;
        FQmvClient->OnDisConnectEvent = nullptr;
        FQmvClient->OnReceiveDataSuccessEvent = nullptr;
        FQmvClient->OnReceiveDataErrorEvent = nullptr;
        FQmvClient->DisConnect();
        delete FQmvClient;
        FQmvClient = nullptr;
    }
    // The friend list goes with its member, without signals to readers that may be gone.
}

// ---------------------------------------------------------------- address

QString TQmvAppClient::Host() const
{
    if (!FServerHost.isEmpty()) return FServerHost;
    return TQZOption::Host();
}

int TQmvAppClient::Port() const
{
    if (FServerPort > 0) return FServerPort;
    return TQZOption::Port();
}

void TQmvAppClient::SetServer(const QString &host, int port)
{
    FServerHost = host;
    FServerPort = port;
}

void TQmvAppClient::ClearServer()
{
    FServerHost.clear();
    FServerPort = 0;
}

// ---------------------------------------------------------------- connection

void TQmvAppClient::Login()
{
    FIsTimeOut = false;
    if (!FQmvClient->Connected()) {
        FQmvClient->SetHost(Host());
        FQmvClient->SetPort(Port());
        FQmvClient->Connect();
    }
    FQmvClient->ClearAllData();
    ++FSendGeneration; // a delayed request made before this login is dropped too
    sendBody(CMD_Login, (TBodyBuilder(CMD_Login, TDir::ToServer) << FMeInfo->UserId << FMeInfo->UserPwd).toString());
}

void TQmvAppClient::DisConnect()
{
    ++FSendGeneration;
    FQmvClient->DisConnect();
}

void TQmvAppClient::Connect()
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_JoinRoomService, (TBodyBuilder(CMD_JoinRoomService, TDir::ToServer)
                                   << me.UserId << me.Sex << me.UserPwd << me.UserType << me.Deptid)
                                      .toString());
}

void TQmvAppClient::SendData(const QString &AData)
{
    FQmvClient->SendData(AData);
}

void TQmvAppClient::sendBody(int number, const QString &body)
{
    FQmvClient->SendData(BuildEnvelope(number, body));
}

void TQmvAppClient::onConnectResult(bool connected)
{
    if (connected) return;
    FQmvClient->DisConnect();
    if (OnConnect) OnConnect(this, false);
}

// ---------------------------------------------------------------- requests

#define KIRUNE_REQUEST(cmd) TBodyBuilder(cmd, TDir::ToServer)

void TQmvAppClient::CreateRoom(const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                               const QString &vRoomNotice, const QString &vUserID, const QString &vDeptID,
                               const QString &vBelong, const QString &vCType)
{
    sendBody(CMD_CreateRoom, (KIRUNE_REQUEST(CMD_CreateRoom) << vRoomName << vRoomPwd << vUserID << vDeptID << vRoomMark
                                                             << vRoomNotice << vBelong << vCType << FMeInfo->UserId)
                                 .toString());
}

void TQmvAppClient::EditRoom(int vRoomID, const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                             const QString &vBelong, const QString &vCType, const QString &vDeptID,
                             const QString &vCreateUser)
{
    sendBody(CMD_EditRoom, (KIRUNE_REQUEST(CMD_EditRoom) << vRoomID << vRoomName << vRoomPwd << vRoomMark << vDeptID
                                                         << vCreateUser << vBelong << vCType)
                               .toString());
}

void TQmvAppClient::DeleteRoom(int vRoomID, const QString &vCreateUser)
{
    sendBody(CMD_DeleteRoom,
             (KIRUNE_REQUEST(CMD_DeleteRoom) << vRoomID << FMeInfo->Deptid << FMeInfo->UserId << vCreateUser).toString());
}

void TQmvAppClient::EnterRoom(const QString &vDeptID, int vRoomID, const QString &vRoomCreateUser,
                              const QString &vRoomPwd, const QString &vBelong, const QString &vAssistantList)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_EnterRoom, (KIRUNE_REQUEST(CMD_EnterRoom) << me.UserId << me.NickName << me.UserPwd << me.UserType
                                                           << vDeptID << me.Sex << vRoomID << vRoomPwd
                                                           << vRoomCreateUser << vBelong << vAssistantList)
                                .toString());
}

void TQmvAppClient::ExitRoom(int vRoomID, const QString &vRoomCreateUser, const QString &vDeptID)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_ExitRoom, (KIRUNE_REQUEST(CMD_ExitRoom) << me.UserId << me.NickName << me.UserType << vRoomID
                                                         << vDeptID << vRoomCreateUser)
                               .toString());
}

void TQmvAppClient::SendMes(const TMessageItem &m)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_RoomMessage, (KIRUNE_REQUEST(CMD_RoomMessage)
                               << m.Deptid << m.RoomID << me.UserType << me.IBTeach << me.UserId << me.NickName
                               << m.TouserType << m.ToUser << m.Content << m.FontString << m.IsAlone << m.ImgData
                               << m.Kuaixun << m.GoodsType)
                                  .toString());
}

void TQmvAppClient::SendCmd(const TOrderItem &o)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_Instruction, (KIRUNE_REQUEST(CMD_Instruction) << o.RoomID << o.Deptid << int(USER_Expert) << me.UserId
                                                               << me.NickName << o.Content << o.FontString
                                                               << o.HideString << o.GoodsType)
                                  .toString());
}

void TQmvAppClient::SendNotice(int RoomID, int NoticeType, const QString &Content)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_Notice, (KIRUNE_REQUEST(CMD_Notice) << me.Deptid << me.UserId << me.UserType << RoomID << NoticeType
                                                     << Content)
                             .toString());
}

void TQmvAppClient::KickUser(int RoomID, const QString &UserID, const QString &DeptId)
{
    sendBody(CMD_KickUser,
             (KIRUNE_REQUEST(CMD_KickUser) << DeptId << (UserID + QLatin1Char('|')) << RoomID).toString());
}

void TQmvAppClient::SetAssistant(int RoomID, const QString &UserID, const QString &DeptId)
{
    sendBody(CMD_SetAssistant,
             (KIRUNE_REQUEST(CMD_SetAssistant) << DeptId << (UserID + QLatin1Char('|')) << RoomID).toString());
}

void TQmvAppClient::ChageBackList(int RoomID, const QString &BackList, const QString &DeptId)
{
    sendBody(CMD_ChangeBackList, (KIRUNE_REQUEST(CMD_ChangeBackList) << DeptId << BackList << RoomID).toString());
}

void TQmvAppClient::ChageAssistant(int RoomID, const QString &AssistantList, const QString &DeptId)
{
    sendBody(CMD_ChangeAssistant,
             (KIRUNE_REQUEST(CMD_ChangeAssistant) << DeptId << AssistantList << RoomID).toString());
}

void TQmvAppClient::SendImageUploadEnd(int vRoomID, const QString &vMd5FileName)
{
    sendBody(CMD_RoomImageUploaded, (KIRUNE_REQUEST(CMD_RoomImageUploaded) << vRoomID << vMd5FileName).toString());
}

void TQmvAppClient::SendIMImageUploadEnd(const QString &vUserID, const QString &vMd5FileName)
{
    sendBody(CMD_ImImageUploaded,
             (KIRUNE_REQUEST(CMD_ImImageUploaded) << FMeInfo->UserId << vUserID << vMd5FileName).toString());
}

void TQmvAppClient::SendIMMessage(const TMessageItem &m)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_ImMessage, (KIRUNE_REQUEST(CMD_ImMessage) << me.UserType << me.UserId << me.NickName << m.TouserType
                                                           << m.ToUser << m.Content << m.FontString << m.ImgData)
                                .toString());
}

void TQmvAppClient::SendPhoneMessage(const TPhoneMesItem &p)
{
    const TMeInfo &me = *FMeInfo;
    const QString content = me.NickName + QLatin1Char('[') + me.UserId + QLatin1String("]:") + p.Content;
    sendBody(CMD_PhoneMessage, (KIRUNE_REQUEST(CMD_PhoneMessage) << me.UserType << me.UserId << me.NickName
                                                                 << p.ToUserList << content << p.IsOnTime << p.SendDate)
                                   .toString());
}

void TQmvAppClient::SetNoDisturb(bool IsAllowDisturb)
{
    sendBody(CMD_NoDisturb,
             (KIRUNE_REQUEST(CMD_NoDisturb) << FMeInfo->Deptid << FMeInfo->UserId << IsAllowDisturb).toString());
}

void TQmvAppClient::DisConnectUser(const QString &UserID, const QString &reason)
{
    sendBody(CMD_ForceOffline, (KIRUNE_REQUEST(CMD_ForceOffline) << UserID << reason).toString());
}

void TQmvAppClient::AddFileShare(const TFileItem &f)
{
    sendBody(CMD_AddFileShare, (KIRUNE_REQUEST(CMD_AddFileShare) << FMeInfo->UserId << WithoutFolder(f.FileName)
                                                                 << f.FileSize << f.SaveName << f.Pwd << f.Mark
                                                                 << f.IsOk << f.Date)
                                   .toString());
}

void TQmvAppClient::EditFileShare(int ID, const QString &FileName, const QString &Pwd, const QString &Mark)
{
    sendBody(CMD_EditFileShare,
             (KIRUNE_REQUEST(CMD_EditFileShare) << FMeInfo->UserId << ID << FileName << Pwd << Mark).toString());
}

void TQmvAppClient::DelFileShare(int ID, const QString &SaveName)
{
    sendBody(CMD_DelFileShare, (KIRUNE_REQUEST(CMD_DelFileShare) << FMeInfo->UserId << SaveName << ID).toString());
}

void TQmvAppClient::FileUpEnd(int ID)
{
    sendBody(CMD_FileUpEnd, (KIRUNE_REQUEST(CMD_FileUpEnd) << FMeInfo->UserId << ID).toString());
}

void TQmvAppClient::GetShareFileList(const QString &UserID)
{
    const QString body = (KIRUNE_REQUEST(CMD_GetFileList) << UserID).toString();
    if (FFileListDelayMs <= 0) {
        sendBody(CMD_GetFileList, body);
        return;
    }
    // The server wants a moment after a change before it lists again; wait on
    // a timer instead of holding the window. A Login or DisConnect in between
    // drops the request as it drops every queued frame.
    const quint64 generation = FSendGeneration;
    QPointer<TQmvAppClient> self(this);
    QTimer::singleShot(FFileListDelayMs, this, [this, self, generation, body] {
        if (self && generation == FSendGeneration) sendBody(CMD_GetFileList, body);
    });
}

void TQmvAppClient::GetCmdCms(const QString &expertid, bool IsGetCMs)
{
    sendBody(CMD_GetCmdCms, (KIRUNE_REQUEST(CMD_GetCmdCms) << expertid << IsGetCMs).toString());
}

void TQmvAppClient::GetBox(int roomid, const QString &operid)
{
    sendBody(CMD_GetBox, (KIRUNE_REQUEST(CMD_GetBox) << roomid << operid).toString());
}

void TQmvAppClient::GetSeconds(const QString &operid)
{
    sendBody(CMD_GetSeconds, (KIRUNE_REQUEST(CMD_GetSeconds) << operid).toString());
}

void TQmvAppClient::PlayMusic(const TMusicItem &m)
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_MusicPlay, (KIRUNE_REQUEST(CMD_MusicPlay) << m.RoomID << m.Deptid << me.UserType << me.UserId
                                                           << me.NickName << m.FileName << int(m.PlayType) << m.IsLoop)
                                .toString());
}

void TQmvAppClient::SendMusicPositon(int RoomID, const QString &ToUserID)
{
    const TMeInfo &me = *FMeInfo;
    QString file;
    int state = PT_Stop;
    bool loop = false;
    int position = 0;
    if (FMusicPlay) {
        file = WithoutFolder(FMusicPlay->FileName());
        state = FMusicPlay->State();
        loop = FMusicPlay->IsLoop();
        position = FMusicPlay->Position();
    }
    sendBody(CMD_MusicPosition, (KIRUNE_REQUEST(CMD_MusicPosition) << ToUserID << RoomID << me.Deptid << me.UserType
                                                                   << me.UserId << me.NickName << file << state << loop
                                                                   << position)
                                    .toString());
}

void TQmvAppClient::Updateoauth_token(const QString &oauth_token, const QString &oauth_token_secret)
{
    FMeInfo->oauth_token = oauth_token;
    FMeInfo->oauth_token_secret = oauth_token_secret;
    sendBody(CMD_UpdateOauthToken,
             (KIRUNE_REQUEST(CMD_UpdateOauthToken) << FMeInfo->UserId << oauth_token << oauth_token_secret).toString());
}

void TQmvAppClient::SendHeartbeat()
{
    sendBody(CMD_Heartbeat, (KIRUNE_REQUEST(CMD_Heartbeat) << FMeInfo->Deptid << FMeInfo->UserId
                                                           << now().toString(kDateTimeFormat))
                                .toString());
}

void TQmvAppClient::RequestFriendList()
{
    sendBody(CMD_FriendList, (KIRUNE_REQUEST(CMD_FriendList) << FMeInfo->UserId).toString());
}

#undef KIRUNE_REQUEST

// ---------------------------------------------------------------- friend list

void TQmvAppClient::AddFriendInfo(std::unique_ptr<TMeInfo> UserInfo)
{
    FFriendList.Add(std::move(UserInfo));
}

void TQmvAppClient::ClearFriendList()
{
    FFriendList.Clear();
}

namespace {
std::optional<TMeInfo> CopyOf(const TMeInfo *u)
{
    return u ? std::optional<TMeInfo>(*u) : std::nullopt;
}
} // namespace

std::optional<TMeInfo> TQmvAppClient::FindFriendInfoByID(const QString &UserID) const
{
    return CopyOf(FFriendList.Find(UserID));
}

std::optional<TMeInfo> TQmvAppClient::FindFriendInfoByNum(const QString &PhoneNum) const
{
    return CopyOf(FFriendList.FindByNum(PhoneNum));
}

int TQmvAppClient::FriendCount() const
{
    return FFriendList.Count();
}

std::optional<TMeInfo> TQmvAppClient::FriendAt(int index) const
{
    if (index < 0 || index >= FFriendList.Count()) return std::nullopt;
    return FFriendList.At(index);
}

int TQmvAppClient::GetOnlieUserCountByType(int AUserType) const
{
    return FFriendList.OnlineCount(AUserType);
}

// ---------------------------------------------------------------- heartbeat

void TQmvAppClient::HeartbeatTick()
{
    FHeartbeatTimer.stop();
    QPointer<TQmvAppClient> self(this);
    SendHeartbeat();
    const QDateTime last = FMeInfo->HeartbeatDate;
    const qint64 secs = last.isValid() ? qAbs(last.msecsTo(now())) / 1000 : std::numeric_limits<qint64>::max();
    const bool alive = secs <= FSilenceSeconds;
    if (OnHeartbeat) OnHeartbeat(this, alive ? FQmvClient->Connected() : false);
    if (self) FHeartbeatTimer.start();
}

// ---------------------------------------------------------------- dispatch

void TQmvAppClient::readLoginAnswer(const TJsonReader &json)
{
    const TBodyReader r(FindBodySpec(CMD_Login, TDir::ToClient), json);
    TMeInfo &me = *FMeInfo;
    me.Deptid = r.text(K("deptid"));
    me.Belong = r.text(K("belong"));
    me.IfOpen = r.boolean(K("ifopen"));
    me.UserType = r.integer(K("usertype"));
    me.IBTeach = r.boolean(K("fromuseribteach"));
    me.IBOperID = r.text(K("iboperid"));
    me.Vipsdate = r.text(K("vipsdate"));
    me.Vipedate = r.text(K("vipedate"));
    me.Logindate = r.text(K("logindate"));
    me.OnlineTime = r.real(K("OnlineTime"));
    me.Sex = r.integer(K("sex"));
    me.NickName = r.text(K("nickname"));
    me.OperName = r.text(K("opername"));
    me.DeptName = r.text(K("deptname"));
    me.EnumModule = r.text(K("enummodule"));
    me.PhoneNum = r.text(K("phonenum"));
    me.UserList = r.text(K("userlist"));
    me.PhoneMesCount = r.integer(K("phonemescount"));
    me.oauth_token = r.text(K("oauth_token"));
    me.oauth_token_secret = r.text(K("oauth_token_secret"));
    me.Jifen = r.integer(K("jifen"));
    me.Money = r.integer(K("money"));
    me.Role = r.text(K("role"));

    systemappkey = r.text(K("systemappkey"));
    systemappsecret = r.text(K("systemappsecret"));
    systemoauth_token = r.text(K("systemoauth_token"));
    systemoauth_token_secret = r.text(K("systemoauth_token_secret"));
    Fsystemnotice = r.text(K("systemnotice"));
    Fdeptnotice = r.text(K("deptnotice"));
    Fnotice = r.text(K("fnotice"));
    FStockUrl = r.text(K("stockurl"));
    FFuturesUrl = r.text(K("futuresurl"));
    FGlobalUrl = r.text(K("globalurl"));
    FSysTime = r.text(K("systime"));
    FFtpHost = r.text(K("ftphost"));
    FFtpPort = r.integer(K("ftpport"));
    FFtpUser = r.text(K("ftpuser"));
    FFtpPwd = r.text(K("ftppwd"));
    FFtpRootDir = r.text(K("ftprootdir"));
    FImageWebRoot = r.text(K("imagewebroot"));
    FFileWebRoot = r.text(K("filewebroot"));
    Ffriendlistwebroot = r.text(K("friendlistwebroot"));
}

QDateTime TQmvAppClient::frameTime()
{
    if (Clock) return Clock();
    if (!FFrameTimeAge.isValid() || FFrameTimeAge.elapsed() >= 100) {
        FFrameTime = QDateTime::currentDateTime();
        FFrameTimeAge.start();
    }
    return FFrameTime;
}

void TQmvAppClient::Dispatch(const QString &frame)
{
    if (lcCoreFrames().isDebugEnabled())
        qCDebug(lcCoreFrames).noquote() << ReceivedFrameLogLine(frame);
    if (FIsTimeOut) return;
    FMeInfo->HeartbeatDate = frameTime();

    TEnvelope env;
    if (!ParseEnvelope(frame, env)) return;
    const int number = env.number;
    const TBodySpec *shape = FindBodySpec(number, TDir::ToClient);
    if (!shape) return; // numbers the client does not understand

    // Work for an event nobody listens to is skipped (the "always" rows act anyway).
    auto body = [&]() {
        TJsonReader j;
        TJsonReader::parse(env.body, j);
        return TBodyReader(shape, std::move(j));
    };
    auto t = [](const TBodyReader &r, const char *k) { return r.text(K(k)); };
    auto i = [](const TBodyReader &r, const char *k) { return r.integer(K(k)); };
    auto b = [](const TBodyReader &r, const char *k) { return r.boolean(K(k)); };

    switch (number) {
    case CMD_Heartbeat:
        FMeInfo->HeartbeatDate = frameTime();
        break;
    case CMD_JoinRoomService: {
        const bool ok = b(body(), "ok");
        if (!ok) FQmvClient->DisConnect();
        if (OnConnect) OnConnect(this, ok);
        break;
    }
    case CMD_CreateRoom: {
        if (!OnCreateRoom) break;
        const TBodyReader r = body();
        if (b(r, "ok")) {
            auto room = std::make_unique<TRoomItem>();
            room->RoomID = i(r, "roomid");
            room->Belong = t(r, "belong");
            room->BelongName = t(r, "belongname");
            room->CType = i(r, "ctype");
            room->RoomName = t(r, "roomname");
            room->UserCount = 0;
            room->CreateTime = t(r, "createtime");
            room->CreateUser = t(r, "userid");
            room->NickName = t(r, "nickname");
            room->NeedPwd = b(r, "needpwd");
            room->Mark = t(r, "roommark");
            room->Notice = t(r, "roomnotice");
            room->Deptid = t(r, "roomdeptid");
            room->WorkUser = t(r, "workuser");
            OnCreateRoom(this, std::move(room), QString());
        } else {
            OnCreateRoom(this, nullptr, t(r, "errorinfo"));
        }
        break;
    }
    case CMD_DeleteRoom:
        if (OnDeleteRoom) {
            const TBodyReader r = body();
            OnDeleteRoom(this, t(r, "userid"), b(r, "ok"), i(r, "roomid"));
        }
        break;
    case CMD_EnterRoom: {
        if (!OnEnterRoom) break;
        const TBodyReader r = body();
        TRoomItem room;
        room.RoomID = i(r, "roomid");
        if (b(r, "ok")) {
            auto user = std::make_unique<TMeInfo>();
            user->UserId = t(r, "userid");
            user->NickName = t(r, "username");
            user->UserType = i(r, "usertype");
            user->Sex = i(r, "sex");
            room.Deptid = t(r, "roomdeptid");
            room.Belong = t(r, "belong");
            room.CreateUser = t(r, "createuser");
            room.AssistantList = t(r, "assistantlist");
            room.BackList = t(r, "backlist");
            room.Notice = t(r, "notice");
            room.IsCreateUserOnline = b(r, "isonline");
            room.UserCount = i(r, "usercount");
            room.PVisits = i(r, "pvisits");
            OnEnterRoom(this, std::move(user), room, true, t(r, "info"));
        } else {
            OnEnterRoom(this, nullptr, room, false, t(r, "info"));
        }
        break;
    }
    case CMD_RoomMessage: {
        if (!OnRecMes) break;
        const TBodyReader r = body();
        TMessageItem m;
        m.RoomID = i(r, "roomid");
        m.Deptid = t(r, "deptid");
        m.FromUser = t(r, "fromuser");
        m.ToUser = t(r, "touser");
        m.FromUserType = i(r, "fromusertype");
        m.FromUserIBTeach = b(r, "fromuseribteach");
        m.FromNickName = t(r, "fromnickname");
        m.CreateDate = t(r, "createdate");
        m.Content = t(r, "content");
        m.FontString = t(r, "font");
        m.ImgData = t(r, "imgdata");
        m.IsAlone = b(r, "isalone");
        m.IsHistory = b(r, "Ishistory");
        OnRecMes(this, m);
        break;
    }
    case CMD_Instruction: {
        if (!OnRecCmd) break;
        const TBodyReader r = body();
        TOrderItem o;
        o.RoomID = i(r, "roomid");
        o.Deptid = t(r, "deptid");
        o.FromUser = t(r, "fromuser");
        o.CreateDate = t(r, "createdate");
        o.Content = t(r, "content");
        o.FontString = t(r, "font");
        o.HideString = t(r, "hidestr");
        o.IsHistory = b(r, "Ishistory");
        o.Flag = i(r, "flag");
        OnRecCmd(this, o);
        break;
    }
    case CMD_Notice:
        if (OnRecNotice) {
            const TBodyReader r = body();
            OnRecNotice(this, i(r, "roomid"), i(r, "noticetype"), t(r, "content"));
        }
        break;
    case CMD_RoomList: {
        if (!OnAddRoomItem) break;
        const TBodyReader r = body();
        const QJsonArray list = r.json().array(K("roomlist"));
        QPointer<TQmvAppClient> self(this);
        for (const QJsonValue &v : list) {
            const TBodyReader e(&shapes::RoomListEntry(), TJsonReader(v.toObject()));
            if (!OnAddRoomItem || !self) break;
            OnAddRoomItem(this, ReadRoomListEntry(e));
        }
        break;
    }
    case CMD_SetAssistant:
        if (OnSetAssistant) {
            const TBodyReader r = body();
            OnSetAssistant(this, i(r, "roomid"), t(r, "userid"), t(r, "deptid"));
        }
        break;
    case CMD_RoomUserList:
        if (OnAddRoomUserItem) {
            const TBodyReader r = body();
            if (b(r, "ok"))
                OnAddRoomUserItem(this, i(r, "roomid"), true, t(r, "data"));
            else
                OnAddRoomUserItem(this, i(r, "roomid"), false, QString());
        }
        break;
    case CMD_ExitRoom:
        if (OnExitRoom) {
            const TBodyReader r = body();
            OnExitRoom(this, i(r, "roomid"), i(r, "usertype"), i(r, "usercount"), t(r, "userid"), t(r, "nickname"));
        }
        break;
    case CMD_EditRoom: {
        if (!OnEditRoom) break;
        const TBodyReader r = body();
        if (b(r, "ok")) {
            TRoomItem room;
            room.RoomID = i(r, "roomid");
            room.Belong = t(r, "belong");
            room.BelongName = t(r, "belongname");
            room.CType = i(r, "ctype");
            room.RoomName = t(r, "roomname");
            room.NeedPwd = b(r, "needpwd");
            room.RoomPwd = t(r, "roompwd");
            room.Mark = t(r, "roommark");
            OnEditRoom(this, &room, QString());
        } else {
            OnEditRoom(this, nullptr, t(r, "errorinfo"));
        }
        break;
    }
    case CMD_KickUser:
        if (OnKickUser) {
            const TBodyReader r = body();
            OnKickUser(this, i(r, "roomid"), t(r, "userid"), t(r, "deptid"));
        }
        break;
    case CMD_ChangeBackList:
        if (OnChageBackList) {
            const TBodyReader r = body();
            OnChageBackList(this, i(r, "roomid"), t(r, "backlist"), t(r, "deptid"));
        }
        break;
    case CMD_ChangeAssistant:
        if (OnChageAssistant) {
            const TBodyReader r = body();
            OnChageAssistant(this, i(r, "roomid"), t(r, "assistant"), t(r, "deptid"));
        }
        break;
    case CMD_RoomImageUploaded:
        if (OnImageUploadEnd) {
            const TBodyReader r = body();
            OnImageUploadEnd(this, i(r, "roomid"), t(r, "md5filename"));
        }
        break;
    case CMD_Login: {
        FMeInfo->HeartbeatDate = frameTime();
        if (!FHeartbeatTimer.isActive()) FHeartbeatTimer.start();
        const TBodyReader r = body();
        const int errorid = i(r, "errorid");
        if (errorid == 0) {
            readLoginAnswer(r.json());
            RequestFriendList();
        }
        if (OnLogin) OnLogin(this, errorid);
        break;
    }
    case CMD_ImMessage: {
        if (!OnRecImSendMes) break;
        const TBodyReader r = body();
        TMessageItem m;
        m.FromUser = t(r, "fromuser");
        m.ToUser = t(r, "touser");
        m.FromUserType = i(r, "fromusertype");
        m.FromNickName = t(r, "fromnickname");
        m.CreateDate = t(r, "createdate");
        m.Content = t(r, "content");
        m.FontString = t(r, "font");
        m.ImgData = t(r, "imgdata");
        OnRecImSendMes(this, m);
        break;
    }
    case CMD_PhoneMessage: {
        if (!OnRecPhoneMes) break;
        const TBodyReader r = body();
        const int count = i(r, "smscount");
        FMeInfo->PhoneMesCount = count;
        TPhoneMesItem p;
        p.IsSendOk = b(r, "ok");
        p.SMSCount = count;
        OnRecPhoneMes(this, p);
        break;
    }
    case CMD_FriendList: {
        if (!OnImFriendList) break;
        const TBodyReader r = body();
        FMeInfo->UserList = t(r, "friendlist");
        OnImFriendList(this, FMeInfo->UserList);
        break;
    }
    case CMD_ImImageUploaded:
        if (OnIMImageUploadEnd) {
            const TBodyReader r = body();
            OnIMImageUploadEnd(this, t(r, "fromuserid"), t(r, "touserid"), t(r, "md5filename"));
        }
        break;
    case CMD_UserState:
        if (OnUserState) {
            const TBodyReader r = body();
            OnUserState(this, i(r, "usertype"), i(r, "usercountonline"), t(r, "userid"), t(r, "username"),
                        b(r, "isonline"));
        }
        break;
    case CMD_PhoneReply: {
        if (!OnPhoneSendMes) break;
        const TBodyReader r = body();
        TPhoneMesItem p;
        p.FromUser = t(r, "fromuser");
        p.FromNickName = t(r, "fromnickname");
        p.Content = t(r, "content");
        p.PhoneNum = t(r, "phonenum");
        OnPhoneSendMes(this, p);
        break;
    }
    case CMD_ForceOffline:
        if (OnDisConnectUser) OnDisConnectUser(this, t(body(), "reason"));
        break;
    case CMD_NoDisturb: {
        const TBodyReader r = body();
        const bool noDisturb = b(r, "allowdisturb");
        FFriendList.Update(t(r, "userid"), [noDisturb](TMeInfo &u) { u.NoDisturb = noDisturb; });
        break;
    }
    case CMD_AddFileShare:
        if (OnAddFileShare) {
            const TBodyReader r = body();
            OnAddFileShare(this, b(r, "ok"), i(r, "fileid"));
        }
        break;
    case CMD_EditFileShare:
        if (OnEditFileShare) {
            const TBodyReader r = body();
            OnEditFileShare(this, b(r, "ok"), t(r, "fileinfo"));
        }
        break;
    case CMD_DelFileShare:
        if (OnDelFileShare) {
            const TBodyReader r = body();
            OnDelFileShare(this, b(r, "ok"), i(r, "fileid"));
        }
        break;
    case CMD_FileUpEnd:
        if (OnFileUpEnd) OnFileUpEnd(this, i(body(), "fileid"));
        break;
    case CMD_GetFileList:
        if (OnGetFileList) {
            const TBodyReader r = body();
            OnGetFileList(this, b(r, "ok"), t(r, "filelist"));
        }
        break;
    case CMD_GetCmdCms: {
        const TBodyReader r = body();
        if (b(r, "ok")) {
            const bool getCms = b(r, "isgetcms");
            FFriendList.Update(t(r, "expertid"), [getCms](TMeInfo &u) {
                u.IsWaitGetCms = false;
                u.IsGetCms = getCms;
            });
        } else if (MessageBoxHook) {
            MessageBoxHook(QStringLiteral("订阅短信失败咯，请联系管理员！"), QStringLiteral("提示"));
        }
        break;
    }
    case CMD_DecreaseCmsCount:
        if (OnDecreaseCmsCount) {
            FMeInfo->PhoneMesCount -= 1;
            OnDecreaseCmsCount(this);
        }
        break;
    case CMD_AddUserToList: {
        if (!OnAddUserToImUserList) break;
        const TBodyReader r = body();
        auto user = std::make_unique<TMeInfo>();
        user->UserId = t(r, "userid");
        user->Deptid = t(r, "deptid");
        user->NickName = t(r, "nickname");
        user->Sex = i(r, "sex");
        user->UserType = i(r, "usertype");
        user->PhoneNum = t(r, "phonenum");
        user->IsOnline = b(r, "isonline");
        const QString id = user->UserId;
        AddFriendInfo(std::move(user));
        if (const TMeInfo *kept = FFriendList.Find(id)) OnAddUserToImUserList(this, *kept);
        break;
    }
    case CMD_MusicPlay: {
        if (!OnMusicPlay) break;
        TMusicItem m;
        ReadMusicItem(body(), m);
        OnMusicPlay(this, m);
        break;
    }
    case CMD_MusicPosition: {
        if (!OnMusicPositon) break;
        const TBodyReader r = body();
        TMusicItem m;
        ReadMusicItem(r, m);
        m.Postion = i(r, "postion");
        OnMusicPositon(this, m);
        break;
    }
    case CMD_GetBox:
        if (OnGetBox) {
            const TBodyReader r = body();
            OnGetBox(this, i(r, "roomid"), b(r, "ok"), t(r, "edate"));
        }
        break;
    case CMD_GetSeconds:
        if (OnGetSeconds) OnGetSeconds(this, t(body(), "sec"));
        break;
    default:
        break;
    }
}

} // namespace kirune
