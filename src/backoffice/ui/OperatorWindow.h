#pragma once
// The user window, the department window, the permission dialog, the
// text-message top-up windows and the top-up log.
#include "backoffice/data/BackgroundQuery.h"
#include "backoffice/data/PagedRowModel.h"
#include "backoffice/ui/BoUi.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace kirune {

// The editing pattern of the back-office editors: browsing (grid on, panel
// locked, "保存" off) or editing a new or the current record ("新增" or
// "编辑" turned into "取消", grid and other buttons off, panel unlocked).
class TEditPattern {
public:
    QTableView *Grid = nullptr;
    QWidget *Panel = nullptr;
    QPushButton *Add = nullptr, *Edit = nullptr, *Delete = nullptr, *Save = nullptr;
    QList<QWidget *> EnabledWhileEditing; // "权限" and the like
    QList<QWidget *> DisabledWhileEditing;
    int Mode = 0; // 0 browsing, 1 adding, 2 editing
    void SetMode(int mode);
};

class TfrmOperator : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOperator(QWidget *parent = nullptr);

    void Search();
    void AddClicked();
    void EditClicked();
    void SaveClicked();
    void DeleteClicked();
    void Permissions();
    void ResetPassword();
    void SetUseFlag(bool canLogin);
    void SetVip(bool vip);
    void TopUp();
    void TopUpLog();
    void RelatedExperts();
    void RelatedUsers();
    QString CurrentId() const;
    TPagedRowModel *Model() const { return FModel; }
    QTableView *Grid() const { return dbgOperator; }
    QString Modules() const { return FModules; }
    // The statement that counts the list (runs away from the window).
    TBackgroundQuery *Figures() const { return FFigures; }

    QLineEdit *edtOperID, *edtOperName, *edtMobile1, *edtNotes, *edtUpOperID, *edtIBOperID, *edtBIDAdd;
    QComboBox *cbType, *cbBID, *cbDeptID;
    QButtonGroup *rgOperSex;
    TDateBox *dtVipSDate, *dtVipEDate;
    QLineEdit *edtSId, *edtSName, *edtSMobile;
    QComboBox *cbSType;
    QPushButton *btnAdd, *btnEdit, *btnDelete, *btnSave, *btnRight, *btnExperts, *btnUsers, *btnSearch;
    QLabel *lblCount, *lblSms;
    QMenu *pmOperator;
    TEditPattern Pattern;

private:
    // Reads the list again from the top and selects that account (or the current one).
    void Reload(const QString &select = {});
    // Reads these accounts again where they are (a new one comes first) and selects the first.
    void ReadAgain(const QStringList &ids);
    void ShowCount();
    void ShowRecord();
    TPagedRowModel *FModel;
    TBackgroundQuery *FFigures;
    QTableView *dbgOperator;
    QWidget *plInput;
    TFieldBinder FBinder;
    QString FOriginalId;
    QString FModules;
    int FType = 0;
    TAccountSearch FSearch;
};

class TfrmDept : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDept(QWidget *parent = nullptr);
    void AddClicked();
    void EditClicked();
    void SaveClicked();
    void DeleteClicked();
    void Permissions();
    void TopUp();
    TRowModel *Model() const { return FModel; }
    QTableView *Grid() const { return dbgDept; }
    QLineEdit *edtDeptID, *edtDeptName, *edtChatRoomNums, *edtChatManNums;
    QPlainTextEdit *mmNotes;
    QPushButton *btnAdd, *btnEdit, *btnDelete, *btnSave, *btnRight;
    QLabel *lblCount;
    TEditPattern Pattern;
private:
    void Reload(const QString &select = {});
    void ShowRecord();
    TRowModel *FModel;
    QTableView *dbgDept;
    QWidget *plInput;
    TFieldBinder FBinder;
    QString FOriginalId;
    QString FModules;
};

// The module list offered by the permission dialog: every second-level
// command of the main window's menus that carries a module code, in menu
// order (from the main window's command table).
QList<QPair<QString, int>> ModuleCatalogue();

class TfrmOption : public QDialog {
    Q_OBJECT
public:
    // deptModules empty: department mode (every module offered).
    TfrmOption(const QString &modules, const QString &deptModules, bool deptMode, QWidget *parent = nullptr);
    QString Result() const { return FResult; }
    QListWidget *List() const { return FList; }
    void SaveClicked();
private:
    QListWidget *FList;
    QString FResult;
};

class TfrmSmsCharge : public QDialog {
    Q_OBJECT
public:
    // deptMode: top-ups of the department `id`; else of the account `id`.
    TfrmSmsCharge(bool deptMode, const QString &id, QWidget *parent = nullptr);
    void AddClicked();
    void EditClicked();
    void SaveClicked();
    void DeleteClicked();
    TRowModel *Model() const { return FModel; }
    QLineEdit *edtINums, *edtIRemark;
    QPushButton *btnAdd, *btnEdit, *btnDelete, *btnSave;
    TEditPattern Pattern;
private:
    void Reload();
    bool FDeptMode;
    QString FId;
    TRowModel *FModel;
    QTableView *dbgCharge;
};

} // namespace kirune
