// Experts, subscriptions, login logs, the login chart, the course schedule and
// the goods dictionary.
#include "backoffice/data/BoData.h"

#include "settings/LoginContext.h"

namespace kirune {

namespace {
// Shared by reading and saving an expert. SaveExpert stores nothing outside this list, and the
// names go into the SQL text as they stand. No is missing because it is the key, Photo because
// SetExpertPhoto writes it.
const QStringList kExpertColumns = {
    QStringLiteral("operid"), QStringLiteral("DeptID"), QStringLiteral("ExpName"), QStringLiteral("Intro"),
    QStringLiteral("Sex"), QStringLiteral("IdCard"), QStringLiteral("Phone1"), QStringLiteral("Mobile1"),
    QStringLiteral("Birthday"), QStringLiteral("Age"), QStringLiteral("Addr"), QStringLiteral("TradeMethod"),
    QStringLiteral("TradeGoods"), QStringLiteral("RegDate"), QStringLiteral("Notes"), QStringLiteral("ExpCard")};
} // namespace

// ------------------------------------------------------------ experts
TRowSet TBoData::Experts(const TBoUser &u, const TExpertFilter &f)
{
    RequireModule(u, MC_ExpertManage);
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT a.No, a.operid, a.DeptID, a.ExpName, a.Intro, a.Sex, a.IdCard, a.Phone1, a.Mobile1,"
                            " a.Birthday, a.Age, a.Addr, a.TradeMethod, a.TradeGoods, a.Photo, a.RegDate, a.Notes, a.ExpCard,"
                            " b.OperName AS opername FROM t_expert a LEFT JOIN t_operator b"
                            " ON a.DeptID = b.DeptID AND a.operid = b.OperID WHERE 1 = 1");
    // Everybody but an admin is held to the own department; the department filter further down
    // counts for admins alone.
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {u.DeptID});
    if (!f.Name.trimmed().isEmpty())
        st.Sql += QStringLiteral(" AND ") + d.PrefixCondition(QStringLiteral("b.OperName"), f.Name.trimmed(), st.Params);
    if (f.Method >= 0) st.Add(QStringLiteral(" AND a.TradeMethod = ?"), {f.Method});
    // The values are bound by position, so the condition has to be joined to the text in the same
    // order in which its values enter st.Params.
    const QString g = d.GoodsCondition(QStringLiteral("a.TradeGoods"), f.Goods, st.Params);
    if (!g.isEmpty()) st.Sql += QStringLiteral(" AND ") + g;
    if (!f.Dept.isEmpty() && u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {f.Dept});
    st.Sql += QStringLiteral(" ORDER BY a.DeptID, a.RegDate DESC");
    return FDm.Select(st);
}

QVariantMap TBoData::Expert(const TBoUser &u, qint64 no)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT No, Photo, ") + kExpertColumns.join(QStringLiteral(", ")) + QStringLiteral(" FROM t_expert WHERE No = ?");
    st.Params << no;
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    const TRowSet r = FDm.Select(st);
    QVariantMap m;
    // The map is empty for an unknown No and equally for an expert of another department; the
    // caller cannot tell the two apart.
    if (r.Count() == 0) return m;
    QStringList all = kExpertColumns;
    all << QStringLiteral("No") << QStringLiteral("Photo");
    for (const QString &c : all) m.insert(c, r.Value(0, c));
    return m;
}

qint64 TBoData::SaveExpert(const TBoUser &u, qint64 no, QVariantMap values)
{
    RequireModule(u, MC_ExpertManage);
    // For a non-admin the department is overwritten with the own one, whatever the caller passed.
    // The map is a copy, so the caller's stays as it was.
    if (!u.IsAdmin()) values.insert(QStringLiteral("DeptID"), u.DeptID);
    const TBoDialect &d = FDm.Dialect();
    QStringList cols;
    QVariantList params;
    // Walking the fixed list instead of the map keeps unknown names out of the SQL and keeps cols
    // and params in step. A column missing from the map is left alone by an update.
    for (const QString &c : kExpertColumns) {
        if (!values.contains(c)) continue;
        cols << c;
        const QVariant v = values.value(c);
        // A plain date is stored as the start of its day; any other value is first read as a date
        // with time.
        if (c == QLatin1String("Birthday") || c == QLatin1String("RegDate"))
            params << (v.typeId() == QMetaType::QDate ? d.DayStart(v.toDate()) : d.DateTimeValue(TBoDialect::ReadDateTime(v)));
        else params << v;
    }
    // No 0 asks for a new expert. There is one mark per column, so two columns give VALUES (?, ?).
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
    st.Params << no;
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    // The key and, for a non-admin, the department must both match. A record that is gone or
    // belongs elsewhere raises the rule error instead of passing for a save.
    if (FDm.Exec(st) != 1) throw TBoRuleError(NothingChangedText());
    return no;
}

