#pragma once
// The login log of one account, the login chart and the course schedule.
#include "backoffice/data/PagedRowModel.h"
#include "backoffice/ui/BoUi.h"

#include <QChartView>
#include <QDialog>
#include <QSet>

class QLabel;
class QLineSeries;
class QTableWidget;

namespace kirune {

class TfrmLoginLog : public QDialog {
    Q_OBJECT
public:
    TfrmLoginLog(const QString &operId, QWidget *parent = nullptr);
    void Search();
    TPagedRowModel *Model() const { return FModel; }
    TDateBox *dtFrom, *dtTo;
    QLabel *lblCount;
private:
    QString FOperId;
    TPagedRowModel *FModel;
};

// The chart view with the cursor readout of both axes ("%7.2f").
class TLoginChartView : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;
    QString ReadoutX, ReadoutY;
protected:
    void mouseMoveEvent(QMouseEvent *e) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
private:
    QPointF FCursor;
    bool FHasCursor = false;
};

class TfrmLoginChart : public QDialog {
    Q_OBJECT
public:
    TfrmLoginChart(const QString &owner, const QDate &from, const QDate &to, QWidget *parent = nullptr);
    QLineSeries *Series() const { return FSeries; }
    TLoginChartView *View() const { return FView; }
private:
    QLineSeries *FSeries;
    TLoginChartView *FView;
};

class TfTeachTime : public QDialog {
    Q_OBJECT
public:
    explicit TfTeachTime(QWidget *parent = nullptr);
    QTableWidget *Grid() const { return FGrid; }
    // Writes the row to T_ChatRoom (new rows are inserted); false when
    // refused. A new row left empty is not written (and counts as done).
    bool SaveRow(int row);
    void AddRow();
    void DeleteRow();
    // Writes every row the user changed; false when one was refused.
    bool Flush();
    void done(int r) override;
private:
    void Load();
    // What a cell holds (the real password for the password column).
    QString CellText(int row, int column) const;
    QTableWidget *FGrid;
    bool FLoading = false;
    QSet<int> FEditedRows; // rows changed since they were last written
};

} // namespace kirune
