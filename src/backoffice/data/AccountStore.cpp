// Accounts, departments, passwords and text-message quotas.
#include "backoffice/data/AccountStore.h"

#include "platform/password/Password.h"
#include "settings/LoginContext.h"

#include <QRegularExpression>

namespace kirune {

namespace {

// Expects t_operator under the alias a. The password column is left out, so account lists never
// carry the hash.
const QString kAccountColumns = QStringLiteral(
    "a.OperID, a.OperName, a.OperSex, a.Type, a.EnumModule, a.DeptID, a.Notes, a.Mobile1, a.UseFlag, a.IBTeach,"
    " a.SmsNum, a.RegDate, a.logintimes, a.LoginDate, a.UpOperID, a.IBOperID, a.VipSDate, a.VipEDate, a.BID,"
    " a.BIDAdd, a.Money, a.qq");

// Columns of t_operator that the user window writes (never the password).
const QStringList kAccountWritable = {
    QStringLiteral("OperID"), QStringLiteral("OperName"), QStringLiteral("OperSex"), QStringLiteral("Type"),
    QStringLiteral("EnumModule"), QStringLiteral("DeptID"), QStringLiteral("Notes"), QStringLiteral("Mobile1"),
    QStringLiteral("UpOperID"), QStringLiteral("IBOperID"), QStringLiteral("VipSDate"), QStringLiteral("VipEDate"),
    QStringLiteral("BID"), QStringLiteral("BIDAdd")};

// The one place that sets the cost of new hashes, shared by ResetPassword and ChangePassword.
int passwordIterations()
{
    return kDefaultPbkdf2Iterations;
}

// The account's module list cut down to the modules its department may grant;
// always beginning with "0".
QString subsetOfDept(const QString &modules, const QString &deptModules)
{
    // Example: modules "0,3,5,3" with department modules "3,4" give "0,3". The 0 is put in first
    // and skipped in the loop, 5 is not granted to the department, and the second 3 is a
    // duplicate.
    QStringList out{QStringLiteral("0")};
    for (const QString &m : SplitCommaList(modules))
        if (m != QLatin1String("0") && InCommaList(m, deptModules) && !out.contains(m)) out << m;
    return out.join(QLatin1Char(','));
}

} // namespace

// Newest registrations first; department and account ID settle equal dates. The rights check
// happens inside AccountsStatement.
TRowSet TAccountStore::Accounts(const TBoUser &u, const TAccountSearch &s)
{
    TBoStatement st = AccountsStatement(u, s);
    st.Sql += QStringLiteral(" ORDER BY a.RegDate DESC, a.DeptID, a.OperID");
    return FDm.Select(st);
}

// Builds the search without an order. Each condition adds its text and its parameters in the same
// step, which keeps the positional question marks and the values in the same sequence.
TBoStatement TAccountStore::AccountsStatement(const TBoUser &u, const TAccountSearch &s) const
{
    RequireModule(u, MC_UserManage);
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    // The department and customer joins are left joins, so an account without either still
    // appears; the type join is an inner one and drops an account whose type is not in T_OperType.
    // "WHERE 1 = 1" lets every later condition begin with AND.
    st.Sql = QStringLiteral("SELECT ") + kAccountColumns
             + QStringLiteral(", c.TypeName AS typename, dp.DeptName AS deptname, cu.CustName AS custname"
                              " FROM t_operator a LEFT JOIN T_Dept dp ON a.DeptID = dp.DeptID"
                              " JOIN T_OperType c ON a.Type = c.TypeID"
                              " LEFT JOIN t_customer cu ON cu.OperID = a.OperID WHERE 1 = 1");
    // Everyone but the administrator sees only their own department and no account of type 99, the
    // super administrator.
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ? AND a.Type <> 99"), {u.DeptID});
    if (!s.OperID.trimmed().isEmpty())
        st.Sql += QStringLiteral(" AND ") + d.PrefixCondition(QStringLiteral("a.OperID"), s.OperID.trimmed(), st.Params);
    // A negative type means no filter; 0 is a type like the others.
    if (s.Type >= 0) st.Add(QStringLiteral(" AND a.Type = ?"), {s.Type});
    if (!s.Name.trimmed().isEmpty())
        st.Sql += QStringLiteral(" AND ") + d.PrefixCondition(QStringLiteral("a.OperName"), s.Name.trimmed(), st.Params);
    if (!s.Mobile.trimmed().isEmpty())
        st.Sql += QStringLiteral(" AND ") + d.PrefixCondition(QStringLiteral("a.Mobile1"), s.Mobile.trimmed(), st.Params);
    return st;
}

TRowSet TAccountStore::OperTypes(const TBoUser &u)
{
    // Only the administrator is offered type 99. SaveAccount refuses it for others too, so the two
    // must stay in step.
    if (u.IsAdmin()) return FDm.Select(QStringLiteral("SELECT TypeID, TypeName FROM T_OperType ORDER BY TypeID"));
    return FDm.Select(QStringLiteral("SELECT TypeID, TypeName FROM T_OperType WHERE TypeID <> 99 ORDER BY TypeID"));
}

TRowSet TAccountStore::Belongs()
{
    return FDm.Select(QStringLiteral("SELECT BID, BName, BIDAdd, IfOpen FROM T_Belong ORDER BY BID"));
}

TRowSet TAccountStore::Depts()
{
    return FDm.Select(QStringLiteral("SELECT DeptID, DeptName, DeptEnumModule, ChatRoomNums, ChatManNums, Notes, SmsNum"
                                     " FROM T_Dept ORDER BY DeptID"));
}

// An empty originalId creates an account, any other changes that one. The values are taken as a
// copy, which the rules below correct before the column loop turns it into SQL. Broken rules throw
// TBoRuleError with a text for the user, while a mobile number already in use is only reported in
// the result and does not stop the saving.
TAccountStore::TSaveAccountResult TAccountStore::SaveAccount(const TBoUser &u, const QString &originalId, QVariantMap values)
{
    RequireModule(u, MC_UserManage);
    const bool isNew = originalId.isEmpty();
    // Called for its check alone; the value it returns is not needed here.
    if (!isNew) ManagedAccount(u, originalId);
    // When the values carry no OperID, the account keeps its present one.
    QString id = values.value(QStringLiteral("OperID"), originalId).toString().trimmed();
    // For other users a changed ID is dropped without a message and the remaining values are still
    // saved.
    if (!isNew && !u.IsAdmin()) id = originalId; // only the administrator changes an account's ID
    // One to six characters: "ab.12" passes, while "ab_12" and the seven letters of "abcdefg" do
    // not.
    static const QRegularExpression idRule(QStringLiteral("^[A-Za-z0-9.]{1,6}$"));
    if (!idRule.match(id).hasMatch()) throw TBoRuleError(QStringLiteral("用户账号只能由不超过6位的字母、数字和“.”组成！"));
    // Puts the trimmed and checked ID back, because the column loop reads from values and not from
    // id.
    values.insert(QStringLiteral("OperID"), id);
    if (!u.IsAdmin()) {
        // A department's administrator keeps its accounts in the department
        // and never makes one a super administrator.
        values.insert(QStringLiteral("DeptID"), u.DeptID);
        if (values.value(QStringLiteral("Type")).toInt() == 99)
            throw TBoRuleError(QStringLiteral("您不能设置超级管理员账号！"));
    }
    // The lookup ignores case, so a change from "ab1" to "AB1" would find the account itself and
    // be refused; the comparison here skips it for such a change.
    if (isNew || id.compare(originalId, Qt::CaseInsensitive) != 0) {
        // A staff login sees its department's accounts only: the database
        // answers for all of them.
        const bool taken = FDm.StaffLogin()
                               ? FDm.Scalar(QStringLiteral("SELECT bo_account_exists(?)"), {id}).toBool()
                               : FDm.Scalar(QStringLiteral("SELECT count(*) FROM t_operator WHERE lower(OperID) = lower(?)"), {id}).toInt() > 0;
        if (taken) throw TBoRuleError(QStringLiteral("该用户账号已被注册过，请重新设置一个新的用户账号！"));
    }
    // Read only after the department of a non-administrator has been forced, so the module list is
    // cut by the department that is really saved.
    const QString dept = values.value(QStringLiteral("DeptID")).toString();
    // Type and DeptID are taken from the values, not from the stored row, so a caller that passes
    // EnumModule should pass both with it. Type 99 keeps its list uncut.
    if (values.contains(QStringLiteral("EnumModule")) && values.value(QStringLiteral("Type")).toInt() != 99)
        values.insert(QStringLiteral("EnumModule"), subsetOfDept(values.value(QStringLiteral("EnumModule")).toString(), DeptModules(dept)));
    TSaveAccountResult result;
    result.OperID = id;
    // An empty number is not looked up, so accounts without one do not count as duplicates of each
    // other. An existing account is left out of the search by originalId, because its row still
    // has the old ID at this point.
    const QString mobile = values.value(QStringLiteral("Mobile1")).toString().trimmed();
    // Every department's accounts count; a staff login sees its own
    // department's only, so the database answers for all of them.
    if (!mobile.isEmpty())
        result.DuplicateMobile =
            FDm.StaffLogin()
                ? FDm.Scalar(QStringLiteral("SELECT bo_mobile_taken(?, ?)"), {mobile, isNew ? id : originalId}).toBool()
                : FDm.Scalar(QStringLiteral("SELECT count(*) FROM t_operator WHERE Mobile1 = ? AND lower(OperID) <> lower(?)"),
                             {mobile, isNew ? id : originalId})
                          .toInt()
                      > 0;
    const TBoDialect &d = FDm.Dialect();
    QStringList cols;
    QVariantList params;
    // Column names come from the fixed list and not from the caller's keys, so unknown keys are
    // ignored. cols and params grow together and must keep the same order.
    for (const QString &c : kAccountWritable) {
        // A key that is absent leaves its column untouched on a change, which differs from a key
        // with an empty value.
        if (!values.contains(c)) continue;
        cols << c;
        const QVariant v = values.value(c);
        // VIP dates may arrive as a plain date or in another form; a plain date becomes the start
        // of that day, and both are turned into the form the database dialect expects.
        if (c == QLatin1String("VipSDate") || c == QLatin1String("VipEDate"))
            params << (v.typeId() == QMetaType::QDate ? d.DayStart(v.toDate()) : d.DateTimeValue(TBoDialect::ReadDateTime(v)));
        else params << v;
    }
    if (isNew) {
        // A new account starts enabled, with the same 1 that SetUseFlag writes. No password is
        // stored here, since that column is not in kAccountWritable.
        cols << QStringLiteral("RegDate") << QStringLiteral("UseFlag");
        params << Now() << 1;
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
        FDm.Exec(QStringLiteral("INSERT INTO t_operator (%1) VALUES (%2)").arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                 params);
        return result;
    }
    // Never empty, because OperID was put into values above.
    QStringList sets;
    for (const QString &c : cols) sets << c + QStringLiteral(" = ?");
    // The last question mark takes the old ID, so the row is found even when this statement
    // changes the ID.
    params << originalId;
    // Anything but exactly one changed row, for example when the account has been deleted in the
    // meantime, is reported to the user instead of passing as saved.
    if (FDm.Exec(QStringLiteral("UPDATE t_operator SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE lower(OperID) = lower(?)"), params) != 1)
        throw TBoRuleError(NothingChangedText());
    return result;
}

// Returns the number of accounts removed. An account that customers still name as their BOperID is
// refused, because those customers would be left pointing at nobody.
int TAccountStore::DeleteAccount(const TBoUser &u, const QString &operId)
{
    ManagedAccount(u, operId);
    if (FDm.Scalar(QStringLiteral("SELECT count(*) FROM t_customer WHERE lower(BOperID) = lower(?)"), {operId}).toInt() > 0)
        throw TBoRuleError(QStringLiteral("该用户还有所属客户，请先将客户更换给其他人员后再删除！"));
    int n = 0;
    // The account's relations, whether it stands in them as expert or as customer, go in the same
    // transaction as the account itself.
    FDm.Transaction([&] {
        FDm.Exec(QStringLiteral("DELETE FROM t_userrel WHERE lower(expertid) = lower(?) OR lower(custid) = lower(?)"), {operId, operId});
        n = FDm.Exec(QStringLiteral("DELETE FROM t_operator WHERE lower(OperID) = lower(?)"), {operId});
    });
    return n;
}

// Both branches send only the hash to the database, never the password as typed.
int TAccountStore::ResetPassword(const TBoUser &u, const QString &operId, const QString &password)
{
    ManagedAccount(u, operId);
    // A staff login may not write the password column: the database's
    // function checks the caller and keeps the account's login in step.
    if (FDm.StaffLogin())
        return FDm.Scalar(QStringLiteral("SELECT bo_reset_password(?, ?)"), {operId, HashPassword(password, passwordIterations())}).toInt();
    return FDm.Exec(QStringLiteral("UPDATE t_operator SET password = ? WHERE lower(OperID) = lower(?)"),
                    {HashPassword(password, passwordIterations()), operId});
}

// Returns the number of rows changed, so 0 tells the caller that no account matched.
int TAccountStore::SetUseFlag(const TBoUser &u, const QString &operId, bool canLogin)
{
    ManagedAccount(u, operId);
    return FDm.Exec(QStringLiteral("UPDATE t_operator SET UseFlag = ? WHERE lower(OperID) = lower(?)"), {canLogin ? 1 : 0, operId});
}

// The VIP mark is kept in the IBTeach column, as 1 or 0.
int TAccountStore::SetVip(const TBoUser &u, const QString &operId, bool vip)
{
    ManagedAccount(u, operId);
    return FDm.Exec(QStringLiteral("UPDATE t_operator SET IBTeach = ? WHERE lower(OperID) = lower(?)"), {vip ? 1 : 0, operId});
}

// For a staff login the database function receives only the hash and no account ID, so operId has
// to be the caller's own account. Returns 1 when the password was changed; an empty operId gives 0
// without touching the database.
int TAccountStore::ChangePassword(const QString &operId, const QString &password)
{
    if (operId.isEmpty()) return 0;
    if (FDm.StaffLogin()) {
        const int n = FDm.Scalar(QStringLiteral("SELECT bo_change_own_password(?)"), {HashPassword(password, passwordIterations())}).toInt();
        // The data module is told the new password only after the database has accepted it.
        if (n == 1) FDm.StaffPasswordChanged(operId, password);
        return n;
    }
    return FDm.Exec(QStringLiteral("UPDATE t_operator SET password = ? WHERE lower(OperID) = lower(?)"),
                    {HashPassword(password, passwordIterations()), operId});
}

// SaveAccount uses this list as the upper limit for the modules of the department's accounts.
QString TAccountStore::DeptModules(const QString &deptId)
{
    return FDm.Scalar(QStringLiteral("SELECT DeptEnumModule FROM T_Dept WHERE DeptID = ?"), {deptId}).toString();
}

// The department's balance as raised by SaveDeptTopUp. Topping up an account here does not lower
// it; SaveAccountTopUp works out what is left from the entries instead. A null balance reads as 0.
int TAccountStore::DeptSmsNum(const QString &deptId)
{
    return FDm.Scalar(QStringLiteral("SELECT coalesce(SmsNum, 0) FROM T_Dept WHERE DeptID = ?"), {deptId}).toInt();
}

// An empty originalId creates a department; otherwise the one with that code is changed, and its
// code may change too.
void TAccountStore::SaveDept(const TBoUser &u, const QString &originalId, const QVariantMap &values)
{
    RequireModule(u, MC_DeptManage);
    const QString id = values.value(QStringLiteral("DeptID")).toString().trimmed();
    if (id.isEmpty() || id.size() > 4) throw TBoRuleError(QStringLiteral("部门编码不能为空，且不能超过4位！"));
    // Both statements below bind these six values by position, so the order must match the column
    // order of the INSERT and of the UPDATE.
    const QVariantList v = {id, values.value(QStringLiteral("DeptName")), values.value(QStringLiteral("DeptEnumModule")),
                            values.value(QStringLiteral("ChatRoomNums"), 0), values.value(QStringLiteral("ChatManNums"), 0),
                            values.value(QStringLiteral("Notes"))};
    // Looked up only when the code is new or different, since an unchanged code would find the
    // department itself.
    if (originalId.isEmpty() || id != originalId) {
        if (FDm.Scalar(QStringLiteral("SELECT count(*) FROM T_Dept WHERE DeptID = ?"), {id}).toInt() > 0)
            throw TBoRuleError(QStringLiteral("该部门编码已存在！"));
    }
    if (originalId.isEmpty()) {
        // A new department starts with a message balance of 0. The UPDATE below leaves SmsNum out,
        // so editing a department does not disturb its balance.
        FDm.Exec(QStringLiteral("INSERT INTO T_Dept (DeptID, DeptName, DeptEnumModule, ChatRoomNums, ChatManNums, Notes, SmsNum)"
                                " VALUES (?, ?, ?, ?, ?, ?, 0)"),
                 v);
        return;
    }
    QVariantList p = v;
    // Seventh parameter, for the WHERE clause: the old code finds the row while the first
    // parameter sets the new one.
    p << originalId;
    if (FDm.Exec(QStringLiteral("UPDATE T_Dept SET DeptID = ?, DeptName = ?, DeptEnumModule = ?, ChatRoomNums = ?,"
                                " ChatManNums = ?, Notes = ? WHERE DeptID = ?"),
                 p)
        != 1)
        throw TBoRuleError(NothingChangedText());
}

int TAccountStore::DeleteDept(const TBoUser &u, const QString &deptId)
{
    RequireModule(u, MC_DeptManage);
    return FDm.Exec(QStringLiteral("DELETE FROM T_Dept WHERE DeptID = ?"), {deptId});
}

// Newest entries first; the higher PID wins when two have the same date.
TRowSet TAccountStore::DeptTopUps(const TBoUser &u, const QString &deptId)
{
    RequireModule(u, MC_DeptManage);
    return FDm.Select(QStringLiteral("SELECT PID, IDate, IDeptID, INums, IRemark FROM T_SmsManage_Dept WHERE IDeptID = ?"
                                     " ORDER BY IDate DESC, PID DESC"),
                      {deptId});
}

TRowSet TAccountStore::AccountTopUps(const TBoUser &u, const QString &operId)
{
    // The rights check follows the account here, not the department module as in DeptTopUps.
    ManagedAccount(u, operId);
    return FDm.Select(QStringLiteral("SELECT PID, IDate, IOperID, INums, IRemark FROM T_SmsManage_Operator"
                                     " WHERE lower(IOperID) = lower(?) ORDER BY IDate DESC, PID DESC"),
                      {operId});
}

TRowSet TAccountStore::TopUpLog(const TBoUser &u)
{
    TBoStatement st = TopUpLogStatement(u);
    st.Sql += QStringLiteral(" ORDER BY a.IDate DESC, a.PID DESC");
    return FDm.Select(st);
}

// The inner join drops entries whose account no longer exists. For a department's user it filters
// by the account's present department, so the earlier entries of an account that has moved are
// listed under the new one.
TBoStatement TAccountStore::TopUpLogStatement(const TBoUser &u) const
{
    RequireModule(u, MC_UserManage);
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT a.PID, a.IDate, a.IOperID, a.INums, a.IRemark FROM T_SmsManage_Operator a"
                            " JOIN t_operator b ON a.IOperID = b.OperID WHERE 1 = 1");
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND b.DeptID = ?"), {u.DeptID});
    return st;
}

