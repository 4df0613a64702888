/*
 * Turns a plain list statement into a source of sorted pages. The constructor wraps the statement
 * as a derived table q in FFrom, and SetSort combines FFrom with the chosen sort keys into FQuery,
 * which serves Page, Rows and KeyOf. A new sort replaces FQuery, so page keys must be taken from
 * rows read under the current order. Figures works on FFrom and does not depend on the sort. The
 * functions at the end pair each store's statement with its order.
 */
#include "backoffice/data/ListPages.h"

#include "backoffice/data/CustomerPages.h"

#include <QRegularExpression>

namespace kirune {

namespace {

// The name goes into the SQL as it is, so a name that comes from outside must have passed Sortable
// first.
QString fieldExpr(const QString &field)
{
    return QStringLiteral("q.") + field;
}

// Case is ignored because the lists spell fields as the rows do, such as OperID, while a sort text
// may use another case.
bool containsField(const QStringList &fields, const QString &field)
{
    return fields.contains(field, Qt::CaseInsensitive);
}

} // namespace

// Keeps a reference to dm, which must outlive this object. Own may not be empty because SetSort
// takes its last key as the tie-breaker.
TListPages::TListPages(TdmMain &dm, const TBoStatement &list, TListOrder order) : FDm(dm), FOrder(std::move(order))
{
    if (!list.Sql.startsWith(QLatin1String("SELECT ")) || FOrder.Own.isEmpty())
        throw TBoDbError(QStringLiteral("a list statement has an unexpected form"));
    // Must be set before SetSort, which copies it into FQuery. The condition that is always true
    // lets further ones follow with AND.
    FFrom = TBoStatement{QStringLiteral("FROM (") + list.Sql + QStringLiteral(") q WHERE 1 = 1"), list.Params};
    SetSort(QString());
}

bool TListPages::Sortable(const QString &field) const
{
    // Only names of the list's fields ever become part of the statement.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return name.match(field).hasMatch() && containsField(FOrder.Sortable, field);
}

// A field that is missing or not sortable brings back the list's own order without an error.
void TListPages::SetSort(const QString &sort)
{
    const TCustomerSort s = TCustomerSort::FromText(sort);
    QVector<TSortKey> keys;
    if (!s.Field.isEmpty() && Sortable(s.Field)) {
        const QString unique = FOrder.Own.last().Expr;
        const QString expr = fieldExpr(s.Field.toLower());
        // A field not listed in NotNull is marked as one that may hold NULL.
        keys << TSortKey{expr, s.Desc, !containsField(FOrder.NotNull, s.Field)};
        // Rows with equal values need the unique key for a fixed order across pages. Sorting
        // accounts by DeptID descending gives q.deptid, then q.operid, both descending; sorting by
        // OperID needs no second key.
        if (expr.compare(unique, Qt::CaseInsensitive) != 0) keys << TSortKey{unique, s.Desc, false};
    } else {
        keys = FOrder.Own;
    }
    FQuery = TPageQuery(FDm.Dialect().IsPostgres(), QStringLiteral("q.*"), FFrom, keys);
}

TRowSet TListPages::Page(const QVector<QVariant> &after, int limit)
{
    return FQuery.ReadPage(FDm, after, limit);
}

TRowSet TListPages::Rows(const QVariantList &ids)
{
    return FDm.Select(FQuery.Rows(ids));
}

// The aggregates become part of the SQL text, so pass fixed expressions only, never user input.
TBoStatement TListPages::Figures(const QString &aggregates) const
{
    return TBoStatement{QStringLiteral("SELECT ") + aggregates + QLatin1Char(' ') + FFrom.Sql, FFrom.Params};
}

TListOrder TraceReportOrder()
{
    TListOrder o;
    // Newest follow-up first, then by customer name.
    o.Own = {TSortKey{QStringLiteral("q.tracedate"), true, true}, TSortKey{QStringLiteral("q.custname"), false, true},
             TSortKey{QStringLiteral("q.no"), false, false}};
    // A field added to the report's statement must be added here too, or a click on its title
    // falls back to the list's own order.
    o.Sortable = {QStringLiteral("opername"), QStringLiteral("custname"), QStringLiteral("markettype"), QStringLiteral("mobile1"),
                  QStringLiteral("tracedate"), QStringLiteral("tracecont"), QStringLiteral("deptid"), QStringLiteral("operid"),
                  QStringLiteral("no")};
    o.NotNull = {QStringLiteral("no")};
    // The last key of Own, the NotNull entry and this name must stay the same field; the other
    // orders keep this rule as well.
    o.UniqueField = QStringLiteral("no");
    return o;
}

TListOrder AccountListOrder()
{
    TListOrder o;
    // Newest accounts first, then by department and account.
    o.Own = {TSortKey{QStringLiteral("q.regdate"), true, true}, TSortKey{QStringLiteral("q.deptid"), false, true},
             TSortKey{QStringLiteral("q.operid"), false, false}};
    for (const char *f : {"OperID", "OperName", "OperSex", "Type", "DeptID", "Notes", "Mobile1", "UseFlag", "IBTeach", "SmsNum",
                          "RegDate", "logintimes", "LoginDate", "UpOperID", "IBOperID", "VipSDate", "VipEDate", "BID", "BIDAdd",
                          "Money", "qq", "typename", "deptname", "custname"})
        o.Sortable << QString::fromLatin1(f);
    o.NotNull = {QStringLiteral("OperID")};
    o.UniqueField = QStringLiteral("OperID");
    return o;
}

TListOrder LoginLogOrder()
{
    TListOrder o;
    // Latest login first.
    o.Own = {TSortKey{QStringLiteral("q.uplogindate"), true, true}, TSortKey{QStringLiteral("q.id"), true, false}};
    o.Sortable = {QStringLiteral("operid"), QStringLiteral("opername"), QStringLiteral("OnLineTimes"), QStringLiteral("UpLoginDate"),
                  QStringLiteral("DownLoginDate"), QStringLiteral("ID")};
    o.NotNull = {QStringLiteral("ID")};
    o.UniqueField = QStringLiteral("ID");
    return o;
}

TListOrder TopUpLogOrder()
{
    TListOrder o;
    // Latest top-up first.
    o.Own = {TSortKey{QStringLiteral("q.idate"), true, true}, TSortKey{QStringLiteral("q.pid"), true, false}};
    o.Sortable = {QStringLiteral("IDate"), QStringLiteral("IOperID"), QStringLiteral("INums"), QStringLiteral("IRemark"),
                  QStringLiteral("PID")};
    o.NotNull = {QStringLiteral("PID")};
    o.UniqueField = QStringLiteral("PID");
    return o;
}

std::shared_ptr<TListPages> TraceReportPages(TCustomerStore &data, const TBoUser &u, const QString &owner, const QString &dept)
{
    return std::make_shared<TListPages>(data.Dm(), data.TraceReportStatement(u, owner, dept), TraceReportOrder());
}

std::shared_ptr<TListPages> AccountPages(TAccountStore &data, const TBoUser &u, const TAccountSearch &s)
{
    return std::make_shared<TListPages>(data.Dm(), data.AccountsStatement(u, s), AccountListOrder());
}

// The rights check sits in LoginLogStatement, so it runs once when the pages are created and
// throws there; reading further pages does not repeat it.
std::shared_ptr<TListPages> LoginLogPages(TLogStore &data, const TBoUser &u, const QString &operId, const QDate &from, const QDate &to)
{
    return std::make_shared<TListPages>(data.Dm(), data.LoginLogStatement(u, operId, from, to), LoginLogOrder());
}

std::shared_ptr<TListPages> TopUpLogPages(TAccountStore &data, const TBoUser &u)
{
    return std::make_shared<TListPages>(data.Dm(), data.TopUpLogStatement(u), TopUpLogOrder());
}

TBoStatement TraceReportFigures(const TListPages &pages)
{
    return pages.Figures(QStringLiteral("count(*)"));
}

} // namespace kirune
