#pragma once
// The room dialogs: the password prompt, the expert's topic dialog and the
// staff's room dialog (create and edit), and the list dialog of a room's
// black list or assistants.
//
// The room dialogs check their fields and close; the caller sends the
// request, after checking that the room still exists (it may have been
// deleted, or the list rebuilt, while the dialog was open).
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace kirune {

class TQmvAppClient;
struct TRoomItem;

// "输入密码".
class TfrmAskPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAskPassword(QWidget *parent = nullptr);
    QLineEdit *EdtPwd = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    void BtnOkClick();
};

// The expert's dialog ("创建新的互动区"; "设置今日主题" when editing the topic).
class TfrmCreateRoom : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCreateRoom(QWidget *parent = nullptr);

    int RoomID = 0;
    QString CreateUser;

    QLineEdit *EdtName = nullptr;
    QLineEdit *EdtPwd = nullptr;
    QLineEdit *edtBelong = nullptr;
    QLineEdit *edtCType = nullptr;
    QPlainTextEdit *MmoMark = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    // Fills the fields from a room.
    void Fill(const TRoomItem &room);
    // Name, password, group and type read only; the topic editable.
    void LockAllButTopic();

    QString Name() const;
    QString Pwd() const;
    QString Mark() const;
    QString Belong() const;
    QString CType() const;

    // Checks the fields in order; a missing one is named in a box and
    // focused. True when every field is there.
    virtual bool Validate();
    void BtnOkClick();

protected:
    QWidget *FFields = nullptr;
    bool CheckFilled(QWidget *field, const QString &text, const QString &message);
};

// The staff's dialog ("创建互动区", "编辑互动区"), with the expert's user
// name and the department.
class TfrmAdminCreateRoom : public TfrmCreateRoom {
    Q_OBJECT
public:
    explicit TfrmAdminCreateRoom(QWidget *parent = nullptr);

    QLineEdit *EdtCreateUserName = nullptr;
    QLineEdit *EdtDeptId = nullptr;
    QLabel *LbDeptId = nullptr;
    bool Creating = true;

    QString CreateUserName() const;
    QString DeptId() const;
    void ShowDeptField(bool editable);

    bool Validate() override;
};

// "黑名单列表" or "助理列表": every entry ticked; what the user unticks is
// taken out of the room's list as it is when "确定" is pressed.
class TfrmUserList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserList(QWidget *parent = nullptr);

    int RoomID = 0;
    QString DeptID;
    bool IsBlackList = true;
    // The room's list now (the window's copy); false when the room is gone.
    std::function<bool(QString &list)> CurrentList;
    // Sends the new list.
    std::function<void(const QString &newList)> Send;

    void SetList(const QString &list);
    QStringList Unticked() const;

    QListWidget *CheckList = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    void BtnOkClick();
};

// Opens the list dialog modally for a room window's black list or assistant
// list and frees it.
void ShowUserListDialog(TQmvAppClient *client, int roomId, const QString &deptId, bool blackList,
                        const QString &list, std::function<bool(QString &list)> currentList, QWidget *parent);

// The staff's creation dialog: opened by "新建专家课堂", kept after "确定"
// so that a refused creation shows it again with the user's input.
void OpenAdminCreateRoom(TQmvAppClient *client, QWidget *parent);
// The server refused the creation: the kept dialog again, then the error.
void ShowCreateRoomAgain(TQmvAppClient *client, const QString &errorInfo, QWidget *parent);
// Sends the creation request of a checked dialog.
void SendCreateRoom(TQmvAppClient *client, TfrmAdminCreateRoom *dlg);

} // namespace kirune
