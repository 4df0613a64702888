/*
 * Builds SQL fragments and bound values for either engine and turns stored dates back into
 * QDateTime. The condition builders return text with ? marks and append the matching values to the
 * caller's list, so text and values must join a statement in the same order. Dates go in through
 * DateTimeValue and come back through ReadDateTime, which share one text format.
 */
#include "backoffice/data/Dialect.h"

namespace kirune {

namespace {
// Fixed width with the largest unit first, so comparing two stored texts also compares their
// times.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
}

QVariant TBoDialect::DateTimeValue(const QDateTime &t) const
{
    // The null still carries the type of the column it is bound to.
    if (!t.isValid()) return QVariant(FPostgres ? QMetaType(QMetaType::QDateTime) : QMetaType(QMetaType::QString));
    if (FPostgres) return t;
    return t.toString(kTimeFormat);
}

QVariant TBoDialect::DayStart(const QDate &d) const
{
    return DateTimeValue(QDateTime(d, QTime(0, 0)));
}

QString TBoDialect::DayText(const QString &column) const
{
    if (FPostgres) return QStringLiteral("to_char(%1, 'YYYY-MM-DD')").arg(column);
    return QStringLiteral("substr(%1, 1, 10)").arg(column);
}

QString TBoDialect::PrefixPattern(const QString &text)
{
    QString p;
    p.reserve(text.size() + 4);
    for (QChar c : text) {
        // The escape mark itself is escaped too: a_5% becomes a\_5\%%, where only the last % is a
        // wildcard.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) p += QLatin1Char('\\');
        p += c;
    }
    p += QLatin1Char('%');
    return p;
}

QString TBoDialect::PrefixCondition(const QString &column, const QString &text, QVariantList &params) const
{
    params << PrefixPattern(text.toLower());
    return QStringLiteral("lower(%1) LIKE ? ESCAPE '\\'").arg(column);
}

QString TBoDialect::GoodsCondition(const QString &column, const QStringList &codes, QVariantList &params) const
{
    QStringList parts;
    for (const QString &code : codes) {
        const QString c = code.trimmed();
        if (c.isEmpty()) continue;
        QString escaped;
        for (QChar ch : c) {
            if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_')) escaped += QLatin1Char('\\');
            escaped += ch;
        }
        params << QStringLiteral("%,") + escaped + QStringLiteral(",%");
        // Commas around both sides make whole codes match: "1, 12" is compared as ",1,12,", so the
        // pattern "%,2,%" does not find it.
        parts << QStringLiteral("(',' || replace(coalesce(%1, ''), ' ', '') || ',') LIKE ? ESCAPE '\\'").arg(column);
    }
    if (parts.isEmpty()) return {};
    // The brackets keep the OR list together when the caller joins it with AND.
    return QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

QDateTime TBoDialect::ReadDateTime(const QVariant &v)
{
    if (v.isNull() || !v.isValid()) return {};
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    if (v.typeId() == QMetaType::QDate) return QDateTime(v.toDate(), QTime(0, 0));
    const QString s = v.toString().trimmed();
    if (s.isEmpty()) return {};
    // The format is 19 characters long, so the cut drops fractions of a second.
    QDateTime t = QDateTime::fromString(s.left(19), kTimeFormat);
    if (!t.isValid()) t = QDateTime::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    return t;
}

QStringList SplitCommaList(const QString &list)
{
    QStringList out;
    for (const QString &p : list.split(QLatin1Char(','))) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

} // namespace kirune
