/*
 * Runs the SQL behind the chat server's accounts, rooms, history, files and messages, and turns
 * result rows into row structs by column position. The read() helpers depend on the column order
 * of the SELECT text they are paired with, so the two change together. Lookups returning TDbResult
 * keep a failed statement apart from a missing row, while several of the plain getters fold both
 * into an empty or zero result. Writes that must stand or fall together, such as a room and its
 * svc_room row, run in a transaction on the shared connection. TLoginLogTable::ensureTotals has to
 * have succeeded before findForLogin, or a close that adds minutes, is used, since both need
 * svc_online_total.
 */
#include "Tables.h"

#include <QSqlQuery>

namespace kirune {

namespace {
// The position of a name here is the index TOperatorTable::read uses, 0 for OperID up to 18 for
// VipEDate. findForLogin also splits this text on comma plus space, so that exact separator must
// stay, even where the two literals join.
const QString kOperatorColumns = QStringLiteral(
    "OperID, OperName, OperSex, Type, EnumModule, DeptID, Mobile1, UpOperID, IBOperID, BID, password, "
    "UseFlag, IBTeach, SmsNum, logintimes, Money, LoginDate, VipSDate, VipEDate");

// A NULL column comes back as an empty string, so callers of this helper can't tell NULL from
// empty text.
QString str(const QSqlQuery &q, int i) { return q.value(i).toString(); }
}

// ---- t_operator ----

void TOperatorTable::read(const QSqlQuery &q, TOperatorRow &r)
{
    // IDs and the phone number are trimmed so that padding in the column can't break later
    // comparisons. The name, EnumModule and the password are taken exactly as stored.
    r.operId = str(q, 0).trimmed();
    r.operName = str(q, 1);
    // NULL counts as 1, the same as the struct's default, and a nonzero code is folded to 1, so
    // wireSex() has just two cases to map.
    r.sex = q.value(2).isNull() ? 1 : (q.value(2).toInt() ? 1 : 0);
    // A NULL type becomes 0, not the struct's default of 1, and contactsOf gives type 0 an empty
    // list.
    r.type = q.value(3).toInt();
    r.enumModule = str(q, 4);
    r.deptId = str(q, 5).trimmed();
    r.mobile = str(q, 6).trimmed();
    r.upOperId = str(q, 7).trimmed();
    r.ibOperId = str(q, 8).trimmed();
    r.bid = str(q, 9).trimmed();
    r.password = str(q, 10);
    r.useFlag = q.value(11).toInt() != 0;
    r.ibTeach = q.value(12).toInt() != 0;
    r.smsNum = q.value(13).toInt();
    r.loginTimes = q.value(14).toInt();
    r.money = q.value(15).toInt();
    r.loginDate = TServiceDb::readTimeText(q.value(16));
    r.vipSDate = TServiceDb::readTimeText(q.value(17));
    r.vipEDate = TServiceDb::readTimeText(q.value(18));
}

// Looks the account up without regard to case. The row is written only on Found; after NotFound or
// Error it keeps what the caller had in it.
TDbResult TOperatorTable::find(const QString &operId, TOperatorRow &row)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT %1 FROM t_operator WHERE lower(OperID) = lower(?)").arg(kOperatorColumns),
                   {operId.trimmed()}))
        return TDbResult::Error;
    if (!q.next()) return TDbResult::NotFound;
    read(q, row);
    return TDbResult::Found;
}

// Collects in one joined SELECT what would otherwise take a query per table. The result starts as
// Error, so the early return after a failed statement needs no assignment.
TLoginLookup TOperatorTable::findForLogin(const QString &operId)
{
    TServiceDb::TKindScope kind(m_db, "login");
    TLoginLookup out;
    QString columns;
    // The prefix is needed because OperID, DeptID and BID also exist in joined tables and would be
    // ambiguous. Each piece ends in a comma and space, which is why d.DeptName follows %1 directly
    // in the statement.
    for (const QString &c : kOperatorColumns.split(QStringLiteral(", "))) columns += QStringLiteral("o.") + c + QStringLiteral(", ");
    QSqlQuery q;
    // LEFT JOINs keep the account in the result when it has no department, belong, token or totals
    // row. Totals are keyed by the lower-case ID, so only that join lowers o.OperID; the token
    // join needs the same spelling in both tables.
    if (!m_db.exec(q, QStringLiteral("SELECT %1d.DeptName, d.Notes, b.IfOpen, w.Token, w.Secret, t.Minutes FROM t_operator o "
                                     "LEFT JOIN T_Dept d ON d.DeptID = o.DeptID LEFT JOIN T_Belong b ON b.BID = o.BID "
                                     "LEFT JOIN svc_weibo_token w ON w.OperID = o.OperID "
                                     "LEFT JOIN svc_online_total t ON t.OperID = lower(o.OperID) "
                                     "WHERE lower(o.OperID) = lower(?)")
                          .arg(columns),
                   {operId.trimmed()}))
        return out;
    if (!q.next()) {
        out.result = TDbResult::NotFound;
        return out;
    }
    read(q, out.row);
    // Index of the first joined column, equal to the number of names in kOperatorColumns. DeptName
    // is then 19 and Minutes 24; adding an account column means raising this too.
    const int n = 19;
    out.deptName = str(q, n);
    out.deptNotes = str(q, n + 1);
    out.ifOpen = q.value(n + 2).toInt() != 0;
    out.token = str(q, n + 3);
    out.tokenSecret = str(q, n + 4);
    // An account with no totals row yields NULL here, which reads as 0 minutes.
    out.onlineMinutes = q.value(n + 5).toInt();
    out.result = TDbResult::Found;
    return out;
}

