#pragma once
// The back office's other long lists read a page at a time, like the
// customer grid: the follow-up report, the account list, an account's login
// log and the text-message top-up log. Each list's statement (its scope and
// filters, without an order) is read as a derived table, so its own order,
// a title click's order and the keyset conditions name the list's fields as
// the grid shows them; the engine folds the derived table into the
// statement, so the indexes of its tables still serve the order.
#include "backoffice/data/AccountStore.h"
#include "backoffice/data/CustomerStore.h"
#include "backoffice/data/LogStore.h"
#include "backoffice/data/PageQuery.h"
#include "backoffice/data/PagedRowModel.h"

#include <QSet>

namespace kirune {

struct TListOrder {
    // The list's own order; the last key is the unique one (tie-breaker).
    // Expressions name fields of the list ("q.field").
    QVector<TSortKey> Own;
    // The fields a title click may sort by (as the rows name them, any case).
    QStringList Sortable;
    // Fields that are never NULL (their keys need no NULL handling).
    QStringList NotNull;
    // The field of the unique key (as the rows name it).
    QString UniqueField;
};

class TListPages : public IPageSource {
public:
    // `list`: "SELECT ... FROM ... WHERE ..." without an order.
    TListPages(TdmMain &dm, const TBoStatement &list, TListOrder order);

    void SetSort(const QString &sort) override;
    TRowSet Page(const QVector<QVariant> &after, int limit) override;
    QVector<QVariant> KeyOf(const TRowSet &rows, int row) const override { return FQuery.KeyOf(rows, row); }
    TRowSet Rows(const QVariantList &ids) override;
    QString UniqueField() const override { return FOrder.UniqueField; }

    const TPageQuery &Query() const { return FQuery; }
    // One row of aggregates over the whole list ("count(*), sum(q.x)"; fields
    // named "q.field"), for the figures under a grid.
    TBoStatement Figures(const QString &aggregates) const;
    bool Sortable(const QString &field) const;

private:
    TdmMain &FDm;
    TBoStatement FFrom;
    TListOrder FOrder;
    TPageQuery FQuery;
};

// The lists, each with its own order (the order of its unpaged statement,
// made total by the unique key). Rights are those of the statements.
TListOrder TraceReportOrder();
TListOrder AccountListOrder();
TListOrder LoginLogOrder();
TListOrder TopUpLogOrder();

std::shared_ptr<TListPages> TraceReportPages(TCustomerStore &data, const TBoUser &u, const QString &owner, const QString &dept);
std::shared_ptr<TListPages> AccountPages(TAccountStore &data, const TBoUser &u, const TAccountSearch &s);
std::shared_ptr<TListPages> LoginLogPages(TLogStore &data, const TBoUser &u, const QString &operId, const QDate &from = {},
                                          const QDate &to = {});
std::shared_ptr<TListPages> TopUpLogPages(TAccountStore &data, const TBoUser &u);

// The follow-up report's figure ("跟进次数合计"): the number of follow-ups of
// the report, counted by the database.
TBoStatement TraceReportFigures(const TListPages &pages);

} // namespace kirune
