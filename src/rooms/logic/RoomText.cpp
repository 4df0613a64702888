/*
 * Stateless helpers for bar-separated ID lists, yes/no words, weekday names and a random number.
 */
#include "rooms/logic/RoomText.h"

#include <QDate>
#include <QRandomGenerator>
#include <QStringList>

namespace kirune {

bool IsInList(const QString &list, const QString &item)
{
    const QString lowItem = item.toLower();
    // The framing bars yield empty entries, so an empty item is found in "|a|".
    const QStringList parts = list.toLower().split(QLatin1Char('|'));
    return parts.contains(lowItem);
}

bool IsInBarList(const QString &item, const QString &list)
{
    // Drops the first character unseen, so the list must start with a bar.
    QString s = list.mid(1);
    if (s.endsWith(QLatin1Char('|')))
        s.chop(1);
    return s.split(QLatin1Char('|')).contains(item);
}

QString BoolToYesNo(bool value) { return value ? QStringLiteral("是") : QStringLiteral("否"); }

bool YesNoToBool(const QString &text) { return text == QStringLiteral("是"); }

QString WeekDayName(int offset)
{
    static const char16_t *const names[] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                            u"星期四", u"星期五", u"星期六"};
    const int dow = QDate::currentDate().addDays(offset).dayOfWeek(); // 1 Monday .. 7 Sunday
    // The remainder turns Sunday's 7 into index 0.
    return QString::fromUtf16(names[dow % 7]);
}

// The upper bound is exclusive.
int RandomFrom11To59() { return int(QRandomGenerator::global()->bounded(11, 60)); }

} // namespace kirune
