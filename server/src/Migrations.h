#pragma once
// Schema versions of the central database and the steps that upgrade it.
//
// The database records its version in svc_schema (one row). The first schema
// the service ever created is version 1; every later change of the schema is
// one numbered step in server/sql/migrations, compiled into the service:
//   NNNN-name.sql           the same statements on both engines
//   NNNN-name.sqlite.sql    SQLite only (with NNNN-name.postgres.sql beside it
//   NNNN-name.postgres.sql  when PostgreSQL needs the change too)
// Steps run in the order of their numbers, each in one transaction together
// with the new version number, and every statement may run again safely
// (IF NOT EXISTS, DROP ... IF EXISTS, updates that change nothing the second
// time). A statement of a step that starts with SELECT is a check: when its
// first value is a non-empty text, the step is refused with that text and
// nothing of it is kept. On SQLite, "ALTER TABLE ... ADD COLUMN" of a column
// that exists counts as done (it has no IF NOT EXISTS form). Statements end with ";" at the end of a line;
// PostgreSQL blocks between "$$" are kept whole.
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace kirune {

struct TMigrationStep {
    int version = 0;
    QString name;   // file name
    QString script; // its text
};

class TMigrations {
public:
    // The version of a database made by the current schema: the highest step.
    static int latestVersion();
    // The steps of one engine, in order (steps of the other engine only are absent).
    static QList<TMigrationStep> steps(bool postgres, QString *error = nullptr);

    // The version recorded in `db`: 0 when the central tables are missing,
    // 1 when they exist without a recorded version (the oldest schema).
    static bool readVersion(QSqlDatabase &db, int *version, QString *error = nullptr);
    // Records `version` as the database's version (a fresh schema: latestVersion()).
    static bool recordVersion(QSqlDatabase &db, int version, QString *error = nullptr);
    // The same inside the caller's transaction (svc_schema must exist).
    static bool writeVersion(QSqlDatabase &db, int version, QString *error = nullptr);
    // Applies the steps above the recorded version, each in one transaction.
    // `from` and `to` receive the versions before and after; on a refusal or
    // failure the steps done before it stay done.
    static bool upgrade(QSqlDatabase &db, bool postgres, int *from = nullptr, int *to = nullptr, QString *error = nullptr);

    // Applies one step if the recorded version is below its number, in one
    // transaction with the new number; `applied` tells whether it ran.
    static bool applyStep(QSqlDatabase &db, bool postgres, const TMigrationStep &step, bool *applied, QString *error = nullptr);

    // The statements of a step's text, comment lines left out.
    static QStringList statements(const QString &script);
};

// What the service does with the schema before it starts, on a connection of
// its own: nothing when the database is empty (the service creates the
// current schema), upgrades when allowed, and otherwise refuses a database
// older or newer than this service.
enum class TSchemaCheck { Current, Empty, Upgraded, TooOld, TooNew, Failed };

// Exit codes of kirune-service for a schema it will not use.
constexpr int kExitSchemaTooOld = 3;
constexpr int kExitSchemaTooNew = 4;

TSchemaCheck CheckSchemaAtStart(const QString &dbUrl, bool autoUpgrade, QString *message);
// kirune-service --upgrade-db: the exit code; `message` tells what was done or why not.
int UpgradeSchemaCommand(const QString &dbUrl, QString *message);

} // namespace kirune