int TBoData::DeleteExpert(const TBoUser &u, qint64 no)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st{QStringLiteral("DELETE FROM t_expert WHERE No = ?"), {no}};
    // Here an expert of another department simply matches no row, so the result is 0 and not an
    // error as in SaveExpert.
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    return FDm.Exec(st);
}

int TBoData::SetExpertPhoto(const TBoUser &u, qint64 no, const QString &photo)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st{QStringLiteral("UPDATE t_expert SET Photo = ? WHERE No = ?"), {photo, no}};
    if (!u.IsAdmin()) st.Add(QStringLiteral(" AND DeptID = ?"), {u.DeptID});
    return FDm.Exec(st);
}

TRowSet TBoData::ExpertAccountPickList(const TBoUser &u, const QString &deptId, const QString &keepOperId)
{
    RequireModule(u, MC_ExpertManage);
    TBoStatement st;
    // Offers type 2 accounts that no expert record uses yet. keepOperId is let through as well, so
    // the account already tied to the expert being edited stays in the list; it still has to be of
    // type 2 and pass the department condition.
    st.Sql = QStringLiteral("SELECT a.OperID AS operid, a.OperName AS opername FROM t_operator a WHERE a.Type = 2 AND"
                            " (NOT EXISTS (SELECT 1 FROM t_expert b WHERE b.operid = a.OperID) OR a.OperID = ?)");
    st.Params << keepOperId;
    const QString dept = u.IsAdmin() ? deptId : u.DeptID;
    // An empty department opens the whole list to an admin only. A non-admin gets the condition
    // even when the own DeptID is empty.
    if (!dept.isEmpty() || !u.IsAdmin()) st.Add(QStringLiteral(" AND a.DeptID = ?"), {dept});
    st.Sql += QStringLiteral(" ORDER BY a.DeptID, a.OperID");
    return FDm.Select(st);
}

