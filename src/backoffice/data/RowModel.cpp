/*
 * Shows a row set as a Qt table, with each grid column mapped to a field index in FSource.
 * SetColumns and SetRows both rebuild that mapping, so they may be called in either order. A title
 * click goes through SortByTitle to the virtual SetSortText, which here reorders the held rows
 * through ApplySort. Changes to rows are wrapped in Qt's begin and end calls or followed by a
 * change signal, which keeps attached views in step.
 */
#include "backoffice/data/RowModel.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace kirune {

namespace {
const QChar kUp(0x2191);   // ↑
const QChar kDown(0x2193); // ↓
} // namespace

TRowModel::TRowModel(QObject *parent) : QAbstractTableModel(parent) {}

void TRowModel::SetColumns(const QVector<TGridColumn> &columns)
{
    beginResetModel();
    FColumns = columns;
    FCaptions.clear();
    for (const TGridColumn &c : columns) FCaptions << c.Title;
    FSource.clear();
    // A field the rows do not have gets a negative index, and data() then shows an empty cell.
    for (const TGridColumn &c : FColumns) FSource << FRows.IndexOf(c.Field);
    endResetModel();
}

void TRowModel::SetRows(TRowSet rows)
{
    beginResetModel();
    FRows = std::move(rows);
    FSource.clear();
    for (const TGridColumn &c : FColumns) FSource << FRows.IndexOf(c.Field);
    // Sorted inside the reset, so views never see the unsorted rows.
    ApplySort();
    endResetModel();
}

int TRowModel::FindRow(const QString &field, const QVariant &value) const
{
    const int c = FRows.IndexOf(field);
    if (c < 0) return -1;
    // Compared as text, so a number 5 finds a stored "5".
    const QString want = value.toString();
    for (int r = 0; r < FRows.Rows.size(); ++r)
        if (FRows.Rows[r][c].toString() == want) return r;
    return -1;
}

void TRowModel::SetSortText(const QString &sort)
{
    // A full reset: views drop their selection and persistent indexes, since row numbers change
    // meaning.
    beginResetModel();
    FSort = sort;
    ApplySort();
    endResetModel();
}

void TRowModel::SortByTitle(int column)
{
    if (column < 0 || column >= FColumns.size()) return;
    // The marker is removed from every title first, so just one column carries it afterwards.
    for (QString &cap : FCaptions)
        if (cap.startsWith(kUp) || cap.startsWith(kDown)) cap.remove(0, 1);
    const QString field = FColumns[column].Field;
    // Clicks on one column go ASC, DESC, then ASC again, because any sort text other than this
    // column's ASC leads to ASC.
    if (FSort != field + QStringLiteral(" ASC")) {
        FCaptions[column] = kUp + FCaptions[column];
        SetSortText(field + QStringLiteral(" ASC"));
    } else {
        FCaptions[column] = kDown + FCaptions[column];
        SetSortText(field + QStringLiteral(" DESC"));
    }
    emit headerDataChanged(Qt::Horizontal, 0, FColumns.size() - 1);
}

QString TRowModel::Caption(int column) const
{
    return FCaptions.value(column);
}