// A pid of 0 adds a top-up, any other corrects that entry. Returns the PID of the entry in both
// cases.
qint64 TAccountStore::SaveDeptTopUp(const TBoUser &u, qint64 pid, const QString &deptId, int quantity, const QString &remark)
{
    RequireModule(u, MC_DeptManage);
    if (quantity <= 0) throw TBoRuleError(QStringLiteral("充值数量必须大于0！"));
    // A staff login moves balances only through the database's function.
    if (FDm.StaffLogin())
        return FDm.Scalar(QStringLiteral("SELECT bo_dept_topup(?, ?, ?, ?)"), {pid, deptId, quantity, remark}).toLongLong();
    qint64 id = pid;
    // The balance in T_Dept and the entry in T_SmsManage_Dept are changed in one transaction, so
    // that they move together.
    FDm.Transaction([&] {
        if (pid == 0) {
            // The balance comes first: if no department matches, the exception leaves before an
            // entry is written for it.
            if (FDm.Exec(QStringLiteral("UPDATE T_Dept SET SmsNum = coalesce(SmsNum, 0) + ? WHERE DeptID = ?"), {quantity, deptId}) != 1)
                throw TBoRuleError(NothingChangedText());
            id = FDm.Insert(QStringLiteral("INSERT INTO T_SmsManage_Dept (IDate, IDeptID, INums, IRemark) VALUES (?, ?, ?, ?)"),
                            {Now(), deptId, quantity, remark}, QStringLiteral("T_SmsManage_Dept"), QStringLiteral("PID"));
            return;
        }
        // The dialect's locking clause holds the entry, so its old quantity cannot change between
        // this read and the correction computed from it.
        const TRowSet old = FDm.Select(QStringLiteral("SELECT IDeptID, INums FROM T_SmsManage_Dept WHERE PID = ?")
                                           + FDm.Dialect().ForUpdate(),
                                       {pid});
        if (old.Count() == 0) throw TBoRuleError(NothingChangedText());
        // A correction goes to the department stored in the entry; the deptId argument is not used
        // for it.
        const QString dept = old.Rows[0][0].toString();
        // Only the difference is applied: correcting 100 to 70 gives -30, and the balance falls by
        // 30.
        const int delta = quantity - old.Rows[0][1].toInt();
        FDm.Exec(QStringLiteral("UPDATE T_SmsManage_Dept SET INums = ?, IRemark = ? WHERE PID = ?"), {quantity, remark, pid});
        FDm.Exec(QStringLiteral("UPDATE T_Dept SET SmsNum = coalesce(SmsNum, 0) + ? WHERE DeptID = ?"), {delta, dept});
    });
    return id;
}

