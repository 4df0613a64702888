/*
 * Builds the back-office dialogs that maintain accounts, departments, module permissions and SMS
 * top-ups, and the functions that open the account and department windows. The account, department
 * and top-up dialogs share one browse/add/edit switch, TEditPattern, whose Mode decides which
 * controls react and whether a click on Add or Edit starts or cancels. Selecting a row in the
 * account or department window loads its fields into the form through a binder; saving collects
 * them again, hands them to the account store inside BoRun, returns to browse mode and only then
 * refreshes the grid. Permission lists take a side path: they sit in FModules, are changed by
 * TfrmOption and reach the database only with the next save.
 */
#include "backoffice/ui/OperatorWindow.h"

#include "backoffice/ui/BackOffice.h"
#include "backoffice/ui/BoForm.h"
#include "backoffice/ui/ExpertWindow.h"
#include "backoffice/data/ListPages.h"
#include "settings/LoginContext.h"
#include "platform/base/IniFile.h"
#include "settings/Settings.h"
#include "shell/ui/ShellCommands.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kirune {

namespace {

// The parent owns the returned button, so callers keep a plain pointer or drop it; the layout only
// positions it.
QPushButton *button(QWidget *parent, QLayout *into, const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    into->addWidget(b);
    return b;
}

// The account form: four fields to a row; the department only for the
// administrator (the others' accounts stay in their own department). The VIP
// dates have no names of their own.
QList<TFormField> AccountFields(bool admin)
{
    // Takes the field by value, so a braced field can be marked as required inside the list below
    // without a named variable.
    const auto required = [](TFormField f, const QString &tip) {
        f.Required = true;
        f.Tip = tip;
        return f;
    };
    TFormField vipStart{TFieldKind::Date, QStringLiteral("VipSDate"), QStringLiteral("VIP开始日期")};
    vipStart.Named = false;
    TFormField vipEnd{TFieldKind::Date, QStringLiteral("VipEDate"), QStringLiteral("VIP结束日期")};
    vipEnd.Named = false;
    TFormField dept{TFieldKind::Keyed, QStringLiteral("DeptID"), QStringLiteral("单位名称")};
    // The field is hidden rather than left out, because the constructor of TfrmOperator asks for
    // the DeptID combo and fills it for every kind of user.
    dept.Shown = admin;
    return {
        required({TFieldKind::Text, QStringLiteral("OperID"), QStringLiteral("账号"), 6}, QStringLiteral("帐号")),
        required({TFieldKind::Text, QStringLiteral("OperName"), QStringLiteral("昵称"), 30}, QStringLiteral("姓名")),
        required({TFieldKind::Keyed, QStringLiteral("Type"), QStringLiteral("用户类别")}, QStringLiteral("用户类别")),
        {TFieldKind::Radios, QStringLiteral("OperSex"), QStringLiteral("性别"), 0, LK_Sex, true},
        {TFieldKind::Text, QStringLiteral("Mobile1"), QStringLiteral("手机号码"), 20},
        {TFieldKind::Text, QStringLiteral("Notes"), QStringLiteral("备注"), 500},
        {TFieldKind::Text, QStringLiteral("UpOperID"), QStringLiteral("上级"), 6},
        {TFieldKind::Text, QStringLiteral("IBOperID"), QStringLiteral("对应IB"), 6},
        vipStart,
        vipEnd,
        required({TFieldKind::Keyed, QStringLiteral("BID"), QStringLiteral("所属机构")}, QStringLiteral("所属机构")),
        {TFieldKind::Text, QStringLiteral("BIDAdd"), QStringLiteral("增值"), 1000},
        dept,
    };
}

// The default password of "重置密码": QZOption.ini [Database] ResetPassword.
QString resetPassword()
{
    const QString v = TIniFile(TQZOption::File()).ReadString(QStringLiteral("Database"), QStringLiteral("ResetPassword"), QStringLiteral("8888"));
    // The default passed to ReadString covers a missing entry; this covers an entry that is there
    // but blank, so the result is never an empty password.
    return v.isEmpty() ? QStringLiteral("8888") : v;
}

} // namespace

// Mode 0 is browsing, 1 adding and 2 editing. In mode 1, for example, the grid and Delete are off,
// the panel and Save are on, Add turns into the cancel button and Edit is disabled. The named
// controls may be null, so a window sets just those it has. Only widget states change here:
// loading or clearing the form is left to the caller.
void TEditPattern::SetMode(int mode)
{
    Mode = mode;
    const bool editing = mode != 0;
    if (Grid) Grid->setEnabled(!editing);
    if (Panel) EnablePanelControls(Panel, editing);
    if (Save) Save->setEnabled(editing);
    if (Delete) Delete->setEnabled(!editing);
    if (Add) {
        // The button that started the mode stays enabled as its cancel button while the other one
        // is disabled, so adding and editing cannot be switched into each other directly. The
        // click handlers rely on this: AddClicked cancels when it finds mode 1, EditClicked when
        // it finds mode 2.
        Add->setText(mode == 1 ? QStringLiteral("  取消") : QStringLiteral("  新增"));
        Add->setEnabled(mode != 2);
    }
    if (Edit) {
        Edit->setText(mode == 2 ? QStringLiteral("  取消") : QStringLiteral("  编辑"));
        Edit->setEnabled(mode != 1);
    }
    // Unlike the named controls above, the entries of these two lists are not tested for null.
    for (QWidget *w : EnabledWhileEditing) w->setEnabled(editing);
    for (QWidget *w : DisabledWhileEditing) w->setEnabled(!editing);
}

