#pragma once
// A central database for the back-office tests: the local service started in
// the test process on a fresh database with the demo data (SQLite in a
// temporary folder, or the PostgreSQL server of the test scripts when built
// with KIRUNE_TEST_POSTGRES), and the back office's data module pointed at
// the same database. The fixture's own data module signs in as the server's
// user (a superuser); StaffSettings() are the settings of the staff-login
// mode, in which the windows sign in as the logged-in staff member (the demo
// accounts' password is "demo").
#include "Service.h"
#include "ServiceDb.h"
#include "backoffice/data/BoData.h"
#include "common/ServiceInProcess.h"
#include "common/TestEnv.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace kirune::test {

class TBoFixture {
public:
    // Call from initTestCase: picks the engine (skips or fails without PostgreSQL).
    static bool Postgres()
    {
#ifdef KIRUNE_TEST_POSTGRES
        return true;
#else
        return false;
#endif
    }
    // Built for the staff-login mode (PostgreSQL only).
    static bool StaffLogins()
    {
#ifdef KIRUNE_TEST_STAFF_LOGINS
        return true;
#else
        return false;
#endif
    }

    // A fresh database with the demo data; false with the reason.
    bool Start(const QString &pgBaseUrl, QString *error)
    {
        Stop();
        FDir = std::make_unique<QTemporaryDir>();
        TServiceOptions o;
        o.home = FDir->path();
        o.port = 0;
        o.webPort = 0;
        o.pagePort = 0;
        o.seed = QStringLiteral("demo");
        TBoConnectionSettings cs;
        if (!pgBaseUrl.isEmpty()) {
            if (!kirune::test::ResetPostgresSchema(pgBaseUrl, error)) return false;
            o.dbUrl = pgBaseUrl;
            const QUrl u(pgBaseUrl);
            cs.Driver = QStringLiteral("QPSQL");
            cs.Host = u.host();
            cs.Port = u.port(5432);
            cs.User = u.userName();
            cs.Password = u.password();
            cs.Name = u.path().mid(1);
        } else {
            o.dbUrl = QStringLiteral("sqlite:") + FDir->filePath(QStringLiteral("central.db"));
            cs.Driver = QStringLiteral("QSQLITE");
            cs.Name = FDir->filePath(QStringLiteral("central.db"));
        }
        FService = std::make_unique<TService>();
        if (!FService->start(o, error)) return false;
        FService->settings().pbkdf2Iterations = 2000;
        FDm = std::make_unique<TdmMain>();
        FDm->SetSettings(cs);
        FSettings = cs;
        if (!FDm->Open(error)) return false;
        FData = std::make_unique<TBoStores>(*FDm);
        return true;
    }

    void Stop()
    {
        FData.reset();
        FDm.reset();
        FService.reset();
        FDir.reset();
    }

    // The database given to the tests by the test scripts, as a database of
    // our own on that server (other suites use the same server).
    static QString PrepareOwnPgDatabase(const QString &given, const QString &name, QString *error)
    {
        QString url;
        return kirune::test::MakeFreshPostgresDatabase(given, name, &url, error) ? url : QString();
    }

    TService &Service() { return *FService; }
    TdmMain &Dm() { return *FDm; }
    TBoStores &Data() { return *FData; }
    TBoConnectionSettings Settings() const { return FSettings; }
    TBoConnectionSettings StaffSettings() const
    {
        TBoConnectionSettings s = FSettings;
        s.StaffLogin = true;
        s.User.clear();
        s.Password.clear();
        return s;
    }
    // Roles are cluster-wide: drops the staff logins made for this database.
    static void DropStaffLogins(const QString &pgUrl)
    {
        TServiceDb admin;
        QString err;
        if (pgUrl.isEmpty() || !admin.open(pgUrl, &err)) return;
        const QString prefix = QUrl(pgUrl).path().mid(1).toLower() + QLatin1Char('_');
        QSqlQuery q;
        if (!admin.exec(q, QStringLiteral("SELECT rolname FROM pg_roles WHERE starts_with(rolname, ?)"), {prefix})) return;
        QStringList roles;
        while (q.next()) roles << q.value(0).toString();
        for (const QString &r : roles) admin.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(r));
    }
    QString Home() const { return FDir ? FDir->path() : QString(); }

#ifdef KIRUNE_SOURCE_DIR
    // The goods list of the sources (code, name, unit, exchange per row), the
    // one list the demo's dictionary and the shipped one are made from.
    static QList<QStringList> GoodsList()
    {
        QList<QStringList> rows;
        QFile f(QStringLiteral(KIRUNE_SOURCE_DIR "/src/rooms/tools/goods.csv"));
        if (!f.open(QIODevice::ReadOnly)) return rows;
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) rows << lines[i].trimmed().split(QLatin1Char(','));
        return rows;
    }
#endif

    static TBoUser User(const QString &id, int type, const QString &dept, const QString &modules = QStringLiteral("0,1,9,21,23,91"))
    {
        TBoUser u;
        u.OperID = id;
        u.Type = type;
        u.DeptID = dept;
        u.Modules = modules;
        return u;
    }

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TService> FService;
    std::unique_ptr<TdmMain> FDm;
    std::unique_ptr<TBoStores> FData;
    TBoConnectionSettings FSettings;
};

} // namespace kirune::test
