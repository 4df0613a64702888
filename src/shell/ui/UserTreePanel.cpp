/*
 * Shows the client's friends as a two-level tree of groups and users and searches them by nickname
 * or ID. Build empties everything, makes the group nodes, then decodes the friend list text into
 * the client's list and adds a node per accepted record. Nodes carry only a user ID, so captions,
 * searches and moves look the record up again in the client's list. Two hashes lead from user type
 * and user ID to the nodes and must be emptied together with the tree. A client has to be set
 * before the methods that use records are called.
 */
#include "shell/ui/UserTreePanel.h"

#include "core/Json.h"
#include "platform/icons/Icons.h"
#include "core/QmvAppClient.h"
#include "core/RecordCodec.h"
#include "core/Records.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellRules.h"

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPainter>
#include <QTreeWidget>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcUserTree, "kirune.shell.usertree")

namespace kirune {

namespace {

constexpr int RoleKind = Qt::UserRole;        // 1 group, 2 user
constexpr int RoleGroupType = Qt::UserRole + 1; // group: its user type
constexpr int RoleUserId = Qt::UserRole + 2;  // user: the user's ID (the record is in the friend list)
// Stored beside the icon because NodePicture could not get the index back from a QIcon.
constexpr int RolePicture = Qt::UserRole + 3; // picture index 0..4

// The small head pictures: 0 male online, 1 female online, 2 male offline,
// 3 female offline, 4 group.
QIcon HeadIcon(int index) { return UserTreeIcon(qBound(0, index, 4)); }

// Sets index and icon together so that NodePicture agrees with what is drawn.
void SetPicture(QTreeWidgetItem *node, int picture)
{
    node->setData(0, RolePicture, picture);
    node->setIcon(0, HeadIcon(picture));
}

} // namespace

TUserTreePanel::TUserTreePanel(QWidget *column)
    : QGroupBox(QStringLiteral("在 线 咨 询"), column)
{
    setObjectName(QStringLiteral("GbUserList"));
    QFont gf(QStringLiteral("微软雅黑"));
    gf.setPixelSize(16);
    gf.setBold(true);
    setFont(gf);
    auto *uv = new QVBoxLayout(this);
    uv->setContentsMargins(2, 2, 2, 2);
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setAccessibleName(QStringLiteral("查找用户（昵称或ID）"));
    QFont plain = QApplication::font();
    plain.setBold(false);
    plain.setPixelSize(12);
    edtSearch->setFont(plain);
    uv->addWidget(edtSearch);
    TreeUserList = new QTreeWidget(this);
    TreeUserList->setObjectName(QStringLiteral("TreeUserList"));
    TreeUserList->setFont(plain);
    TreeUserList->setHeaderHidden(true);
    TreeUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeUserList->setMouseTracking(true);
    TreeUserList->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeUserList->setIconSize(QSize(16, 16));
    uv->addWidget(TreeUserList, 1);

    // The results float over the column, below the search box.
    ListBoxSearch = new QListWidget(column);
    ListBoxSearch->setObjectName(QStringLiteral("ListBoxSearch"));
    ListBoxSearch->hide();

    // Search box with its grey hint.
    edtSearch->setText(QStringLiteral("请输入昵称或者ID"));
    QPalette sp = edtSearch->palette();
    sp.setColor(QPalette::Text, Qt::gray);
    edtSearch->setPalette(sp);
    edtSearch->installEventFilter(this);
    // textEdited fires for typing but not for setText, so putting the grey hint into the box
    // starts no search.
    connect(edtSearch, &QLineEdit::textEdited, this, [this](const QString &t) { Search(t.trimmed()); });
    // Enter searches the local history for the typed text.
    edtSearch->setToolTip(QStringLiteral("回车：在聊天记录中查找"));
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] {
        const QString t = edtSearch->text().trimmed();
        // The hint is ordinary text in the box, so it has to be told apart from something the user
        // typed.
        if (!t.isEmpty() && t != QStringLiteral("请输入昵称或者ID"))
            ShellRegistry().Run(QStringLiteral("SearchHistory"), window(), {t});
    });
    connect(ListBoxSearch, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        ListBoxSearch->hide();
        if (OnOpenUser) OnOpenUser(id);
    });

    // The node under the pointer becomes the current one before OnPopup runs, because
    // FillPopupContext reads the current item. A click on empty space clears it, so the pop-up
    // does not act on an earlier selection. The position is in viewport coordinates, hence the
    // mapping through the viewport.
    connect(TreeUserList, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTreeWidgetItem *item = TreeUserList->itemAt(pos)) TreeUserList->setCurrentItem(item);
        else TreeUserList->setCurrentItem(nullptr);
        if (OnPopup) OnPopup(TreeUserList->viewport()->mapToGlobal(pos));
    });
    connect(TreeUserList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        // Groups (kind 1) are left out, so a double click on one only has the tree's own effect of
        // opening or closing it.
        if (item && item->data(0, RoleKind).toInt() == 2 && OnUserActivated) OnUserActivated(item);
    });
}