// ================================================================= user window
TfrmOperator::TfrmOperator(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmOperator"));
    setWindowTitle(QStringLiteral("用户管理"));
    MarkBoWindow(this);
    const TBoUser u = BoUser();
    auto *lay = new QVBoxLayout(this);

    auto *search = new QHBoxLayout;
    // Each search field after its label (which names it for a screen reader).
    auto labelled = [&](const QString &text, QWidget *w) {
        auto *l = new QLabel(text, this);
        l->setBuddy(w);
        search->addWidget(l);
        search->addWidget(w);
    };
    labelled(QStringLiteral("用户账号"), edtSId = NewEdit(this, QStringLiteral("edtSId")));
    labelled(QStringLiteral("用户昵称"), edtSName = NewEdit(this, QStringLiteral("edtSName")));
    labelled(QStringLiteral("用户手机"), edtSMobile = NewEdit(this, QStringLiteral("edtSMobile")));
    cbSType = new QComboBox(this);
    cbSType->setObjectName(QStringLiteral("cbSType"));
    labelled(QStringLiteral("用户类别"), cbSType);
    btnSearch = button(this, search, QStringLiteral("  查询"), QStringLiteral("btnSearch"));
    search->addStretch();
    lay->addLayout(search);

    FModel = new TPagedRowModel(this);
    FModel->SetColumns({{QStringLiteral("OperID"), QStringLiteral("用户账号")}, {QStringLiteral("OperName"), QStringLiteral("用户昵称")},
                        {QStringLiteral("RegDate"), QStringLiteral("注册时间"), LK_DateTime}, {QStringLiteral("UseFlag"), QStringLiteral("登录标志"), LK_YesNo},
                        {QStringLiteral("IBTeach"), QStringLiteral("VIP"), LK_YesNo}, {QStringLiteral("SmsNum"), QStringLiteral("短信余额")},
                        {QStringLiteral("logintimes"), QStringLiteral("登录次数")}, {QStringLiteral("LoginDate"), QStringLiteral("登录时间"), LK_DateTime},
                        {QStringLiteral("OperSex"), QStringLiteral("性别"), LK_Sex}, {QStringLiteral("Mobile1"), QStringLiteral("手机号码")},
                        {QStringLiteral("UpOperID"), QStringLiteral("所属上级")}, {QStringLiteral("IBOperID"), QStringLiteral("对应IB")},
                        {QStringLiteral("typename"), QStringLiteral("用户类别")}, {QStringLiteral("deptname"), QStringLiteral("部门名称")},
                        {QStringLiteral("Notes"), QStringLiteral("备注")}});
    // Marks accounts of type 1 that have no custname in pale yellow; other rows get a default,
    // invalid QColor. Both fields are read from the row by name and need not be among the visible
    // columns.
    FModel->RowColor = [this](int row) {
        if (FModel->Value(row, QStringLiteral("Type")).toInt() == 1 && FModel->Value(row, QStringLiteral("custname")).toString().isEmpty())
            return QColor(255, 255, 155);
        return QColor();
    };
    dbgOperator = MakeGrid(this, FModel);
    dbgOperator->setObjectName(QStringLiteral("dbgOperator"));
    // A page that fails to come while scrolling: the rows held stay.
    connect(FModel, &TPagedRowModel::FetchFailed, this, [this](const QString &message, bool rule) {
        // The signal brings the error as text plus a flag. It is thrown again inside BoRun so that
        // a failed page takes the same route as an error from a direct store call, with the
        // rule/database distinction kept.
        BoRun(this, [&] {
            if (rule) throw TBoRuleError(message);
            throw TBoDbError(message);
        });
    });
    FFigures = new TBackgroundQuery(this);
    connect(FFigures, &TBackgroundQuery::Finished, this, [this](const TRowSet &rows) {
        // lblCount is created further down. That works because the handler reads the member when
        // it runs, and no count is started before Reload at the end of the constructor. An answer
        // without rows counts as 0.
        lblCount->setText(QStringLiteral("记录条数：%1").arg(rows.Count() > 0 ? rows.Rows[0].value(0).toLongLong() : 0));
    });
    connect(FFigures, &TBackgroundQuery::Failed, this, [this](const QString &message, bool) {
        // A failed count is logged and leaves the label without a number; it does not disturb the
        // list, which is usable without it.
        qCWarning(lcBackOffice).noquote() << "account count failed:" << message;
        lblCount->setText(QStringLiteral("记录条数："));
    });
    lay->addWidget(dbgOperator, 1);
    auto *counts = new QHBoxLayout;
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblSms = new QLabel(this);
    lblSms->setObjectName(QStringLiteral("lblSms"));
    counts->addWidget(lblCount);
    counts->addSpacing(30);
    counts->addWidget(lblSms);
    counts->addStretch();
    lay->addLayout(counts);

    plInput = new QWidget(this);
    plInput->setObjectName(QStringLiteral("plInput"));
    auto *grid = new QGridLayout(plInput);
    // The form helper lives only as long as the constructor, so the editors needed later are
    // fetched from it by field name and kept in members. The names asked for below have to match
    // those in AccountFields.
    TFormGrid form(plInput, grid, 4, FBinder);
    form.Add(AccountFields(u.IsAdmin()));
    edtOperID = form.Editor<QLineEdit>(QStringLiteral("OperID"));
    // Letters, digits and "." only; anything else is refused with a beep.
    edtOperID->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9.]{0,6}")), edtOperID));
    // The validator also accepts an empty box; a missing ID is left to CheckRequiredControls when
    // saving.
    connect(edtOperID, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
    edtOperName = form.Editor<QLineEdit>(QStringLiteral("OperName"));
    cbType = form.Editor<QComboBox>(QStringLiteral("Type"));
    rgOperSex = form.Group(QStringLiteral("OperSex"));
    edtMobile1 = form.Editor<QLineEdit>(QStringLiteral("Mobile1"));
    edtNotes = form.Editor<QLineEdit>(QStringLiteral("Notes"));
    edtUpOperID = form.Editor<QLineEdit>(QStringLiteral("UpOperID"));
    edtIBOperID = form.Editor<QLineEdit>(QStringLiteral("IBOperID"));
    dtVipSDate = form.Editor<TDateBox>(QStringLiteral("VipSDate"));
    dtVipEDate = form.Editor<TDateBox>(QStringLiteral("VipEDate"));
    cbBID = form.Editor<QComboBox>(QStringLiteral("BID"));
    edtBIDAdd = form.Editor<QLineEdit>(QStringLiteral("BIDAdd"));
    cbDeptID = form.Editor<QComboBox>(QStringLiteral("DeptID"));
    lay->addWidget(plInput);

    auto *buttons = new QHBoxLayout;
    btnAdd = button(this, buttons, QStringLiteral("  新增"), QStringLiteral("btnAdd"));
    btnEdit = button(this, buttons, QStringLiteral("  编辑"), QStringLiteral("btnEdit"));
    btnDelete = button(this, buttons, QStringLiteral("  删除"), QStringLiteral("btnDelete"));
    btnSave = button(this, buttons, QStringLiteral("  保存"), QStringLiteral("btnSave"));
    btnRight = button(this, buttons, QStringLiteral("  权限"), QStringLiteral("btnRight"));
    btnExperts = button(this, buttons, QStringLiteral("  关联专家"), QStringLiteral("btnExperts"));
    btnUsers = button(this, buttons, QStringLiteral("  关联用户"), QStringLiteral("btnUsers"));
    buttons->addStretch();
    lay->addLayout(buttons);
    // SetMode works on these pointers, so they must be set before its first call at the end of the
    // constructor. Permissions can be opened only while editing, since its result is stored by
    // Save. Searching is blocked meanwhile, as it would replace the list under the open record.
    Pattern.Grid = dbgOperator;
    Pattern.Panel = plInput;
    Pattern.Add = btnAdd;
    Pattern.Edit = btnEdit;
    Pattern.Delete = btnDelete;
    Pattern.Save = btnSave;
    Pattern.EnabledWhileEditing = {btnRight};
    Pattern.DisabledWhileEditing = {btnSearch};

    // The menu entries carry no account of their own; the handlers that need one ask CurrentId for
    // the grid's current row when they run.
    pmOperator = new QMenu(this);
    connect(pmOperator->addAction(QStringLiteral("重置密码")), &QAction::triggered, this, &TfrmOperator::ResetPassword);
    connect(pmOperator->addAction(QStringLiteral("删除")), &QAction::triggered, this, &TfrmOperator::DeleteClicked);
    connect(pmOperator->addAction(QStringLiteral("限制登录")), &QAction::triggered, this, [this] { SetUseFlag(false); });
    connect(pmOperator->addAction(QStringLiteral("解除限制")), &QAction::triggered, this, [this] { SetUseFlag(true); });
    connect(pmOperator->addAction(QStringLiteral("短信充值")), &QAction::triggered, this, &TfrmOperator::TopUp);
    connect(pmOperator->addAction(QStringLiteral("充值记录")), &QAction::triggered, this, &TfrmOperator::TopUpLog);
    connect(pmOperator->addAction(QStringLiteral("设为VIP")), &QAction::triggered, this, [this] { SetVip(true); });
    connect(pmOperator->addAction(QStringLiteral("取消VIP")), &QAction::triggered, this, [this] { SetVip(false); });
    dbgOperator->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in viewport coordinates, so it is the viewport that has
    // to map it to the screen.
    connect(dbgOperator, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        pmOperator->popup(dbgOperator->viewport()->mapToGlobal(p));
    });
    connect(btnSearch, &QPushButton::clicked, this, &TfrmOperator::Search);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmOperator::AddClicked);
    connect(btnEdit, &QPushButton::clicked, this, &TfrmOperator::EditClicked);
    connect(btnSave, &QPushButton::clicked, this, &TfrmOperator::SaveClicked);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmOperator::DeleteClicked);
    connect(btnRight, &QPushButton::clicked, this, &TfrmOperator::Permissions);
    connect(btnExperts, &QPushButton::clicked, this, &TfrmOperator::RelatedExperts);
    connect(btnUsers, &QPushButton::clicked, this, &TfrmOperator::RelatedUsers);
    // Moving to another row refills the form. ShowRecord ignores the signal outside browse mode.
    connect(dbgOperator->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowRecord(); });

    // The combos are filled before the first Reload because that loads a record whose type,
    // organisation and department have to be found among their entries. The calls share one BoRun,
    // so the first failure skips the ones after it.
    BoRun(this, [&] {
        const TRowSet types = BoData().Accounts.OperTypes(u);
        FillKeyedCombo(cbType, types, 0, 1, false);
        FillColumnsCombo(cbSType, types, {QStringLiteral("编号"), QStringLiteral("用户类别")}, 0, 1, true);
        FillKeyedCombo(cbBID, BoData().Accounts.Belongs(), 0, 1, false);
        FillKeyedCombo(cbDeptID, BoData().Accounts.Depts(), 0, 1, true);
    });
    Reload();
    Pattern.SetMode(0);
    // These two are not in the pattern's lists because they depend on the account type as well as
    // the mode; the click handlers switch them next to their SetMode calls.
    btnExperts->setEnabled(false);
    btnUsers->setEnabled(false);
    resize(1150, 680);
}

