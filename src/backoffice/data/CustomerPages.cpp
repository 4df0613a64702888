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

TCustomerPages::TCustomerPages(TBoData &data, const TBoUser &u, const TCustomerFilter &f, const TCustomerSort &sort)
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
        // The window's own order: department, owner, newest registration first.
        keys << TSortKey{QStringLiteral("b.DeptID"), false, true} << TSortKey{QStringLiteral("f.BOperID"), false, true}
             << TSortKey{QStringLiteral("f.RegDate"), true, true} << TSortKey{kUniqueKey, true, false};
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
    TRowSet r = FData.Dm().Select(FQuery.Page(after, limit));
    FillTraceCounts(r);
    return r;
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

TCustomerPageSource::TCustomerPageSource(TBoData &data, const TBoUser &u, const TCustomerFilter &f)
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
