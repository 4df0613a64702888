/*
 * Names user types and tells whether a room's course is running, using seconds counted from the
 * local wall clock.
 */
#include "Records.h"

namespace kirune {

QString UserTypeName(int type)
{
    switch (type) {
    case USER_Customer: return QStringLiteral("客户");
    case USER_Expert: return QStringLiteral("专家");
    case USER_Service: return QStringLiteral("Tavo客服");
    case USER_Adviser: return QStringLiteral("财富顾问");
    case USER_SuperAdmin: return QStringLiteral("超级管理员");
    default: return QString();
    }
}

qint64 LocalEpochSeconds(const QDateTime &localNow)
{
    // The wall-clock reading taken as if it were UTC: local seconds, no zone shift.
    const qint64 ms = QDateTime(localNow.date(), localNow.time(), Qt::UTC).toMSecsSinceEpoch();
    qint64 q = ms / 1000;
    qint64 r = ms % 1000;
    // Division cuts toward zero, so times before 1970 leave a negative rest: -1300 ms gives -1 and
    // -300, corrected to -2 and 700, then rounded to -1.
    if (r < 0) {
        r += 1000;
        --q;
    }
    // 2500 ms stays at 2, 3500 ms becomes 4.
    if (r > 500 || (r == 500 && (q & 1)))
        ++q;
    return q;
}

bool TRoomItem::IsHaveCourse() const
{
    const qint64 t = LocalEpochSeconds(QDateTime::currentDateTime());
    // The begin second counts as running, the end second does not.
    if (qint64(SVBeginTime) > t) return false;
    const qint64 t2 = LocalEpochSeconds(QDateTime::currentDateTime());
    return qint64(SVEndTime) > t2;
}

} // namespace kirune
