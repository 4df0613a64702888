/*
 * Implements the room dialogs and the sending of what they collect. TfrmCreateRoom holds the
 * common fields, and TfrmAdminCreateRoom inserts its own rows into the same form and overrides the
 * validation that the shared OK handler calls. An accepted creation dialog is not freed:
 * gAdminCreate keeps it, so that ShowCreateRoomAgain can reopen it with the user's input after a
 * refusal. The list dialog works through two callbacks, one that reads the room's present list and
 * one that sends the changed list. Because exec runs an event loop, objects used after it are held
 * through QPointer where they may vanish meanwhile.
 */
#include "rooms/ui/RoomDialogs.h"

#include "core/QmvAppClient.h"
#include "rooms/logic/RoomRules.h"
#include "render/Render.h"
#include "settings/LoginContext.h"
#include "shell/ui/MessageBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

namespace {

// The creation dialog last opened, kept after it was accepted. The QPointer turns null by itself
// when the dialog is destroyed, for instance together with its parent.
QPointer<TfrmAdminCreateRoom> gAdminCreate;

// setPlainText fires textChanged again from inside the handler. This ends after one round: 205
// pasted characters are cut to 200, and the nested call finds 200 within the limit.
void LimitPlain(QPlainTextEdit *edit, int maxChars)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maxChars] {
        const QString text = edit->toPlainText();
        if (text.size() > maxChars) edit->setPlainText(text.left(maxChars));
    });
}

QHBoxLayout *ButtonRow(QPushButton *ok, QPushButton *cancel)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace

// ------------------------------------------------------------------ password

