#pragma once
// Reading, paging and clearing one conversation of the local history: the
// public or private messages of a room, a room's instructions, or the
// one-to-one messages between two users.
//
// Pages hold ten entries; page 1 holds the ten newest, higher pages go back
// in time, and within a page the oldest entry comes first. Entries are
// ordered by CreateTime and then ID, so entries with the same time stamp
// keep one fixed order and never repeat or vanish between pages.
//
// Counting walks the conversation once and remembers the key of every
// AnchorInterval-th entry; a page is then read by seeking to the anchor
// before it, so any page costs the same whatever its number. The count and
// the anchors are a snapshot taken by DataCount(): entries saved later show
// up at the next count.
#include "im/history/store/HistoryTypes.h"

#include <QString>
#include <QVariantList>
#include <QVector>

class QSqlDatabase;

namespace kirune {

class TDataManage;

class THistoryQuery {
public:
    static constexpr int PageSize = 10;

    explicit THistoryQuery(TDataManage *store);

    THistoryType HistoryType() const { return FHistoryType; }
    void SetHistoryType(THistoryType type);
    QString DeptID() const { return FDeptID; }
    void SetDeptID(const QString &deptId);
    int RoomID() const { return FRoomID; }
    void SetRoomID(int roomId);
    // Public messages: unused. Private room messages: the user whose messages
    // are shown. Instructions: the room's creator (unused). One-to-one: the
    // own user.
    QString FromUser() const { return FFromUser; }
    void SetFromUser(const QString &fromUser);
    // One-to-one: the partner.
    QString ToUser() const { return FToUser; }
    void SetToUser(const QString &toUser);

    // Counts the entries of the conversation now (0 without a database) and
    // takes the snapshot the pages are read from.
    int DataCount();
    // Pages of the last count, counting first if nothing was counted since
    // the properties changed: 0 entries give 0 pages, 10 give 1, 11 give 2.
    int PageCount();
    // The entries of page n (1 = newest), oldest first; empty when the page
    // does not exist or the database cannot be read.
    QVector<THistoryRow> LoadPage(int page);
    // The page (1 = newest) that shows the entry with this ID of the
    // conversation's table, counted now; 0 when the entry is not part of the
    // conversation.
    int PageOf(qint64 id);
    // Deletes every entry of the conversation, and its text in the search
    // index; returns whether it worked.
    bool Clear();

    // Rows between two anchors; tests make it small to cross many anchors.
    void SetAnchorInterval(int rows);

private:
    struct TBranch {
        QString Where;
        QVariantList Values;
    };
    struct TAnchor {
        QString CreateTime;
        qint64 ID = 0;
    };

    QString Table() const;
    QString Columns() const;
    QVector<TBranch> Branches() const;
    QString BuildSelect(const QString &columns, bool keyset, const QVector<TBranch> &branches) const;
    static QVariantList BindValues(const QVector<TBranch> &branches, const TAnchor *anchor,
                                   qint64 limit, qint64 offset);
    void Invalidate();

    TDataManage *FStore;
    THistoryType FHistoryType = HT_PubMes;
    QString FDeptID;
    int FRoomID = 0;
    QString FFromUser;
    QString FToUser;

    int FAnchorInterval = 1000;
    bool FCounted = false;
    int FCount = 0;
    QVector<TAnchor> FAnchors; // FAnchors[j] = key of the entry at rank j * FAnchorInterval
};

// Whether two user IDs are the same as the history's user columns compare
// them (SQLite's NOCASE: ASCII letters folded, nothing else).
bool SameHistoryUser(const QString &a, const QString &b);

} // namespace kirune
