/*
 * Appends extra connection parameters to a base option string after checking each key and value,
 * and extracts such parameters from an address's query. The checks refuse characters that would
 * split or requote the joined text.
 */
#include "PgConnectOptions.h"

#include <QUrl>
#include <QUrlQuery>

namespace kirune {

namespace {

bool plainKey(const QString &key)
{
    if (key.isEmpty()) return false;
    for (const QChar c : key)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'))) return false;
    return true;
}

bool plainValue(const QString &value)
{
    if (value.isEmpty()) return false;
    for (const QChar c : value) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
        if (c == QLatin1Char(';') || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

} // namespace

bool PgConnectOptions(const QString &base, const TPgParams &params, QString *options, QString *error)
{
    // Works on a copy, so *options keeps its old value when a later parameter is refused.
    QString out = base;
    for (const auto &p : params) {
        if (!plainKey(p.first)) {
            if (error) *error = QStringLiteral("\"%1\" is not a PostgreSQL connection parameter").arg(p.first);
            return false;
        }
        if (!plainValue(p.second)) {
            if (error)
                *error = QStringLiteral("the value of the PostgreSQL parameter %1 is empty or holds a space, \";\", "
                                        "a quote or a backslash")
                             .arg(p.first);
            return false;
        }
        // An empty base gets no leading separator.
        if (!out.isEmpty()) out += QLatin1Char(';');
        out += p.first + QLatin1Char('=') + p.second;
    }
    *options = out;
    return true;
}

TPgParams PgUrlParams(const QString &url)
{
    TPgParams out;
    // The query is split while still encoded, so an encoded separator stays inside its value:
    // a%26b is decoded to a&b only after the split.
    const QUrlQuery q(QUrl(url).query(QUrl::FullyEncoded));
    for (const auto &item : q.queryItems(QUrl::FullyDecoded)) out << qMakePair(item.first, item.second);
    return out;
}

} // namespace kirune
