// Experts and the subscriptions between experts and accounts.
#include "backoffice/data/ExpertStore.h"

namespace kirune {

namespace {
// The fields SaveExpert may write. Column names in its statements come from this list, not from
// the caller's map, so an unknown key is ignored. No and Photo are left out: No identifies the
// row, and the photo is written by SetExpertPhoto.
const QStringList kExpertColumns = {
    QStringLiteral("operid"), QStringLiteral("DeptID"), QStringLiteral("ExpName"), QStringLiteral("Intro"),
    QStringLiteral("Sex"), QStringLiteral("IdCard"), QStringLiteral("Phone1"), QStringLiteral("Mobile1"),
    QStringLiteral("Birthday"), QStringLiteral("Age"), QStringLiteral("Addr"), QStringLiteral("TradeMethod"),
    QStringLiteral("TradeGoods"), QStringLiteral("RegDate"), QStringLiteral("Notes"), QStringLiteral("ExpCard")};
} // namespace

// Starts from a condition that is always true, so each filter can be added as " AND ..." in any
// combination. Each filter appends its text and its value together, which keeps the ? marks and
// Params in step.
TRowSet TExpertStore::Experts(const TBoUser &u, const TExpertFilter &f)
{
    RequireModule(u, MC_ExpertManage);
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT a.No, a.operid, a.DeptID, a.ExpName, a.Intro, a.Sex, a.IdCard, a.Phone1, a.Mobile1,"
                            " a.Birthday, a.Age, a.Addr, a.TradeMethod, a.TradeGoods, a.Photo, a.RegDate, a.Notes, a.ExpCard,"
                            " b.OperName AS opername FROM t_expert a LEFT JOIN t_operator b"
                            " ON a.DeptID = b.DeptID AND a.operid = b.OperID WHERE 1 = 1");
    // Users who are not administrators are held to their own department here; the Dept filter
    // further down is therefore read for administrators only.
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {u.DeptID});
    // The name tested is that of the joined account. An expert without a matching t_operator row
    // has a NULL name and drops out once this filter is set, although the LEFT JOIN keeps it
    // otherwise.
    if (!f.Name.trimmed().isEmpty())
        st.Sql += QStringLiteral(" AND ") + d.PrefixCondition(QStringLiteral("b.OperName"), f.Name.trimmed(), st.Params);
    if (f.Method >= 0) st.Add(QStringLiteral(" AND a.TradeMethod = ?"), {f.Method});
    // The pattern values are already in Params when this returns, so the text must follow before
    // any other value is added.
    const QString g = d.GoodsCondition(QStringLiteral("a.TradeGoods"), f.Goods, st.Params);
    if (!g.isEmpty()) st.Sql += QStringLiteral(" AND ") + g;
    if (!f.Dept.isEmpty() && u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {f.Dept});
    st.Sql += QStringLiteral(" ORDER BY a.DeptID, a.RegDate DESC");
    return FDm.Select(st);
}

// An empty map means that no row was found, either because the number is unknown or because the
// expert belongs to another department; the two cases are not told apart.
QVariantMap TExpertStore::Expert(const TBoUser &u, qint64 no)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT No, Photo, ") + kExpertColumns.join(QStringLiteral(", ")) + QStringLiteral(" FROM t_expert WHERE No = ?");
    st.Params << no;
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    const TRowSet r = FDm.Select(st);
    QVariantMap m;
    if (r.Count() == 0) return m;
    QStringList all = kExpertColumns;
    all << QStringLiteral("No") << QStringLiteral("Photo");
    for (const QString &c : all) m.insert(c, r.Value(0, c));
    return m;
}

// Inserts when no is 0, otherwise updates that row. Only the listed columns present in values are
// written, so on an update a missing key leaves its column as it was.
qint64 TExpertStore::SaveExpert(const TBoUser &u, qint64 no, QVariantMap values)
{
    RequireModule(u, MC_ExpertManage);
    // Replaces whatever department the caller sent, so a department user can neither create an
    // expert elsewhere nor move one away. The map is passed by value, so the caller's copy does
    // not change.
    if (!u.IsAdmin()) values.insert(QStringLiteral("DeptID"), u.DeptID);
    const TBoDialect &d = FDm.Dialect();
    QStringList cols;
    QVariantList params;
    for (const QString &c : kExpertColumns) {
        if (!values.contains(c)) continue;
        cols << c;
        const QVariant v = values.value(c);
        // Dates may arrive as QDate, QDateTime or text and are brought into the engine's form. A
        // text that cannot be read as a date becomes null.
        if (c == QLatin1String("Birthday") || c == QLatin1String("RegDate"))
            params << (v.typeId() == QMetaType::QDate ? d.DayStart(v.toDate()) : d.DateTimeValue(TBoDialect::ReadDateTime(v)));
        else params << v;
    }
    if (no == 0) {
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
        return FDm.Insert(QStringLiteral("INSERT INTO t_expert (%1) VALUES (%2)").arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                          params, QStringLiteral("t_expert"), QStringLiteral("No"));
    }
    QStringList sets;
    for (const QString &c : cols) sets << c + QStringLiteral(" = ?");
    TBoStatement st;
    st.Sql = QStringLiteral("UPDATE t_expert SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE No = ?");
    st.Params = params;
    // The values must follow the order of the ? marks: first the assignments, then the number,
    // then the department if it is added.
    st.Params << no;
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    // A number that does not exist and an expert of another department both match no row and end
    // in this error.
    if (FDm.Exec(st) != 1) throw TBoRuleError(NothingChangedText());
    return no;
}

// Returns the number of rows deleted. Unlike SaveExpert it does not throw when nothing matched, so
// the caller has to look for 0.
int TExpertStore::DeleteExpert(const TBoUser &u, qint64 no)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st{QStringLiteral("DELETE FROM t_expert WHERE No = ?"), {no}};
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    return FDm.Exec(st);
}

