#pragma once
// Small texts of the rooms: user-ID lists (black lists, assistant lists),
// yes/no, weekday names, and the random minute of a room's timers.
#include <QString>

namespace kirune {

// `list` is user IDs separated by "|"; true when `item` is one of them,
// compared without case. Black lists and assistant lists use it.
bool IsInList(const QString &list, const QString &item);
// `list` is framed by bars ("|a|b|" or "|a|b"); true when one entry equals
// `item` exactly, case included.
bool IsInBarList(const QString &item, const QString &list);

// "是" / "否".
QString BoolToYesNo(bool value);
bool YesNoToBool(const QString &text);

// Weekday of today plus `offset` days: "星期日" .. "星期六".
QString WeekDayName(int offset);

// A random integer from 11 to 59.
int RandomFrom11To59();

} // namespace kirune
