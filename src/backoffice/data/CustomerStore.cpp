// Customers, follow-ups, the follow-up report and the adviser lookup.
#include "backoffice/data/CustomerStore.h"

#include "backoffice/data/Lookups.h"

namespace kirune {

namespace {

// Columns of t_customer that the customer form writes.
const QStringList kCustomerColumns = {
    QStringLiteral("OperID"), QStringLiteral("BOperID"), QStringLiteral("Property"), QStringLiteral("CustName"),
    QStringLiteral("Sex"), QStringLiteral("Trait"), QStringLiteral("IdCard"), QStringLiteral("Phone1"),
    QStringLiteral("Phone2"), QStringLiteral("Mobile1"), QStringLiteral("Mobile2"), QStringLiteral("Birthday"),
    QStringLiteral("Age"), QStringLiteral("Place"), QStringLiteral("Addr"), QStringLiteral("PNotes"),
    QStringLiteral("Corp"), QStringLiteral("CorpCustName"), QStringLiteral("CorpConName"), QStringLiteral("CorpAddr"),
    QStringLiteral("CorpPhone1"), QStringLiteral("CorpPhone2"), QStringLiteral("CorpMobile1"), QStringLiteral("CNotes"),
    QStringLiteral("TradeGoods"), QStringLiteral("Moneys"), QStringLiteral("TradeNotes"), QStringLiteral("RegDate"),
    QStringLiteral("OpenDate"), QStringLiteral("IfTrade"), QStringLiteral("IfZentavo"), QStringLiteral("IfCapiManage"),
    QStringLiteral("IfStock"), QStringLiteral("TradeMethod"), QStringLiteral("Mo"), QStringLiteral("MarketType"),
    QStringLiteral("qq")};
// SaveCustomer sends the values of these columns through dateParam and binds the others as they
// come. A date column has to stand in kCustomerColumns too, since the save loop walks that list.
const QStringList kCustomerDateColumns = {QStringLiteral("Birthday"), QStringLiteral("RegDate"), QStringLiteral("OpenDate")};

// An empty value becomes the dialect's form of a null QDateTime, a plain date becomes the start of
// its day, and anything else is read as a date with time by ReadDateTime.
QVariant dateParam(const TBoDialect &d, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) return d.DateTimeValue(QDateTime());
    // A plain date is stored in the same day-start form as the bounds of the date filters, so a
    // customer registered on the filter's end day still passes "RegDate <= ?".
    if (v.typeId() == QMetaType::QDate) return d.DayStart(v.toDate());
    return d.DateTimeValue(TBoDialect::ReadDateTime(v));
}

} // namespace

