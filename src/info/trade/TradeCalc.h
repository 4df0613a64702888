#pragma once
// The trade helper's arithmetic: prices, money and coefficients as
// fixed-point decimals with four fractional digits (whole 64-bit integers of
// 1/10,000), so that 1.4 x 45 is exactly 63 and never 62.99999; the contract
// size read from the goods' unit text; the stop distance, take-profit price,
// lots and time exit; the order line; and the reading of an instruction's
// hidden contract string.
#include <QHash>
#include <QString>
#include <QTime>

#include <optional>

namespace kirune {

class TDecimal {
public:
    static constexpr qint64 kScale = 10000;

    TDecimal() = default;
    static TDecimal FromRaw(qint64 raw) { TDecimal d; d.FRaw = raw; return d; }
    static TDecimal FromInt(qint64 v) { return FromRaw(v * kScale); }
    // A plain decimal number: optional sign, digits, optional "." and digits
    // (more than four fractional digits are cut). Blanks around it are
    // allowed; anything else gives no value.
    static std::optional<TDecimal> Parse(const QString &text);

    qint64 Raw() const { return FRaw; }
    bool IsZero() const { return FRaw == 0; }
    // The whole part, the fraction dropped towards zero.
    qint64 Trunc() const { return FRaw / kScale; }
    // Shortest text: "3500", "0.2", "-12.5".
    QString ToString() const;

    TDecimal operator+(TDecimal o) const { return FromRaw(FRaw + o.FRaw); }
    TDecimal operator-(TDecimal o) const { return FromRaw(FRaw - o.FRaw); }
    // Product cut to four fractional digits (towards zero).
    TDecimal operator*(TDecimal o) const;
    TDecimal Abs() const { return FromRaw(FRaw < 0 ? -FRaw : FRaw); }
    bool operator==(TDecimal o) const { return FRaw == o.FRaw; }
    bool operator!=(TDecimal o) const { return FRaw != o.FRaw; }
    bool operator<(TDecimal o) const { return FRaw < o.FRaw; }
    bool operator>(TDecimal o) const { return FRaw > o.FRaw; }

private:
    qint64 FRaw = 0;
};

// The contract size in a goods' unit text: its first decimal number
// ("10吨/手" -> 10, "每点300元" -> 300, "1000克/手" -> 1000). None when the
// text holds no number.
std::optional<TDecimal> ContractSize(const QString &unitText);

// |entry - stop|.
TDecimal StopDistance(TDecimal entry, TDecimal stop);

// entry + Trunc(coefficient x distance) for a long position (entry above
// stop), entry - Trunc(...) for a short one; none when entry equals stop.
std::optional<TDecimal> TakeProfitPrice(TDecimal entry, TDecimal stop, TDecimal coefficient);

// Trunc((capital x stop-loss coefficient / 100) / contract size / distance),
// computed exactly. None when the contract size or the distance is zero.
std::optional<qint64> Lots(TDecimal capital, TDecimal stopCoefficient, TDecimal contractSize, TDecimal distance);

// Entry time "hh:nn" plus the period in minutes, as "hh:nn", wrapping past
// midnight. Empty when the entry time is not a time.
QString TimeExit(const QString &entryTime, int minutes);

// The order line: goods name + "，" + code + contract + "，进场点：" + entry +
// "，止损点：" + stop + "，" + take-profit part + "开仓手数：" + lots.
QString OrderLine(const QString &goodsName, const QString &goodsCode, const QString &contract, const QString &entry,
                  const QString &stop, const QString &takeProfitPart, const QString &lots);

// An instruction's hidden contract string: "name=value" pairs separated by
// ",", split at the first "=". Names and values are trimmed; later pairs of
// the same name win. Values of the price names ("进场点", "止损点", "止盈点")
// that are not numbers, and a "交易单位" without a number, are dropped.
QHash<QString, QString> ParseCommandText(const QString &text);

} // namespace kirune