// Gives an empty string when no row is current, which callers treat as nothing selected.
QString TfrmOperator::CurrentId() const
{
    const int row = CurrentRow(dbgOperator);
    return row < 0 ? QString() : FModel->Value(row, QStringLiteral("OperID")).toString();
}

// Starts the list afresh with the criteria in FSearch and tries to keep an account selected: the
// one passed in or, without one, the current one. The ID is taken before Start replaces the rows.
// An account beyond the first page is not found by RowOf, gives -1 and is then fetched by its ID.
// If that fails too, the first row is chosen.
void TfrmOperator::Reload(const QString &select)
{
    const QString keep = select.isEmpty() ? CurrentId() : select;
    // A count still running belongs to the list about to be replaced, so its answer is no longer
    // wanted.
    FFigures->Drop();
    // When the list cannot be started the grid is emptied, so rows of the previous search do not
    // pass for the result of the new one.
    if (!BoRun(this, [&] { FModel->Start(AccountPages(BoData().Accounts, BoUser(), FSearch)); })) FModel->SetRows(TRowSet());
    int row = keep.isEmpty() ? -1 : FModel->RowOf(keep);
    // The account kept is read where it is in the list, or put first when
    // its page has not been read yet.
    if (row < 0 && !keep.isEmpty() && FModel->HasSource()) BoRun(this, [&] { row = FModel->ReadRowsAgain({keep}); });
    if (row < 0 && FModel->Count() > 0) row = 0;
    if (row >= 0) dbgOperator->setCurrentIndex(FModel->index(row, 0));
    ShowCount();
    // Called explicitly because currentRowChanged does not fire when the current row stays the
    // same although its contents were read again.
    ShowRecord();
}

// Refreshes the named accounts in place after a change, without restarting the list as Reload
// does. Without a paged source there is nothing to read single rows from, so it falls back to a
// full Reload that selects the first ID; value(0) gives an empty string for an empty list.
void TfrmOperator::ReadAgain(const QStringList &ids)
{
    if (!FModel->HasSource()) {
        Reload(ids.value(0));
        return;
    }
    QVariantList v;
    for (const QString &id : ids) v << id;
    int row = -1;
    BoRun(this, [&] { row = FModel->ReadRowsAgain(v); });
    // No row came back, because the read failed or the account is not in the list any more. The
    // selection stays near its old place: with current row 9 and 9 rows left, qMin(9, 8) gives row
    // 8. An empty list gives -1 and selects nothing.
    if (row < 0) row = qMin(CurrentRow(dbgOperator), FModel->Count() - 1);
    if (row >= 0) dbgOperator->setCurrentIndex(FModel->index(row, 0));
    ShowCount();
    ShowRecord();
}

