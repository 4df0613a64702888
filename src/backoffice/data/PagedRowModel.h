#pragma once
// A row model that reads its rows a page at a time as the grid scrolls
// (canFetchMore/fetchMore): memory grows with what was seen, not with the
// table. A title click sorts on the server and reads again from the top in
// that order. Rows changed by the user are read again one by one and put in
// place; a later page skips them, so no row shows twice.
#include "backoffice/data/RowModel.h"

#include <QSet>

#include <memory>

namespace kirune {

// Where the pages come from. Functions throw TBoDbError / TBoRuleError.
class IPageSource {
public:
    virtual ~IPageSource() = default;
    // Reads from now on in the order of the sort text ("FIELD ASC",
    // "FIELD DESC"; empty: the source's own order).
    virtual void SetSort(const QString &sort) = 0;
    // The rows after the row with key `after` (empty: from the top).
    virtual TRowSet Page(const QVector<QVariant> &after, int limit) = 0;
    // The key of a row of a page.
    virtual QVector<QVariant> KeyOf(const TRowSet &rows, int row) const = 0;
    // The rows among these unique values that the source still lists.
    virtual TRowSet Rows(const QVariantList &ids) = 0;
    // The field that tells rows apart (a unique value of each row).
    virtual QString UniqueField() const = 0;
};

class TPagedRowModel : public TRowModel {
    Q_OBJECT
public:
    explicit TPagedRowModel(QObject *parent = nullptr);

    // Rows read per page.
    void SetPageSize(int n) { FPageSize = qMax(1, n); }
    int PageSize() const { return FPageSize; }

    // Reads the first page from the source (in the current sort); throws.
    void Start(std::shared_ptr<IPageSource> source);
    // Starts with a first page read elsewhere (in the source's current sort,
    // the model's page size), without reading it again.
    void StartWith(std::shared_ptr<IPageSource> source, TRowSet firstPage);
    bool HasSource() const { return bool(FSource); }
    IPageSource *Source() const { return FSource.get(); }
    // All rows read (the end of the list was reached).
    bool AtEnd() const { return FAtEnd; }
    // Reads pages until the end; `progress` gets the rows held and returns
    // false to stop. False when stopped or failed.
    bool FetchAll(const std::function<bool(int)> &progress = {});

    // Reads these rows again: a row still listed is replaced where it is (or
    // put first when it is not held yet), one no longer listed is taken away.
    // Returns the model row of the first id, -1 when it is not listed.
    int ReadRowsAgain(const QVariantList &ids);
    // Takes the rows with these unique values away (the records are gone).
    void DropRows(const QVariantList &ids);
    // The model row of a unique value; -1 when not held.
    int RowOf(const QVariant &id) const;

    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    void SetSortText(const QString &sort) override;

signals:
    // Reading a page failed (rule: the text is for the user as it stands).
    void FetchFailed(const QString &message, bool rule);

protected:
    void ApplySort() override {}

private:
    void ReadFirstPage();
    void TakeFirstPage(TRowSet page);
    QString IdText(const QVariant &v) const { return v.toString(); }
    std::shared_ptr<IPageSource> FSource;
    QVector<QVariant> FLastKey;
    QSet<QString> FPlaced; // rows put in place by hand: later pages skip them
    int FPageSize = 200;
    bool FAtEnd = true;
    bool FFailed = false;
};

} // namespace kirune