// The text and its parameters grow together: each condition adds its values at the moment it is
// appended, so the order of the appends is the order of the placeholders. Filters left unset add
// nothing. The result carries no ORDER BY, because CustomerList appends one, TCustomerPages takes
// the text apart and TotalsBySql nests it.
TBoStatement TCustomerStore::CustomerListStatement(const TBoUser &u, const TCustomerFilter &f) const
{
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    // TCustomerPages cuts this text at " FROM t_customer f " and throws unless it starts with
    // "SELECT " and has no placeholder before the cut. It also finds the follow-up count by its
    // exact spelling, so a change here must be matched by kTraceCount there. Both joins are inner:
    // a customer without an account row or an owner row is not listed. "WHERE 1 = 1" lets each
    // later condition start with AND.
    st.Sql = QStringLiteral(
        "SELECT (SELECT count(*) FROM t_custtrace c WHERE c.CustNo = f.No) AS tracenum,"
        " CASE WHEN f.OpenDate IS NULL THEN 0 ELSE 1 END AS state_open,"
        " CASE WHEN f.IfTrade = 1 THEN 1 ELSE 0 END AS state_trade,"
        " CASE WHEN f.IfZentavo = 1 THEN 1 ELSE 0 END AS state_zentavo,"
        " CASE WHEN coalesce(e.qq, '') = coalesce(f.qq, '') THEN 1 ELSE 0 END AS state_qq,"
        " CASE WHEN e.Mobile1 = f.Mobile1 THEN 1 ELSE 0 END AS state_mobile1,"
        " b.DeptID AS deptid, b.OperName AS bopername,"
        " f.No, f.OperID, f.BOperID, f.CustName, f.Mobile1, f.qq, f.Moneys, f.MarketType, f.Addr, f.Mo, f.PNotes,"
        " f.Sex, f.IfTrade, f.OpenDate, f.Age, f.Phone1, f.Birthday, f.IfZentavo, f.Corp, f.CorpCustName,"
        " f.CorpConName, f.CorpMobile1, f.CorpPhone1, f.CorpAddr, f.TradeGoods, f.TradeMethod, f.RegDate,"
        " f.Property, f.IfCapiManage, f.IfStock,"
        " e.logintimes AS logintimes, e.LoginDate AS logindate, e.IBTeach AS ibteach, e.VipSDate AS vipsdate,"
        " e.VipEDate AS vipedate"
        " FROM t_customer f JOIN t_operator e ON e.OperID = f.OperID JOIN t_operator b ON f.BOperID = b.OperID"
        " WHERE 1 = 1");
    // The scope tests alias b by default, which in this statement is the owner's row.
    st.Sql += CustomerScope(u, st.Params);
    // The owner filter narrows the scope and never widens it: a type 3 user who names an owner of
    // another department gets an empty list. For users who are not staff it is ignored.
    if (!f.Owner.isEmpty() && u.IsStaff()) st.Add(QStringLiteral(" AND f.BOperID = ?"), {f.Owner});
    const QString search = f.Search.trimmed();
    if (!search.isEmpty()) {
        // The parentheses around the four alternatives matter: AND binds tighter than OR, so
        // without them a match on the mobile number alone would list customers outside the user's
        // scope.
        st.Sql += QStringLiteral(" AND (") + d.PrefixCondition(QStringLiteral("f.CustName"), search, st.Params);
        st.Sql += QStringLiteral(" OR ") + d.PrefixCondition(QStringLiteral("f.Mobile1"), search, st.Params);
        st.Sql += QStringLiteral(" OR ") + d.PrefixCondition(QStringLiteral("f.OperID"), search, st.Params);
        st.Sql += QStringLiteral(" OR ") + d.PrefixCondition(QStringLiteral("f.qq"), search, st.Params) + QLatin1Char(')');
    }
    // The filter's State is the position in this array, so the order must agree with the values
    // callers pass. State 3 gives "f.IfZentavo = 1", state 2 tests the account's row instead of
    // the customer's, and -1 or 5 adds no condition.
    static const char *const states[] = {"f.IfTrade = 1", "f.IfCapiManage = 1", "e.IBTeach = 1", "f.IfZentavo = 1",
                                         "f.IfStock = 1"};
    if (f.State >= 0 && f.State < 5) st.Sql += QStringLiteral(" AND ") + QLatin1String(states[f.State]);
    if (!f.Goods.isEmpty()) {
        const QString g = d.GoodsCondition(QStringLiteral("f.TradeGoods"), f.Goods, st.Params);
        // The dialect may return no condition for the goods; a bare AND would then break the
        // statement.
        if (!g.isEmpty()) st.Sql += QStringLiteral(" AND ") + g;
    }
    // Both days must be valid for a date filter to apply, also for kind 5, which compares with the
    // end day alone.
    if (f.DateKind >= 0 && f.Start.isValid() && f.End.isValid()) {
        // Dates are days at 00:00; a time later on the end day is outside.
        const QVariant s = d.DayStart(f.Start), e = d.DayStart(f.End);
        switch (f.DateKind) {
        case 0: st.Add(QStringLiteral(" AND f.RegDate >= ? AND f.RegDate <= ?"), {s, e}); break;
        case 1: st.Add(QStringLiteral(" AND f.OpenDate >= ? AND f.OpenDate <= ?"), {s, e}); break;
        // The upper bound is the start of the following day and is itself excluded. From 1 May to
        // 3 May this reads ">= 1 May 00:00 and < 4 May 00:00", so a login at 23:59 on 3 May
        // counts. IN keeps a customer with several logins to one row.
        case 2:
            // Logins on any day from the start day to the end day, both included.
            st.Add(QStringLiteral(" AND f.OperID IN (SELECT l.operid FROM t_login_log l"
                                  " WHERE l.UpLoginDate >= ? AND l.UpLoginDate < ?)"),
                   {s, d.DayStart(f.End.addDays(1))});
            break;
        case 3: st.Add(QStringLiteral(" AND e.VipSDate >= ? AND e.VipSDate <= ?"), {s, e}); break;
        case 4: st.Add(QStringLiteral(" AND e.VipEDate >= ? AND e.VipEDate <= ?"), {s, e}); break;
        // An account without a LoginDate is not found by this, since a comparison with NULL is
        // never true.
        case 5: st.Add(QStringLiteral(" AND e.LoginDate < ?"), {e}); break;
        default: break;
        }
    }
    // Negative means no filter here and for Kind and Class below; 0 is a real value to search for.
    if (f.Contact >= 0) st.Add(QStringLiteral(" AND f.Mo = ?"), {f.Contact});
    // Operator 0 needs both amounts and includes them: 100 and 500 keep customers with exactly 100
    // or 500, while 500 and 100 match nobody. Operators 1 to 3 use Funds2 alone. A missing amount
    // drops the condition.
    switch (f.FundsOp) {
    case 0:
        if (f.Funds1 && f.Funds2) st.Add(QStringLiteral(" AND f.Moneys BETWEEN ? AND ?"), {*f.Funds1, *f.Funds2});
        break;
    case 1:
        if (f.Funds2) st.Add(QStringLiteral(" AND f.Moneys > ?"), {*f.Funds2});
        break;
    case 2:
        if (f.Funds2) st.Add(QStringLiteral(" AND f.Moneys < ?"), {*f.Funds2});
        break;
    case 3:
        if (f.Funds2) st.Add(QStringLiteral(" AND f.Moneys = ?"), {*f.Funds2});
        break;
    default: break;
    }
    if (f.Kind >= 0) st.Add(QStringLiteral(" AND f.Property = ?"), {f.Kind});
    if (f.Class >= 0) st.Add(QStringLiteral(" AND f.MarketType = ?"), {f.Class});
    // The department is that of the owner's account, not the DeptID stored in the customer record.
    if (!f.Dept.isEmpty() && u.IsAdmin()) st.Add(QStringLiteral(" AND b.DeptID = ?"), {f.Dept});
    return st;
}