int TAccountStore::DeleteDeptTopUp(const TBoUser &u, qint64 pid)
{
    RequireModule(u, MC_DeptManage);
    return FDm.Exec(QStringLiteral("DELETE FROM T_SmsManage_Dept WHERE PID = ?"), {pid});
}

// A pid of 0 adds a top-up, any other corrects an entry, which only the administrator may do. The
// department's quota limits the sum over all its accounts. Returns the PID of the entry.
qint64 TAccountStore::SaveAccountTopUp(const TBoUser &u, qint64 pid, const QString &operId, int quantity, const QString &remark)
{
    if (quantity <= 0) throw TBoRuleError(QStringLiteral("充值数量必须大于0！"));
    if (pid != 0 && !u.IsAdmin()) throw TBoRuleError(QStringLiteral("您没有权限进行此操作！"));
    // The check also supplies the account's department, whose quota applies.
    const QString dept = ManagedAccount(u, operId).first;
    // A staff login: the database's function checks the quota in its own
    // transaction (the same rules, the same messages).
    if (FDm.StaffLogin())
        return FDm.Scalar(QStringLiteral("SELECT bo_account_topup(?, ?, ?, ?)"), {pid, operId, quantity, remark}).toLongLong();
    qint64 id = pid;
    FDm.Transaction([&] {
        // The quota and the department's top-ups are read inside the
        // transaction, which holds the department row (or the database).
        const TRowSet q = FDm.Select(QStringLiteral("SELECT coalesce(SmsNum, 0) FROM T_Dept WHERE DeptID = ?")
                                         + FDm.Dialect().ForUpdate(),
                                     {dept});
        // A missing department row counts as a quota of 0.
        const qint64 quota = q.Count() ? q.Rows[0][0].toLongLong() : 0;
        // What the department has handed out is summed from the entries of the accounts that
        // belong to it now, so an account that changes department takes its top-ups along.
        const qint64 used = FDm.Scalar(QStringLiteral("SELECT coalesce(sum(a.INums), 0) FROM T_SmsManage_Operator a"
                                                      " JOIN t_operator b ON a.IOperID = b.OperID WHERE b.DeptID = ?"),
                                       {dept})
                                .toLongLong();
        qint64 old = 0;
        if (pid != 0) {
            // The entry must belong to the given account; otherwise the difference below would be
            // added to the wrong balance.
            const TRowSet r = FDm.Select(QStringLiteral("SELECT INums FROM T_SmsManage_Operator WHERE PID = ? AND lower(IOperID) = lower(?)"),
                                         {pid, operId});
            if (r.Count() == 0) throw TBoRuleError(NothingChangedText());
            old = r.Rows[0][0].toLongLong();
        }
        // The old quantity is taken out first because it is already part of used. With a quota of
        // 1000, 900 used and an entry of 200, a change to 250 gives 950 and passes, while 350
        // gives 1050 and is refused.
        if (used - old + quantity > quota) throw TBoRuleError(QStringLiteral("可用余额不足，请尽快充值！"));
        if (pid == 0)
            id = FDm.Insert(QStringLiteral("INSERT INTO T_SmsManage_Operator (IDate, IOperID, INums, IRemark) VALUES (?, ?, ?, ?)"),
                            {Now(), operId, quantity, remark}, QStringLiteral("T_SmsManage_Operator"), QStringLiteral("PID"));
        else
            FDm.Exec(QStringLiteral("UPDATE T_SmsManage_Operator SET INums = ?, IRemark = ? WHERE PID = ?"), {quantity, remark, pid});
        // old is 0 for a new entry, so the whole quantity is added; a correction from 200 to 250
        // adds 50. If no account row matches, the exception leaves the transaction.
        if (FDm.Exec(QStringLiteral("UPDATE t_operator SET SmsNum = coalesce(SmsNum, 0) + ? WHERE lower(OperID) = lower(?)"),
                     {quantity - old, operId})
            != 1)
            throw TBoRuleError(NothingChangedText());
    });
    return id;
}

int TAccountStore::DeleteAccountTopUp(const TBoUser &u, qint64 pid)
{
    // Same rule as for corrections in SaveAccountTopUp: once written, an account's top-up can be
    // altered or removed only by the administrator.
    if (!u.IsAdmin()) throw TBoRuleError(QStringLiteral("您没有权限进行此操作！"));
    return FDm.Exec(QStringLiteral("DELETE FROM T_SmsManage_Operator WHERE PID = ?"), {pid});
}

} // namespace kirune