// Picks a fixed WHERE fragment by the viewer's type and binds the viewer's IDs to it. On a failed
// query it returns false and leaves rows alone; on success rows is replaced.
bool TOperatorTable::contactsOf(const TOperatorRow &viewer, QList<TOperatorRow> &rows)
{
    // The order of values must follow the question marks in this fragment, because the viewer's
    // own ID is appended last for the final condition of the statement.
    QString where;
    QVariantList values;
    switch (viewer.type) {
    case 1:
    case 2:
        where = QStringLiteral("Type = 3 AND DeptID = ?");
        values << viewer.deptId;
        break;
    case 3:
        where = QStringLiteral("Type IN (1, 2, 3, 4) AND DeptID = ?");
        values << viewer.deptId;
        break;
    case 4:
        where = QStringLiteral("(Type = 3 AND DeptID = ?) OR (Type = 1 AND (lower(UpOperID) = lower(?) OR "
                               "lower(OperID) IN (SELECT lower(OperID) FROM t_customer WHERE lower(BOperID) = lower(?))))");
        // Three values for three marks: the department for the type 3 accounts, then the viewer's
        // ID twice, once for UpOperID and once for BOperID in t_customer. With the excluded ID
        // added below, four are bound.
        values << viewer.deptId << viewer.operId << viewer.operId;
        break;
    case 99:
        where = QStringLiteral("1 = 1");
        break;
    default:
        // A type without a rule sees nobody, and this counts as success, not as a database error.
        rows.clear();
        return true;
    }
    QSqlQuery q;
    // The parentheses around %2 matter for type 4, whose fragment contains OR: without them the
    // exclusion of the viewer would bind only to the second half.
    if (!m_db.exec(q, QStringLiteral("SELECT %1 FROM t_operator WHERE (%2) AND lower(OperID) <> lower(?) ORDER BY OperID")
                          .arg(kOperatorColumns, where),
                   values << viewer.operId))
        return false;
    rows.clear();
    while (q.next()) {
        TOperatorRow r;
        read(q, r);
        // Stored passwords don't leave through the contact list, so a row from here can't be used
        // for a password check; find and findForLogin do return it.
        r.password.clear();
        rows << r;
    }
    return true;
}

// Writes the value as given, so any encoding has to be done by the caller. OperID is compared
// exactly here, unlike in find, so pass the spelling from the account row.
bool TOperatorTable::setPassword(const QString &operId, const QString &stored)
{
    return m_db.exec(QStringLiteral("UPDATE t_operator SET password = ? WHERE OperID = ?"), {stored, operId});
}

// Test and subtraction are one UPDATE, so two callers can't both spend the same messages. With
// SmsNum 5 and n 3 the first call leaves 2 and returns true; a second call for 3 matches no row
// and returns false. An unknown account gives false as well, and only dbError tells a failed
// statement from these.
bool TOperatorTable::takeSms(const QString &operId, int n, bool *dbError)
{
    if (dbError) *dbError = false;
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("UPDATE t_operator SET SmsNum = SmsNum - ? WHERE OperID = ? AND SmsNum >= ?"),
                   {n, operId, n})) {
        if (dbError) *dbError = true;
        return false;
    }
    // One changed row means the condition held and the amount was taken.
    return q.numRowsAffected() == 1;
}

// Returns 0 for a failed query, an unknown account and a NULL count alike.
int TOperatorTable::smsNum(const QString &operId)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = ?"), {operId}) || !q.next()) return 0;
    return q.value(0).toInt();
}

