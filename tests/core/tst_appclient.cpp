// The application client without a network: every request's body, the
// dispatch table (which event each frame raises, the "always" rows and the
// rows skipped without a handler), the login answer, the friend list and the
// heartbeat's silence rule.
#include "core/Protocol.h"
#include "core/MessageBoxHook.h"
#include "core/QmvAppClient.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kirune;

namespace {

// Wraps a hand-written body in a complete envelope, so the tests enter through Dispatch() with a
// whole frame and its number and body are parsed on the way, as for a received one.
QString frameOf(int number, const QString &bodyJson) { return BuildEnvelope(number, bodyJson); }

// Body of a queued frame as a JSON object (key order aside).
QJsonObject bodyOf(const QString &frame, int *number = nullptr)
{
    TEnvelope env;
    // A frame that doesn't parse gives an empty object and leaves *number as the caller set it.
    // Callers start it at 0, so a broken frame also fails their check of the number.
    if (!ParseEnvelope(frame, env)) return {};
    if (number) *number = env.number;
    return QJsonDocument::fromJson(env.body.toUtf8()).object();
}

// Spells a flag as the word used in the expected event lines, so a row can be compared as plain
// text.
QString s(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Records every event as one line "Name(arg,arg,...)".
struct TRecorder {
    // Kept in the order raised. Tests compare the whole list, so a surplus, missing or misplaced
    // event fails just as a wrong argument does.
    QStringList events;
    // Takes over the rooms that OnCreateRoom and OnAddRoomItem hand out by unique_ptr. They live
    // until the recorder is replaced in init().
    std::vector<std::unique_ptr<TRoomItem>> keptRooms;

    // Sets the handlers that turn each event into one text line. In these chains every arg() call
    // fills the lowest placeholders still open, so the order of the calls must follow %1, %2 and
    // so on, even where numbers and strings alternate.
    void bindAll(TQmvAppClient &c)
    {
        using S = TQmvAppClient *;
        // Holds the recorder's address, and each handler below carries a copy of it. The recorder
        // must therefore stay where it is while the client can raise events; assigning a new value
        // to it, as init() does, keeps the address.
        auto add = [this](const QString &e) { events << e; };
        c.OnConnect = [=](S, bool ok) { add(QStringLiteral("OnConnect(%1)").arg(s(ok))); };
        c.OnLogin = [=](S, int e) { add(QStringLiteral("OnLogin(%1)").arg(e)); };
        c.OnCreateRoom = [=](S, std::unique_ptr<TRoomItem> r, const QString &e) {
            add(r ? QStringLiteral("OnCreateRoom(%1,%2,%3,%4,%5,%6)").arg(r->RoomID).arg(r->CreateUser, r->Notice, r->Deptid,
                                                                                        r->WorkUser, s(r->NeedPwd))
                  : QStringLiteral("OnCreateRoom(null,%1)").arg(e));
            // Has to follow the add() above, which still reads the fields through r; after the
            // move r is null.
            if (r) keptRooms.push_back(std::move(r));
        };
        // The room arrives as a plain pointer here, not as a unique_ptr, so its fields go into the
        // text during the call and nothing is kept.
        c.OnEditRoom = [=](S, const TRoomItem *r, const QString &e) {
            add(r ? QStringLiteral("OnEditRoom(%1,%2,%3,%4)").arg(r->RoomID).arg(r->RoomName, r->RoomPwd, r->Mark)
                  : QStringLiteral("OnEditRoom(null,%1)").arg(e));
        };
        c.OnAddRoomItem = [=](S, std::unique_ptr<TRoomItem> r) {
            add(QStringLiteral("OnAddRoomItem(%1,%2,%3,%4)").arg(r->RoomID).arg(r->RoomName, r->Deptid).arg(r->SVEndTime));
            keptRooms.push_back(std::move(r));
        };
        c.OnDeleteRoom = [=](S, const QString &u, bool ok, int id) {
            add(QStringLiteral("OnDeleteRoom(%1,%2,%3)").arg(u, s(ok)).arg(id));
        };
        // The user can be null while the room is always there, being a reference. A refused entry
        // thus still shows which room was meant: room 3 gives "OnEnterRoom(null,3,...". A user is
        // written as ID/nickname.
        c.OnEnterRoom = [=](S, std::unique_ptr<TMeInfo> u, const TRoomItem &r, bool ok, const QString &info) {
            add(QStringLiteral("OnEnterRoom(%1,%2,%3,%4,%5)")
                    .arg(u ? u->UserId + QLatin1Char('/') + u->NickName : QStringLiteral("null"))
                    .arg(r.RoomID)
                    .arg(r.Deptid, s(ok), info));
        };
        c.OnExitRoom = [=](S, int room, int type, int count, const QString &u, const QString &n) {
            add(QStringLiteral("OnExitRoom(%1,%2,%3,%4,%5)").arg(room).arg(type).arg(count).arg(u, n));
        };
        c.OnRecNotice = [=](S, int room, int type, const QString &t) {
            add(QStringLiteral("OnRecNotice(%1,%2,%3)").arg(room).arg(type).arg(t));
        };
        c.OnRecCmd = [=](S, const TOrderItem &o) {
            add(QStringLiteral("OnRecCmd(%1,%2,%3,%4,%5)").arg(o.RoomID).arg(o.FromUser, o.HideString, s(o.IsHistory)).arg(o.Flag));
        };
        c.OnRecMes = [=](S, const TMessageItem &m) {
            add(QStringLiteral("OnRecMes(%1,%2,%3,%4,%5)").arg(m.RoomID).arg(m.FromUser, m.Content, s(m.IsAlone), s(m.IsHistory)));
        };
        c.OnAddRoomUserItem = [=](S, int room, bool ok, const QString &l) {
            add(QStringLiteral("OnAddRoomUserItem(%1,%2,%3)").arg(room).arg(s(ok), l));
        };
        c.OnSetAssistant = [=](S, int room, const QString &u, const QString &d) {
            add(QStringLiteral("OnSetAssistant(%1,%2,%3)").arg(room).arg(u, d));
        };
        c.OnKickUser = [=](S, int room, const QString &u, const QString &d) {
            add(QStringLiteral("OnKickUser(%1,%2,%3)").arg(room).arg(u, d));
        };
        c.OnChageAssistant = [=](S, int room, const QString &u, const QString &d) {
            add(QStringLiteral("OnChageAssistant(%1,%2,%3)").arg(room).arg(u, d));
        };
        c.OnChageBackList = [=](S, int room, const QString &u, const QString &d) {
            add(QStringLiteral("OnChageBackList(%1,%2,%3)").arg(room).arg(u, d));
        };
        c.OnImageUploadEnd = [=](S, int room, const QString &m) { add(QStringLiteral("OnImageUploadEnd(%1,%2)").arg(room).arg(m)); };
        c.OnIMImageUploadEnd = [=](S, const QString &f, const QString &t, const QString &m) {
            add(QStringLiteral("OnIMImageUploadEnd(%1,%2,%3)").arg(f, t, m));
        };
        c.OnRecImSendMes = [=](S, const TMessageItem &m) {
            add(QStringLiteral("OnRecImSendMes(%1,%2,%3,%4)").arg(m.FromUser, m.ToUser, m.Content, m.ImgData));
        };
        c.OnRecPhoneMes = [=](S, const TPhoneMesItem &p) {
            add(QStringLiteral("OnRecPhoneMes(%1,%2)").arg(s(p.IsSendOk)).arg(p.SMSCount));
        };
        c.OnPhoneSendMes = [=](S, const TPhoneMesItem &p) {
            add(QStringLiteral("OnPhoneSendMes(%1,%2,%3)").arg(p.FromUser, p.Content, p.PhoneNum));
        };
        c.OnImFriendList = [=](S, const QString &l) { add(QStringLiteral("OnImFriendList(%1)").arg(l)); };
        c.OnUserState = [=](S, int type, int online, const QString &u, const QString &n, bool on) {
            add(QStringLiteral("OnUserState(%1,%2,%3,%4,%5)").arg(type).arg(online).arg(u, n, s(on)));
        };
        c.OnDisConnectUser = [=](S, const QString &r) { add(QStringLiteral("OnDisConnectUser(%1)").arg(r)); };
        c.OnFileUpEnd = [=](S, int id) { add(QStringLiteral("OnFileUpEnd(%1)").arg(id)); };
        c.OnAddFileShare = [=](S, bool ok, int id) { add(QStringLiteral("OnAddFileShare(%1,%2)").arg(s(ok)).arg(id)); };
        c.OnGetBox = [=](S, int room, bool ok, const QString &d) { add(QStringLiteral("OnGetBox(%1,%2,%3)").arg(room).arg(s(ok), d)); };
        c.OnGetSeconds = [=](S, const QString &v) { add(QStringLiteral("OnGetSeconds(%1)").arg(v)); };
        c.OnGetFileList = [=](S, bool ok, const QString &l) { add(QStringLiteral("OnGetFileList(%1,%2)").arg(s(ok), l)); };
        c.OnEditFileShare = [=](S, bool ok, const QString &l) { add(QStringLiteral("OnEditFileShare(%1,%2)").arg(s(ok), l)); };
        c.OnDelFileShare = [=](S, bool ok, int id) { add(QStringLiteral("OnDelFileShare(%1,%2)").arg(s(ok)).arg(id)); };
        c.OnDecreaseCmsCount = [=](S) { add(QStringLiteral("OnDecreaseCmsCount()")); };
        c.OnAddUserToImUserList = [=](S, const TMeInfo &u) {
            add(QStringLiteral("OnAddUserToImUserList(%1,%2,%3)").arg(u.UserId, u.PhoneNum, s(u.IsOnline)));
        };
        // The play type is an enum, so it is cast to its number; "musicplaytype":2 in a frame must
        // come out as 2.
        c.OnMusicPlay = [=](S, const TMusicItem &m) {
            add(QStringLiteral("OnMusicPlay(%1,%2,%3,%4)").arg(m.RoomID).arg(m.FromUser, m.FileName).arg(int(m.PlayType)));
        };
        c.OnMusicPositon = [=](S, const TMusicItem &m) {
            add(QStringLiteral("OnMusicPositon(%1,%2,%3)").arg(m.RoomID).arg(m.FileName).arg(m.Postion));
        };
        c.OnHeartbeat = [=](S, bool alive) { add(QStringLiteral("OnHeartbeat(%1)").arg(s(alive))); };
    }
};

// A player with a fixed state for the SendMusicPositon row. The name carries a Windows folder
// because the request must hold the bare file name, and the pause state must go out as the number
// 1.
class TFakeMusic : public TMusicSource {
public:
    QString FileName() const override { return QStringLiteral("C:\\Musics\\歌.mp3"); }
    TPlayType State() const override { return PT_Pause; }
    bool IsLoop() const override { return true; }
    int Position() const override { return 4321; }
};

} // namespace

using TRequestCall = std::function<void(TQmvAppClient &)>;
// Makes the call type known to Qt's meta-type system, which addColumn() and QFETCH work through.
// That lets requests_data() keep the code to run in a cell of its table.
Q_DECLARE_METATYPE(TRequestCall)

class TestAppClient : public QObject {
    Q_OBJECT
private slots:
    void init();
    void dispatchTable_data();
    void dispatchTable();
    void rowsSkippedWithoutHandler();
    void alwaysRows();
    void loginAnswer();
    void failedLoginAndTimeOut();
    void requests_data();
    void requests();
    void delayedFileListDroppedByLogin();
    void friendListSearchOrder();
    void silenceRule();
    void handlerErrorPropagates();
    void receivedFramesLoggedMasked();

private:
    // Null until init() has run, and replaced by a new client for each test and each data row, so
    // no state passes from one to the next.
    std::unique_ptr<TQmvAppClient> c;
    // Records nothing until a test calls bindAll(). Tests about rows without a handler rely on
    // that and leave it unbound at first.
    TRecorder rec;
    // Requests are checked in the queue: without a connection the frames stay there, so a test can
    // read them without a server.
    QStringList sent() { return c->QmvClient()->PendingSendFrames(); }
};

// Qt Test calls this before each test function and before each row of a table. The values set here
// come back in the expected bodies of requests_data(), such as "usertype":2, "sex":1 and
// "deptid":"D1", so a change here must be made there too.
void TestAppClient::init()
{
    c = std::make_unique<TQmvAppClient>();
    // Comes after the old client is gone, so that anything it might still record while being
    // destroyed is wiped as well.
    rec = TRecorder();
    c->MeInfo()->UserId = QStringLiteral("me");
    c->MeInfo()->UserPwd = QStringLiteral("pw");
    c->MeInfo()->NickName = QStringLiteral("小明");
    c->MeInfo()->Deptid = QStringLiteral("D1");
    c->MeInfo()->UserType = 2;
    c->MeInfo()->Sex = 1;
    c->MeInfo()->IBTeach = true;
    // With no delay GetShareFileList() queues its request during the call, which requests() needs
    // because it reads the queue at once. The test of the delay sets its own value.
    c->SetFileListDelay(0);
    c->SetServer(QStringLiteral("127.0.0.1"), 1); // nothing listens there
}

// Each row is a frame number, a body and the exact events it must raise, in order. An empty list
// means that the frame must pass without any event.
void TestAppClient::dispatchTable_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("expected");
    // The bodies are narrow raw strings holding Chinese text, hence fromUtf8(); a Latin-1
    // conversion would garble them.
    auto row = [](const char *name, int n, const char *body, QStringList ev) {
        QTest::newRow(name) << n << QString::fromUtf8(body) << ev;
    };
    row("10001 ok", CMD_JoinRoomService, R"({"ok":true})", {"OnConnect(true)"});
    // Text is not read for its meaning here: the string "false" counts as ok, while the JSON value
    // false in the next row is a refusal.
    row("10001 ok as text false", CMD_JoinRoomService, R"({"ok":"false"})", {"OnConnect(true)"});
    row("10001 refused", CMD_JoinRoomService, R"({"ok":false})", {"OnConnect(false)"});
    // The number 1 must be read as true for needpwd, so this row also covers flags that arrive as
    // numbers.
    row("10002 created", CMD_CreateRoom,
        R"({"ok":true,"roomid":9,"userid":"exp","roomnotice":"n","roomdeptid":"D2","workuser":"w","needpwd":1})",
        {"OnCreateRoom(9,exp,n,D2,w,true)"});
    row("10002 refused", CMD_CreateRoom, R"({"ok":false,"errorinfo":"名称重复"})", {"OnCreateRoom(null,名称重复)"});
    row("10003", CMD_DeleteRoom, R"({"ok":true,"roomid":4,"userid":"u"})", {"OnDeleteRoom(u,true,4)"});
    row("10005 entered", CMD_EnterRoom,
        R"({"ok":true,"userid":"u","username":"阿","roomid":3,"roomdeptid":"D3","info":"hi"})",
        {"OnEnterRoom(u/阿,3,D3,true,hi)"});
    // On refusal the user is null, but the room ID and the info text still reach the handler. The
    // department is empty because the body has none.
    row("10005 refused", CMD_EnterRoom, R"({"ok":false,"roomid":3,"info":"密码错误"})", {"OnEnterRoom(null,3,,false,密码错误)"});
    // The history key is spelled with a capital I, and its value is the number 1, which counts as
    // true. The slash in the content must arrive unchanged.
    row("10006", CMD_RoomMessage, R"({"roomid":1,"fromuser":"f","content":"a/b","isalone":true,"Ishistory":1})",
        {"OnRecMes(1,f,a/b,true,true)"});
    row("10007", CMD_Instruction, R"({"roomid":1,"fromuser":"f","hidestr":"h","Ishistory":false,"flag":"1"})",
        {"OnRecCmd(1,f,h,false,1)"});
    row("10008", CMD_Notice, R"({"noticetype":3,"content":"c","roomid":0})", {"OnRecNotice(0,3,c)"});
    // One frame raises one event per room, in list order. The end time 4000000000 is above
    // 2147483647, so a field cut to a signed 32-bit number would show. The second room lacks a
    // department and an end time and gets empty text and 0.
    row("10009 two rooms", CMD_RoomList,
        R"({"roomlist":[{"roomid":1,"roomname":"A","roomdeptid":"D","svendtime":4000000000},{"roomid":2,"roomname":"B"}]})",
        {"OnAddRoomItem(1,A,D,4000000000)", "OnAddRoomItem(2,B,,0)"});
    // The list may also come as a string that itself holds JSON, which then needs a second parse.
    // Room 5 must come out as from a real array, with the absent fields empty or 0.
    row("10009 list as text", CMD_RoomList, R"({"roomlist":"[{\"roomid\":5}]"})", {"OnAddRoomItem(5,,,0)"});
    row("10009 empty", CMD_RoomList, R"({"roomlist":[]})", {});
    row("10010", CMD_SetAssistant, R"({"userid":"u|","deptid":"d","roomid":2})", {"OnSetAssistant(2,u|,d)"});
    // The object under "data" is passed on as compact JSON text, not as an object.
    row("10011 ok", CMD_RoomUserList, R"({"ok":true,"data":{"userlist":[]},"roomid":2})", {R"(OnAddRoomUserItem(2,true,{"userlist":[]}))"});
    // When ok is false the data is dropped: the handler gets an empty string although the body
    // says "x".
    row("10011 refused", CMD_RoomUserList, R"({"ok":false,"data":"x","roomid":2})", {"OnAddRoomUserItem(2,false,)"});
    row("10012", CMD_ExitRoom, R"({"usertype":1,"usercount":7,"userid":"u","nickname":"n","roomid":2})", {"OnExitRoom(2,1,7,u,n)"});
    row("10013 edited", CMD_EditRoom, R"({"ok":true,"roomid":2,"roomname":"r","roompwd":"p","roommark":"m"})", {"OnEditRoom(2,r,p,m)"});
    row("10013 refused", CMD_EditRoom, R"({"ok":false,"errorinfo":"e"})", {"OnEditRoom(null,e)"});
    row("10014", CMD_KickUser, R"({"userid":"u|","deptid":"d","roomid":2})", {"OnKickUser(2,u|,d)"});
    row("10015", CMD_ChangeBackList, R"({"backlist":"a|b|","deptid":"d","roomid":2})", {"OnChageBackList(2,a|b|,d)"});
    row("10016", CMD_ChangeAssistant, R"({"assistant":"a|","deptid":"d","roomid":2})", {"OnChageAssistant(2,a|,d)"});
    row("10017", CMD_RoomImageUploaded, R"({"md5filename":"m.jpg","roomid":2})", {"OnImageUploadEnd(2,m.jpg)"});
    row("10019", CMD_ImMessage, R"({"fromuser":"f","touser":"me","content":"c","imgdata":{"imagelist":[]}})",
        {R"(OnRecImSendMes(f,me,c,{"imagelist":[]}))"});
    // The count comes as the text "12" and must still be read as the number 12.
    row("10020", CMD_PhoneMessage, R"({"smscount":"12","ok":true})", {"OnRecPhoneMes(true,12)"});
    row("10021", CMD_FriendList, R"({"friendlist":"{\"userlist\":[]}"})", {R"(OnImFriendList({"userlist":[]}))"});
    // The handler gets the sender first and the receiver second, whatever the order of the keys in
    // the body.
    row("10022", CMD_ImImageUploaded, R"({"touserid":"t","md5filename":"m","fromuserid":"f"})", {"OnIMImageUploadEnd(f,t,m)"});
    row("10023", CMD_UserState, R"({"usercountonline":5,"userid":"u","username":"n","isonline":true,"usertype":3})",
        {"OnUserState(3,5,u,n,true)"});
    row("10024", CMD_PhoneReply, R"({"fromuser":"f","content":"c","phonenum":"139"})", {"OnPhoneSendMes(f,c,139)"});
    row("10025", CMD_ForceOffline, R"({"reason":"r"})", {"OnDisConnectUser(r)"});
    row("10027", CMD_AddFileShare, R"({"fileid":8,"ok":true})", {"OnAddFileShare(true,8)"});
    // The file info is an object and is turned into text, whereas the file list in row 10031
    // already is text and goes through as it stands.
    row("10028", CMD_EditFileShare, R"({"fileinfo":{"fileid":8},"ok":true})", {R"(OnEditFileShare(true,{"fileid":8}))"});
    row("10029", CMD_DelFileShare, R"({"fileid":8,"ok":false})", {"OnDelFileShare(false,8)"});
    row("10030", CMD_FileUpEnd, R"({"fileid":8})", {"OnFileUpEnd(8)"});
    row("10031", CMD_GetFileList, R"({"filelist":"[]","ok":true})", {"OnGetFileList(true,[])"});
    row("10033", CMD_DecreaseCmsCount, R"({})", {"OnDecreaseCmsCount()"});
    row("10034", CMD_AddUserToList, R"({"userid":"new","phonenum":"138","isonline":1})", {"OnAddUserToImUserList(new,138,true)"});
    row("10035", CMD_MusicPlay, R"({"roomid":2,"userid":"e","musicfilename":"a.mp3","musicplaytype":2})", {"OnMusicPlay(2,e,a.mp3,2)"});
    row("10037", CMD_MusicPosition, R"({"roomid":2,"musicfilename":"a.mp3","postion":99})", {"OnMusicPositon(2,a.mp3,99)"});
    row("10038", CMD_GetBox, R"({"ok":true,"edate":"2025-01-01","roomid":2})", {"OnGetBox(2,true,2025-01-01)"});
    row("10039", CMD_GetSeconds, R"({"sec":"k"})", {"OnGetSeconds(k)"});
    // The last four rows must raise nothing even with every handler set: a heartbeat, a number
    // without an event, one that is sent but not acted on when received, and one past the end of
    // the range.
    row("10000 raises nothing", CMD_Heartbeat, R"({})", {});
    row("10004 unknown", 10004, R"({"ok":true})", {});
    row("10036 only sent", CMD_UpdateOauthToken, R"({"ok":true})", {});
    row("10040 outside", 10040, R"({"ok":true})", {});
}

// All handlers are bound, not just the one expected, so a frame that raises the wrong event or a
// second one is caught. The events are read straight after Dispatch(), which raises them before it
// returns.
void TestAppClient::dispatchTable()
{
    QFETCH(int, number);
    QFETCH(QString, body);
    QFETCH(QStringList, expected);
    rec.bindAll(*c);
    c->Dispatch(frameOf(number, body));
    QCOMPARE(rec.events, expected);
}

// Sends the same four kinds of frame twice, first without and then with handlers, so the
// difference can come from the handlers alone.
void TestAppClient::rowsSkippedWithoutHandler()
{
    // No handler: the record updates tied to the event are skipped too.
    c->MeInfo()->PhoneMesCount = 5;
    c->MeInfo()->UserList = QStringLiteral("old");
    c->Dispatch(frameOf(CMD_PhoneMessage, QStringLiteral(R"({"smscount":1,"ok":true})")));
    c->Dispatch(frameOf(CMD_DecreaseCmsCount, QStringLiteral("{}")));
    c->Dispatch(frameOf(CMD_FriendList, QStringLiteral(R"({"friendlist":"new"})")));
    c->Dispatch(frameOf(CMD_AddUserToList, QStringLiteral(R"({"userid":"x"})")));
    // Had the two phone frames acted, the value would be 0: set to 1, then lowered by one. The 5
    // shows that both were skipped.
    QCOMPARE(c->MeInfo()->PhoneMesCount, 5);
    QCOMPARE(c->MeInfo()->UserList, QStringLiteral("old"));
    QCOMPARE(c->FriendCount(), 0);

    // With handlers the same frames act.
    rec.bindAll(*c);
    c->Dispatch(frameOf(CMD_PhoneMessage, QStringLiteral(R"({"smscount":3,"ok":true})")));
    c->Dispatch(frameOf(CMD_DecreaseCmsCount, QStringLiteral("{}")));
    c->Dispatch(frameOf(CMD_FriendList, QStringLiteral(R"({"friendlist":"new"})")));
    c->Dispatch(frameOf(CMD_AddUserToList, QStringLiteral(R"({"userid":"x"})")));
    // The frame with smscount 3 replaces the old 5 rather than adding to it, and the decrease
    // frame then takes one away: 3 - 1 = 2.
    QCOMPARE(c->MeInfo()->PhoneMesCount, 2);
    QCOMPARE(c->MeInfo()->UserList, QStringLiteral("new"));
    QCOMPARE(c->FriendCount(), 1);
}

// The recorder stays unbound here on purpose: these frames must change the client's state although
// no event handler is set.
void TestAppClient::alwaysRows()
{
    QDateTime clock(QDate(2024, 5, 1), QTime(8, 0, 0));
    // The client reads the local variable through the reference, so moving the variable forward
    // moves the client's time without any waiting.
    c->Clock = [&] { return clock; };
    QString boxText, boxCaption;
    // Catches the text and caption of a message box, so they can be checked in a program that has
    // no windows. The previous hook is kept for the end of the test.
    const TMessageBoxHook oldHook = SetMessageBoxHook([&](const TMessageBoxRequest &r) {
        boxText = r.Text;
        boxCaption = r.Caption;
        return true;
    });

    // Every frame, even garbage, is a sign of life.
    c->Dispatch(QStringLiteral("not json at all"));
    QCOMPARE(c->MeInfo()->HeartbeatDate, clock);
    // Without this step the next comparison would also pass if the heartbeat frame left the date
    // alone.
    clock = clock.addSecs(5);
    c->Dispatch(frameOf(CMD_Heartbeat, QStringLiteral("{}")));
    QCOMPARE(c->MeInfo()->HeartbeatDate, clock);

    auto friendA = std::make_unique<TMeInfo>();
    friendA->UserId = QStringLiteral("Expert1");
    friendA->IsWaitGetCms = true;
    c->AddFriendInfo(std::move(friendA));
    // Looked up again because the move above gave the record to the list. The pointer shows the
    // list's own record, not a copy, so the checks below see what the frames change in it.
    const TMeInfo *a = c->Friends().Find(QStringLiteral("Expert1"));
    // Created after the friend was added, so that the count covers just the changes made by the
    // frames below.
    QSignalSpy changed(&c->Friends(), &TFriendList::Changed);

    // The ID differs from "Expert1" in case and must still match. The value of allowdisturb goes
    // into NoDisturb as it is, without being inverted: true gives true.
    c->Dispatch(frameOf(CMD_NoDisturb, QStringLiteral(R"({"userid":"expert1","allowdisturb":true})")));
    QCOMPARE(changed.size(), 1); // readers of the list hear of the change
    QVERIFY(a->NoDisturb);
    // An unknown ID must neither touch another friend's record nor signal a change; the false in
    // this frame would otherwise show in NoDisturb.
    c->Dispatch(frameOf(CMD_NoDisturb, QStringLiteral(R"({"userid":"nobody","allowdisturb":false})")));
    QVERIFY(a->NoDisturb);
    QCOMPARE(changed.size(), 1);

    // A success stores the new state, ends the waiting and shows no message. The ID is matched
    // without regard to case here too.
    c->Dispatch(frameOf(CMD_GetCmdCms, QStringLiteral(R"({"ok":true,"expertid":"EXPERT1","isgetcms":true})")));
    QVERIFY(a->IsGetCms);
    QVERIFY(!a->IsWaitGetCms);
    QVERIFY(boxText.isEmpty());
    // A refusal carries no expert ID; it leads to the message box, whose text and caption reach
    // the hook.
    c->Dispatch(frameOf(CMD_GetCmdCms, QStringLiteral(R"({"ok":false})")));
    QCOMPARE(boxText, QStringLiteral("订阅短信失败咯，请联系管理员！"));
    QCOMPARE(boxCaption, QStringLiteral("提示"));
    // A window that handles the message gets it; the hook then sees nothing.
    boxText.clear();
    QString handled;
    c->OnMessageBox = [&](TQmvAppClient *, const QString &t, const QString &) { handled = t; };
    c->Dispatch(frameOf(CMD_GetCmdCms, QStringLiteral(R"({"ok":false})")));
    QCOMPARE(handled, QStringLiteral("订阅短信失败咯，请联系管理员！"));
    QVERIFY(boxText.isEmpty());
    c->OnMessageBox = nullptr;
    // The hook is shared by the whole program and refers to local variables of this test, so it
    // must not stay installed after the test ends.
    SetMessageBoxHook(oldHook);

    // 10001 without a handler still reads "ok" (and drops a refused link).
    c->Dispatch(frameOf(CMD_JoinRoomService, QStringLiteral(R"({"ok":false})")));
    QVERIFY(!c->QmvClient()->Connected());
}

void TestAppClient::loginAnswer()
{
    rec.bindAll(*c);
    // Values come in mixed forms: the user type as text, the teacher flag as the number 1. The
    // record must still end up with 2 and true.
    TBodyBuilder b(CMD_Login, TDir::ToClient);
    b.put(QLatin1StringView("errorid"), 0)
        .put(QLatin1StringView("nickname"), QStringLiteral("张老师"))
        .put(QLatin1StringView("usertype"), QStringLiteral("2"))
        .put(QLatin1StringView("fromuseribteach"), 1)
        .put(QLatin1StringView("OnlineTime"), 1.5)
        .put(QLatin1StringView("phonemescount"), 30)
        .put(QLatin1StringView("userlist"), QStringLiteral(R"({"userlist":[]})"))
        .put(QLatin1StringView("ftphost"), QStringLiteral("10.0.0.2"))
        .put(QLatin1StringView("ftpport"), 2121)
        .put(QLatin1StringView("ftppwd"), QStringLiteral("fp"))
        .put(QLatin1StringView("fnotice"), QStringLiteral("公告"))
        .put(QLatin1StringView("systime"), QStringLiteral("2024-05-01 08:00:00"))
        .put(QLatin1StringView("systemappsecret"), QStringLiteral("sec"));
    // Shows that the login answer is what starts the heartbeat; the check after Dispatch() would
    // mean nothing if it were already running.
    QVERIFY(!c->HeartbeatRunning());
    c->Dispatch(b.envelope());
    // The answer also carries a user list, but that is just stored in MeInfo. It must not raise
    // OnImFriendList, so OnLogin stays the single event.
    QCOMPARE(rec.events, QStringList{QStringLiteral("OnLogin(0)")});
    QVERIFY(c->HeartbeatRunning());
    const TMeInfo &me = *c->MeInfo();
    QCOMPARE(me.NickName, QStringLiteral("张老师"));
    QCOMPARE(me.UserType, 2);
    QVERIFY(me.IBTeach);
    QCOMPARE(me.OnlineTime, 1.5);
    QCOMPARE(me.PhoneMesCount, 30);
    QCOMPARE(me.UserList, QStringLiteral(R"({"userlist":[]})"));
    QCOMPARE(c->FtpHost(), QStringLiteral("10.0.0.2"));
    QCOMPARE(c->FtpPort(), 2121);
    QCOMPARE(c->FtpPwd(), QStringLiteral("fp"));
    QCOMPARE(c->notice(), QStringLiteral("公告"));
    QCOMPARE(c->SysTime(), QStringLiteral("2024-05-01 08:00:00"));
    QCOMPARE(c->systemappsecret, QStringLiteral("sec"));
    // The contact list is asked for right away.
    const QStringList out = sent();
    // Exactly one request may follow the login. Its user ID is the one set in init(), as the
    // answer itself carries none.
    QCOMPARE(out.size(), 1);
    int number = 0;
    QCOMPARE(bodyOf(out[0], &number), QJsonObject({{QStringLiteral("userid"), QStringLiteral("me")}}));
    QCOMPARE(number, 10021);
    // A later answer missing keys empties the settings again.
    c->Dispatch(frameOf(CMD_Login, QStringLiteral(R"({"errorid":0})")));
    QCOMPARE(c->FtpHost(), QString());
    QCOMPARE(c->FtpPort(), 0);
}

void TestAppClient::failedLoginAndTimeOut()
{
    rec.bindAll(*c);
    // While timed out, even a login answer has no effect at all.
    c->SetIsTimeOut(true);
    c->Dispatch(frameOf(CMD_Login, QStringLiteral(R"({"errorid":0,"nickname":"x"})")));
    QVERIFY(rec.events.isEmpty());
    QVERIFY(!c->HeartbeatRunning());
    // The time-out test comes before the sign-of-life stamp: in alwaysRows() even garbage sets
    // this date, here a well-formed answer must not.
    QVERIFY(!c->MeInfo()->HeartbeatDate.isValid());
    QCOMPARE(c->MeInfo()->NickName, QStringLiteral("小明"));

    // Error 5: heartbeat starts, MeInfo untouched, no contact-list request.
    c->SetIsTimeOut(false);
    c->Dispatch(frameOf(CMD_Login, QStringLiteral(R"({"errorid":5,"nickname":"x"})")));
    QCOMPARE(rec.events, QStringList{QStringLiteral("OnLogin(5)")});
    QVERIFY(c->HeartbeatRunning());
    // The failed answer carries the nickname "x", so the old name shows that nothing was copied
    // from it.
    QCOMPARE(c->MeInfo()->NickName, QStringLiteral("小明"));
    QVERIFY(sent().isEmpty());
}

// Each row is a call on the client, the frame number it must send and the whole expected body. A
// surplus key fails too, since complete objects are compared; the order of keys is checked apart,
// in requests().
void TestAppClient::requests_data()
{
    QTest::addColumn<TRequestCall>("call");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("body");
    using F = std::function<void(TQmvAppClient &)>;
    auto row = [](const char *name, F f, int n, const char *json) {
        QTest::newRow(name) << f << n << QString::fromUtf8(json);
    };
    // Every argument has its own letter, so one placed under the wrong key changes the body. In
    // CreateRoom the fifth argument "e" must land in userid and the sixth, "f", in deptid, while
    // workuser comes from MeInfo.
    const QString q1 = QStringLiteral("a"), q2 = QStringLiteral("b"), q3 = QStringLiteral("c"), q4 = QStringLiteral("d"),
                  q5 = QStringLiteral("e"), q6 = QStringLiteral("f"), q7 = QStringLiteral("g"), q8 = QStringLiteral("h");
    // An empty password must still be sent as an empty string, not left out.
    row("Login, empty password", [](TQmvAppClient &c) { c.MeInfo()->UserPwd.clear(); c.Login(); }, CMD_Login,
        R"({"userid":"me","userpwd":""})");
    row("Connect", [](TQmvAppClient &c) { c.Connect(); }, CMD_JoinRoomService,
        R"({"userid":"me","sex":1,"userpwd":"pw","usertype":2,"deptid":"D1"})");
    row("CreateRoom", [=](TQmvAppClient &c) { c.CreateRoom(q1, q2, q3, q4, q5, q6, q7, QStringLiteral("3")); }, CMD_CreateRoom,
        R"({"roomname":"a","roompwd":"b","userid":"e","deptid":"f","roommark":"c","roomnotice":"d","belong":"g","ctype":"3","workuser":"me"})");
    // The arguments don't follow the order of the keys: "d" is belong, "f" the department and "g"
    // the creator.
    row("EditRoom", [=](TQmvAppClient &c) { c.EditRoom(7, q1, q2, q3, q4, QStringLiteral("5"), q6, q7); }, CMD_EditRoom,
        R"({"roomid":7,"roomname":"a","roompwd":"b","roommark":"c","deptid":"f","createuser":"g","belong":"d","ctype":"5"})");
    row("DeleteRoom", [=](TQmvAppClient &c) { c.DeleteRoom(7, q1); }, CMD_DeleteRoom,
        R"({"roomid":7,"deptid":"D1","userid":"me","createuser":"a"})");
    // The creator comes before the room password in the call: "b" goes to createuser and "c" to
    // roompwd. The user's own data, password included, is taken from MeInfo.
    row("EnterRoom", [=](TQmvAppClient &c) { c.EnterRoom(q1, 7, q2, q3, q4, q5); }, CMD_EnterRoom,
        R"({"userid":"me","username":"小明","userpwd":"pw","usertype":2,"deptid":"a","sex":1,"roomid":7,"roompwd":"c","createuser":"b","belong":"d","assistantlist":"e"})");
    row("ExitRoom", [=](TQmvAppClient &c) { c.ExitRoom(7, q1, q2); }, CMD_ExitRoom,
        R"({"userid":"me","nickname":"小明","usertype":2,"roomid":7,"deptid":"b","createuser":"a"})");
    // The message names another sender and user type 1. Both are overruled by MeInfo, so "me" and
    // 2 go out; the receiver's fields are sent as given.
    row("SendMes sender from MeInfo", [](TQmvAppClient &c) {
        TMessageItem m;
        m.RoomID = 7; m.Deptid = QStringLiteral("D7"); m.FromUser = QStringLiteral("spoof"); m.FromUserType = 1;
        m.ToUser = QStringLiteral("t"); m.TouserType = 1; m.Content = QStringLiteral("x"); m.FontString = QStringLiteral("{}");
        m.IsAlone = true; m.ImgData = QStringLiteral("i"); m.Kuaixun = QStringLiteral("k"); m.GoodsType = QStringLiteral("g");
        c.SendMes(m);
    }, 10006,
        R"({"deptid":"D7","roomid":7,"fromusertype":2,"fromuseribteach":true,"fromuser":"me","fromnickname":"小明","tousertype":1,"touser":"t","content":"x","font":"{}","isalone":true,"imgdata":"i","kuaixun":"k","goodstype":"g"})");
    row("SendCmd usertype 2", [](TQmvAppClient &c) {
        // A command goes out with user type 2 whatever the user's own type is. The 99 makes this
        // visible, because the value from init() happens to be 2 as well.
        c.MeInfo()->UserType = 99;
        TOrderItem o;
        o.RoomID = 7; o.Deptid = QStringLiteral("D7"); o.Content = QStringLiteral("x"); o.FontString = QStringLiteral("f");
        o.HideString = QStringLiteral("h"); o.GoodsType = QStringLiteral("g");
        c.SendCmd(o);
    }, 10007,
        R"({"roomid":7,"deptid":"D7","usertype":2,"userid":"me","fromnickname":"小明","content":"x","font":"f","hidestr":"h","goodstype":"g"})");
    row("SendNotice", [=](TQmvAppClient &c) { c.SendNotice(7, 2, q1); }, CMD_Notice,
        R"({"deptid":"D1","userid":"me","usertype":2,"roomid":7,"noticetype":2,"content":"a"})");
    // KickUser and SetAssistant add a bar after the user ID: "a" becomes "a|".
    row("KickUser bar", [=](TQmvAppClient &c) { c.KickUser(7, q1, q2); }, CMD_KickUser, R"({"deptid":"b","userid":"a|","roomid":7})");
    row("SetAssistant bar", [=](TQmvAppClient &c) { c.SetAssistant(7, q1, q2); }, CMD_SetAssistant, R"({"deptid":"b","userid":"a|","roomid":7})");
    // Unlike the two calls above, the list calls send their text as given, without adding a bar.
    row("ChageBackList", [=](TQmvAppClient &c) { c.ChageBackList(7, q1, q2); }, CMD_ChangeBackList, R"({"deptid":"b","backlist":"a","roomid":7})");
    row("ChageAssistant", [=](TQmvAppClient &c) { c.ChageAssistant(7, q1, q2); }, CMD_ChangeAssistant, R"({"deptid":"b","assistant":"a","roomid":7})");
    row("SendImageUploadEnd", [=](TQmvAppClient &c) { c.SendImageUploadEnd(7, q1); }, CMD_RoomImageUploaded, R"({"roomid":7,"md5filename":"a"})");
    row("SendIMImageUploadEnd", [=](TQmvAppClient &c) { c.SendIMImageUploadEnd(q1, q2); }, CMD_ImImageUploaded,
        R"({"fromuserid":"me","touserid":"a","md5filename":"b"})");
    row("SendIMMessage", [](TQmvAppClient &c) {
        TMessageItem m;
        m.ToUser = QStringLiteral("t"); m.TouserType = 3; m.Content = QStringLiteral("x"); m.FontString = QStringLiteral("f");
        m.ImgData = QStringLiteral("i");
        c.SendIMMessage(m);
    }, 10019,
        R"({"fromusertype":2,"fromuser":"me","fromnickname":"小明","tousertype":3,"touser":"t","content":"x","font":"f","imgdata":"i"})");
    // The content gets the sender in front, as nickname[user ID]: so "hi" becomes "小明[me]:hi". The
    // receivers already end with a bar and must not get a second one.
    row("SendPhoneMessage prefix", [](TQmvAppClient &c) {
        TPhoneMesItem p;
        p.ToUserList = QStringLiteral("139|"); p.Content = QStringLiteral("hi"); p.IsOnTime = true;
        p.SendDate = QStringLiteral("2024-05-01 08:00:00");
        c.SendPhoneMessage(p);
    }, 10020,
        R"({"fromusertype":2,"fromuser":"me","fromnickname":"小明","touserlist":"139|","content":"小明[me]:hi","isontime":true,"senddate":"2024-05-01 08:00:00"})");
    row("SetNoDisturb", [](TQmvAppClient &c) { c.SetNoDisturb(true); }, CMD_NoDisturb, R"({"deptid":"D1","userid":"me","allowdisturb":true})");
    row("DisConnectUser", [=](TQmvAppClient &c) { c.DisConnectUser(q1, q2); }, CMD_ForceOffline, R"({"userid":"a","reason":"b"})");
    // The path mixes both kinds of separator, and the name must be what follows the last of
    // either. The size of 5000000000 is beyond 32 bits, so a narrowed size would show.
    row("AddFileShare without folder", [](TQmvAppClient &c) {
        TFileItem f;
        f.FileName = QStringLiteral("C:\\docs\\sub/报告.pdf"); f.FileSize = 5000000000LL; f.SaveName = QStringLiteral("m.pdf");
        f.Pwd = QStringLiteral("p"); f.Mark = QStringLiteral("k"); f.Date = QStringLiteral("2024-05-01 08:00:00");
        c.AddFileShare(f);
    }, 10027,
        R"({"userid":"me","filename":"报告.pdf","filesize":5000000000,"savename":"m.pdf","pwd":"p","mark":"k","isok":false,"date":"2024-05-01 08:00:00"})");
    row("EditFileShare", [=](TQmvAppClient &c) { c.EditFileShare(8, q1, q2, q3); }, CMD_EditFileShare,
        R"({"userid":"me","fileid":8,"filename":"a","pwd":"b","mark":"c"})");
    row("DelFileShare", [=](TQmvAppClient &c) { c.DelFileShare(8, q1); }, CMD_DelFileShare, R"({"userid":"me","savename":"a","fileid":8})");
    row("FileUpEnd", [](TQmvAppClient &c) { c.FileUpEnd(8); }, CMD_FileUpEnd, R"({"userid":"me","fileid":8})");
    // Asks for the files of the user given as argument, not for those of the logged-in user.
    row("GetShareFileList", [=](TQmvAppClient &c) { c.GetShareFileList(q1); }, CMD_GetFileList, R"({"userid":"a"})");
    row("GetCmdCms", [=](TQmvAppClient &c) { c.GetCmdCms(q1, false); }, CMD_GetCmdCms, R"({"expertid":"a","isgetcms":false})");
    row("GetBox", [=](TQmvAppClient &c) { c.GetBox(7, q1); }, CMD_GetBox, R"({"roomid":7,"operid":"a"})");
    row("GetSeconds", [=](TQmvAppClient &c) { c.GetSeconds(q1); }, CMD_GetSeconds, R"({"operid":"a"})");
    row("PlayMusic", [](TQmvAppClient &c) {
        TMusicItem m;
        m.RoomID = 7; m.Deptid = QStringLiteral("D7"); m.FileName = QStringLiteral("s.mp3"); m.PlayType = PT_Stop; m.IsLoop = true;
        c.PlayMusic(m);
    }, 10035,
        R"({"roomid":7,"deptid":"D7","usertype":2,"userid":"me","fromnickname":"小明","musicfilename":"s.mp3","musicplaytype":3,"isloop":true})");
    // The client holds on to the address it gets from SetMusicPlay() and outlives this lambda,
    // hence the static object. File name, play type, loop flag and position in the expected body
    // all come from it.
    row("SendMusicPositon", [](TQmvAppClient &c) {
        static TFakeMusic music;
        c.SetMusicPlay(&music);
        c.SendMusicPositon(7, QStringLiteral("late"));
    }, 10037,
        R"({"touser":"late","roomid":7,"deptid":"D1","usertype":2,"userid":"me","fromnickname":"小明","musicfilename":"歌.mp3","musicplaytype":1,"isloop":true,"postion":4321})");
    row("Updateoauth_token", [=](TQmvAppClient &c) { c.Updateoauth_token(q1, q2); }, CMD_UpdateOauthToken,
        R"({"userid":"me","oauth_token":"a","oauth_token_secret":"b"})");
    // A fixed clock makes the body predictable. The time 18:05:09 shows that hours run to 24 and
    // that single digits are padded with a zero.
    row("SendHeartbeat", [](TQmvAppClient &c) {
        c.Clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(18, 5, 9)); };
        c.SendHeartbeat();
    }, 10000, R"({"deptid":"D1","userid":"me","datetime":"2024-05-01 18:05:09"})");
}

