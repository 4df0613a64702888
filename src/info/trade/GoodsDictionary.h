#pragma once
// The local goods dictionary (Data/Dict.mdb, an SQLite file with the table
// t_goods: TypeEN, Type, Unit, Belong), written from its one source
// src/rooms/tools/goods.csv and shipped beside the program. It is only read
// here: a missing file, a file without the table or without goods is
// reported, never created or filled.
#include <QList>
#include <QString>

namespace kirune {

struct TGoodsRow {
    QString TypeEN; // "代码"
    QString Type;   // "品种"
    QString Unit;   // "交易单位"
    QString Belong; // "交易所"
};

// "select * from t_goods order by belong" on the dictionary file. An empty
// list when the file is missing, cannot be read or holds no goods; then
// `error` (when given) receives a message for the user and the fault is
// logged. `error` is cleared when goods were read.
QList<TGoodsRow> LoadGoods(const QString &dictFile, QString *error = nullptr);

} // namespace kirune
