/*
 * Finds history entries that contain all the search terms and hands them out page by page, newest
 * first. SetText() splits the input into long terms, which the trigram index can answer, and short
 * ones, which have to be tested against the text itself within a bounded range. Each NextPage()
 * builds one statement from both, continues below the last DocID delivered, then looks up sender,
 * time and room in the entry's own table. SetConversation() finally derives the settings with
 * which a viewer can open the hit's conversation. SetText() starts a new search and resets cursor
 * and bound.
 */
#include "im/history/store/HistorySearch.h"

#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryQuery.h"
#include "im/history/store/HistoryText.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <limits>

namespace kirune {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {

bool hasAsciiLetter(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 128 && c.isLetter())
            return true;
    return false;
}

// Counts a surrogate pair as one character, as the trigram tokenizer does. An emoji followed by
// one letter is three QChars but two characters, too short for the index.
int characters(const QString &s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate())
            ++n;
    return n;
}

} // namespace

THistorySearch::THistorySearch(TDataManage *store)
    : FStore(store)
{
}

void THistorySearch::SetText(const QString &input)
{
    FText = input;
    FTerms = HistorySearchTerms(input);
    FLong.clear();
    FShort.clear();
    // A trigram index cannot match fewer than three characters. For "ok" and "meeting", the index
    // finds "meeting" and the text test then checks "ok"; the one short term is enough to bound
    // the whole search.
    for (const QString &t : std::as_const(FTerms))
        (characters(t) >= 3 ? FLong : FShort) << t;
    // Without terms there is nothing to look for, so NextPage() returns empty at once.
    FAtEnd = FTerms.isEmpty();
    FBounded = !FShort.isEmpty();
    FHasCursor = false;
    FCursor = 0;
    FHaveBound = false;
}

// The lowest DocID a bounded search reads: DocIDs are given out one after
// the other (new entries above, older ones indexed later below), so the
// newest ScanLimit numbers hold at most ScanLimit entries (fewer after
// deletions), and the bound costs one look at the end of the table.
qint64 THistorySearch::ScanBound()
{
    // The bound is kept for the whole search, so entries arriving between two pages do not move
    // its lower end.
    if (FHaveBound)
        return FBound;
    // Stays at the lowest number, which excludes nothing, when the table is empty: max() then
    // still returns a row, but with NULL.
    FBound = std::numeric_limits<qint64>::min();
    QSqlDatabase db = FStore->GetAdoCon();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The + 1 makes the range hold exactly FScanLimit numbers: with a limit of 1000 and a highest
    // DocID of 5000 it is 4001 to 5000.
    if (q.exec(QStringLiteral("SELECT max(DocID) FROM T_HistoryText")) && q.next() && !q.value(0).isNull())
        FBound = q.value(0).toLongLong() - FScanLimit + 1;
    FHaveBound = true;
    return FBound;
}