// The number of accounts comes from its own statement, after the first page
// is shown; a newer list drops the answer of an older one.
void TfrmOperator::ShowCount()
{
    FFigures->Drop();
    // The separate count needs a source that can build the statement and an open connection.
    // Otherwise the label shows the number of rows in the model.
    auto *pages = FModel->HasSource() ? dynamic_cast<TListPages *>(FModel->Source()) : nullptr;
    if (!pages || !BoData().Accounts.Dm().IsOpen()) {
        lblCount->setText(QStringLiteral("记录条数：%1").arg(FModel->Count()));
        return;
    }
    // The ellipsis stands until the Finished or Failed handler set up in the constructor replaces
    // it.
    lblCount->setText(QStringLiteral("记录条数：…"));
    FFigures->Run(BoData().Accounts.Dm(), pages->Figures(QStringLiteral("count(*)")));
}

// Fills the form from the current row, or with null values when there is none, and refreshes the
// SMS balance. Outside browse mode it does nothing, so a selection change or a refresh cannot
// overwrite what the user is typing. Callers that end an edit must therefore set mode 0 first.
void TfrmOperator::ShowRecord()
{
    if (Pattern.Mode != 0) return;
    const int row = CurrentRow(dbgOperator);
    QVariantMap rec;
    if (row >= 0)
        for (const QString &f : FModel->Rows().Fields) rec.insert(f, FModel->Value(row, f));
    // Field names as the form knows them, whatever case the engine reports.
    QVariantMap byName;
    for (const char *c : {"OperID", "OperName", "Type", "OperSex", "Mobile1", "Notes", "UpOperID", "IBOperID", "VipSDate", "VipEDate",
                          "BID", "BIDAdd", "DeptID", "EnumModule"})
        byName.insert(QString::fromLatin1(c), row >= 0 ? FModel->Value(row, QString::fromLatin1(c)) : QVariant());
    FBinder.Load(byName);
    // The permission list has no editor in the form. It is kept here for Permissions to change and
    // for SaveClicked to put back among the values. FType is kept because EditClicked uses it to
    // decide which relation button applies.
    FModules = byName.value(QStringLiteral("EnumModule")).toString();
    FType = byName.value(QStringLiteral("Type")).toInt();
    // The administrator sees the balance of the selected account's department, everyone else that
    // of their own department, whichever row is current.
    const QString dept = BoUser().IsAdmin() ? byName.value(QStringLiteral("DeptID")).toString() : BoUser().DeptID;
    int sms = 0;
    // This lookup runs for each record shown; if it fails, sms stays at 0.
    BoRun(this, [&] { sms = BoData().Accounts.DeptSmsNum(dept); });
    lblSms->setText(QStringLiteral("短信余额：%1条").arg(sms));
}

void TfrmOperator::Search()
{
    // FSearch outlives the click, since each later full Reload uses it again. Text typed into the
    // search fields has no effect until the next search. Starting from a fresh object clears the
    // criteria of the previous one.
    FSearch = TAccountSearch();
    FSearch.OperID = edtSId->text();
    FSearch.Name = edtSName->text();
    FSearch.Mobile = edtSMobile->text();
    const QString t = cbSType->currentData().toString();
    // An empty key means no type was chosen and becomes -1. Converting it directly would give 0,
    // which could not be told from a type numbered 0.
    FSearch.Type = t.isEmpty() ? -1 : t.toInt();
    if (!EnsureDbConnected(this)) return;
    Reload();
}

void TfrmOperator::AddClicked()
{
    if (Pattern.Mode == 1) {
        // The mode goes back to 0 before ShowRecord, which would otherwise return at once and
        // leave the abandoned input in the form.
        Pattern.SetMode(0);
        ShowRecord();
        return;
    }
    // An empty original ID marks the record as new, both for SaveAccount and for the rename test
    // in SaveClicked.
    FOriginalId.clear();
    // Fields not named here start empty. For anyone but the administrator the department is preset
    // to their own, as they do not see that field.
    FBinder.Load({{QStringLiteral("OperSex"), 1}, {QStringLiteral("DeptID"), BoUser().IsAdmin() ? QString() : BoUser().DeptID}});
    // A list holding just "0" is also what TfrmOption returns when no module is ticked, so a new
    // account starts without any.
    FModules = QStringLiteral("0");
    Pattern.SetMode(1);
    // Comes after SetMode, which switches the controls of the whole panel. A new account needs its
    // ID typed in by whoever adds it, unlike in EditClicked.
    edtOperID->setEnabled(true);
    btnExperts->setEnabled(false);
    btnUsers->setEnabled(false);
    edtOperID->setFocus();
}

void TfrmOperator::EditClicked()
{
    if (Pattern.Mode == 2) {
        Pattern.SetMode(0);
        btnExperts->setEnabled(false);
        btnUsers->setEnabled(false);
        ShowRecord();
        return;
    }
    // The ID is remembered before the form opens, because the administrator may change the box.
    // Saving and the relation windows need the ID under which the account is stored.
    FOriginalId = CurrentId();
    if (FOriginalId.isEmpty()) return;
    Pattern.SetMode(2);
    // Accounts of type 1 or 4 have related experts and those of type 2 related users.
    // RelatedExperts and RelatedUsers test the same types again.
    btnExperts->setEnabled(FType == 1 || FType == 4);
    btnUsers->setEnabled(FType == 2);
    // Only the administrator changes an existing account's ID.
    edtOperID->setEnabled(BoUser().IsAdmin());
    edtOperName->setFocus();
}

// Checks the required fields, saves, leaves edit mode and refreshes the row, in that order. If a
// check or the save fails, the mode and the input stay as they are, so the user can correct them
// and press Save again.
void TfrmOperator::SaveClicked()
{
    if (Pattern.Mode == 0) return;
    if (!CheckRequiredControls(plInput)) return;
    if (!EnsureDbConnected(this)) return;
    QVariantMap values = FBinder.Values();
    // The permission list is not bound to an editor, so it has to be added by hand; without this
    // line a change made in Permissions would not be passed on.
    values.insert(QStringLiteral("EnumModule"), FModules);
    TAccountStore::TSaveAccountResult r;
    if (!BoRun(this, [&] { r = BoData().Accounts.SaveAccount(BoUser(), FOriginalId, values); })) {
        if (edtOperID->isEnabled()) edtOperID->setFocus();
        return;
    }
    // The account has already been saved here: a repeated mobile number is reported and does not
    // hold up the rest.
    if (r.DuplicateMobile) BoInfo(this, QStringLiteral("用户手机号码有重复！"));
    // Has to precede ReadAgain, whose ShowRecord call only loads the form in mode 0.
    Pattern.SetMode(0);
    btnExperts->setEnabled(false);
    btnUsers->setEnabled(false);
    // The saved account in place (a renamed one replaces its old ID).
    QStringList ids{r.OperID};
    // Renaming A01 to B01 passes both IDs, the new one first. A change of case alone, such as a01
    // to A01, counts as the same account and passes one. For a new account there is no old ID to
    // add.
    if (!FOriginalId.isEmpty() && FOriginalId.compare(r.OperID, Qt::CaseInsensitive) != 0) ids << FOriginalId;
    ReadAgain(ids);
}

