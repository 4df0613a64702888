/*
 * Turns the selected conversation into SQL over one history table and counts, pages, locates and
 * clears its entries. The setters fix the conversation and drop the old snapshot; Branches()
 * translates it into conditions that BuildSelect() and BindValues() join into one statement.
 * DataCount() records a key at regular ranks, and LoadPage() starts from the nearest such key, so
 * a count must come first; PageCount() and LoadPage() run one themselves when none is held.
 * PageOf() and Clear() work on the live table instead of the snapshot. The store pointer is
 * borrowed and may be null.
 */
#include "im/history/store/HistoryQuery.h"

#include "im/history/store/DataManage.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace kirune {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {

// Qt binds a null QString as SQL NULL, and a comparison with NULL matches no row. The columns hold
// '' instead, so an unset department or user has to be bound as ''.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Binds by position, so the values must come in the order of the question marks. A prepared query
// can be passed again with new values, as DataCount() does with its step query.
bool run(QSqlQuery &q, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        qCWarning(lcHistory) << "history query failed:" << q.lastError().text();
        return false;
    }
    return true;
}

} // namespace

THistoryQuery::THistoryQuery(TDataManage *store)
    : FStore(store)
{
}

// The anchors are keys of one particular conversation at one particular interval, so each setter
// calls this; old anchors under new conditions would give wrong pages.
void THistoryQuery::Invalidate()
{
    FCounted = false;
    FCount = 0;
    FAnchors.clear();
}

void THistoryQuery::SetHistoryType(THistoryType type)
{
    FHistoryType = type;
    Invalidate();
}

void THistoryQuery::SetDeptID(const QString &deptId)
{
    FDeptID = deptId;
    Invalidate();
}

void THistoryQuery::SetRoomID(int roomId)
{
    FRoomID = roomId;
    Invalidate();
}

void THistoryQuery::SetFromUser(const QString &fromUser)
{
    FFromUser = fromUser;
    Invalidate();
}

void THistoryQuery::SetToUser(const QString &toUser)
{
    FToUser = toUser;
    Invalidate();
}

void THistoryQuery::SetAnchorInterval(int rows)
{
    // The interval is a divisor in LoadPage() and the step in DataCount(). With 0 the walk would
    // find the same anchor again and never end.
    FAnchorInterval = std::max(1, rows);
    Invalidate();
}

QString THistoryQuery::Table() const
{
    switch (FHistoryType) {
    case HT_ZhiLin:
        return QStringLiteral("T_OrderHistory");
    case HT_ImMes:
        return QStringLiteral("T_ImMessages");
    case HT_PubMes:
    case HT_AloneMes:
        break;
    }
    return QStringLiteral("T_RoomMessages");
}

// LoadPage() reads these columns by position, 0 to 6, so both lists keep the same order.
// Instructions have one user and no recipient, hence the alias and the constant ''. CreateTime and
// ID must stay in the list because BuildSelect() sorts by them.
QString THistoryQuery::Columns() const
{
    if (FHistoryType == HT_ZhiLin)
        return QStringLiteral(
            "ID, UserID AS FromUser, '' AS ToUser, CreateTime, Content, font, FromNickName");
    return QStringLiteral("ID, FromUser, ToUser, CreateTime, Content, font, FromNickName");
}

// The conversation as disjoint parts, each read in order from one index:
//   public:    touser='' and roomId and deptid
//   private:   ((fromuser=u and touser<>'') or touser=u) and roomId and deptid,
//              split into touser=u, and fromuser=u with another recipient
//   orders:    roomId and deptid
//   one-to-one: (fromUser=a and touser=b) or (fromUser=b and touser=a)
QVector<THistoryQuery::TBranch> THistoryQuery::Branches() const
{
    const QVariant dept = text(FDeptID);
    const QVariant from = text(FFromUser);
    const QVariant to = text(FToUser);
    switch (FHistoryType) {
    case HT_PubMes:
        return {{QStringLiteral("RoomID=? AND DeptID=? AND ToUser=''"), {FRoomID, dept}}};
    case HT_AloneMes:
        // ToUser<>? in the second part leaves out what the user sent to themselves, which the
        // first part already holds. UNION ALL removes no duplicates, so without it such an entry
        // would be counted and shown twice.
        return {{QStringLiteral("RoomID=? AND DeptID=? AND ToUser=?"), {FRoomID, dept, from}},
                {QStringLiteral("RoomID=? AND DeptID=? AND FromUser=? AND ToUser<>'' AND ToUser<>?"),
                 {FRoomID, dept, from, from}}};
    case HT_ZhiLin:
        return {{QStringLiteral("RoomID=? AND DeptID=?"), {FRoomID, dept}}};
    case HT_ImMes:
        // In a conversation with oneself both directions are the same condition, so a second part
        // would double every entry.
        if (SameHistoryUser(FFromUser, FToUser))
            return {{QStringLiteral("FromUser=? AND ToUser=?"), {from, to}}};
        return {{QStringLiteral("FromUser=? AND ToUser=?"), {from, to}},
                {QStringLiteral("FromUser=? AND ToUser=?"), {to, from}}};
    }
    return {};
}

