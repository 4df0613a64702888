#pragma once
// Customers (t_customer) and their follow-ups (t_custtrace): the list and its
// totals, one record, saving, deleting and reassigning, the pick lists of the
// customer form, the follow-up report and the adviser lookup.
#include "backoffice/data/BoStore.h"

namespace kirune {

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

class TCustomerStore : public TBoStore {
public:
    using TBoStore::TBoStore;

    TBoStatement CustomerListStatement(const TBoUser &u, const TCustomerFilter &f) const; // without order
    static QString CustomerListOrder();
    TRowSet CustomerList(const TBoUser &u, const TCustomerFilter &f);
    static TCustomerTotals Totals(const TRowSet &rows);
    // The totals as one statement over the list statement (for comparison).
    TCustomerTotals TotalsBySql(const TBoStatement &list);
    QVariantMap Customer(const TBoUser &u, qint64 no);
    // The rules a customer's values must keep before they are saved (no == 0:
    // a new record); SaveCustomer refuses values that break one.
    static std::optional<TBoRuleBreak> CheckCustomer(qint64 no, const QVariantMap &values);
    // Inserts (no == 0) or updates the record; returns its No.
    qint64 SaveCustomer(const TBoUser &u, qint64 no, QVariantMap values);
    int DeleteCustomers(const TBoUser &u, const QList<qint64> &nos);
    int ChangeOwner(const TBoUser &u, const QList<qint64> &nos, const QString &owner);
    TRowSet OwnerPickList(const TBoUser &u);
    TRowSet CustomerAccountPickList(const TBoUser &u, const QString &keepOperId = {});

    TRowSet Traces(const TBoUser &u, qint64 custNo);
    // The rules of a follow-up (columns "tracedate", "tracecont"); SaveTrace
    // refuses what breaks one. An invalid day is an empty date.
    static std::optional<TBoRuleBreak> CheckTrace(const QDate &day, const QString &content);
    qint64 SaveTrace(const TBoUser &u, qint64 custNo, qint64 traceNo, const QDate &day, const QString &content);
    int DeleteTrace(const TBoUser &u, qint64 traceNo);
    TRowSet TraceReport(const TBoUser &u, const QString &owner, const QString &dept);
    TBoStatement TraceReportStatement(const TBoUser &u, const QString &owner, const QString &dept) const; // without order
    QString AdviserText(const TBoUser &u, const QString &customerId);

private:
    // Puts a customer's own account into the department of its record.
    void MoveCustomerAccount(const QString &account, const QString &dept);
};

} // namespace kirune
