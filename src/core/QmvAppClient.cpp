/*
 * Sends a chat client's requests to its server and turns the server's answers into callbacks. A
 * request method lists its values in the order the catalogue gives the keys, and sendBody wraps
 * the resulting body in its envelope and passes it to FQmvClient. In the other direction Dispatch
 * opens a received frame, looks up the receiver for its number in one static table and runs it,
 * which updates FMeInfo or the friend list and calls the matching event. Login opens the
 * connection and sends the credentials; after its answer come the friend list request and the
 * heartbeat timer. The heartbeat judges the connection by FMeInfo->HeartbeatDate, which Dispatch
 * renews with received frames.
 */
#include "QmvAppClient.h"

#include "core/Log.h"
#include "core/MessageBoxHook.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"

#include <QJsonArray>
#include <QPointer>

namespace kirune {

namespace {

// MM is the month and mm the minutes. Without an AM/PM mark in the format, hh runs from 00 to 23,
// so five past two in the afternoon is written 14:05:00.
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QLatin1StringView K(const char *k) { return QLatin1StringView(k); }

// A file name without its folder, whichever separator the path uses.
QString WithoutFolder(const QString &path)
{
    // The later of the two separators wins, so mixed paths work too: in "C:\docs/a.txt" the
    // backslash is at 2 and the slash at 7, and the text from 8 on is "a.txt". With neither
    // present both searches give -1 and the path is returned whole; a path ending in a separator
    // gives an empty name.
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

} // namespace

QString ReceivedFrameLogLine(QStringView frame)
{
    // The masking runs over the whole frame before it joins the line, so values of password, token
    // and secret keys reach the log as "***".
    return QStringLiteral("收到数据：") + MaskSecrets(frame);
}

TQmvAppClient::TQmvAppClient(QObject *parent) : TQmvAppClient(TConnectionSettingsSource(), parent) {}

// An empty settings source is replaced by one that returns default settings, so FSettings can be
// called everywhere below without a test.
TQmvAppClient::TQmvAppClient(TConnectionSettingsSource settings, QObject *parent)
    : QObject(parent), FSettings(settings ? std::move(settings) : [] { return TConnectionSettings(); }),
      FMeInfo(std::make_unique<TMeInfo>())
{
    // Frame limit, silence limit and heartbeat interval are taken from this one reading and stay
    // fixed for the life of the client. Host, port and TLS settings are read again when Login
    // connects.
    const TConnectionSettings initial = FSettings();
    FQmvClient = new TQmvClient(this);
    FQmvClient->OnConnectEvent = [this](TQmvClient *, bool connected) { onConnectResult(connected); };
    FQmvClient->OnDisConnectEvent = [this](TQmvClient *) {
        if (OnDisConnect) OnDisConnect(this);
    };
    // The three handlers capture this without a guard, which is why the destructor takes them off
    // before it closes the connection.
    FQmvClient->OnReceiveDataSuccessEvent = [this](TQmvClient *, const QString &data) { Dispatch(data); };
    FQmvClient->SetMaxFrameBytes(initial.MaxFrameBytes);

    FSilenceSeconds = initial.SilenceSeconds;
    FHeartbeatTimer.setInterval(initial.HeartbeatMs);
    FHeartbeatTimer.setSingleShot(false);
    connect(&FHeartbeatTimer, &QTimer::timeout, this, &TQmvAppClient::HeartbeatTick);
}

TQmvAppClient::~TQmvAppClient()
{
    // Order matters here: first no more ticks, then no more events, and only then the disconnect,
    // so that closing cannot call back into an object being destroyed.
    FHeartbeatTimer.stop();
    if (FQmvClient) {
        FQmvClient->OnConnectEvent = nullptr;
        FQmvClient->OnDisConnectEvent = nullptr;
        FQmvClient->OnReceiveDataSuccessEvent = nullptr;
        FQmvClient->OnReceiveDataErrorEvent = nullptr;
        FQmvClient->DisConnect();
        // FQmvClient is also a QObject child of this client. Left to the base class it would be
        // deleted only after the members here are gone, so it is deleted by hand and the pointer
        // cleared.
        delete FQmvClient;
        FQmvClient = nullptr;
    }
    // The friend list goes with its member, without signals to readers that may be gone.
}

// ---------------------------------------------------------------- address

QString TQmvAppClient::Host() const
{
    // Host and port fall back to the settings separately. After SetServer with an empty host and
    // port 9000, the host comes from the settings and the port is 9000.
    if (!FServerHost.isEmpty()) return FServerHost;
    return FSettings().Host;
}

int TQmvAppClient::Port() const
{
    if (FServerPort > 0) return FServerPort;
    return FSettings().Port;
}

// Only stores the values. An open connection keeps its address; Login uses the new one the next
// time it has to connect.
void TQmvAppClient::SetServer(const QString &host, int port)
{
    FServerHost = host;
    FServerPort = port;
}

// ---------------------------------------------------------------- connection

void TQmvAppClient::Login()
{
    // Dispatch drops every frame while this flag is set, so it has to be cleared before the login
    // answer can arrive.
    FIsTimeOut = false;
    // On a connection that is already open the address and TLS settings are left alone, and only
    // the login request is sent again.
    if (!FQmvClient->Connected()) {
        const TConnectionSettings cs = FSettings();
        FQmvClient->SetTls(cs.Tls, cs.CaFile, cs.CertSha256);
        FQmvClient->SetHost(Host());
        FQmvClient->SetPort(Port());
        FQmvClient->Connect();
    }
    // Clearing has to come before sendBody, or the login request would be thrown away with the
    // older data.
    FQmvClient->ClearAllData();
    ++FSendGeneration; // a delayed request made before this login is dropped too
    sendBody(CMD_Login, (TBodyBuilder(CMD_Login, TDir::ToServer) << FMeInfo->UserId << FMeInfo->UserPwd).toString());
}

void TQmvAppClient::DisConnect()
{
    // A file list request still waiting in GetShareFileList compares this number when its timer
    // fires and gives up when it has changed.
    ++FSendGeneration;
    FQmvClient->DisConnect();
}

// Does not open the connection, which is Login's work. It asks to join the room service over the
// existing one, and the outcome comes back through the CMD_JoinRoomService receiver, which calls
// OnConnect.
void TQmvAppClient::Connect()
{
    const TMeInfo &me = *FMeInfo;
    sendBody(CMD_JoinRoomService, (TBodyBuilder(CMD_JoinRoomService, TDir::ToServer)
                                   << me.UserId << me.Sex << me.UserPwd << me.UserType << me.Deptid)
                                      .toString());
}

// Sends the text as it stands, so the caller must pass a complete frame. sendBody is the way for a
// bare body.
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
    // A successful connection is not reported here: OnConnect with true comes only from the answer
    // to the join request. A failed one is reported at once, since no answer can follow.
    if (connected) return;
    // Read before DisConnect and the OnConnect callback, so that neither can change the answer
    // used further down.
    const bool tlsRefused = FQmvClient->TlsRefused();
    FQmvClient->DisConnect();
    if (OnConnect) OnConnect(this, false);
    // A secure connection that could not be verified is told at login as its
    // own failure.
    if (tlsRefused && OnLogin) OnLogin(this, LE_TlsRefused);
}

// ---------------------------------------------------------------- requests

#define KIRUNE_REQUEST(cmd) TBodyBuilder(cmd, TDir::ToServer)

// The values follow the key order of the catalogue, not the parameter order: the builder gives
// each value the next key, so swapping two of them would send them under each other's names. The
// last value is the own user's id, separate from vUserID.
void TQmvAppClient::CreateRoom(const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                               const QString &vRoomNotice, const QString &vUserID, const QString &vDeptID,
                               const QString &vBelong, const QString &vCType)
{
    sendBody(CMD_CreateRoom, (KIRUNE_REQUEST(CMD_CreateRoom) << vRoomName << vRoomPwd << vUserID << vDeptID << vRoomMark
                                                             << vRoomNotice << vBelong << vCType << FMeInfo->UserId)
                                 .toString());
}

// vDeptID and vCreateUser go out before vBelong and vCType, unlike in the parameter list, because
// the body has its keys in that order.
void TQmvAppClient::EditRoom(int vRoomID, const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                             const QString &vBelong, const QString &vCType, const QString &vDeptID,
                             const QString &vCreateUser)
{
    sendBody(CMD_EditRoom, (KIRUNE_REQUEST(CMD_EditRoom) << vRoomID << vRoomName << vRoomPwd << vRoomMark << vDeptID
                                                         << vCreateUser << vBelong << vCType)
                               .toString());
}

// The department and user id are the own ones from FMeInfo; only the room and its creator come
// from the caller.
void TQmvAppClient::DeleteRoom(int vRoomID, const QString &vCreateUser)
{
    sendBody(CMD_DeleteRoom,
             (KIRUNE_REQUEST(CMD_DeleteRoom) << vRoomID << FMeInfo->Deptid << FMeInfo->UserId << vCreateUser).toString());
}

// Two passwords travel in this request: UserPwd is the own account's and vRoomPwd the room's.
// Likewise vDeptID comes from the caller and is not the own Deptid.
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

namespace {

// Items sent by this user carry the own record's sender fields, whatever
// the item says.
template <class Item>
Item FromMe(const Item &item, const TMeInfo &me)
{
    // Works on a copy, so the caller's item keeps its own sender fields and can be used again.
    Item out = item;
    out.FromUser = me.UserId;
    out.FromUserType = me.UserType;
    out.FromNickName = me.NickName;
    out.FromUserIBTeach = me.IBTeach;
    return out;
}

// The request of a record: its keys by the catalogue, from the record.
template <class Record>
QString RecordRequest(int number, const Record &rec)
{
    // Encode is chosen by the type of the record, while the number selects the body and so the
    // keys it may write. The two have to belong together.
    TBodyBuilder b(number, TDir::ToServer);
    Encode(b, rec);
    return b.toString();
}

} // namespace

void TQmvAppClient::SendMes(const TMessageItem &m)
{
    sendBody(CMD_RoomMessage, RecordRequest(CMD_RoomMessage, FromMe(m, *FMeInfo)));
}

void TQmvAppClient::SendCmd(const TOrderItem &o)
{
    TOrderItem out = FromMe(o, *FMeInfo);
    // Has to follow FromMe, which has just put the own UserType into this field.
    out.FromUserType = USER_Expert; // instructions always go out as an expert's
    sendBody(CMD_Instruction, RecordRequest(CMD_Instruction, out));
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
    // The id goes out with a closing '|', so "u7" is sent as "u7|". SetAssistant does the same,
    // while ChageBackList and ChageAssistant send the caller's list text unchanged.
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
    sendBody(CMD_ImMessage, RecordRequest(CMD_ImMessage, FromMe(m, *FMeInfo)));
}

void TQmvAppClient::SendPhoneMessage(const TPhoneMesItem &p)
{
    const TMeInfo &me = *FMeInfo;
    TPhoneMesItem out = FromMe(p, me);
    // The text is prefixed with the sender: nickname Li, id u7 and content hi give "Li[u7]:hi". It
    // is built from p, which stays as it was, so sending the same item twice does not repeat the
    // prefix.
    out.Content = me.NickName + QLatin1Char('[') + me.UserId + QLatin1String("]:") + p.Content;
    sendBody(CMD_PhoneMessage, RecordRequest(CMD_PhoneMessage, out));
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
    TFileItem out = f;
    // The sharer is always the own user, whatever the item says, and the file name loses its
    // folder so that no local path is sent.
    out.UserId = FMeInfo->UserId;
    out.FileName = WithoutFolder(f.FileName);
    sendBody(CMD_AddFileShare, RecordRequest(CMD_AddFileShare, out));
}

void TQmvAppClient::EditFileShare(int ID, const QString &FileName, const QString &Pwd, const QString &Mark)
{
    sendBody(CMD_EditFileShare,
             (KIRUNE_REQUEST(CMD_EditFileShare) << FMeInfo->UserId << ID << FileName << Pwd << Mark).toString());
}

void TQmvAppClient::DelFileShare(int ID, const QString &SaveName)
{
    // SaveName comes before ID in the body, the reverse of the parameters.
    sendBody(CMD_DelFileShare, (KIRUNE_REQUEST(CMD_DelFileShare) << FMeInfo->UserId << SaveName << ID).toString());
}

void TQmvAppClient::FileUpEnd(int ID)
{
    sendBody(CMD_FileUpEnd, (KIRUNE_REQUEST(CMD_FileUpEnd) << FMeInfo->UserId << ID).toString());
}

void TQmvAppClient::GetShareFileList(const QString &UserID)
{
    const QString body = (KIRUNE_REQUEST(CMD_GetFileList) << UserID).toString();
    // Without a delay the request goes out within this call; otherwise the method returns first
    // and the frame follows from the event loop.
    if (FFileListDelayMs <= 0) {
        sendBody(CMD_GetFileList, body);
        return;
    }
    // The server wants a moment after a change before it lists again; wait on
    // a timer instead of holding the window. A Login or DisConnect in between
    // drops the request as it drops every queued frame.
    const quint64 generation = FSendGeneration;
    QPointer<TQmvAppClient> self(this);
    // The body is captured by value, so the later request is for the UserID of this call. If the
    // generation was 4 here and a Login has since made it 5, nothing is sent. Several calls within
    // the delay each send their own request.
    QTimer::singleShot(FFileListDelayMs, this, [this, self, generation, body] {
        if (self && generation == FSendGeneration) sendBody(CMD_GetFileList, body);
    });
}

// Changes nothing locally. The friend's IsGetCms and IsWaitGetCms are updated by the CMD_GetCmdCms
// receiver once the server answers with ok.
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
    sendBody(CMD_MusicPlay, RecordRequest(CMD_MusicPlay, FromMe(m, *FMeInfo)));
}

