#pragma once
// Tables, indexes and connection settings of the history database.
#include <QSqlDatabase>
#include <QString>

namespace kirune {

// Creates the three history tables and the indexes the viewer's queries use,
// when missing, then the search index (CreateSearchSchema; its failure is
// logged and does not fail this call). Every table has an increasing integer key ID that is never
// reused, user and department columns compare without regard to ASCII case.
bool CreateHistorySchema(QSqlDatabase &db, bool withSearch = true);

// The search index beside the three tables, when missing:
//   T_HistoryText     one row per indexed entry: DocID (the order entries were
//                     kept in, newest highest), Kind (THistoryKind), SrcID (the
//                     entry's ID in its table) and Text (what a reader sees);
//   T_HistorySearch   an FTS5 trigram index over T_HistoryText.Text, kept in
//                     step by triggers on T_HistoryText;
//   triggers that drop an entry's text when the entry is deleted;
//   T_HistorySearchBacklog  per kind, the highest ID of the entries that were
//                     there before the index and still wait to be indexed
//                     (0: none left).
// Created in one transaction: a file either has all of it or none. Existing
// rows are never touched; they are indexed later by TSearchIndexer.
// Returns false when the SQLite library lacks FTS5 or the trigram tokenizer
// (the history then works without search).
bool CreateSearchSchema(QSqlDatabase &db);
// Whether the file has the search index (tables created).
bool HasSearchSchema(QSqlDatabase &db);

// WAL journal and the sync level that keeps every finished save across a
// crash or kill of the program.
bool ApplyHistoryPragmas(QSqlDatabase &db);

// The account's history database and the shipped template, as the path
// service names them.
QString DefaultUserRecordDataFile(const QString &userId);
QString DefaultRecordDataFile();

} // namespace kirune