// The child widgets are still alive here, since QWidget deletes them after this body has run.
TUserTreePanel::~TUserTreePanel() { Forget(); }

void TUserTreePanel::Forget()
{
    // Records in the tree belong to the client's friend list.
    FGroupNodeList.clear();
    // The hashes hold plain pointers to nodes that the tree owns, so they would dangle if they
    // outlived the tree's clear().
    FUserNodes.clear();
    if (TreeUserList) TreeUserList->clear();
}

QTreeWidgetItem *TUserTreePanel::CurrentNode() const { return TreeUserList->currentItem(); }

// With no current node the context keeps the selection it came with. For a user the type is taken
// from the friend list, so a node whose record is gone does not count as a user selection.
void TUserTreePanel::FillPopupContext(TCommandContext &ctx) const
{
    QTreeWidgetItem *node = TreeUserList->currentItem();
    if (node && node->data(0, RoleKind).toInt() == 1) ctx.Selection = TTreeSelection::Group;
    if (const TMeInfo *rec = FClient->Friends().Find(NodeUserId(node))) {
        ctx.Selection = TTreeSelection::User;
        ctx.SelectedUserType = rec->UserType;
    }
}

// Gives an empty string for a null node or a group, which lets callers pass in whatever node they
// have.
QString TUserTreePanel::NodeUserId(QTreeWidgetItem *node) const
{
    if (!node || node->data(0, RoleKind).toInt() != 2) return QString();
    return node->data(0, RoleUserId).toString();
}

int TUserTreePanel::NodePicture(QTreeWidgetItem *node)
{
    return node ? node->data(0, RolePicture).toInt() : -1;
}

void TUserTreePanel::Clear()
{
    TreeUserList->clear();
    FGroupNodeList.clear();
    FUserNodes.clear();
    FClient->ClearFriendList();
}

// The key is the type as text, so type 3 is found under "3". The caption starts with empty
// brackets and is passed through GroupCaptionWithCounts when UpdateGroupCounts runs.
QTreeWidgetItem *TUserTreePanel::AddGroupNode(int userType, const QString &name)
{
    auto *node = new QTreeWidgetItem(TreeUserList, QStringList{name + QStringLiteral("[]")});
    node->setData(0, RoleKind, 1);
    node->setData(0, RoleGroupType, userType);
    SetPicture(node, 4);
    FGroupNodeList.insert(QString::number(userType), node);
    return node;
}

// Blank text leaves an entirely empty tree, while unreadable text still leaves the groups. Groups
// must come before users because AddUser drops a record whose type has no group node. Repainting
// is off during the filling and is turned on again at the end, so a new early return in between
// would leave the tree frozen.
void TUserTreePanel::Build(const QString &friendList)
{
    Clear();
    if (friendList.trimmed().isEmpty()) return;
    TMeInfo *me = FClient->MeInfo();
    TreeUserList->setUpdatesEnabled(false);
    for (const TGroupDef &g : GroupsForUserType(me->UserType)) AddGroupNode(g.UserType, g.Name);

    TJsonReader root;
    if (TJsonReader::parse(friendList, root) && root.has(QLatin1StringView("userlist"))) {
        const QJsonArray users = root.array(QLatin1StringView("userlist"));
        for (const QJsonValue &v : users) {
            if (!v.isObject()) continue;
            auto rec = std::make_unique<TMeInfo>();
            DecodeFriend(TJsonReader(v.toObject()), *rec);
            // The user's own record is skipped whatever the case of its ID, so nobody is listed as
            // their own friend.
            if (rec->UserId.compare(me->UserId, Qt::CaseInsensitive) == 0) continue;
            // The ID is copied first because the move below gives the record away and empties rec.
            const QString id = rec->UserId;
            FClient->AddFriendInfo(std::move(rec));
            // The node is made from the record the list really holds, and none is made if the list
            // has no record under that ID.
            if (const TMeInfo *kept = FClient->Friends().Find(id)) AddUser(*kept);
        }
        UpdateGroupCounts();
    } else {
        qCInfo(lcUserTree) << "friend list is not readable; the tree keeps its groups only";
    }
    if (QTreeWidgetItem *g = FGroupNodeList.value(QString::number(USER_Service))) g->setExpanded(true);
    TreeUserList->setUpdatesEnabled(true);
}

void TUserTreePanel::AddUser(const TMeInfo &record)
{
    if (record.UserType == USER_SuperAdmin) return;
    QTreeWidgetItem *group = FGroupNodeList.value(QString::number(record.UserType));
    if (!group) return;
    // Just the value 1 counts as female; all others get the male picture. Offline adds 2, so an
    // offline woman gets 1 + 2 = 3.
    const int sex = record.Sex == 1 ? 1 : 0;
    auto *node = new QTreeWidgetItem(QStringList{
        UserNodeCaption(FClient->MeInfo()->UserType, record.Deptid, record.NickName, record.UserId)});
    node->setData(0, RoleKind, 2);
    node->setData(0, RoleUserId, record.UserId);
    if (record.IsOnline) {
        // Inserting at 0 puts the newest online user first, while offline users are appended,
        // which keeps the online ones above them.
        group->insertChild(0, node);
        SetPicture(node, sex);
    } else {
        group->addChild(node);
        SetPicture(node, sex + 2);
    }
    // Keys are lower case so that MoveUser finds the node whatever case the server uses. A second
    // node for the same ID replaces the entry.
    FUserNodes.insert(record.UserId.toLower(), node);
}

