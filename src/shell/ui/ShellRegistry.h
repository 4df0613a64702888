#pragma once
// What the main window can open that other subsystems of the client build: the
// information pages, the back-office windows, the room list, the talk and
// shared-file windows, the phone-message windows and the history store.
// Each subsystem registers its windows here at start-up (src/app/client/main.cpp);
// a command whose window nobody registered is not offered (its menu item or
// button stays hidden). The menu items, tool-bar buttons and tree pop-up items
// themselves are rows of the command table (ShellCommands.h); a new window is
// its registration here plus one row there.
#include "platform/net/TlsTrust.h"
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <type_traits>

namespace kirune {

struct TMessageItem;
struct TMeInfo;
struct TPhoneMesItem;
struct TRoomItem;
class TQmvAppClient;

// The room list window as the main window sees it.
class IRoomListForm {
public:
    virtual ~IRoomListForm() = default;
    virtual QWidget *Form() = 0;
    // The link went down (false) or came back (true).
    virtual void SetConnected(bool connected) = 0;
    // Leave every open room (quit).
    virtual void ReleaseRooms() = 0;
    // A room notice (types 2 and 4) as an IT_Notice line of that room.
    virtual void AddNotice(int roomId, const QString &content) = 0;
    virtual QString RoomName(int roomId) = 0;
    // A room just created; the list takes the record.
    virtual void AddRoom(std::unique_ptr<TRoomItem> room) = 0;
    // 1 subscribed to the room's box, 0 not, -1 when the room window is not open.
    virtual int BoxSubscription(int roomId) = 0;
};

// A one-to-one talk window as the main window sees it.
class ITalkForm {
public:
    virtual ~ITalkForm() = default;
    virtual QWidget *Form() = 0;
    virtual QString TargetUserID() const = 0;
    virtual void AddMessage(const TMessageItem &item) = 0;
    virtual void RefreshHead() = 0;
    virtual void LoadPicture(const QString &md5FileName) = 0;
};

// A shared-file window.
class IFileShareForm {
public:
    virtual ~IFileShareForm() = default;
    virtual QWidget *Form() = 0;
    virtual QString TargetUserID() const = 0;
};

// One picture upload for the upload worker: where to put it and whom to tell.
// The worker reports completion by calling the receiver's ImageUploaded
// (room pictures) or IMImageUploaded (one-to-one pictures) on the main thread,
// and ImageUploadRefused with the user's text when the encrypted connection
// to the FTP server was refused.
struct TImageUploadJob {
    int UploadType = 0;
    int RoomID = 0;
    QString UserID;
    QString SaveName;
    QString FileName;
    QString FtpHost;
    int FtpPort = 0;
    QString FtpUser;
    QString FtpPwd;
    QString FtpRootDir;
    bool FtpTls = false;  // FTPS, the certificate checked by FtpTrust
    TTlsTrust FtpTrust;
    QObject *Receiver = nullptr;
};

// A keyed action: a window (or a step) that one subsystem of the client opens for
// another through the shell, by key and target, without including it. owner
// is the window it is opened from (may be null); target says what it is
// opened for, in the order its key documents below (most menu actions take
// none). A registration may take only the owner.
class TShellAction {
public:
    TShellAction() = default;
    template <class F, std::enable_if_t<std::is_invocable_v<F &, QWidget *, const QStringList &>, int> = 0>
    TShellAction(F f) : FRun(std::move(f))
    {
    }
    template <class F, std::enable_if_t<std::is_invocable_v<F &, QWidget *>
                                            && !std::is_invocable_v<F &, QWidget *, const QStringList &>, int> = 0>
    TShellAction(F f) : FRun([f = std::move(f)](QWidget *owner, const QStringList &) mutable { f(owner); })
    {
    }
    explicit operator bool() const { return bool(FRun); }
    void operator()(QWidget *owner, const QStringList &target = {}) const { FRun(owner, target); }

private:
    std::function<void(QWidget *, const QStringList &)> FRun;
};

struct TShellRegistry {
    // Child pages by form class name ("TfrmNews", "TfrmJifen" ...): the
    // factory creates the page's form (no parent).
    QHash<QString, std::function<QWidget *()>> ChildPages;
    // Keyed actions. Without a target: the modal dialogs of the menus by
    // class or key name ("TfrmPwdModify", "TfrmOperator", "TfrmCustomer",
    // "TfrmAdv", "TfrmAbout", "Register", "WeiboSend", "WeiboAuth" ...).
    // With a target:
    //   "ImHistory"        partner user ID: the one-to-one history viewer
    //   "RoomHistory"      department ID, room ID, from user, history type
    //                      (THistoryType as a number): a room's history viewer
    //   "ExpertProfile"    expert user ID: the expert's web profile
    //   "Adviser"          user ID: the adviser lookup of the back office
    //   "LoginLog"         user ID: the user's login log
    //   "CreateRoomFailed" error text: a room creation the server refused; the
    //                      room administration shows its creation dialog again
    //                      and the error (caption "错误")
    //   "NewsDetail"       title, address: the news detail of a ticker item
    //   "TradeInstruction" hidden parameter text, room window title: the trade
    //                      helper fed by a trade instruction
    //   "RoomBox"          room number, room name, box end date
    //   "RoomGold", "RoomNotes"  room number, room name
    //   "ChiefExpert"      creator ID, creator nickname, room name
    //   "MicroblogPost"    text, "official" or "own": a microblog post of a room
    //                      message to the service's official account or to the
    //                      user's own (each reports its own failure)
    // The action does its own checks (for example the back-office
    // connection) and shows its own window.
    QHash<QString, TShellAction> Actions;

    std::function<IRoomListForm *(TQmvAppClient *client)> CreateRoomList;
    std::function<ITalkForm *(const QString &userId)> CreateTalkForm;
    std::function<IFileShareForm *(const QString &userId)> CreateFileShareForm;

    // Phone messages: compose to recipients (nickname, phone) and show an
    // arrived message. The recipients are records of the client's friend list
    // (TQmvAppClient::Friends()), valid during the call: a window that keeps
    // them copies them or keeps their user IDs.
    std::function<void(const QList<const TMeInfo *> &recipients)> ComposePhoneMessage;
    std::function<void(const TPhoneMesItem &item)> ShowPhoneMessage;
    // The history store: prepare the user's database after login, keep a
    // one-to-one message.
    std::function<void(const QString &userId)> PrepareHistoryStore;
    std::function<void(const TMessageItem &item)> SaveIMMessage;
    // Starts an upload worker for the job.
    std::function<void(const TImageUploadJob &job)> StartImageUpload;


    bool HasPage(const QString &formClass) const { return ChildPages.contains(formClass); }
    bool HasAction(const QString &key) const { return Actions.contains(key); }
    // Runs the action registered under key; false when there is none.
    bool Run(const QString &key, QWidget *owner = nullptr, const QStringList &target = {}) const;
};

TShellRegistry &ShellRegistry();

} // namespace kirune
