/*
 * Brings the central database from its recorded schema version up to the newest number among the
 * SQL scripts built into the program. The scripts are picked by engine, split into single
 * statements and run in rising order, each in its own transaction together with its new number in
 * svc_schema. That table is the one record of progress, so an upgrade that stopped halfway goes on
 * from the last committed step. The start check and the upgrade command both open the database,
 * read its version first, compare it with the newest and only then let the upgrade change
 * anything.
 */
#include "Migrations.h"

#include "ServiceDb.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSchema, "kirune.service.schema")

static void initMigrationResources() { Q_INIT_RESOURCE(migrations); }

namespace kirune {

namespace {

const QString kStepDir = QStringLiteral(":/kirune-service/migrations");

// What a script's file name tells. An empty engine marks a script shared by both engines.
struct TStepFile {
    int version = 0;
    QString engine; // "", "sqlite" or "postgres"
    QString name;
};

// "0004-back-office-indexes.postgres.sql" -> 4, "postgres".
bool parseStepName(const QString &name, TStepFile *out)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-[a-z0-9-]+(?:\\.(sqlite|postgres))?\\.sql$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch()) return false;
    out->version = m.captured(1).toInt();
    out->engine = m.captured(2);
    out->name = name;
    // Version 1 is what a database with tables but no recorded number counts as, so steps begin at
    // 2: "0001-x.sql" fits the pattern but is still turned down.
    return out->version >= 2;
}

QList<TStepFile> stepFiles()
{
    // The resources are registered by hand because a linker can drop their automatic registration
    // from a static library. The helper stands outside the namespace, as Q_INIT_RESOURCE cannot be
    // used inside one.
    initMigrationResources();
    QList<TStepFile> files;
    for (const QString &name : QDir(kStepDir).entryList(QDir::Files, QDir::Name)) {
        TStepFile f;
        if (parseStepName(name, &f)) files << f;
        else qCWarning(lcSchema) << "schema step with an unusable name left out:" << name;
    }
    return files;
}

// Case is ignored because PostgreSQL folds unquoted names to lower case, while SQLite keeps them
// as they were written.
bool hasTable(QSqlDatabase &db, const QString &name)
{
    const QStringList tables = db.tables();
    return std::any_of(tables.begin(), tables.end(), [&](const QString &t) { return t.compare(name, Qt::CaseInsensitive) == 0; });
}

bool run(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    if (error) *error = q.lastError().text();
    return false;
}

// The version in svc_schema (1 when the table has no row).
bool recordedVersion(QSqlDatabase &db, int *version, QString *error)
{
    // Without rows, max() still returns one row holding NULL, hence the isNull() test beside
    // next().
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT max(Version) FROM svc_schema"))) {
        if (error) *error = q.lastError().text();
        return false;
    }
    *version = q.next() && !q.value(0).isNull() ? q.value(0).toInt() : 1;
    return true;
}

