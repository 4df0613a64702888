#pragma once
// What the main window can open that other parts of the client build: the
// information pages, the back-office windows, the room list, the talk and
// shared-file windows, the phone-message windows and the history store.
// Each part registers its windows here at start-up (src/app/client/main.cpp);
// a command whose window nobody registered is not offered (its menu item or
// button stays hidden). The menu items, tool-bar buttons and tree pop-up items
// themselves are rows of the command table (ShellCommands.h); a new window is
// its registration here plus one row there.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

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
// (room pictures) or IMImageUploaded (one-to-one pictures) on the main thread.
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
    QObject *Receiver = nullptr;
};

struct TShellRegistry {
    // Child pages by form class name ("TfrmNews", "TfrmJifen" ...): the
    // factory creates the page's form (no parent).
    QHash<QString, std::function<QWidget *()>> ChildPages;
    // Modal dialogs and other actions by class or key name ("TfrmPwdModify",
    // "TfrmOperator", "TfrmCustomer", "TfrmAdv", "TfrmAbout", "Register",
    // "WeiboSend", "WeiboAuth" ...). The action does its own checks (for
    // example the back-office connection) and shows its own window.
    QHash<QString, std::function<void(QWidget *owner)>> Actions;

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
    // one-to-one message, open the viewer for a talk partner.
    std::function<void(const QString &userId)> PrepareHistoryStore;
    std::function<void(const TMessageItem &item)> SaveIMMessage;
    std::function<void(const QString &partnerId)> ShowImHistory;
    // Searches the whole local history for text (the user search field's Enter).
    std::function<void(const QString &text, QWidget *owner)> SearchHistory;
    // The web profile of an expert (a link of an expert's page in a talk
    // window): the expert's user ID.
    std::function<void(const QString &expertId, QWidget *owner)> ShowExpertProfile;
    // Back office: the adviser lookup and the login log of a user.
    std::function<void(const QString &userId, QWidget *owner)> ShowAdviser;
    std::function<void(const QString &userId, QWidget *owner)> ShowLoginLog;

    // A room creation the server refused: the room administration shows its
    // creation dialog again and the error (caption "错误").
    std::function<void(const QString &errorInfo, QWidget *owner)> CreateRoomFailed;

    // The news detail window of a ticker item.
    std::function<void(const QString &title, const QString &address, QWidget *owner)> ShowNewsDetail;

    // Starts an upload worker for the job.
    std::function<void(const TImageUploadJob &job)> StartImageUpload;

    // The trade helper fed by a trade instruction: its hidden parameter text
    // and the name of the room window it came from.
    std::function<void(const QString &paramText, const QString &senderName)> ShowCmdStr;
    // A microblog post of a room message: to the service's official account
    // (official) or to the user's own account.
    std::function<void(const QString &text, bool official)> PostMicroblog;
    // The web pages of a room: "RoomBox" (room number, room name, box end
    // date), "RoomGold" and "RoomNotes" (room number, room name),
    // "ChiefExpert" (creator ID, creator nickname, room name).
    std::function<void(const QString &page, const QStringList &args)> ShowRoomPage;

    bool HasPage(const QString &formClass) const { return ChildPages.contains(formClass); }
    bool HasAction(const QString &key) const { return Actions.contains(key); }
};

TShellRegistry &ShellRegistry();

} // namespace kirune
