/*
 * Reads the goods rows from an SQLite file through a connection that lives for one call. Checking
 * the file, opening it and querying it can each set a fault text, and all of them end in the same
 * log line and error output.
 */
#include "info/trade/GoodsDictionary.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

Q_LOGGING_CATEGORY(lcGoods, "kirune.info.goods")

namespace kirune {

QList<TGoodsRow> LoadGoods(const QString &dictFile, QString *error)
{
    QList<TGoodsRow> rows;
    QString fault;
    const QString shown = QDir::toNativeSeparators(dictFile);
    if (!QFileInfo(dictFile).isFile()) {
        // Opening a missing SQLite file would create it empty: check first.
        fault = QStringLiteral("商品字典文件不存在：%1，请重新安装本软件。").arg(shown);
    } else {
        // Qt keeps connections in a global table by name; a fresh UUID keeps this one from
        // replacing another that is in use.
        const QString name = QStringLiteral("kirune-goods-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            // The inner block destroys db and the query before removeDatabase runs; a handle still
            // alive there would make Qt warn that the connection is in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(dictFile);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (!db.open()) {
                qCWarning(lcGoods) << "goods dictionary cannot be opened:" << dictFile << db.lastError().text();
                fault = QStringLiteral("商品字典文件无法读取：%1，请重新安装本软件。").arg(shown);
            } else {
                QSqlQuery q(db);
                // SQLite reads file content lazily, so a file that is not a database may open
                // without error and fail only at this query.
                if (!q.exec(QStringLiteral("select TypeEN, Type, Unit, Belong from t_goods order by belong"))) {
                    qCWarning(lcGoods) << "goods dictionary has no goods table:" << dictFile << q.lastError().text();
                    fault = QStringLiteral("商品字典文件已损坏：%1，请重新安装本软件。").arg(shown);
                } else {
                    while (q.next())
                        rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                     q.value(3).toString()});
                    if (rows.isEmpty())
                        fault = QStringLiteral("商品字典中没有任何交易品种：%1，请重新安装本软件。").arg(shown);
                }
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (!fault.isEmpty()) qCWarning(lcGoods).noquote() << fault;
    if (error) *error = fault;
    return rows;
}

} // namespace kirune