// Merges both sources of ownership and lowers the IDs, so callers should compare them in lower
// case. An empty list can mean no owner or a failed query.
QStringList TOperatorTable::ownersOf(const QString &customerId)
{
    QStringList out;
    QSqlQuery q;
    if (m_db.exec(q, QStringLiteral("SELECT UpOperID FROM t_operator WHERE OperID = ? UNION "
                                    "SELECT BOperID FROM t_customer WHERE lower(OperID) = lower(?)"),
                  {customerId, customerId})) {
        while (q.next()) {
            const QString s = q.value(0).toString().trimmed();
            // Either source may hold NULL or blanks for a customer without an owner; those are
            // dropped.
            if (!s.isEmpty()) out << s.toLower();
        }
    }
    return out;
}

// A new account starts with zero logins and zero Money and is registered as of now, whatever
// loginTimes and money hold. The login and VIP dates of the row aren't written either.
bool TOperatorTable::insert(const TOperatorRow &r)
{
    return m_db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, EnumModule, DeptID, Mobile1, "
                                    "UseFlag, IBTeach, SmsNum, RegDate, logintimes, UpOperID, IBOperID, BID, Money, password) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 0, ?)"),
                     {r.operId, r.operName, r.sex, r.type, r.enumModule, r.deptId, r.mobile, r.useFlag ? 1 : 0,
                      r.ibTeach ? 1 : 0, r.smsNum, TServiceDb::nowText(), r.upOperId, r.ibOperId, r.bid, r.password});
}

// ---- T_Dept, T_Belong ----

QString TDeptTable::name(const QString &deptId)
{
    // An unknown department and a failed query both give an empty name.
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT DeptName FROM T_Dept WHERE DeptID = ?"), {deptId}) || !q.next()) return {};
    return q.value(0).toString();
}

QString TDeptTable::notes(const QString &deptId)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT Notes FROM T_Dept WHERE DeptID = ?"), {deptId}) || !q.next()) return {};
    return q.value(0).toString();
}

// False also covers a failed query, so it doesn't prove that the department is missing.
bool TDeptTable::exists(const QString &deptId)
{
    QSqlQuery q;
    return m_db.exec(q, QStringLiteral("SELECT 1 FROM T_Dept WHERE DeptID = ?"), {deptId}) && q.next();
}

QString TBelongTable::name(const QString &bid)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT BName FROM T_Belong WHERE BID = ?"), {bid}) || !q.next()) return {};
    return q.value(0).toString();
}

// Reads as closed when the query fails, the row is missing or IfOpen is NULL.
bool TBelongTable::ifOpen(const QString &bid)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT IfOpen FROM T_Belong WHERE BID = ?"), {bid}) || !q.next()) return false;
    return q.value(0).toInt() != 0;
}

// ---- t_login_log ----

qint64 TLoginLogTable::open(const QString &operId, const QString &when)
{
    // The row starts with zero minutes and no DownLoginDate; close fills in both by the ID
    // returned here. 0 means that the insert failed.
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, OnLineTimes) VALUES (?, ?, 0)"),
                   {operId, when}))
        return 0;
    return m_db.lastId(q);
}

qint64 TLoginLogTable::openLogin(const QString &operId, const QString &when)
{
    if (m_db.isPostgres()) {
        QSqlQuery q;
        // PostgreSQL runs the UPDATE inside WITH even though the INSERT never reads u, so one
        // round trip does both writes and they succeed or fail together. The bound order is date,
        // ID for the update, then ID, date for the insert.
        if (!m_db.exec(q, QStringLiteral("WITH u AS (UPDATE t_operator SET logintimes = COALESCE(logintimes, 0) + 1, "
                                         "LoginDate = ? WHERE OperID = ?) "
                                         "INSERT INTO t_login_log (operid, UpLoginDate, OnLineTimes) VALUES (?, ?, 0) RETURNING ID"),
                       {when, operId, operId, when})
            || !q.next())
            return 0;
        return q.value(0).toLongLong();
    }
    // Elsewhere the log row comes first and the account second. The ID is handed out only if the
    // second write worked too, and a 0 from open passes through as the error result.
    const qint64 id = open(operId, when);
    if (!m_db.exec(QStringLiteral("UPDATE t_operator SET logintimes = COALESCE(logintimes, 0) + 1, LoginDate = ? WHERE OperID = ?"),
                   {when, operId}))
        return 0;
    return id;
}