void TQmvAppClient::SendMusicPositon(int RoomID, const QString &ToUserID)
{
    const TMeInfo &me = *FMeInfo;
    // These values are sent when there is no player: an empty file name, stopped, not looping, at
    // position 0. The asking user thus gets an answer in either case.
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
    // The own record takes the new tokens before the request is sent, without waiting for the
    // server. The receiver table has no entry for this command, so nothing here confirms or
    // reverts them.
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

// Sent after each successful login. The CMD_FriendList receiver keeps the answer as text in
// FMeInfo->UserList and does not itself fill FFriendList.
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
    // The lookups return a copy instead of the list's pointer, so a result stays usable after
    // ClearFriendList. An unknown friend gives nullopt.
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
    // The valid range is 0 to Count() - 1; with three friends, -1 and 3 both give nullopt.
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
    // Stopped until the end of the tick, so a listener that runs its own event loop, such as a
    // dialog, is not entered again by the next tick.
    FHeartbeatTimer.stop();
    // The OnHeartbeat listener may destroy this client. The pointer then reads null, and the
    // timer, which would be gone as well, is not touched.
    QPointer<TQmvAppClient> self(this);
    SendHeartbeat();
    const QDateTime last = FMeInfo->HeartbeatDate;
    // Whole seconds, rounded down: with a limit of 30, a silence of 30,999 ms counts as 30 and is
    // still alive, while 31,000 ms is not. The absolute value makes a date ahead of the clock
    // count by its distance too. No valid date gives the largest number, so the connection counts
    // as silent.
    const qint64 secs = last.isValid() ? qAbs(last.msecsTo(now())) / 1000 : std::numeric_limits<qint64>::max();
    const bool alive = secs <= FSilenceSeconds;
    // Silence beyond the limit is reported as false even when the socket still claims to be
    // connected. The tick only reports; it does not disconnect.
    if (OnHeartbeat) OnHeartbeat(this, alive ? FQmvClient->Connected() : false);
    if (self) FHeartbeatTimer.start();
}