void TfrmOperator::DeleteClicked()
{
    const QString id = CurrentId();
    if (id.isEmpty()) return;
    if (!BoAsk(this, QStringLiteral("您正在删除一条记录!"), QStringLiteral("删除")) || !EnsureDbConnected(this)) return;
    BoRun(this, [&] { BoData().Accounts.DeleteAccount(BoUser(), id); });
    // The ID is read again whether or not the deletion succeeded, so the grid follows what the
    // database holds.
    ReadAgain({id});
}

// Edits the permission list of the record being added or edited. The result stays in FModules
// until SaveClicked stores it; cancelling the edit lets ShowRecord load the stored list again.
void TfrmOperator::Permissions()
{
    if (Pattern.Mode == 0) return;
    // For the administrator the department chosen in the form counts, even if not saved yet, since
    // it limits the modules the dialog offers.
    const QString dept = BoUser().IsAdmin() ? cbDeptID->currentData().toString() : BoUser().DeptID;
    QString deptModules;
    BoRun(this, [&] { deptModules = BoData().Accounts.DeptModules(dept); });
    TfrmOption dlg(FModules, deptModules, false, this);
    if (dlg.exec() == QDialog::Accepted) FModules = dlg.Result();
}

void TfrmOperator::ResetPassword()
{
    const QString id = CurrentId();
    if (id.isEmpty() || !EnsureDbConnected(this)) return;
    // This is the file-local function with a lower-case r, not a call of the method itself. It
    // reads the settings file on each use, so a changed default applies without a restart.
    const QString pwd = resetPassword();
    int n = 0;
    if (!BoRun(this, [&] { n = BoData().Accounts.ResetPassword(BoUser(), id, pwd); })) return;
    // Exactly one changed row counts as success; the new password is announced only then.
    if (n != 1) {
        BoInfo(this, NothingChangedText());
        return;
    }
    BoInfo(this, QStringLiteral("密码已被初始化为 ") + pwd + QStringLiteral("，请重新登录后修改为新的密码！"));
}

void TfrmOperator::SetUseFlag(bool canLogin)
{
    const QString id = CurrentId();
    if (id.isEmpty() || !EnsureDbConnected(this)) return;
    int n = 0;
    if (!BoRun(this, [&] { n = BoData().Accounts.SetUseFlag(BoUser(), id, canLogin); })) return;
    // The row is refreshed before the message opens, so the grid behind it already shows the new
    // login flag.
    ReadAgain({id});
    if (n != 1) BoInfo(this, NothingChangedText());
    else BoInfo(this, canLogin ? QStringLiteral("该账户登录限制已被解除！") : QStringLiteral("该账户已被限制登录！"));
}

void TfrmOperator::SetVip(bool vip)
{
    const QString id = CurrentId();
    if (id.isEmpty() || !EnsureDbConnected(this)) return;
    BoRun(this, [&] { BoData().Accounts.SetVip(BoUser(), id, vip); });
    // No message follows; the VIP column of the refreshed row shows the outcome.
    ReadAgain({id});
}

void TfrmOperator::TopUp()
{
    const QString id = CurrentId();
    if (id.isEmpty() || !EnsureDbConnected(this)) return;
    TfrmSmsCharge dlg(false, id, this);
    dlg.exec();
    // The dialog saves each top-up by itself and can be used for several before it closes. The
    // balance is therefore read again without looking at the dialog's result.
    ReadAgain({id});
}

// Shows top-ups for the signed-in user rather than the selected row, as only BoUser() goes into
// the query. Grid, model and layout are children of the local dialog and end with it.
void TfrmOperator::TopUpLog()
{
    if (!EnsureDbConnected(this)) return;
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("frmSmsLog"));
    dlg.setWindowTitle(QStringLiteral("短信充值记录"));
    MarkBoWindow(&dlg);
    auto *lay = new QVBoxLayout(&dlg);
    auto *model = new TPagedRowModel(&dlg);
    model->SetColumns({{QStringLiteral("IDate"), QStringLiteral("充值时间"), LK_DateTime}, {QStringLiteral("IOperID"), QStringLiteral("充值用户")},
                       {QStringLiteral("INums"), QStringLiteral("充值数量")}, {QStringLiteral("IRemark"), QStringLiteral("备注")}});
    BoRun(this, [&] { model->Start(TopUpLogPages(BoData().Accounts, BoUser())); });
    lay->addWidget(MakeGrid(&dlg, model));
    dlg.resize(640, 420);
    dlg.exec();
}

void TfrmOperator::RelatedExperts()
{
    // The type comes from the stored record, not from the combo, so picking another type in the
    // form does not open the window before it is saved.
    if (Pattern.Mode != 2 || !(FType == 1 || FType == 4)) return;
    // Uses the stored ID, because the ID box may hold a new one that has not been saved.
    TfrmExpertList dlg(TfrmExpertList::ExpertsOfAccount, FOriginalId, this);
    dlg.exec();
}

void TfrmOperator::RelatedUsers()
{
    if (Pattern.Mode != 2 || FType != 2) return;
    TfrmExpertList dlg(TfrmExpertList::AccountsOfExpert, FOriginalId, this);
    dlg.exec();
}

// Runs the account window modally. The inner block destroys the dialog, along with its list model
// and background count query, before the connection they use is closed.
void ShowOperatorWindow(QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    {
        TfrmOperator dlg(parent);
        dlg.exec();
    }
    TdmMain::Instance().Close();
}

