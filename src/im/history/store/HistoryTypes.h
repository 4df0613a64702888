#pragma once
// Kinds of local history and the record of one stored entry.
#include <QString>
#include <QtGlobal>

namespace kirune {

enum THistoryType {
    HT_PubMes = 0,   // public room messages
    HT_AloneMes = 1, // private room messages of the current user
    HT_ZhiLin = 2,   // trade instructions of a room
    HT_ImMes = 3,    // one-to-one messages between two users
};

// The table an entry of the search index comes from.
enum THistoryKind {
    HK_Room = 0,  // T_RoomMessages
    HK_Order = 1, // T_OrderHistory
    HK_Im = 2,    // T_ImMessages
};

// One stored entry as the viewer reads it. For instructions FromUser holds
// the issuing expert (column UserID) and ToUser stays empty.
struct THistoryRow {
    qint64 ID = 0;
    QString FromUser;
    QString ToUser;
    QString CreateTime;
    QString Content;
    QString Font;
    QString FromNickName;
};

} // namespace kirune
