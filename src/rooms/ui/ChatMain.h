#pragma once
// TfrmChatMain: the room list page ("专家课堂") of the main window. It lists
// the rooms the server announces, enters, edits, deletes and creates rooms,
// keeps one tab with a room window per room the user is in, and turns every
// room event of the application client into list updates and lines of the
// right room window.
#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "shell/ui/ShellRegistry.h"

#include <QList>
#include <QPointer>
#include <QTreeWidgetItem>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QTabWidget;
class QTreeWidget;

namespace kirune {

class TfrmChat;
class TMusicPlay;
class TRoomHistoryWriter;

// A row of the room list; it owns the room record it shows.
class TRoomListRow : public QTreeWidgetItem {
public:
    explicit TRoomListRow(std::unique_ptr<TRoomItem> room);
    TRoomItem *Room() const { return FRoom.get(); }
    // Writes every column and the icon from the record.
    void Refresh();

private:
    std::unique_ptr<TRoomItem> FRoom;
};

// Columns of the room list.
enum TRoomColumn {
    RC_Channel, RC_Pwd, RC_Name, RC_Topic, RC_Expert, RC_Online, RC_Count, RC_Visits, RC_Belong, RC_Count_
};

class TfrmChatMain : public QWidget, public IRoomListForm {
    Q_OBJECT
public:
    explicit TfrmChatMain(TQmvAppClient *client, QWidget *parent = nullptr);
    ~TfrmChatMain() override;

    // ---- IRoomListForm ----
    QWidget *Form() override { return this; }
    void SetConnected(bool connected) override;
    void ReleaseRooms() override;
    void AddNotice(int roomId, const QString &content) override;
    QString RoomName(int roomId) override { return RoomIDToRoomName(roomId); }
    void AddRoom(std::unique_ptr<TRoomItem> room) override { DoAddRoomItem(std::move(room)); }
    int BoxSubscription(int roomId) override;

    // ---- operations ----
    // A line for a room window (notices, entries and exits): drawn by the
    // room's window, and announced (sound, tab colour) when it is a message
    // or an instruction of someone else.
    void ChatRoomAddInfo(TInfoType infoType, const TBaseInfoItem &item);
    QString RoomIDToRoomName(int roomId) const;
    TfrmChat *FindRoomForm(int roomId) const;
    TRoomListRow *FindRoomItem(int roomId) const;
    void ExitChatForm(int roomId);
    QWidget *ShowNewChatRoom(const TRoomItem &room);
    void RefreashRoomUserCount(int roomId, int userCount, int pVisits);
    void DoAddRoomItem(std::unique_ptr<TRoomItem> room);
    void DoEventOnDisConnect();
    void DoEventOnFree();
    // Leaves the room on the server and closes its window.
    void LeaveRoom(int roomId);
    // The close button of a room's tab.
    void CloseTab(int index);
    QList<TfrmChat *> RoomForms() const;

    // ---- menu actions ----
    void EnterSelectedRoom();
    void EnterRoom(int roomId);
    void EditSelectedRoom();
    void EditRoom(int roomId, bool fromTopicButton);
    void DeleteSelectedRoom();
    void CreateRoom();
    void SetMenusForUserType(int userType);

    // ---- client events ----
    void DoConnect(bool isOk);
    void DoEditRoom(const TRoomItem *room, const QString &errorInfo);
    void DoDeleteRoom(const QString &userId, bool isOk, int roomId);
    void DoEnterRoom(std::unique_ptr<TMeInfo> userInfo, const TRoomItem &room, bool isOk, const QString &info);
    void DoExitRoom(int roomId, int userType, int userCount, const QString &userId, const QString &nickName);
    void DoRecMes(const TMessageItem &item);
    void DoRecCmd(const TOrderItem &item);
    void DoAddRoomUserItem(int roomId, bool isOk, const QString &userInfoList);
    void DoGetBox(int roomId, bool isOk, const QString &eDate);
    void DoKickUser(int roomId, const QString &userId, const QString &deptId);
    void DoSetAssistant(int roomId, const QString &userId, const QString &deptId);
    void DoChangeBackList(int roomId, const QString &backList, const QString &deptId);
    void DoChangeAssistant(int roomId, const QString &assistant, const QString &deptId);
    void DoImageUploadEnd(int roomId, const QString &md5);

    TQmvAppClient *Client() const { return FClient.data(); }
    TRoomHistoryWriter *HistoryWriter() const { return FHistory.get(); }

    // ---- what the window shows ----
    // The tabs: the room list first, then one per room window.
    QTabWidget *RoomTabs() const { return PageControlChat; }
    QTreeWidget *RoomListView() const { return ListViewChatList; }
    // A command of the list's menu by its name: "mnEnterRoom", "mnEditRoom",
    // "mnDelRoom", "mnCreateRoom" (null for another name).
    QAction *RoomAction(QStringView name) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ---- controls ----
    QTabWidget *PageControlChat = nullptr;
    QWidget *TsSystem = nullptr;
    QTreeWidget *ListViewChatList = nullptr;
    QMenu *PopupRoom = nullptr;
    QAction *mnEnterRoom = nullptr, *mnEditRoom = nullptr, *mnDelRoom = nullptr, *mnCreateRoom = nullptr;

    void CreateControls();
    void BindEvents();
    void ClearRooms();
    int TabIndexOfRoom(int roomId) const;
    void TabChanged(int index);
    void UpdateTabButtons();
    void ColourRoomTab(int roomId);
    // A received message or instruction: drawn; unless it replays the room's
    // history, kept (keep) and announced.
    void ReceiveRoomLine(TInfoType infoType, const TBaseInfoItem &display, const std::function<void()> &keep);
    void AnnounceRoomLine(TInfoType infoType, const TBaseInfoItem &item);
    TRoomListRow *SelectedRow() const;

    // The client normally outlives the window; the guard covers a quit in
    // another order. Everything runs on the main thread: the list of room
    // windows needs no lock.
    QPointer<TQmvAppClient> FClient;
    QList<QPointer<TfrmChat>> FChatRoomList;
    std::unique_ptr<TMusicPlay> FMusicPlay;
    std::unique_ptr<TRoomHistoryWriter> FHistory;
};

// The password prompt "输入密码": true when confirmed, with the text as typed.
bool AskPassword(QString &password, QWidget *parent = nullptr);

} // namespace kirune
