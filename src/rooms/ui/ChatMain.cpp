/*
 * Runs the room list window: a tree of rooms in the first tab and one further tab for each room
 * the user enters. Requests go out through FClient, and its answers come back through the
 * callbacks set in BindEvents to the Do... methods, which bring the list row and the open window,
 * if there is one, up to date. Each row owns its room record, while rows, windows and tabs are
 * looked up again by room number, because a dialog, a deletion or a reconnection can remove them.
 * Received lines pass through ReceiveRoomLine, which draws, stores and announces them in that
 * order.
 */
#include "rooms/ui/ChatMain.h"

#include "platform/icons/Icons.h"
#include "core/QmvAppClient.h"
#include "rooms/logic/RoomHistoryWriter.h"
#include "rooms/logic/RoomRules.h"
#include "rooms/music/MusicPlay.h"
#include "rooms/logic/RoomText.h"
#include "shell/ui/ShellSound.h"
#include "render/Render.h"
#include "render/clean/HtmlCleaner.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/RoomDialogs.h"
#include "shell/ui/Shell.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Programs.h"
#include "shell/ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kirune {

namespace {

// Dynamic property on each room's tab page that holds the room number. TabIndexOfRoom and CloseTab
// read it to get from a tab to its room and back.
const char *const kRoomIdProperty = "roomId";

// User ids are compared without regard to case throughout this window. The comparison covers the
// whole text, so a trailing separator counts: "a|" and "A|" are the same, "a|" and "a" are not.
bool SameId(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// ------------------------------------------------------------------ rows

TRoomListRow::TRoomListRow(std::unique_ptr<TRoomItem> room)
    : FRoom(std::move(room))
{
    // Reads the record at once, so a row needs a non-null one. DoAddRoomItem turns null away
    // before it builds a row.
    Refresh();
}

// Writes the whole row again from its record. Code that changes several values of the record calls
// this afterwards; code that changes one value sets that cell itself, as RefreashRoomUserCount
// does. The channel cell must stay the plain room number, since FindRoomItem searches by its text.
void TRoomListRow::Refresh()
{
    const TRoomItem &r = *FRoom;
    setText(RC_Channel, QString::number(r.RoomID));
    setText(RC_Pwd, BoolToYesNo(r.NeedPwd));
    setText(RC_Name, r.RoomName);
    setText(RC_Topic, r.Mark);
    setText(RC_Expert, r.NickName);
    setText(RC_Online, BoolToYesNo(r.IsCreateUserOnline));
    setText(RC_Count, QString::number(r.UserCount));
    setText(RC_Visits, QString::number(r.PVisits));
    setText(RC_Belong, r.BelongName);
    // The values without a column.
    setData(RC_Channel, Qt::UserRole, r.CreateUser);
    setData(RC_Channel, Qt::UserRole + 1, r.RoomPwd);
    setData(RC_Channel, Qt::UserRole + 2, r.Belong);
    setData(RC_Channel, Qt::UserRole + 3, r.CType);
    for (int c : {RC_Pwd, RC_Online, RC_Count, RC_Visits}) setTextAlignment(c, Qt::AlignCenter);
    const int icon = RoomIconIndex(r.RoomName, r.IsHaveCourse());
    setIcon(RC_Channel, RoomKindIcon(icon, r.NeedPwd)); // 0 "X" rooms, 1 live lesson, 2 futures, 3 stocks, 4 other
    // The icon's number is kept on the name column because Qt::UserRole of the channel column
    // already holds the creator.
    setData(RC_Name, Qt::UserRole, icon);
}

// ------------------------------------------------------------------ window

TfrmChatMain::TfrmChatMain(TQmvAppClient *client, QWidget *parent)
    : QWidget(parent)
    , FClient(client)
    , FMusicPlay(std::make_unique<TMusicPlay>())
    , FHistory(std::make_unique<TRoomHistoryWriter>())
{
    setObjectName(QStringLiteral("TfrmChatMain"));
    // Closing the window deletes it, so the destructor is where the rooms are left and the
    // callbacks are taken back.
    setAttribute(Qt::WA_DeleteOnClose);
    CreateControls();
    // The order matters: the controls must exist before a callback can fill them, and the
    // callbacks must be set before Connect, or the first answers would find no receiver.
    BindEvents();
    FClient->SetMusicPlay(FMusicPlay.get());
    FClient->Connect();
}

TfrmChatMain::~TfrmChatMain()
{
    // Comes first because leaving the rooms needs the client, the tabs and the history writer, all
    // of which are still alive here. After an earlier ReleaseRooms there are no windows left, so
    // no room is left twice.
    DoEventOnFree();
    // The player is freed together with this window, so the client must let go of it. A player
    // that someone else has registered since then stays in place.
    if (FClient && FClient->MusicPlay() == FMusicPlay.get()) FClient->SetMusicPlay(nullptr);
    // The events now point at a window that is gone.
    if (FClient) {
        FClient->OnConnect = nullptr;
        FClient->OnAddRoomItem = nullptr;
        FClient->OnEditRoom = nullptr;
        FClient->OnDeleteRoom = nullptr;
        FClient->OnEnterRoom = nullptr;
        FClient->OnExitRoom = nullptr;
        FClient->OnRecMes = nullptr;
        FClient->OnRecCmd = nullptr;
        FClient->OnAddRoomUserItem = nullptr;
        FClient->OnGetBox = nullptr;
        FClient->OnKickUser = nullptr;
        FClient->OnSetAssistant = nullptr;
        FClient->OnChageBackList = nullptr;
        FClient->OnChageAssistant = nullptr;
        FClient->OnImageUploadEnd = nullptr;
    }
    TOutsidePrograms::KillLiveLesson();
}

// Builds the tabs, the list and its menu. The list is tab 0, and the rest of the code relies on
// that: room tabs start at 1, and an index of 0 or below means "not a room".
void TfrmChatMain::CreateControls()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    PageControlChat = new QTabWidget(this);
    PageControlChat->setObjectName(QStringLiteral("PageControlChat"));
    PageControlChat->setTabsClosable(true);
    PageControlChat->setStyleSheet(QStringLiteral("QTabBar::tab{height:22px;min-width:150px;}"));
    lay->addWidget(PageControlChat);
    TsSystem = new QWidget(PageControlChat);
    auto *sysLay = new QVBoxLayout(TsSystem);
    sysLay->setContentsMargins(0, 0, 0, 0);
    ListViewChatList = new QTreeWidget(TsSystem);
    ListViewChatList->setObjectName(QStringLiteral("ListViewChatList"));
    ListViewChatList->setRootIsDecorated(false);
    ListViewChatList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewChatList->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewChatList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows stay in the order in which the client reports the rooms.
    ListViewChatList->setSortingEnabled(false);
    ListViewChatList->setUniformRowHeights(true);
    ListViewChatList->setAlternatingRowColors(true);
    // Grid lines between the cells.
    ListViewChatList->setStyleSheet(QStringLiteral(
        "QTreeView::item{border-right:1px solid #d0d0d0;border-bottom:1px solid #d0d0d0;}"
        "QTreeView::item:selected{background:#3875d7;color:#ffffff;}"));
    // The labels must stand in the order of the RC_ columns, because Refresh fills the cells by
    // those numbers.
    ListViewChatList->setHeaderLabels({QStringLiteral("频道"), QStringLiteral("密"), QStringLiteral("专家课堂名称"),
                                       QStringLiteral("今日主题"), QStringLiteral("首席专家"), QStringLiteral("在线"),
                                       QStringLiteral("人数"), QStringLiteral("总人气"), QStringLiteral("创建者")});
    // RC_Count_ with the closing underscore is the number of columns, while RC_Count is the column
    // with the number of people. A column added without a width here would get 0 and be invisible.
    const int widths[RC_Count_] = {65, 30, 180, 300, 100, 40, 50, 80, 500};
    for (int c = 0; c < RC_Count_; ++c) ListViewChatList->setColumnWidth(c, widths[c]);
    for (int c : {RC_Pwd, RC_Online, RC_Count, RC_Visits}) ListViewChatList->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    // Without this policy the tree would not emit customContextMenuRequested, and the menu
    // connected below would not open.
    ListViewChatList->setContextMenuPolicy(Qt::CustomContextMenu);
    sysLay->addWidget(ListViewChatList);
    PageControlChat->addTab(TsSystem, QStringLiteral("专家课堂列表"));
    // Some styles put the close button on the left, so there may be none on this side.
    if (QWidget *close = PageControlChat->tabBar()->tabButton(0, QTabBar::RightSide)) close->setAccessibleName(QStringLiteral("关闭专家课堂列表"));
    // Called by hand because currentChanged is connected only further down, so adding the first
    // tab has not triggered it.
    UpdateTabButtons();

    PopupRoom = new QMenu(this);
    mnEnterRoom = PopupRoom->addAction(QStringLiteral("进入专家课堂"));
    mnEditRoom = PopupRoom->addAction(QStringLiteral("编辑专家课堂"));
    mnDelRoom = PopupRoom->addAction(QStringLiteral("删除专家课堂"));
    mnCreateRoom = PopupRoom->addAction(QStringLiteral("新建专家课堂"));
    mnEnterRoom->setObjectName(QStringLiteral("mnEnterRoom"));
    mnEditRoom->setObjectName(QStringLiteral("mnEditRoom"));
    mnDelRoom->setObjectName(QStringLiteral("mnDelRoom"));
    mnCreateRoom->setObjectName(QStringLiteral("mnCreateRoom"));
    // These three start hidden; SetMenusForUserType at the end of this method shows those that fit
    // the user's type.
    mnEditRoom->setVisible(false);
    mnDelRoom->setVisible(false);
    mnCreateRoom->setVisible(false);
    connect(mnEnterRoom, &QAction::triggered, this, &TfrmChatMain::EnterSelectedRoom);
    connect(mnEditRoom, &QAction::triggered, this, &TfrmChatMain::EditSelectedRoom);
    connect(mnDelRoom, &QAction::triggered, this, &TfrmChatMain::DeleteSelectedRoom);
    connect(mnCreateRoom, &QAction::triggered, this, &TfrmChatMain::CreateRoom);
    connect(ListViewChatList, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        const bool selected = SelectedRow() != nullptr;
        // Creating a room needs no selected row, so that entry is left out here and stays enabled.
        for (QAction *a : {mnEnterRoom, mnEditRoom, mnDelRoom}) a->setEnabled(selected);
        // For a scroll area the position is given relative to the viewport. Mapping it through the
        // tree itself would shift the menu by the height of the header.
        PopupRoom->popup(ListViewChatList->viewport()->mapToGlobal(p));
    });
    connect(ListViewChatList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *, int) { EnterSelectedRoom(); });
    connect(PageControlChat, &QTabWidget::tabCloseRequested, this, &TfrmChatMain::CloseTab);
    connect(PageControlChat, &QTabWidget::currentChanged, this, &TfrmChatMain::TabChanged);
    // Uses the type known at this moment. DoConnect sets the menus again once the connection is
    // made.
    SetMenusForUserType(FClient->MeInfo()->UserType);
}

