/*
 * Builds the SQL that reads one statement page by page. Select adds a hidden column per sort key,
 * KeyOf collects those columns from a row read, and AfterCondition turns them into the condition
 * that starts the next page. That condition must agree with OrderBy on direction and on where
 * NULLs fall, or pages would overlap or leave gaps. Conditions are appended with AND, so the given
 * statement must already have a WHERE part, and parameters must follow the order of their question
 * marks.
 */
#include "backoffice/data/PageQuery.h"

namespace kirune {

TPageQuery::TPageQuery(bool postgres, QString columns, TBoStatement from, QVector<TSortKey> keys)
    : FPostgres(postgres), FColumns(std::move(columns)), FFrom(std::move(from)), FKeys(std::move(keys))
{
}

QString TPageQuery::KeyField(int i)
{
    return QStringLiteral("pagekey%1").arg(i);
}

QString TPageQuery::OrderBy() const
{
    QStringList parts;
    // No NULLS FIRST or LAST is written; AfterCondition counts on the engine's native placement.
    for (const TSortKey &k : FKeys) parts << (k.Desc ? k.Expr + QStringLiteral(" DESC") : k.Expr);
    return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

QString TPageQuery::Select() const
{
    QString sql = QStringLiteral("SELECT ") + FColumns;
    for (int i = 0; i < FKeys.size(); ++i) {
        // Only the selected copy is cast. Ordering and conditions use the bare expression, which
        // keeps its own type's order.
        const QString e = FPostgres ? QStringLiteral("CAST(%1 AS text)").arg(FKeys[i].Expr) : FKeys[i].Expr;
        sql += QStringLiteral(", ") + e + QStringLiteral(" AS ") + KeyField(i);
    }
    return sql + QLatin1Char(' ') + FFrom.Sql;
}

TBoStatement TPageQuery::Unpaged() const
{
    return TBoStatement{Select() + OrderBy(), FFrom.Params};
}

// After (v1, ..., vn): for some i, the keys before i equal their values and
// key i comes after its value. With NULLs: equal is IS NULL; a NULL comes
// after every value where NULLs sort high, a value after NULL where they
// sort low.
QString TPageQuery::AfterCondition(const QVector<QVariant> &after, QVariantList &params) const
{
    QStringList terms;
    // Holds the equalities of the keys already passed and ends in "AND ", so a step can follow
    // directly. For non-null keys a DESC, id DESC after (5, 9) the result is ((a < ?) OR (a = ?
    // AND id < ?)) with parameters 5, 5, 9.
    QString equalSoFar;
    QVariantList equalParams;
    for (int i = 0; i < FKeys.size() && i < after.size(); ++i) {
        const TSortKey &k = FKeys[i];
        const QVariant &v = after[i];
        const bool null = v.isNull() || !v.isValid();
        // The rows after the value along this key; nullsAfter: NULLs come after every value.
        const bool nullsAfter = k.Nullable && (NullsHigh() != k.Desc);
        QString step;
        QVariantList stepParams;
        if (null) {
            // When NULLs come last, nothing follows a NULL along this key, so no term is added and
            // the later keys decide among the ties.
            if (!nullsAfter) step = k.Expr + QStringLiteral(" IS NOT NULL");
        } else {
            step = k.Expr + (k.Desc ? QStringLiteral(" < ?") : QStringLiteral(" > ?"));
            stepParams << v;
            if (nullsAfter) step = QLatin1Char('(') + step + QStringLiteral(" OR ") + k.Expr + QStringLiteral(" IS NULL)");
        }
        if (!step.isEmpty()) {
            terms << QLatin1Char('(') + equalSoFar + step + QLatin1Char(')');
            // The equality values go first because their marks stand before the step's mark in the
            // term.
            params += equalParams;
            params += stepParams;
        }
        if (null) {
            equalSoFar += k.Expr + QStringLiteral(" IS NULL AND ");
        } else {
            equalSoFar += k.Expr + QStringLiteral(" = ? AND ");
            equalParams << v;
        }
    }
    // No key can move further, so the condition must match no row; an empty one would break the
    // SQL.
    if (terms.isEmpty()) return QStringLiteral("1 = 0");
    return QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

TBoStatement TPageQuery::Page(const QVector<QVariant> &after, int limit) const
{
    TBoStatement st{Select(), FFrom.Params};
    if (!after.isEmpty()) {
        // The leading key as a plain range too, so that an index on it starts
        // at the page instead of at the top (the exact condition follows).
        const TSortKey &first = FKeys.first();
        const QVariant &v = after.first();
        // Added only where no NULLs follow the values, since a plain comparison would drop those
        // NULL rows. The range includes the value itself to keep rows that tie on the first key.
        if (!v.isNull() && v.isValid() && (!first.Nullable || NullsHigh() == first.Desc))
            st.Add(first.Desc ? QStringLiteral(" AND %1 <= ?").arg(first.Expr) : QStringLiteral(" AND %1 >= ?").arg(first.Expr), {v});
        QVariantList params;
        const QString cond = AfterCondition(after, params);
        st.Add(QStringLiteral(" AND ") + cond, params);
    }
    st.Sql += OrderBy() + TBoDialect::Limit(limit);
    return st;
}

TRowSet TPageQuery::ReadPage(TdmMain &dm, const QVector<QVariant> &after, int limit) const
{
    if (after.isEmpty()) return dm.Select(Page(after, limit));
    const TSortKey &first = FKeys.first();
    const QVariant &v = after.first();
    const bool nullsAfter = first.Nullable && (NullsHigh() != first.Desc);
    // One statement is enough when no NULLs follow the values, or when the last row read was
    // already among the NULLs.
    if (!nullsAfter || v.isNull() || !v.isValid()) return dm.Select(Page(after, limit));
    TBoStatement values{Select(), FFrom.Params};
    // A comparison with NULL is not true, so this range keeps the NULL rows out of the first read
    // even though the condition below may admit them.
    values.Add(first.Desc ? QStringLiteral(" AND %1 <= ?").arg(first.Expr) : QStringLiteral(" AND %1 >= ?").arg(first.Expr), {v});
    QVariantList params;
    const QString cond = AfterCondition(after, params);
    values.Add(QStringLiteral(" AND ") + cond, params);
    values.Sql += OrderBy() + TBoDialect::Limit(limit);
    TRowSet rows = dm.Select(values);
    // A full page has not reached the NULLs yet. With a limit of 200 and 150 values found, the
    // second read asks for 50 rows.
    if (rows.Count() >= limit) return rows;
    TBoStatement nulls{Select(), FFrom.Params};
    // No after-condition is needed: the last row read had a value, so the whole NULL group still
    // lies ahead.
    nulls.Sql += QStringLiteral(" AND %1 IS NULL").arg(first.Expr) + OrderBy() + TBoDialect::Limit(limit - rows.Count());
    TRowSet rest = dm.Select(nulls);
    // Rows are joined by position, which works because both statements use the same select list.
    for (QVector<QVariant> &r : rest.Rows) rows.Rows.append(std::move(r));
    return rows;
}

TBoStatement TPageQuery::Rows(const QVariantList &ids) const
{
    TBoStatement st{Select(), FFrom.Params};
    QStringList marks;
    for (int i = 0; i < ids.size(); ++i) marks << QStringLiteral("?");
    // An empty IN list is not standard SQL, so no ids becomes a condition that is false for every
    // row.
    if (ids.isEmpty()) st.Sql += QStringLiteral(" AND 1 = 0");
    else st.Add(QStringLiteral(" AND %1 IN (%2)").arg(FKeys.last().Expr, marks.join(QStringLiteral(", "))), ids);
    st.Sql += OrderBy();
    return st;
}

QVector<QVariant> TPageQuery::KeyOf(const TRowSet &rows, int row) const
{
    QVector<QVariant> key;
    for (int i = 0; i < FKeys.size(); ++i) key << rows.Value(row, KeyField(i));
    return key;
}

} // namespace kirune
