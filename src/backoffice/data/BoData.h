#pragma once
// The statements and rules of the back-office windows, one function per
// thing a window does, on the data module's connection. Every value is bound
// as a parameter. Rights are checked here again (the windows also hide what a
// user may not do), and every change of a customer carries the user's
// visibility scope, so a customer outside it is never changed.
//
// Functions throw TBoDbError when the database fails and TBoRuleError when a
// rule of the back office refuses the action (its text is for the user).
#include "backoffice/data/DataModule.h"

#include <QDate>
#include <QDateTime>
#include <QPair>
#include <QVariantMap>

#include <optional>

namespace kirune {

// Who is working: the logged-in account, its type, department and modules.
struct TBoUser {
    QString OperID;
    int Type = 0;
    QString DeptID;
    QString Modules;

    bool IsAdmin() const { return Type == 99; }
    // Customer-service staff and the administrator add, delete and reassign customers.
    bool IsStaff() const { return Type == 3 || Type == 99; }
    bool HasModule(int code) const;
    static TBoUser FromLoginContext();
};

// ------------------------------------------------------------ customers
struct TCustomerFilter {
    QString Owner;            // owner account (types 3 and 99 only)
    QString Search;           // prefix of name, mobile, account or QQ
    int State = -1;           // 0 开户 1 理财 2 VIP 3 重点 4 现货商
    QStringList Goods;        // goods codes
    int DateKind = -1;        // 0 注册 1 开户 2 上线 3 VIP开始 4 VIP截止 5 上次登录
    QDate Start, End;
    int Contact = -1;         // Mo
    std::optional<int> Funds1, Funds2;
    int FundsOp = -1;         // 0 之间 1 大于 2 小于 3 等于
    int Kind = -1;            // Property
    int Class = -1;           // MarketType
    QString Dept;             // owner's department (type 99 only)
};

struct TCustomerTotals {
    int Rows = 0;
    qint64 Moneys = 0;
    int NotOpened = 0, Key = 0, Opened = 0, Trading = 0;
};

struct TAccountSearch {
    QString OperID, Name, Mobile;
    int Type = -1;
};

struct TExpertFilter {
    QString Name;
    int Method = -1;
    QStringList Goods;
    QString Dept;
};

struct TLoginDay {
    QDate Day;
    int Count = 0;
};

class TBoData {
public:
    explicit TBoData(TdmMain &dm) : FDm(dm) {}
    TdmMain &Dm() { return FDm; }

    // Customers.
    TBoStatement CustomerListStatement(const TBoUser &u, const TCustomerFilter &f) const; // without order
    static QString CustomerListOrder();
    TRowSet CustomerList(const TBoUser &u, const TCustomerFilter &f);
    static TCustomerTotals Totals(const TRowSet &rows);
    // The totals as one statement over the list statement (for comparison).
    TCustomerTotals TotalsBySql(const TBoStatement &list);
    QVariantMap Customer(const TBoUser &u, qint64 no);
    // Inserts (no == 0) or updates the record; returns its No.
    qint64 SaveCustomer(const TBoUser &u, qint64 no, QVariantMap values);
    int DeleteCustomers(const TBoUser &u, const QList<qint64> &nos);
    int ChangeOwner(const TBoUser &u, const QList<qint64> &nos, const QString &owner);
    TRowSet OwnerPickList(const TBoUser &u);
    TRowSet CustomerAccountPickList(const TBoUser &u, const QString &keepOperId = {});
    TRowSet Traces(const TBoUser &u, qint64 custNo);
    qint64 SaveTrace(const TBoUser &u, qint64 custNo, qint64 traceNo, const QDate &day, const QString &content);
    int DeleteTrace(const TBoUser &u, qint64 traceNo);
    TRowSet TraceReport(const TBoUser &u, const QString &owner, const QString &dept);
    TBoStatement TraceReportStatement(const TBoUser &u, const QString &owner, const QString &dept) const; // without order
    QString AdviserText(const TBoUser &u, const QString &customerId);

    // Login logs, chart and schedule.
    bool CanSeeAccount(const TBoUser &u, const QString &operId);
    TRowSet LoginLog(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {});
    TBoStatement LoginLogStatement(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {}); // without order
    int LoginCount(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {});
    QVector<TLoginDay> LoginChart(const TBoUser &u, const QString &owner, const QDate &from, const QDate &to);
    TRowSet Rooms(const TBoUser &u);
    int SaveRoom(const TBoUser &u, int roomId, const QVariantMap &values); // roomId 0: insert
    int DeleteRoom(const TBoUser &u, int roomId);

