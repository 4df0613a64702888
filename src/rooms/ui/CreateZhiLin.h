#pragma once
// TfrmCreateZhiLin: "创建格式化指令", the dialog that formats a trade
// instruction from the goods dictionary and a few numbers. One instance is
// made on first use and kept for the run, so its fields keep their values.
#include "rooms/logic/RoomRules.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kirune {

struct TGoodsRow {
    QString TypeEN; // code
    QString Type;   // name
    QString Unit;   // trading unit
    QString Belong; // exchange
};

// The goods dictionary (table t_goods of the SQLite file DictDataFile),
// ordered by exchange. Empty when the file cannot be read.
QList<TGoodsRow> LoadGoodsDictionary(const QString &file);

class TfrmCreateZhiLin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCreateZhiLin(QWidget *parent = nullptr);

    bool IsOk() const { return FIsOk; }
    QString ZhiLin() const { return FZhiLin; }
    QString HeYue() const { return FHeYue; }

    // Reloads the dictionary into the goods choice.
    void LoadGoods(const QString &file);
    TZhiLinFields Fields() const;

    QComboBox *dblcGoods = nullptr;
    QLineEdit *edGoodsName = nullptr; // read only: the chosen goods' name
    QLineEdit *edHeyue = nullptr, *edCangWei = nullptr, *edGo = nullptr, *edQuit = nullptr, *edZhiYin = nullptr;
    QRadioButton *rbOpen = nullptr, *rbClose = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr;

    void BtnOkClick();
    void BtnCancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QList<TGoodsRow> FGoods;
    bool FIsOk = false;
    QString FZhiLin, FHeYue;
};

struct TZhiLinResult {
    bool IsOk = false;
    QString ZhiLin;
    QString HeYue;
};

// Shows the kept dialog modally (making it on first use).
bool OpenCreateZhiLin(TZhiLinResult &result, QWidget *parent);

} // namespace kirune
