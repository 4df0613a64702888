// What every store shares: the user, the scope of customers a user sees and
// the accounts a user manages, and the checks of rights.
#include "backoffice/data/BoStore.h"

#include "settings/LoginContext.h"

namespace kirune {

bool TBoUser::HasModule(int code) const
{
    return IsAdmin() || InModuleList(code, Modules);
}

TBoUser TBoUser::FromLoginContext()
{
    const TLoginContext &c = LoginContext();
    TBoUser u;
    u.OperID = c.CurOperID;
    u.Type = c.CurUserType;
    u.DeptID = c.CurDeptID;
    u.Modules = c.CurModules;
    return u;
}

QString NothingChangedText()
{
    return QStringLiteral("没有可以修改的记录（记录已不存在或不在您的权限范围内）！");
}

void TBoStore::RequireStaff(const TBoUser &u) const
{
    if (!u.IsStaff()) throw TBoRuleError(QStringLiteral("您没有权限进行此操作！"));
}

void TBoStore::RequireModule(const TBoUser &u, int code) const
{
    if (!u.HasModule(code)) throw TBoRuleError(QStringLiteral("您没有权限进行此操作！"));
}

// Who sees which customers: the owner is the user or has the user as
// superior, in the user's department (types 1, 2, 4); every customer whose
// owner is in the department (3); everyone (99); nobody otherwise.
QString TBoStore::CustomerScope(const TBoUser &u, QVariantList &params, const QString &owner) const
{
    switch (u.Type) {
    case 99: return {};
    case 3:
        params << u.DeptID;
        return QStringLiteral(" AND %1.DeptID = ?").arg(owner);
    case 1:
    case 2:
    case 4:
        params << u.OperID << u.OperID << u.DeptID;
        return QStringLiteral(" AND (%1.OperID = ? OR %1.UpOperID = ?) AND %1.DeptID = ?").arg(owner);
    default: return QStringLiteral(" AND 1 = 0");
    }
}

QString TBoStore::ScopedCustomerNos(const TBoUser &u, QVariantList &params) const
{
    QString sql = QStringLiteral("No IN (SELECT f.No FROM t_customer f JOIN t_operator b ON f.BOperID = b.OperID WHERE 1 = 1");
    sql += CustomerScope(u, params);
    return sql + QLatin1Char(')');
}

QPair<QString, int> TBoStore::ManagedAccount(const TBoUser &u, const QString &operId)
{
    RequireModule(u, MC_UserManage);
    const TRowSet r = FDm.Select(QStringLiteral("SELECT DeptID, Type FROM t_operator WHERE lower(OperID) = lower(?)"), {operId});
    if (r.Count() == 0) throw TBoRuleError(NothingChangedText());
    const QString dept = r.Rows[0][0].toString();
    const int type = r.Rows[0][1].toInt();
    if (!u.IsAdmin() && (dept != u.DeptID || type == 99)) throw TBoRuleError(NothingChangedText());
    return {dept, type};
}

} // namespace kirune