// SQLite has no "ADD COLUMN IF NOT EXISTS": a column that is already there
// counts as added, so that such a step may run again.
bool columnAlreadyAdded(bool postgres, const QString &statement, const QString &error)
{
    static const QRegularExpression addColumn(QStringLiteral("^ALTER\\s+TABLE\\s+\\S+\\s+ADD\\s"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Limited to SQLite: there a failed statement leaves the transaction usable, whereas
    // PostgreSQL refuses everything after an error until the rollback.
    return !postgres && addColumn.match(statement).hasMatch() && error.contains(QLatin1String("duplicate column name"));
}

} // namespace

// One step in one transaction, with its version number. `applied` is false
// when another process had already applied it.
bool TMigrations::applyStep(QSqlDatabase &db, bool postgres, const TMigrationStep &step, bool *applied, QString *error)
{
    *applied = false;
    QString why;
    // Older databases may lack the version table; two instances upgrading at
    // once take turns (PostgreSQL: the table's lock; SQLite: the write lock).
    if (!run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS svc_schema (Version INTEGER)"), &why)
        || !run(db, postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), &why)) {
        if (error) *error = QStringLiteral("schema step %1 not started: %2").arg(step.name, why);
        return false;
    }
    // Callers build the text before this runs, so it still holds the error of the statement that
    // failed, not one from the ROLLBACK.
    auto fail = [&](const QString &text) {
        run(db, QStringLiteral("ROLLBACK"), nullptr);
        if (error) *error = text;
        return false;
    };
    // PostgreSQL's BEGIN locks nothing, so two instances could both read the old version. This
    // lock conflicts with itself but lets plain reads through, and it lasts until COMMIT or
    // ROLLBACK, so it has to come after BEGIN and before the version is read.
    if (postgres && !run(db, QStringLiteral("LOCK TABLE svc_schema IN EXCLUSIVE MODE"), &why))
        return fail(QStringLiteral("schema step %1 not started: %2").arg(step.name, why));
    int current = 0;
    if (!recordedVersion(db, &current, &why)) return fail(QStringLiteral("schema step %1 not started: %2").arg(step.name, why));
    // The version is read again under the lock because another process may have finished while
    // this one waited. With step 4 and a recorded 4 there is nothing to do: the call succeeds and
    // `applied` stays false.
    if (current >= step.version) {
        run(db, QStringLiteral("ROLLBACK"), nullptr);
        return true;
    }
    for (const QString &st : statements(step.script)) {
        QSqlQuery q(db);
        if (!q.exec(st) && !columnAlreadyAdded(postgres, st, q.lastError().text()))
            return fail(QStringLiteral("schema step %1 failed, nothing of it kept: %2").arg(step.name, q.lastError().text()));
        // A SELECT in a script is a check: text in the first column of its first row stops the
        // step and becomes the reason shown. No row, NULL or an empty string lets it go on. A
        // number counts as text, so a plain count would refuse even at 0.
        if (st.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) && q.next()) {
            const QString refusal = q.value(0).toString();
            if (!refusal.isEmpty()) return fail(QStringLiteral("schema step %1 refused, nothing of it kept: %2").arg(step.name, refusal));
        }
    }
    // The number is committed together with the changes, so a crash cannot leave a step applied
    // but unrecorded, or recorded but not applied.
    if (!writeVersion(db, step.version, &why) || !run(db, QStringLiteral("COMMIT"), &why))
        return fail(QStringLiteral("schema step %1 failed, nothing of it kept: %2").arg(step.name, why));
    *applied = true;
    return true;
}

// Counts the files of both engines, so the result can be higher than the last step that exists for
// the engine in use; upgrade() evens this out at its end.
int TMigrations::latestVersion()
{
    int latest = 1;
    for (const TStepFile &f : stepFiles()) latest = std::max(latest, f.version);
    return latest;
}

// The maps are keyed by version, which gives the steps in rising order. An empty list can mean
// failure or simply no steps, so callers have to look at the error text.
QList<TMigrationStep> TMigrations::steps(bool postgres, QString *error)
{
    const QString engine = postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite");
    // Per version: the engine's own file, else the shared one.
    QMap<int, TStepFile> chosen;
    QMap<int, TStepFile> shared;
    for (const TStepFile &f : stepFiles()) {
        QMap<int, TStepFile> &into = f.engine.isEmpty() ? shared : chosen;
        if (!f.engine.isEmpty() && f.engine != engine) continue;
        // Only two files of the same kind clash. "0004-a.sql" beside "0004-a.postgres.sql" is
        // allowed: PostgreSQL takes the second, SQLite the first.
        if (into.contains(f.version)) {
            if (error) *error = QStringLiteral("two schema steps numbered %1: %2 and %3").arg(f.version).arg(into[f.version].name, f.name);
            return {};
        }
        into.insert(f.version, f);
    }
    for (auto it = shared.begin(); it != shared.end(); ++it)
        if (!chosen.contains(it.key())) chosen.insert(it.key(), it.value());
    QList<TMigrationStep> out;
    for (const TStepFile &f : chosen) {
        QFile file(kStepDir + QLatin1Char('/') + f.name);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error) *error = QStringLiteral("schema step %1 unreadable").arg(f.name);
            return {};
        }
        out << TMigrationStep{f.version, f.name, QString::fromUtf8(file.readAll())};
    }
    return out;
}