// ---------------------------------------------------------------- dispatch

void TQmvAppClient::readLoginAnswer(const TBodyReader &r)
{
    // Fills the existing own record in place. The keys below belong to the session rather than to
    // a user record and are read one by one.
    Decode(r, *FMeInfo);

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
    FFtpTls = r.boolean(K("ftptls"));
    FImageWebRoot = r.text(K("imagewebroot"));
    FFileWebRoot = r.text(K("filewebroot"));
    Ffriendlistwebroot = r.text(K("friendlistwebroot"));
    // A negative number from the server becomes 0, so readers of this field never see one below
    // zero.
    FMaxMessageChars = qMax(0, r.integer(K("maxmessagechars")));
}

QDateTime TQmvAppClient::frameTime()
{
    // A Clock that has been set replaces the cached time entirely, so its value is used for each
    // frame.
    if (Clock) return Clock();
    // Frames arriving in a burst share one clock reading: after a reading at 0 ms, a frame at 60
    // ms reuses it and one at 100 ms takes a new one. The time can lag by just under 100 ms, which
    // matters little to a silence limit counted in seconds.
    if (!FFrameTimeAge.isValid() || FFrameTimeAge.elapsed() >= 100) {
        FFrameTime = QDateTime::currentDateTime();
        FFrameTimeAge.start();
    }
    return FFrameTime;
}