// The same leading order as the default keys in TCustomerPages, which add f.No to make it unique.
// Here rows equal in all three columns come in no fixed order, so it does not suit reading by
// pages.
QString TCustomerStore::CustomerListOrder()
{
    return QStringLiteral(" ORDER BY b.DeptID, f.BOperID, f.RegDate DESC");
}

TRowSet TCustomerStore::CustomerList(const TBoUser &u, const TCustomerFilter &f)
{
    TBoStatement st = CustomerListStatement(u, f);
    st.Sql += CustomerListOrder();
    return FDm.Select(st);
}

// Counts over rows already read, without another query. Columns are looked up by name, and one
// that is absent leaves its figures at 0.
TCustomerTotals TCustomerStore::Totals(const TRowSet &rows)
{
    TCustomerTotals t;
    t.Rows = rows.Count();
    const int money = rows.IndexOf(QStringLiteral("Moneys")), open = rows.IndexOf(QStringLiteral("state_open")),
              key = rows.IndexOf(QStringLiteral("state_zentavo")), trade = rows.IndexOf(QStringLiteral("state_trade"));
    for (const QVector<QVariant> &r : rows.Rows) {
        if (money >= 0) t.Moneys += r[money].toLongLong();
        // Each row counts as either opened or not opened, so the two add up to Rows. Key and
        // Trading are counted independently and may overlap with both.
        if (open >= 0) (r[open].toInt() == 1 ? t.Opened : t.NotOpened)++;
        if (key >= 0 && r[key].toInt() == 1) t.Key++;
        if (trade >= 0 && r[trade].toInt() == 1) t.Trading++;
    }
    return t;
}