QVector<THistoryHit> THistorySearch::NextPage()
{
    QVector<THistoryHit> hits;
    if (FAtEnd || !FStore)
        return hits;
    QSqlDatabase db = FStore->GetAdoCon();
    if (!db.isOpen() || !FStore->SearchIndexed()) {
        FAtEnd = true;
        return hits;
    }

    QString sql;
    QVariantList values;
    QString docId;
    if (!FLong.isEmpty()) {
        // The index drives: matches come in DocID order, newest first, and
        // only the page's rows are read.
        docId = QStringLiteral("f.rowid");
        // SQLite does not reorder a CROSS JOIN, so the index stays the outer loop and the texts
        // are fetched by DocID.
        sql = QStringLiteral("SELECT f.rowid, t.Kind, t.SrcID, t.Text FROM T_HistorySearch f"
                             " CROSS JOIN T_HistoryText t ON t.DocID = f.rowid"
                             " WHERE T_HistorySearch MATCH ?");
        values << HistoryFtsQuery(FLong);
    } else {
        docId = QStringLiteral("t.DocID");
        // WHERE 1 is always true and lets every later condition be appended with AND. From here
        // on, each added question mark needs its value appended at the same moment, since binding
        // goes by position.
        sql = QStringLiteral("SELECT t.DocID, t.Kind, t.SrcID, t.Text FROM T_HistoryText t WHERE 1");
    }
    if (FBounded) {
        sql += QStringLiteral(" AND ") + docId + QStringLiteral(" >= ?");
        values << ScanBound();
        for (const QString &t : std::as_const(FShort)) {
            // Case matters only for ASCII letters (LIKE folds them); any
            // other word is a plain substring test, which is faster.
            if (hasAsciiLetter(t)) {
                sql += QStringLiteral(" AND t.Text LIKE ? ESCAPE '\\'");
                values << HistoryLikePattern(t);
            } else {
                sql += QStringLiteral(" AND instr(t.Text, ?) > 0");
                values << t;
            }
        }
    }
    // Continues by key rather than by offset: entries added above the cursor neither shift the
    // next page nor repeat a hit.
    if (FHasCursor) {
        sql += QStringLiteral(" AND ") + docId + QStringLiteral(" < ?");
        values << FCursor;
    }
    sql += QStringLiteral(" ORDER BY ") + docId + QStringLiteral(" DESC LIMIT ?");
    // The extra row is never shown; it tells whether another page follows.
    values << PageSize + 1;

    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        qCWarning(lcHistory) << "search failed:" << q.lastError().text();
        FAtEnd = true;
        return hits;
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        qCWarning(lcHistory) << "search failed:" << q.lastError().text();
        FAtEnd = true;
        return hits;
    }
    int read = 0;
    // If the extra row exists, read ends at PageSize + 1 and the search goes on. With exactly
    // PageSize rows read stays at PageSize, and FAtEnd is set without another empty page.
    while (q.next() && ++read <= PageSize) {
        THistoryHit h;
        h.DocID = q.value(0).toLongLong();
        h.Kind = THistoryKind(q.value(1).toInt());
        h.ID = q.value(2).toLongLong();
        h.Text = q.value(3).toString();
        hits.append(h);
    }
    FAtEnd = read <= PageSize;
    q.finish();
    if (!hits.isEmpty()) {
        FHasCursor = true;
        FCursor = hits.last().DocID;
    }

    // Where, who and when from the entries' own tables.
    QSqlQuery rooms(db), orders(db), ims(db);
    // All three statements return the same six columns in the same order, with constants where a
    // table lacks one, so a single block can read them.
    rooms.prepare(QStringLiteral("SELECT FromUser, ToUser, CreateTime, RoomID, DeptID, FromNickName"
                                 " FROM T_RoomMessages WHERE ID=?"));
    orders.prepare(QStringLiteral("SELECT UserID, '', CreateTime, RoomID, DeptID, FromNickName"
                                  " FROM T_OrderHistory WHERE ID=?"));
    ims.prepare(QStringLiteral("SELECT FromUser, ToUser, CreateTime, 0, '', FromNickName"
                               " FROM T_ImMessages WHERE ID=?"));
    const QString own = FStore->UserID();
    for (THistoryHit &h : hits) {
        QSqlQuery &d = h.Kind == HK_Order ? orders : h.Kind == HK_Im ? ims : rooms;
        d.bindValue(0, h.ID);
        // If the entry's row cannot be read, the hit stays in the page with its text but without
        // these details.
        if (d.exec() && d.next()) {
            h.FromUser = d.value(0).toString();
            h.ToUser = d.value(1).toString();
            h.CreateTime = d.value(2).toString();
            h.RoomID = d.value(3).toInt();
            h.DeptID = d.value(4).toString();
            h.FromNickName = d.value(5).toString();
        }
        d.finish();
        h.MarkedText = HistoryMarkedExcerpt(h.Text, FTerms);
        SetConversation(h, own);
    }
    return hits;
}

void THistorySearch::SetConversation(THistoryHit &h, const QString &own)
{
    h.Partner.clear();
    switch (h.Kind) {
    case HK_Order:
        h.ViewType = HT_ZhiLin;
        h.ViewFromUser = h.FromUser;
        h.ViewToUser.clear();
        break;
    case HK_Im:
        h.ViewType = HT_ImMes;
        // The own user becomes ViewFromUser and the other one the partner, whichever way the
        // message went. For own user anna, a message from ben to anna and one from anna to ben
        // both give anna and ben. If neither is the own user, sender and recipient stay as stored.
        if (SameHistoryUser(h.ToUser, own)) {
            h.ViewFromUser = h.ToUser;
            h.ViewToUser = h.FromUser;
        } else {
            h.ViewFromUser = h.FromUser;
            h.ViewToUser = h.ToUser;
        }
        h.Partner = h.ViewToUser;
        break;
    case HK_Room:
        // An empty recipient marks a public message, the same test THistoryQuery uses for
        // HT_PubMes.
        if (h.ToUser.isEmpty()) {
            h.ViewType = HT_PubMes;
            h.ViewFromUser.clear();
        } else {
            // The private messages of the user who sent or got it: the own
            // user's when they took part, else the recipient's.
            h.ViewType = HT_AloneMes;
            h.ViewFromUser = SameHistoryUser(h.FromUser, own) ? h.FromUser : h.ToUser;
        }
        h.ViewToUser.clear();
        break;
    }
}

} // namespace kirune
