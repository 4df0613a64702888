#pragma once
// Tables, indexes and connection settings of the history database.
#include <QSqlDatabase>
#include <QString>

namespace kirune {

// Creates the three history tables and the indexes the viewer's queries use,
// when missing. Every table has an increasing integer key ID that is never
// reused, user and department columns compare without regard to ASCII case.
bool CreateHistorySchema(QSqlDatabase &db);

// WAL journal and the sync level that keeps every finished save across a
// crash or kill of the program.
bool ApplyHistoryPragmas(QSqlDatabase &db);

// The account's history database and the shipped template, as the path
// service names them.
QString DefaultUserRecordDataFile(const QString &userId);
QString DefaultRecordDataFile();

} // namespace kirune
