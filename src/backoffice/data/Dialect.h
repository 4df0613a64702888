#pragma once
// The few places where the central database's two engines differ, in one
// place: SQLite (embedded default) keeps dates as "yyyy-MM-dd HH:mm:ss" text,
// the form the service writes; PostgreSQL keeps TIMESTAMP columns. Every
// value is still bound as a parameter; this only says in which form.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace kirune {

// A statement text with its positional ("?") values.
struct TBoStatement {
    QString Sql;
    QVariantList Params;

    TBoStatement &Add(const QString &text, const QVariantList &values = {})
    {
        Sql += text;
        Params += values;
        return *this;
    }
};

class TBoDialect {
public:
    explicit TBoDialect(bool postgres = false) : FPostgres(postgres) {}
    bool IsPostgres() const { return FPostgres; }

    // A date-time value as the engine stores it (null stays null).
    QVariant DateTimeValue(const QDateTime &t) const;
    // The start of a day (00:00) as DateTimeValue.
    QVariant DayStart(const QDate &d) const;
    // Text "yyyy-MM-dd" of a date-time column (used for grouping by day).
    QString DayText(const QString &column) const;

    // Condition "column begins with the text", without regard to case, with
    // % and _ in the text matched literally. Appends the bound pattern.
    QString PrefixCondition(const QString &column, const QString &text, QVariantList &params) const;
    // Pattern of a prefix search: the text with \ % _ escaped, then %.
    static QString PrefixPattern(const QString &text);

    // True for a row when the stored comma list in `column` shares at least
    // one code with `codes` (the client's equivalent of ufn_GetTradeGoods,
    // portable to both engines). Appends one bound pattern per code. An empty
    // code list gives the empty text (no condition).
    QString GoodsCondition(const QString &column, const QStringList &codes, QVariantList &params) const;

    // " FOR UPDATE" on PostgreSQL (a row read to be changed in the same
    // transaction); SQLite transactions hold the write lock from their start.
    QString ForUpdate() const { return FPostgres ? QStringLiteral(" FOR UPDATE") : QString(); }

    // " LIMIT n"
    static QString Limit(int n) { return QStringLiteral(" LIMIT %1").arg(n); }

    // A stored date-time read back from either engine.
    static QDateTime ReadDateTime(const QVariant &v);

private:
    bool FPostgres;
};

// Splits a stored comma list into its non-empty, trimmed elements.
QStringList SplitCommaList(const QString &list);

} // namespace kirune