// ---------------------------------------------------------------- receivers

namespace {
// Short forms for the receivers below. The keys are still checked against the catalogue by
// TBodyReader in debug builds.
QString text(const TBodyReader &r, const char *k) { return r.text(K(k)); }
int num(const TBodyReader &r, const char *k) { return r.integer(K(k)); }
bool flag(const TBodyReader &r, const char *k) { return r.boolean(K(k)); }
} // namespace

#define KIRUNE_WANTS(Event) [](const TQmvAppClient &c) { return bool(c.Event); }

// Finds the receiver of a command number. The table is built once, on first use, and its lambdas
// capture nothing, so one table serves all clients and each entry gets its client as c. An entry
// with a listener test calls its event without testing it again, so the test must name the same
// event that the entry calls.
const TQmvAppClient::TReceiver *TQmvAppClient::FindReceiver(int number)
{
    using C = TQmvAppClient;
    using R = const TBodyReader &;
    // Work for an event nobody listens to is skipped; entries without a
    // listener test act always.
    static const TReceiver table[] = {
        {CMD_Heartbeat, nullptr, [](C &c, R) { c.FMeInfo->HeartbeatDate = c.frameTime(); }},
        {CMD_JoinRoomService, nullptr,
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             // A refused join closes the connection before the listener hears of it, so a listener
             // that calls Login again starts from a closed connection.
             if (!ok) c.FQmvClient->DisConnect();
             if (c.OnConnect) c.OnConnect(&c, ok);
         }},
        {CMD_CreateRoom, KIRUNE_WANTS(OnCreateRoom),
         [](C &c, R r) {
             if (!flag(r, "ok")) {
                 // A refusal is told by a null room together with the server's error text; success
                 // passes a room and an empty text.
                 c.OnCreateRoom(&c, nullptr, text(r, "errorinfo"));
                 return;
             }
             auto room = std::make_unique<TRoomItem>();
             Decode(r, *room);
             room->CreateUser = text(r, "userid"); // the owner, under this key in this answer only
             // Set after Decode, so a new room starts with no users whatever the answer carried.
             room->UserCount = 0;
             c.OnCreateRoom(&c, std::move(room), QString());
         }},
        {CMD_DeleteRoom, KIRUNE_WANTS(OnDeleteRoom),
         [](C &c, R r) { c.OnDeleteRoom(&c, text(r, "userid"), flag(r, "ok"), num(r, "roomid")); }},
        {CMD_EnterRoom, KIRUNE_WANTS(OnEnterRoom),
         [](C &c, R r) {
             TRoomItem room;
             // Read before the ok test, so a refused entry still tells the listener which room it
             // was about.
             room.RoomID = num(r, "roomid");
             if (!flag(r, "ok")) {
                 c.OnEnterRoom(&c, nullptr, room, false, text(r, "info"));
                 return;
             }
             Decode(r, room);
             // The entering user: "isonline" of this answer is the owner's, so
             // the user's four keys are read here.
             auto user = std::make_unique<TMeInfo>();
             user->UserId = text(r, "userid");
             user->NickName = text(r, "username");
             user->UserType = num(r, "usertype");
             user->Sex = num(r, "sex");
             c.OnEnterRoom(&c, std::move(user), room, true, text(r, "info"));
         }},
        {CMD_RoomMessage, KIRUNE_WANTS(OnRecMes),
         [](C &c, R r) {
             TMessageItem m;
             Decode(r, m);
             c.OnRecMes(&c, m);
         }},
        {CMD_Instruction, KIRUNE_WANTS(OnRecCmd),
         [](C &c, R r) {
             TOrderItem o;
             Decode(r, o);
             c.OnRecCmd(&c, o);
         }},
        {CMD_Notice, KIRUNE_WANTS(OnRecNotice),
         [](C &c, R r) { c.OnRecNotice(&c, num(r, "roomid"), num(r, "noticetype"), text(r, "content")); }},
        {CMD_RoomList, KIRUNE_WANTS(OnAddRoomItem),
         [](C &c, R r) {
             const QJsonArray list = r.json().array(K("roomlist"));
             QPointer<C> self(&c);
             for (const QJsonValue &v : list) {
                 // The listener may destroy the client or remove itself while handling a room, so
                 // both are tested before each element. The pointer comes first because c must not
                 // be touched once the client is gone.
                 if (!self || !c.OnAddRoomItem) break;
                 auto room = std::make_unique<TRoomItem>();
                 Decode(TBodyReader(&shapes::RoomListEntry(), TJsonReader(v.toObject())), *room);
                 c.OnAddRoomItem(&c, std::move(room));
             }
         }},
        {CMD_SetAssistant, KIRUNE_WANTS(OnSetAssistant),
         [](C &c, R r) { c.OnSetAssistant(&c, num(r, "roomid"), text(r, "userid"), text(r, "deptid")); }},
        {CMD_RoomUserList, KIRUNE_WANTS(OnAddRoomUserItem),
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             // The user list is read only on success; a refusal reaches the listener with an empty
             // text.
             const QString data = ok ? text(r, "data") : QString();
             c.OnAddRoomUserItem(&c, num(r, "roomid"), ok, data);
         }},
        {CMD_ExitRoom, KIRUNE_WANTS(OnExitRoom),
         [](C &c, R r) {
             const int room = num(r, "roomid"), type = num(r, "usertype"), count = num(r, "usercount");
             const QString id = text(r, "userid"), nick = text(r, "nickname");
             c.OnExitRoom(&c, room, type, count, id, nick);
         }},
        {CMD_EditRoom, KIRUNE_WANTS(OnEditRoom),
         [](C &c, R r) {
             if (!flag(r, "ok")) {
                 c.OnEditRoom(&c, nullptr, text(r, "errorinfo"));
                 return;
             }
             TRoomItem room;
             Decode(r, room);
             // The listener gets a pointer to a local room that is valid only during the call and
             // must copy what it keeps. OnCreateRoom differs: it hands over ownership.
             c.OnEditRoom(&c, &room, QString());
         }},
        {CMD_KickUser, KIRUNE_WANTS(OnKickUser),
         [](C &c, R r) { c.OnKickUser(&c, num(r, "roomid"), text(r, "userid"), text(r, "deptid")); }},
        {CMD_ChangeBackList, KIRUNE_WANTS(OnChageBackList),
         [](C &c, R r) { c.OnChageBackList(&c, num(r, "roomid"), text(r, "backlist"), text(r, "deptid")); }},
        {CMD_ChangeAssistant, KIRUNE_WANTS(OnChageAssistant),
         [](C &c, R r) { c.OnChageAssistant(&c, num(r, "roomid"), text(r, "assistant"), text(r, "deptid")); }},
        {CMD_RoomImageUploaded, KIRUNE_WANTS(OnImageUploadEnd),
         [](C &c, R r) {
             const int room = num(r, "roomid");
             const QString md5 = text(r, "md5filename");
             c.OnImageUploadEnd(&c, room, md5);
         }},
        {CMD_Login, nullptr,
         [](C &c, R r) {
             c.FMeInfo->HeartbeatDate = c.frameTime();
             // Any login answer starts the heartbeat, a refused one included. The test keeps a
             // repeated login from restarting an interval already running.
             if (!c.FHeartbeatTimer.isActive()) c.FHeartbeatTimer.start();
             const int errorid = num(r, "errorid");
             if (errorid == LE_Ok) {
                 // The answer is read first because RequestFriendList sends the own UserId from
                 // the record it fills, and because an OnLogin listener should find the new values
                 // in place.
                 c.readLoginAnswer(r);
                 c.RequestFriendList();
             }
             if (c.OnLogin) c.OnLogin(&c, errorid);
         }},
        {CMD_ImMessage, KIRUNE_WANTS(OnRecImSendMes),
         [](C &c, R r) {
             TMessageItem m;
             Decode(r, m);
             c.OnRecImSendMes(&c, m);
         }},
        {CMD_PhoneMessage, KIRUNE_WANTS(OnRecPhoneMes),
         [](C &c, R r) {
             TPhoneMesItem p;
             Decode(r, p);
             p.IsSendOk = flag(r, "ok");
             // The count in the answer replaces the own one, and CMD_DecreaseCmsCount then lowers
             // it by one: 20 becomes 19. Both entries have a listener test, so without their
             // listener the count is not changed.
             c.FMeInfo->PhoneMesCount = p.SMSCount;
             c.OnRecPhoneMes(&c, p);
         }},
        {CMD_FriendList, KIRUNE_WANTS(OnImFriendList),
         [](C &c, R r) {
             c.FMeInfo->UserList = text(r, "friendlist");
             c.OnImFriendList(&c, c.FMeInfo->UserList);
         }},
        {CMD_ImImageUploaded, KIRUNE_WANTS(OnIMImageUploadEnd),
         [](C &c, R r) { c.OnIMImageUploadEnd(&c, text(r, "fromuserid"), text(r, "touserid"), text(r, "md5filename")); }},
        {CMD_UserState, KIRUNE_WANTS(OnUserState),
         [](C &c, R r) {
             c.OnUserState(&c, num(r, "usertype"), num(r, "usercountonline"), text(r, "userid"), text(r, "username"),
                           flag(r, "isonline"));
         }},
        {CMD_PhoneReply, KIRUNE_WANTS(OnPhoneSendMes),
         [](C &c, R r) {
             // Unlike the CMD_PhoneMessage entry, this one leaves IsSendOk and the own message
             // count alone, since it carries a message and not the result of sending one.
             TPhoneMesItem p;
             Decode(r, p);
             c.OnPhoneSendMes(&c, p);
         }},
        {CMD_ForceOffline, KIRUNE_WANTS(OnDisConnectUser), [](C &c, R r) { c.OnDisConnectUser(&c, text(r, "reason")); }},
        {CMD_NoDisturb, nullptr,
         [](C &c, R r) {
             // Stored as it comes, without inversion: a true "allowdisturb" sets the friend's
             // NoDisturb to true. There is no listener test, so the friend list is updated in any
             // case.
             const bool noDisturb = flag(r, "allowdisturb");
             c.FFriendList.Update(text(r, "userid"), [noDisturb](TMeInfo &u) { u.NoDisturb = noDisturb; });
         }},
        {CMD_AddFileShare, KIRUNE_WANTS(OnAddFileShare),
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             const int id = num(r, "fileid");
             c.OnAddFileShare(&c, ok, id);
         }},
        {CMD_EditFileShare, KIRUNE_WANTS(OnEditFileShare),
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             // The nested JSON is passed on as text; decoding it is left to the listener, as with
             // "filelist" below.
             const QString info = text(r, "fileinfo");
             c.OnEditFileShare(&c, ok, info);
         }},
        {CMD_DelFileShare, KIRUNE_WANTS(OnDelFileShare),
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             const int id = num(r, "fileid");
             c.OnDelFileShare(&c, ok, id);
         }},
        {CMD_FileUpEnd, KIRUNE_WANTS(OnFileUpEnd),
         [](C &c, R r) {
             const int id = num(r, "fileid");
             c.OnFileUpEnd(&c, id);
         }},
        {CMD_GetFileList, KIRUNE_WANTS(OnGetFileList),
         [](C &c, R r) {
             const bool ok = flag(r, "ok");
             const QString list = text(r, "filelist");
             c.OnGetFileList(&c, ok, list);
         }},
        {CMD_GetCmdCms, nullptr,
         [](C &c, R r) {
             if (flag(r, "ok")) {
                 const bool getCms = flag(r, "isgetcms");
                 // Only an ok answer ends the friend's waiting state and sets the subscription. A
                 // refusal leaves both flags as they were and goes to the message below.
                 c.FFriendList.Update(text(r, "expertid"), [getCms](TMeInfo &u) {
                     u.IsWaitGetCms = false;
                     u.IsGetCms = getCms;
                 });
             } else {
                 // This local hides the text() helper for the rest of the branch, so body keys
                 // would have to be read before it.
                 const QString text = QStringLiteral("订阅短信失败咯，请联系管理员！"), caption = QStringLiteral("提示");
                 // The message is shown once, by the first way available: this client's own
                 // listener, then the message box hook, and the log if there is neither.
                 if (c.OnMessageBox) c.OnMessageBox(&c, text, caption);
                 else if (const TMessageBoxHook &hook = MessageBoxHook()) hook({text, caption, TMsgIcon::Error});
                 else qCWarning(lcCoreApp).noquote() << caption << text;
             }
         }},
        {CMD_DecreaseCmsCount, KIRUNE_WANTS(OnDecreaseCmsCount),
         [](C &c, R) {
             c.FMeInfo->PhoneMesCount -= 1;
             c.OnDecreaseCmsCount(&c);
         }},
        {CMD_AddUserToList, KIRUNE_WANTS(OnAddUserToImUserList),
         [](C &c, R r) {
             auto user = std::make_unique<TMeInfo>();
             Decode(r, *user);
             // Copied before the move, which leaves user null.
             const QString id = user->UserId;
             c.AddFriendInfo(std::move(user));
             // The listener gets the entry the list holds under this id, so it sees the list's
             // state and not the decoded record. If the list has no such entry, no event follows.
             if (const TMeInfo *kept = c.FFriendList.Find(id)) c.OnAddUserToImUserList(&c, *kept);
         }},
        {CMD_MusicPlay, KIRUNE_WANTS(OnMusicPlay),
         [](C &c, R r) {
             TMusicItem m;
             Decode(r, m);
             c.OnMusicPlay(&c, m);
         }},
        {CMD_MusicPosition, KIRUNE_WANTS(OnMusicPositon),
         [](C &c, R r) {
             TMusicItem m;
             Decode(r, m);
             c.OnMusicPositon(&c, m);
         }},
        {CMD_GetBox, KIRUNE_WANTS(OnGetBox),
         [](C &c, R r) { c.OnGetBox(&c, num(r, "roomid"), flag(r, "ok"), text(r, "edate")); }},
        {CMD_GetSeconds, KIRUNE_WANTS(OnGetSeconds), [](C &c, R r) { c.OnGetSeconds(&c, text(r, "sec")); }},
    };
    // The first match wins, so a second entry for the same number would never run. Each command
    // has one entry.
    for (const TReceiver &e : table)
        if (e.Number == number) return &e;
    return nullptr;
}