// Call it once per log row: a repeat merely overwrites the log row's minutes, but adds them to the
// running total again.
bool TLoginLogTable::close(qint64 id, const QString &when, int minutes, const QString &operId)
{
    if (!m_db.exec(QStringLiteral("UPDATE t_login_log SET DownLoginDate = ?, OnLineTimes = ? WHERE ID = ?"), {when, minutes, id}))
        return false;
    // Without an account or with no full minute there is nothing to add, so closing the log row is
    // the whole job.
    if (operId.isEmpty() || minutes <= 0) return true;
    // The first session inserts the row, later ones add to it: a stored 30 and a session of 12
    // minutes give 42. The key is lowered to match the join in findForLogin and the rows made by
    // ensureTotals.
    return m_db.exec(QStringLiteral("INSERT INTO svc_online_total (OperID, Minutes) VALUES (?, ?) ON CONFLICT (OperID) "
                                    "DO UPDATE SET Minutes = svc_online_total.Minutes + excluded.Minutes"),
                     {operId.trimmed().toLower(), minutes});
}

// Does nothing once the table exists, so it can be called at every start.
bool TLoginLogTable::ensureTotals()
{
    const QStringList tables = m_db.db().tables();
    // Databases differ in the case they report for table names, PostgreSQL for one folds unquoted
    // names to lower case, hence the comparison without case.
    for (const QString &t : tables)
        if (t.compare(QLatin1String("svc_online_total"), Qt::CaseInsensitive) == 0) return true;
    // An older database: the totals are summed from the log once, in the
    // transaction that makes the table.
    QSqlDatabase &db = m_db.db();
    // If the table stayed behind after a failed fill, the next call would find it and skip the
    // summing for good. Grouping by the lowered ID merges spellings, so 20 minutes for Ab1 and 15
    // for ab1 become one row of 35, as the primary key requires.
    db.transaction();
    const bool ok = m_db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_online_total (OperID VARCHAR(6) PRIMARY KEY, "
                                             "Minutes INTEGER NOT NULL DEFAULT 0)"))
                    && m_db.exec(QStringLiteral("INSERT INTO svc_online_total (OperID, Minutes) SELECT lower(operid), "
                                                "SUM(COALESCE(OnLineTimes, 0)) FROM t_login_log WHERE operid IS NOT NULL "
                                                "GROUP BY lower(operid)"));
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// ---- T_ChatRoom with svc_room ----

QString TRoomTable::select()
{
    // The text ends after the join so that callers can append WHERE or ORDER BY. The column order
    // is the one TRoomTable::read expects, and the LEFT JOIN keeps rooms that have no svc_room
    // row.
    return QStringLiteral("SELECT r.RoomID, r.RoomName, r.UserID, r.CreateTime, r.Belong, r.RoomPwd, r.RoomMark, "
                          "r.AssistantList, r.SDate, r.EDate, r.PVisits, r.CType, s.DeptID, s.Notice, s.WorkUser, "
                          "s.BoxService FROM T_ChatRoom r LEFT JOIN svc_room s ON s.RoomID = r.RoomID");
}

// For a room without a svc_room row the last four columns are NULL and become empty strings and a
// false boxService.
void TRoomTable::read(const QSqlQuery &q, TRoomRow &r)
{
    r.roomId = q.value(0).toInt();
    r.roomName = str(q, 1);
    r.userId = str(q, 2).trimmed();
    r.createTime = str(q, 3);
    r.belong = str(q, 4).trimmed();
    r.roomPwd = str(q, 5);
    r.roomMark = str(q, 6);
    r.assistantList = str(q, 7);
    r.sDate = TServiceDb::readTimeText(q.value(8));
    r.eDate = TServiceDb::readTimeText(q.value(9));
    r.pVisits = q.value(10).toInt();
    r.cType = q.value(11).toInt();
    r.deptId = str(q, 12).trimmed();
    r.notice = str(q, 13);
    r.workUser = str(q, 14).trimmed();
    r.boxService = q.value(15).toInt() != 0;
}

// Rows is cleared only after the query has succeeded, so a failure leaves the caller's old list in
// place.
bool TRoomTable::all(QList<TRoomRow> &rows)
{
    QSqlQuery q;
    if (!m_db.exec(q, select() + QStringLiteral(" ORDER BY r.RoomID"))) return false;
    rows.clear();
    while (q.next()) {
        TRoomRow r;
        read(q, r);
        rows << r;
    }
    return true;
}

TDbResult TRoomTable::get(int roomId, TRoomRow &row)
{
    QSqlQuery q;
    if (!m_db.exec(q, select() + QStringLiteral(" WHERE r.RoomID = ?"), {roomId})) return TDbResult::Error;
    if (!q.next()) return TDbResult::NotFound;
    read(q, row);
    return TDbResult::Found;
}

