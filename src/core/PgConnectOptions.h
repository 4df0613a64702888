#pragma once
// The connection parameters that the service and the back office hand to
// libpq (through QPSQL's connect options) beside host, port, account and
// database: their own ("connect_timeout=3;...") followed by the operator's,
// such as sslmode and sslrootcert from the query of a postgresql:// address
// or from the back office's [Database] settings. libpq takes the last value
// of a key, so the operator's win.
#include <QList>
#include <QPair>
#include <QString>

namespace kirune {

using TPgParams = QList<QPair<QString, QString>>;

// Appends params to base ("key=value;key=value"). False with the reason, and
// nothing to connect with, for a key that is not a libpq parameter name
// (lower-case letters and "_") or a value that QPSQL cannot pass whole: empty,
// or holding a space, ";", a quote, a backslash or a control character (QPSQL
// writes the options into libpq's connection text as they stand).
bool PgConnectOptions(const QString &base, const TPgParams &params, QString *options, QString *error);

// The query parameters of a postgresql:// address, decoded.
TPgParams PgUrlParams(const QString &url);

} // namespace kirune