    // Accounts and departments.
    TRowSet Accounts(const TBoUser &u, const TAccountSearch &s = {});
    TBoStatement AccountsStatement(const TBoUser &u, const TAccountSearch &s = {}) const; // without order
    TRowSet OperTypes(const TBoUser &u);
    TRowSet Belongs();
    TRowSet Depts();
    struct TSaveAccountResult {
        QString OperID;
        bool DuplicateMobile = false;
    };
    TSaveAccountResult SaveAccount(const TBoUser &u, const QString &originalId, QVariantMap values);
    int DeleteAccount(const TBoUser &u, const QString &operId);
    int ResetPassword(const TBoUser &u, const QString &operId, const QString &password);
    int SetUseFlag(const TBoUser &u, const QString &operId, bool canLogin);
    int SetVip(const TBoUser &u, const QString &operId, bool vip);
    // The logged-in user's own password (the password dialog).
    int ChangePassword(const QString &operId, const QString &password);
    QString DeptModules(const QString &deptId);
    void SaveDept(const TBoUser &u, const QString &originalId, const QVariantMap &values);
    int DeleteDept(const TBoUser &u, const QString &deptId);
    int DeptSmsNum(const QString &deptId);

    // Text-message quotas.
    TRowSet DeptTopUps(const TBoUser &u, const QString &deptId);
    TRowSet AccountTopUps(const TBoUser &u, const QString &operId);
    TRowSet TopUpLog(const TBoUser &u);
    TBoStatement TopUpLogStatement(const TBoUser &u) const; // without order
    // pid 0: a new top-up; otherwise the record is edited and the balance
    // follows the change of its quantity.
    qint64 SaveDeptTopUp(const TBoUser &u, qint64 pid, const QString &deptId, int quantity, const QString &remark);
    int DeleteDeptTopUp(const TBoUser &u, qint64 pid);
    qint64 SaveAccountTopUp(const TBoUser &u, qint64 pid, const QString &operId, int quantity, const QString &remark);
    int DeleteAccountTopUp(const TBoUser &u, qint64 pid);

    // Experts and subscriptions.
    TRowSet Experts(const TBoUser &u, const TExpertFilter &f = {});
    QVariantMap Expert(const TBoUser &u, qint64 no);
    qint64 SaveExpert(const TBoUser &u, qint64 no, QVariantMap values);
    int DeleteExpert(const TBoUser &u, qint64 no);
    int SetExpertPhoto(const TBoUser &u, qint64 no, const QString &photo);
    TRowSet ExpertAccountPickList(const TBoUser &u, const QString &deptId, const QString &keepOperId = {});
    // Check lists: (id, caption, linked).
    struct TRelItem {
        QString Id;
        QString Caption;
        bool Linked = false;
    };
    QList<TRelItem> ExpertsOfAccount(const TBoUser &u, const QString &account);
    QList<TRelItem> AccountsOfExpert(const TBoUser &u, const QString &expert);
    void SaveExpertsOfAccount(const TBoUser &u, const QString &account, const QStringList &listed, const QStringList &checked);
    void SaveAccountsOfExpert(const TBoUser &u, const QString &expert, const QStringList &listed, const QStringList &checked);
    int SetGetSms(const TBoUser &u, const QString &account, const QString &expert, bool on);

    // Goods dictionary.
    TRowSet Goods();
    QString GoodsCodesToNames(const QString &codes);

private:
    QString CustomerScope(const TBoUser &u, QVariantList &params, const QString &owner = QStringLiteral("b")) const;
    QString ScopedCustomerNos(const TBoUser &u, QVariantList &params) const;
    // Puts a customer's own account into the department of its record.
    void MoveCustomerAccount(const QString &account, const QString &dept);
    void RequireStaff(const TBoUser &u) const;
    void RequireModule(const TBoUser &u, int code) const;
    // The account row (dept, type) when the user may manage it; throws otherwise.
    QPair<QString, int> ManagedAccount(const TBoUser &u, const QString &operId);
    QVariant Now() const { return FDm.Dialect().DateTimeValue(QDateTime::currentDateTime()); }
    TdmMain &FDm;
};

// The message when a change touched no row (the record is gone or out of reach).
QString NothingChangedText();

} // namespace kirune