// Writes the room to both tables or to neither. The visit count starts at 0, and sDate and eDate
// of the row are not stored. Use r.roomId only after a true result, since it may already be set
// when a later step fails.
bool TRoomTable::insert(TRoomRow &r)
{
    QSqlDatabase &db = m_db.db();
    db.transaction();
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("INSERT INTO T_ChatRoom (RoomName, UserID, CreateTime, Belong, RoomPwd, RoomMark, "
                                     "AssistantList, PVisits, CType) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)"),
                   {r.roomName, r.userId, r.createTime, r.belong, r.roomPwd, r.roomMark, r.assistantList, r.cType})) {
        db.rollback();
        return false;
    }
    // The database assigns the ID, and the svc_room row needs it, so the T_ChatRoom insert has to
    // come first. An ID of 0 or less is treated as a failure and rolled back.
    r.roomId = int(m_db.lastId(q));
    if (r.roomId <= 0
        || !m_db.exec(QStringLiteral("INSERT INTO svc_room (RoomID, DeptID, Notice, WorkUser, BoxService) VALUES (?, ?, ?, ?, ?)"),
                      {r.roomId, r.deptId, r.notice, r.workUser, r.boxService ? 1 : 0})) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// Changes only these T_ChatRoom columns. The assistant list and the notice have setters of their
// own, and the remaining svc_room fields of the row are ignored.
bool TRoomTable::update(const TRoomRow &r)
{
    return m_db.exec(QStringLiteral("UPDATE T_ChatRoom SET RoomName = ?, Belong = ?, RoomPwd = ?, RoomMark = ?, CType = ? "
                                    "WHERE RoomID = ?"),
                     {r.roomName, r.belong, r.roomPwd, r.roomMark, r.cType, r.roomId});
}

bool TRoomTable::remove(int roomId)
{
    QSqlDatabase &db = m_db.db();
    db.transaction();
    // The chain stops at the first failed DELETE and the rollback brings back what went before, so
    // no black list or history is left for a room that is gone.
    const bool ok = m_db.exec(QStringLiteral("DELETE FROM T_ChatRoom WHERE RoomID = ?"), {roomId})
        && m_db.exec(QStringLiteral("DELETE FROM svc_room WHERE RoomID = ?"), {roomId})
        && m_db.exec(QStringLiteral("DELETE FROM svc_room_black WHERE RoomID = ?"), {roomId})
        && m_db.exec(QStringLiteral("DELETE FROM svc_room_history WHERE RoomID = ?"), {roomId});
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit();
}

bool TRoomTable::setAssistants(int roomId, const QString &list)
{
    return m_db.exec(QStringLiteral("UPDATE T_ChatRoom SET AssistantList = ? WHERE RoomID = ?"), {list, roomId});
}

// Relies on the svc_room row that insert creates; this UPDATE doesn't make one.
bool TRoomTable::setNotice(int roomId, const QString &notice)
{
    return m_db.exec(QStringLiteral("UPDATE svc_room SET Notice = ? WHERE RoomID = ?"), {notice, roomId});
}

bool TRoomTable::addVisit(int roomId)
{
    // The database does the adding, so visits counted at the same time aren't lost. COALESCE is
    // needed because NULL + 1 stays NULL.
    return m_db.exec(QStringLiteral("UPDATE T_ChatRoom SET PVisits = COALESCE(PVisits, 0) + 1 WHERE RoomID = ?"), {roomId});
}

// ---- svc_room_black ----

QStringList TRoomBlackTable::list(int roomId)
{
    // A failed query gives the same empty list as a room with nobody in it; all() reports the
    // difference.
    QStringList out;
    QSqlQuery q;
    if (m_db.exec(q, QStringLiteral("SELECT UserID FROM svc_room_black WHERE RoomID = ? ORDER BY UserID"), {roomId}))
        while (q.next()) out << q.value(0).toString();
    return out;
}

bool TRoomBlackTable::all(QHash<int, QStringList> &lists)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT RoomID, UserID FROM svc_room_black ORDER BY RoomID, UserID"))) return false;
    // Rooms without entries get no key, so look them up with a default. Within a room the IDs keep
    // the order of the query.
    lists.clear();
    while (q.next()) lists[q.value(0).toInt()] << q.value(1).toString();
    return true;
}