// Takes the same figures as Totals from the database. The list must come without bound values
// missing and should select Moneys and the state columns under the names CustomerListStatement
// gives them, because the outer queries refer to those names.
TCustomerTotals TCustomerStore::TotalsBySql(const TBoStatement &list)
{
    TBoStatement st;
    const QString q = list.Sql;
    st.Sql = QStringLiteral("SELECT (SELECT count(*) FROM (%1) a0) AS rowstotal,"
                            " (SELECT sum(Moneys) FROM (%1) a) AS moneystotal,"
                            " (SELECT count(*) FROM (%1) b WHERE state_open = 0) AS state_tracetotal,"
                            " (SELECT count(*) FROM (%1) c WHERE state_zentavo = 1) AS state_zentavototal,"
                            " (SELECT count(*) FROM (%1) d WHERE state_open = 1) AS state_opentotal,"
                            " (SELECT count(*) FROM (%1) e WHERE state_trade = 1) AS state_tradetotal")
                 .arg(q);
    // The list's text stands six times in the statement, so its values are bound six times in the
    // same order: a list with 3 parameters needs 18 here.
    for (int i = 0; i < 6; ++i) st.Params += list.Params;
    const TRowSet r = FDm.Select(st);
    TCustomerTotals t;
    if (r.Count() == 0) return t;
    t.Rows = r.Rows[0][0].toInt();
    // The sum over an empty list is NULL, which toLongLong turns into 0.
    t.Moneys = r.Rows[0][1].toLongLong();
    t.NotOpened = r.Rows[0][2].toInt();
    t.Key = r.Rows[0][3].toInt();
    t.Opened = r.Rows[0][4].toInt();
    t.Trading = r.Rows[0][5].toInt();
    return t;
}

// Returns an empty map both when the record is gone and when it lies outside the user's scope.
// SaveCustomer relies on this to refuse an edit, so a caller cannot tell the two cases apart.
QVariantMap TCustomerStore::Customer(const TBoUser &u, qint64 no)
{
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT No, DeptID, ") + kCustomerColumns.join(QStringLiteral(", "))
             + QStringLiteral(" FROM t_customer WHERE No = ? AND ");
    st.Params << no;
    st.Sql += ScopedCustomerNos(u, st.Params);
    const TRowSet r = FDm.Select(st);
    QVariantMap m;
    if (r.Count() == 0) return m;
    for (int i = 0; i < r.Fields.size(); ++i) m.insert(r.Fields[i], r.Rows[0][i]);
    // Field names as the client spells them, whatever case the engine gives.
    QVariantMap out;
    QStringList all = kCustomerColumns;
    // DeptID is not a column the form writes, but SaveCustomer needs the current one when only the
    // account changes.
    all << QStringLiteral("No") << QStringLiteral("DeptID");
    for (const QString &c : all) out.insert(c, r.Value(0, c));
    return out;
}

// A missing key and an empty text are refused alike. For an existing record nothing is checked, as
// a save may leave the account out.
std::optional<TBoRuleBreak> TCustomerStore::CheckCustomer(qint64 no, const QVariantMap &values)
{
    // The list shows a customer through its account: a new record needs one.
    if (no == 0 && values.value(QStringLiteral("OperID")).toString().isEmpty())
        return TBoRuleBreak{QStringLiteral("OperID"), QStringLiteral("CTA账号不能为空！")};
    return std::nullopt;
}

