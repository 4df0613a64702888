#pragma once
// The local goods dictionary (Data/Dict.mdb, an SQLite file with the table
// t_goods: typeen, type, unit, belong). A missing file or table is created
// with the futures goods the service trades, so a fresh install has a list.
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
// list when the file cannot be opened.
QList<TGoodsRow> LoadGoods(const QString &dictFile);

} // namespace kirune