QList<TBoData::TRelItem> TBoData::ExpertsOfAccount(const TBoUser &u, const QString &account)
{
    const QString dept = ManagedAccount(u, account).first;
    // The left join keeps experts without a relation: their custid is NULL, turns into '0' and
    // gives false as the item's third value, while a joined row gives true. The custid condition
    // has to stay in ON, since in WHERE it would remove the unrelated experts.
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

QList<TBoData::TRelItem> TBoData::AccountsOfExpert(const TBoUser &u, const QString &expert)
{
    const QString dept = ManagedAccount(u, expert).first;
    // Mirror image of ExpertsOfAccount: the relation is joined from the expert's side, and the
    // accounts of types 1 and 4 in the expert's department are listed.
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

void TBoData::SaveExpertsOfAccount(const TBoUser &u, const QString &account, const QStringList &listed, const QStringList &checked)
{
    ManagedAccount(u, account);
    // Deletes and inserts share one transaction, so the selection is replaced as a whole. With E1,
    // E2 and E3 listed and E2 checked, three deletes are followed by one insert.
    FDm.Transaction([&] {
        // Only the experts the dialog listed are touched.
        for (const QString &e : listed)
            FDm.Exec(QStringLiteral("DELETE FROM t_userrel WHERE custid = ? AND expertid = ?"), {account, e});
        // A checked expert that was not listed is skipped: its old row was not deleted above, so
        // an insert could double the relation.
        for (const QString &e : checked)
            if (listed.contains(e))
                FDm.Exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES (?, ?, 0)"), {e, account});
    });
}

void TBoData::SaveAccountsOfExpert(const TBoUser &u, const QString &expert, const QStringList &listed, const QStringList &checked)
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

int TBoData::SetGetSms(const TBoUser &u, const QString &account, const QString &expert, bool on)
{
    ManagedAccount(u, account);
    // This changes an existing relation and does not create one; without a row for the pair the
    // result is 0.
    return FDm.Exec(QStringLiteral("UPDATE t_userrel SET getsms = ? WHERE custid = ? AND expertid = ?"), {on ? 1 : 0, account, expert});
}

// ------------------------------------------------------------ logins
bool TBoData::CanSeeAccount(const TBoUser &u, const QString &operId)
{
    // Admins and the account's own user are settled without a query. The tests below go from the
    // cheapest to the customer lookup, and the first one that fits decides.
    if (u.IsAdmin() || operId.compare(u.OperID, Qt::CaseInsensitive) == 0) return true;
    const TRowSet r = FDm.Select(QStringLiteral("SELECT DeptID, UpOperID FROM t_operator WHERE lower(OperID) = lower(?)"), {operId});
    if (r.Count() == 0) return false;
    // For type 3 the department alone decides, so neither the superior nor the customer test is
    // reached.
    if (u.Type == 3) return r.Rows[0][0].toString() == u.DeptID;
    // Other users see an account placed directly under them, provided it is in their department
    // too.
    if (r.Rows[0][1].toString().compare(u.OperID, Qt::CaseInsensitive) == 0 && r.Rows[0][0].toString() == u.DeptID) return true;
    TBoStatement st{QStringLiteral("SELECT count(*) FROM t_customer f JOIN t_operator b ON f.BOperID = b.OperID"
                                   " WHERE lower(f.OperID) = lower(?)"),
                    {operId}};
    // The scope's values must follow operId, whose mark comes first in the text. A count above 0
    // means that the account belongs to a customer within the user's scope.
    st.Sql += CustomerScope(u, st.Params);
    return FDm.Scalar(st.Sql, st.Params).toInt() > 0;
}

TRowSet TBoData::LoginLog(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    TBoStatement st = LoginLogStatement(u, operId, from, to);
    st.Sql += QStringLiteral(" ORDER BY a.UpLoginDate DESC");
    return FDm.Select(st);
}

TBoStatement TBoData::LoginLogStatement(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    // The permission check sits in the builder, so LoginLog and any other user of the statement
    // pass through it.
    if (!CanSeeAccount(u, operId)) throw TBoRuleError(QStringLiteral("您没有权限查看该用户的上线记录！"));
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st{QStringLiteral("SELECT a.ID, a.operid, b.OperName AS opername, a.OnLineTimes, a.UpLoginDate, a.DownLoginDate"
                                   " FROM t_login_log a JOIN t_operator b ON a.operid = b.OperID WHERE a.operid = ?"),
                    {operId}};
    // The last day counts in full: 1 to 3 May becomes from the start of 1 May up to, but not
    // including, the start of 4 May. If either date is invalid, there is no date limit at all.
    if (from.isValid() && to.isValid())
        st.Add(QStringLiteral(" AND a.UpLoginDate >= ? AND a.UpLoginDate < ?"), {d.DayStart(from), d.DayStart(to.addDays(1))});
    return st;
}

int TBoData::LoginCount(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    // Checked again here because the count does not go through LoginLogStatement.
    if (!CanSeeAccount(u, operId)) throw TBoRuleError(QStringLiteral("您没有权限查看该用户的上线记录！"));
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st{QStringLiteral("SELECT count(*) FROM t_login_log WHERE operid = ?"), {operId}};
    if (from.isValid() && to.isValid())
        st.Add(QStringLiteral(" AND UpLoginDate >= ? AND UpLoginDate < ?"), {d.DayStart(from), d.DayStart(to.addDays(1))});
    return FDm.Scalar(st.Sql, st.Params).toInt();
}

QVector<TLoginDay> TBoData::LoginChart(const TBoUser &u, const QString &owner, const QDate &from, const QDate &to)
{
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    // Counts distinct accounts per day, so five logins by one customer on a day count as 1. The
    // inner join leaves out accounts without a customer record.
    st.Sql = QStringLiteral("SELECT ") + d.DayText(QStringLiteral("a.UpLoginDate"))
             + QStringLiteral(" AS uplogindate, count(DISTINCT a.operid) AS num FROM t_login_log a"
                              " JOIN t_customer b ON a.operid = b.OperID WHERE a.UpLoginDate >= ? AND a.UpLoginDate < ?");
    st.Params << d.DayStart(from) << d.DayStart(to.addDays(1));
    // The owner picked in the customer window (only staff can pick one);
    // otherwise a wealth adviser sees the own customers' logins, everybody
    // else every customer's.
    if (!owner.isEmpty() && u.IsStaff()) st.Add(QStringLiteral(" AND b.BOperID = ?"), {owner});
    else if (u.Type == 4) st.Add(QStringLiteral(" AND b.BOperID = ?"), {u.OperID});
    // The 1 refers to the first column, the day text, which saves repeating the dialect's
    // expression. A day without logins gets no entry.
    st.Sql += QStringLiteral(" GROUP BY 1 ORDER BY 1");
    const TRowSet r = FDm.Select(st);
    QVector<TLoginDay> out;
    // Cutting to ten characters lets a day text with a time behind it parse too.
    for (const auto &row : r.Rows)
        out.append({QDate::fromString(row[0].toString().left(10), QStringLiteral("yyyy-MM-dd")), row[1].toInt()});
    return out;
}

TRowSet TBoData::Rooms(const TBoUser &u)
{
    RequireModule(u, MC_Schedule);
    return FDm.Select(QStringLiteral("SELECT RoomID, RoomName, SDate, EDate, UserID, CreateTime, Belong, RoomPwd, RoomMark,"
                                     " AssistantList, PVisits FROM T_ChatRoom ORDER BY RoomID"));
}

int TBoData::SaveRoom(const TBoUser &u, int roomId, const QVariantMap &values)
{
    RequireModule(u, MC_Schedule);
    static const QStringList cols = {QStringLiteral("RoomName"), QStringLiteral("SDate"), QStringLiteral("EDate"),
                                     QStringLiteral("UserID"), QStringLiteral("CreateTime"), QStringLiteral("Belong"),
                                     QStringLiteral("RoomPwd"), QStringLiteral("RoomMark"), QStringLiteral("AssistantList"),
                                     QStringLiteral("PVisits")};
    const TBoDialect &d = FDm.Dialect();
    QStringList used;
    QVariantList p;
    // As in SaveExpert, the fixed list decides which names reach the SQL, and used and p grow
    // together.
    for (const QString &c : cols) {
        if (!values.contains(c)) continue;
        used << c;
        const QVariant v = values.value(c);
        if (c == QLatin1String("SDate") || c == QLatin1String("EDate")) p << d.DateTimeValue(TBoDialect::ReadDateTime(v));
        else if (c == QLatin1String("PVisits")) p << v.toInt();
        else p << v.toString();
    }
    if (roomId == 0) {
        QStringList marks;
        for (int i = 0; i < used.size(); ++i) marks << QStringLiteral("?");
        return int(FDm.Insert(QStringLiteral("INSERT INTO T_ChatRoom (%1) VALUES (%2)").arg(used.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                              p, QStringLiteral("T_ChatRoom"), QStringLiteral("RoomID")));
    }
    // With no known column there would be nothing after SET, so the call ends before building the
    // update.
    if (used.isEmpty()) return roomId;
    QStringList sets;
    for (const QString &c : used) sets << c + QStringLiteral(" = ?");
    // The key goes in last because its mark stands in the WHERE, behind those of the columns.
    p << roomId;
    if (FDm.Exec(QStringLiteral("UPDATE T_ChatRoom SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE RoomID = ?"), p) != 1)
        throw TBoRuleError(NothingChangedText());
    return roomId;
}

int TBoData::DeleteRoom(const TBoUser &u, int roomId)
{
    RequireModule(u, MC_Schedule);
    return FDm.Exec(QStringLiteral("DELETE FROM T_ChatRoom WHERE RoomID = ?"), {roomId});
}

// ------------------------------------------------------------ goods
TRowSet TBoData::Goods()
{
    return FDm.Select(QStringLiteral("SELECT typeen, type, belong FROM t_goods ORDER BY belong"));
}

QString TBoData::GoodsCodesToNames(const QString &codes)
{
    const QStringList wanted = SplitCommaList(codes);
    // An empty list is answered without reading the goods table.
    if (wanted.isEmpty()) return {};
    QStringList names;
    // The names come out in the table's belong order, not in that of the codes, and a code without
    // a goods row is left out. A code given twice yields its name once per matching row.
    for (const auto &row : Goods().Rows)
        if (wanted.contains(row[0].toString())) names << row[1].toString();
    return names.join(QLatin1Char(','));
}

} // namespace kirune