// Connects each client event to its Do... method. The callbacks capture this window as a plain
// pointer, so each one set here must also be cleared in the destructor; otherwise the client would
// call into a deleted window.
void TfrmChatMain::BindEvents()
{
    using C = TQmvAppClient;
    TQmvAppClient *c = FClient;
    c->OnConnect = [this](C *, bool ok) { DoConnect(ok); };
    // Ownership of the record moves on from the client to the new list row.
    c->OnAddRoomItem = [this](C *, std::unique_ptr<TRoomItem> room) { DoAddRoomItem(std::move(room)); };
    c->OnEditRoom = [this](C *, const TRoomItem *room, const QString &error) { DoEditRoom(room, error); };
    c->OnDeleteRoom = [this](C *, const QString &user, bool ok, int roomId) { DoDeleteRoom(user, ok, roomId); };
    c->OnEnterRoom = [this](C *, std::unique_ptr<TMeInfo> user, const TRoomItem &room, bool ok, const QString &info) {
        DoEnterRoom(std::move(user), room, ok, info);
    };
    c->OnExitRoom = [this](C *, int roomId, int type, int count, const QString &user, const QString &nick) {
        DoExitRoom(roomId, type, count, user, nick);
    };
    c->OnRecMes = [this](C *, const TMessageItem &m) { DoRecMes(m); };
    c->OnRecCmd = [this](C *, const TOrderItem &o) { DoRecCmd(o); };
    c->OnAddRoomUserItem = [this](C *, int roomId, bool ok, const QString &list) { DoAddRoomUserItem(roomId, ok, list); };
    c->OnGetBox = [this](C *, int roomId, bool ok, const QString &date) { DoGetBox(roomId, ok, date); };
    c->OnKickUser = [this](C *, int roomId, const QString &user, const QString &dept) { DoKickUser(roomId, user, dept); };
    c->OnSetAssistant = [this](C *, int roomId, const QString &user, const QString &dept) { DoSetAssistant(roomId, user, dept); };
    c->OnChageBackList = [this](C *, int roomId, const QString &list, const QString &dept) { DoChangeBackList(roomId, list, dept); };
    c->OnChageAssistant = [this](C *, int roomId, const QString &list, const QString &dept) {
        DoChangeAssistant(roomId, list, dept);
    };
    c->OnImageUploadEnd = [this](C *, int roomId, const QString &md5) { DoImageUploadEnd(roomId, md5); };
}

