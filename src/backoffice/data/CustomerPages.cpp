#include "backoffice/data/CustomerPages.h"

#include <QHash>

namespace kirune {

namespace {

// The follow-up count of a customer as the list statement computes it per row.
const QString kTraceCount = QStringLiteral("(SELECT count(*) FROM t_custtrace c WHERE c.CustNo = f.No)");
const QString kTraceField = QStringLiteral("tracenum");

// The expression of each field the grid may sort by (fields as the list names them).
const QHash<QString, QString> &SortExpressions()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        m.insert(kTraceField, kTraceCount);
        m.insert(QStringLiteral("deptid"), QStringLiteral("b.DeptID"));
        m.insert(QStringLiteral("bopername"), QStringLiteral("b.OperName"));
        m.insert(QStringLiteral("logintimes"), QStringLiteral("e.logintimes"));
        m.insert(QStringLiteral("logindate"), QStringLiteral("e.LoginDate"));
        m.insert(QStringLiteral("ibteach"), QStringLiteral("e.IBTeach"));
        m.insert(QStringLiteral("vipsdate"), QStringLiteral("e.VipSDate"));
        m.insert(QStringLiteral("vipedate"), QStringLiteral("e.VipEDate"));
        for (const char *c : {"No", "OperID", "BOperID", "CustName", "Mobile1", "qq", "Moneys", "MarketType", "Addr", "Mo",
                              "PNotes", "Sex", "IfTrade", "OpenDate", "Age", "Phone1", "Birthday", "IfZentavo", "Corp",
                              "CorpCustName", "CorpConName", "CorpMobile1", "CorpPhone1", "CorpAddr", "TradeGoods",
                              "TradeMethod", "RegDate", "Property", "IfCapiManage", "IfStock"})
            m.insert(QString::fromLatin1(c).toLower(), QStringLiteral("f.") + QString::fromLatin1(c));
        return m;
    }();
    return map;
}

const QString kUniqueKey = QStringLiteral("f.No");

} // namespace