// Works on its own copy of the values and prunes it: fields the user may not set and an unchanged
// owner or account are taken out, so that whatever is left of these two is a real change and has
// been checked against the pick lists. Only then is the record written, together with its
// account's department. Returns the record's number, the new one when no is 0.
qint64 TCustomerStore::SaveCustomer(const TBoUser &u, qint64 no, QVariantMap values)
{
    const TBoDialect &d = FDm.Dialect();
    if (no == 0) RequireStaff(u);
    if (const auto broken = CheckCustomer(no, values)) throw TBoRuleError(broken->Text);
    // This has to come before the owner check below: OwnerPickList is empty for these users, so a
    // differing owner left in the values would make the whole save fail instead of being ignored.
    if (!u.IsStaff()) {
        // Other users edit the customers in their scope, but neither the
        // account nor the owner of the record.
        values.remove(QStringLiteral("OperID"));
        values.remove(QStringLiteral("BOperID"));
    }
    // Read through the user's scope, so this is also the check that the user may edit the record
    // at all.
    const QVariantMap current = no != 0 ? Customer(u, no) : QVariantMap();
    if (no != 0 && current.isEmpty()) throw TBoRuleError(NothingChangedText());
    bool writeDept = false;
    QString ownerDept;
    const QString owner = values.value(QStringLiteral("BOperID")).toString();
    if (values.contains(QStringLiteral("BOperID"))) {
        // An unchanged owner is dropped without a look at the pick list, so a record can still be
        // saved after its owner has stopped being one the user may pick.
        if (no != 0 && owner == current.value(QStringLiteral("BOperID")).toString()) {
            values.remove(QStringLiteral("BOperID"));
        } else {
            // The owner must be one the user may pick.
            bool found = false;
            // Relies on the column order of OwnerPickList: 0 is the account, 2 its department.
            for (const auto &r : OwnerPickList(u).Rows)
                if (r[0].toString() == owner) {
                    found = true;
                    ownerDept = r[2].toString();
                }
            if (!found) throw TBoRuleError(QStringLiteral("所属人员不在您的权限范围内！"));
            writeDept = true;
        }
    }
    if (values.contains(QStringLiteral("OperID"))) {
        const QString account = values.value(QStringLiteral("OperID")).toString();
        const QString keep = current.value(QStringLiteral("OperID")).toString();
        // The record's own account is in use, by this very record, and so would not be found among
        // the free accounts; it has to be recognised before the list is searched. The comparison
        // is exact, so a change of case alone counts as a new account.
        if (no != 0 && account == keep) {
            values.remove(QStringLiteral("OperID"));
        } else {
            bool found = false;
            for (const auto &r : CustomerAccountPickList(u).Rows)
                if (r[0].toString() == account) found = true;
            if (!found) throw TBoRuleError(QStringLiteral("CTA账号不可用（已有客户资料或不在您的部门）！"));
        }
    }
    QStringList cols;
    QVariantList params;
    // Column names come from the fixed list and never from the map's keys, so an unknown key is
    // ignored and cannot reach the SQL text. A column and its value are added in the same pass,
    // which keeps the two lists aligned.
    for (const QString &c : kCustomerColumns) {
        if (!values.contains(c)) continue;
        cols << c;
        const QVariant v = values.value(c);
        params << (kCustomerDateColumns.contains(c) ? dateParam(d, v) : v);
    }
    // The record's department is taken from the new owner and not from the form, so the two cannot
    // drift apart here.
    if (writeDept) {
        cols << QStringLiteral("DeptID");
        params << ownerDept;
    }
    // A new owner or a new account: the account follows the record's department.
    const bool moveAccount = writeDept || values.contains(QStringLiteral("OperID"));
    // After the pruning above, values holds the account only if it is new; otherwise the current
    // one applies.
    const QString account = values.value(QStringLiteral("OperID"), current.value(QStringLiteral("OperID"))).toString();
    // With a new account but the same owner this is the department already on the record. For a
    // new record without an owner it is empty, and MoveCustomerAccount then does nothing.
    const QString dept = writeDept ? ownerDept : current.value(QStringLiteral("DeptID")).toString();
    if (no == 0) {
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
        qint64 added = 0;
        // One transaction for both writes, so that a record is not left behind with its account in
        // another department.
        FDm.Transaction([&] {
            added = FDm.Insert(QStringLiteral("INSERT INTO t_customer (%1) VALUES (%2)").arg(cols.join(QStringLiteral(", ")),
                                                                                             marks.join(QStringLiteral(", "))),
                               params, QStringLiteral("t_customer"), QStringLiteral("No"));
            if (moveAccount) MoveCustomerAccount(account, dept);
        });
        return added;
    }
    // With nothing to set, the UPDATE would have an empty SET list. No account move is skipped by
    // this, because a new owner or account would have added a column.
    if (cols.isEmpty()) return no;
    QStringList sets;
    for (const QString &c : cols) sets << c + QStringLiteral(" = ?");
    TBoStatement st;
    st.Sql = QStringLiteral("UPDATE t_customer SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE No = ? AND ");
    // Values follow the text: the SET values, the number, then the scope's. Two columns saved by a
    // type 1 user bind six values: both column values, No, OperID twice and DeptID.
    st.Params = params;
    st.Params << no;
    st.Sql += ScopedCustomerNos(u, st.Params);
    FDm.Transaction([&] {
        // The scope is tested again in the write itself, as the record may have been deleted or
        // reassigned since it was read. The exception leaves the transaction before the account is
        // touched.
        if (FDm.Exec(st) != 1) throw TBoRuleError(NothingChangedText());
        if (moveAccount) MoveCustomerAccount(account, dept);
    });
    return no;
}