bool TfrmChatMain::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

// RoomListMenuFor decides by user type. Deleting and creating share one flag and so appear
// together, while editing has its own flag and a caption that depends on the type.
void TfrmChatMain::SetMenusForUserType(int userType)
{
    const TRoomListMenu m = RoomListMenuFor(userType);
    mnEditRoom->setVisible(m.Edit);
    mnEditRoom->setText(m.EditCaption);
    mnDelRoom->setVisible(m.DeleteCreate);
    mnCreateRoom->setVisible(m.DeleteCreate);
}

// ------------------------------------------------------------------ IRoomListForm

void TfrmChatMain::SetConnected(bool connected)
{
    // Only the loss of the connection is handled here. A new connection arrives through OnConnect
    // and is handled by DoConnect.
    if (!connected) DoEventOnDisConnect();
}

// Leaves and closes the rooms while the window itself stays. It can be called more than once,
// because a second call finds neither windows nor rows.
void TfrmChatMain::ReleaseRooms()
{
    DoEventOnFree();
}

// Reaches only an open room window; for a room that is not open the notice is dropped. No sender
// is set, and a notice makes no sound and colours no tab.
void TfrmChatMain::AddNotice(int roomId, const QString &content)
{
    THintInfoItem item;
    item.RoomID = roomId;
    item.Content = content;
    ChatRoomAddInfo(IT_Notice, item);
}

// Three answers: -1 when the room has no open window, so its state is not known here, otherwise 1
// or 0 for the window's box state.
int TfrmChatMain::BoxSubscription(int roomId)
{
    TfrmChat *form = FindRoomForm(roomId);
    if (!form) return -1;
    return form->InBox() ? 1 : 0;
}

// ------------------------------------------------------------------ lookups

QAction *TfrmChatMain::RoomAction(QStringView name) const
{
    // Finds a menu entry by the object name given in CreateControls, for example "mnEditRoom", and
    // gives null for any other name.
    for (QAction *a : {mnEnterRoom, mnEditRoom, mnDelRoom, mnCreateRoom})
        if (a && a->objectName() == name) return a;
    return nullptr;
}

// Entries of the list can be null, so each is tested before use. ExitChatForm removes the null
// ones when it passes over them.
TfrmChat *TfrmChatMain::FindRoomForm(int roomId) const
{
    for (int i = FChatRoomList.size() - 1; i >= 0; --i)
        if (FChatRoomList[i] && FChatRoomList[i]->RoomID() == roomId) return FChatRoomList[i];
    return nullptr;
}

// Gives a separate list without null entries, so that callers can go through it while ExitChatForm
// takes entries out of FChatRoomList.
QList<TfrmChat *> TfrmChatMain::RoomForms() const
{
    QList<TfrmChat *> out;
    for (const auto &f : FChatRoomList)
        if (f) out << f;
    return out;
}

// Compares the whole text of the channel cell with the number, so 12 finds "12" but not "112".
// Gives null when the room is not listed. The row belongs to the tree, so don't keep the pointer
// across a dialog or anything else that may clear the list.
TRoomListRow *TfrmChatMain::FindRoomItem(int roomId) const
{
    const QString caption = QString::number(roomId);
    for (int i = 0; i < ListViewChatList->topLevelItemCount(); ++i) {
        auto *row = static_cast<TRoomListRow *>(ListViewChatList->topLevelItem(i));
        if (row->text(RC_Channel).compare(caption, Qt::CaseInsensitive) == 0) return row;
    }
    return nullptr;
}

// The name comes from the list row, so it is empty once the row is gone, even if the room's window
// is still open.
QString TfrmChatMain::RoomIDToRoomName(int roomId) const
{
    TRoomListRow *row = FindRoomItem(roomId);
    return row ? row->text(RC_Name) : QString();
}

