#pragma once
// Accounts (t_operator) and departments (T_Dept): the account list, saving,
// deleting, passwords, login and VIP flags, and the text-message quotas of
// both.
#include "backoffice/data/BoStore.h"

namespace kirune {

struct TAccountSearch {
    QString OperID, Name, Mobile;
    int Type = -1;
};

class TAccountStore : public TBoStore {
public:
    using TBoStore::TBoStore;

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
};

} // namespace kirune
