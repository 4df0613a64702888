#pragma once
// The small texts and rules the room handlers share: bar-separated lists,
// wall-clock seconds, masked box notices, the room record of the answers.
#include "RoomHub.h"

#include "core/RecordCodec.h"

#include <QRegularExpression>

#include <limits>

namespace kirune::roomtext {

inline const QLatin1String K(const char *s) { return QLatin1String(s); }

// "|a|b|" -> ["a", "b"] (blank parts dropped, duplicates ignoring case dropped).
inline QStringList parseBarList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char('|'))) {
        const QString p = part.trimmed();
        if (p.isEmpty()) continue;
        bool dup = false;
        for (const QString &o : std::as_const(out))
            if (o.compare(p, Qt::CaseInsensitive) == 0) dup = true;
        if (!dup) out << p;
    }
    return out;
}

inline QString formatBarList(const QStringList &ids)
{
    if (ids.isEmpty()) return QStringLiteral("|");
    return QLatin1Char('|') + ids.join(QLatin1Char('|')) + QLatin1Char('|');
}

inline bool containsCi(const QStringList &list, const QString &id)
{
    for (const QString &s : list)
        if (s.compare(id, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Local date-time as seconds since 1970-01-01 00:00:00 of the same wall clock.
inline qint64 wallSeconds(const QString &text)
{
    const QDateTime t = TServiceDb::readTime(text);
    if (!t.isValid()) return 0;
    return QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch();
}

// Withholds the starred part of a box notice: what stands between the first
// ">*" and the next "*<" (the markers stay, so the client puts its gift line
// there). A notice without both markers is withheld whole: only the gift
// line is sent.
inline QString maskStarred(const QString &content)
{
    const int p = content.indexOf(QLatin1String(">*"));
    const int q = p < 0 ? -1 : content.indexOf(QLatin1String("*<"), p + 1);
    if (p < 0 || q < 0) return QStringLiteral(" 来自百宝箱的一份礼物，欢迎订阅！ ");
    return content.left(p + 2) + QLatin1Char(' ') + content.mid(q);
}

inline QString stripTags(QString html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    html.replace(tags, QString());
    html.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return html.simplified();
}

// The music instruction as the room hears it: who sent it and what to play.
inline TJsonWriter musicBody(const TSession &from, const TRoomState &st, int roomId, const TJsonReader &b)
{
    TJsonWriter w;
    w.integer(K("roomid"), roomId)
        .text(K("deptid"), st.row.deptId)
        .integer(K("usertype"), from.user.type)
        .text(K("userid"), from.user.operId)
        .text(K("fromnickname"), from.user.operName)
        .text(K("musicfilename"), b.text(K("musicfilename")))
        .integer(K("musicplaytype"), b.integer(K("musicplaytype")))
        .boolean(K("isloop"), b.boolean(K("isloop")));
    return w;
}

// Course times as the client's room record holds them (unsigned seconds).
inline quint32 courseSeconds(const QString &text)
{
    return quint32(qBound<qint64>(0, wallSeconds(text), std::numeric_limits<quint32>::max()));
}

// A room row as the room record the answers carry.
inline TRoomItem roomRecord(const TRoomRow &r, const QString &belongName)
{
    TRoomItem item;
    item.RoomID = r.roomId;
    item.Deptid = r.deptId;
    item.Belong = r.belong;
    item.BelongName = belongName;
    item.RoomName = r.roomName;
    item.CreateTime = r.createTime;
    item.CreateUser = r.userId;
    item.NeedPwd = !r.roomPwd.isEmpty();
    item.Mark = r.roomMark;
    item.AssistantList = r.assistantList.isEmpty() ? QStringLiteral("|") : r.assistantList;
    item.Notice = r.notice;
    item.WorkUser = r.workUser;
    item.SVBeginTime = courseSeconds(r.sDate);
    item.SVEndTime = courseSeconds(r.eDate);
    item.PVisits = r.pVisits;
    item.CType = r.cType;
    return item;
}

// The body of a record by the catalogue, with `ok` first for answers.
template <class Record>
inline QString recordBody(TBodyBuilder b, const Record &rec)
{
    Encode(b, rec);
    return b.toString();
}

} // namespace kirune::roomtext
