#pragma once
// The one object through which the program talks to the chat server: one
// method per request, one event per kind of server message, the logged-in
// user's record, the server settings of the login answer, the friend list and
// the heartbeat. Everything runs on the main thread, the friend list included.
#include "core/ConnectionSettings.h"
#include "core/FriendList.h"
#include "core/Protocol.h"
#include "core/QmvClient.h"
#include "core/Records.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kirune {

class TJsonReader;

// What the room's music player tells a member who joins late (10037): the
// playing file, its state, the loop flag and the position. The player itself
// lives with the rooms; the client only needs these four readings.
class TMusicSource {
public:
    virtual ~TMusicSource() = default;
    virtual QString FileName() const = 0; // playing file (a folder is cut off when sent)
    virtual TPlayType State() const = 0;
    virtual bool IsLoop() const = 0;
    virtual int Position() const = 0;
};

class TQmvAppClient : public QObject {
    Q_OBJECT
public:
    using Self = TQmvAppClient;
    using TOnConnect = std::function<void(Self *Sender, bool IsOk)>;
    using TOnLogin = std::function<void(Self *Sender, int errorid)>;
    // The handler takes the room (null when the server refused).
    using TOnCreateRoom = std::function<void(Self *Sender, std::unique_ptr<TRoomItem> RoomItem, const QString &ErrorInfo)>;
    // The room (null when refused) is freed after the call.
    using TOnEditRoom = std::function<void(Self *Sender, const TRoomItem *RoomItem, const QString &ErrorInfo)>;
    // The handler takes each room.
    using TOnAddRoomItem = std::function<void(Self *Sender, std::unique_ptr<TRoomItem> RoomItem)>;
    using TOnDeleteRoom = std::function<void(Self *Sender, const QString &UserID, bool IsOk, int RoomID)>;
    // The handler takes the user record (null when refused); the room is freed after the call.
    using TOnEnterRoom = std::function<void(Self *Sender, std::unique_ptr<TMeInfo> UserInfo, const TRoomItem &RoomItem,
                                            bool IsOk, const QString &Info)>;
    using TOnExitRoom = std::function<void(Self *Sender, int RoomID, int UserType, int UserCount, const QString &UserID,
                                           const QString &NickName)>;
    using TOnRecNotice = std::function<void(Self *Sender, int RoomID, int NoticeType, const QString &Content)>;
    using TOnRecCmd = std::function<void(Self *Sender, const TOrderItem &OrderItem)>;
    using TOnRecMes = std::function<void(Self *Sender, const TMessageItem &MessageItem)>;
    using TOnAddRoomUserItem = std::function<void(Self *Sender, int RoomID, bool IsOk, const QString &UserInfoList)>;
    using TOnSetAssistant = std::function<void(Self *Sender, int RoomID, const QString &UserID, const QString &DeptId)>;
    using TOnKickUser = TOnSetAssistant;
    using TOnChageAssistant = std::function<void(Self *Sender, int RoomID, const QString &Assistant, const QString &DeptId)>;
    using TOnChageBackList = std::function<void(Self *Sender, int RoomID, const QString &BackList, const QString &DeptId)>;
    using TOnImageUploadEnd = std::function<void(Self *Sender, int RoomID, const QString &MD5)>;
    using TOnIMImageUploadEnd = std::function<void(Self *Sender, const QString &FromUserID, const QString &ToUserID,
                                                   const QString &MD5FileName)>;
    using TOnRecImSendMes = std::function<void(Self *Sender, const TMessageItem &MessageItem)>;
    using TOnRecPhoneMes = std::function<void(Self *Sender, const TPhoneMesItem &PhoneMesItem)>;
    using TOnPhoneSendMes = TOnRecPhoneMes;
    using TOnImFriendList = std::function<void(Self *Sender, const QString &FriendList)>;
    using TOnUserState = std::function<void(Self *Sender, int UserType, int UserCountOnline, const QString &UserID,
                                            const QString &NickName, bool IsOnline)>;
    using TOnDisConnectUser = std::function<void(Self *Sender, const QString &reason)>;
    using TOnHeartbeat = std::function<void(Self *Sender, bool IsConnect)>;
    using TOnFileUpEnd = std::function<void(Self *Sender, int ID)>;
    using TOnAddFileShare = std::function<void(Self *Sender, bool IsOk, int ID)>;
    using TOnGetBox = std::function<void(Self *Sender, int RoomID, bool IsOk, const QString &EDate)>;
    using TOnGetSeconds = std::function<void(Self *Sender, const QString &Seconds)>;
    using TOnGetFileList = std::function<void(Self *Sender, bool IsOk, const QString &FileList)>;
    using TOnEditFileShare = std::function<void(Self *Sender, bool IsOk, const QString &FileInfo)>;
    using TOnDelFileShare = std::function<void(Self *Sender, bool IsOk, int ID)>;
    using TOnDecreaseCmsCount = std::function<void(Self *Sender)>;
    // The record stays in the friend list (valid during the call).
    using TOnAddUserToImUserList = std::function<void(Self *Sender, const TMeInfo &UserInfo)>;
    using TOnMusicPlay = std::function<void(Self *Sender, const TMusicItem &MusicItem)>;
    using TOnMusicPositon = TOnMusicPlay;
    using TNotifyEvent = std::function<void(Self *Sender)>;

