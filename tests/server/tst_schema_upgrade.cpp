// Schema versions of the central database: a database made by the oldest
// schema (fixtures/schema-v1-*.sql, with rows in every table) is upgraded to
// the current schema with every row kept, and then has the same columns and
// indexes as a freshly created one; upgrading again changes nothing; steps
// that would fail on duplicate rows are refused with a list of them; the
// service refuses an older schema without the upgrade and a newer one.
// On SQLite, and on the PostgreSQL server of KIRUNE_TEST_PG_URL.
#include "Migrations.h"
#include "ServiceDb.h"
#include "common/PostgresReset.h"
#include "common/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kirune;

namespace {

using TSnapshot = QMap<QString, QStringList>; // table -> sorted rows

// Gives an empty string for a file that cannot be opened as well as for an empty one; makeOldest
// turns both into "fixture missing".
QString fixture(const QString &name)
{
    QFile f(QStringLiteral(KIRUNE_FIXTURE_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the statements in order and stops at the first failure. It opens no transaction itself, so
// the statements before the failing one are not undone here. A script without statements succeeds,
// which makeOldest relies on when `extra` is empty.
bool runStatements(QSqlDatabase &db, const QString &script, QString *error)
{
    for (const QString &st : TMigrations::statements(script)) {
        QSqlQuery q(db);
        if (!q.exec(st)) {
            *error = q.lastError().text() + QStringLiteral(" in: ") + st.left(120);
            return false;
        }
    }
    return true;
}

// Names are lowercased so that snapshot keys such as "t_operator" fit both engines whatever case
// the schema script used. SQLite's internal tables are left out because they are no part of the
// schema under test.
QStringList userTables(TServiceDb &db)
{
    QStringList out;
    for (const QString &t : db.db().tables())
        if (!t.startsWith(QLatin1String("sqlite_"))) out << t.toLower();
    out.sort();
    return out;
}

// Every row of every table, as "column=value" lines.
TSnapshot rows(TServiceDb &db)
{
    TSnapshot out;
    for (const QString &t : userTables(db)) {
        QSqlQuery q(db.db());
        // The lowercased name can go in unquoted, since both engines ignore case in unquoted table
        // names here.
        if (!q.exec(QStringLiteral("SELECT * FROM ") + t)) {
            // The error takes the place of the rows, so a table that cannot be read differs from
            // an empty one in a comparison.
            out[t] << QStringLiteral("unreadable: ") + q.lastError().text();
            continue;
        }
        QStringList lines;
        while (q.next()) {
            QStringList cells;
            const QSqlRecord r = q.record();
            // NULL is spelled out to keep it apart from an empty string: a NULL cell gives
            // "custname=NULL", an empty one "custname=". A step that turned one into the other
            // would show up.
            for (int i = 0; i < r.count(); ++i)
                cells << r.fieldName(i).toLower() + QLatin1Char('=') + (r.isNull(i) ? QStringLiteral("NULL") : r.value(i).toString());
            lines << cells.join(QLatin1Char('|'));
        }
        // The query has no ORDER BY, so the engine may return rows in any order; sorting makes two
        // snapshots comparable.
        lines.sort();
        out[t] = lines;
    }
    return out;
}

// Tables with their columns, and indexes, as the engine's catalogue tells them.
QStringList catalogue(TServiceDb &db)
{
    QStringList out;
    QSqlQuery q(db.db());
    if (db.isPostgres()) {
        // The ordinal position is part of each line, so column order counts too: a column that an
        // upgrade appends at the end must also stand last in a freshly created table. Limiting to
        // the current schema keeps the server's own catalogue tables out.
        q.exec(QStringLiteral("SELECT table_name, ordinal_position, column_name, data_type, character_maximum_length, is_nullable, "
                              "column_default FROM information_schema.columns WHERE table_schema = current_schema()"));
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < 7; ++i) cells << q.value(i).toString();
            out << QStringLiteral("column ") + cells.join(QLatin1Char(' '));
        }
        q.exec(QStringLiteral("SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = current_schema()"));
        while (q.next()) out << QStringLiteral("index %1 %2 %3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    } else {
        for (const QString &t : userTables(db)) {
            QSqlQuery c(db.db());
            c.exec(QStringLiteral("PRAGMA table_info(%1)").arg(t));
            while (c.next())
                out << QStringLiteral("column %1 %2 %3 %4 %5 %6 %7")
                           .arg(t, c.value(0).toString(), c.value(1).toString().toLower(), c.value(2).toString(), c.value(3).toString(),
                                c.value(4).toString(), c.value(5).toString());
        }
        // The index's text as written, without the "IF NOT EXISTS" of the
        // upgrade steps and with its spaces evened out.
        q.exec(QStringLiteral("SELECT tbl_name, name, sql FROM sqlite_master WHERE type = 'index'"));
        while (q.next()) {
            // Indexes that SQLite makes by itself for a UNIQUE or PRIMARY KEY constraint have a
            // NULL text here; they are still listed, with table and name. Lowercasing comes first
            // because the replacement below is case-sensitive: "CREATE INDEX IF NOT EXISTS a  ON
            // b(c)" ends as "create index a on b(c)".
            QString sql = q.value(2).toString().toLower();
            sql.replace(QStringLiteral("if not exists "), QString());
            sql = sql.simplified();
            out << QStringLiteral("index %1 %2 %3").arg(q.value(0).toString().toLower(), q.value(1).toString().toLower(), sql);
        }
    }
    // Neither catalogue query asks for an order, so the lines are sorted before they are compared.
    out.sort();
    return out;
}

// The result of readVersion is not looked at; if it leaves the number unset, the -1 remains, which
// equals none of the versions the tests expect.
int version(TServiceDb &db)
{
    int v = -1;
    TMigrations::readVersion(db.db(), &v);
    return v;
}

// The databases of one test: fresh SQLite files, or fresh databases on the
// PostgreSQL server.
class TDatabases {
public:
    // The flag picks the engine for every url() call of this object; the temporary directory is
    // made in both cases, but only SQLite keeps its database files there.
    explicit TDatabases(bool postgres) : m_pg(postgres) {}
    bool ok() const { return m_dir.isValid(); }
    // For SQLite this only builds a path and cannot fail; the file appears when the database is
    // opened. For PostgreSQL it creates a database at once, and a failure gives an empty URL with
    // the reason in `error`. The tests call it once per database and keep the URL for later
    // connections.
    QString url(const QString &name, QString *error)
    {
        if (!m_pg) return QStringLiteral("sqlite:") + m_dir.filePath(name + QStringLiteral(".db"));
        QString url;
        if (!test::MakeFreshPostgresDatabase(qEnvironmentVariable("KIRUNE_TEST_PG_URL"), QStringLiteral("kirune_schema_") + name, &url, error))
            return {};
        return url;
    }
    QString dir() const { return m_dir.path(); }

private:
    bool m_pg;
    // Deletes the directory with its files when the object goes. The tests declare their
    // TServiceDb objects after TDatabases, so those are destroyed first, before the files under
    // them are removed.
    QTemporaryDir m_dir;
};

// A database of the oldest schema with the fixture's rows, plus `extra` statements.
bool makeOldest(TServiceDb &db, const QString &url, const QString &extra, QString *error)
{
    // The database stays open in `db` on success, so the caller can go on reading it while other
    // calls work through the URL.
    if (!db.open(url, error)) return false;
    // Each engine has its own schema script, but the rows come from one shared file, so its
    // statements have to be valid on both.
    const QString schema = fixture(db.isPostgres() ? QStringLiteral("schema-v1-postgres.sql") : QStringLiteral("schema-v1-sqlite.sql"));
    const QString data = fixture(QStringLiteral("rows-v1.sql"));
    if (schema.isEmpty() || data.isEmpty()) {
        *error = QStringLiteral("fixture missing");
        return false;
    }
    // The order matters: tables, then rows, then `extra`, which can thus change, add to or drop
    // what the fixture made. The first failure ends the chain and its text stays in `error`.
    return runStatements(db.db(), schema, error) && runStatements(db.db(), data, error) && runStatements(db.db(), extra, error);
}

} // namespace

// Has to stand before the first TDatabases::url() call, which reads the same environment variable.
// The do/while(false) wrapper makes the macro one statement that takes a semicolon.
#define REQUIRE_ENGINE(postgres)                                                                         \
    do {                                                                                                  \
        if (postgres) {                                                                                   \
            KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", kirunePgUrl, "scripts/test starts a PostgreSQL server"); \
        }                                                                                                 \
    } while (false)

// Each test builds its own database through TDatabases and makeOldest, so none depends on another
// having run. Most look at it in two ways: rows() for the data and catalogue() for the structure.
class TestSchemaUpgrade : public QObject {
    Q_OBJECT

    static void engines()
    {
        // This function stands outside the slots section, so QTest does not run it as a test; the
        // _data slots call it to get one row per engine.
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }

private slots:
    void oldestSchemaUpgradesKeepingEveryRow_data() { engines(); }
    void oldestSchemaUpgradesKeepingEveryRow()
    {
        QFETCH(bool, postgres);
        REQUIRE_ENGINE(postgres);
        TDatabases dbs(postgres);
        QVERIFY(dbs.ok());
        QString error;
        // Two separate databases: one to be upgraded from the oldest schema, one to be created
        // directly as the model to compare with.
        const QString oldUrl = dbs.url(QStringLiteral("oldest"), &error), freshUrl = dbs.url(QStringLiteral("fresh"), &error);
        QVERIFY2(!oldUrl.isEmpty() && !freshUrl.isEmpty(), qPrintable(error));

        TServiceDb old;
        QVERIFY2(makeOldest(old, oldUrl, QString(), &error), qPrintable(error));
        QCOMPARE(version(old), 1);
        const TSnapshot before = rows(old);
        // An empty table would make the later comparison prove nothing about kept rows, so a table
        // added to the oldest schema also needs rows in the fixture.
        for (auto it = before.begin(); it != before.end(); ++it) QVERIFY2(!it.value().isEmpty(), qPrintable(it.key() + " has no rows"));

        // The account whose row sat in another department than its customer
        // record is moved to the record's; nothing else changes.
        TSnapshot expected = before;
        QStringList &operators = expected[QStringLiteral("t_operator")];
        // The bars around the department make it match as a whole cell, so a value such as D10
        // would not be touched. The ID has no bar in front because it is the first column.
        for (QString &line : operators)
            if (line.startsWith(QLatin1String("operid=c002|"))) line.replace(QStringLiteral("|deptid=D1|"), QStringLiteral("|deptid=D2|"));
        // The changed text may sort elsewhere, while rows() always returns sorted lines.
        operators.sort();
        // Fails if the replacement found nothing, for example after a change to the fixture, since
        // the move would then no longer be tested.
        QVERIFY(operators != before[QStringLiteral("t_operator")]);
        // The version table is the other place that has to differ: one row holding the newest
        // version.
        expected[QStringLiteral("svc_schema")] = QStringList{QStringLiteral("version=%1").arg(TMigrations::latestVersion())};

        QString message;
        // The command gets only the URL, while `old` stays open; the checks below read the outcome
        // through that older connection.
        QCOMPARE(UpgradeSchemaCommand(oldUrl, &message), 0);
        QCOMPARE(message, QStringLiteral("schema upgraded from version 1 to %1").arg(TMigrations::latestVersion()));
        QCOMPARE(version(old), TMigrations::latestVersion());
        TSnapshot after = rows(old);
        // Goes through the tables of the oldest schema, so tables added by later steps are
        // ignored, and a lost table gives an empty list and fails. A step that adds a column to
        // one of these tables changes each row's line, so `expected` then has to be adjusted as
        // well.
        for (auto it = expected.begin(); it != expected.end(); ++it) QCOMPARE(after.value(it.key()), it.value());

        // A schema created now records the newest version and has the same
        // columns and indexes (on PostgreSQL also after the staff-login rights
        // an administrator installs on the upgraded database).
        TServiceDb fresh;
        QVERIFY2(fresh.open(freshUrl, &error) && fresh.createSchema(&error), qPrintable(error));
        QCOMPARE(version(fresh), TMigrations::latestVersion());
        if (postgres) QVERIFY2(old.applyStaffRights(&error), qPrintable(error));
        const QStringList upgradedCatalogue = catalogue(old);
        QCOMPARE(upgradedCatalogue, catalogue(fresh));

        // Upgrading again changes nothing.
        after = rows(old);
        // The rows were read anew above because applyStaffRights may have run since the first
        // reading. The second run must succeed too, with a message telling that there was nothing
        // to do.
        QCOMPARE(UpgradeSchemaCommand(oldUrl, &message), 0);
        QCOMPARE(message, QStringLiteral("schema already at version %1").arg(TMigrations::latestVersion()));
        QCOMPARE(rows(old), after);
        QCOMPARE(catalogue(old), upgradedCatalogue);
    }

    void everyStepRunsTwiceSafely_data() { engines(); }
    void everyStepRunsTwiceSafely()
    {
        // A database whose version row lags behind its tables (made from the
        // schema script by hand, or a step whose version was lost) gets every
        // step again without failing or changing rows.
        QFETCH(bool, postgres);
        REQUIRE_ENGINE(postgres);
        TDatabases dbs(postgres);
        QString error;
        const QString url = dbs.url(QStringLiteral("twice"), &error);
        QVERIFY2(!url.isEmpty(), qPrintable(error));
        TServiceDb db;
        QVERIFY2(makeOldest(db, url, QString(), &error), qPrintable(error));
        int from = 0, to = 0;
        // The first pass brings tables and version to the newest state, which the two snapshots
        // below record.
        QVERIFY2(TMigrations::upgrade(db.db(), postgres, &from, &to, &error), qPrintable(error));
        const TSnapshot rowsOnce = rows(db);
        const QStringList catalogueOnce = catalogue(db);
        // Only the version row goes back to 1; the tables stay as the first pass left them. The
        // next upgrade therefore runs each step on tables that already have its changes.
        QVERIFY(TMigrations::recordVersion(db.db(), 1, &error));
        QVERIFY2(TMigrations::upgrade(db.db(), postgres, &from, &to, &error), qPrintable(error));
        // Shows that the upgrade really started from the reset version and did not stop at once as
        // already up to date.
        QCOMPARE(from, 1);
        QCOMPARE(to, TMigrations::latestVersion());
        QCOMPARE(rows(db), rowsOnce);
        QCOMPARE(catalogue(db), catalogueOnce);
    }

    void stepsAreAllOrNothingAndRepeatable_data() { engines(); }
    void stepsAreAllOrNothingAndRepeatable()
    {
        // Steps of a later version than the service's own: one that fails
        // halfway leaves nothing; one that adds a column may run again.
        QFETCH(bool, postgres);
        REQUIRE_ENGINE(postgres);
        TDatabases dbs(postgres);
        QString error;
        const QString url = dbs.url(QStringLiteral("steps"), &error);
        QVERIFY2(!url.isEmpty(), qPrintable(error));
        TServiceDb db;
        QVERIFY2(db.open(url, &error) && db.createSchema(&error), qPrintable(error));
        // applyStep skips a step whose version is already recorded, as the end of this test shows,
        // so the trial steps need a number above the newest one.
        const int next = TMigrations::latestVersion() + 1;
        bool applied = false;

        // The first two statements succeed and the third names a table that does not exist, so
        // svc_half and its row are there to be rolled back when the failure comes.
        const TMigrationStep broken{next, QStringLiteral("broken"),
                                    QStringLiteral("CREATE TABLE svc_half (ID INTEGER);\n"
                                                   "INSERT INTO svc_half (ID) VALUES (1);\n"
                                                   "INSERT INTO svc_no_such_table (ID) VALUES (1);\n")};
        QVERIFY(!TMigrations::applyStep(db.db(), postgres, broken, &applied, &error));
        QVERIFY2(error.contains(QLatin1String("broken failed, nothing of it kept")), qPrintable(error));
        QVERIFY(!applied);
        // The version must not move either, or the failed step would count as done and be skipped
        // next time.
        QCOMPARE(version(db), TMigrations::latestVersion());
        QVERIFY(!db.db().tables().contains(QStringLiteral("svc_half"), Qt::CaseInsensitive));

        // SQLite has no IF NOT EXISTS for ADD COLUMN, so its text is the plain form. The second
        // round below thus passes on SQLite only if applyStep itself copes with a column that is
        // already there.
        const TMigrationStep addColumn{next, QStringLiteral("add-column"),
                                       postgres ? QStringLiteral("ALTER TABLE t_login_log ADD COLUMN IF NOT EXISTS TotalSeconds INTEGER DEFAULT 0;\n")
                                                : QStringLiteral("ALTER TABLE t_login_log ADD COLUMN TotalSeconds INTEGER DEFAULT 0;\n")};
        for (int round = 0; round < 2; ++round) {
            // In the first round this records the version the database already has. In the second
            // it goes back from `next`, while the column from the first round remains.
            QVERIFY(TMigrations::recordVersion(db.db(), next - 1, &error));
            QVERIFY2(TMigrations::applyStep(db.db(), postgres, addColumn, &applied, &error), qPrintable(error));
            QVERIFY(applied);
            QCOMPARE(version(db), next);
        }
        // Already recorded: not run again.
        QVERIFY2(TMigrations::applyStep(db.db(), postgres, broken, &applied, &error), qPrintable(error));
        // The broken step serves here because running it would fail: success with `applied` false
        // shows that it was skipped.
        QVERIFY(!applied);
        QSqlQuery q(db.db());
        // Naming the column is the test; the query succeeds without any rows as long as
        // TotalSeconds exists.
        QVERIFY(q.exec(QStringLiteral("SELECT TotalSeconds FROM t_login_log")));
    }

    void duplicatesRefuseTheirStep_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("extra");
        // The version the database is left at, that of the last step before the refused one.
        // `resolve` holds the statement that removes the duplicate so that the upgrade can go on.
        QTest::addColumn<int>("stopsAt");
        QTest::addColumn<QStringList>("refusal"); // parts of the message
        QTest::addColumn<QString>("resolve");
        for (const bool pg : {false, true}) {
            const char *engine = pg ? "postgresql" : "sqlite";
            // The new record says C001 where the fixture has c001, so the two clash only when case
            // is ignored. The message is expected to name the account in lower case with both
            // record numbers.
            QTest::addRow("%s: two customer records of one account", engine)
                << pg << QStringLiteral("INSERT INTO t_customer (No, OperID, DeptID, CustName) VALUES (7, 'C001', 'D1', 'again');")
                << 4
                << QStringList{QStringLiteral("several customer records use one account: c001 (records "), QStringLiteral("1"), QStringLiteral("7")}
                << QStringLiteral("DELETE FROM t_customer WHERE No = 7;");
            QTest::addRow("%s: two accounts differing in case", engine)
                << pg << QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID) VALUES ('T001', 'shadow', 2, 'D1');")
                << 3
                << QStringList{QStringLiteral("several accounts have one ID when case is ignored: "), QStringLiteral("T001"), QStringLiteral("t001")}
                << QStringLiteral("DELETE FROM t_operator WHERE OperID = 'T001';");
        }
    }
    void duplicatesRefuseTheirStep()
    {
        QFETCH(bool, postgres);
        QFETCH(QString, extra);
        QFETCH(int, stopsAt);
        QFETCH(QStringList, refusal);
        // Looks for each part on its own, in any order, so the test does not fix the full wording
        // or the sequence in which the duplicates are listed.
        auto refused = [&](const QString &message) {
            return std::all_of(refusal.begin(), refusal.end(), [&](const QString &part) { return message.contains(part); });
        };
        QFETCH(QString, resolve);
        REQUIRE_ENGINE(postgres);
        TDatabases dbs(postgres);
        QString error;
        const QString url = dbs.url(QStringLiteral("duplicates"), &error);
        QVERIFY2(!url.isEmpty(), qPrintable(error));
        TServiceDb db;
        // The oldest schema accepts the duplicate rows, so the refusal can come only from the
        // upgrade.
        QVERIFY2(makeOldest(db, url, extra, &error), qPrintable(error));

        // The steps before stay done; nothing of the refused one is kept.
        QString message;
        QCOMPARE(UpgradeSchemaCommand(url, &message), 1);
        QVERIFY2(refused(message) && message.contains(QLatin1String("refused")), qPrintable(message));
        QCOMPARE(version(db), stopsAt);
        const TSnapshot kept = rows(db);
        // An index of this name must not exist at either stopping point.
        QVERIFY(!catalogue(db).join(QLatin1Char('\n')).contains(QLatin1String("t_customer_operid_ci")));
        // The move of account c002 to department D2, expected in the first test, must not have
        // happened yet at either stopping point.
        QCOMPARE(kept.value(QStringLiteral("t_operator")).filter(QStringLiteral("deptid=D2")).size(), 0);

        // The service does not start on it either, even when asked to upgrade.
        QCOMPARE(CheckSchemaAtStart(url, true, &message), TSchemaCheck::Failed);
        QVERIFY2(refused(message), qPrintable(message));

        // With the duplicate gone, the same command continues from `stopsAt` up to the newest
        // version.
        QVERIFY2(runStatements(db.db(), resolve, &error), qPrintable(error));
        QCOMPARE(UpgradeSchemaCommand(url, &message), 0);
        QCOMPARE(version(db), TMigrations::latestVersion());
    }

    void startRefusesOtherVersions_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("change"); // applied to the oldest schema
        QTest::addColumn<bool>("autoUpgrade");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        const QString newer = QStringLiteral("UPDATE svc_schema SET Version = %1;").arg(TMigrations::latestVersion() + 1);
        // The test compares these texts with startsWith, so whatever follows them in the message
        // may change freely.
        const QString tooOld = QStringLiteral("the central database has schema version 1 and this kirune-service needs version %1")
                                   .arg(TMigrations::latestVersion());
        const QString tooNew = QStringLiteral("the central database has schema version %1, newer than the %2 this kirune-service knows")
                                   .arg(TMigrations::latestVersion() + 1)
                                   .arg(TMigrations::latestVersion());
        for (const bool pg : {false, true}) {
            const char *engine = pg ? "postgresql" : "sqlite";
            QTest::addRow("%s: oldest", engine) << pg << QString() << false << int(TSchemaCheck::TooOld) << tooOld;
            // Without its version table the database counts as version 1, and so does one whose
            // version table is empty; both expect the same text as the untouched oldest schema.
            QTest::addRow("%s: without a version table", engine)
                << pg << QStringLiteral("DROP TABLE svc_schema;") << false << int(TSchemaCheck::TooOld) << tooOld;
            QTest::addRow("%s: an empty version table", engine)
                << pg << QStringLiteral("DELETE FROM svc_schema;") << false << int(TSchemaCheck::TooOld) << tooOld;
            QTest::addRow("%s: newer", engine) << pg << newer << false << int(TSchemaCheck::TooNew) << tooNew;
            // Permission to upgrade makes no difference for a newer database: the outcome is still
            // TooNew and the rows stay as they are.
            QTest::addRow("%s: newer, upgrades allowed", engine) << pg << newer << true << int(TSchemaCheck::TooNew) << tooNew;
            QTest::addRow("%s: oldest, upgrades allowed", engine)
                << pg << QStringLiteral("DROP TABLE svc_schema;") << true << int(TSchemaCheck::Upgraded)
                << QStringLiteral("schema upgraded from version 1 to %1").arg(TMigrations::latestVersion());
        }
    }
    void startRefusesOtherVersions()
    {
        QFETCH(bool, postgres);
        QFETCH(QString, change);
        QFETCH(bool, autoUpgrade);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        REQUIRE_ENGINE(postgres);
        TDatabases dbs(postgres);
        QString error;
        const QString url = dbs.url(QStringLiteral("start"), &error);
        QVERIFY2(!url.isEmpty(), qPrintable(error));
        TServiceDb db;
        QVERIFY2(makeOldest(db, url, change, &error), qPrintable(error));
        // Taken after `change` was applied, so it shows the state in which the service would find
        // the database.
        const TSnapshot before = rows(db);
        QString message;
        QCOMPARE(int(CheckSchemaAtStart(url, autoUpgrade, &message)), outcome);
        QVERIFY2(message.startsWith(text), qPrintable(message));
        // A refused start must write nothing. The snapshot is keyed by table, so even a version
        // table created during the check would be noticed.
        if (outcome != int(TSchemaCheck::Upgraded)) QCOMPARE(rows(db), before);
        else QCOMPARE(version(db), TMigrations::latestVersion());
    }

    void serviceProcessExitsWithTheReason_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("older") << QString() << kExitSchemaTooOld << QStringLiteral("run kirune-service --upgrade-db");
        // The number 1000 has to stay above the newest version. The expected text ends before the
        // version the service knows, so new steps do not alter it.
        QTest::newRow("newer") << QStringLiteral("UPDATE svc_schema SET Version = 1000;") << kExitSchemaTooNew
                               << QStringLiteral("schema version 1000, newer than the");
    }
    void serviceProcessExitsWithTheReason()
    {
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        TDatabases dbs(false);
        QString error;
        const QString url = dbs.url(QStringLiteral("process"), &error);
        {
            // The inner block ends this connection before the service process opens the same file.
            TServiceDb db;
            QVERIFY2(makeOldest(db, url, change, &error), qPrintable(error));
        }
        QProcess p;
        // All three ports are 0, so the run names no fixed port that another process might hold.
        p.start(QStringLiteral(KIRUNE_SERVICE_BIN), {QStringLiteral("--home"), dbs.dir(), QStringLiteral("--db"), url, QStringLiteral("--port"),
                                                     QStringLiteral("0"), QStringLiteral("--web-port"), QStringLiteral("0"),
                                                     QStringLiteral("--page-port"), QStringLiteral("0")});
        // Waits up to two minutes. A service that started in spite of the wrong version would
        // still be running then, and the call would return false.
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(err.contains(text), qPrintable(err));

        // --upgrade-db brings the older one up to date; then the service would start.
        if (exitCode == kExitSchemaTooOld) {
            // The same QProcess can be started again because its first run has finished. This
            // run's message is expected on standard output, whereas the refusal above was read
            // from standard error.
            p.start(QStringLiteral(KIRUNE_SERVICE_BIN), {QStringLiteral("--home"), dbs.dir(), QStringLiteral("--db"), url, QStringLiteral("--upgrade-db")});
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), 0);
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QLatin1String("schema upgraded from version 1")));
            QString message;
            // Upgrading is not allowed in this call, so Current can only come from the work of the
            // --upgrade-db run.
            QCOMPARE(CheckSchemaAtStart(url, false, &message), TSchemaCheck::Current);
        }
    }

    void emptyDatabaseIsLeftToTheService()
    {
        TDatabases dbs(false);
        QString error;
        const QString url = dbs.url(QStringLiteral("empty"), &error);
        QString message;
        // The URL only names a file that nothing has filled yet, and the result is Empty, not
        // TooOld.
        QCOMPARE(CheckSchemaAtStart(url, false, &message), TSchemaCheck::Empty);
        QCOMPARE(UpgradeSchemaCommand(url, &message), 0);
        TServiceDb db;
        QVERIFY(db.open(url, &error));
        // The upgrade command returned 0 but must not have created tables; making the schema is
        // not its task here.
        QVERIFY(db.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSchemaUpgrade)
#include "tst_schema_upgrade.moc"