TRoomListRow *TfrmChatMain::SelectedRow() const
{
    const QList<QTreeWidgetItem *> sel = ListViewChatList->selectedItems();
    // The tree allows a single selection, so the first item is the only one. The cast holds
    // because DoAddRoomItem adds nothing but TRoomListRow items.
    return sel.isEmpty() ? nullptr : static_cast<TRoomListRow *>(sel.first());
}

// Starts at 1 because the list's page has no room number: its missing property would read as 0 and
// match a room numbered 0. Gives -1 when the room has no tab.
int TfrmChatMain::TabIndexOfRoom(int roomId) const
{
    for (int i = 1; i < PageControlChat->count(); ++i)
        if (PageControlChat->widget(i)->property(kRoomIdProperty).toInt() == roomId) return i;
    return -1;
}

// ------------------------------------------------------------------ rows

void TfrmChatMain::DoAddRoomItem(std::unique_ptr<TRoomItem> room)
{
    if (!room) return;
    ListViewChatList->addTopLevelItem(new TRoomListRow(std::move(room)));
}

// Changes the record and the visible cell together, so that a later Refresh does not bring old
// numbers back. A visit count of 0 means "not known": DoExitRoom passes 0, so with 20 people left
// the count becomes 20 and the visits keep their value.
void TfrmChatMain::RefreashRoomUserCount(int roomId, int userCount, int pVisits)
{
    for (int i = 0; i < ListViewChatList->topLevelItemCount(); ++i) {
        auto *row = static_cast<TRoomListRow *>(ListViewChatList->topLevelItem(i));
        if (row->Room()->RoomID != roomId) continue;
        row->Room()->UserCount = userCount;
        row->setText(RC_Count, QString::number(userCount));
        if (pVisits > 0) {
            row->Room()->PVisits = pVisits;
            row->setText(RC_Visits, QString::number(pVisits));
        }
    }
}

void TfrmChatMain::ClearRooms()
{
    ListViewChatList->clear(); // each row frees its record
}

// ------------------------------------------------------------------ room windows

QWidget *TfrmChatMain::ShowNewChatRoom(const TRoomItem &room)
{
    const int existing = TabIndexOfRoom(room.RoomID);
    // An open room is only brought to the front. The null result tells the caller that no new page
    // was made.
    if (FindRoomForm(room.RoomID) && existing > 0) {
        PageControlChat->setCurrentIndex(existing);
        return nullptr;
    }
    auto *page = new QWidget;
    // Set before the page becomes a tab, so TabIndexOfRoom can find it from the start.
    page->setProperty(kRoomIdProperty, room.RoomID);
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    const int index = PageControlChat->addTab(page, room.RoomName);
    PageControlChat->setTabToolTip(index, room.CreateUser);
    if (QWidget *close = PageControlChat->tabBar()->tabButton(index, QTabBar::RightSide)) close->setAccessibleName(QStringLiteral("关闭") + room.RoomName);
    PageControlChat->setCurrentIndex(index);

    auto *chat = new TfrmChat(FClient, this, page);
    chat->SetRoomName(room.RoomName);
    chat->SetRoomID(room.RoomID);
    chat->SetRoomdeptid(room.Deptid);
    chat->SetCreateUser(room.CreateUser);
    chat->SetNickName(room.NickName);
    chat->SetBackList(room.BackList);
    chat->SetAssistantList(room.AssistantList);
    chat->SetIsCreateUserOnline(room.IsCreateUserOnline);
    lay->addWidget(chat);
    chat->show();
    // The controls stay off until the server confirms the user's own entry; DoEnterRoom then turns
    // them on.
    chat->EnableAllControl(false);
    chat->UpdateControl(FClient->MeInfo()->UserType, room.CreateUser);
    chat->SetRoomItem(room);
    const TMeInfo *me = FClient->MeInfo();
    // Belongs looks at the creator and the assistants, so this has to come after SetCreateUser and
    // SetAssistantList above.
    if (chat->Belongs(me->UserId) || HasFullBoxAccess(me->UserType, false)) {
        chat->MarkBoxButton();
        chat->ShowTopicButton(true);
    }
    chat->SetTopic(room.Mark);
    // From here on FindRoomForm finds the window, and with it the handlers of received lines and
    // entry answers.
    FChatRoomList.append(chat);
    UpdateTabButtons();
    return page;
}

// Closes the window and the tab of a room without telling the server; LeaveRoom and the other
// callers send ExitRoom themselves where it is needed. Does nothing for a room that is not open.
void TfrmChatMain::ExitChatForm(int roomId)
{
    // Runs backwards because removeAt shifts the entries behind the removed one.
    for (int i = FChatRoomList.size() - 1; i >= 0; --i) {
        TfrmChat *f = FChatRoomList[i];
        if (!f) {
            FChatRoomList.removeAt(i);
            continue;
        }
        if (f->RoomID() != roomId) continue;
        // Taken out of the list before closing, so that nothing that runs during close can find
        // the window by its number.
        FChatRoomList.removeAt(i);
        f->close(); // frees itself
    }
    const int index = TabIndexOfRoom(roomId);
    if (index <= 0) return;
    // Goes back to the room list when the closed room was in front; otherwise QTabWidget would
    // choose a neighbouring tab. If another tab is in front, the user stays there.
    if (PageControlChat->currentIndex() == index) PageControlChat->setCurrentIndex(0);
    QWidget *page = PageControlChat->widget(index);
    PageControlChat->removeTab(index);
    // removeTab does not delete the page. Deletion waits for the event loop because the call may
    // come from an event of the tab bar or of the page itself.
    page->deleteLater();
    UpdateTabButtons();
}

