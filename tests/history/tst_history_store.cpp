// The local history store and its paging: files, saves, conversations,
// pages, clearing, and a kill in the middle of writing.
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include "ReadRows.h"

#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kirune;

namespace {

// Sample font value that the tests compare as plain text. The non-ASCII name means the font column
// must bring back more than ASCII unchanged.
const QString kFont = QStringLiteral(R"({"name":"宋体","size":12,"color":128,"bold":true,"italic":false,"underline":false})");

// Fixed width and zero padding make text order equal time order within the hour: stamp(75) gives
// "2026-12-01 10:01:15". The minute wraps at 60, so stamp(3600) equals stamp(0).
QString stamp(int second)
{
    return QStringLiteral("2026-12-01 10:%1:%2")
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'));
}

// Looks into a database file directly, so a check does not depend on THistoryQuery. The tests also
// pass insert and delete statements through it, not just selects.
QList<QStringList> readRows(const QString &file, const QString &sql) { return ReadRows(file, sql); }

// Child process: saves messages until killed, printing the number of each
// message once its save has returned.
int runWriter(const QString &file)
{
    // The store gets its path from the function set here, whatever the user ID is. Nothing here
    // creates tables, so the parent has to prepare the file before it starts this process.
    TDataManage store;
    store.SetFileOfUser([file](const QString &) { return file; });
    store.SetUserID(QStringLiteral("writer"));
    const QString body = QString(2000, QLatin1Char('x'));
    // Numbering starts at 1, so in a new file message i is also row i. The parent relies on that
    // when it compares the last printed number with the row count and the highest ID.
    for (int i = 1;; ++i) {
        // A failed save ends the child with code 2. The parent's read loop then stops early and
        // its check against the target fails.
        if (!store.SaveRoomMessageValues(QStringLiteral("u"), QString(), stamp(i % 3600),
                                         QString::number(i) + body, 1, QStringLiteral("d"),
                                         kFont, QStringLiteral("n")))
            return 2;
        std::printf("%d\n", i);
        // Output to a pipe is buffered in blocks. Without the flush a kill would discard numbers
        // of messages already saved, and the parent would count too few.
        std::fflush(stdout);
    }
}

} // namespace

// Tests for TDataManage and THistoryQuery against real database files. Qt Test runs init() and
// cleanup() around each test and each data row, so a test starts with an empty store for the
// account "me". The helpers save through FStore, and the results are checked either through a
// query or by reading the file itself.
class TestHistoryStore : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Queries are built on the raw pointer to this store, so they must be finished before
    // cleanup() resets it. The tests keep them as locals for that reason.
    std::unique_ptr<TDataManage> FStore;

    // Used both as the store's own path function and by the direct reads, so the two look at the
    // same file. It only builds the path; it creates no directory.
    QString userFile(const QString &userId) const
    {
        return FDir.filePath(QStringLiteral("Users/") + userId + QStringLiteral("/Data.mdb"));
    }

    // An empty recipient makes the message public, any other makes it private. QVERIFY returns
    // from this helper alone: a failed save marks the test as failed, but the caller runs on.
    void saveRoom(int room, const QString &from, const QString &to, int second,
                  const QString &dept = QStringLiteral("D1"))
    {
        TMessageItem m;
        m.RoomID = room;
        m.Deptid = dept;
        m.FromUser = from;
        m.ToUser = to;
        m.FromNickName = from + QStringLiteral("-nick");
        // The two-argument arg() fills %1 and %2 in one pass, so a percent sign in a user name is
        // not taken for a place marker. The second goes into the text so that a row can be
        // recognised.
        m.Content = QStringLiteral("<p>%1→%2 #%3</p>").arg(from, to).arg(second);
        m.FontString = kFont;
        m.CreateDate = stamp(second);
        QVERIFY(FStore->SaveRoomMessage(m));
    }
    // Instructions have no recipient, and the font is left unset, so it reads back as an empty
    // string.
    void saveOrder(int room, int second, const QString &dept = QStringLiteral("D1"))
    {
        TOrderItem m;
        m.RoomID = room;
        m.Deptid = dept;
        m.FromUser = QStringLiteral("expert");
        m.Content = QStringLiteral("order #%1").arg(second);
        m.HideString = QStringLiteral("IF1301|buy");
        m.CreateDate = stamp(second);
        QVERIFY(FStore->SaveRoomOrder(m));
    }
    // One-to-one messages carry no room or department. The font stays unset here too, which
    // pagesOfTwentyFive() relies on.
    void saveIm(const QString &from, const QString &to, int second)
    {
        TMessageItem m;
        m.FromUser = from;
        m.ToUser = to;
        m.Content = QStringLiteral("im %1→%2 #%3").arg(from, to).arg(second);
        m.CreateDate = stamp(second);
        QVERIFY(FStore->SaveIMMessage(m));
    }

    // The type decides which of the other settings count. Public and instruction queries ignore
    // the users: pagesOfTwentyFive() passes "me" and "b" for them as well and still expects
    // entries from other senders.
    THistoryQuery query(THistoryType type, const QString &from = QString(),
                        const QString &to = QString(), int room = 7)
    {
        THistoryQuery q(FStore.get());
        q.SetHistoryType(type);
        q.SetDeptID(QStringLiteral("D1"));
        q.SetRoomID(room);
        q.SetFromUser(from);
        q.SetToUser(to);
        return q;
    }

    static QList<qint64> ids(const QVector<THistoryRow> &rows)
    {
        QList<qint64> r;
        for (const THistoryRow &row : rows)
            r << row.ID;
        return r;
    }

    // Every page of q, newest page first, as IDs in reading order.
    static QList<qint64> allPages(THistoryQuery &q)
    {
        QList<qint64> all;
        const int pages = q.PageCount();
        for (int p = 1; p <= pages; ++p) {
            // Page 1 is the newest page, but rows within a page run from oldest to newest.
            // Reversing each page gives one list from newest to oldest: with 25 entries, 25 to 16,
            // then 15 to 6, then 5 to 1.
            QList<qint64> page = ids(q.LoadPage(p));
            std::reverse(page.begin(), page.end());
            all += page;
        }
        return all;
    }

