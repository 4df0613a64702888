#pragma once
// The customer grid read a page at a time: the list statement of the
// customer window (its scope and filters) in the grid's order, the follow-up
// counts of the rows read, and the figures under the grid as one statement.
#include "backoffice/data/CustomerStore.h"
#include "backoffice/data/PageQuery.h"
#include "backoffice/data/PagedRowModel.h"

#include <optional>

namespace kirune {

struct TCustomerSort {
    QString Field;   // a field of the list (as the grid names it); empty: the window's own order
    bool Desc = false;

    // From a model's sort text "FIELD ASC" / "FIELD DESC" (empty: the default).
    static TCustomerSort FromText(const QString &text);
};

class TCustomerPages {
public:
    TCustomerPages(TCustomerStore &data, const TBoUser &u, const TCustomerFilter &f, const TCustomerSort &sort = {});

    const TPageQuery &Query() const { return FQuery; }
    // A page (see TPageQuery::Page) with the follow-up counts filled in.
    TRowSet Page(const QVector<QVariant> &after, int limit);
    // The rows of the list among these customers (No), with their counts.
    TRowSet Rows(const QList<qint64> &nos);
    // Every row in the grid's order, with the counts (as Page).
    TRowSet All();
    // "记录条数", "资金量合计" and the hidden counts of the whole list, in one statement.
    TBoStatement StatisticsStatement() const;
    static TCustomerTotals ReadStatistics(const TRowSet &r);
    TCustomerTotals Statistics();

    // Whether the grid can sort by that field on the server.
    static bool Sortable(const QString &field);

private:
    void FillTraceCounts(TRowSet &rows);
    // The window's own order, read owner by owner (see Page).
    TRowSet PageByOwner(const QVector<QVariant> &after, int limit);
    TCustomerStore &FData;
    bool FByOwner = false;       // the window's own order
    bool FOwnersRead = false;
    QVariantList FOwners;        // owners with customers, in the order's owner order
    TBoStatement FOwnerScope;    // narrows the owners to those the user may see
    TPageQuery FQuery;
    QString FColumns;        // the select list without the per-row follow-up count
    TBoStatement FFrom;
    bool FCountsInSql = false; // the follow-up count is in the statement (sorted by it)
};

// The customer grid's pages for a paging model: one user's list with its filters.
class TCustomerPageSource : public IPageSource {
public:
    TCustomerPageSource(TCustomerStore &data, const TBoUser &u, const TCustomerFilter &f);
    void SetSort(const QString &sort) override;
    TRowSet Page(const QVector<QVariant> &after, int limit) override { return Pages().Page(after, limit); }
    QVector<QVariant> KeyOf(const TRowSet &rows, int row) const override;
    TRowSet Rows(const QVariantList &ids) override;
    QString UniqueField() const override { return QStringLiteral("No"); }
    TCustomerPages &Pages();

private:
    TCustomerStore &FData;
    TBoUser FUser;
    TCustomerFilter FFilter;
    std::optional<TCustomerPages> FPages;
};

} // namespace kirune