#undef KIRUNE_WANTS

void TQmvAppClient::Dispatch(const QString &frame)
{
    // Masking copies and scans the whole frame, so it is done only when the frame log is on. The
    // line comes before the timeout test, so dropped frames are logged too.
    if (lcCoreFrames().isDebugEnabled())
        qCDebug(lcCoreFrames).noquote() << ReceivedFrameLogLine(frame);
    // Dropped frames do not renew HeartbeatDate either. Login clears the flag again.
    if (FIsTimeOut) return;
    // Any frame proves that the server is alive, so the time is renewed before parsing, even for
    // text that is no envelope or has an unknown number.
    FMeInfo->HeartbeatDate = frameTime();

    TEnvelope env;
    if (!ParseEnvelope(frame, env)) return;
    const TBodySpec *shape = FindBodySpec(env.number, TDir::ToClient);
    const TReceiver *receiver = FindReceiver(env.number);
    if (!shape || !receiver) return; // numbers the client does not understand
    // Tested before the body is parsed, so a frame nobody listens for costs only its envelope. It
    // also guarantees that the entry's event is set when Run starts.
    if (receiver->Wanted && !receiver->Wanted(*this)) return;
    TJsonReader body;
    TJsonReader::parse(env.body, body);
    // Has to stay the last step: a listener called from Run may destroy this client, after which
    // no member can be used.
    receiver->Run(*this, TBodyReader(shape, std::move(body)));
}

} // namespace kirune
