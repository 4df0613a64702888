// Rows read straight from a history database file, on a connection of the
// test's own, for comparing what the store wrote.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

// Every row of `sql` as text; a NULL value reads as `nullText`.
inline QList<QStringList> ReadRows(const QString &file, const QString &sql, const QString &nullText = QString())
{
    QList<QStringList> rows;
    const QString name = QStringLiteral("probe");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QStringList r;
                    for (int i = 0; i < q.record().count(); ++i)
                        r << (q.value(i).isNull() ? nullText : q.value(i).toString());
                    rows << r;
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}
