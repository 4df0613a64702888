#pragma once
// Keyset paging of one statement: the rows come a page at a time in a fixed
// order, each page continuing after the key of the last row read (never an
// OFFSET, so a late page costs what the first one costs).
//
// The order is a list of keys whose last one is unique (the tie-breaker), so
// the order is total and a row is never read twice nor skipped. NULLs sort as
// the engine sorts them natively (SQLite: lowest; PostgreSQL: highest), so an
// index serves the order on both. The key values of each row are read into
// hidden columns (on PostgreSQL as text, which keeps the microseconds of a
// timestamp) and bound back as parameters for the next page.
#include "backoffice/data/DataModule.h"

#include <QVector>

namespace kirune {

struct TSortKey {
    QString Expr;          // an SQL expression over the statement's tables
    bool Desc = false;
    bool Nullable = true;  // false: the expression is never NULL
};

class TPageQuery {
public:
    TPageQuery() = default;
    // `columns`: the select list (without SELECT, no parameters); `from`:
    // "FROM ... WHERE ..." to which further conditions are added with AND.
    // The last key must be unique within the statement.
    TPageQuery(bool postgres, QString columns, TBoStatement from, QVector<TSortKey> keys);

    const QVector<TSortKey> &Keys() const { return FKeys; }
    // " ORDER BY ..." of the page order.
    QString OrderBy() const;
    // Every row, in the page order (for printing, and the reference of the tests).
    TBoStatement Unpaged() const;
    // The first page (`after` empty) or the page after the row with that key.
    TBoStatement Page(const QVector<QVariant> &after, int limit) const;
    // Reads that page. Where NULLs of the leading key come after its values,
    // the rows after a value are read as two ranges an index serves (the
    // values from it on, then the NULLs) instead of one condition with OR.
    TRowSet ReadPage(TdmMain &dm, const QVector<QVariant> &after, int limit) const;
    // The rows of the statement whose unique key is one of `ids`, in the page order.
    TBoStatement Rows(const QVariantList &ids) const;
    // The key of a row read with Page or Rows.
    QVector<QVariant> KeyOf(const TRowSet &rows, int row) const;
    // The name of the hidden column that holds key i.
    static QString KeyField(int i);

private:
    QString Select() const;
    // The condition "the row comes after `after` in the page order".
    QString AfterCondition(const QVector<QVariant> &after, QVariantList &params) const;
    bool NullsHigh() const { return FPostgres; }
    bool FPostgres = false;
    QString FColumns;
    TBoStatement FFrom;
    QVector<TSortKey> FKeys;
};

} // namespace kirune