// Runs one call on a new client, then checks the frame in three ways: it is the sole one queued,
// its body and number match, and its keys stand in the order of the shared body description.
void TestAppClient::requests()
{
    QFETCH(TRequestCall, call);
    QFETCH(int, number);
    QFETCH(QString, body);
    call(*c);
    const QStringList out = sent();
    // Also guards the next lines, which read the first frame: a call that queued nothing fails
    // here.
    QCOMPARE(out.size(), 1);
    int got = 0;
    QCOMPARE(bodyOf(out[0], &got), QJsonDocument::fromJson(body.toUtf8()).object());
    QCOMPARE(got, number);
    // Keys leave in catalogue order.
    TEnvelope env;
    QVERIFY(ParseEnvelope(out[0], env));
    const TBodySpec *shape = FindBodySpec(number, TDir::ToServer);
    // There must be a description for this number in the direction to the server; the loop below
    // reads it through the pointer.
    QVERIFY(shape);
    qsizetype pos = 0;
    for (int i = 0; i < shape->count; ++i) {
        // The search starts where the previous key was found. A missing key, or one standing too
        // early, gives -1 and fails. For userid followed by userpwd in
        // {"userid":"me","userpwd":""} the positions are 1 and 15.
        const qsizetype at = env.body.indexOf(QStringLiteral("\"%1\":").arg(QLatin1String(shape->keys[i].key)), pos);
        QVERIFY2(at >= pos, shape->keys[i].key);
        pos = at;
    }
    // This request also changes MeInfo, which the table can't express, so it is checked here. The
    // "b" is the second argument of that row.
    if (number == CMD_UpdateOauthToken) QCOMPARE(c->MeInfo()->oauth_token_secret, QStringLiteral("b"));
}

