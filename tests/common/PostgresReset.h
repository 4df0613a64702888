#pragma once
// A PostgreSQL database of a suite's or a benchmark's own: made fresh on the
// server, or its public schema emptied. Needs only the service's database
// layer (ServiceDb.h), so programs without the test library use it too.
#include "ServiceDb.h"

#include <QString>
#include <QUrl>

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

} // namespace kirune::test
