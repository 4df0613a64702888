// kirune-cli: logs in with the client core, optionally joins the room service,
// enters a room and sends messages, and prints every event the client raises
// as one JSON object per line on standard output.
#include "core/QmvAppClient.h"
#include "core/RecordJson.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <map>

using namespace kirune;

namespace {

// Distinct from the 0 and 2 that finish hands to the event loop, so a calling script can tell a
// mistyped command from a failed login.
constexpr int kExitUsage = 64;

// This text repeats values kept elsewhere: the default of TOptions::seconds, the exit codes of
// finish and kExitUsage, and the option forms parseOptions accepts. Change them together.
const char *const kUsage =
    "usage: kirune-cli [--home DIR] [--host A --port N] --user ID --password PW [--join]\n"
    "                  [--enter ROOM[:PWD]] [--say ROOM:TEXT] [--im USER:TEXT] [--seconds N]\n"
    "\n"
    "Logs in to the chat server (the address of QZOption.ini [Server] unless --host\n"
    "and --port are given), then, once the contact list has arrived, joins the room\n"
    "service, enters a room, sends a room message and a one-to-one message as asked.\n"
    "Every event is printed as one JSON object per line. Exits after N seconds\n"
    "(default 10) or when the connection closes: 0 when the login succeeded,\n"
    "2 when it failed or no connection was made, 64 for bad options.\n";

// Filled by parseOptions and read by main. The bool beside a group of fields tells whether its
// option was given; without it the fields next to it hold only defaults.
struct TOptions {
    QString host;
    int port = 0;
    QString user;
    QString password;
    // Kept apart from the text because an empty password is accepted: --password "" passes, while
    // leaving the option out is an error.
    bool havePassword = false;
    bool join = false;
    bool enter = false;
    // Room numbers start at 1, since parseOptions refuses less, so 0 appears only while enter is
    // false.
    int enterRoom = 0;
    QString enterPwd;
    bool say = false;
    int sayRoom = 0;
    QString sayText;
    bool im = false;
    QString imUser;
    QString imText;
    int seconds = 10;
};

// Returns the exit code so that a caller can print the problem and leave in one statement. A null
// problem prints the usage text alone.
int usage(const char *problem)
{
    if (problem) std::fprintf(stderr, "kirune-cli: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Writes out only on success, so a refused value leaves the earlier or default number in place.
// Both limits are inclusive, and text that is empty, not a number or too large for int fails
// through ok.
bool toInt(const QString &s, int &out, int min, int max)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    if (!ok || v < min || v > max) return false;
    out = v;
    return true;
}

// Returns 0 when the options are good, else the exit code for bad options.
int parseOptions(const QStringList &args, TOptions &o)
{
    bool havePort = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the argument after the current option and moves i past it, so the loop does not
        // read the value as an option. The next argument is taken whatever it looks like: in
        // "--user --join" the account becomes "--join". Returns false when the option is the last
        // argument.
        auto value = [&](QString &out) {
            if (i + 1 >= args.size()) return false;
            out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // Help that was asked for goes to standard output and ends the process with 0 at once,
            // whereas usage() writes to standard error and gives 64.
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == QLatin1String("--host")) {
            if (!value(o.host) || o.host.isEmpty()) return usage("--host needs an address");
        } else if (a == QLatin1String("--port")) {
            if (!value(v) || !toInt(v, o.port, 1, 65535)) return usage("--port needs a number 1..65535");
            havePort = true;
        } else if (a == QLatin1String("--user")) {
            if (!value(o.user) || o.user.isEmpty()) return usage("--user needs an account");
        } else if (a == QLatin1String("--password")) {
            if (!value(o.password)) return usage("--password needs a value");
            o.havePassword = true;
        } else if (a == QLatin1String("--join")) {
            o.join = true;
        } else if (a == QLatin1String("--enter")) {
            if (!value(v)) return usage("--enter needs ROOM[:PWD]");
            // Only the first colon separates, so a password may contain colons: "12:a:b" gives
            // room 12 and password "a:b". Without a colon the whole value is the room and the
            // password is empty.
            const qsizetype c = v.indexOf(QLatin1Char(':'));
            if (!toInt(c < 0 ? v : v.left(c), o.enterRoom, 1, INT_MAX)) return usage("--enter needs a room number");
            o.enterPwd = c < 0 ? QString() : v.mid(c + 1);
            o.enter = true;
        } else if (a == QLatin1String("--say")) {
            if (!value(v)) return usage("--say needs ROOM:TEXT");
            const qsizetype c = v.indexOf(QLatin1Char(':'));
            // Unlike --enter, the colon is required here. "5:see 10:30" gives room 5 and text "see
            // 10:30"; "5:" is accepted with an empty text.
            if (c < 0 || !toInt(v.left(c), o.sayRoom, 1, INT_MAX)) return usage("--say needs ROOM:TEXT");
            o.sayText = v.mid(c + 1);
            o.say = true;
        } else if (a == QLatin1String("--im")) {
            if (!value(v)) return usage("--im needs USER:TEXT");
            const qsizetype c = v.indexOf(QLatin1Char(':'));
            // Refuses a value without a colon (-1) and one that starts with it (0), which would
            // leave no user to send to.
            if (c <= 0) return usage("--im needs USER:TEXT");
            o.imUser = v.left(c);
            o.imText = v.mid(c + 1);
            o.im = true;
        } else if (a == QLatin1String("--seconds")) {
            // The upper limit of one day also keeps the later multiplication by 1000 within int:
            // 86400 seconds are 86400000 ms.
            if (!value(v) || !toInt(v, o.seconds, 1, 24 * 3600)) return usage("--seconds needs a positive number");
        } else {
            return usage(qPrintable(QStringLiteral("unknown option %1").arg(a)));
        }
    }
    // Checks that depend on several options wait until the loop is done, so the options may come
    // in any order.
    if (o.user.isEmpty()) return usage("--user is required");
    if (!o.havePassword) return usage("--password is required");
    // True when exactly one of the two was given. With both, the sides are false and false; with
    // neither, true and true; either way the test passes.
    if (o.host.isEmpty() != !havePort) return usage("--host and --port go together");
    return 0;
}

// Works on its own copy of args and adds the name under "event", which would replace an argument
// of the same key, so no event may use that key for its data.
void emitEvent(const char *name, QJsonObject args = {})
{
    args.insert(QStringLiteral("event"), QLatin1String(name));
    // The compact form has no line breaks, and those inside strings are escaped, so the newline
    // added here is the only one and a reader can split the output by lines.
    const QByteArray line = QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a pipe is normally buffered in blocks; flushing after each line lets a reading
    // program see the event at once.
    std::fflush(stdout);
}

// Lets a missing record appear as JSON null rather than as an empty object. Callers test the
// pointer before they build o, because the argument is evaluated even when present is false.
QJsonValue orNull(const QJsonObject &o, bool present) { return present ? QJsonValue(o) : QJsonValue(); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirune-cli"));
    QStringList args = QCoreApplication::arguments();
    // Has to run before parseOptions, which has no branch for --home and would report it as an
    // unknown option.
    if (!TPathInfo::ApplyCommandLine(args)) return usage("--home needs a folder");
    TOptions opt;
    if (const int rc = parseOptions(args, opt)) return rc;
    ApplyCodePageSetting();

    TQmvAppClient client(&TQZOption::Connection);
    // Without --host the client keeps the address source given to its constructor. parseOptions
    // has made sure that a port came with the host.
    if (!opt.host.isEmpty()) client.SetServer(opt.host, opt.port);
    client.MeInfo()->UserId = opt.user;
    client.MeInfo()->UserPwd = opt.password;

    // The variables from here on are the state shared by the handlers below, which capture them by
    // reference. They must live as long as the event loop runs.
    bool loginOk = false;
    bool actionsDone = false;
    bool waitingForRoom = false;
    // Rooms announced by OnAddRoomItem, by room number. doEnter and afterEnter look up the
    // department and the other room data here and fall back to the user's own department for an
    // unknown room.
    std::map<int, TRoomItem> rooms;
    // Reads loginOk when it runs, not when it is scheduled: a link that closes after a good login
    // still ends with 0. The handlers start it through a zero timer, because exit() has no effect
    // before exec() is running and because the client's callback can then return first.
    auto finish = [&] { QCoreApplication::exit(loginOk ? 0 : 2); };

    client.OnMessageBox = [](TQmvAppClient *, const QString &text, const QString &caption) {
        emitEvent("MessageBox", {{QStringLiteral("text"), text}, {QStringLiteral("caption"), caption}});
    };

    // ---- actions, run once the contact list has arrived ----
    std::function<void()> afterEnter = [&] {
        // The room message and the one-to-one message are independent and both may be sent. When a
        // room is entered, this runs straight after the enter request, without waiting for
        // OnEnterRoom.
        if (opt.say) {
            TMessageItem m;
            m.RoomID = opt.sayRoom;
            auto it = rooms.find(opt.sayRoom);
            m.Deptid = it != rooms.end() ? it->second.Deptid : client.MeInfo()->Deptid;
            m.Content = opt.sayText;
            client.SendMes(m);
        }
        if (opt.im) {
            TMessageItem m;
            m.ToUser = opt.imUser;
            // The user type comes from the contact list, which is one reason the actions wait for
            // OnImFriendList. For a user not found there the field keeps its default.
            if (const auto u = client.FindFriendInfoByID(opt.imUser)) m.TouserType = u->UserType;
            m.Content = opt.imText;
            client.SendIMMessage(m);
        }
    };
    auto doEnter = [&] {
        // Cleared first because two paths lead here while a room is awaited, its arrival in
        // OnAddRoomItem and the timer. Whichever comes second finds the flag false and does not
        // enter again.
        waitingForRoom = false;
        auto it = rooms.find(opt.enterRoom);
        if (it != rooms.end()) {
            const TRoomItem &r = it->second;
            client.EnterRoom(r.Deptid, r.RoomID, r.CreateUser, opt.enterPwd, r.Belong, r.AssistantList);
        } else {
            // For a room that was never announced, the number and password come from the command
            // line and the department from the user's record; creator, Belong and assistants stay
            // empty.
            client.EnterRoom(client.MeInfo()->Deptid, opt.enterRoom, QString(), opt.enterPwd, QString(), QString());
        }
        afterEnter();
    };
    auto runActions = [&] {
        // A contact list that arrives again must not repeat the join, the entering or the
        // messages.
        if (actionsDone) return;
        actionsDone = true;
        if (opt.join) client.Connect();
        if (opt.enter) {
            // Only a joined client waits for the room list. Without --join, or when the room is
            // already in the map, the request goes out at once.
            if (opt.join && !rooms.count(opt.enterRoom)) {
                // Wait for the room list so that the entry carries the room's data.
                waitingForRoom = true;
                // Fallback for a room that is not announced within three seconds: it is entered
                // with the data at hand. With client as the context object, the timer cannot fire
                // after the client is gone.
                QTimer::singleShot(3000, &client, [&] {
                    if (waitingForRoom) doEnter();
                });
                return;
            }
            doEnter();
            return;
        }
        afterEnter();
    };

    // ---- events ----
    using S = TQmvAppClient *;
    // Error 0 means success. The program then keeps running and the actions wait for the contact
    // list; any other number ends it with 2.
    client.OnLogin = [&](S, int errorid) {
        loginOk = errorid == 0;
        emitEvent("OnLogin", {{QStringLiteral("errorid"), errorid}});
        if (!loginOk) QTimer::singleShot(0, &app, finish);
    };
    client.OnImFriendList = [&](S, const QString &list) {
        emitEvent("OnImFriendList", {{QStringLiteral("FriendList"), list}});
        runActions();
    };
    client.OnConnect = [&](S, bool ok) {
        emitEvent("OnConnect", {{QStringLiteral("IsOk"), ok}});
        // A failed connect ends the program only when the link is down as well. While the client
        // is still connected, the event is printed and the run goes on.
        if (!ok && !client.QmvClient()->Connected()) QTimer::singleShot(0, &app, finish);
    };
    // Ends the run before the time limit; the exit code still depends on whether the login had
    // succeeded.
    client.OnDisConnect = [&](S) {
        emitEvent("OnDisConnect");
        QTimer::singleShot(0, &app, finish);
    };
    // A read failure (an oversized frame, a broken stream) drops the link without a close event.
    client.QmvClient()->OnReceiveDataErrorEvent = [&](TQmvClient *q) {
        // Errors that leave the link up are neither printed nor end the program.
        if (!q->Connected()) {
            emitEvent("OnReceiveDataError");
            QTimer::singleShot(0, &app, finish);
        }
    };
    client.OnHeartbeat = [&](S, bool c) { emitEvent("OnHeartbeat", {{QStringLiteral("IsConnect"), c}}); };
    // The handler owns the record it receives and frees it on return. The pointer may be empty, in
    // which case RoomItem is null and ErrorInfo is still printed.
    client.OnCreateRoom = [&](S, std::unique_ptr<TRoomItem> r, const QString &e) {
        emitEvent("OnCreateRoom", {{QStringLiteral("RoomItem"), orNull(r ? RecordToJson(*r) : QJsonObject(), bool(r))},
                                   {QStringLiteral("ErrorInfo"), e}});
    };
    // Here the record is only lent for the call, so nothing may keep the pointer.
    client.OnEditRoom = [&](S, const TRoomItem *r, const QString &e) {
        emitEvent("OnEditRoom", {{QStringLiteral("RoomItem"), orNull(r ? RecordToJson(*r) : QJsonObject(), r)},
                                 {QStringLiteral("ErrorInfo"), e}});
    };
    client.OnAddRoomItem = [&](S, std::unique_ptr<TRoomItem> r) {
        // Unlike OnCreateRoom, this handler dereferences the record without a test, so it relies
        // on the client passing one.
        emitEvent("OnAddRoomItem", {{QStringLiteral("RoomItem"), RecordToJson(*r)}});
        const int id = r->RoomID;
        // Stores a copy, since r is freed when the handler returns; a room announced again
        // replaces its entry. This must come before doEnter, which looks the room up in the map.
        rooms[id] = *r;
        if (waitingForRoom && id == opt.enterRoom) doEnter();
    };
    client.OnDeleteRoom = [&](S, const QString &u, bool ok, int id) {
        emitEvent("OnDeleteRoom", {{QStringLiteral("UserID"), u}, {QStringLiteral("IsOk"), ok}, {QStringLiteral("RoomID"), id}});
    };
    client.OnEnterRoom = [&](S, std::unique_ptr<TMeInfo> u, const TRoomItem &r, bool ok, const QString &info) {
        emitEvent("OnEnterRoom", {{QStringLiteral("UserInfo"), orNull(u ? RecordToJson(*u) : QJsonObject(), bool(u))},
                                  {QStringLiteral("RoomItem"), RecordToJson(r)},
                                  {QStringLiteral("IsOk"), ok},
                                  {QStringLiteral("Info"), info}});
    };
    client.OnExitRoom = [&](S, int room, int type, int count, const QString &u, const QString &nick) {
        emitEvent("OnExitRoom", {{QStringLiteral("RoomID"), room}, {QStringLiteral("UserType"), type},
                                 {QStringLiteral("UserCount"), count}, {QStringLiteral("UserID"), u},
                                 {QStringLiteral("NickName"), nick}});
    };
    client.OnRecNotice = [&](S, int room, int type, const QString &c) {
        emitEvent("OnRecNotice", {{QStringLiteral("RoomID"), room}, {QStringLiteral("NoticeType"), type},
                                  {QStringLiteral("Content"), c}});
    };
    client.OnRecCmd = [&](S, const TOrderItem &o) { emitEvent("OnRecCmd", {{QStringLiteral("OrderItem"), RecordToJson(o)}}); };
    client.OnRecMes = [&](S, const TMessageItem &m) { emitEvent("OnRecMes", {{QStringLiteral("MessageItem"), RecordToJson(m)}}); };
    client.OnAddRoomUserItem = [&](S, int room, bool ok, const QString &list) {
        emitEvent("OnAddRoomUserItem", {{QStringLiteral("RoomID"), room}, {QStringLiteral("IsOk"), ok},
                                        {QStringLiteral("UserInfoList"), list}});
    };
    // Builds a handler for events that share the same arguments and keys and differ only in name.
    // The handler keeps just the pointer, so name must outlive the client, as the string literals
    // below do.
    auto roomUser = [](const char *name) {
        return [name](S, int room, const QString &a, const QString &d) {
            emitEvent(name, {{QStringLiteral("RoomID"), room}, {QStringLiteral("UserID"), a}, {QStringLiteral("DeptId"), d}});
        };
    };
    client.OnSetAssistant = roomUser("OnSetAssistant");
    client.OnKickUser = roomUser("OnKickUser");
    // Not built with roomUser because the first text is printed under a different key, "Assistant"
    // instead of "UserID"; OnChageBackList differs in the same way.
    client.OnChageAssistant = [&](S, int room, const QString &a, const QString &d) {
        emitEvent("OnChageAssistant", {{QStringLiteral("RoomID"), room}, {QStringLiteral("Assistant"), a},
                                       {QStringLiteral("DeptId"), d}});
    };
    client.OnChageBackList = [&](S, int room, const QString &a, const QString &d) {
        emitEvent("OnChageBackList", {{QStringLiteral("RoomID"), room}, {QStringLiteral("BackList"), a},
                                      {QStringLiteral("DeptId"), d}});
    };
    client.OnImageUploadEnd = [&](S, int room, const QString &md5) {
        emitEvent("OnImageUploadEnd", {{QStringLiteral("RoomID"), room}, {QStringLiteral("MD5"), md5}});
    };
    client.OnIMImageUploadEnd = [&](S, const QString &f, const QString &t, const QString &md5) {
        emitEvent("OnIMImageUploadEnd", {{QStringLiteral("FromUserID"), f}, {QStringLiteral("ToUserID"), t},
                                         {QStringLiteral("MD5FileName"), md5}});
    };
    client.OnRecImSendMes = [&](S, const TMessageItem &m) {
        emitEvent("OnRecImSendMes", {{QStringLiteral("MessageItem"), RecordToJson(m)}});
    };
    client.OnRecPhoneMes = [&](S, const TPhoneMesItem &p) {
        emitEvent("OnRecPhoneMes", {{QStringLiteral("PhoneMesItem"), RecordToJson(p)}});
    };
    client.OnPhoneSendMes = [&](S, const TPhoneMesItem &p) {
        emitEvent("OnPhoneSendMes", {{QStringLiteral("PhoneMesItem"), RecordToJson(p)}});
    };
    client.OnUserState = [&](S, int type, int online, const QString &u, const QString &nick, bool isOnline) {
        emitEvent("OnUserState", {{QStringLiteral("UserType"), type}, {QStringLiteral("UserCountOnline"), online},
                                  {QStringLiteral("UserID"), u}, {QStringLiteral("NickName"), nick},
                                  {QStringLiteral("IsOnline"), isOnline}});
    };
    client.OnDisConnectUser = [&](S, const QString &reason) {
        emitEvent("OnDisConnectUser", {{QStringLiteral("reason"), reason}});
    };
    client.OnFileUpEnd = [&](S, int id) { emitEvent("OnFileUpEnd", {{QStringLiteral("ID"), id}}); };
    client.OnAddFileShare = [&](S, bool ok, int id) {
        emitEvent("OnAddFileShare", {{QStringLiteral("IsOk"), ok}, {QStringLiteral("ID"), id}});
    };
    client.OnGetBox = [&](S, int room, bool ok, const QString &d) {
        emitEvent("OnGetBox", {{QStringLiteral("RoomID"), room}, {QStringLiteral("IsOk"), ok}, {QStringLiteral("EDate"), d}});
    };
    client.OnGetSeconds = [&](S, const QString &s) { emitEvent("OnGetSeconds", {{QStringLiteral("Seconds"), s}}); };
    client.OnGetFileList = [&](S, bool ok, const QString &l) {
        emitEvent("OnGetFileList", {{QStringLiteral("IsOk"), ok}, {QStringLiteral("FileList"), l}});
    };
    client.OnEditFileShare = [&](S, bool ok, const QString &l) {
        emitEvent("OnEditFileShare", {{QStringLiteral("IsOk"), ok}, {QStringLiteral("FileInfo"), l}});
    };
    client.OnDelFileShare = [&](S, bool ok, int id) {
        emitEvent("OnDelFileShare", {{QStringLiteral("IsOk"), ok}, {QStringLiteral("ID"), id}});
    };
    client.OnDecreaseCmsCount = [&](S) { emitEvent("OnDecreaseCmsCount"); };
    client.OnAddUserToImUserList = [&](S, const TMeInfo &u) {
        emitEvent("OnAddUserToImUserList", {{QStringLiteral("UserInfo"), RecordToJson(u)}});
    };
    client.OnMusicPlay = [&](S, const TMusicItem &m) { emitEvent("OnMusicPlay", {{QStringLiteral("MusicItem"), RecordToJson(m)}}); };
    client.OnMusicPositon = [&](S, const TMusicItem &m) {
        emitEvent("OnMusicPositon", {{QStringLiteral("MusicItem"), RecordToJson(m)}});
    };

    // The time limit counts from here, so it includes connecting and logging in. It uses the same
    // finish as the other endings: a run that reaches the limit without a login returns 2.
    QTimer::singleShot(opt.seconds * 1000, &app, finish);
    // Called after every handler is in place, so that no event raised during the login is missed.
    client.Login();
    const int rc = app.exec();
    // The client was declared before the variables its handlers capture, so it is destroyed after
    // them. A disconnect raised during its destruction would otherwise run a handler whose
    // variables no longer exist.
    client.OnDisConnect = nullptr;
    return rc;
}