// ORDER BY, LIMIT and OFFSET stand after the last part and apply to the union as a whole. With
// keyset each part starts at the anchor's key; the <= keeps the anchor entry itself, so OFFSET 0
// is the anchor and OFFSET n lies n entries further back.
QString THistoryQuery::BuildSelect(const QString &columns, bool keyset,
                                   const QVector<TBranch> &branches) const
{
    QString sql;
    for (const TBranch &b : branches) {
        if (!sql.isEmpty())
            sql += QStringLiteral(" UNION ALL ");
        sql += QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + Table()
               + QStringLiteral(" WHERE ") + b.Where;
        if (keyset)
            sql += QStringLiteral(" AND (CreateTime, ID) <= (?, ?)");
    }
    sql += QStringLiteral(" ORDER BY CreateTime DESC, ID DESC LIMIT ? OFFSET ?");
    return sql;
}

// Mirrors the placeholders of BuildSelect(): for each part its own values and then the anchor's
// key, and at the end limit and offset. The anchor must be given exactly when the statement was
// built with keyset.
QVariantList THistoryQuery::BindValues(const QVector<TBranch> &branches, const TAnchor *anchor,
                                       qint64 limit, qint64 offset)
{
    QVariantList values;
    for (const TBranch &b : branches) {
        values += b.Values;
        if (anchor)
            values << anchor->CreateTime << anchor->ID;
    }
    values << limit << offset;
    return values;
}

int THistoryQuery::DataCount()
{
    Invalidate();
    // Set before anything can fail: a count that fails is remembered as 0, and PageCount() and
    // LoadPage() do not repeat it until a property changes or DataCount() is called again.
    FCounted = true;
    if (!FStore)
        return 0;
    QSqlDatabase db = FStore->GetAdoCon();
    if (!db.isOpen())
        return 0;
    const QVector<TBranch> branches = Branches();
    const QString keys = QStringLiteral("CreateTime, ID");

    QSqlQuery first(db);
    first.setForwardOnly(true);
    if (!first.prepare(BuildSelect(keys, false, branches))
        || !run(first, BindValues(branches, nullptr, 1, 0)))
        return 0;
    if (!first.next())
        return 0;
    // The newest entry is the anchor of rank 0. An empty conversation has returned above and
    // leaves no anchors, which LoadPage() takes as having no pages.
    FAnchors.append({first.value(0).toString(), first.value(1).toLongLong()});
    first.finish();

    // Walk from anchor to anchor; each step skips AnchorInterval entries
    // inside the database.
    QSqlQuery step(db);
    step.setForwardOnly(true);
    if (!step.prepare(BuildSelect(keys, true, branches))) {
        Invalidate();
        FCounted = true;
        return 0;
    }
    for (;;) {
        if (!run(step, BindValues(branches, &FAnchors.last(), 1, FAnchorInterval))) {
            // Drops the anchors found so far, so that a broken walk does not leave a partial
            // snapshot behind.
            Invalidate();
            FCounted = true;
            return 0;
        }
        if (!step.next())
            break;
        FAnchors.append({step.value(0).toString(), step.value(1).toLongLong()});
        step.finish();
    }
    step.finish();

    QSqlQuery tail(db);
    tail.setForwardOnly(true);
    // Counts from the last anchor, itself included, to the oldest entry. The walk found nothing a
    // full interval further, so this is between 1 and FAnchorInterval.
    if (!tail.prepare(QStringLiteral("SELECT count(*) FROM (") + BuildSelect(keys, true, branches)
                      + QStringLiteral(")"))
        || !run(tail, BindValues(branches, &FAnchors.last(), FAnchorInterval, 0))
        || !tail.next()) {
        Invalidate();
        FCounted = true;
        return 0;
    }
    // With 2500 entries and an interval of 1000 the anchors have ranks 0, 1000 and 2000, and the
    // tail holds 500: 2 * 1000 + 500 = 2500.
    const qint64 count = qint64(FAnchors.size() - 1) * FAnchorInterval + tail.value(0).toLongLong();
    FCount = int(std::min<qint64>(count, INT_MAX));
    return FCount;
}

int THistoryQuery::PageCount()
{
    if (!FCounted)
        DataCount();
    return (FCount + PageSize - 1) / PageSize;
}