    // The one message of this client (the subscription failure of 10032):
    // (text, caption). The main window shows a modal error box, kirune-cli an
    // event line. Without a handler it goes to the message-box hook of the
    // tests (core/MessageBoxHook.h) when one is installed, else to the log.
    using TOnMessageBox = std::function<void(Self *Sender, const QString &Text, const QString &Caption)>;

    // Without a source the built-in defaults of TConnectionSettings apply.
    explicit TQmvAppClient(QObject *parent = nullptr);
    explicit TQmvAppClient(TConnectionSettingsSource settings, QObject *parent = nullptr);
    ~TQmvAppClient() override;

    // ---- events: one handler each; the last assignment wins ----
    TOnCreateRoom OnCreateRoom;
    TOnAddRoomItem OnAddRoomItem;
    TOnDeleteRoom OnDeleteRoom;
    TOnEnterRoom OnEnterRoom;
    TOnRecNotice OnRecNotice;
    TOnRecCmd OnRecCmd;
    TOnRecMes OnRecMes;
    TOnConnect OnConnect;
    TOnAddRoomUserItem OnAddRoomUserItem;
    TOnExitRoom OnExitRoom;
    TOnEditRoom OnEditRoom;
    TOnChageBackList OnChageBackList;
    TOnChageAssistant OnChageAssistant;
    TOnSetAssistant OnSetAssistant;
    TOnKickUser OnKickUser;
    TNotifyEvent OnDisConnect;
    TOnImageUploadEnd OnImageUploadEnd;
    TOnLogin OnLogin;
    TOnImFriendList OnImFriendList;
    TOnRecPhoneMes OnRecPhoneMes;
    TOnRecImSendMes OnRecImSendMes;
    TOnIMImageUploadEnd OnIMImageUploadEnd;
    TOnUserState OnUserState;
    TOnPhoneSendMes OnPhoneSendMes;
    TOnDisConnectUser OnDisConnectUser;
    TOnHeartbeat OnHeartbeat;
    TOnFileUpEnd OnFileUpEnd;
    TOnAddFileShare OnAddFileShare;
    TOnGetBox OnGetBox;
    TOnGetSeconds OnGetSeconds;
    TOnGetFileList OnGetFileList;
    TOnEditFileShare OnEditFileShare;
    TOnDelFileShare OnDelFileShare;
    TOnDecreaseCmsCount OnDecreaseCmsCount;
    TOnMessageBox OnMessageBox;
    TOnAddUserToImUserList OnAddUserToImUserList;
    TOnMusicPlay OnMusicPlay;
    TOnMusicPositon OnMusicPositon;

    // ---- owned objects ----
    TMeInfo *MeInfo() const { return FMeInfo.get(); }
    TQmvClient *QmvClient() const { return FQmvClient; }
    // The room's music player, read by SendMusicPositon; not owned.
    TMusicSource *MusicPlay() const { return FMusicPlay; }
    void SetMusicPlay(TMusicSource *p) { FMusicPlay = p; }

