/*
 * Does the exact arithmetic behind the trade helper and reads its text inputs. TDecimal holds
 * values as integers scaled by kScale; the pricing functions work on these and return no value
 * where a division or a direction would be undefined. Text that cannot be read yields an empty
 * result rather than an error.
 */
#include "info/trade/TradeCalc.h"

#include <QRegularExpression>
#include <QStringList>

namespace kirune {

std::optional<TDecimal> TDecimal::Parse(const QString &text)
{
    const QString t = text.trimmed();
    // Both digit groups may be empty so that "5." and ".5" match; the check below turns away ""
    // and a lone ".".
    static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
    const auto m = re.match(t);
    if (!m.hasMatch()) return std::nullopt;
    const QString whole = m.captured(2), frac = m.captured(3);
    if (whole.isEmpty() && frac.isEmpty()) return std::nullopt;
    // 15 whole digits keep the scaled value inside 64 bits.
    if (whole.size() > 14) return std::nullopt;
    // With at most 14 whole digits the scaled value stays below 10^18, inside the qint64 range.
    qint64 raw = whole.isEmpty() ? 0 : whole.toLongLong() * kScale;
    // Cut or padded to four digits so it counts in units of 1/10,000: "-2.5" gives 20000 + 5000,
    // then -25000; "3.14159" gives 31415.
    QString f = frac.left(4);
    while (f.size() < 4) f += QLatin1Char('0');
    raw += f.toLongLong();
    if (m.captured(1) == QLatin1String("-")) raw = -raw;
    return FromRaw(raw);
}

QString TDecimal::ToString() const
{
    // The sign is set aside first, since -5000 / kScale is 0 and -0.5 would lose its minus.
    const qint64 a = FRaw < 0 ? -FRaw : FRaw;
    QString s = QString::number(a / kScale);
    qint64 frac = a % kScale;
    if (frac) {
        // Zero padding keeps the place value: raw 500 becomes "0500", then "05", and prints as
        // 0.05.
        QString f = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0'))) f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return FRaw < 0 ? QLatin1Char('-') + s : s;
}

TDecimal TDecimal::operator*(TDecimal o) const
{
    // The raw product carries the scale twice and can exceed 64 bits before the division. 1.4 x 45
    // is 14000 x 450000 = 6300000000, which divided by 10000 is raw 630000, or 63.
    const __int128 p = __int128(FRaw) * __int128(o.FRaw);
    return FromRaw(qint64(p / kScale));
}

std::optional<TDecimal> ContractSize(const QString &unitText)
{
    static const QRegularExpression re(QStringLiteral("[0-9]+(?:\\.[0-9]+)?"));
    const auto m = re.match(unitText);
    if (!m.hasMatch()) return std::nullopt;
    return TDecimal::Parse(m.captured(0));
}

TDecimal StopDistance(TDecimal entry, TDecimal stop) { return (entry - stop).Abs(); }

std::optional<TDecimal> TakeProfitPrice(TDecimal entry, TDecimal stop, TDecimal coefficient)
{
    if (entry == stop) return std::nullopt;
    // The step is a whole number: entry 100.5, stop 99 and coefficient 1.5 give 2.25, cut to 2,
    // hence 102.5. A product below 1 returns the entry price itself.
    const TDecimal step = TDecimal::FromInt((coefficient * StopDistance(entry, stop)).Trunc());
    return entry > stop ? entry + step : entry - step;
}

std::optional<qint64> Lots(TDecimal capital, TDecimal stopCoefficient, TDecimal contractSize, TDecimal distance)
{
    if (contractSize.IsZero() || distance.IsZero()) return std::nullopt;
    // (C/s * K/s / 100) / (U/s) / (D/s) = C*K / (100*U*D): the scales cancel.
    const __int128 num = __int128(capital.Raw()) * stopCoefficient.Raw();
    // Capital 100000, coefficient 1, size 10 and distance 20 give 10^13 / (2 x 10^12) = 5 lots.
    const __int128 den = __int128(100) * contractSize.Raw() * distance.Raw();
    return qint64(num / den);
}

QString TimeExit(const QString &entryTime, int minutes)
{
    const QTime t = QTime::fromString(entryTime.trimmed(), QStringLiteral("hh:mm"));
    if (!t.isValid()) return {};
    // 23:50 plus 40 minutes is 1470, which wraps to 30, "00:30". Adding 1440 before the second
    // remainder keeps negative periods in range, as C++ remainders take the sign of the dividend.
    const int total = ((t.hour() * 60 + t.minute() + minutes) % 1440 + 1440) % 1440;
    return QTime(total / 60, total % 60).toString(QStringLiteral("hh:mm"));
}

QString OrderLine(const QString &goodsName, const QString &goodsCode, const QString &contract, const QString &entry,
                  const QString &stop, const QString &takeProfitPart, const QString &lots)
{
    return goodsName + QStringLiteral("，") + goodsCode + contract + QStringLiteral("，") + QStringLiteral("进场点：")
        + entry + QStringLiteral("，") + QStringLiteral("止损点：") + stop + QStringLiteral("，") + takeProfitPart
        + QStringLiteral("开仓手数：") + lots;
}

QHash<QString, QString> ParseCommandText(const QString &text)
{
    static const QStringList prices = {QStringLiteral("进场点"), QStringLiteral("止损点"), QStringLiteral("止盈点")};
    QHash<QString, QString> out;
    for (const QString &pair : text.split(QLatin1Char(','))) {
        const int eq = pair.indexOf(QLatin1Char('='));
        // Skips pieces without "=" and those with nothing before it.
        if (eq <= 0) continue;
        const QString name = pair.left(eq).trimmed();
        const QString value = pair.mid(eq + 1).trimmed();
        // Skipping happens before the insert, so an unreadable later value leaves an earlier good
        // one of the same name in place.
        if (prices.contains(name) && !TDecimal::Parse(value)) continue;
        if (name == QStringLiteral("交易单位") && !ContractSize(value)) continue;
        out.insert(name, value);
    }
    return out;
}

} // namespace kirune
