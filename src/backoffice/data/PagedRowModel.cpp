/*
 * Feeds a grid from a page source, keeping the key of the last row read as the point where the
 * next page starts. Starting and sorting both go back to the top and reset that key, the end and
 * failure flags and the set of hand-placed rows. Scrolling then appends pages through fetchMore
 * until a short page or a failure stops it. Changed rows are patched in between without moving the
 * paging position.
 */
#include "backoffice/data/PagedRowModel.h"

namespace kirune {

TPagedRowModel::TPagedRowModel(QObject *parent) : TRowModel(parent) {}

void TPagedRowModel::Start(std::shared_ptr<IPageSource> source)
{
    FSource = std::move(source);
    // The order is set before reading, because a key only marks a position within the order it was
    // read in.
    FSource->SetSort(SortText());
    ReadFirstPage();
}

void TPagedRowModel::ReadFirstPage()
{
    FPlaced.clear();
    FLastKey.clear();
    FFailed = false;
    // Stays true if the read fails, so that a view reacting to the reset below does not ask for
    // more.
    FAtEnd = true;
    TRowSet page;
    try {
        page = FSource->Page({}, FPageSize);
    } catch (...) {
        SetRows(TRowSet());
        FFailed = true;
        throw;
    }
    TakeFirstPage(std::move(page));
}

void TPagedRowModel::StartWith(std::shared_ptr<IPageSource> source, TRowSet firstPage)
{
    FSource = std::move(source);
    FSource->SetSort(SortText());
    FPlaced.clear();
    FLastKey.clear();
    FFailed = false;
    TakeFirstPage(std::move(firstPage));
}

void TPagedRowModel::TakeFirstPage(TRowSet page)
{
    // A page shorter than the page size is the last. With 400 rows and pages of 200, a third,
    // empty read finds the end. The flag and key are set before SetRows, whose reset may make a
    // view call canFetchMore.
    FAtEnd = page.Count() < FPageSize;
    if (page.Count() > 0) FLastKey = FSource->KeyOf(page, page.Count() - 1);
    SetRows(std::move(page));
}

bool TPagedRowModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && FSource && !FAtEnd && !FFailed;
}

void TPagedRowModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent)) return;
    TRowSet page;
    try {
        page = FSource->Page(FLastKey, FPageSize);
    } catch (const TBoRuleError &e) {
        // Blocks further fetches, so scrolling does not repeat the failing read; a new start or
        // sort clears it.
        FFailed = true;
        emit FetchFailed(e.Message, true);
        return;
    } catch (const TBoDbError &e) {
        FFailed = true;
        emit FetchFailed(e.Message, false);
        return;
    }
    FAtEnd = page.Count() < FPageSize;
    if (page.Count() == 0) return;
    // Taken from the whole page before rows are moved out or skipped, so paging also gets past
    // rows left out below.
    FLastKey = FSource->KeyOf(page, page.Count() - 1);
    QVector<QVector<QVariant>> rows;
    rows.reserve(page.Count());
    const int id = page.IndexOf(FSource->UniqueField());
    for (QVector<QVariant> &r : page.Rows)
        if (FPlaced.isEmpty() || id < 0 || !FPlaced.contains(IdText(r[id]))) rows.append(std::move(r));
    InsertRows(std::move(rows));
}

bool TPagedRowModel::FetchAll(const std::function<bool(int)> &progress)
{
    // A page made up of skipped rows adds nothing, yet the key has advanced, so the loop still
    // makes progress.
    while (canFetchMore({})) {
        fetchMore({});
        if (progress && !progress(Count())) return false;
    }
    return !FFailed;
}

void TPagedRowModel::SetSortText(const QString &sort)
{
    // Only stores the text: the base method would sort the held rows, which are just part of the
    // list. Without a source it waits for Start.
    KeepSortText(sort);
    if (!FSource) return;
    try {
        FSource->SetSort(sort);
        ReadFirstPage();
    } catch (const TBoRuleError &e) {
        emit FetchFailed(e.Message, true);
    } catch (const TBoDbError &e) {
        emit FetchFailed(e.Message, false);
    }
}

int TPagedRowModel::RowOf(const QVariant &id) const
{
    if (!FSource) return -1;
    return FindRow(FSource->UniqueField(), id);
}

int TPagedRowModel::ReadRowsAgain(const QVariantList &ids)
{
    if (!FSource || ids.isEmpty()) return -1;
    const TRowSet fresh = FSource->Rows(ids);
    const QString field = FSource->UniqueField();
    const int id = fresh.IndexOf(field);
    QList<int> gone;
    for (const QVariant &want : ids) {
        const int held = RowOf(want);
        int found = -1;
        for (int r = 0; r < fresh.Count() && id >= 0; ++r)
            if (fresh.Rows[r][id].toString() == want.toString()) found = r;
        if (found < 0) {
            if (held >= 0) gone << held;
            continue;
        }
        // Marked even when the row is already held, since its new values may place it on a page
        // still to come.
        FPlaced.insert(IdText(want));
        // The fields of a re-read row are those of the pages (same statement).
        QVector<QVariant> values(Rows().Fields.size());
        // Values are laid out in the held field order, because ReplaceRow ignores a row of another
        // width.
        for (int c = 0; c < values.size(); ++c) values[c] = fresh.Value(found, Rows().Fields[c]);
        if (Rows().Fields.isEmpty()) {
            TRowSet one;
            one.Fields = fresh.Fields;
            one.Rows << fresh.Rows[found];
            SetRows(one);
        } else if (held >= 0) {
            ReplaceRow(held, std::move(values));
        } else {
            InsertRows({std::move(values)}, 0);
        }
    }
    RemoveRows(gone);
    // Looked up anew, since the inserts and removals above shift row numbers.
    return RowOf(ids.first());
}

void TPagedRowModel::DropRows(const QVariantList &ids)
{
    QList<int> rows;
    for (const QVariant &v : ids) {
        const int r = RowOf(v);
        if (r >= 0) rows << r;
    }
    // The last key stays as it is: it is a position in the order and works even when its row is
    // gone.
    RemoveRows(rows);
}

} // namespace kirune