void TestAppClient::delayedFileListDroppedByLogin()
{
    c->SetFileListDelay(30);
    c->GetShareFileList(QStringLiteral("u"));
    QVERIFY(sent().isEmpty()); // does not hold the caller
    // Waiting with QTRY_COMPARE runs the event loop, without which the delay timer could not fire.
    QTRY_COMPARE(sent().size(), 1);

    // Empties the queue, so that the frame already sent is not counted in the second half.
    c->QmvClient()->ClearAllData();
    c->GetShareFileList(QStringLiteral("u"));
    c->DisConnect(); // drops what waits, this request included
    // A later request with the same delay: its timer fires after the dropped
    // one's would have, so once it is queued the dropped one had its turn.
    c->GetShareFileList(QStringLiteral("later"));
    QTRY_COMPARE(sent().size(), 1);
    // Had the dropped request survived, it would stand first in the queue, with the user "u" in
    // place of "later".
    QVERIFY(sent().first().contains(QLatin1String("later")));
}

// Covers the friend list through the client: lookup by ID and by number, access by index, online
// counts, changes and clearing. The first two friends share an ID except for case, and share a
// phone number.
void TestAppClient::friendListSearchOrder()
{
    auto add = [&](const char *id, const char *phone, int type, bool online) {
        auto u = std::make_unique<TMeInfo>();
        u->UserId = QString::fromLatin1(id);
        u->PhoneNum = QString::fromLatin1(phone);
        u->UserType = type;
        u->IsOnline = online;
        c->AddFriendInfo(std::move(u));
    };
    QSignalSpy added(&c->Friends(), &TFriendList::Added);
    QSignalSpy cleared(&c->Friends(), &TFriendList::Cleared);
    add("Alice", "139", 1, true);
    add("alice", "139", 2, true);
    add("bob", "138", 1, false);
    // Equal IDs don't replace each other: both records are kept, each with its own signal.
    QCOMPARE(added.size(), 3);
    // Equal IDs: the later record counts. What is handed out is a copy.
    QCOMPARE(c->FindFriendInfoByID(QStringLiteral("ALICE"))->UserType, 2);
    QCOMPARE(c->FindFriendInfoByNum(QStringLiteral("139"))->UserType, 2);
    QVERIFY(!c->FindFriendInfoByID(QStringLiteral("carol")));
    // The index follows the order of adding, so 0 is the older "Alice" with type 1, although a
    // search by ID finds the newer one.
    QCOMPARE(c->FriendAt(0)->UserType, 1);
    // Three records have the indexes 0 to 2; an index past the end gives nothing.
    QVERIFY(!c->FriendAt(3));
    QCOMPARE(c->FriendCount(), 3);
    // Type 1 has two friends, but "bob" is offline, so one is counted.
    QCOMPARE(c->GetOnlieUserCountByType(1), 1);
    QCOMPARE(c->GetOnlieUserCountByType(2), 1);
    // A change goes through the list and reaches the newest record only.
    QVERIFY(c->Friends().Update(QStringLiteral("ALICE"), [](TMeInfo &u) { u.IsOnline = false; }));
    QCOMPARE(c->GetOnlieUserCountByType(2), 0);
    // The older "Alice" is still online, which shows that the update stopped at the newest match.
    QCOMPARE(c->GetOnlieUserCountByType(1), 1);
    // With no match Update() reports false.
    QVERIFY(!c->Friends().Update(QStringLiteral("carol"), [](TMeInfo &) {}));
    c->ClearFriendList();
    QCOMPARE(c->FriendCount(), 0);
    // Clearing three friends gives one signal for the list, not one per friend.
    QCOMPARE(cleared.size(), 1);
    QVERIFY(!c->Friends().Find(QStringLiteral("bob")));
}

