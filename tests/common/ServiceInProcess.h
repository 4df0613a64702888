#pragma once
// The local service inside the test process, for the service's own suites:
// started on free loopback ports in a fresh folder with the demo data, on
// SQLite or on a PostgreSQL database of the suite's own (KIRUNE_TEST_PG_URL,
// started by scripts/test), whose schema is emptied before every start.
//
//   initTestCase:  KIRUNE_PG_TEST_DATABASE(m_pgUrl, "kirune_service_test");
//   init:          KIRUNE_START_TEST_SERVICE(m_svc, m_dir, m_pgUrl);
//   cleanup:       StopTestService(m_svc, m_dir, m_clients);
#include "Service.h"
#include "common/PostgresReset.h"
#include "common/TestEnv.h"

#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace kirune::test {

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

// The end of a test function: its clients closed first (while the service
// still runs), then the service stopped and its folder removed.
template <class Client>
void StopTestService(std::unique_ptr<TService> &svc, std::unique_ptr<QTemporaryDir> &dir, QList<Client *> &clients)
{
    qDeleteAll(clients);
    clients.clear();
    svc.reset();
    dir.reset();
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

// In init of a service suite: a started service (StartTestService), or the
// test function fails with the reason.
#define KIRUNE_START_TEST_SERVICE(svcVar, dirVar, pgUrl)                                               \
    do {                                                                                               \
        QString kiruneError;                                                                           \
        QVERIFY2(kirune::test::StartTestService((svcVar), (dirVar), (pgUrl), &kiruneError), qPrintable(kiruneError)); \
    } while (false)