// Returns 0 when the expert is unknown or belongs to another department.
int TExpertStore::SetExpertPhoto(const TBoUser &u, qint64 no, const QString &photo)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st{QStringLiteral("UPDATE t_expert SET Photo = ? WHERE No = ?"), {photo, no}};
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    return FDm.Exec(st);
}

// Offers accounts of Type 2 that have no t_expert row yet. keepOperId is let through even if it
// has one, so the account already assigned to an expert being edited stays in the list.
TRowSet TExpertStore::ExpertAccountPickList(const TBoUser &u, const QString &deptId, const QString &keepOperId)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT a.OperID AS operid, a.OperName AS opername FROM t_operator a WHERE a.Type = 2 AND"
                            " (NOT EXISTS (SELECT 1 FROM t_expert b WHERE b.operid = a.OperID) OR a.OperID = ?)");
    st.Params << keepOperId;
    const QString dept = u.IsAdmin() ? deptId : u.DeptID;
    // An administrator with no department chosen sees all departments. For other users the
    // condition stays even if their department is empty, so an empty value cannot widen the list.
    if (!dept.isEmpty() || !u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {dept});
    st.Sql += QStringLiteral(" ORDER BY a.DeptID, a.OperID");
    return FDm.Select(st);
}

// Lists the Type 2 accounts of the given account's department, with a mark on those linked to it.
// The department comes from ManagedAccount, not from the user.
QList<TExpertStore::TRelItem> TExpertStore::ExpertsOfAccount(const TBoUser &u, const QString &account)
{
    const QString dept = ManagedAccount(u, account).first;
    // The custid test stands in the ON part so that experts without a link stay in the list. For
    // them b.custid is NULL, coalesce gives '0' and Linked becomes false; a link to account C7
    // gives 'C7' and true.
    const TRowSet r = FDm.Select(
        QStringLiteral("SELECT a.OperID, coalesce(a.OperName, '') || '（' || a.OperID || '）' ||"
                       " CASE WHEN coalesce(b.getsms, 0) = 0 THEN '【没有订阅短信指令】' ELSE '【已经订阅短信指令】' END,"
                       " coalesce(b.custid, '0') FROM t_operator a LEFT JOIN t_userrel b ON a.OperID = b.expertid"
                       " AND b.custid = ? WHERE a.Type = 2 AND a.DeptID = ? ORDER BY a.OperID"),
        {account, dept});
    QList<TRelItem> out;
    for (const auto &row : r.Rows) out.append({row[0].toString(), row[1].toString(), row[2].toString() != QLatin1String("0")});
    return out;
}

// The same query seen from the expert's side: custid and expertid change places, and the accounts
// listed are those of Type 1 and 4.
QList<TExpertStore::TRelItem> TExpertStore::AccountsOfExpert(const TBoUser &u, const QString &expert)
{
    const QString dept = ManagedAccount(u, expert).first;
    const TRowSet r = FDm.Select(
        QStringLiteral("SELECT a.OperID, coalesce(a.OperName, '') || '（' || a.OperID || '）' ||"
                       " CASE WHEN coalesce(b.getsms, 0) = 0 THEN '【没有订阅短信指令】' ELSE '【已经订阅短信指令】' END,"
                       " coalesce(b.expertid, '0') FROM t_operator a LEFT JOIN t_userrel b ON a.OperID = b.custid"
                       " AND b.expertid = ? WHERE a.Type IN (1, 4) AND a.DeptID = ? ORDER BY a.OperID"),
        {expert, dept});
    QList<TRelItem> out;
    for (const auto &row : r.Rows) out.append({row[0].toString(), row[1].toString(), row[2].toString() != QLatin1String("0")});
    return out;
}

// Replaces the links by deleting and inserting in one transaction, so a failure between the two
// steps does not leave the account without its links. With E1, E2, E3 listed and E1, E3 checked,
// three deletes and two inserts run and E2 is unlinked.
void TExpertStore::SaveExpertsOfAccount(const TBoUser &u, const QString &account, const QStringList &listed, const QStringList &checked)
{
    ManagedAccount(u, account);
    FDm.Transaction([&] {
        // Only the experts the dialog listed are touched.
        for (const QString &e : listed)
            FDm.Exec(QStringLiteral("DELETE FROM t_userrel WHERE custid = ? AND expertid = ?"), {account, e});
        // A checked id that was not listed is skipped, because its old row has not been deleted
        // and an insert could double it.
        for (const QString &e : checked)
            if (listed.contains(e))
                FDm.Exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES (?, ?, 0)"), {e, account});
    });
}

// Mirror of SaveExpertsOfAccount with the expert fixed; accounts linked to the expert but not
// listed keep their links.
void TExpertStore::SaveAccountsOfExpert(const TBoUser &u, const QString &expert, const QStringList &listed, const QStringList &checked)
{
    ManagedAccount(u, expert);
    FDm.Transaction([&] {
        for (const QString &c : listed)
            FDm.Exec(QStringLiteral("DELETE FROM t_userrel WHERE expertid = ? AND custid = ?"), {expert, c});
        for (const QString &c : checked)
            if (listed.contains(c))
                FDm.Exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES (?, ?, 0)"), {expert, c});
    });
}

// Changes an existing link only. Returns 0 when account and expert are not linked, and creates no
// row in that case.
int TExpertStore::SetGetSms(const TBoUser &u, const QString &account, const QString &expert, bool on)
{
    ManagedAccount(u, account);
    return FDm.Exec(QStringLiteral("UPDATE t_userrel SET getsms = ? WHERE custid = ? AND expertid = ?"), {on ? 1 : 0, account, expert});
}

} // namespace kirune