// Meant to run inside the caller's transaction, right after the customer row is written.
void TCustomerStore::MoveCustomerAccount(const QString &account, const QString &dept)
{
    // The account's own row decides which department's staff see the
    // customer in the list and its login log: it goes where the record goes.
    if (account.isEmpty() || dept.isEmpty()) return;
    // Touches customer accounts (type 1) only, so a staff account is never moved. coalesce makes
    // an account without a department count as different; one already in place is not written
    // again. That no row matches is normal and not an error.
    FDm.Exec(QStringLiteral("UPDATE t_operator SET DeptID = ? WHERE Type = 1 AND lower(OperID) = lower(?) AND coalesce(DeptID, '') <> ?"),
             {dept, account, dept});
}

// Numbers that are gone or outside the scope are passed over without an error, so the result can
// be smaller than the list: three numbers with one out of scope give 2. A number given twice is
// counted once.
int TCustomerStore::DeleteCustomers(const TBoUser &u, const QList<qint64> &nos)
{
    RequireStaff(u);
    int deleted = 0;
    FDm.Transaction([&] {
        for (qint64 no : nos) {
            // The follow-ups first: once the customer is gone, a database
            // that shows follow-ups only of visible customers hides them.
            TBoStatement traces;
            // The follow-ups are limited by the same scope as the customer, so those of a customer
            // that may not be deleted stay as well.
            traces.Sql = QStringLiteral("DELETE FROM t_custtrace WHERE CustNo = ? AND CustNo IN (SELECT No FROM t_customer WHERE ");
            traces.Params << no;
            traces.Sql += ScopedCustomerNos(u, traces.Params) + QLatin1Char(')');
            FDm.Exec(traces);
            TBoStatement st;
            st.Sql = QStringLiteral("DELETE FROM t_customer WHERE No = ? AND ");
            st.Params << no;
            st.Sql += ScopedCustomerNos(u, st.Params);
            if (FDm.Exec(st) == 1) ++deleted;
        }
    });
    return deleted;
}

// The new owner is checked once before anything is written; after that, customers outside the
// scope are skipped and the count of changed records is returned.
int TCustomerStore::ChangeOwner(const TBoUser &u, const QList<qint64> &nos, const QString &owner)
{
    RequireStaff(u);
    QString ownerDept;
    bool found = false;
    for (const auto &r : OwnerPickList(u).Rows)
        if (r[0].toString() == owner) {
            found = true;
            ownerDept = r[2].toString();
        }
    if (!found) throw TBoRuleError(QStringLiteral("所属人员不在您的权限范围内！"));
    int changed = 0;
    FDm.Transaction([&] {
        for (qint64 no : nos) {
            TBoStatement st;
            // Owner and department are written together, the same rule SaveCustomer follows for a
            // new owner.
            st.Sql = QStringLiteral("UPDATE t_customer SET BOperID = ?, DeptID = ? WHERE No = ? AND ");
            st.Params << owner << ownerDept << no;
            st.Sql += ScopedCustomerNos(u, st.Params);
            if (FDm.Exec(st) != 1) continue;
            ++changed;
            // The account is not among the arguments and is read from the record just changed. If
            // it is empty, nothing is moved.
            MoveCustomerAccount(FDm.Scalar(QStringLiteral("SELECT OperID FROM t_customer WHERE No = ?"), {no}).toString(), ownerDept);
        }
    });
    return changed;
}

// Serves the picker and also the owner checks in SaveCustomer and ChangeOwner, which read the
// columns by position, so their order must stay. The administrator may pick any account that is
// not of type 1; a type 3 user only those of the own department, without administrators.
TRowSet TCustomerStore::OwnerPickList(const TBoUser &u)
{
    if (u.IsAdmin())
        return FDm.Select(QStringLiteral("SELECT OperID AS operid, OperName AS opername, DeptID AS deptid FROM t_operator"
                                         " WHERE Type <> 1\nORDER BY DeptID, OperID"));
    if (u.Type == 3)
        return FDm.Select(QStringLiteral("SELECT OperID AS operid, OperName AS opername, DeptID AS deptid FROM t_operator"
                                         " WHERE Type <> 1 AND Type <> 99 AND DeptID = ?\nORDER BY DeptID, OperID"),
                          {u.DeptID});
    // Other users get no rows, and so no owner passes the checks built on this list.
    return {};
}

