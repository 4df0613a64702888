#pragma once
// The goods picker ("交易品种") and the goods-name helper of the windows.
#include <QDialog>
#include <QString>

class QTreeWidget;

namespace kirune {

class TfrmGoods : public QDialog {
    Q_OBJECT
public:
    TfrmGoods(const QString &codes, QWidget *parent = nullptr);
    QString Result() const { return FResult; }
private:
    QTreeWidget *lvGoods;
    QString FResult;
};

// Shows the picker modally; the picked codes, or `codes` unchanged on "  退出".
// Reopens the connection when another window closed it.
QString PickGoods(const QString &codes, QWidget *parent = nullptr);

// The names of the goods codes into *names (reopening the connection when
// needed); false, with the message shown, when they could not be read.
bool ShowGoodsNames(QWidget *parent, const QString &codes, QString *names);

} // namespace kirune