// ================================================================= departments
TfrmDept::TfrmDept(QWidget *parent) : QDialog(parent)
{
    // Sets up the same grid, form and button arrangement as the account window, with all
    // departments loaded at once and a form built by hand.
    setObjectName(QStringLiteral("frmDept"));
    setWindowTitle(QStringLiteral("部门管理"));
    MarkBoWindow(this);
    InstallBoAppMessageFilter();
    auto *lay = new QVBoxLayout(this);
    FModel = new TRowModel(this);
    FModel->SetColumns({{QStringLiteral("DeptID"), QStringLiteral("部门编码")}, {QStringLiteral("DeptName"), QStringLiteral("部门名称")},
                        {QStringLiteral("SmsNum"), QStringLiteral("短信余额")}, {QStringLiteral("ChatRoomNums"), QStringLiteral("互动区数量")},
                        {QStringLiteral("ChatManNums"), QStringLiteral("互动区人员数量")}, {QStringLiteral("Notes"), QStringLiteral("备注")}});
    dbgDept = MakeGrid(this, FModel);
    dbgDept->setObjectName(QStringLiteral("dbgDept"));
    lay->addWidget(dbgDept, 1);
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lay->addWidget(lblCount);
    plInput = new QWidget(this);
    auto *form = new QFormLayout(plInput);
    edtDeptID = NewEdit(plInput, QStringLiteral("edtDeptID"), 4);
    edtDeptID->setProperty("tag", 1);
    edtDeptID->setToolTip(QStringLiteral("部门编码"));
    edtDeptName = NewEdit(plInput, QStringLiteral("edtDeptName"), 100);
    edtDeptName->setProperty("tag", 1);
    edtDeptName->setToolTip(QStringLiteral("部门名称"));
    edtChatRoomNums = NewEdit(plInput, QStringLiteral("edtChatRoomNums"));
    edtChatManNums = NewEdit(plInput, QStringLiteral("edtChatManNums"));
    mmNotes = new QPlainTextEdit(plInput);
    mmNotes->setObjectName(QStringLiteral("mmNotes"));
    mmNotes->setMaximumHeight(60);
    form->addRow(QStringLiteral("部门编码"), edtDeptID);
    form->addRow(QStringLiteral("部门名称"), edtDeptName);
    form->addRow(QStringLiteral("互动区数量"), edtChatRoomNums);
    form->addRow(QStringLiteral("互动区人员数量"), edtChatManNums);
    form->addRow(QStringLiteral("备注"), mmNotes);
    lay->addWidget(plInput);
    // The names given to the binder are the keys ShowRecord loads and SaveClicked reads back, so
    // the three places must agree.
    FBinder.Text(QStringLiteral("DeptID"), edtDeptID);
    FBinder.Text(QStringLiteral("DeptName"), edtDeptName);
    FBinder.Number(QStringLiteral("ChatRoomNums"), edtChatRoomNums);
    FBinder.Number(QStringLiteral("ChatManNums"), edtChatManNums);
    FBinder.Memo(QStringLiteral("Notes"), mmNotes);
    auto *buttons = new QHBoxLayout;
    btnAdd = button(this, buttons, QStringLiteral("  新增"), QStringLiteral("btnAdd"));
    btnEdit = button(this, buttons, QStringLiteral("  编辑"), QStringLiteral("btnEdit"));
    btnDelete = button(this, buttons, QStringLiteral("  删除"), QStringLiteral("btnDelete"));
    btnSave = button(this, buttons, QStringLiteral("  保存"), QStringLiteral("btnSave"));
    btnRight = button(this, buttons, QStringLiteral("  权限"), QStringLiteral("btnRight"));
    buttons->addStretch();
    lay->addLayout(buttons);
    // DisabledWhileEditing stays empty, because this window has no search button to block.
    Pattern.Grid = dbgDept;
    Pattern.Panel = plInput;
    Pattern.Add = btnAdd;
    Pattern.Edit = btnEdit;
    Pattern.Delete = btnDelete;
    Pattern.Save = btnSave;
    Pattern.EnabledWhileEditing = {btnRight};
    auto *pm = new QMenu(this);
    connect(pm->addAction(QStringLiteral("短信充值")), &QAction::triggered, this, &TfrmDept::TopUp);
    dbgDept->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgDept, &QWidget::customContextMenuRequested, this, [this, pm](const QPoint &p) { pm->popup(dbgDept->viewport()->mapToGlobal(p)); });
    connect(btnAdd, &QPushButton::clicked, this, &TfrmDept::AddClicked);
    connect(btnEdit, &QPushButton::clicked, this, &TfrmDept::EditClicked);
    connect(btnSave, &QPushButton::clicked, this, &TfrmDept::SaveClicked);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmDept::DeleteClicked);
    connect(btnRight, &QPushButton::clicked, this, &TfrmDept::Permissions);
    connect(dbgDept->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowRecord(); });
    Reload();
    Pattern.SetMode(0);
    resize(820, 600);
}

// Reads the whole department list again and reselects the given code, or the current one if none
// is given. The code is taken before the rows are replaced, as the row number may mean another
// department afterwards.
void TfrmDept::Reload(const QString &select)
{
    const int cur = CurrentRow(dbgDept);
    const QString keep = !select.isEmpty() ? select : (cur >= 0 ? FModel->Value(cur, QStringLiteral("DeptID")).toString() : QString());
    // If the read throws, SetRows is not reached and the previous rows stay in the grid, unlike in
    // the account window, which empties its list.
    BoRun(this, [&] { FModel->SetRows(BoData().Accounts.Depts()); });
    lblCount->setText(QStringLiteral("记录条数：%1").arg(FModel->Count()));
    int row = keep.isEmpty() ? -1 : FModel->FindRow(QStringLiteral("DeptID"), keep);
    // Covers the first load as well as a department that has disappeared; an empty list keeps -1
    // and selects nothing.
    if (row < 0 && FModel->Count() > 0) row = 0;
    if (row >= 0) dbgDept->setCurrentIndex(FModel->index(row, 0));
    ShowRecord();
}

void TfrmDept::ShowRecord()
{
    // As in the account window, a record under edit is not overwritten, so the mode must be back
    // at 0 before the call.
    if (Pattern.Mode != 0) return;
    const int row = CurrentRow(dbgDept);
    QVariantMap rec;
    for (const char *c : {"DeptID", "DeptName", "ChatRoomNums", "ChatManNums", "Notes", "DeptEnumModule"})
        rec.insert(QString::fromLatin1(c), row >= 0 ? FModel->Value(row, QString::fromLatin1(c)) : QVariant());
    FBinder.Load(rec);
    // Held outside the form, as for accounts: Permissions changes it and SaveClicked adds it to
    // the values.
    FModules = rec.value(QStringLiteral("DeptEnumModule")).toString();
}

void TfrmDept::AddClicked()
{
    if (Pattern.Mode == 1) {
        Pattern.SetMode(0);
        ShowRecord();
        return;
    }
    FOriginalId.clear();
    // An empty map clears all bound fields, and the empty original code set above marks the
    // department as new.
    FBinder.Load({});
    FModules = QStringLiteral("0");
    Pattern.SetMode(1);
    edtDeptID->setFocus();
}