// Works by lines, not by SQL grammar: a statement ends only where a semicolon is the last
// character of a line. Two statements on one line stay together, and a comment after the semicolon
// keeps the statement open.
QStringList TMigrations::statements(const QString &script)
{
    QStringList out;
    QString current;
    bool inBlock = false; // between "$$" quotes of a PostgreSQL block
    for (const QString &line : script.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!inBlock && (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))) continue;
        current += line + QLatin1Char('\n');
        // An odd number of "$$" opens or closes a block. "DO $$" opens one, so "x := 1;" inside it
        // ends nothing; "$$;" closes it and then ends the whole statement. A line with two markers
        // changes nothing.
        if (line.count(QLatin1String("$$")) % 2) inBlock = !inBlock;
        if (!inBlock && trimmed.endsWith(QLatin1Char(';'))) {
            QString st = current.trimmed();
            st.chop(1);
            if (!st.trimmed().isEmpty()) out << st.trimmed();
            current.clear();
        }
    }
    // The last statement of a script may lack its semicolon.
    if (!current.trimmed().isEmpty()) out << current.trimmed();
    return out;
}

// Only reads, so it can run before anyone has agreed to an upgrade. It gives 0 without the central
// tables, 1 when they exist but svc_schema does not, and otherwise the recorded number.
bool TMigrations::readVersion(QSqlDatabase &db, int *version, QString *error)
{
    if (!hasTable(db, QStringLiteral("t_operator"))) {
        *version = 0;
        return true;
    }
    if (!hasTable(db, QStringLiteral("svc_schema"))) {
        *version = 1;
        return true;
    }
    return recordedVersion(db, version, error);
}

// Keeps svc_schema at a single row. Call it inside a transaction: if the insert failed after a
// committed delete, the empty table would read as version 1.
bool TMigrations::writeVersion(QSqlDatabase &db, int version, QString *error)
{
    if (!run(db, QStringLiteral("DELETE FROM svc_schema"), error)) return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO svc_schema (Version) VALUES (?)"))) {
        if (error) *error = q.lastError().text();
        return false;
    }
    q.addBindValue(version);
    if (!q.exec()) {
        if (error) *error = q.lastError().text();
        return false;
    }
    return true;
}

// Opens its own transaction, so it must not be called within one; applyStep() uses writeVersion()
// directly for that reason.
bool TMigrations::recordVersion(QSqlDatabase &db, int version, QString *error)
{
    QString why;
    if (!run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS svc_schema (Version INTEGER)"), &why) || !db.transaction()) {
        // `why` is filled only by a failed query; when starting the transaction failed, the text
        // has to come from the connection.
        if (error) *error = why.isEmpty() ? db.lastError().text() : why;
        return false;
    }
    if (!writeVersion(db, version, &why) || !db.commit()) {
        db.rollback();
        if (error) *error = why.isEmpty() ? db.lastError().text() : why;
        return false;
    }
    return true;
}

// On failure the steps before the failing one stay committed, and `to` tells how far the database
// got.
bool TMigrations::upgrade(QSqlDatabase &db, bool postgres, int *from, int *to, QString *error)
{
    int version = 0;
    if (!readVersion(db, &version, error)) return false;
    if (from) *from = version;
    if (to) *to = version;
    if (version == 0) {
        if (error) *error = QStringLiteral("the database has no central tables");
        return false;
    }
    const int latest = latestVersion();
    if (version > latest) {
        if (error)
            *error = QStringLiteral("the central database has schema version %1, newer than the %2 this kirune-service knows").arg(version).arg(latest);
        return false;
    }
    QString why;
    const QList<TMigrationStep> all = steps(postgres, &why);
    if (!why.isEmpty()) {
        if (error) *error = why;
        return false;
    }
    for (const TMigrationStep &step : all) {
        if (step.version <= version) continue;
        bool applied = false;
        if (!applyStep(db, postgres, step, &applied, error)) return false;
        if (applied) qCInfo(lcSchema).noquote() << "schema step" << step.name << "applied";
        // Moves on as well when another process applied the step, since the database is at that
        // version either way.
        version = step.version;
        if (to) *to = version;
    }
    // The newest steps may concern the other engine only.
    int recorded = 0;
    // Say the newest step is 7 and exists for SQLite only: PostgreSQL ends at a recorded 6.
    // Writing 7 here keeps the next start from finding the database too old again.
    if (!recordedVersion(db, &recorded, error)) return false;
    if (recorded < latest && !recordVersion(db, latest, error)) return false;
    if (to) *to = std::max(recorded, latest);
    return true;
}

