#pragma once
// The user tree of the main window's left column ("在 线 咨 询"): the groups
// of the user's type with their members (online first, head pictures by sex
// and state, "[online/all]" counts), the search box with its grey hint and
// the result list that floats over the column. The records stay in the
// application client's friend list; the tree keeps only their user IDs.
//
// The panel raises three events and the main window decides what they do:
// a double-clicked search result, a double-clicked user node and the pop-up
// request. Object names of its widgets (tests find them): "GbUserList",
// "edtSearch", "TreeUserList", "ListBoxSearch".
#include "shell/ui/ShellCommands.h"

#include <QGroupBox>
#include <QHash>

#include <functional>

class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace kirune {

class TQmvAppClient;
struct TMeInfo;

class TUserTreePanel : public QGroupBox {
    Q_OBJECT
public:
    // column: the widget the search results float over (the left column).
    // The client (whose friend list holds the records) is set before use.
    explicit TUserTreePanel(QWidget *column);
    ~TUserTreePanel() override;
    void SetClient(TQmvAppClient *client) { FClient = client; }

    // Empties the tree and the client's friend list.
    void Clear();
    // Rebuilds the groups of the user's type and fills them from the friend
    // list text of the login answer; the records go into the client's list.
    void Build(const QString &friendList);
    // A user added to the list (10023); ignored without a group for the type.
    void AddUser(const TMeInfo &record);
    // A user went on line (to the top of the group) or off line (to the end).
    void MoveUser(const QString &userId, bool isOnline);
    // "[online/all]" on every group caption.
    void UpdateGroupCounts();
    // Fills the result list with the users whose nickname or ID contains
    // text (without case) and shows it over the column; hides it when none.
    void Search(const QString &text);

    // Picture index of a node: 0 male online, 1 female online, 2 male
    // offline, 3 female offline, 4 group; -1 for none.
    static int NodePicture(QTreeWidgetItem *node);
    // What a command row of the pop-up runs on: the selected node.
    TCommandTarget Target(QTreeWidgetItem *node) const;
    QTreeWidgetItem *CurrentNode() const;
    // The pop-up's selection for the command table.
    void FillPopupContext(TCommandContext &ctx) const;
    // Forgets every node without touching the friend list (the window goes).
    void Forget();

    // A search result was double-clicked: its user ID.
    std::function<void(const QString &userId)> OnOpenUser;
    // A user node was double-clicked.
    std::function<void(QTreeWidgetItem *node)> OnUserActivated;
    // The pop-up is asked for at this global position (the current node is set).
    std::function<void(const QPoint &globalPos)> OnPopup;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString NodeUserId(QTreeWidgetItem *node) const;
    QTreeWidgetItem *AddGroupNode(int userType, const QString &name);

    TQmvAppClient *FClient = nullptr;
    QLineEdit *edtSearch = nullptr;
    QTreeWidget *TreeUserList = nullptr;
    QListWidget *ListBoxSearch = nullptr;
    QHash<QString, QTreeWidgetItem *> FGroupNodeList; // user type as text -> group node
    QHash<QString, QTreeWidgetItem *> FUserNodes;     // lower-case user ID -> its newest node
};

} // namespace kirune