void TfrmDept::EditClicked()
{
    if (Pattern.Mode == 2) {
        Pattern.SetMode(0);
        ShowRecord();
        return;
    }
    const int row = CurrentRow(dbgDept);
    if (row < 0) return;
    // Remembered because the code can be changed in the form, while saving needs the one the
    // department is stored under.
    FOriginalId = FModel->Value(row, QStringLiteral("DeptID")).toString();
    Pattern.SetMode(2);
    edtDeptName->setFocus();
}

void TfrmDept::SaveClicked()
{
    if (Pattern.Mode == 0 || !CheckRequiredControls(plInput) || !EnsureDbConnected(this)) return;
    QVariantMap v = FBinder.Values();
    v.insert(QStringLiteral("DeptEnumModule"), FModules);
    // A failed save returns here with the mode and the input unchanged, so the user can try again.
    if (!BoRun(this, [&] { BoData().Accounts.SaveDept(BoUser(), FOriginalId, v); })) return;
    Pattern.SetMode(0);
    // Selects by the code just saved, so a new or renamed department becomes the current row.
    Reload(v.value(QStringLiteral("DeptID")).toString());
}

void TfrmDept::DeleteClicked()
{
    const int row = CurrentRow(dbgDept);
    if (row < 0) return;
    if (!BoAsk(this, QStringLiteral("您正在删除一条记录!"), QStringLiteral("删除")) || !EnsureDbConnected(this)) return;
    BoRun(this, [&] { BoData().Accounts.DeleteDept(BoUser(), FModel->Value(row, QStringLiteral("DeptID")).toString()); });
    // After a successful deletion the old code is not found and the first row becomes current;
    // after a failed one the same department stays selected.
    Reload();
}

void TfrmDept::Permissions()
{
    if (Pattern.Mode == 0) return;
    // In department mode the dialog offers the whole catalogue and does not look at the second
    // argument, hence the empty string.
    TfrmOption dlg(FModules, QString(), true, this);
    if (dlg.exec() == QDialog::Accepted) FModules = dlg.Result();
}

void TfrmDept::TopUp()
{
    const int row = CurrentRow(dbgDept);
    if (row < 0 || !EnsureDbConnected(this)) return;
    TfrmSmsCharge dlg(true, FModel->Value(row, QStringLiteral("DeptID")).toString(), this);
    dlg.exec();
    // The dialog may have changed the department's SMS balance, so the list is read again.
    Reload();
}

void ShowDeptWindow(QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    {
        TfrmDept dlg(parent);
        dlg.exec();
    }
    // Closed after the inner block, so the dialog is already destroyed when the connection goes.
    TdmMain::Instance().Close();
}

// ================================================================= permissions
QList<QPair<QString, int>> ModuleCatalogue()
{
    // The main window's command table: every item of every top-level menu,
    // menu by menu, that carries a module number.
    QList<QPair<QString, int>> out;
    const std::vector<TShellCommand> &rows = ShellCommands();
    for (const TShellCommand &menu : rows) {
        // The outer loop picks the menus that hang directly on the menu bar, the inner one their
        // direct items, so the result follows menu order even if the table mixes the rows. Items
        // of a nested submenu name that submenu as their parent and are not included.
        if (menu.Kind != TCommandKind::Menu || qstrcmp(menu.Parent, kMenuBar) != 0) continue;
        for (const TShellCommand &item : rows) {
            if (qstrcmp(item.Parent, menu.Name) != 0 || item.Module == 0) continue;
            // Submenu headings and separators are no commands of their own and are left out even
            // if they carry a module number.
            if (item.Kind == TCommandKind::Menu || item.Kind == TCommandKind::Separator || item.CaptionText() == QLatin1String("-"))
                continue;
            out.append({item.CaptionText(), item.Module});
        }
    }
    return out;
}

// FResult starts as the list passed in and changes only when Save is pressed. Callers read
// Result() after the dialog was accepted.
TfrmOption::TfrmOption(const QString &modules, const QString &deptModules, bool deptMode, QWidget *parent) : QDialog(parent), FResult(modules)
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("权限设置"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("模块"), this));
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("lvModules"));
    lay->addWidget(FList);
    for (const auto &[caption, code] : ModuleCatalogue()) {
        // An account is offered only modules its department has. With account modules "0,3,5" and
        // department modules "0,3", only 3 is listed, so saving with it ticked gives "0,3" and 5
        // is dropped.
        if (!deptMode && !InModuleList(code, deptModules)) continue;
        auto *item = new QListWidgetItem(caption, FList);
        // The number travels with the item, so SaveClicked does not depend on the caption or on
        // the position in the catalogue.
        item->setData(Qt::UserRole, code);
        item->setCheckState(InModuleList(code, modules) ? Qt::Checked : Qt::Unchecked);
    }
    auto *buttons = new QHBoxLayout;
    // The connections below copy this lambda, which holds nothing but the dialog pointer, so it
    // may go out of scope with the constructor.
    auto setAll = [this](Qt::CheckState s) {
        for (int i = 0; i < FList->count(); ++i) FList->item(i)->setCheckState(s);
    };
    connect(button(this, buttons, QStringLiteral("  全选"), QStringLiteral("btnAll")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Checked); });
    // Despite its caption this button clears all ticks and leaves the dialog open; leaving without
    // saving is the job of the next but one.
    connect(button(this, buttons, QStringLiteral("  取消"), QStringLiteral("btnNone")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Unchecked); });
    connect(button(this, buttons, QStringLiteral("  保存"), QStringLiteral("btnSave")), &QPushButton::clicked, this, &TfrmOption::SaveClicked);
    connect(button(this, buttons, QStringLiteral("  退出"), QStringLiteral("btnQuit")), &QPushButton::clicked, this, &QDialog::reject);
    lay->addLayout(buttons);
}

void TfrmOption::SaveClicked()
{
    // The list begins with "0", so it is never empty: ticking 3 and 7 gives "0,3,7", ticking
    // nothing gives "0".
    QStringList codes{QStringLiteral("0")};
    for (int i = 0; i < FList->count(); ++i)
        if (FList->item(i)->checkState() == Qt::Checked) codes << QString::number(FList->item(i)->data(Qt::UserRole).toInt());
    FResult = codes.join(QLatin1Char(','));
    accept();
}