namespace {
QString tooOldText(int version, int latest)
{
    return QStringLiteral("the central database has schema version %1 and this kirune-service needs version %2: "
                          "back the database up (scripts/backup), then run kirune-service --upgrade-db "
                          "(or set [Database] AutoUpgrade=1)")
        .arg(version)
        .arg(latest);
}
QString tooNewText(int version, int latest)
{
    return QStringLiteral("the central database has schema version %1, newer than the %2 this kirune-service knows: "
                          "run the kirune-service that upgraded it, or a newer one")
        .arg(version)
        .arg(latest);
}
} // namespace

// The message is left untouched for Empty and Current; the other results set it, Upgraded
// included.
TSchemaCheck CheckSchemaAtStart(const QString &dbUrl, bool autoUpgrade, QString *message)
{
    TServiceDb db;
    QString why;
    if (!db.open(dbUrl, &why)) {
        if (message) *message = QStringLiteral("cannot open the central database: %1").arg(why);
        return TSchemaCheck::Failed;
    }
    int version = 0;
    if (!TMigrations::readVersion(db.db(), &version, &why)) {
        if (message) *message = QStringLiteral("cannot read the schema version: %1").arg(why);
        return TSchemaCheck::Failed;
    }
    const int latest = TMigrations::latestVersion();
    // Tested before the comparisons, because 0 is below every newest version and would otherwise
    // pass for an old database.
    if (version == 0) return TSchemaCheck::Empty;
    if (version == latest) return TSchemaCheck::Current;
    if (version > latest) {
        if (message) *message = tooNewText(version, latest);
        return TSchemaCheck::TooNew;
    }
    if (!autoUpgrade) {
        if (message) *message = tooOldText(version, latest);
        return TSchemaCheck::TooOld;
    }
    int from = 0, to = 0;
    if (!TMigrations::upgrade(db.db(), db.isPostgres(), &from, &to, &why)) {
        if (message) *message = QStringLiteral("schema upgrade failed: %1").arg(why);
        return TSchemaCheck::Failed;
    }
    if (message) *message = QStringLiteral("schema upgraded from version %1 to %2").arg(from).arg(to);
    return TSchemaCheck::Upgraded;
}

// Returns the exit code of the process: 0 when upgraded, already current or still without tables,
// kExitSchemaTooNew for a database this program is too old for, and 1 for other failures.
int UpgradeSchemaCommand(const QString &dbUrl, QString *message)
{
    TServiceDb db;
    QString why;
    if (!db.open(dbUrl, &why)) {
        if (message) *message = QStringLiteral("cannot open the central database: %1").arg(why);
        return 1;
    }
    int version = 0;
    if (!TMigrations::readVersion(db.db(), &version, &why)) {
        if (message) *message = QStringLiteral("cannot read the schema version: %1").arg(why);
        return 1;
    }
    const int latest = TMigrations::latestVersion();
    if (version == 0) {
        if (message) *message = QStringLiteral("the database has no central tables yet: the service creates the current schema at its first start");
        return 0;
    }
    if (version > latest) {
        if (message) *message = tooNewText(version, latest);
        return kExitSchemaTooNew;
    }
    int from = 0, to = 0;
    if (!TMigrations::upgrade(db.db(), db.isPostgres(), &from, &to, &why)) {
        if (message) *message = QStringLiteral("schema upgrade failed: %1").arg(why);
        return 1;
    }
    if (message)
        *message = from == to ? QStringLiteral("schema already at version %1").arg(to)
                              : QStringLiteral("schema upgraded from version %1 to %2").arg(from).arg(to);
    return 0;
}

} // namespace kirune
