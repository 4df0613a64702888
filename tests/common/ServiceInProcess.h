#pragma once
// The local service inside the test process, for the service's own suites:
// started on free loopback ports in a fresh folder with the demo data, on
// SQLite or on a PostgreSQL database of the suite's own (KIRUNE_TEST_PG_URL,
// started by scripts/test), whose schema is emptied before every start.
//
//   initTestCase:  KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_test");
//   init:          QVERIFY2(StartTestService(m_svc, m_dir, m_pgUrl, &err), ...);
#include "Service.h"
#include "ServiceDb.h"
#include "common/TestEnv.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace kirune::test {

// Drops and makes the database `name` on the server of `adminUrl`; its URL.
inline bool MakeFreshPostgresDatabase(const QString &adminUrl, const QString &name, QString *url, QString *error)
{
    TServiceDb admin;
    if (!admin.open(adminUrl, error)) return false;
    if (!admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + name) || !admin.exec(QStringLiteral("CREATE DATABASE ") + name)) {
        if (error) *error = QStringLiteral("could not make the database ") + name;
        return false;
    }
    QUrl u(adminUrl);
    u.setPath(QLatin1Char('/') + name);
    *url = u.toString();
    return true;
}

// Empties the public schema of the database at `url`.
inline bool ResetPostgresSchema(const QString &url, QString *error)
{
    TServiceDb reset;
    if (!reset.open(url, error)) return false;
    reset.exec(QStringLiteral("SET client_min_messages TO WARNING")); // not every dropped object
    if (!reset.exec(QStringLiteral("DROP SCHEMA public CASCADE")) || !reset.exec(QStringLiteral("CREATE SCHEMA public"))) {
        if (error) *error = QStringLiteral("could not empty the schema of ") + url;
        return false;
    }
    return true;
}

// A new folder and a started service with the demo data (fast password
// hashing); on PostgreSQL when pgUrl is given, its schema emptied first.
inline bool StartTestService(std::unique_ptr<TService> &svc, std::unique_ptr<QTemporaryDir> &dir, const QString &pgUrl,
                             QString *error)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    TServiceOptions o;
    o.home = dir->path();
    o.port = 0;
    o.freeWebPorts = true;
    o.seed = QStringLiteral("demo");
    if (!pgUrl.isEmpty()) {
        if (!ResetPostgresSchema(pgUrl, error)) return false;
        o.dbUrl = pgUrl;
    }
    svc = std::make_unique<TService>();
    if (!svc->start(o, error)) return false;
    svc->settings().pbkdf2Iterations = 2000;
    return true;
}

} // namespace kirune::test

// In initTestCase of a PostgreSQL suite: a database of the suite's own on the
// server of KIRUNE_TEST_PG_URL, so that other suites on the same server are
// not disturbed. Without the variable the suite skips (fails under CI).
#define KIRUNE_PG_TEST_DATABASE(urlVar, name)                                                          \
    do {                                                                                               \
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", kiruneAdminUrl, "scripts/test starts a PostgreSQL server"); \
        QString kiruneError;                                                                           \
        QVERIFY2(kirune::test::MakeFreshPostgresDatabase(kiruneAdminUrl, QStringLiteral(name), &(urlVar), &kiruneError), \
                 qPrintable(kiruneError));                                                             \
    } while (false)