// Looks first without regard to case, so that a second spelling adds no row: with Bob listed,
// adding bob returns true and inserts nothing.
bool TRoomBlackTable::add(int roomId, const QString &userId)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT 1 FROM svc_room_black WHERE RoomID = ? AND lower(UserID) = lower(?)"),
                   {roomId, userId}))
        return false;
    if (q.next()) return true;
    return m_db.exec(QStringLiteral("INSERT INTO svc_room_black (RoomID, UserID) VALUES (?, ?)"), {roomId, userId});
}

bool TRoomBlackTable::replace(int roomId, const QStringList &userIds)
{
    QSqlDatabase &db = m_db.db();
    // Deleting and refilling in one transaction means that a failed insert brings the old list
    // back. An empty userIds simply clears the room's list.
    db.transaction();
    if (!m_db.exec(QStringLiteral("DELETE FROM svc_room_black WHERE RoomID = ?"), {roomId})) {
        db.rollback();
        return false;
    }
    for (const QString &u : userIds) {
        if (!m_db.exec(QStringLiteral("INSERT INTO svc_room_black (RoomID, UserID) VALUES (?, ?)"), {roomId, u})) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// ---- svc_box ----

QString TBoxTable::validUntil(int roomId, const QString &operId)
{
    // Counts only subscriptions running now: not yet ended, and already started or without a start
    // date. Of several, the one ending last decides.
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT MAX(EDate) FROM svc_box WHERE RoomID = ? AND lower(OperID) = lower(?) "
                                     "AND EDate >= ? AND (SDate IS NULL OR SDate <= ?)"),
                   {roomId, operId, TServiceDb::nowText(), TServiceDb::nowText()})
        || !q.next())
        return {};
    // MAX without matching rows still returns one row holding NULL, so having no subscription
    // shows up here as an invalid time rather than at q.next(). The time of day is dropped from
    // the result.
    const QDateTime t = TServiceDb::readTime(q.value(0));
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

// ---- t_userrel ----

QStringList TUserRelTable::smsExpertsOf(const QString &custId)
{
    // The IDs come back in lower case, whereas smsSubscribers keeps the stored spelling. A failed
    // query looks like an empty list.
    QStringList out;
    QSqlQuery q;
    if (m_db.exec(q, QStringLiteral("SELECT expertid FROM t_userrel WHERE lower(custid) = lower(?) AND getsms = 1"), {custId}))
        while (q.next()) out << q.value(0).toString().trimmed().toLower();
    return out;
}

// Updates first and inserts only when no relation row was there. Switching off a pair that has no
// row therefore stores one with getsms 0.
bool TUserRelTable::setGetSms(const QString &expertId, const QString &custId, bool on)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("UPDATE t_userrel SET getsms = ? WHERE lower(expertid) = lower(?) AND lower(custid) = lower(?)"),
                   {on ? 1 : 0, expertId, custId}))
        return false;
    if (q.numRowsAffected() > 0) return true;
    return m_db.exec(QStringLiteral("INSERT INTO t_userrel (expertid, custid, getsms) VALUES (?, ?, ?)"),
                     {expertId, custId, on ? 1 : 0});
}

QStringList TUserRelTable::smsSubscribers(const QString &expertId)
{
    QStringList out;
    QSqlQuery q;
    if (m_db.exec(q, QStringLiteral("SELECT custid FROM t_userrel WHERE lower(expertid) = lower(?) AND getsms = 1"), {expertId}))
        while (q.next()) out << q.value(0).toString().trimmed();
    return out;
}

// ---- svc_room_history ----

bool THistoryTable::append(int roomId, const TRoomHistoryRow &r, const QString &when)
{
    return m_db.exec(QStringLiteral("INSERT INTO svc_room_history (RoomID, Kind, FromUser, ToUser, CreateDate, Body) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"),
                     {roomId, r.kind, r.fromUser, r.toUser, when, r.body});
}

// Cuts the items into chunks and sends one INSERT per chunk. 250 items go out as 100, 100 and 50
// rows, with 600, 600 and 300 bound values.
bool THistoryTable::appendBatch(const QList<THistoryItem> &items)
{
    TServiceDb::TKindScope kind(m_db, "history");
    if (items.isEmpty()) return true;
    // At most 100 rows (600 values) per statement: within every SQLite's
    // limit of bound values.
    constexpr int kRowsPerStatement = 100;
    QSqlDatabase &db = m_db.db();
    // Beginning can fail, as it does on SQLite when a transaction is already open. In that case
    // own is false and neither commit nor rollback is done here; that is left to whoever opened
    // the outer one.
    const bool own = db.transaction();
    for (int at = 0; at < items.size(); at += kRowsPerStatement) {
        const int n = qMin<int>(kRowsPerStatement, int(items.size()) - at);
        QString sql = QStringLiteral("INSERT INTO svc_room_history (RoomID, Kind, FromUser, ToUser, CreateDate, Body) VALUES ");
        QVariantList values;
        values.reserve(n * 6);
        for (int i = 0; i < n; ++i) {
            const THistoryItem &it = items.at(at + i);
            // Only the first group goes without a comma. The six values below must keep the column
            // order of the INSERT.
            sql += i ? QStringLiteral(", (?, ?, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, ?, ?)");
            values << it.roomId << it.row.kind << it.row.fromUser << it.row.toUser << it.when << it.row.body;
        }
        if (!m_db.exec(sql, values)) {
            if (own) db.rollback();
            return false;
        }
    }
    // Without a transaction of its own, success just means that every statement ran.
    return !own || db.commit();
}

