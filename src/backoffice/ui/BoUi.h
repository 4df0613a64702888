#pragma once
// What every back-office window shares: the connection check, messages (the
// client's one message-box hook lets tests answer them), the guard that turns database and rule
// errors into a message, the grid set-up, panel locking and required-field
// checks, a date box that may be empty, and the application-wide key and
// wheel behaviour (Enter moves to the next field; a wheel notch over a grid
// moves one row).
#include "backoffice/data/BoData.h"
#include "backoffice/data/RowModel.h"
#include "core/MessageBoxHook.h"

#include <QDateEdit>
#include <QObject>
#include <QString>
#include <QLoggingCategory>
#include <QTableView>

#include <functional>

class QWidget;

Q_DECLARE_LOGGING_CATEGORY(lcBackOffice)

namespace kirune {

// The back office's messages; a test answers them through SetMessageBoxHook
// (core/MessageBoxHook.h): BoAsk's question comes as YesNo, and the answer
// true is Yes.
void BoInfo(QWidget *parent, const QString &text, const QString &caption = QStringLiteral("提示"));
void BoWarn(QWidget *parent, const QString &text, const QString &caption = QStringLiteral("提示"));
void BoError(QWidget *parent, const QString &text, const QString &caption = QStringLiteral("错误"));
bool BoAsk(QWidget *parent, const QString &text, const QString &caption);

// The stores of the back office over the data module of the process.
TBoStores &BoData();
// The logged-in user as the back office sees it.
TBoUser BoUser();

// Opens the connection when it is closed; on failure "请检查网络是否连接正常！"
// captioned "警告", and false. When each staff member signs in to the
// database as themselves, a refused login, a login without the back office's
// rights and a customer's account (customers have no database login) are
// told as such instead.
bool EnsureDbConnected(QWidget *parent);
// What a customer's account is told when it opens the back office.
QString CustomerNoBackOfficeText();

// Runs a command: database errors and refused rules become a message, and
// the command stops there. True when it ran to the end. A database error is
// shown as BoDbFailureText(); its own text goes to the log. A refusal by the
// database's rights arrives as a refused rule and is shown with its text.
QString BoDbFailureText();
bool BoRun(QWidget *parent, const std::function<void()> &work);

// A read-only grid over a held-row model: whole rows, several rows when
// asked, a title click sorts, selected rows navy with white text.
QTableView *MakeGrid(QWidget *parent, TRowModel *model, bool multiSelect = false);
// Rows selected in the grid (model rows), in ascending order.
QList<int> SelectedRows(QTableView *grid);
int CurrentRow(QTableView *grid);

// Every control of the panel except labels enabled or not; white or silver.
void EnablePanelControls(QWidget *panel, bool enabled);
// Controls whose property "tag" is 1 must not be empty: the control's tool
// tip followed by "不能为空！", focus on it, false.
bool CheckRequiredControls(QWidget *panel);

// A date box that may be empty: the minimum date shows as an empty text.
class TDateBox : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateBox(QWidget *parent = nullptr, bool withTime = false);
    void SetValue(const QVariant &stored); // null or invalid: empty
    QVariant Value() const;                // QDate/QDateTime, or null
    bool IsEmpty() const;
    void Clear();
private:
    bool FWithTime;
};

// Marks a top-level window as a back-office window: the key and wheel
// behaviour below applies inside such windows.
constexpr const char *kBoWindowProperty = "kiruneBackOffice";
void MarkBoWindow(QWidget *window);

// Installs the application-wide key and wheel behaviour (once).
void InstallBoAppMessageFilter();

class TBoAppMessageFilter : public QObject {
public:
    using QObject::QObject;
protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace kirune

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kirune {

// Binds the controls of a form to the columns of one record: loads a record
// into them and reads the values back, with the lookups' item order (an
// item's index is the stored code).
class TFieldBinder {
public:
    void Text(const QString &column, QLineEdit *edit);
    void Memo(const QString &column, QPlainTextEdit *memo);
    void Number(const QString &column, QLineEdit *edit); // whole numbers; empty stores null
    void Date(const QString &column, TDateBox *box);
    // Items are codes 0..n-1; `flag` columns store 1 for the first item ("男",
    // "是") and 0 for the second.
    void Combo(const QString &column, QComboBox *combo, bool flag = false);
    void Radios(const QString &column, QButtonGroup *group, bool flag = false);
    // A pick list whose item data is the stored key.
    void Keyed(const QString &column, QComboBox *combo);

    void Load(const QVariantMap &record);
    QVariantMap Values() const;
    // The control bound to a column (for the radio groups, the first button); null when none is.
    QWidget *Editor(const QString &column) const;

private:
    struct TBinding {
        QString Column;
        int Kind;
        QWidget *Widget;
        QButtonGroup *Group;
        bool Flag;
    };
    QList<TBinding> FBindings;
};

// Fills a combo box with an empty first item and the lookup texts (the item
// index minus one is the code); picks nothing.
void FillFilterCombo(QComboBox *combo, const QStringList &items);
// Fills a keyed pick list from rows (key column, caption column), optionally
// with an empty first item.
void FillKeyedCombo(QComboBox *combo, const TRowSet &rows, int keyColumn, int textColumn, bool withEmpty);
// A pick list that shows the listed columns of its rows, under the titles,
// when it opens (so two people of the same name can be told apart by their
// account and department); the closed box shows `shownColumn`. The item data
// of every column is the row's key (column `keyColumn`). Keeps the picked key
// when it is still listed.
void FillColumnsCombo(QComboBox *combo, const TRowSet &rows, const QStringList &titles, int keyColumn, int shownColumn,
                      bool withEmpty);
// A labelled line: a small grid helper for forms.
QLineEdit *NewEdit(QWidget *parent, const QString &name, int maxLength = 0);

} // namespace kirune