void TestAppClient::silenceRule()
{
    // Without a connection a tick reports the link down, sends a heartbeat
    // all the same (it waits in the queue) and rearms the timer.
    rec.bindAll(*c);
    // Any frame counts as a sign of life, so the date is fresh at the tick. The link must be
    // reported down all the same, since there is no connection.
    c->Dispatch(QStringLiteral("garbage"));
    c->HeartbeatTick();
    QCOMPARE(rec.events, QStringList{QStringLiteral("OnHeartbeat(false)")});
    QCOMPARE(sent().size(), 1);
    // No login has started the heartbeat in this test, so the timer can be running here just
    // because the tick set it.
    QVERIFY(c->HeartbeatRunning());
}

// An exception thrown by a handler must leave Dispatch() with its type intact. A catch-all inside
// the dispatch would hide it from the caller and fail this test.
void TestAppClient::handlerErrorPropagates()
{
    c->OnRecNotice = [](TQmvAppClient *, int, int, const QString &) { throw std::runtime_error("handler failed"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, c->Dispatch(frameOf(CMD_Notice, QStringLiteral(R"({"roomid":1})"))));
}

namespace {
// Global because Qt takes a plain function as message handler, which can't capture a test's
// variables.
QStringList g_logged;
void captureLog(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    // Compares the text of the category name, not the pointer. Messages of other categories are
    // dropped while this handler is installed.
    if (QByteArray(ctx.category) == "kirune.core.frames") g_logged << msg;
}
} // namespace

void TestAppClient::receivedFramesLoggedMasked()
{
    // Debug output of a category can be off by default; the rule switches it on for the frames, so
    // that there is a line to catch.
    QLoggingCategory::setFilterRules(QStringLiteral("kirune.core.frames.debug=true"));
    const QtMessageHandler old = qInstallMessageHandler(captureLog);
    TBodyBuilder b(CMD_Login, TDir::ToClient);
    b.put(QLatin1StringView("errorid"), 0)
        .put(QLatin1StringView("ftppwd"), QStringLiteral("ftp-secret"))
        .put(QLatin1StringView("oauth_token"), QStringLiteral("tok-secret"))
        .put(QLatin1StringView("nickname"), QStringLiteral("张"));
    c->SetIsTimeOut(true); // logged even when the frame is then ignored
    c->Dispatch(b.envelope());
    // Put back before the checks, so that messages logged from here on go the usual way again.
    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules(QString());
    // One received frame must give exactly one log line.
    QCOMPARE(g_logged.size(), 1);
    const QString line = g_logged.first();
    QVERIFY(line.startsWith(QStringLiteral("收到数据：{")));
    QVERIFY(line.contains(QStringLiteral("张")));
    // Both hidden values end in "secret", so one search covers the two. No key in the frame may
    // contain that word, or the check would fail on the key itself. The nickname above must stay
    // readable.
    QVERIFY(!line.contains(QLatin1String("secret")));
    // One mask for each of the two values. count() includes overlapping matches, so a mask must be
    // exactly three stars: one of four would count as two.
    QCOMPARE(line.count(QLatin1String("***")), 2);
}

// Runs with a core application: there is an event loop for the timers, but no window system is
// needed.
QTEST_GUILESS_MAIN(TestAppClient)
#include "tst_appclient.moc"