// keepOperId names an account to offer even though it is in use, such as that of the record being
// edited. It must still be of type 1 and, except for the administrator, in the user's department.
TRowSet TCustomerStore::CustomerAccountPickList(const TBoUser &u, const QString &keepOperId)
{
    // The administrator has no department of its own and picks from all.
    // An account is free when no customer record uses it, in any department:
    // a staff login sees only its own scope's records, so the database
    // answers for all of them.
    TBoStatement st;
    if (FDm.StaffLogin())
        st.Sql = QStringLiteral("SELECT a.OperID AS operid, a.OperName AS opername FROM t_operator a WHERE a.Type = 1 AND"
                                " (a.OperID IN (SELECT bo_free_customer_accounts()) OR a.OperID = ?)");
    else
        st.Sql = QStringLiteral("SELECT a.OperID AS operid, a.OperName AS opername FROM t_operator a WHERE a.Type = 1 AND"
                                " (NOT EXISTS (SELECT 1 FROM t_customer b WHERE lower(b.OperID) = lower(a.OperID)) OR a.OperID = ?)");
    // Both variants above hold exactly one placeholder, for this value, and it comes before that
    // of the department.
    st.Params << keepOperId;
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {u.DeptID});
    st.Sql += QStringLiteral(" ORDER BY a.DeptID, a.OperID");
    return FDm.Select(st);
}

// A customer outside the user's scope gives an empty result, not an error.
TRowSet TCustomerStore::Traces(const TBoUser &u, qint64 custNo)
{
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT No, CustNo, tracedate, tracecont FROM t_custtrace WHERE CustNo = ? AND CustNo IN "
                            "(SELECT f.No FROM t_customer f JOIN t_operator b ON f.BOperID = b.OperID WHERE f.No = ?");
    // The number is bound twice, for the outer condition and inside the subquery, ahead of the
    // scope's values.
    st.Params << custNo << custNo;
    st.Sql += CustomerScope(u, st.Params) + QStringLiteral(")\nORDER BY tracedate DESC");
    return FDm.Select(st);
}

// The day is checked first, so with both missing the form goes to the date. Content of blanks
// alone is refused, but the text itself is stored untrimmed by SaveTrace.
std::optional<TBoRuleBreak> TCustomerStore::CheckTrace(const QDate &day, const QString &content)
{
    if (!day.isValid()) return TBoRuleBreak{QStringLiteral("tracedate"), QStringLiteral("跟进日期必须填写！")};
    if (content.trimmed().isEmpty()) return TBoRuleBreak{QStringLiteral("tracecont"), QStringLiteral("跟进内容必须填写！")};
    return std::nullopt;
}

// Checks the values, then that the customer is in the user's scope, and only then writes. A
// traceNo of 0 adds a follow-up; any other changes that one and is returned as it came.
qint64 TCustomerStore::SaveTrace(const TBoUser &u, qint64 custNo, qint64 traceNo, const QDate &day, const QString &content)
{
    if (const auto broken = CheckTrace(day, content)) throw TBoRuleError(broken->Text);
    QVariantList p;
    const QString scope = ScopedCustomerNos(u, p);
    // The scope has filled the list already, but the customer's placeholder stands before it in
    // the text. For a type 3 user the list goes from DeptID to custNo, DeptID.
    p.prepend(custNo);
    // The insert and the update below do not carry the scope themselves, so this count is what
    // keeps both within it.
    if (FDm.Scalar(QStringLiteral("SELECT count(*) FROM t_customer WHERE No = ? AND ") + scope, p).toInt() != 1)
        throw TBoRuleError(NothingChangedText());
    const QVariant date = FDm.Dialect().DayStart(day);
    if (traceNo == 0)
        return FDm.Insert(QStringLiteral("INSERT INTO t_custtrace (CustNo, tracedate, tracecont) VALUES (?, ?, ?)"),
                          {custNo, date, content}, QStringLiteral("t_custtrace"), QStringLiteral("No"));
    // The scope was checked for custNo, so the follow-up must belong to that customer. Without the
    // second condition, the number of another customer's follow-up would be changed as well.
    if (FDm.Exec(QStringLiteral("UPDATE t_custtrace SET tracedate = ?, tracecont = ? WHERE No = ? AND CustNo = ?"),
                 {date, content, traceNo, custNo})
        != 1)
        throw TBoRuleError(NothingChangedText());
    return traceNo;
}