// Closes the room here and reports it to the server. Creator and department are read first,
// because the window that holds them is gone after ExitChatForm. The list row serves when there is
// no window, and with neither both stay empty.
void TfrmChatMain::LeaveRoom(int roomId)
{
    QString creator, dept;
    if (TfrmChat *f = FindRoomForm(roomId)) {
        creator = f->CreateUser();
        dept = f->Roomdeptid();
    } else if (TRoomListRow *row = FindRoomItem(roomId)) {
        creator = row->Room()->CreateUser;
        dept = row->Room()->Deptid;
    }
    ExitChatForm(roomId);
    FClient->ExitRoom(roomId, creator, dept);
}

void TfrmChatMain::CloseTab(int index)
{
    // The room list in tab 0 cannot be closed.
    if (index <= 0) return;
    const int roomId = PageControlChat->widget(index)->property(kRoomIdProperty).toInt();
    LeaveRoom(roomId);
}

void TfrmChatMain::TabChanged(int index)
{
    // An invalid colour gives the tab its normal text colour again, which takes back the mark set
    // by ColourRoomTab. The index is -1 when no tab is left.
    if (index >= 0) PageControlChat->tabBar()->setTabTextColor(index, QColor());
    UpdateTabButtons();
}

// Shows a close button on the current tab only, and none on the room list. Both sides are checked
// because the style decides where the button sits. Must run after each change of tabs that does
// not emit currentChanged.
void TfrmChatMain::UpdateTabButtons()
{
    QTabBar *bar = PageControlChat->tabBar();
    const int current = PageControlChat->currentIndex();
    for (int i = 0; i < PageControlChat->count(); ++i)
        for (auto side : {QTabBar::RightSide, QTabBar::LeftSide})
            if (QWidget *b = bar->tabButton(i, side)) b->setVisible(i == current && i != 0);
}

// Marks the tab of a room with news unless it is already in front; TabChanged removes the mark
// when the user opens it. The shell is asked for attention in either case, since the whole window
// may be in the background.
void TfrmChatMain::ColourRoomTab(int roomId)
{
    const int index = TabIndexOfRoom(roomId);
    if (index > 0 && index != PageControlChat->currentIndex())
        PageControlChat->tabBar()->setTabTextColor(index, palette().color(QPalette::Highlight));
    if (Shell().DrawAttention) Shell().DrawAttention();
}

// Closes the windows without sending ExitRoom, unlike DoEventOnFree, because there is no
// connection left to send it over.
void TfrmChatMain::DoEventOnDisConnect()
{
    const QList<TfrmChat *> forms = RoomForms();
    for (int i = forms.size() - 1; i >= 0; --i) ExitChatForm(forms[i]->RoomID());
    ClearRooms();
}

void TfrmChatMain::DoEventOnFree()
{
    const QList<TfrmChat *> forms = RoomForms();
    // All rooms are left before any window closes, because creator and department are read from
    // the windows.
    if (FClient)
        for (TfrmChat *f : forms) FClient->ExitRoom(f->RoomID(), f->CreateUser(), f->Roomdeptid());
    for (int i = forms.size() - 1; i >= 0; --i) ExitChatForm(forms[i]->RoomID());
    ClearRooms();
    // Comes last, so that lines received up to this point are written out.
    if (FHistory) FHistory->Flush();
}

// ------------------------------------------------------------------ display

void TfrmChatMain::ChatRoomAddInfo(TInfoType infoType, const TBaseInfoItem &item)
{
    // For lines that are shown but not stored, such as entries, exits and notices. The
    // announcement follows only if a window has drawn the line.
    TfrmChat *form = FindRoomForm(item.RoomID);
    if (form && form->AddInfo(infoType, item)) AnnounceRoomLine(infoType, item);
}

// The common path of messages and instructions: draw, then store through keep, then announce. The
// caller passes storing as a function because each kind of line is saved differently; keep runs
// before this method returns, so it may refer to the caller's locals.
void TfrmChatMain::ReceiveRoomLine(TInfoType infoType, const TBaseInfoItem &display, const std::function<void()> &keep)
{
    TfrmChat *form = FindRoomForm(display.RoomID);
    const bool drawn = form && form->AddInfo(infoType, display);
    // A replay of the room's history is only drawn.
    if (display.IsHistory) return;
    // Storing does not depend on drawing: a line for a room without a window is still kept, but it
    // is not announced.
    keep();
    if (drawn) AnnounceRoomLine(infoType, display);
}

void TfrmChatMain::AnnounceRoomLine(TInfoType infoType, const TBaseInfoItem &item)
{
    // The user's own lines come back from the server like the others and should not make a sound.
    if (SameId(item.FromUser, FClient->MeInfo()->UserId)) return;
    if (infoType != IT_PubMes && infoType != IT_AloneMes && infoType != IT_ZhiLin) return;
    // The setting controls the sound only; the tab is coloured even when sounds are off. With no
    // RoomSoundOn callback set, the window stays silent.
    if (Shell().RoomSoundOn && Shell().RoomSoundOn()) {
        if (infoType == IT_PubMes) PlaySoundFile(TPathInfo::PubMessageSoundFile());
        else if (infoType == IT_AloneMes) PlaySoundFile(TPathInfo::MessageSoundFile());
        else PlaySoundFile(TPathInfo::CmdSoundFile());
    }
    ColourRoomTab(item.RoomID);
}

// ------------------------------------------------------------------ entering

void TfrmChatMain::EnterSelectedRoom()
{
    if (TRoomListRow *row = SelectedRow()) EnterRoom(row->Room()->RoomID);
}

