#pragma once
// Searching the whole local history of the logged-in user: room messages,
// instructions and one-to-one messages, newest first.
//
// The input is split into words at white space; an entry matches when its
// visible text holds every word (ignoring case). Words of three or more
// characters are looked up in the trigram index; a search made only of one-
// and two-character words reads the newest ScanLimit indexed entries instead
// (at most that many: the newest ScanLimit numbers of the index), and a mixed
// search checks its short words on the index's matches among those same
// entries. Input is always text: quotes, *, -, NEAR, AND and
// brackets find themselves.
#include "im/history/store/HistoryTypes.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace kirune {

class TDataManage;

// One entry found, with where, who, when and the conversation that shows it.
struct THistoryHit {
    qint64 DocID = 0;
    THistoryKind Kind = HK_Room;
    qint64 ID = 0; // the entry's ID in its table
    int RoomID = 0;
    QString DeptID;
    QString FromUser; // the sender (instructions: the issuing expert)
    QString ToUser;
    QString FromNickName;
    QString CreateTime;
    QString Text;       // the visible text
    QString MarkedText; // HTML excerpt, matches in <span class="hit">

    // The viewer conversation that holds the entry (THistoryQuery properties).
    THistoryType ViewType = HT_PubMes;
    QString ViewFromUser;
    QString ViewToUser;
    // One-to-one: the other user of the conversation.
    QString Partner;
};

class THistorySearch {
public:
    static constexpr int PageSize = 20;
    static constexpr int DefaultScanLimit = 100000;

    explicit THistorySearch(TDataManage *store);

    // Sets the input and starts over at the newest match.
    void SetText(const QString &input);
    QString Text() const { return FText; }
    QStringList Terms() const { return FTerms; }

    // The next PageSize matches, newest first (the first page after SetText);
    // empty at the end, for an empty input, or when the file has no index.
    QVector<THistoryHit> NextPage();
    // No more matches after the pages read so far.
    bool AtEnd() const { return FAtEnd; }
    // The search had a one- or two-character word, so only the newest
    // ScanLimit entries were looked at.
    bool Bounded() const { return FBounded; }

    void SetScanLimit(int entries) { FScanLimit = entries > 0 ? entries : 1; }
    int ScanLimit() const { return FScanLimit; }

    // Fills the viewer conversation of a hit from its table fields; ownUser is
    // the logged-in user.
    static void SetConversation(THistoryHit &hit, const QString &ownUser);

private:
    qint64 ScanBound();

    TDataManage *FStore;
    QString FText;
    QStringList FTerms;
    QStringList FLong;  // looked up in the index
    QStringList FShort; // checked with LIKE
    bool FAtEnd = true;
    bool FBounded = false;
    bool FHasCursor = false;
    qint64 FCursor = 0; // DocID of the last hit returned
    bool FHaveBound = false;
    qint64 FBound = 0;
    int FScanLimit = DefaultScanLimit;
};

} // namespace kirune
