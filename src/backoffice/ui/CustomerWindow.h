#pragma once
// The customer window and its dialogs: the customer form with its follow-ups,
// the follow-up editor, the follow-up report and detail, and the owner change.
#include "backoffice/data/BackgroundQuery.h"
#include "backoffice/data/PagedRowModel.h"
#include "backoffice/ui/BoUi.h"

#include <QDialog>
#include <QWidget>

class QTimer;

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QButtonGroup;
class QHBoxLayout;

namespace kirune {

class TfrmCustomer : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCustomer(QWidget *parent = nullptr);

    // The filters as they stand (funds that are not whole numbers: false,
    // said to the user unless `quiet`).
    bool ReadFilter(TCustomerFilter &f, bool quiet = false);
    // The list for the filters with the search text as it stands: its first
    // page read away from the window; a newer search or query drops it.
    void SearchAsTyped();
    void Query();
    void Refresh();
    void ClearFilters();
    // Reopens the list and makes the record with that No current.
    void ReloadAndSelect(qint64 no);
    void EditCurrent(bool traceTab);
    void AddCustomer();
    void DeleteSelected();
    void ChangeOwnerOfSelected();
    void ShowLogOfCurrent();
    void ShowReport();
    void ShowChart();

    TPagedRowModel *Model() const { return FModel; }
    QTableView *Grid() const { return dbgCustomer; }
    // The statement that counts "记录条数" and "资金量合计" away from the window.
    TBackgroundQuery *Figures() const { return FFigures; }
    // The first page of a search as typed, under way.
    TBackgroundQuery *SearchPage() const { return FSearchPage; }
    // Waits this long after the last key in the search box before searching.
    static constexpr int SearchDelayMs = 300;

    QComboBox *cbOwner, *cbClass, *cbState, *cbContact, *cbKind, *cbDateKind, *cbFundsOp, *cbDept;
    QLineEdit *edtSearch, *edtGoods, *edtFunds1, *edtFunds2;
    TDateBox *dtStart, *dtEnd;
    QPushButton *btnQuery, *btnRefresh, *btnAdd, *btnReport, *btnChart, *btnClear, *btnGoods;
    QLabel *lblCount, *lblMoney;
    QMenu *pmCustomer;
    QAction *miTrace, *miChangeOwner, *miLoginLog, *miEdit, *miDelete;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void Open();
    void ShowTotals();
    // Shows the first page of the list of these filters; false on failure.
    bool StartList(const TCustomerFilter &f);
    // Reads these customers again in place (after a change of them).
    int ReadAgain(const QList<qint64> &nos);
    TPagedRowModel *FModel;
    TBackgroundQuery *FFigures;
    TBackgroundQuery *FSearchPage;
    QTimer *FSearchTimer;
    TCustomerFilter FSearchFilter; // the filters of the search under way
    QString FSearchSort;           // and the sort it reads in
    QTableView *dbgCustomer;
    TCustomerFilter FFilter; // the kept statement's filters
    bool FOpened = false;
};

class TfrmCustomerInfo : public QDialog {
    Q_OBJECT
public:
    TfrmCustomerInfo(qint64 no, bool traceTab, QWidget *parent = nullptr);
    qint64 SavedNo() const { return FNo; }

    void Save();
    void AddTrace();
    void EditTrace();
    void DeleteTrace();

    QTabWidget *pcInfo;
    QComboBox *cbOperID, *cbBOperID, *cbTrait, *cbTradeMethod, *cbMarketType;
    QButtonGroup *rgProperty, *rgSex, *rgMo, *rgIfStock, *rgIfZentavo, *rgIfCapiManage, *rgIfTrade;
    QLineEdit *edtCustName, *edtCorp, *edtGoodsNames;
    TDateBox *dtRegDate;
    QLabel *lblTraceName, *lblTraceCount;
    QTableView *dbgTrace;
    QAction *miTraceEdit, *miTraceDelete;
    QPushButton *btnOk;

private:
    void CreateBasicTab();
    void CreateTraceTab();
    QHBoxLayout *CreateButtons();
    void LoadRecord(qint64 no, bool traceTab);
    void LoadTraces();
    qint64 FNo;
    QString FGoods;
    TFieldBinder FBinder;
    TRowModel *FTraces;
};

class TfrmTrace : public QDialog {
    Q_OBJECT
public:
    TfrmTrace(const QDate &day, const QString &content, QWidget *parent = nullptr);
    TDateBox *dtTrace;
    QPlainTextEdit *mmTrace;
    bool Check();
};

class TfrmChangeOwner : public QDialog {
    Q_OBJECT
public:
    TfrmChangeOwner(const QStringList &names, QWidget *parent = nullptr);
    QComboBox *cbOwner;
    QString Owner() const;
};

} // namespace kirune