// Nothing happens unless both a node in a group and a friend record exist. Captions are not
// touched here, so the caller has to run UpdateGroupCounts when the counts should follow.
void TUserTreePanel::MoveUser(const QString &userId, bool isOnline)
{
    QTreeWidgetItem *node = FUserNodes.value(userId.toLower());
    QTreeWidgetItem *group = node ? node->parent() : nullptr;
    const TMeInfo *rec = FClient->Friends().Find(userId);
    if (!group || !rec) return;
    const bool expanded = group->isExpanded();
    const int sex = rec->Sex == 1 ? 1 : 0;
    // removeChild detaches the node without deleting it, so the same pointer goes back in and
    // FUserNodes stays valid. The open state was saved before this, so the move cannot change it.
    group->removeChild(node);
    if (isOnline) group->insertChild(0, node);
    else group->addChild(node);
    SetPicture(node, isOnline ? sex : sex + 2);
    group->setExpanded(expanded);
}

void TUserTreePanel::UpdateGroupCounts()
{
    // The total is the number of child nodes, while the online number comes from the client's
    // list. With 5 nodes and 2 users online the caption is built from 2 and 5.
    for (auto it = FGroupNodeList.cbegin(); it != FGroupNodeList.cend(); ++it) {
        QTreeWidgetItem *g = it.value();
        const int type = g->data(0, RoleGroupType).toInt();
        g->setText(0, GroupCaptionWithCounts(g->text(0), FClient->GetOnlieUserCountByType(type), g->childCount()));
    }
}

void TUserTreePanel::Search(const QString &text)
{
    ListBoxSearch->clear();
    if (!text.trimmed().isEmpty()) {
        const TFriendList &friends = FClient->Friends();
        // Walking the tree instead of the friend list gives results in the order shown and leaves
        // out friends without a node.
        for (int g = 0; g < TreeUserList->topLevelItemCount(); ++g) {
            QTreeWidgetItem *group = TreeUserList->topLevelItem(g);
            for (int i = 0; i < group->childCount(); ++i) {
                QTreeWidgetItem *node = group->child(i);
                const TMeInfo *rec = friends.Find(NodeUserId(node));
                if (!rec) continue;
                if (rec->NickName.contains(text, Qt::CaseInsensitive) || rec->UserId.contains(text, Qt::CaseInsensitive)) {
                    auto *item = new QListWidgetItem(node->text(0), ListBoxSearch);
                    item->setData(Qt::UserRole, rec->UserId);
                }
            }
        }
    }
    if (ListBoxSearch->count() > 0) {
        // y() is the panel's top inside the column, so a panel at 10 puts the list at 55, just
        // under the search box.
        ListBoxSearch->setGeometry(2, y() + 45, 181, 200);
        ListBoxSearch->show();
        ListBoxSearch->raise();
    } else {
        ListBoxSearch->hide();
    }
}

bool TUserTreePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtSearch) {
        if (event->type() == QEvent::MouseButtonPress) {
            if (edtSearch->text().compare(QStringLiteral("请输入昵称或者ID"), Qt::CaseInsensitive) == 0)
                edtSearch->clear();
            QPalette sp = edtSearch->palette();
            sp.setColor(QPalette::Text, Qt::black);
            edtSearch->setPalette(sp);
            Search(edtSearch->text().trimmed());
        } else if (event->type() == QEvent::FocusOut) {
            // Focus that moves into the result list must not hide it, or the double click on a
            // result would never arrive.
            if (QApplication::focusWidget() != ListBoxSearch) {
                ListBoxSearch->hide();
                QPalette sp = edtSearch->palette();
                sp.setColor(QPalette::Text, Qt::gray);
                edtSearch->setPalette(sp);
                if (edtSearch->text().trimmed().isEmpty()) edtSearch->setText(QStringLiteral("请输入昵称或者ID"));
            }
        }
    }
    // The base class result is passed on, so the box still handles the click or focus change
    // itself.
    return QGroupBox::eventFilter(watched, event);
}

// A null node gives a default target. A node that is not a group is taken as a user, with its
// caption as currently shown.
TCommandTarget TUserTreePanel::Target(QTreeWidgetItem *node) const
{
    TCommandTarget t;
    if (!node) return t;
    if (node->data(0, RoleKind).toInt() == 1) {
        t.IsGroup = true;
        t.GroupUserType = node->data(0, RoleGroupType).toInt();
    } else {
        t.UserId = NodeUserId(node);
        t.NodeCaption = node->text(0);
    }
    return t;
}

} // namespace kirune