// Opens the room's tab and asks the server for entry. PlanRoomEntry decides beforehand whether the
// user is blocked, must type a password and needs the box state. A room that is already open is
// only brought to the front, and a number without a list row is ignored.
void TfrmChatMain::EnterRoom(int roomId)
{
    TRoomListRow *row = FindRoomItem(roomId);
    if (!row) return;
    if (FindRoomForm(roomId)) {
        PageControlChat->setCurrentIndex(TabIndexOfRoom(roomId));
        return;
    }
    const TMeInfo *me = FClient->MeInfo();
    const TEntryPlan plan = PlanRoomEntry(*me, *row->Room());
    if (plan.Blocked) {
        ShowMessageBox(QStringLiteral("您已经被加入该专家课堂的黑名单了！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    QString pwd;
    if (plan.AskPassword) {
        // The password dialog runs its own event loop, in which this window can be deleted. The
        // guarded pointer must be tested before any member is touched again.
        QPointer<TfrmChatMain> self(this);
        const bool confirmed = AskPassword(pwd, this);
        if (!self || !confirmed) return;
        // The list may have been rebuilt or the room deleted meanwhile.
        row = FindRoomItem(roomId);
        if (!row) return;
        // The room may also have been opened while the dialog was up, and a second window for it
        // must not appear.
        if (FindRoomForm(roomId)) {
            PageControlChat->setCurrentIndex(TabIndexOfRoom(roomId));
            return;
        }
    }
    const TRoomItem room = *row->Room(); // a copy: the row may go away at any time
    if (plan.GetBox) FClient->GetBox(roomId, me->UserId);
    // The window comes before the request, so that DoEnterRoom finds it when the answer arrives.
    // The password is empty if none was asked for.
    ShowNewChatRoom(room);
    FClient->EnterRoom(room.Deptid, room.RoomID, room.CreateUser, pwd, room.Belong, room.AssistantList);
}

// Runs for anyone who enters a room, not just for this user. The list is updated in any case; the
// open window, if there is one, gets the new member, the entry line and the notice.
void TfrmChatMain::DoEnterRoom(std::unique_ptr<TMeInfo> userInfo, const TRoomItem &room, bool isOk, const QString &info)
{
    if (!isOk) {
        // The tab was opened before the server had agreed, so a refusal has to take it away again.
        // No ExitRoom is sent, as the user was not let in.
        ExitChatForm(room.RoomID);
        ShowMessageBox(info, QStringLiteral("系统提示"), TMsgIcon::Error, false, this);
        return;
    }
    if (!userInfo) return;
    RefreashRoomUserCount(room.RoomID, room.UserCount, room.PVisits);
    TRoomListRow *row = FindRoomItem(room.RoomID);
    // The room counts as online when its own creator, an expert, comes in. Other experts do not
    // change the column.
    if (row && userInfo->UserType == USER_Expert && SameId(userInfo->UserId, row->Room()->CreateUser)) {
        row->Room()->IsCreateUserOnline = true;
        row->setText(RC_Online, BoolToYesNo(true));
    }
    TfrmChat *form = FindRoomForm(room.RoomID);
    // Filled before userInfo is moved into the member list below, after which it can no longer be
    // read.
    THintInfoItem login;
    login.RoomID = room.RoomID;
    login.FromUser = userInfo->UserId;
    login.FromUserType = userInfo->UserType;
    login.FromNickName = userInfo->NickName;
    if (form) {
        // The user's own entry is the confirmation that unlocks the window. Anyone else is added
        // to the member list, which takes over the record.
        if (SameId(userInfo->UserId, FClient->MeInfo()->UserId)) form->EnableAllControl(true);
        else form->AddUserItem(std::move(userInfo));
    }
    ChatRoomAddInfo(IT_UserLogin, login);
    THintInfoItem notice;
    notice.RoomID = room.RoomID;
    notice.Content = CleanReceivedHtml(room.Notice);
    ChatRoomAddInfo(IT_Notice, notice);
}

void TfrmChatMain::DoExitRoom(int roomId, int userType, int userCount, const QString &userId, const QString &nickName)
{
    // An exit brings no visit count; 0 leaves the shown one as it is.
    RefreashRoomUserCount(roomId, userCount, 0);
    TRoomListRow *row = FindRoomItem(roomId);
    if (row && userType == USER_Expert && SameId(userId, row->Room()->CreateUser)) {
        row->Room()->IsCreateUserOnline = false;
        row->setText(RC_Online, BoolToYesNo(false));
    }
    THintInfoItem logout;
    logout.RoomID = roomId;
    logout.FromUser = userId;
    logout.FromUserType = userType;
    logout.FromNickName = nickName;
    ChatRoomAddInfo(IT_UserLogout, logout);
    if (TfrmChat *form = FindRoomForm(roomId)) form->DeleteUserItem(userId);
}

// ------------------------------------------------------------------ messages

void TfrmChatMain::DoRecMes(const TMessageItem &item)
{
    // One received message becomes two copies: Display is drawn in the window, Stored goes to the
    // history.
    const auto copies = SplitReceived(item, item.ImgData, FClient->ImageWebRoot());
    ReceiveRoomLine(item.IsAlone ? IT_AloneMes : IT_PubMes, copies.Display,
                    [&] { FHistory->SaveRoomMessage(copies.Stored); });
}

void TfrmChatMain::DoRecCmd(const TOrderItem &item)
{
    // An instruction has no picture list: it is shown as it is kept.
    const TOrderItem clean = SplitReceived(item, QString(), FClient->ImageWebRoot()).Stored;
    // Everything in this function is skipped for replayed history, so entering a room neither
    // stores old instructions again nor opens the trade helper for them.
    ReceiveRoomLine(IT_ZhiLin, clean, [&] {
        FHistory->SaveRoomOrder(clean);
        TfrmChat *form = FindRoomForm(item.RoomID);
        // Whether or not the room's tab is on screen.
        if (form && !item.HideString.trimmed().isEmpty() && form->TradeModelTicked())
            ShellRegistry().Run(QStringLiteral("TradeInstruction"), form, {item.HideString, form->windowTitle()});
    });
}

void TfrmChatMain::DoAddRoomUserItem(int roomId, bool isOk, const QString &userInfoList)
{
    // After a failed request the window keeps the member list it has.
    if (!isOk) return;
    if (TfrmChat *form = FindRoomForm(roomId)) form->SetUserInfoList(userInfoList);
}

void TfrmChatMain::DoGetBox(int roomId, bool isOk, const QString &eDate)
{
    // A negative answer is passed on as well, so that the window can show that state too.
    if (TfrmChat *form = FindRoomForm(roomId)) form->SetBoxState(isOk, eDate);
}

void TfrmChatMain::DoImageUploadEnd(int roomId, const QString &md5)
{
    if (TfrmChat *form = FindRoomForm(roomId)) form->LoadCustomImage(md5);
}

// ------------------------------------------------------------------ editing and deleting

void TfrmChatMain::EditSelectedRoom()
{
    if (TRoomListRow *row = SelectedRow()) EditRoom(row->Room()->RoomID, false);
}

// Chooses the dialog by user type and by where the call comes from. Service staff and super admins
// coming from the list get the full one. An expert coming from the list may set the topic of their
// own room, and other types get nothing there. From the topic button everyone gets the topic
// dialog, staff included.
void TfrmChatMain::EditRoom(int roomId, bool fromTopicButton)
{
    TRoomListRow *row = FindRoomItem(roomId);
    if (!row) return;
    const TMeInfo *me = FClient->MeInfo();
    // A copy, because the row can go away while a dialog is open.
    const TRoomItem room = *row->Room();
    QPointer<TfrmChatMain> self(this);
    const bool staff = me->UserType == USER_Service || me->UserType == USER_SuperAdmin;
    if (staff && !fromTopicButton) {
        TfrmAdminCreateRoom dlg(this);
        dlg.setWindowTitle(QStringLiteral("编辑互动区"));
        dlg.Creating = false;
        dlg.Fill(room);
        dlg.EdtCreateUserName->setText(room.CreateUser);
        dlg.EdtDeptId->setText(room.Deptid);
        dlg.ShowDeptField(false);
        if (dlg.exec() != QDialog::Accepted || !self) return;
        if (!FindRoomItem(roomId)) return; // deleted while the dialog was open
        FClient->EditRoom(roomId, dlg.Name(), dlg.Pwd(), dlg.Mark(), dlg.Belong(), dlg.CType(), room.Deptid,
                          dlg.CreateUserName());
        return;
    }
    if (!fromTopicButton && me->UserType == USER_Expert && !SameId(room.CreateUser, me->UserId)) {
        ShowMessageBox(QStringLiteral("请编辑自己的课堂！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    if (!fromTopicButton && me->UserType != USER_Expert) return;
    TfrmCreateRoom dlg(this);
    dlg.setWindowTitle(QStringLiteral("设置今日主题"));
    dlg.Fill(room);
    // The request carries all values of the room, not just the topic. The locked fields are
    // therefore filled from the room first and sent along with it.
    dlg.LockAllButTopic();
    if (dlg.exec() != QDialog::Accepted || !self) return;
    if (!FindRoomItem(roomId)) return;
    // An expert sends their own department, anyone else that of the room.
    const QString dept = me->UserType == USER_Expert ? me->Deptid : room.Deptid;
    FClient->EditRoom(roomId, dlg.Name(), dlg.Pwd(), dlg.Mark(), dlg.Belong(), dlg.CType(), dept, room.CreateUser);
}

void TfrmChatMain::DoEditRoom(const TRoomItem *room, const QString &errorInfo)
{
    // A null room means the change failed, and errorInfo says why.
    if (!room) {
        ShowMessageBox(errorInfo, QStringLiteral("错误"), TMsgIcon::Error, false, this);
        return;
    }
    if (TRoomListRow *row = FindRoomItem(room->RoomID)) {
        // Copies only what an edit can change. The number of people, the visits, the online state,
        // the creator and the assistant and black lists keep the values the row has collected.
        TRoomItem *r = row->Room();
        r->RoomName = room->RoomName;
        r->NeedPwd = room->NeedPwd;
        r->RoomPwd = room->RoomPwd;
        r->Mark = room->Mark;
        r->BelongName = room->BelongName;
        r->Belong = room->Belong;
        r->CType = room->CType;
        row->Refresh();
    }
    const int index = TabIndexOfRoom(room->RoomID);
    // The tab got its own copy of the name when it was added, so it has to be changed separately
    // from the row and the window.
    if (index > 0) PageControlChat->setTabText(index, room->RoomName);
    if (TfrmChat *form = FindRoomForm(room->RoomID)) {
        form->SetRoomName(room->RoomName);
        form->SetTopic(room->Mark);
    }
}

void TfrmChatMain::DeleteSelectedRoom()
{
    TRoomListRow *row = SelectedRow();
    if (!row) return;
    // Number and name are copied before the question, since the row may be gone by the time the
    // user answers; it is looked up again afterwards.
    const int roomId = row->Room()->RoomID;
    const QString name = row->Room()->RoomName;
    QPointer<TfrmChatMain> self(this);
    if (!ShowMessageBox(QStringLiteral("确定要删除专家课堂[") + name + QStringLiteral("]吗？"), QStringLiteral("提示"),
                        TMsgIcon::Question, true, this)
        || !self)
        return;
    row = FindRoomItem(roomId);
    if (!row) return;
    FClient->DeleteRoom(roomId, row->Room()->CreateUser);
}

void TfrmChatMain::DoDeleteRoom(const QString &userId, bool isOk, int roomId)
{
    if (!isOk) {
        ShowMessageBox(QStringLiteral("删除房间失败了！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    // Read before the row is deleted, because the record goes with it. Both are still needed for
    // ExitRoom below.
    QString dept, creator;
    if (TRoomListRow *row = FindRoomItem(roomId)) {
        dept = row->Room()->Deptid;
        creator = row->Room()->CreateUser;
        // Deleting a tree item also takes it out of the tree.
        delete row;
    }
    const bool wasOpen = FindRoomForm(roomId) != nullptr;
    ExitChatForm(roomId);
    // Only a user who was in the room has to leave it. The window must be looked for before
    // ExitChatForm, which removes it.
    if (wasOpen) FClient->ExitRoom(roomId, creator, dept);
    // The message goes only to the user who deleted the room; for others the row simply
    // disappears.
    if (SameId(userId, FClient->MeInfo()->UserId))
        ShowMessageBox(QStringLiteral("删除房间成功！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
}

void TfrmChatMain::CreateRoom()
{
    // The shell may supply its own way to create a room; the admin dialog is used when it does
    // not.
    if (Shell().CreateNewRoom) Shell().CreateNewRoom();
    else OpenAdminCreateRoom(FClient, this);
}

void TfrmChatMain::DoConnect(bool isOk)
{
    // A failed attempt leaves the list as it is.
    if (!isOk) return;
    // A new room list follows; windows keep only room numbers, so nothing
    // they hold goes away with the rows.
    ClearRooms();
    // The user's type may have changed since CreateControls first set the menus.
    SetMenusForUserType(FClient->MeInfo()->UserType);
    if (FClient->MeInfo()->UserType == USER_SuperAdmin) FClient->MeInfo()->Deptid.clear();
}

// ------------------------------------------------------------------ administration

void TfrmChatMain::DoKickUser(int roomId, const QString &userId, const QString &deptId)
{
    Q_UNUSED(deptId);
    TRoomListRow *row = FindRoomItem(roomId);
    // The id arrives with its closing separator, so it can be added directly: "a|b|" and "c|" give
    // "a|b|c|". The row and the window hold separate copies of the list, and both are extended.
    if (row) row->Room()->BackList += userId;
    TfrmChat *form = FindRoomForm(roomId);
    if (form) form->SetBackList(form->BackList() + userId);
    // The separator is added so that the user's own id has the same form as the one received.
    const QString me = FClient->MeInfo()->UserId + QLatin1Char('|');
    if (!SameId(userId, me)) return;
    const QString name = RoomIDToRoomName(roomId);
    const QString html = BuildHintHtml(RedLineHtml(QStringLiteral("您被请出了专家课堂【") + HtmlEscape(name) + QStringLiteral("】！")));
    if (Shell().ShowHint) Shell().ShowHint(QStringLiteral("警告"), html);
    ExitChatForm(roomId);
    // The row is still valid here, because ExitChatForm touches only windows and tabs. If the room
    // was not listed, creator and department are sent empty.
    FClient->ExitRoom(roomId, row ? row->Room()->CreateUser : QString(), row ? row->Room()->Deptid : QString());
}

// Adds the new assistant to the row's list, and to an open window's list only when it is someone
// else. For the user themselves the window keeps its old list: they are told to enter again, and
// ShowNewChatRoom then reads the extended list from the row.
void TfrmChatMain::DoSetAssistant(int roomId, const QString &userId, const QString &deptId)
{
    Q_UNUSED(deptId);
    // As with the black list, the id carries its closing separator and is added as it comes.
    if (TRoomListRow *row = FindRoomItem(roomId)) row->Room()->AssistantList += userId;
    const bool mine = SameId(userId, FClient->MeInfo()->UserId + QLatin1Char('|'));
    const QString name = HtmlEscape(RoomIDToRoomName(roomId));
    TfrmChat *form = FindRoomForm(roomId);
    if (form) {
        if (mine) {
            if (Shell().ShowHint)
                Shell().ShowHint(QStringLiteral("温馨提醒"),
                                     BuildHintHtml(RedLineHtml(QStringLiteral("您已经成为专家课堂【") + name
                                                               + QStringLiteral("】的助理了！重新进入该房间即可使用助理权限！"))));
        } else {
            form->SetAssistantList(form->AssistantList() + userId);
        }
    } else if (mine && Shell().ShowHint) {
        // Without an open window there is nothing to enter again, so the hint leaves that advice
        // out.
        Shell().ShowHint(QStringLiteral("温馨提醒"),
                             BuildHintHtml(RedLineHtml(QStringLiteral("您已经成为专家课堂【") + name + QStringLiteral("】的助理了！"))));
    }
}

// Replaces the whole list in the row and the window, whereas DoKickUser adds a single id to it.
void TfrmChatMain::DoChangeBackList(int roomId, const QString &backList, const QString &deptId)
{
    Q_UNUSED(deptId);
    if (TRoomListRow *row = FindRoomItem(roomId)) row->Room()->BackList = backList;
    if (TfrmChat *form = FindRoomForm(roomId)) form->SetBackList(backList);
}

// Replaces the whole assistant list. Unlike DoSetAssistant, it also hands the new list to an open
// window when the user is on it.
void TfrmChatMain::DoChangeAssistant(int roomId, const QString &assistant, const QString &deptId)
{
    Q_UNUSED(deptId);
    if (TRoomListRow *row = FindRoomItem(roomId)) row->Room()->AssistantList = assistant;
    if (TfrmChat *form = FindRoomForm(roomId)) form->SetAssistantList(assistant);
}

// ------------------------------------------------------------------ password prompt

bool AskPassword(QString &password, QWidget *parent)
{
    TfrmAskPassword dlg(parent);
    // On cancel the caller's password stays unchanged. exec runs an event loop, so callers must
    // check afterwards that their own objects still exist, as EnterRoom does.
    if (dlg.exec() != QDialog::Accepted) return false;
    password = dlg.EdtPwd->text();
    return true;
}

} // namespace kirune