// The customer is not passed in, so the scope is tested through the follow-up's own CustNo.
// Returns 0, without throwing, when the follow-up is gone or out of reach.
int TCustomerStore::DeleteTrace(const TBoUser &u, qint64 traceNo)
{
    TBoStatement st;
    st.Sql = QStringLiteral("DELETE FROM t_custtrace WHERE No = ? AND CustNo IN (SELECT f.No FROM t_customer f"
                            " JOIN t_operator b ON f.BOperID = b.OperID WHERE 1 = 1");
    st.Params << traceNo;
    st.Sql += CustomerScope(u, st.Params) + QLatin1Char(')');
    return FDm.Exec(st);
}

TRowSet TCustomerStore::TraceReport(const TBoUser &u, const QString &owner, const QString &dept)
{
    TBoStatement st = TraceReportStatement(u, owner, dept);
    // custname is the composed column of the select list, so company customers sort by the
    // combined text.
    st.Sql += QStringLiteral(" ORDER BY a.tracedate DESC, custname ASC");
    return FDm.Select(st);
}

TBoStatement TCustomerStore::TraceReportStatement(const TBoUser &u, const QString &owner, const QString &dept) const
{
    TBoStatement st;
    // A customer with Property 0 shows the plain name and mobile number; others get the company's
    // data added, so name A and company B read "A【企业名称】：B". coalesce is needed because joining
    // text with NULL gives NULL and would blank the whole column.
    st.Sql = QStringLiteral(
        "SELECT b.MarketType AS markettype, a.No AS no, a.CustNo AS custno, c.OperID AS operid, c.OperName AS opername,"
        " CASE WHEN b.Property = 0 THEN b.Mobile1 ELSE coalesce(b.Mobile1, '') || '【企业联系人手机】：' ||"
        " coalesce(b.CorpMobile1, '') END AS mobile1, c.DeptID AS deptid,"
        " CASE WHEN b.Property = 0 THEN b.CustName ELSE coalesce(b.CustName, '') || '【企业名称】：' ||"
        " coalesce(b.Corp, '') END AS custname, a.tracedate AS tracedate, a.tracecont AS tracecont"
        " FROM t_custtrace a JOIN t_customer b ON %1 = b.No JOIN t_operator c ON b.BOperID = c.OperID WHERE 1 = 1");
    // SQLite would walk the customers and sort every follow-up for the first
    // page; "+" keeps it from joining through the follow-ups' customer index,
    // so it reads them newest first from the date index, the report's order.
    st.Sql = st.Sql.arg(FDm.Dialect().IsPostgres() ? QStringLiteral("a.CustNo") : QStringLiteral("+a.CustNo"));
    // The owner is alias c in this statement; the default b would put the scope on the customer's
    // row.
    st.Sql += CustomerScope(u, st.Params, QStringLiteral("c"));
    if (!owner.isEmpty() && u.IsStaff()) st.Add(QStringLiteral(" AND b.BOperID = ?"), {owner});
    if (!dept.isEmpty() && u.IsAdmin()) st.Add(QStringLiteral(" AND c.DeptID = ?"), {dept});
    return st;
}

// Finds the customer by account, ignoring case, and not by record number. An unknown account still
// gives the full text, with empty brackets and funds of 0.
QString TCustomerStore::AdviserText(const TBoUser &u, const QString &customerId)
{
    RequireStaff(u);
    // The left join keeps a customer whose owner has no account row; the name is then empty while
    // the owner's id is still shown.
    const TRowSet r = FDm.Select(QStringLiteral("SELECT c.BOperID, o.OperName, c.MarketType, coalesce(c.Moneys, 0)"
                                                " FROM t_customer c LEFT JOIN t_operator o ON o.OperID = c.BOperID"
                                                " WHERE lower(c.OperID) = lower(?)"),
                                 {customerId});
    QString id, name, cls;
    qint64 funds = 0;
    if (r.Count() > 0) {
        id = r.Rows[0][0].toString();
        name = r.Rows[0][1].toString();
        cls = LookupGetText(LK_Class, r.Rows[0][2]);
        funds = r.Rows[0][3].toLongLong();
    }
    return QStringLiteral("市场类型：【") + cls + QStringLiteral("】  财富顾问：") + name + QStringLiteral("【") + id
           + QStringLiteral("】") + QStringLiteral("  资金量") + QStringLiteral("【") + QString::number(funds)
           + QStringLiteral("】");
}

} // namespace kirune
