// scripts/backup and scripts/restore against a real service: a service with
// the demo rooms and accounts and some room history is backed up while it
// runs, restored into an empty database and FTP root (on SQLite, and on a
// database of its own on the PostgreSQL server of KIRUNE_TEST_PG_URL), and a
// service started on the restored database, without any seed data, serves the
// same rooms, logins and room history and the same files. Then what restore
// and backup must refuse.
#include "Service.h"
#include "common/TestClient.h"
#include "common/PostgresReset.h"
#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace kirune;
using namespace kirune::test;

namespace {
const QLatin1String K(const char *s) { return QLatin1String(s); }

struct TScriptRun {
    int exitCode = -1;
    QString output;
};

// Runs scripts/NAME with `args`; `password` goes to PGPASSWORD, as the
// operator's guide says, never into the arguments.
TScriptRun runScript(const QString &name, const QStringList &args, const QString &password = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PGPASSWORD"));
    if (!password.isEmpty()) env.insert(QStringLiteral("PGPASSWORD"), password);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/") + name, args);
    TScriptRun r;
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished(5000);
        r.output = QStringLiteral("did not finish: ") + QString::fromUtf8(p.readAll());
        return r;
    }
    r.output = QString::fromUtf8(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

class TestBackupRestore : public QObject {
    Q_OBJECT

    QList<TTestClient *> m_clients;

    std::unique_ptr<TService> startService(const QString &home, const QString &dbUrl, bool seed, QString *error)
    {
        TServiceOptions o;
        o.home = home;
        o.port = 0;
        o.freeWebPorts = true;
        o.dbUrl = dbUrl;
        if (seed) o.seed = QStringLiteral("demo");
        auto svc = std::make_unique<TService>();
        if (!svc->start(o, error)) return nullptr;
        return svc;
    }
    TTestClient *joined(TService &svc, const QString &user)
    {
        auto *c = new TTestClient(svc.chatPort());
        m_clients << c;
        if (c->login(user, QStringLiteral("demo")) != 0) return nullptr;
        c->send(CMD_JoinRoomService, TJsonWriter().text(K("userid"), user));
        auto ok = c->take(CMD_JoinRoomService);
        return ok && ok->body.boolean(K("ok")) ? c : nullptr;
    }
    // Room ids and names of the room list as the client got it.
    static QStringList rooms(const TFrame &list)
    {
        QStringList out;
        for (const QJsonValue &r : list.body.array(K("roomlist")))
            out << QStringLiteral("%1 %2").arg(r.toObject().value(K("roomid")).toInt()).arg(r.toObject().value(K("roomname")).toString());
        return out;
    }
    static bool enter(TTestClient *c, int room)
    {
        c->send(CMD_EnterRoom, TJsonWriter().integer(K("roomid"), room).text(K("roompwd"), QString()));
        auto e = c->take(CMD_EnterRoom, [room](const TFrame &f) { return f.body.integer(K("roomid")) == room; });
        return e && e->body.boolean(K("ok"));
    }
    void closeClients()
    {
        qDeleteAll(m_clients);
        m_clients.clear();
    }

    // The database URLs of one case and the password that goes to PGPASSWORD.
    struct TDatabases {
        QString source, target;        // as the service opens them
        QString sourceArg, targetArg;  // for the scripts: without the password
        QString password;
    };
    static QString withoutPassword(const QString &url)
    {
        QUrl u(url);
        u.setPassword(QString());
        return u.toString();
    }

private slots:
    void cleanup() { closeClients(); }

    void backupRestoresRoomsAccountsHistoryAndFiles_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }
    void backupRestoresRoomsAccountsHistoryAndFiles()
    {
        QFETCH(bool, postgres);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString srcHome = root.filePath(QStringLiteral("source")), dstHome = root.filePath(QStringLiteral("target"));
        const QString backupDir = root.filePath(QStringLiteral("backup"));
        TDatabases db;
        if (postgres) {
            KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", adminUrl, "scripts/test starts a PostgreSQL server");
            QString error;
            QVERIFY2(MakeFreshPostgresDatabase(adminUrl, QStringLiteral("kirune_backup_source"), &db.source, &error), qPrintable(error));
            QVERIFY2(MakeFreshPostgresDatabase(adminUrl, QStringLiteral("kirune_backup_target"), &db.target, &error), qPrintable(error));
            db.password = QUrl(adminUrl).password();
            db.sourceArg = withoutPassword(db.source);
            db.targetArg = withoutPassword(db.target);
        } else {
            db.source = db.sourceArg = QStringLiteral("sqlite:") + srcHome + QStringLiteral("/kirune.db");
            db.target = db.targetArg = QStringLiteral("sqlite:") + dstHome + QStringLiteral("/kirune.db");
        }

        // A service with the demo rooms and accounts, some history and a stored picture.
        QString error;
        auto source = startService(srcHome, db.source, true, &error);
        QVERIFY2(source, qPrintable(error));
        TTestClient *c = joined(*source, QStringLiteral("c001"));
        QVERIFY(c);
        auto list = c->take(CMD_RoomList);
        QVERIFY(list);
        const QStringList roomsBefore = rooms(*list);
        QVERIFY(roomsBefore.size() >= 2);
        QVERIFY(enter(c, 1));
        const QStringList said{QStringLiteral("备份之前 一"), QStringLiteral("before the backup \"two\""), QStringLiteral("三 \\ three")};
        for (const QString &text : said) {
            c->send(CMD_RoomMessage, TJsonWriter().integer(K("roomid"), 1).text(K("content"), text));
            QVERIFY(c->take(CMD_RoomMessage, [&](const TFrame &f) { return f.body.text(K("content")) == text; }));
        }
        const QByteArray picture("a stored picture \x00\xff", 19);
        const QString pictureRel = QStringLiteral("images/0123456789abcdef0123456789abcdef.jpg");
        QVERIFY(writeFile(source->settings().ftpLocalRoot + QLatin1Char('/') + pictureRel, picture));

        // Room history reaches the database behind the fan-out: the backup
        // is taken once the messages said are stored.
        QVERIFY(QTest::qWaitFor([&] { return source->chat()->unwrittenHistory(1).isEmpty(); }, 30000));

        // Backed up while the service runs.
        const TScriptRun b = runScript(QStringLiteral("backup"), {QStringLiteral("--home"), srcHome, QStringLiteral("--db"), db.sourceArg, backupDir},
                                       db.password);
        QVERIFY2(b.exitCode == 0, qPrintable(b.output));
        QVERIFY(QFile::exists(backupDir + QStringLiteral("/manifest.json")));
        QVERIFY(!(QFile::permissions(backupDir) & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));
        closeClients();
        source.reset();

        // Restored into an empty database and an empty folder; a second
        // restore into what is now full is refused and changes nothing.
        const QStringList restoreArgs{QStringLiteral("--home"), dstHome, QStringLiteral("--db"), db.targetArg, backupDir};
        const TScriptRun r = runScript(QStringLiteral("restore"), restoreArgs, db.password);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        const TScriptRun again = runScript(QStringLiteral("restore"), restoreArgs, db.password);
        QVERIFY2(again.exitCode != 0 && again.output.contains(QLatin1String("not empty")), qPrintable(again.output));
        QVERIFY(!QDir(dstHome).entryList({QStringLiteral("ftp.before-restore-*")}, QDir::Dirs).size());

        // A service on the restored database, without seed data, serves the same.
        auto target = startService(dstHome, db.target, false, &error);
        QVERIFY2(target, qPrintable(error));
        QCOMPARE(TTestClient(target->chatPort()).login(QStringLiteral("c001"), QStringLiteral("wrong")), 5);
        TTestClient *d = joined(*target, QStringLiteral("c001"));
        QVERIFY2(d, "the restored account does not log in");
        auto listAfter = d->take(CMD_RoomList);
        QVERIFY(listAfter);
        QCOMPARE(rooms(*listAfter), roomsBefore);
        QVERIFY(enter(d, 1));
        QStringList replayed;
        while (replayed.size() < said.size()) {
            auto m = d->take(CMD_RoomMessage);
            QVERIFY2(m, qPrintable(replayed.join(QLatin1Char('|'))));
            QVERIFY(m->body.boolean(K("Ishistory")));
            if (said.contains(m->body.text(K("content")))) replayed << m->body.text(K("content"));
        }
        QCOMPARE(replayed, said);
        QCOMPARE(readFile(target->settings().ftpLocalRoot + QLatin1Char('/') + pictureRel), picture);
        closeClients();
        target.reset();

        // --force replaces the contents; the former FTP root is kept beside the new one.
        const TScriptRun forced = runScript(QStringLiteral("restore"), QStringList{QStringLiteral("--force")} + restoreArgs, db.password);
        QVERIFY2(forced.exitCode == 0, qPrintable(forced.output));
        QCOMPARE(QDir(dstHome).entryList({QStringLiteral("ftp.before-restore-*")}, QDir::Dirs).size(), 1);
        target = startService(dstHome, db.target, false, &error);
        QVERIFY2(target, qPrintable(error));
        QVERIFY(joined(*target, QStringLiteral("c001")));
    }

    // What the scripts refuse, each with its reason, on an SQLite service.
    void refusals()
    {
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home")), backupDir = root.filePath(QStringLiteral("backup"));
        QString error;
        {
            auto svc = startService(home, QStringLiteral("sqlite:") + home + QStringLiteral("/kirune.db"), true, &error);
            QVERIFY2(svc, qPrintable(error));
        }
        QVERIFY(writeFile(home + QStringLiteral("/ftp/images/a.jpg"), "picture"));
        const TScriptRun b = runScript(QStringLiteral("backup"), {QStringLiteral("--home"), home, backupDir});
        QVERIFY2(b.exitCode == 0, qPrintable(b.output));
        const QString empty = root.filePath(QStringLiteral("empty"));

        struct TCase {
            const char *name;
            QString script;
            QStringList args;
            const char *says;
        };
        const QString otherBackup = root.filePath(QStringLiteral("changed"));
        QVERIFY(QDir().mkpath(otherBackup));
        for (const QString &f : {QStringLiteral("manifest.json"), QStringLiteral("database.sqlite")})
            QVERIFY(QFile::copy(backupDir + QLatin1Char('/') + f, otherBackup + QLatin1Char('/') + f));
        QVERIFY(writeFile(otherBackup + QStringLiteral("/ftp/images/a.jpg"), "another picture"));
        // The same backup with a file the manifest does not name.
        const QString addedBackup = root.filePath(QStringLiteral("added"));
        QVERIFY(QDir().mkpath(addedBackup + QStringLiteral("/ftp/images")));
        for (const QString &f : {QStringLiteral("manifest.json"), QStringLiteral("database.sqlite"), QStringLiteral("ftp/images/a.jpg"),
                                 QStringLiteral("kirune-service.ini")})
            QVERIFY(QFile::copy(backupDir + QLatin1Char('/') + f, addedBackup + QLatin1Char('/') + f));
        QVERIFY(writeFile(addedBackup + QStringLiteral("/ftp/images/b.php"), "<?php system($_GET['c']);"));
        const TCase cases[] = {
            {"the service's own full database", QStringLiteral("restore"), {QStringLiteral("--home"), home, backupDir}, "not empty"},
            {"a non-empty FTP root", QStringLiteral("restore"),
             {QStringLiteral("--home"), empty, QStringLiteral("--ftp-root"), home + QStringLiteral("/ftp"), backupDir}, "FTP root"},
            {"a file changed after the backup", QStringLiteral("restore"), {QStringLiteral("--home"), empty, otherBackup}, "changed since"},
            {"a file added after the backup", QStringLiteral("restore"), {QStringLiteral("--home"), empty, addedBackup}, "added to the backup"},
            {"not a backup", QStringLiteral("restore"), {QStringLiteral("--home"), empty, home}, "not a backup"},
            {"another engine's backup", QStringLiteral("restore"),
             {QStringLiteral("--home"), empty, QStringLiteral("--db"), QStringLiteral("postgresql://kirune@127.0.0.1:1/x"), backupDir},
             "the target is postgresql"},
            {"a password on the command line", QStringLiteral("backup"),
             {QStringLiteral("--db"), QStringLiteral("postgresql://kirune:s3cret@127.0.0.1:1/x"), root.filePath(QStringLiteral("b2"))},
             "PGPASSWORD"},
            {"a backup folder that is not empty", QStringLiteral("backup"), {QStringLiteral("--home"), home, backupDir}, "not an empty folder"},
        };
        for (const TCase &t : cases) {
            const TScriptRun r = runScript(t.script, t.args);
            QVERIFY2(r.exitCode == 1 && r.output.contains(QLatin1String(t.says)), qPrintable(QLatin1String(t.name) + QLatin1String(": ") + r.output));
            QVERIFY2(!r.output.contains(QLatin1String("s3cret")), t.name);
        }
        // Nothing was made in the empty target by the refusals.
        QVERIFY(!QFile::exists(empty + QStringLiteral("/kirune.db")));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("b2"))));
    }
};

QTEST_GUILESS_MAIN(TestBackupRestore)
#include "tst_backup_restore.moc"
