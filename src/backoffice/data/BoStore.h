#pragma once
// What the back office's stores share. Each store holds the statements and
// rules of one table or window (customers and follow-ups, accounts and
// departments, experts, logs and schedule, goods) on the data module's
// connection. Every value is bound as a parameter. Rights are checked in the
// store again (the windows also hide what a user may not do), and every
// change of a customer carries the user's visibility scope, so a customer
// outside it is never changed.
//
// Functions throw TBoDbError when the database fails and TBoRuleError when a
// rule of the back office refuses the action (its text is for the user).
#include "backoffice/data/DataModule.h"
#include "settings/LoginContext.h"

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

// A rule that a form's values break, found before anything is written: the
// column the form puts the cursor on and the text it shows. The store's save
// refuses the same values with the same text.
struct TBoRuleBreak {
    QString Column;
    QString Text;
};

// The message when a change touched no row (the record is gone or out of reach).
QString NothingChangedText();

class TBoStore {
public:
    explicit TBoStore(TdmMain &dm) : FDm(dm) {}
    TdmMain &Dm() { return FDm; }

protected:
    void RequireStaff(const TBoUser &u) const;
    void RequireModule(const TBoUser &u, int code) const;
    // The condition that limits customers (owner table alias `owner`) to the user's scope.
    QString CustomerScope(const TBoUser &u, QVariantList &params, const QString &owner = QStringLiteral("b")) const;
    // "No IN (the customers of the user's scope)".
    QString ScopedCustomerNos(const TBoUser &u, QVariantList &params) const;
    // The account row (dept, type) when the user may manage it; throws otherwise.
    QPair<QString, int> ManagedAccount(const TBoUser &u, const QString &operId);
    QVariant Now() const { return FDm.Dialect().DateTimeValue(QDateTime::currentDateTime()); }
    TdmMain &FDm;
};

} // namespace kirune