void TRowModel::ApplySort()
{
    if (FSort.isEmpty()) return;
    // Split at the last space, so a field name with spaces stays whole. "NAME DESC" gives field
    // NAME, descending; a text without a space is taken as a field, ascending.
    const int space = FSort.lastIndexOf(QLatin1Char(' '));
    const QString field = FSort.left(space);
    const bool desc = FSort.mid(space + 1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    const int c = FRows.IndexOf(field);
    if (c < 0) return;
    const QVector<QVector<QVariant>> &rows = FRows.Rows;
    const int n = rows.size();
    // One key per row, numbers as numbers, everything else as text; nulls first.
    bool numeric = true;
    // One non-null value of another type turns the whole column to text order, where "10" comes
    // before "9".
    for (int r = 0; r < n && numeric; ++r) {
        const QVariant &v = rows[r][c];
        if (v.isNull()) continue;
        const int t = v.typeId();
        if (t != QMetaType::Int && t != QMetaType::LongLong && t != QMetaType::Double && t != QMetaType::UInt
            && t != QMetaType::ULongLong && t != QMetaType::Bool)
            numeric = false;
    }
    // Row numbers are sorted instead of the rows, which are then moved once each at the end.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (numeric) {
        // The flag is compared before the number, so nulls come first ascending and last
        // descending, apart from a real 0.
        std::vector<std::pair<bool, double>> keys(n); // (not null, value)
        for (int r = 0; r < n; ++r) keys[r] = {!rows[r][c].isNull(), rows[r][c].toDouble()};
        // Descending swaps the operands rather than reversing the result, so rows with equal keys
        // keep their earlier order.
        std::stable_sort(order.begin(), order.end(), [&keys, desc](int a, int b) { return desc ? keys[b] < keys[a] : keys[a] < keys[b]; });
    } else {
        std::vector<QString> keys(n);
        for (int r = 0; r < n; ++r) {
            const QVariant &v = rows[r][c];
            // ISO text starts with the year, so text order is time order; times within the same
            // second count as equal. A null becomes the empty text and sorts before the others.
            keys[r] = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(Qt::ISODate) : v.toString();
        }
        std::stable_sort(order.begin(), order.end(), [&keys, desc](int a, int b) { return desc ? keys[b] < keys[a] : keys[a] < keys[b]; });
    }
    QVector<QVector<QVariant>> sorted;
    sorted.reserve(n);
    for (int i : order) sorted.append(std::move(FRows.Rows[i]));
    FRows.Rows = std::move(sorted);
}

void TRowModel::ReplaceRow(int row, QVector<QVariant> values)
{
    // A row of the wrong width is refused, because data() uses the mapped field index without
    // checking it against the row.
    if (row < 0 || row >= FRows.Rows.size() || values.size() != FRows.Fields.size()) return;
    FRows.Rows[row] = std::move(values);
    emit dataChanged(index(row, 0), index(row, qMax(0, FColumns.size() - 1)));
}

void TRowModel::RemoveRows(QList<int> rows)
{
    // Removal runs from the bottom up so that the numbers still to come stay valid. Duplicates are
    // dropped because removing row 5 twice would also take the row that moved into its place.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows) {
        if (r < 0 || r >= FRows.Rows.size()) continue;
        beginRemoveRows({}, r, r);
        FRows.Rows.removeAt(r);
        endRemoveRows();
    }
}

void TRowModel::InsertRows(QVector<QVector<QVariant>> rows, int at)
{
    if (rows.isEmpty()) return;
    const int n = FRows.Rows.size();
    // The default -1 and positions past the end both mean append.
    if (at < 0 || at > n) at = n;
    // Qt expects the last row inclusive: 50 rows added at 200 are announced as 200 to 249.
    beginInsertRows({}, at, at + rows.size() - 1);
    if (at == n) {
        FRows.Rows.reserve(n + rows.size());
        for (QVector<QVariant> &r : rows) FRows.Rows.append(std::move(r));
    } else {
        // Adding i keeps the new rows in their given order.
        for (int i = 0; i < rows.size(); ++i) FRows.Rows.insert(at + i, std::move(rows[i]));
    }
    endInsertRows();
}

int TRowModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent must report 0 rows.
    return parent.isValid() ? 0 : FRows.Rows.size();
}

int TRowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FColumns.size();
}

QVariant TRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid()) return {};
    const int src = FSource.value(index.column(), -1);
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip uses the same lookup as the cell, so a masked column shows only stars there too.
    case Qt::ToolTipRole:
        if (src < 0) return {};
        return LookupGetText(FColumns[index.column()].Lookup, FRows.Rows[index.row()][src]);
    case Qt::BackgroundRole:
        if (RowColor) {
            const QColor c = RowColor(index.row());
            if (c.isValid()) return c;
        }
        return {};
    case Qt::TextAlignmentRole: {
        if (src < 0) return {};
        const int t = FRows.Rows[index.row()][src].typeId();
        // Only numbers shown as stored are right-aligned; a coded column holds numbers but shows
        // words, so it stays left.
        if (FColumns[index.column()].Lookup == LK_None
            && (t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default: return {};
    }
}

QVariant TRowModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole) return FCaptions.value(section);
    // The base class numbers the rows in the vertical header, starting at 1.
    return QAbstractTableModel::headerData(section, o, role);
}

} // namespace kirune
