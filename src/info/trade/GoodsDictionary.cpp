#include "info/trade/GoodsDictionary.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

Q_LOGGING_CATEGORY(lcGoods, "kirune.info.goods")

namespace kirune {

namespace {

const TGoodsRow kDefaultGoods[] = {
    {QStringLiteral("CU"), QStringLiteral("沪铜"), QStringLiteral("5吨/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("AL"), QStringLiteral("沪铝"), QStringLiteral("5吨/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("ZN"), QStringLiteral("沪锌"), QStringLiteral("5吨/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("AU"), QStringLiteral("黄金"), QStringLiteral("1000克/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("RB"), QStringLiteral("螺纹钢"), QStringLiteral("10吨/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("RU"), QStringLiteral("天然橡胶"), QStringLiteral("10吨/手"), QStringLiteral("上海期货交易所")},
    {QStringLiteral("M"), QStringLiteral("豆粕"), QStringLiteral("10吨/手"), QStringLiteral("大连商品交易所")},
    {QStringLiteral("Y"), QStringLiteral("豆油"), QStringLiteral("10吨/手"), QStringLiteral("大连商品交易所")},
    {QStringLiteral("P"), QStringLiteral("棕榈油"), QStringLiteral("10吨/手"), QStringLiteral("大连商品交易所")},
    {QStringLiteral("SR"), QStringLiteral("白糖"), QStringLiteral("10吨/手"), QStringLiteral("郑州商品交易所")},
    {QStringLiteral("CF"), QStringLiteral("棉花"), QStringLiteral("5吨/手"), QStringLiteral("郑州商品交易所")},
    {QStringLiteral("TA"), QStringLiteral("PTA"), QStringLiteral("5吨/手"), QStringLiteral("郑州商品交易所")},
    {QStringLiteral("IF"), QStringLiteral("沪深300股指"), QStringLiteral("每点300元"), QStringLiteral("中国金融期货交易所")},
};

bool ensureTable(QSqlDatabase &db)
{
    if (db.tables().contains(QStringLiteral("t_goods"), Qt::CaseInsensitive)) return true;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE t_goods (typeen VARCHAR(20), type VARCHAR(50), unit VARCHAR(20), belong VARCHAR(50))")))
        return false;
    db.transaction();
    q.prepare(QStringLiteral("INSERT INTO t_goods (typeen, type, unit, belong) VALUES (?, ?, ?, ?)"));
    for (const TGoodsRow &g : kDefaultGoods) {
        q.addBindValue(g.TypeEN);
        q.addBindValue(g.Type);
        q.addBindValue(g.Unit);
        q.addBindValue(g.Belong);
        q.exec();
    }
    return db.commit();
}

} // namespace

QList<TGoodsRow> LoadGoods(const QString &dictFile)
{
    QList<TGoodsRow> rows;
    const QString name = QStringLiteral("kirune-goods-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dictFile);
        if (!db.open() || !ensureTable(db)) {
            qCWarning(lcGoods) << "goods dictionary not readable:" << dictFile << db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select typeen, type, unit, belong from t_goods order by belong")))
                while (q.next())
                    rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace kirune