private slots:
    void init()
    {
        QVERIFY(FDir.isValid());
        // The temporary directory belongs to the test object and is shared by all tests, so it is
        // emptied here. removeRecursively() deletes the directory itself too, hence the mkpath()
        // that follows.
        QDir(FDir.path()).removeRecursively();
        QDir().mkpath(FDir.path());
        FStore = std::make_unique<TDataManage>();
        // The path function has to be in place before the store is prepared, because preparing the
        // account "me" looks up its file.
        FStore->SetFileOfUser([this](const QString &id) { return userFile(id); });
        QVERIFY(FStore->PrepareHistoryStore(QStringLiteral("me"), QString()));
    }
    // Releases the store, and with it the database, before the next init() deletes the directory.
    // Windows refuses to delete a file that is still open.
    void cleanup() { FStore.reset(); }

    void prepareFromTemplateNeverOverwrites()
    {
        // The functions tested here are static and take paths, so no open store is needed.
        FStore.reset();
        const QString tmpl = FDir.filePath(QStringLiteral("Data/Data.mdb"));
        QDir().mkpath(FDir.filePath(QStringLiteral("Data")));
        QVERIFY(TDataManage::CreateDatabaseFile(tmpl));
        // The marker row tells a copy of the template from a newly created database, which would
        // have the same tables but no rows.
        readRows(tmpl, QStringLiteral("insert into T_ImMessages(FromUser) values('from-template')"));

        // First login: the template is copied, nothing is left half done.
        const QString file = userFile(QStringLiteral("alice"));
        // The directory for alice does not exist yet, so preparing the file has to create it as
        // well.
        QVERIFY(TDataManage::PrepareDatabaseFile(tmpl, file));
        QCOMPARE(readRows(file, QStringLiteral("select FromUser from T_ImMessages")),
                 QList<QStringList>{{QStringLiteral("from-template")}});
        QVERIFY(!QFile::exists(file + QStringLiteral(".partial")));

        // Later logins keep the user's history, whatever the template holds.
        readRows(file, QStringLiteral("delete from T_ImMessages"));
        // The user's table is now empty while the template still holds its row. If the file were
        // copied again, "from-template" would come back.
        QVERIFY(TDataManage::PrepareDatabaseFile(tmpl, file));
        QVERIFY(readRows(file, QStringLiteral("select * from T_ImMessages")).isEmpty());

        // Without a template the database is created with its tables.
        const QString bare = userFile(QStringLiteral("bob"));
        QVERIFY(TDataManage::PrepareDatabaseFile(FDir.filePath(QStringLiteral("missing.mdb")), bare));
        // A count of "0" proves that the table exists. If the query failed there would be no row,
        // and value(0) would give an empty list, which does not match.
        QCOMPARE(readRows(bare, QStringLiteral("select count(*) from T_RoomMessages")).value(0),
                 QStringList{QStringLiteral("0")});
    }

    void savesBindEveryColumn()
    {
        TOrderItem m; // carries every field of a message as well
        m.RoomID = 7;
        m.Deptid = QStringLiteral("D'1");
        // Quotes in the values would break any statement put together from text, so these saves
        // succeed only if the values are bound as parameters.
        m.FromUser = QStringLiteral("o'brien");
        m.ToUser = QStringLiteral("x'); drop table T_RoomMessages; --");
        m.FromNickName = QStringLiteral("奥'布莱恩");
        m.Content = QStringLiteral("<p>it's \"quoted\"</p>");
        m.FontString = kFont;
        m.CreateDate = QStringLiteral("2026-12-01 10:00:00");
        m.HideString = QStringLiteral("IF1301|'buy'");
        QVERIFY(FStore->SaveRoomMessage(m));
        QVERIFY(FStore->SaveRoomOrder(m));
        QVERIFY(FStore->SaveIMMessage(m));

        const QString file = userFile(QStringLiteral("me"));
        // The comparison covers the whole result, so it also proves that exactly one row was
        // written and that the table survived the "drop table" text in ToUser.
        QCOMPARE(readRows(file, QStringLiteral("select FromUser,ToUser,CreateTime,Content,RoomID,"
                                               "DeptID,font,FromNickName from T_RoomMessages")),
                 (QList<QStringList>{{m.FromUser, m.ToUser, m.CreateDate, m.Content,
                                      QStringLiteral("7"), m.Deptid, kFont, m.FromNickName}}));
        // The columns differ from those of messages: the sender is stored in UserID and HideString
        // in ContentCode.
        QCOMPARE(readRows(file, QStringLiteral("select RoomID,UserID,DeptID,CreateTime,Content,"
                                               "ContentCode,font,FromNickName from T_OrderHistory")),
                 (QList<QStringList>{{QStringLiteral("7"), m.FromUser, m.Deptid, m.CreateDate,
                                      m.Content, m.HideString, kFont, m.FromNickName}}));
        QCOMPARE(readRows(file, QStringLiteral("select FromUser,ToUser,CreateTime,Content,font,"
                                               "FromNickName from T_ImMessages")),
                 (QList<QStringList>{{m.FromUser, m.ToUser, m.CreateDate, m.Content, kFont,
                                      m.FromNickName}}));

        // The viewer finds them with the same awkward values.
        THistoryQuery q(FStore.get());
        // The message has a recipient and o'brien sent it, so it belongs to his private history in
        // room 7.
        q.SetHistoryType(HT_AloneMes);
        q.SetRoomID(7);
        q.SetDeptID(m.Deptid);
        q.SetFromUser(m.FromUser);
        QCOMPARE(q.DataCount(), 1);
        // The same query object is turned to another conversation. Its count has to follow the new
        // settings and not repeat the earlier result.
        q.SetHistoryType(HT_ImMes);
        q.SetToUser(m.ToUser);
        QCOMPARE(q.DataCount(), 1);
    }

    void emptyRecipientIsPublicAndIdsIncrease()
    {
        // A record whose ToUser was never set is a public message.
        saveRoom(7, QStringLiteral("a"), QString(), 1);
        saveRoom(7, QStringLiteral("a"), QString(), 2);
        THistoryQuery pub = query(HT_PubMes);
        QCOMPARE(pub.DataCount(), 2);
        const QList<qint64> before = ids(pub.LoadPage(1));
        QVERIFY(before.at(0) < before.at(1));
        // Keys are never reused, even after the rows are cleared.
        QVERIFY(pub.Clear());
        // Rows 1 and 2 are gone by now. A plain SQLite row ID would start again at 1 in the empty
        // table, but the new ID has to be above 2.
        saveRoom(7, QStringLiteral("a"), QString(), 3);
        QCOMPARE(pub.DataCount(), 1);
        QVERIFY(ids(pub.LoadPage(1)).at(0) > before.at(1));
    }

    void replaysAreNotStoredAgain()
    {
        saveRoom(7, QStringLiteral("a"), QString(), 1);
        saveOrder(7, 2);
        TMessageItem replay;
        replay.RoomID = 7;
        replay.Deptid = QStringLiteral("D1");
        replay.CreateDate = stamp(1);
        // The flag marks a message sent again from the past. A save then returns false and stores
        // nothing, so false does not always mean a database error.
        replay.IsHistory = true;
        QVERIFY(!FStore->SaveRoomMessage(replay));
        TOrderItem order;
        order.RoomID = 7;
        order.Deptid = QStringLiteral("D1");
        order.IsHistory = true;
        QVERIFY(!FStore->SaveRoomOrder(order));
        // The replayed message has no recipient and would count as public if it were stored,
        // giving 2 here.
        QCOMPARE(query(HT_PubMes).DataCount(), 1);
        QCOMPARE(query(HT_ZhiLin).DataCount(), 1);
    }

    void failuresAreSilent()
    {
        // No account yet.
        TDataManage none;
        // This store has neither a path function nor a user ID. Saving and clearing report false,
        // while counting and loading give zero or an empty list.
        QVERIFY(!none.SaveIMMessageValues(QStringLiteral("a"), QStringLiteral("b"), stamp(1),
                                          QStringLiteral("x"), kFont, QStringLiteral("n")));
        THistoryQuery q(&none);
        q.SetHistoryType(HT_ImMes);
        QCOMPARE(q.DataCount(), 0);
        QCOMPARE(q.PageCount(), 0);
        QVERIFY(q.LoadPage(1).isEmpty());
        QVERIFY(!q.Clear());

        // A file that is not a database is left alone.
        const QString junk = FDir.filePath(QStringLiteral("junk.mdb"));
        {
            // The inner block closes the file, so all bytes are on disk before the store opens it.
            QFile f(junk);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'J'));
        }
        TDataManage store;
        store.SetFileOfUser([junk](const QString &) { return junk; });
        store.SetUserID(QStringLiteral("me"));
        QVERIFY(!store.SaveRoomMessageValues(QStringLiteral("a"), QString(), stamp(1),
                                             QStringLiteral("x"), 1, QStringLiteral("d"), kFont,
                                             QStringLiteral("n")));
        QFile f(junk);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Comparing every byte shows that the store did not replace, shorten or rebuild the file
        // when it could not use it.
        QCOMPARE(f.readAll(), QByteArray(4096, 'J'));
    }

    void nextAccountGetsItsOwnFile()
    {
        saveIm(QStringLiteral("me"), QStringLiteral("b"), 1);
        // The same store object changes account here. Saves made after this call go to the new
        // user's file, and the first file stays as it was.
        QVERIFY(FStore->PrepareHistoryStore(QStringLiteral("other"), QString()));
        saveIm(QStringLiteral("other"), QStringLiteral("b"), 2);
        const QString sql = QStringLiteral("select FromUser from T_ImMessages");
        QCOMPARE(readRows(userFile(QStringLiteral("me")), sql),
                 QList<QStringList>{{QStringLiteral("me")}});
        QCOMPARE(readRows(userFile(QStringLiteral("other")), sql),
                 QList<QStringList>{{QStringLiteral("other")}});
    }

    void pagesOfTwentyFive_data()
    {
        // The column holds the enum value as an int; pagesOfTwentyFive() casts it back.
        QTest::addColumn<int>("type");
        QTest::newRow("public") << int(HT_PubMes);
        QTest::newRow("private") << int(HT_AloneMes);
        QTest::newRow("instructions") << int(HT_ZhiLin);
        QTest::newRow("one-to-one") << int(HT_ImMes);
    }
    void pagesOfTwentyFive()
    {
        QFETCH(int, type);
        // 25 entries of the conversation, with entries of other conversations
        // in between; second i is entry i, so the contents tell the order.
        for (int i = 1; i <= 25; ++i) {
            switch (THistoryType(type)) {
            case HT_PubMes:
                // Every entry has a different sender, which shows that public history is not
                // limited to one user. The entry in room 8 has to stay out.
                saveRoom(7, QStringLiteral("u%1").arg(i), QString(), i);
                saveRoom(8, QStringLiteral("u"), QString(), i);
                break;
            case HT_AloneMes:
                // Odd entries are sent by "me" and even ones received, so both directions have to
                // merge into one sequence. The public message saved next to each must not be
                // counted.
                if (i % 2)
                    saveRoom(7, QStringLiteral("me"), QStringLiteral("u%1").arg(i), i);
                else
                    saveRoom(7, QStringLiteral("u%1").arg(i), QStringLiteral("me"), i);
                saveRoom(7, QStringLiteral("me"), QString(), i);
                break;
            case HT_ZhiLin:
                saveOrder(7, i);
                // Same room and same time but another department, so a filter on the room alone
                // would count 50 instead of 25.
                saveOrder(7, i, QStringLiteral("D2"));
                break;
            case HT_ImMes:
                if (i % 2)
                    saveIm(QStringLiteral("me"), QStringLiteral("b"), i);
                else
                    saveIm(QStringLiteral("b"), QStringLiteral("me"), i);
                saveIm(QStringLiteral("me"), QStringLiteral("c"), i);
                break;
            }
        }
        THistoryQuery q = query(THistoryType(type), QStringLiteral("me"), QStringLiteral("b"));
        QCOMPARE(q.DataCount(), 25);
        // Ten entries to a page: 25 make two full pages and one of five.
        QCOMPARE(q.PageCount(), 3);
        // The last two characters of the time are the seconds, which equal the entry number
        // because it stays below 60.
        auto seconds = [](const QVector<THistoryRow> &rows) {
            QList<int> r;
            for (const THistoryRow &row : rows)
                r << row.CreateTime.right(2).toInt();
            return r;
        };
        // Pages are filled from the newest end, so the short page is the last one and holds the
        // oldest entries.
        QCOMPARE(seconds(q.LoadPage(1)), (QList<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
        QCOMPARE(seconds(q.LoadPage(2)), (QList<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
        QCOMPARE(seconds(q.LoadPage(3)), (QList<int>{1, 2, 3, 4, 5}));
        // Pages count from 1. Numbers outside the range give an empty list, not the nearest page.
        QVERIFY(q.LoadPage(4).isEmpty());
        QVERIFY(q.LoadPage(0).isEmpty());
        const THistoryRow oldest = q.LoadPage(3).at(0);
        QVERIFY(oldest.Content.contains(QLatin1String("#1")));
        QCOMPARE(oldest.Font, type == HT_PubMes || type == HT_AloneMes ? kFont : QString());
    }

    void pageArithmetic_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("pages");
        // The page count is the number of entries divided by ten and rounded up: 0 gives 0, 10
        // gives 1 and 11 gives 2.
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("ten") << 10 << 1;
        QTest::newRow("eleven") << 11 << 2;
    }
    void pageArithmetic()
    {
        QFETCH(int, entries);
        QFETCH(int, pages);
        for (int i = 0; i < entries; ++i)
            saveOrder(7, i);
        THistoryQuery q = query(HT_ZhiLin);
        QCOMPARE(q.DataCount(), entries);
        QCOMPARE(q.PageCount(), pages);
    }

    // Many entries share a time stamp. Whatever the anchor spacing, reading
    // every page gives each entry exactly once, newest first, ties by ID.
    void equalTimeStampsNeitherRepeatNorVanish_data()
    {
        QTest::addColumn<int>("anchorInterval");
        // The intervals lie below, at and above the page size of ten. An interval of 3 does not
        // divide ten, so anchors also fall inside pages, and 1000 exceeds all 400 entries
        // together.
        QTest::newRow("every entry") << 1;
        QTest::newRow("every 3") << 3;
        QTest::newRow("every 10") << 10;
        QTest::newRow("default") << 1000;
    }
    void equalTimeStampsNeitherRepeatNorVanish()
    {
        QFETCH(int, anchorInterval);
        // The fixed seed gives the same entries on every run and for every interval, so a failure
        // can be repeated.
        QRandomGenerator rnd(20261215);
        const QStringList users = {QStringLiteral("me"), QStringLiteral("ME"), QStringLiteral("b"),
                                   QStringLiteral("c")};
        // A model of what was saved. The expected pages are worked out from it without asking the
        // store.
        struct TRow {
            qint64 id;
            int table; // 0 room, 1 order, 2 im
            int room;
            QString from, to;
            int second;
        };
        QList<TRow> rows;
        // Predicts the IDs the database will assign: each table counts from 1 by itself. This
        // holds because init() provides an empty database and every save adds one row.
        qint64 nextId[3] = {1, 1, 1};
        for (int i = 0; i < 400; ++i) {
            const int table = rnd.bounded(3);
            // Values in braces are evaluated from left to right, so the random sequence is well
            // defined. A third of the recipients come out empty. With six possible seconds, about
            // 11 instructions of room 7 share each one, so equal time stamps run across page
            // edges.
            TRow r{nextId[table]++, table, 7 + rnd.bounded(2), users.at(rnd.bounded(4)),
                   rnd.bounded(3) ? users.at(rnd.bounded(4)) : QString(), rnd.bounded(6)};
            if (table == 0)
                saveRoom(r.room, r.from, r.to, r.second);
            else if (table == 1)
                saveOrder(r.room, r.second);
            else
                saveIm(r.from, r.to, r.second);
            rows << r;
        }
        auto same = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
        const QList<std::pair<THistoryType, std::function<bool(const TRow &)>>> kinds = {
            {HT_PubMes, [](const TRow &r) { return r.table == 0 && r.room == 7 && r.to.isEmpty(); }},
            {HT_AloneMes,
             [&](const TRow &r) {
                 // A message from the user needs a recipient, otherwise it is public. One from
                 // "me" to "ME" meets both conditions but is still a single entry.
                 return r.table == 0 && r.room == 7
                        && ((same(r.from, QStringLiteral("me")) && !r.to.isEmpty())
                            || same(r.to, QStringLiteral("me")));
             }},
            {HT_ZhiLin, [](const TRow &r) { return r.table == 1 && r.room == 7; }},
            {HT_ImMes,
             [&](const TRow &r) {
                 return r.table == 2
                        && ((same(r.from, QStringLiteral("me")) && same(r.to, QStringLiteral("b")))
                            || (same(r.from, QStringLiteral("b")) && same(r.to, QStringLiteral("me"))));
             }},
        };
        for (const auto &kind : kinds) {
            QList<TRow> expected;
            for (const TRow &r : rows)
                if (kind.second(r))
                    expected << r;
            // The same order that allPages() produces: later seconds first and, within one second,
            // the higher ID first.
            std::sort(expected.begin(), expected.end(), [](const TRow &a, const TRow &b) {
                return a.second != b.second ? a.second > b.second : a.id > b.id;
            });
            QList<qint64> expectedIds;
            for (const TRow &r : expected)
                expectedIds << r.id;

            THistoryQuery q = query(kind.first, QStringLiteral("me"), QStringLiteral("b"));
            q.SetAnchorInterval(anchorInterval);
            QCOMPARE(q.DataCount(), expectedIds.size());
            // Comparing the full lists catches a repeated entry, a lost one and a wrong order,
            // even where the count happens to be right.
            QCOMPARE(allPages(q), expectedIds);
        }
    }

    void privateHistoryHoldsOnlyTheUsersPrivateMessages()
    {
        saveRoom(7, QStringLiteral("me"), QStringLiteral("b"), 1);  // sent by the user
        saveRoom(7, QStringLiteral("c"), QStringLiteral("Me"), 2);  // received (ID case differs)
        saveRoom(7, QStringLiteral("me"), QString(), 3);            // public, by the user
        saveRoom(7, QStringLiteral("b"), QStringLiteral("c"), 4);   // someone else's
        saveRoom(8, QStringLiteral("me"), QStringLiteral("b"), 5);  // another room
        saveRoom(7, QStringLiteral("me"), QStringLiteral("me"), 6); // to oneself: once
        THistoryQuery q = query(HT_AloneMes, QStringLiteral("me"));
        // Entries 1, 2 and 6 remain. The message to oneself matches as sent and as received but
        // must be counted once.
        QCOMPARE(q.DataCount(), 3);
        QList<QString> times;
        for (const THistoryRow &r : q.LoadPage(1))
            times << r.CreateTime;
        QCOMPARE(times, (QList<QString>{stamp(1), stamp(2), stamp(6)}));
    }

    void clearingOneConversationKeepsTheOthers()
    {
        saveIm(QStringLiteral("me"), QStringLiteral("b"), 1);
        saveIm(QStringLiteral("b"), QStringLiteral("me"), 2);
        saveIm(QStringLiteral("me"), QStringLiteral("c"), 3);
        // "b" takes part in this one but "me" does not, so clearing the conversation of the two
        // must leave it in place.
        saveIm(QStringLiteral("b"), QStringLiteral("c"), 4);
        saveRoom(7, QStringLiteral("me"), QString(), 5);
        saveRoom(7, QStringLiteral("me"), QStringLiteral("b"), 6);
        saveRoom(8, QStringLiteral("me"), QString(), 7);
        saveOrder(7, 8);

        THistoryQuery im = query(HT_ImMes, QStringLiteral("me"), QStringLiteral("b"));
        QCOMPARE(im.DataCount(), 2);
        QVERIFY(im.Clear());
        QCOMPARE(im.DataCount(), 0);
        QCOMPARE(query(HT_ImMes, QStringLiteral("me"), QStringLiteral("c")).DataCount(), 1);
        QCOMPARE(query(HT_ImMes, QStringLiteral("b"), QStringLiteral("c")).DataCount(), 1);

        THistoryQuery pub = query(HT_PubMes);
        QVERIFY(pub.Clear());
        QCOMPARE(pub.DataCount(), 0);
        QCOMPARE(query(HT_PubMes, QString(), QString(), 8).DataCount(), 1);
        // Public and private messages share the table T_RoomMessages, so clearing the public ones
        // has to spare the private one in the same room.
        QCOMPARE(query(HT_AloneMes, QStringLiteral("me")).DataCount(), 1);
        QCOMPARE(query(HT_ZhiLin).DataCount(), 1);

        THistoryQuery alone = query(HT_AloneMes, QStringLiteral("me"));
        QVERIFY(alone.Clear());
        QCOMPARE(alone.DataCount(), 0);
        QCOMPARE(query(HT_ZhiLin).DataCount(), 1);
        QCOMPARE(query(HT_PubMes, QString(), QString(), 8).DataCount(), 1);
    }

    // A kill in the middle of writing keeps every message whose save had
    // returned, and the file stays sound.
    void killWhileWritingKeepsTheFileSound()
    {
        const QString file = userFile(QStringLiteral("killed"));
        // Creates the tables before the child starts, as the child only adds rows.
        QVERIFY(TDataManage::PrepareDatabaseFile(QString(), file));
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable makes main() run the writer in the child. The child is this same program,
        // started without arguments.
        env.insert(QStringLiteral("KIRUNE_HISTORY_WRITER"), file);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted());
        QByteArray out;
        // Between 200 and 499 messages, so the kill comes at a different point from run to run.
        const int target = 200 + QRandomGenerator::global()->bounded(300);
        // Also ends when the child stops by itself; otherwise a writer that failed would keep the
        // test waiting forever.
        while (out.count('\n') < target && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(5000);
            out += writer.readAllStandardOutput();
        }
        writer.kill();
        QVERIFY(writer.waitForFinished(5000));
        // Collects what the child wrote between the last read and the kill. Without it the
        // acknowledged number could be too low and the upper limit below would fail.
        out += writer.readAllStandardOutput();
        // The output ends with a line break. Without trimmed() the last piece would be empty and
        // convert to 0.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        const int acknowledged = lines.last().toInt();
        QVERIFY(acknowledged >= target);

        QCOMPARE(readRows(file, QStringLiteral("PRAGMA integrity_check")),
                 QList<QStringList>{{QStringLiteral("ok")}});
        const int stored = readRows(file, QStringLiteral("select count(*) from T_RoomMessages"))
                               .value(0).value(0).toInt();
        // One extra row is allowed, because the kill can fall between a finished save and its
        // printed number: 312 acknowledged may mean 312 or 313 stored. Fewer would mean that a
        // confirmed message was lost.
        QVERIFY2(stored >= acknowledged && stored <= acknowledged + 1,
                 qPrintable(QStringLiteral("%1 stored, %2 acknowledged").arg(stored).arg(acknowledged)));
        // IDs start at 1, so a highest ID equal to the count means that no row is missing in
        // between.
        QCOMPARE(readRows(file, QStringLiteral("select max(ID) from T_RoomMessages")).value(0).value(0).toInt(),
                 stored);
    }
};

int main(int argc, char **argv)
{
    const QString writerFile = qEnvironmentVariable("KIRUNE_HISTORY_WRITER");
    // Needed in both roles: Qt finds its SQL driver plugins through the application object, and
    // the kill test asks it for the program's path.
    QCoreApplication app(argc, argv);
    // Has to come before the tests. Otherwise the child would run the whole suite and start
    // further children.
    if (!writerFile.isEmpty())
        return runWriter(writerFile);
    TestHistoryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_store.moc"
