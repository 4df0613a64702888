#pragma once
// A table model that holds the rows of one statement (TRowSet) and shows the
// columns a grid asks for, with their titles and lookups. Sorting by a title
// click happens here, on the held rows, without a new query: the first click
// on a column sorts ascending and puts "↑" before its title, the next click
// on it sorts descending with "↓"; the marker leaves the other titles.
#include "backoffice/data/DataModule.h"
#include "backoffice/data/Lookups.h"

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

namespace kirune {

struct TGridColumn {
    QString Field;
    QString Title;
    TLookupKind Lookup = LK_None;
};

class TRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRowModel(QObject *parent = nullptr);

    void SetColumns(const QVector<TGridColumn> &columns);
    const QVector<TGridColumn> &Columns() const { return FColumns; }
    // Replaces the rows (keeps the current sort order when there is one).
    void SetRows(TRowSet rows);
    const TRowSet &Rows() const { return FRows; }
    int Count() const { return FRows.Rows.size(); }

    QVariant Value(int row, const QString &field) const { return FRows.Value(row, field); }
    // First row whose field equals the value (compared as text); -1 if none.
    int FindRow(const QString &field, const QVariant &value) const;

    // The sort of the held rows: "FIELD ASC", "FIELD DESC" or empty.
    QString SortText() const { return FSort; }
    virtual void SetSortText(const QString &sort);
    // Title-click sorting of the column (see above).
    void SortByTitle(int column);
    // The caption shown for a column, with its marker.
    QString Caption(int column) const;

    // Background of a row (invalid colour: the grid's own).
    std::function<QColor(int row)> RowColor;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Replaces the values of one row (same fields) and redraws it.
    void ReplaceRow(int row, QVector<QVariant> values);
    // Takes rows away.
    void RemoveRows(QList<int> rows);

protected:
    // Sorts the held rows by the sort text (a model whose rows come sorted does nothing).
    virtual void ApplySort();
    // Adds rows at the end (or, with `at`, before that row), unsorted.
    void InsertRows(QVector<QVector<QVariant>> rows, int at = -1);
    void KeepSortText(const QString &sort) { FSort = sort; }

private:
    QVector<TGridColumn> FColumns;
    QVector<int> FSource; // column -> field index in FRows
    QStringList FCaptions;
    TRowSet FRows;
    QString FSort;
};

} // namespace kirune
