// Login logs, the login chart and the course schedule.
#include "backoffice/data/LogStore.h"

namespace kirune {

// Goes from the cheapest test to the dearest: administrators and the user's own account need no
// query, then the account's department and UpOperID are compared, and last the customer table is
// searched. An unknown account gives false for everyone but an administrator or the user of that
// name.
bool TLogStore::CanSeeAccount(const TBoUser &u, const QString &operId)
{
    if (u.IsAdmin() || operId.compare(u.OperID, Qt::CaseInsensitive) == 0) return true;
    const TRowSet r = FDm.Select(QStringLiteral("SELECT DeptID, UpOperID FROM t_operator WHERE lower(OperID) = lower(?)"), {operId});
    if (r.Count() == 0) return false;
    // For Type 3 the department alone decides, so the tests below are not reached.
    if (u.Type == 3) return r.Rows[0][0].toString() == u.DeptID;
    if (r.Rows[0][1].toString().compare(u.OperID, Qt::CaseInsensitive) == 0 && r.Rows[0][0].toString() == u.DeptID) return true;
    TBoStatement st{QStringLiteral("SELECT count(*) FROM t_customer f JOIN t_operator b ON f.BOperID = b.OperID"
                                   " WHERE lower(f.OperID) = lower(?)"),
                    {operId}};
    // CustomerScope appends its values to Params, so the account id must already stand there as
    // the first value.
    st.Sql += CustomerScope(u, st.Params);
    return FDm.Scalar(st.Sql, st.Params).toInt() > 0;
}

TRowSet TLogStore::LoginLog(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    TBoStatement st = LoginLogStatement(u, operId, from, to);
    st.Sql += QStringLiteral(" ORDER BY a.UpLoginDate DESC");
    return FDm.Select(st);
}

// Leaves out the order because a paged list wraps this text as a derived table and sorts outside
// it; LoginLog adds its own. Throws when the user may not see the account.
TBoStatement TLogStore::LoginLogStatement(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    if (!CanSeeAccount(u, operId)) throw TBoRuleError(QStringLiteral("您没有权限查看该用户的上线记录！"));
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st{QStringLiteral("SELECT a.ID, a.operid, b.OperName AS opername, a.OnLineTimes, a.UpLoginDate, a.DownLoginDate"
                                   " FROM t_login_log a JOIN t_operator b ON a.operid = b.OperID WHERE a.operid = ?"),
                    {operId}};
    // The range applies only when both dates are valid; with one missing, the whole log is
    // returned. The end is the start of the next day and is excluded: 1 to 31 March becomes >=
    // 03-01 00:00:00 and < 04-01 00:00:00, which takes in all of the 31st.
    if (from.isValid() && to.isValid())
        st.Add(QStringLiteral(" AND a.UpLoginDate >= ? AND a.UpLoginDate < ?"), {d.DayStart(from), d.DayStart(to.addDays(1))});
    return st;
}

// Makes the same rights check and uses the same half-open range as LoginLogStatement, so keep the
// two in step.
int TLogStore::LoginCount(const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    if (!CanSeeAccount(u, operId)) throw TBoRuleError(QStringLiteral("您没有权限查看该用户的上线记录！"));
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st{QStringLiteral("SELECT count(*) FROM t_login_log WHERE operid = ?"), {operId}};
    if (from.isValid() && to.isValid())
        st.Add(QStringLiteral(" AND UpLoginDate >= ? AND UpLoginDate < ?"), {d.DayStart(from), d.DayStart(to.addDays(1))});
    return FDm.Scalar(st.Sql, st.Params).toInt();
}

// Counts different accounts per day, so one that logs in five times on a day counts once. Days
// without a login give no entry, and a chart that needs them has to fill the gaps.
QVector<TLoginDay> TLogStore::LoginChart(const TBoUser &u, const QString &owner, const QDate &from, const QDate &to)
{
    const TBoDialect &d = FDm.Dialect();
    TBoStatement st;
    st.Sql = QStringLiteral("SELECT ") + d.DayText(QStringLiteral("a.UpLoginDate"))
             + QStringLiteral(" AS uplogindate, count(DISTINCT a.operid) AS num FROM t_login_log a"
                              " JOIN t_customer b ON a.operid = b.OperID WHERE a.UpLoginDate >= ? AND a.UpLoginDate < ?");
    // The range is always applied here, so both dates must be valid: an invalid one is bound as
    // null, and a comparison with null matches no row.
    st.Params << d.DayStart(from) << d.DayStart(to.addDays(1));
    // The owner picked in the customer window (only staff can pick one);
    // otherwise a wealth adviser sees the own customers' logins, everybody
    // else every customer's.
    if (!owner.isEmpty() && u.IsStaff()) st.Add(QStringLiteral(" AND b.BOperID = ?"), {owner});
    else if (u.Type == 4) st.Add(QStringLiteral(" AND b.BOperID = ?"), {u.OperID});
    // Position 1 is the day text. The alias uplogindate is also the name of the full time column,
    // so grouping by name could split a day into single logins. The year-first text sorts by date.
    st.Sql += QStringLiteral(" GROUP BY 1 ORDER BY 1");
    const TRowSet r = FDm.Select(st);
    QVector<TLoginDay> out;
    for (const auto &row : r.Rows)
        out.append({QDate::fromString(row[0].toString().left(10), QStringLiteral("yyyy-MM-dd")), row[1].toInt()});
    return out;
}

TRowSet TLogStore::Rooms(const TBoUser &u)
{
    RequireModule(u, MC_Schedule);
    return FDm.Select(QStringLiteral("SELECT RoomID, RoomName, SDate, EDate, UserID, CreateTime, Belong, RoomPwd, RoomMark,"
                                     " AssistantList, PVisits FROM T_ChatRoom ORDER BY RoomID"));
}

// Inserts when roomId is 0, otherwise updates that room. Column names come from the fixed list, so
// other keys in values are ignored, and a listed column without a key is not written.
int TLogStore::SaveRoom(const TBoUser &u, int roomId, const QVariantMap &values)
{
    RequireModule(u, MC_Schedule);
    static const QStringList cols = {QStringLiteral("RoomName"), QStringLiteral("SDate"), QStringLiteral("EDate"),
                                     QStringLiteral("UserID"), QStringLiteral("CreateTime"), QStringLiteral("Belong"),
                                     QStringLiteral("RoomPwd"), QStringLiteral("RoomMark"), QStringLiteral("AssistantList"),
                                     QStringLiteral("PVisits")};
    const TBoDialect &d = FDm.Dialect();
    QStringList used;
    QVariantList p;
    for (const QString &c : cols) {
        if (!values.contains(c)) continue;
        used << c;
        const QVariant v = values.value(c);
        // Accepts a date or a text; one that cannot be read is stored as null.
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
    // An UPDATE without assignments is not valid SQL, so a call with nothing to change ends here,
    // without checking that the room exists.
    if (used.isEmpty()) return roomId;
    QStringList sets;
    for (const QString &c : used) sets << c + QStringLiteral(" = ?");
    // Goes last because its ? stands in the WHERE part, after all the assignments.
    p << roomId;
    if (FDm.Exec(QStringLiteral("UPDATE T_ChatRoom SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE RoomID = ?"), p) != 1)
        throw TBoRuleError(NothingChangedText());
    return roomId;
}

// Returns 0 when the room does not exist, where SaveRoom would throw on an update.
int TLogStore::DeleteRoom(const TBoUser &u, int roomId)
{
    RequireModule(u, MC_Schedule);
    return FDm.Exec(QStringLiteral("DELETE FROM T_ChatRoom WHERE RoomID = ?"), {roomId});
}

} // namespace kirune