QVector<THistoryRow> THistoryQuery::LoadPage(int page)
{
    QVector<THistoryRow> rows;
    if (!FCounted)
        DataCount();
    if (page < 1 || FAnchors.isEmpty() || !FStore)
        return rows;
    // Rank counts from 0 at the newest entry. With an interval of 1000, page 103 begins at rank
    // 1020: anchor 1, then 20 entries skipped. A page past the end either has no anchor or reads
    // no rows, and is empty both ways.
    const qint64 rank = qint64(page - 1) * PageSize;
    const qint64 anchor = rank / FAnchorInterval;
    if (anchor >= FAnchors.size())
        return rows;
    QSqlDatabase db = FStore->GetAdoCon();
    if (!db.isOpen())
        return rows;
    const QVector<TBranch> branches = Branches();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(BuildSelect(Columns(), true, branches))
        || !run(q, BindValues(branches, &FAnchors.at(int(anchor)), PageSize,
                              rank % FAnchorInterval)))
        return rows;
    while (q.next()) {
        THistoryRow r;
        r.ID = q.value(0).toLongLong();
        r.FromUser = q.value(1).toString();
        r.ToUser = q.value(2).toString();
        r.CreateTime = q.value(3).toString();
        r.Content = q.value(4).toString();
        r.Font = q.value(5).toString();
        r.FromNickName = q.value(6).toString();
        rows.append(r);
    }
    // Read newest first; shown oldest first.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

int THistoryQuery::PageOf(qint64 id)
{
    if (!FStore)
        return 0;
    QSqlDatabase db = FStore->GetAdoCon();
    if (!db.isOpen())
        return 0;
    // Builds two unions over the same parts: member finds the entry's time if it belongs to the
    // conversation, newer selects everything sorted before it. The ID is unique within the table
    // and the parts are disjoint, so member gives one row at most.
    const QVector<TBranch> branches = Branches();
    QString member, newer;
    QVariantList memberValues, newerValues;
    for (const TBranch &b : branches) {
        const QString head = QStringLiteral("SELECT CreateTime FROM ") + Table()
                             + QStringLiteral(" WHERE ") + b.Where;
        member += (member.isEmpty() ? QString() : QStringLiteral(" UNION ALL ")) + head
                  + QStringLiteral(" AND ID=?");
        memberValues += b.Values;
        memberValues << id;
        newer += (newer.isEmpty() ? QString() : QStringLiteral(" UNION ALL ")) + head
                 + QStringLiteral(" AND (CreateTime, ID) > (?, ?)");
        newerValues += b.Values;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(member) || !run(q, memberValues) || !q.next())
        return 0;
    const QString createTime = q.value(0).toString();
    q.finish();
    // The time is known only now, so each part's key is inserted behind that part's values. For
    // private messages, with 3 and 4 values, the keys go to positions 3 and 4, then 9 and 10.
    for (int i = 0, j = 0; i < branches.size(); ++i) {
        j += branches.at(i).Values.size();
        newerValues.insert(j, createTime);
        newerValues.insert(j + 1, id);
        j += 2;
    }
    QSqlQuery c(db);
    c.setForwardOnly(true);
    if (!c.prepare(QStringLiteral("SELECT count(*) FROM (") + newer + QStringLiteral(")"))
        || !run(c, newerValues) || !c.next())
        return 0;
    // The number of newer entries is the entry's rank: with 25 newer ones it is on page 25 / 10 +
    // 1 = 3.
    return int(c.value(0).toLongLong() / PageSize) + 1;
}

bool THistoryQuery::Clear()
{
    // Done before the delete, so the next page request counts again whether or not the delete
    // works.
    Invalidate();
    if (!FStore)
        return false;
    QSqlDatabase db = FStore->GetAdoCon();
    if (!db.isOpen())
        return false;
    // A conversation can have two parts; the transaction makes them go together or not at all. The
    // delete triggers on the tables remove the entries' search text within it.
    const bool inTransaction = db.transaction();
    bool ok = true;
    for (const TBranch &b : Branches()) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("DELETE FROM ") + Table() + QStringLiteral(" WHERE ") + b.Where)
            || !run(q, b.Values)) {
            ok = false;
            break;
        }
    }
    if (inTransaction) {
        if (ok)
            ok = db.commit();
        else
            db.rollback();
    }
    return ok;
}

// The user columns compare with SQLite's NOCASE, which folds ASCII letters only.
bool SameHistoryUser(const QString &a, const QString &b)
{
    // Folding ASCII letters never changes the length, so different lengths cannot match. A null
    // and an empty ID both have length 0 and count as equal.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        QChar x = a.at(i), y = b.at(i);
        // The limit of 128 keeps other letters as they are: "Anna" equals "ANNA", but "é" and "É"
        // differ, just as in the database's comparison.
        if (x.unicode() < 128)
            x = x.toLower();
        if (y.unicode() < 128)
            y = y.toLower();
        if (x != y)
            return false;
    }
    return true;
}


} // namespace kirune