    // ---- server address ----
    // Host and Port of the settings source, asked for anew on every access,
    // unless an address was given with SetServer (the headless client, tests).
    QString Host() const;
    int Port() const;
    void SetServer(const QString &host, int port);

    // ---- liveness settings (defaults from the settings source, or set here) ----
    void SetHeartbeatInterval(int ms) { FHeartbeatTimer.setInterval(ms); }
    int SilenceSeconds() const { return FSilenceSeconds; }
    void SetSilenceSeconds(int s) { FSilenceSeconds = s; }
    // The clock behind HeartbeatDate and the silence rule.
    std::function<QDateTime()> Clock;
    bool HeartbeatRunning() const { return FHeartbeatTimer.isActive(); }
    // A wait before GetShareFileList sends (a timer, not a sleep); none by
    // default: the service lists a change as soon as it has answered it.
    void SetFileListDelay(int ms) { FFileListDelayMs = ms; }

    // ---- state ----
    bool IsTimeOut() const { return FIsTimeOut; }
    void SetIsTimeOut(bool v) { FIsTimeOut = v; }

    // ---- server settings from the login answer ----
#define KIRUNE_SETTING(Type, Name) \
    Type Name() const { return F##Name; } \
    void Set##Name(const Type &v) { F##Name = v; }
    KIRUNE_SETTING(QString, FtpHost)
    KIRUNE_SETTING(int, FtpPort)
    // The service asks for FTPS ("ftptls" of the login answer).
    KIRUNE_SETTING(bool, FtpTls)
    KIRUNE_SETTING(QString, FtpUser)
    KIRUNE_SETTING(QString, FtpPwd)
    KIRUNE_SETTING(QString, FtpRootDir)
    KIRUNE_SETTING(QString, ImageWebRoot)
    KIRUNE_SETTING(QString, FileWebRoot)
    KIRUNE_SETTING(QString, friendlistwebroot)
    KIRUNE_SETTING(QString, systemnotice)
    KIRUNE_SETTING(QString, deptnotice)
    KIRUNE_SETTING(QString, notice)
    KIRUNE_SETTING(QString, StockUrl)
    KIRUNE_SETTING(QString, FuturesUrl)
    KIRUNE_SETTING(QString, GlobalUrl)
    KIRUNE_SETTING(QString, SysTime)
    // The service's bound on a message's content; 0 when the service did not
    // say (an older service): the client's own setting applies then.
    KIRUNE_SETTING(int, MaxMessageChars)
#undef KIRUNE_SETTING
    QString systemappkey;
    QString systemappsecret;
    QString systemoauth_token;
    QString systemoauth_token_secret;

    // ---- connection ----
    void Login();
    void DisConnect();
    void Connect(); // joins the room service (10001); opens no connection
    void SendData(const QString &AData);

    // ---- requests ----
    void CreateRoom(const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                    const QString &vRoomNotice, const QString &vUserID, const QString &vDeptID,
                    const QString &vBelong, const QString &vCType);
    void EditRoom(int vRoomID, const QString &vRoomName, const QString &vRoomPwd, const QString &vRoomMark,
                  const QString &vBelong, const QString &vCType, const QString &vDeptID, const QString &vCreateUser);
    void DeleteRoom(int vRoomID, const QString &vCreateUser);
    void EnterRoom(const QString &vDeptID, int vRoomID, const QString &vRoomCreateUser, const QString &vRoomPwd,
                   const QString &vBelong, const QString &vAssistantList);
    void ExitRoom(int vRoomID, const QString &vRoomCreateUser, const QString &vDeptID);
    void SendMes(const TMessageItem &MessageItem);
    void SendCmd(const TOrderItem &OrderItem);
    void SendNotice(int RoomID, int NoticeType, const QString &Content);
    void KickUser(int RoomID, const QString &UserID, const QString &DeptId);
    void SetAssistant(int RoomID, const QString &UserID, const QString &DeptId);
    void ChageBackList(int RoomID, const QString &BackList, const QString &DeptId);
    void ChageAssistant(int RoomID, const QString &AssistantList, const QString &DeptId);
    void SendImageUploadEnd(int vRoomID, const QString &vMd5FileName);
    void SendIMImageUploadEnd(const QString &vUserID, const QString &vMd5FileName);
    void SendIMMessage(const TMessageItem &MessageItem);
    void SendPhoneMessage(const TPhoneMesItem &PhoneMesItem);
    void SetNoDisturb(bool IsAllowDisturb);
    void DisConnectUser(const QString &UserID, const QString &reason);
    void AddFileShare(const TFileItem &FileItem);
    void EditFileShare(int ID, const QString &FileName, const QString &Pwd, const QString &Mark);
    void DelFileShare(int ID, const QString &SaveName);
    void FileUpEnd(int ID);
    void GetShareFileList(const QString &UserID);
    void GetCmdCms(const QString &expertid, bool IsGetCMs);
    void GetBox(int roomid, const QString &operid);
    void GetSeconds(const QString &operid);
    void PlayMusic(const TMusicItem &MusicItem);
    void SendMusicPositon(int RoomID, const QString &ToUserID);
    void Updateoauth_token(const QString &oauth_token, const QString &oauth_token_secret);
    void SendHeartbeat();
    void RequestFriendList();

    // ---- friend list ----
    // The model every window reads (main thread only; see FriendList.h).
    TFriendList &Friends() { return FFriendList; }
    const TFriendList &Friends() const { return FFriendList; }
    void AddFriendInfo(std::unique_ptr<TMeInfo> UserInfo);
    void ClearFriendList();
    // Copies of the records: nothing handed out here points into the list.
    std::optional<TMeInfo> FindFriendInfoByID(const QString &UserID) const;
    std::optional<TMeInfo> FindFriendInfoByNum(const QString &PhoneNum) const;
    int FriendCount() const;
    std::optional<TMeInfo> FriendAt(int index) const;
    int GetOnlieUserCountByType(int AUserType) const;

    // ---- receiving ----
    // Acts on one received frame (the socket client's frame event).
    void Dispatch(const QString &frame);
    // The heartbeat timer's step.
    void HeartbeatTick();

private:
    // One entry per command the client understands: whether anyone listens
    // (null: the command always acts) and the step that decodes its body and
    // raises its event.
    struct TReceiver {
        int Number;
        bool (*Wanted)(const TQmvAppClient &);
        void (*Run)(TQmvAppClient &, const TBodyReader &);
    };
    static const TReceiver *FindReceiver(int number);

    void sendBody(int number, const QString &body);
    void onConnectResult(bool connected);
    void readLoginAnswer(const TBodyReader &r);
    QDateTime now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }
    // The arrival time of a frame: the clock read at most every 100 ms
    // (reading the local time costs more than handling a small frame).
    QDateTime frameTime();

    TQmvClient *FQmvClient = nullptr;
    TFriendList FFriendList;
    QTimer FHeartbeatTimer;
    int FSilenceSeconds = 60;
    int FFileListDelayMs = 0;
    quint64 FSendGeneration = 0;
    QDateTime FFrameTime;
    QElapsedTimer FFrameTimeAge;

    QString FFtpPwd;
    int FFtpPort = 0;
    bool FFtpTls = false;
    int FMaxMessageChars = 0;
    QString Fnotice, FStockUrl, FFuturesUrl, FGlobalUrl, FSysTime, FFtpHost, FFtpUser, FFtpRootDir, FImageWebRoot;
    QString Fdeptnotice, Fsystemnotice;
    QString FFileWebRoot, Ffriendlistwebroot;
    bool FIsTimeOut = false;
    TConnectionSettingsSource FSettings;
    std::unique_ptr<TMeInfo> FMeInfo;
    TMusicSource *FMusicPlay = nullptr;

    QString FServerHost;
    int FServerPort = 0;
};

// The received-frame log line: "收到数据：" and the frame with secrets masked.
QString ReceivedFrameLogLine(QStringView frame);

} // namespace kirune