// Fetches the last count rows of the room and hands them back oldest first.
bool THistoryTable::recent(int roomId, int count, QList<TRoomHistoryRow> &rows)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT Kind, FromUser, ToUser, Body FROM svc_room_history WHERE RoomID = ? "
                                     "ORDER BY ID DESC LIMIT ?"),
                   {roomId, count}))
        return false;
    rows.clear();
    while (q.next()) {
        TRoomHistoryRow r;
        r.kind = q.value(0).toInt();
        r.fromUser = str(q, 1);
        r.toUser = str(q, 2);
        r.body = str(q, 3);
        // The query delivers the newest first, so prepending turns the order round. With IDs 7, 8,
        // 9 and a count of 2 it reads 9, then 8, and the list ends as 8, 9.
        rows.prepend(r);
    }
    return true;
}

// Skips the newest keep rows to find the first ID that is too old, then deletes it and all below
// it in the room. With IDs 1 to 5 and keep 3, the offset lands on 2, and 3, 4 and 5 remain.
bool THistoryTable::trim(int roomId, int keep)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT ID FROM svc_room_history WHERE RoomID = ? ORDER BY ID DESC LIMIT 1 OFFSET ?"),
                   {roomId, keep}))
        return false;
    // No row at that offset means the room holds at most keep rows, so there is nothing to delete.
    if (!q.next()) return true;
    return m_db.exec(QStringLiteral("DELETE FROM svc_room_history WHERE RoomID = ? AND ID <= ?"), {roomId, q.value(0)});
}

// ---- svc_share_file ----

void TShareFileTable::read(const QSqlQuery &q, TShareFileRow &r)
{
    // These indexes match the column list repeated in get, list and findBySaveName; a change to
    // one of them has to be made in all.
    r.id = q.value(0).toLongLong();
    r.userId = str(q, 1);
    r.fileName = str(q, 2);
    r.fileSize = q.value(3).toLongLong();
    r.saveName = str(q, 4);
    r.pwd = str(q, 5);
    r.mark = str(q, 6);
    r.isOk = q.value(7).toInt() != 0;
    r.date = TServiceDb::readTimeText(q.value(8));
}

// A new file starts with IsOk 0 whatever r.isOk says, and setOk raises it later. The date is the
// caller's, and r.id is filled from the database.
bool TShareFileTable::add(TShareFileRow &r)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("INSERT INTO svc_share_file (UserID, FileName, FileSize, SaveName, Pwd, Mark, IsOk, FDate) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 0, ?)"),
                   {r.userId, r.fileName, r.fileSize, r.saveName, r.pwd, r.mark, r.date}))
        return false;
    r.id = m_db.lastId(q);
    return r.id > 0;
}

TDbResult TShareFileTable::get(qint64 id, TShareFileRow &row)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT ID, UserID, FileName, FileSize, SaveName, Pwd, Mark, IsOk, FDate "
                                     "FROM svc_share_file WHERE ID = ?"),
                   {id}))
        return TDbResult::Error;
    if (!q.next()) return TDbResult::NotFound;
    read(q, row);
    return TDbResult::Found;
}

// Only the name, password and mark can change; owner, size and SaveName stay as they were added.
bool TShareFileTable::update(const TShareFileRow &r)
{
    return m_db.exec(QStringLiteral("UPDATE svc_share_file SET FileName = ?, Pwd = ?, Mark = ? WHERE ID = ?"),
                     {r.fileName, r.pwd, r.mark, r.id});
}

bool TShareFileTable::remove(qint64 id)
{
    return m_db.exec(QStringLiteral("DELETE FROM svc_share_file WHERE ID = ?"), {id});
}

bool TShareFileTable::setOk(qint64 id)
{
    return m_db.exec(QStringLiteral("UPDATE svc_share_file SET IsOk = 1 WHERE ID = ?"), {id});
}