TCustomerSort TCustomerSort::FromText(const QString &text)
{
    TCustomerSort s;
    const QString t = text.trimmed();
    if (t.isEmpty()) return s;
    const int space = t.lastIndexOf(QLatin1Char(' '));
    if (space < 0) {
        s.Field = t;
        return s;
    }
    s.Field = t.left(space).trimmed();
    s.Desc = t.mid(space + 1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    return s;
}

bool TCustomerPages::Sortable(const QString &field)
{
    return SortExpressions().contains(field.toLower());
}

TCustomerPages::TCustomerPages(TCustomerStore &data, const TBoUser &u, const TCustomerFilter &f, const TCustomerSort &sort)
    : FData(data)
{
    const TBoStatement list = data.CustomerListStatement(u, f);
    // The list statement is "SELECT <columns> FROM t_customer f ... WHERE ...";
    // its columns hold no parameters.
    static const QString from = QStringLiteral(" FROM t_customer f ");
    const int at = list.Sql.indexOf(from);
    if (!list.Sql.startsWith(QLatin1String("SELECT ")) || at < 0 || list.Sql.left(at).contains(QLatin1Char('?')))
        throw TBoDbError(QStringLiteral("the customer list statement has an unexpected form"));
    const QString columns = list.Sql.mid(7, at - 7);
    FFrom = TBoStatement{list.Sql.mid(at + 1), list.Params};
    const QString field = sort.Field.toLower();
    const bool byTraces = field == kTraceField;
    // The follow-up count is read for the rows of each page only, unless the
    // grid is sorted by it.
    const QString perRow = kTraceCount + QStringLiteral(" AS ") + kTraceField;
    if (columns.contains(perRow) && !byTraces) {
        FColumns = columns;
        FColumns.replace(perRow, QStringLiteral("0 AS ") + kTraceField);
        FCountsInSql = false;
    } else {
        FColumns = columns;
        FCountsInSql = true;
    }
    QVector<TSortKey> keys;
    const QString expr = SortExpressions().value(field);
    if (!expr.isEmpty()) {
        keys << TSortKey{expr, sort.Desc, !byTraces};
        if (expr != kUniqueKey) keys << TSortKey{kUniqueKey, sort.Desc, false};
    } else {
        // The window's own order: department, owner, newest registration
        // first (the owner is b.OperID, equal to f.BOperID by the join).
        keys << TSortKey{QStringLiteral("b.DeptID"), false, true} << TSortKey{QStringLiteral("b.OperID"), false, false}
             << TSortKey{QStringLiteral("f.RegDate"), true, true} << TSortKey{kUniqueKey, true, false};
        // Owner by owner only when the filters keep whole owners: with
        // conditions on the rows, one statement over the matching rows is
        // cheaper than walking every owner's rows through the index.
        // The owners are found in the whole customer table, which row-level
        // security of a department's login makes slow to step through: only
        // for the administrator's list (every owner) or a single owner's.
        FByOwner = f.Search.trimmed().isEmpty() && f.State < 0 && f.Goods.isEmpty() && f.DateKind < 0 && f.Contact < 0
                   && !f.Funds1 && !f.Funds2 && f.Kind < 0 && f.Class < 0 && (u.IsAdmin() || (!f.Owner.isEmpty() && u.IsStaff()));
        // Only a hint that skips owners whose customers the user cannot see;
        // the list statement itself decides which rows are listed.
        switch (u.Type) {
        case 99: break;
        case 3: FOwnerScope.Add(QStringLiteral(" AND b.DeptID = ?"), {u.DeptID}); break;
        case 1:
        case 2:
        case 4:
            FOwnerScope.Add(QStringLiteral(" AND (b.OperID = ? OR b.UpOperID = ?) AND b.DeptID = ?"), {u.OperID, u.OperID, u.DeptID});
            break;
        default: FOwnerScope.Sql += QStringLiteral(" AND 1 = 0"); break;
        }
        if (!f.Owner.isEmpty() && u.IsStaff()) FOwnerScope.Add(QStringLiteral(" AND b.OperID = ?"), {f.Owner});
        if (!f.Dept.isEmpty() && u.IsAdmin()) FOwnerScope.Add(QStringLiteral(" AND b.DeptID = ?"), {f.Dept});
    }
    FQuery = TPageQuery(data.Dm().Dialect().IsPostgres(), FColumns, FFrom, keys);
}

void TCustomerPages::FillTraceCounts(TRowSet &rows)
{
    if (FCountsInSql || rows.Count() == 0) return;
    const int noField = rows.IndexOf(QStringLiteral("No")), countField = rows.IndexOf(kTraceField);
    if (noField < 0 || countField < 0) return;
    TBoStatement st;
    QStringList marks;
    for (const QVector<QVariant> &r : rows.Rows) {
        st.Params << r[noField];
        marks << QStringLiteral("?");
    }
    st.Sql = QStringLiteral("SELECT CustNo, count(*) FROM t_custtrace WHERE CustNo IN (%1) GROUP BY CustNo")
                 .arg(marks.join(QStringLiteral(", ")));
    QHash<qint64, qint64> counts;
    for (const QVector<QVariant> &r : FData.Dm().Select(st).Rows) counts.insert(r[0].toLongLong(), r[1].toLongLong());
    for (QVector<QVariant> &r : rows.Rows) r[countField] = QVariant::fromValue(counts.value(r[noField].toLongLong(), 0));
}

TRowSet TCustomerPages::Page(const QVector<QVariant> &after, int limit)
{
    TRowSet r = FByOwner ? PageByOwner(after, limit) : FQuery.ReadPage(FData.Dm(), after, limit);
    FillTraceCounts(r);
    return r;
}

// The window's own order leads with the owner's department, a column of
// another table, so no index of t_customer serves it and one statement for
// a page would sort the whole list each time. Read owner by owner instead:
// the owners that have customers, in the order's owner order (found by
// stepping through the owner index, one seek per owner), then each owner's
// rows newest first from the index on (owner, registration, number), until
// the page is full. The rows and their order are exactly the statement's.
TRowSet TCustomerPages::PageByOwner(const QVector<QVariant> &after, int limit)
{
    if (!FOwnersRead) {
        TBoStatement st;
        st.Sql = QStringLiteral("WITH RECURSIVE o(id) AS (SELECT min(BOperID) FROM t_customer UNION ALL"
                                " SELECT (SELECT min(x.BOperID) FROM t_customer x WHERE x.BOperID > o.id) FROM o WHERE o.id IS NOT NULL)"
                                " SELECT b.OperID FROM o JOIN t_operator b ON b.OperID = o.id WHERE 1 = 1");
        st.Add(FOwnerScope.Sql, FOwnerScope.Params);
        st.Sql += QStringLiteral(" ORDER BY b.DeptID, b.OperID");
        for (const QVector<QVariant> &r : FData.Dm().Select(st).Rows) FOwners << r[0];
        FOwnersRead = true;
    }
    int start = 0;
    if (!after.isEmpty()) {
        const QString owner = after.value(1).toString();
        start = -1;
        for (int i = 0; i < FOwners.size() && start < 0; ++i)
            if (FOwners[i].toString() == owner) start = i;
        // An owner unknown to the list read at the start: one statement.
        if (start < 0) return FQuery.ReadPage(FData.Dm(), after, limit);
    }
    const bool pg = FData.Dm().Dialect().IsPostgres();
    TRowSet out;
    for (int i = start; i < FOwners.size() && out.Count() < limit; ++i) {
        TBoStatement from = FFrom;
        from.Add(QStringLiteral(" AND f.BOperID = ?"), {FOwners[i]});
        const TPageQuery one(pg, FColumns, from, FQuery.Keys());
        TRowSet part = one.ReadPage(FData.Dm(), i == start ? after : QVector<QVariant>(), limit - out.Count());
        if (out.Fields.isEmpty()) out.Fields = part.Fields;
        for (QVector<QVariant> &r : part.Rows) out.Rows.append(std::move(r));
    }
    if (out.Fields.isEmpty()) return FQuery.ReadPage(FData.Dm(), after, limit);
    return out;
}

TRowSet TCustomerPages::Rows(const QList<qint64> &nos)
{
    QVariantList ids;
    for (qint64 n : nos) ids << n;
    TRowSet r = FData.Dm().Select(FQuery.Rows(ids));
    FillTraceCounts(r);
    return r;
}

TRowSet TCustomerPages::All()
{
    TRowSet r = FData.Dm().Select(FQuery.Unpaged());
    if (FCountsInSql) return r;
    // The counts in batches of a page.
    const int batch = 500;
    for (int start = 0; start < r.Count(); start += batch) {
        TRowSet part;
        part.Fields = r.Fields;
        part.Rows = r.Rows.mid(start, batch);
        FillTraceCounts(part);
        for (int i = 0; i < part.Count(); ++i) r.Rows[start + i] = std::move(part.Rows[i]);
    }
    return r;
}

TBoStatement TCustomerPages::StatisticsStatement() const
{
    TBoStatement st;
    QString columns = FColumns;
    columns.replace(kTraceCount + QStringLiteral(" AS ") + kTraceField, QStringLiteral("0 AS ") + kTraceField);
    st.Sql = QStringLiteral("SELECT count(*), sum(s.Moneys), sum(CASE WHEN s.state_open = 0 THEN 1 ELSE 0 END),"
                            " sum(CASE WHEN s.state_zentavo = 1 THEN 1 ELSE 0 END),"
                            " sum(CASE WHEN s.state_open = 1 THEN 1 ELSE 0 END),"
                            " sum(CASE WHEN s.state_trade = 1 THEN 1 ELSE 0 END) FROM (SELECT ")
             + columns + QLatin1Char(' ') + FFrom.Sql + QStringLiteral(") s");
    st.Params = FFrom.Params;
    return st;
}

TCustomerTotals TCustomerPages::ReadStatistics(const TRowSet &r)
{
    TCustomerTotals t;
    if (r.Count() == 0) return t;
    const QVector<QVariant> &v = r.Rows[0];
    t.Rows = v.value(0).toInt();
    t.Moneys = v.value(1).toLongLong();
    t.NotOpened = v.value(2).toInt();
    t.Key = v.value(3).toInt();
    t.Opened = v.value(4).toInt();
    t.Trading = v.value(5).toInt();
    return t;
}

TCustomerTotals TCustomerPages::Statistics()
{
    return ReadStatistics(FData.Dm().Select(StatisticsStatement()));
}

TCustomerPageSource::TCustomerPageSource(TCustomerStore &data, const TBoUser &u, const TCustomerFilter &f)
    : FData(data), FUser(u), FFilter(f)
{
}

void TCustomerPageSource::SetSort(const QString &sort)
{
    FPages.reset();
    FPages.emplace(FData, FUser, FFilter, TCustomerSort::FromText(sort));
}

TCustomerPages &TCustomerPageSource::Pages()
{
    if (!FPages) FPages.emplace(FData, FUser, FFilter);
    return *FPages;
}

QVector<QVariant> TCustomerPageSource::KeyOf(const TRowSet &rows, int row) const
{
    return FPages ? FPages->Query().KeyOf(rows, row) : QVector<QVariant>();
}

TRowSet TCustomerPageSource::Rows(const QVariantList &ids)
{
    QList<qint64> nos;
    for (const QVariant &v : ids) nos << v.toLongLong();
    return Pages().Rows(nos);
}

} // namespace kirune