// ================================================================= top-ups
TfrmSmsCharge::TfrmSmsCharge(bool deptMode, const QString &id, QWidget *parent) : QDialog(parent), FDeptMode(deptMode), FId(id)
{
    // One dialog serves departments and accounts: FDeptMode picks the store calls and the column
    // for the owner, and FId is a department code or an account ID accordingly.
    setObjectName(QStringLiteral("frmSmsCharge"));
    setWindowTitle(deptMode ? QStringLiteral("部门短信充值") : QStringLiteral("用户短信充值"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    FModel = new TRowModel(this);
    FModel->SetColumns({{QStringLiteral("IDate"), QStringLiteral("充值时间"), LK_DateTime},
                        {deptMode ? QStringLiteral("IDeptID") : QStringLiteral("IOperID"), deptMode ? QStringLiteral("充值部门") : QStringLiteral("充值用户")},
                        {QStringLiteral("INums"), QStringLiteral("充值数量")}, {QStringLiteral("IRemark"), QStringLiteral("备注")}});
    dbgCharge = MakeGrid(this, FModel);
    dbgCharge->setObjectName(QStringLiteral("dbgCharge"));
    lay->addWidget(dbgCharge, 1);
    auto *panel = new QWidget(this);
    auto *form = new QFormLayout(panel);
    edtINums = NewEdit(panel, QStringLiteral("edtINums"));
    // The upper limit fits an int, which SaveClicked converts to. An empty box is still possible
    // and is tested there.
    edtINums->setValidator(new QIntValidator(1, 100000000, edtINums));
    edtIRemark = NewEdit(panel, QStringLiteral("edtIRemark"), 500);
    form->addRow(QStringLiteral("充值数量"), edtINums);
    form->addRow(QStringLiteral("备注"), edtIRemark);
    lay->addWidget(panel);
    auto *buttons = new QHBoxLayout;
    btnAdd = button(this, buttons, QStringLiteral("  新增"), QStringLiteral("btnAdd"));
    btnEdit = button(this, buttons, QStringLiteral("  编辑"), QStringLiteral("btnEdit"));
    btnDelete = button(this, buttons, QStringLiteral("  删除"), QStringLiteral("btnDelete"));
    btnSave = button(this, buttons, QStringLiteral("  保存"), QStringLiteral("btnSave"));
    buttons->addStretch();
    lay->addLayout(buttons);
    Pattern.Grid = dbgCharge;
    Pattern.Panel = panel;
    Pattern.Add = btnAdd;
    Pattern.Edit = btnEdit;
    Pattern.Delete = btnDelete;
    Pattern.Save = btnSave;
    connect(btnAdd, &QPushButton::clicked, this, &TfrmSmsCharge::AddClicked);
    connect(btnEdit, &QPushButton::clicked, this, &TfrmSmsCharge::EditClicked);
    connect(btnSave, &QPushButton::clicked, this, &TfrmSmsCharge::SaveClicked);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmSmsCharge::DeleteClicked);
    Reload();
    Pattern.SetMode(0);
    // Account top-ups are edited and deleted by the administrator only.
    const bool may = deptMode || BoUser().IsAdmin();
    // Hidden rather than disabled, because SetMode switches the enabled state at each change of
    // mode but leaves visibility alone.
    btnEdit->setVisible(may);
    btnDelete->setVisible(may);
    resize(640, 480);
}

void TfrmSmsCharge::Reload()
{
    BoRun(this, [&] { FModel->SetRows(FDeptMode ? BoData().Accounts.DeptTopUps(BoUser(), FId) : BoData().Accounts.AccountTopUps(BoUser(), FId)); });
    // Makes the first row current, so Edit and Delete have a target straight away; an empty list
    // leaves them without one and they return early.
    if (FModel->Count() > 0) dbgCharge->setCurrentIndex(FModel->index(0, 0));
}

void TfrmSmsCharge::AddClicked()
{
    if (Pattern.Mode == 1) {
        // Nothing is reloaded on cancel. The form does not follow the selected row here, and the
        // next Add or Edit overwrites what is left in the boxes.
        Pattern.SetMode(0);
        return;
    }
    edtINums->clear();
    edtIRemark->clear();
    Pattern.SetMode(1);
    edtINums->setFocus();
}

void TfrmSmsCharge::EditClicked()
{
    if (Pattern.Mode == 2) {
        Pattern.SetMode(0);
        return;
    }
    const int row = CurrentRow(dbgCharge);
    if (row < 0) return;
    // The row is copied into the boxes only now, when editing starts, since no selection handler
    // fills them in this window.
    edtINums->setText(FModel->Value(row, QStringLiteral("INums")).toString());
    edtIRemark->setText(FModel->Value(row, QStringLiteral("IRemark")).toString());
    Pattern.SetMode(2);
}

void TfrmSmsCharge::SaveClicked()
{
    if (Pattern.Mode == 0) return;
    if (edtINums->text().trimmed().isEmpty()) {
        BoInfo(this, QStringLiteral("请输入充值数量！"));
        edtINums->setFocus();
        return;
    }
    if (!EnsureDbConnected(this)) return;
    const int row = CurrentRow(dbgCharge);
    // A pid of 0 stands for a new top-up; an edit takes the PID of the current row. The grid is
    // disabled while editing, so that row is still the one EditClicked copied. In mode 1 the
    // current row is ignored even if one is selected.
    const qint64 pid = Pattern.Mode == 2 && row >= 0 ? FModel->Value(row, QStringLiteral("PID")).toLongLong() : 0;
    const int qty = edtINums->text().toInt();
    const QString remark = edtIRemark->text();
    const bool ok = BoRun(this, [&] {
        if (FDeptMode) BoData().Accounts.SaveDeptTopUp(BoUser(), pid, FId, qty, remark);
        else BoData().Accounts.SaveAccountTopUp(BoUser(), pid, FId, qty, remark);
    });
    // On failure the dialog stays in its mode with quantity and remark intact.
    if (!ok) return;
    Pattern.SetMode(0);
    Reload();
}

void TfrmSmsCharge::DeleteClicked()
{
    const int row = CurrentRow(dbgCharge);
    if (row < 0) return;
    if (!BoAsk(this, QStringLiteral("您正在删除一条记录!"), QStringLiteral("删除")) || !EnsureDbConnected(this)) return;
    // The top-up is identified by its own PID, so the owner's ID is not needed for deleting,
    // unlike for saving.
    const qint64 pid = FModel->Value(row, QStringLiteral("PID")).toLongLong();
    BoRun(this, [&] {
        if (FDeptMode) BoData().Accounts.DeleteDeptTopUp(BoUser(), pid);
        else BoData().Accounts.DeleteAccountTopUp(BoUser(), pid);
    });
    // Runs after a failed deletion too, so the grid shows the stored rows either way, with the
    // first one current.
    Reload();
}

} // namespace kirune