// Lists the user's files in the order they were added, including those whose IsOk is still 0.
bool TShareFileTable::list(const QString &userId, QList<TShareFileRow> &rows)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT ID, UserID, FileName, FileSize, SaveName, Pwd, Mark, IsOk, FDate "
                                     "FROM svc_share_file WHERE lower(UserID) = lower(?) ORDER BY ID"),
                   {userId}))
        return false;
    rows.clear();
    while (q.next()) {
        TShareFileRow r;
        read(q, r);
        rows << r;
    }
    return true;
}

// Ignores case in the user ID but not in SaveName. A result of 0 can also come from a failed
// query.
int TShareFileTable::countSaveName(const QString &userId, const QString &saveName)
{
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT COUNT(*) FROM svc_share_file WHERE lower(UserID) = lower(?) AND SaveName = ?"),
                   {userId, saveName})
        || !q.next())
        return 0;
    return q.value(0).toInt();
}

TDbResult TShareFileTable::findBySaveName(const QString &userId, const QString &saveName, TShareFileRow &row)
{
    QSqlQuery q;
    // Several rows may share a SaveName, and only the first is read. One with IsOk set wins over
    // one without, then the newest: of ID 4 with IsOk 1 and ID 9 with IsOk 0, ID 4 is returned.
    if (!m_db.exec(q, QStringLiteral("SELECT ID, UserID, FileName, FileSize, SaveName, Pwd, Mark, IsOk, FDate "
                                     "FROM svc_share_file WHERE lower(UserID) = lower(?) AND SaveName = ? ORDER BY IsOk DESC, ID DESC"),
                   {userId, saveName}))
        return TDbResult::Error;
    if (!q.next()) return TDbResult::NotFound;
    read(q, row);
    return TDbResult::Found;
}

// ---- svc_sms_out, svc_sms_in ----

bool TSmsTable::addOut(const QString &fromUser, const QString &phone, const QString &content,
                       const QString &sendDate, bool onTime, int kind)
{
    // The row is queued with Status 0 and the current time as CreateDate; SendDate is stored as
    // the caller gives it.
    return m_db.exec(QStringLiteral("INSERT INTO svc_sms_out (FromUser, PhoneNum, Content, CreateDate, SendDate, IsOnTime, Kind, Status) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
                     {fromUser, phone, content, TServiceDb::nowText(), sendDate, onTime ? 1 : 0, kind});
}

QString TSmsTable::lastSenderTo(const QString &phone)
{
    QSqlQuery q;
    // The filter on Kind keeps trade instructions from counting as the last message. The phone
    // must be written exactly as it was in addOut.
    if (!m_db.exec(q, QStringLiteral("SELECT FromUser FROM svc_sms_out WHERE PhoneNum = ? AND Kind = 0 ORDER BY ID DESC LIMIT 1"),
                   {phone})
        || !q.next())
        return {};
    return q.value(0).toString();
}

bool TSmsTable::addIn(const QString &phone, const QString &content, const QString &toUser)
{
    return m_db.exec(QStringLiteral("INSERT INTO svc_sms_in (PhoneNum, Content, ToUser, CreateDate) VALUES (?, ?, ?, ?)"),
                     {phone, content, toUser, TServiceDb::nowText()});
}

// ---- svc_weibo_token ----

bool TWeiboTokenTable::get(const QString &operId, QString &token, QString &secret)
{
    // Having no token is a success with both strings emptied; false means that the query failed,
    // and then the strings are untouched.
    QSqlQuery q;
    if (!m_db.exec(q, QStringLiteral("SELECT Token, Secret FROM svc_weibo_token WHERE OperID = ?"), {operId})) return false;
    if (!q.next()) {
        token.clear();
        secret.clear();
        return true;
    }
    token = q.value(0).toString();
    secret = q.value(1).toString();
    return true;
}

bool TWeiboTokenTable::set(const QString &operId, const QString &token, const QString &secret)
{
    QSqlDatabase &db = m_db.db();
    // Delete and insert replace the pair whether or not one existed, and the transaction keeps the
    // old pair if the insert fails. Use the account's own spelling of the ID, because get and the
    // join in findForLogin compare it exactly.
    db.transaction();
    if (!m_db.exec(QStringLiteral("DELETE FROM svc_weibo_token WHERE OperID = ?"), {operId})
        || !m_db.exec(QStringLiteral("INSERT INTO svc_weibo_token (OperID, Token, Secret) VALUES (?, ?, ?)"),
                      {operId, token, secret})) {
        db.rollback();
        return false;
    }
    return db.commit();
}

} // namespace kirune