TfrmAskPassword::TfrmAskPassword(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("输入密码"));
    setObjectName(QStringLiteral("TfrmAskPassword"));
    auto *lay = new QVBoxLayout(this);
    EdtPwd = new QLineEdit(this);
    EdtPwd->setEchoMode(QLineEdit::Password);
    EdtPwd->setAccessibleName(QStringLiteral("密码"));
    lay->addWidget(EdtPwd);
    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BtnOk->setDefault(true);
    lay->addLayout(ButtonRow(BtnOk, BtnCancel));
    connect(BtnOk, &QPushButton::clicked, this, &TfrmAskPassword::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Only the check trims; the field keeps the password as typed for the caller to read. A blank
// password leaves the dialog open.
void TfrmAskPassword::BtnOkClick()
{
    if (EdtPwd->text().trimmed().isEmpty()) {
        ShowMessageBox(QStringLiteral("请输入密码！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        EdtPwd->setFocus();
        return;
    }
    accept();
}

// ------------------------------------------------------------------ room dialogs

TfrmCreateRoom::TfrmCreateRoom(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("创建新的互动区"));
    setObjectName(QStringLiteral("TfrmCreateRoom"));
    auto *lay = new QVBoxLayout(this);
    // The form sits on a widget of its own so that the derived dialog can reach its layout through
    // FFields and add rows.
    FFields = new QWidget(this);
    auto *form = new QFormLayout(FFields);
    EdtName = new QLineEdit(FFields);
    EdtName->setMaxLength(30);
    EdtPwd = new QLineEdit(FFields);
    EdtPwd->setMaxLength(16);
    edtBelong = new QLineEdit(FFields);
    edtBelong->setMaxLength(16);
    edtCType = new QLineEdit(FFields);
    edtCType->setMaxLength(16);
    MmoMark = new QPlainTextEdit(FFields);
    MmoMark->setMaximumHeight(80);
    QPalette p = MmoMark->palette();
    p.setColor(QPalette::Text, Qt::red);
    MmoMark->setPalette(p);
    LimitPlain(MmoMark, 200);
    form->addRow(QStringLiteral("课堂名称："), EdtName);
    form->addRow(QStringLiteral("课堂密码："), EdtPwd);
    form->addRow(QStringLiteral("所属分组："), edtBelong);
    form->addRow(QStringLiteral("所属类别："), edtCType);
    form->addRow(QStringLiteral("今日主题："), MmoMark);
    lay->addWidget(FFields);
    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    lay->addLayout(ButtonRow(BtnOk, BtnCancel));
    connect(BtnOk, &QPushButton::clicked, this, &TfrmCreateRoom::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedWidth(420);
}

// RoomID and CreateUser have no field on the form; they are carried along to tell the caller which
// room is being edited.
void TfrmCreateRoom::Fill(const TRoomItem &room)
{
    RoomID = room.RoomID;
    CreateUser = room.CreateUser;
    EdtName->setText(room.RoomName);
    EdtPwd->setText(room.RoomPwd);
    MmoMark->setPlainText(room.Mark);
    edtBelong->setText(room.Belong);
    edtCType->setText(QString::number(room.CType));
}

void TfrmCreateRoom::LockAllButTopic()
{
    for (QLineEdit *e : {EdtName, EdtPwd, edtBelong, edtCType}) e->setReadOnly(true);
}

QString TfrmCreateRoom::Name() const { return EdtName->text().trimmed(); }
QString TfrmCreateRoom::Pwd() const { return EdtPwd->text().trimmed(); }
QString TfrmCreateRoom::Mark() const { return MmoMark->toPlainText().trimmed(); }
QString TfrmCreateRoom::Belong() const { return edtBelong->text().trimmed(); }
QString TfrmCreateRoom::CType() const { return edtCType->text().trimmed(); }

// Expects text that is already trimmed, as the getters return it, so a field with nothing but
// spaces counts as missing.
bool TfrmCreateRoom::CheckFilled(QWidget *field, const QString &text, const QString &message)
{
    if (!text.isEmpty()) return true;
    ShowMessageBox(message, QStringLiteral("提示"), TMsgIcon::Information, false, this);
    field->setFocus();
    return false;
}

bool TfrmCreateRoom::Validate()
{
    // The && stops at the first missing field, so the user sees one box at a time and the focus
    // stays on that field.
    return CheckFilled(EdtName, Name(), QStringLiteral("房间名称不能为空！"))
        && CheckFilled(MmoMark, Mark(), QStringLiteral("房间描述不能为空！"));
}

void TfrmCreateRoom::BtnOkClick()
{
    // Validate is virtual: the base constructor connects this handler, yet in the staff dialog it
    // runs the staff checks.
    if (Validate()) accept();
}

TfrmAdminCreateRoom::TfrmAdminCreateRoom(QWidget *parent)
    : TfrmCreateRoom(parent)
{
    setWindowTitle(QStringLiteral("创建互动区"));
    setObjectName(QStringLiteral("TfrmAdminCreateRoom"));
    // The cast relies on the base constructor having given FFields a QFormLayout; changing that
    // layout's type there breaks this line.
    auto *form = static_cast<QFormLayout *>(FFields->layout());
    EdtCreateUserName = new QLineEdit(FFields);
    EdtCreateUserName->setMaxLength(16);
    EdtDeptId = new QLineEdit(FFields);
    EdtDeptId->setMaxLength(16);
    LbDeptId = new QLabel(QStringLiteral("部门ID："), FFields);
    LbDeptId->setBuddy(EdtDeptId);
    // Rows count from 0, so 1 and 2 put the new fields right below the name and push the password
    // down to row 3.
    form->insertRow(1, QStringLiteral("专家用户名："), EdtCreateUserName);
    form->insertRow(2, LbDeptId, EdtDeptId);
    // This call makes the field read-only but also shows it, so the hiding has to come after it.
    // The row stays hidden until a caller uses ShowDeptField.
    ShowDeptField(false);
    LbDeptId->hide();
    EdtDeptId->hide();
}

QString TfrmAdminCreateRoom::CreateUserName() const { return EdtCreateUserName->text().trimmed(); }
QString TfrmAdminCreateRoom::DeptId() const { return EdtDeptId->text().trimmed(); }

void TfrmAdminCreateRoom::ShowDeptField(bool editable)
{
    LbDeptId->show();
    EdtDeptId->show();
    EdtDeptId->setReadOnly(!editable);
}

bool TfrmAdminCreateRoom::Validate()
{
    if (!CheckFilled(EdtName, Name(), QStringLiteral("互动区名称不能为空！"))) return false;
    // Expert and department are required only for a new room; with Creating false just the name
    // and the description are checked.
    if (Creating) {
        if (!CheckFilled(EdtCreateUserName, CreateUserName(), QStringLiteral("互动区专家用户名不能为空！"))) return false;
        if (!CheckFilled(EdtDeptId, DeptId(), QStringLiteral("互动区部门ID不能为空！"))) return false;
    }
    return CheckFilled(MmoMark, Mark(), QStringLiteral("互动区描述不能为空！"));
}

// ------------------------------------------------------------------ creation

void SendCreateRoom(TQmvAppClient *client, TfrmAdminCreateRoom *dlg)
{
    // Password, group and type may be empty here, since Validate does not ask for them. The notice
    // text is the one value that does not come from the dialog.
    client->CreateRoom(dlg->Name(), dlg->Pwd(), dlg->Mark(), RedLineHtml(NewRoomNoticeText()), dlg->CreateUserName(),
                       dlg->DeptId(), dlg->Belong(), dlg->CType());
}

void OpenAdminCreateRoom(TQmvAppClient *client, QWidget *parent)
{
    const TMeInfo *me = client->MeInfo();
    // Other user types get no dialog and no message.
    if (me->UserType != USER_Service && me->UserType != USER_SuperAdmin) return;
    // At most one creation dialog is kept, so the one from an earlier creation goes first.
    // Deleting a null pointer does nothing.
    delete gAdminCreate.data();
    auto *dlg = new TfrmAdminCreateRoom(parent);
    gAdminCreate = dlg;
    dlg->EdtName->setText(me->NickName + QStringLiteral("的互动区"));
    dlg->MmoMark->setPlainText(me->NickName + QStringLiteral("的互动区欢迎你！"));
    // Staff create rooms of their own department; the administrator, who has
    // none, names the department.
    if (me->UserType == USER_Service) {
        // The department chosen at login wins; the one in the user's own record serves only when
        // that is empty.
        dlg->EdtDeptId->setText(LoginContext().CurDeptID.isEmpty() ? me->Deptid : LoginContext().CurDeptID);
        dlg->ShowDeptField(false);
    } else {
        dlg->ShowDeptField(true);
    }
    if (dlg->exec() != QDialog::Accepted) {
        // After a cancel nothing was sent that could be refused, so the dialog is forgotten and
        // freed. After an accept it is merely hidden and stays registered.
        if (gAdminCreate == dlg) gAdminCreate = nullptr;
        dlg->deleteLater();
        return;
    }
    SendCreateRoom(client, dlg);
}

void ShowCreateRoomAgain(TQmvAppClient *client, const QString &errorInfo, QWidget *parent)
{
    // A local QPointer, because the dialog can be destroyed while exec runs; it is tested again
    // before each later use. If no dialog is kept, only the error is shown.
    QPointer<TfrmAdminCreateRoom> dlg = gAdminCreate;
    if (dlg) {
        if (dlg->exec() == QDialog::Accepted && dlg) {
            // The dialog stays registered after this resend, so another refusal can bring it back
            // once more.
            SendCreateRoom(client, dlg);
        } else if (dlg) {
            gAdminCreate = nullptr;
            dlg->deleteLater();
        }
    }
    if (!errorInfo.isEmpty()) ShowMessageBox(errorInfo, QStringLiteral("错误"), TMsgIcon::Error, false, parent);
}

// ------------------------------------------------------------------ list dialog

TfrmUserList::TfrmUserList(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmUserList"));
    auto *lay = new QVBoxLayout(this);
    CheckList = new QListWidget(this);
    CheckList->setViewMode(QListView::ListMode);
    CheckList->setFlow(QListView::TopToBottom);
    // Entries run downwards and wrap into a new column; cells 150 pixels wide leave room for two
    // columns in the 340-pixel dialog.
    CheckList->setWrapping(true);
    CheckList->setResizeMode(QListView::Adjust);
    CheckList->setGridSize(QSize(150, 22));
    lay->addWidget(CheckList);
    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    lay->addLayout(ButtonRow(BtnOk, BtnCancel));
    connect(BtnOk, &QPushButton::clicked, this, &TfrmUserList::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(340, 300);
}

void TfrmUserList::SetList(const QString &list)
{
    CheckList->clear();
    for (const QString &id : BarListEntries(list)) {
        auto *item = new QListWidgetItem(id, CheckList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A tick means that the entry stays, so pressing OK without touching anything removes
        // nobody.
        item->setCheckState(Qt::Checked);
    }
}

QStringList TfrmUserList::Unticked() const
{
    QStringList out;
    for (int i = 0; i < CheckList->count(); ++i)
        if (CheckList->item(i)->checkState() != Qt::Checked) out << CheckList->item(i)->text();
    return out;
}

void TfrmUserList::BtnOkClick()
{
    QString now;
    // The unticked entries are taken out of the list as it is now, not as it was when the dialog
    // opened. Opened with a and b, with b unticked and c added meanwhile, it sends a and c.
    // Nothing is sent for an empty dialog or when CurrentList returns false, but the dialog closes
    // all the same.
    if (CheckList->count() > 0 && Send && CurrentList && CurrentList(now)) Send(RemoveFromBarList(now, Unticked()));
    accept();
}

void ShowUserListDialog(TQmvAppClient *client, int roomId, const QString &deptId, bool blackList,
                        const QString &list, std::function<bool(QString &list)> currentList, QWidget *parent)
{
    // The client may be destroyed while the dialog is open; the raw pointer is used only after
    // this guard has been tested.
    QPointer<QObject> guard(client);
    TfrmUserList dlg(parent);
    dlg.setWindowTitle(blackList ? QStringLiteral("黑名单列表") : QStringLiteral("助理列表"));
    dlg.RoomID = roomId;
    dlg.DeptID = deptId;
    dlg.IsBlackList = blackList;
    dlg.CurrentList = std::move(currentList);
    dlg.Send = [guard, client, roomId, deptId, blackList](const QString &newList) {
        if (!guard) return;
        if (blackList) client->ChageBackList(roomId, newList, deptId);
        else client->ChageAssistant(roomId, newList, deptId);
    };
    dlg.SetList(list);
    // The callbacks have to be set before this call, since OK uses them while exec is still
    // running.
    dlg.exec();
}

} // namespace kirune
