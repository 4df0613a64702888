// Searching the local history: visible text, words as plain text, newest
// first, the bounded scan of short words, one transaction per save, clearing,
// where a result leads, and the background upgrade of a file written before
// the history had a search index.
#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryIndexer.h"
#include "im/history/store/HistoryQuery.h"
#include "im/history/store/HistorySchema.h"
#include "im/history/store/HistorySearch.h"
#include "im/history/store/HistoryText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include "ReadRows.h"

#include <QTest>
#include <memory>

using namespace kirune;

namespace {

// Goes with each save unchanged; no check reads it back, so its content matters to no expected
// result.
const QString kFont = QStringLiteral(R"({"name":"宋体","size":12,"color":0,"bold":false,"italic":false,"underline":false})");

// Turns a count of minutes into a time on one fixed day: 75 gives 01:15. The hour wraps after 24,
// so minute 1440 reads 00:00 again. Times rise with the count only below that, and a test needing
// newest-first order must stay under 1440 saves.
QString stamp(int minute)
{
    // Padding to two digits makes comparison as text the same as comparison by time, which the
    // paging test relies on with its plain string comparison.
    return QStringLiteral("2026-12-01 %1:%2:00")
        .arg(minute / 60 % 24, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

// Gives NULL a text of its own, so that a column changing from NULL to an empty string shows up
// when two snapshots are compared.
QList<QStringList> readRows(const QString &file, const QString &sql) { return ReadRows(file, sql, QStringLiteral("<null>")); }

// Asks FTS5 to check itself. The insert is a command to the search table and stores no row; rank 1
// makes it compare the index with the text table it was built from too. An inconsistency makes the
// statement fail, so the result of exec() is the answer.
bool indexIsSound(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral(
        "INSERT INTO T_HistorySearch(T_HistorySearch, rank) VALUES('integrity-check', 1)"));
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each row of its data, so every
// case starts with an empty store of the user "me". The helpers save entries with rising times and
// collect search results as visible text, which lets the tests compare whole lists, order
// included.
class TestHistorySearch : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Made anew by init() and destroyed by cleanup(). The upgrade test replaces it midway with a
    // store on another file, so keep no pointer to the old one across that.
    std::unique_ptr<TDataManage> FStore;
    QString FFile;
    // The minute of the last save. The helpers raise it before use, so the first entry of a test
    // is stamped 00:01.
    int FMinute = 0;

    // Saves with a time one minute after the previous save.
    void room(const QString &content, const QString &from = QStringLiteral("e001"),
              const QString &to = QString(), int roomId = 1)
    {
        // A failing QVERIFY in a helper leaves only the helper: the failure is recorded, but the
        // calling test runs on. The nickname is derived from the sender, so "x" becomes "x-nick",
        // which the test of the result fields expects.
        QVERIFY(FStore->SaveRoomMessageValues(from, to, stamp(++FMinute), content, roomId,
                                              QStringLiteral("D1"), kFont, from + QStringLiteral("-nick")));
    }
    // Sender and nickname are fixed here; resultsSayWhereWhoWhen() expects exactly these, "e001"
    // and "专家", in its row for an order.
    void order(const QString &content, int roomId = 1)
    {
        QVERIFY(FStore->SaveRoomOrderValues(roomId, QStringLiteral("e001"), QStringLiteral("D1"),
                                            stamp(++FMinute), content, QStringLiteral("X|buy"), kFont,
                                            QStringLiteral("专家")));
    }
    // By default a message received by "me", the user init() opens the store for. The sender's
    // name serves as the nickname as well.
    void im(const QString &content, const QString &from = QStringLiteral("b"),
            const QString &to = QStringLiteral("me"))
    {
        QVERIFY(FStore->SaveIMMessageValues(from, to, stamp(++FMinute), content, kFont, from));
    }

    // Every result of a search, all pages, as visible texts.
    QStringList found(const QString &input, THistorySearch *search = nullptr)
    {
        // A caller passes its own search to keep settings such as the scan limit, or to ask
        // Bounded() afterwards. Without one, a fresh search with default limits is used.
        THistorySearch own(FStore.get());
        THistorySearch &s = search ? *search : own;
        // Setting the text has to start the search over: tests hand the same object in several
        // times, and a search still at its end would give an empty list.
        s.SetText(input);
        QStringList texts;
        // The guard stops after 1000 pages, so that a search that never reports its end fails a
        // comparison instead of hanging the test run.
        for (int guard = 0; guard < 1000 && !s.AtEnd(); ++guard)
            for (const THistoryHit &h : s.NextPage())
                texts << h.Text;
        return texts;
    }

private slots:
    void init()
    {
        QVERIFY(FDir.isValid());
        // The counter outlives the test cases, giving h1.mdb, h2.mdb and so on in the one shared
        // folder; no case can meet entries of an earlier one.
        static int round = 0;
        FFile = FDir.filePath(QStringLiteral("h%1.mdb").arg(++round));
        FStore = std::make_unique<TDataManage>();
        // Copied into a local so that the function given to the store holds the path by value and
        // goes on naming this file whatever happens to the member later.
        const QString file = FFile;
        FStore->SetFileOfUser([file](const QString &) { return file; });
        QVERIFY(FStore->PrepareHistoryStore(QStringLiteral("me"), QString()));
        QVERIFY(FStore->GetAdoCon().isOpen());
        // Without this check a store that had no index would show up only later, as puzzling
        // search failures.
        QVERIFY(FStore->SearchIndexed());
        FMinute = 0;
    }
    void cleanup() { FStore.reset(); }

    void visibleText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Blanks at the ends go and each run inside, line breaks included, becomes one blank.
        QTest::newRow("plain") << "  合同  cu2602\n3520 " << "合同 cu2602 3520";
        // Formatting in the middle of a word leaves no gap, so a contract code that is partly bold
        // is still found as one word.
        QTest::newRow("inline tags join") << "<b>cu</b>2602<font color=\"red\">价</font>"
                                          << "cu2602价";
        // Block elements and line breaks do leave a blank; otherwise the last word of one
        // paragraph and the first of the next would merge into a word nobody wrote.
        QTest::newRow("blocks and breaks separate") << "<p>早盘</p><div>午盘<br>尾盘</div>"
                                                    << "早盘 午盘 尾盘";
        // A no-break space becomes an ordinary blank. The decoded <VIP> stays in the text: what
        // comes out of a reference must not be taken for a tag and dropped.
        QTest::newRow("named references") << "a&nbsp;b &lt;VIP&gt; &amp; &quot;x&quot; &yen;5"
                                          << "a b <VIP> & \"x\" ¥5";
        // Decimal 19975 and hexadecimal 4E07 are the same character, and the x may be written in
        // either case.
        QTest::newRow("numeric references") << "&#19975;&#x4E07;&#X41;" << "万万A";
        QTest::newRow("unknown or broken references stay")
            << "&bogus; &#xZZ; &#0; & alone &amp" << "&bogus; &#xZZ; &#0; & alone &amp";
        // The content goes together with the element, including a string in the script that looks
        // like a tag, and the text on both sides joins without a blank.
        QTest::newRow("hidden elements") << "<style>p{color:red}</style>看<script>var s='<b>x</b>';</script>见"
                                         << "看见";
        QTest::newRow("comments") << "前<!-- <b>注释</b> -->后" << "前后";
        // The > inside the quotes must not end the tag, or the rest of the attributes would come
        // out as text.
        QTest::newRow("quoted > in attributes") << "<img alt=\"a>b\" src='x.gif'>图" << "图";
        QTest::newRow("a lone < is text") << "3 < 5 and 5>3" << "3 < 5 and 5>3";
        // A tag still open at the end of the input is dropped to the end, while the text before it
        // is kept.
        QTest::newRow("unfinished tag") << "正文<span style=\"x" << "正文";
        QTest::newRow("empty") << "" << "";
    }
    void visibleText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HistoryVisibleText(html), text);
    }

    void excerptMarksEveryMatch()
    {
        // Matching ignores case but keeps the spelling of the text. The word "<b" is looked for in
        // the plain text, and each piece is escaped only when written out: the < is escaped inside
        // the mark and the > after it.
        QCOMPARE(HistoryMarkedExcerpt(QStringLiteral("CU2602 and cu2602 <b>"),
                                      {QStringLiteral("cu2602"), QStringLiteral("<b")}),
                 QStringLiteral("<span class=\"hit\">CU2602</span> and <span class=\"hit\">cu2602</span>"
                                " <span class=\"hit\">&lt;b</span>&gt;"));
        // A long text is cut around the first match.
        const QString longText = QString(300, QLatin1Char('x')) + QStringLiteral("合同") + QString(300, QLatin1Char('y'));
        const QString cut = HistoryMarkedExcerpt(longText, {QStringLiteral("合同")}, 60);
        QVERIFY(cut.startsWith(QStringLiteral("…")));
        QVERIFY(cut.endsWith(QStringLiteral("…")));
        QVERIFY(cut.contains(QStringLiteral("<span class=\"hit\">合同</span>")));
        // The limit of 60 concerns the text, not the markup: 60 characters, 25 for the span tags
        // and two ellipses come to 87, so 120 leaves some room while still proving that the 602
        // characters were cut.
        QVERIFY(cut.size() < 120);
    }

    // The words of the input are found as written; nothing in them is
    // syntax, neither for the index nor for LIKE.
    void wordsAreText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected"); // newest first
        // The strings a to i are the visible texts of the nine entries that wordsAreText() saves,
        // in the order it saves them. A newest-first list therefore runs from i towards a.
        // Changing a text here means changing the matching save there.
        const QString a = QStringLiteral("早盘cu2602合约 关注3520支撑");
        const QString b = QStringLiteral("私聊：您的合同<VIP>下周到期");
        const QString c = QStringLiteral("买入 IF1301 开仓价 3520");
        const QString d = QStringLiteral("请问合同CU2602的保证金是多少？");
        const QString e = QStringLiteral("quote \"AND\" (NEAR) -minus *star a\"b 100% x_y back\\slash");
        const QString f = QStringLiteral("AND NEAR OR NOT");
        const QString g = QStringLiteral("看不见的脚本");
        const QString h = QStringLiteral("3&5 小合");
        const QString i = QStringLiteral("xz 组合");
        // The entry g was saved with cu2602 inside a script and must be missing from this list.
        QTest::newRow("contract code") << "cu2602" << QStringList{d, a};
        QTest::newRow("ignoring case") << "CU2602" << QStringList{d, a};
        QTest::newRow("price") << "3520" << QStringList{c, a};
        QTest::newRow("three Chinese characters") << "保证金" << QStringList{d};
        QTest::newRow("two characters") << "合同" << QStringList{d, b};
        QTest::newRow("one character") << "合" << QStringList{i, h, d, b, a};
        // An entry must hold all the words: b has 合同 but no cu2602, and a has cu2602 but no 合同,
        // which leaves d.
        QTest::newRow("every word") << "合同 cu2602" << QStringList{d};
        // The ideographic space U+3000, as Chinese input methods type it, separates words like an
        // ordinary blank.
        QTest::newRow("every word, ideographic space") << "3520\u3000合约" << QStringList{a};
        // The quotes are part of the word, so f, which has AND without quotes, is not found.
        QTest::newRow("quoted word") << "\"AND\"" << QStringList{e};
        QTest::newRow("AND") << "AND" << QStringList{f, e};
        QTest::newRow("NEAR in brackets") << "(NEAR)" << QStringList{e};
        QTest::newRow("NEAR") << "NEAR" << QStringList{f, e};
        QTest::newRow("OR") << "OR" << QStringList{f};
        QTest::newRow("leading minus") << "-minus" << QStringList{e};
        QTest::newRow("leading star") << "*star" << QStringList{e};
        QTest::newRow("inner quote") << "a\"b" << QStringList{e};
        QTest::newRow("unbalanced quote") << "\"" << QStringList{e};
        QTest::newRow("bracket") << "(" << QStringList{e};
        QTest::newRow("percent") << "%" << QStringList{e};
        QTest::newRow("100%") << "100%" << QStringList{e};
        // Taken as a LIKE wildcard, the underscore would match any character and so find all nine
        // entries.
        QTest::newRow("underscore") << "_" << QStringList{e};
        // As a pattern this would also match the "xz" of i; only the literal x_y of e counts.
        QTest::newRow("letter and underscore") << "x_" << QStringList{e};
        // No entry holds these two characters side by side. As a pattern it would find e and f,
        // which contain an a.
        QTest::newRow("letter and percent") << "a%" << QStringList{};
        QTest::newRow("backslash") << "\\" << QStringList{e};
        QTest::newRow("decoded reference") << "<VIP>" << QStringList{b};
        QTest::newRow("ampersand") << "3&5" << QStringList{h};
        // Entry b was saved with this reference in its markup, but the search sees the decoded
        // text only.
        QTest::newRow("no reference codes") << "&lt;" << QStringList{};
        QTest::newRow("no tag names") << "span" << QStringList{};
        QTest::newRow("no attributes") << "color" << QStringList{};
        QTest::newRow("no script") << "hidden" << QStringList{};
        // Input without any word finds nothing, rather than everything.
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blank") << "  \t " << QStringList{};
    }
    // Each data row begins with an empty store, so all nine entries are saved again for each
    // input.
    void wordsAreText()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        room(QStringLiteral("<p>早盘<b>cu2602</b>合约&nbsp;关注3520支撑</p>"));
        room(QStringLiteral("<span style=\"color:red\">私聊：您的合同&lt;VIP&gt;下周到期</span>"),
             QStringLiteral("e001"), QStringLiteral("me"));
        order(QStringLiteral("<font color=\"#FF0000\">买入 IF1301 开仓价 3520</font>"));
        im(QStringLiteral("请问合同CU2602的保证金是多少？"));
        room(QStringLiteral("quote \"AND\" (NEAR) -minus *star a\"b 100% x_y back\\slash"));
        im(QStringLiteral("AND NEAR OR NOT"), QStringLiteral("me"), QStringLiteral("b"));
        room(QStringLiteral("<script>var hidden='cu2602';</script>看不见的脚本"));
        room(QStringLiteral("3&amp;5 小合"));
        room(QStringLiteral("xz 组合"));
        QCOMPARE(found(input), expected);
    }

    void newestFirstInPagesAcrossTables()
    {
        // 45 matches spread over the three tables, between entries that do
        // not match.
        QStringList saved;
        // The remainder of i by 3 picks the table, and a non-matching room message follows each
        // match, making 90 entries. The matches of one page thus have to be merged from three
        // tables by time.
        for (int i = 0; i < 45; ++i) {
            const QString text = QStringLiteral("开仓单 %1 号").arg(i);
            if (i % 3 == 0)
                room(text);
            else if (i % 3 == 1)
                order(text);
            else
                im(text);
            // Prepending builds the expected list newest first.
            saved.prepend(text);
            room(QStringLiteral("other %1").arg(i));
        }
        THistorySearch s(FStore.get());
        // A word of two characters, so this goes through the bounded scan; the end of the test
        // repeats the comparison with a longer word.
        s.SetText(QStringLiteral("开仓"));
        QVERIFY(s.Bounded());
        QStringList all;
        QList<int> sizes;
        // Greater as text than any time of the test, so the first hit passes the comparison.
        QString lastTime = QStringLiteral("9999");
        while (!s.AtEnd()) {
            const QVector<THistoryHit> page = s.NextPage();
            sizes << page.size();
            for (const THistoryHit &h : page) {
                // Strictly less works because each save has its own minute. It also catches an
                // entry delivered twice, on one page or across two.
                QVERIFY(h.CreateTime < lastTime);
                lastTime = h.CreateTime;
                all << h.Text;
            }
        }
        // 45 matches in pages of 20. The last, shorter page must also set the end; otherwise an
        // empty fourth page would add a 0 here.
        QCOMPARE(sizes, (QList<int>{20, 20, 5}));
        QCOMPARE(all, saved);
        QVERIFY(s.NextPage().isEmpty());
        // The index answers the same for a three-character word.
        QCOMPARE(found(QStringLiteral("开仓单")), saved);
    }

    void shortWordsReadOnlyTheNewestEntries()
    {
        for (int i = 0; i < 10; ++i)
            room(QStringLiteral("xy 第%1条 longword").arg(i));
        THistorySearch s(FStore.get());
        // All ten entries contain the word, so the limit alone explains why just the newest four,
        // 9 down to 6, come back. The limit has to survive the new texts that found() sets below.
        s.SetScanLimit(4);
        const QStringList newest = {QStringLiteral("xy 第9条 longword"), QStringLiteral("xy 第8条 longword"),
                                    QStringLiteral("xy 第7条 longword"), QStringLiteral("xy 第6条 longword")};
        QCOMPARE(found(QStringLiteral("xy"), &s), newest);
        QVERIFY(s.Bounded());
        // One short word is enough to bound the whole search, even next to a word that alone would
        // search everything.
        QCOMPARE(found(QStringLiteral("longword xy"), &s), newest);
        // Words of three or more characters search everything.
        QCOMPARE(found(QStringLiteral("longword"), &s).size(), 10);
        QVERIFY(!s.Bounded());
    }

    // Without a limit of its own, a search of short words reads the newest
    // 100,000 numbers of the index: an entry 99,999 numbers below the newest
    // is found, one a number further is not. (Filler: an index row whose text
    // matches nothing, numbered to leave the gap.)
    void shortWordsReadTheNewestHundredThousandByDefault_data()
    {
        // How far the number of the old entry lies beneath the newest. With the old entry at N and
        // the newest at N + 99999, the numbers N to N + 99999 are exactly 100,000, so N is just
        // inside; one more puts it outside.
        QTest::addColumn<qint64>("below");
        QTest::addColumn<bool>("oldFound");
        QTest::newRow("the 100,000th newest number") << qint64(99999) << true;
        QTest::newRow("the 100,001st") << qint64(100000) << false;
    }
    void shortWordsReadTheNewestHundredThousandByDefault()
    {
        QFETCH(qint64, below);
        QFETCH(bool, oldFound);
        room(QStringLiteral("xy old"));
        QSqlQuery q(FStore->GetAdoCon());
        QVERIFY(q.exec(QStringLiteral("SELECT max(DocID) FROM T_HistoryText")) && q.next());
        const qint64 old = q.value(0).toLongLong();
        // A select that is not finished keeps its read open on the connection that the store is
        // about to write through.
        q.finish();
        // The filler takes the number just before the wanted one: for 99999 it is old + 99998, and
        // the next save should get old + 99999. This spares the test from saving a hundred
        // thousand entries.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO T_HistoryText(DocID, Kind, SrcID, Text) VALUES(%1, 99, 1, 'filler')")
                           .arg(old + below - 1)));
        room(QStringLiteral("xy new"));
        QVERIFY(q.exec(QStringLiteral("SELECT max(DocID) FROM T_HistoryText")) && q.next());
        // Confirms that the save was numbered one above the filler. If numbering worked otherwise,
        // the gap would be wrong and the result below would prove nothing.
        QCOMPARE(q.value(0).toLongLong(), old + below);
        q.finish();
        THistorySearch s(FStore.get());
        const QStringList expected = oldFound ? QStringList{QStringLiteral("xy new"), QStringLiteral("xy old")}
                                              : QStringList{QStringLiteral("xy new")};
        QCOMPARE(found(QStringLiteral("xy"), &s), expected);
        QVERIFY(s.Bounded());
        // A word of three characters searches everything.
        QCOMPARE(found(QStringLiteral("old")), QStringList{QStringLiteral("xy old")});
    }

    void entryAndIndexAreSavedTogether()
    {
        // A copy of a QSqlDatabase stands for the same connection, so a transaction begun on it
        // encloses what the store saves.
        QSqlDatabase db = FStore->GetAdoCon();
        // Returns -1 when the query fails, so that a missing table cannot pass for an empty one.
        auto count = [&db](const QString &table) {
            QSqlQuery q(db);
            return q.exec(QStringLiteral("SELECT count(*) FROM ") + table) && q.next()
                       ? q.value(0).toInt() : -1;
        };
        // In a caller's transaction (the room writer's batch): committed and
        // rolled back as one.
        QVERIFY(db.transaction());
        room(QStringLiteral("批量一"));
        order(QStringLiteral("批量二"));
        QVERIFY(db.rollback());
        QCOMPARE(count(QStringLiteral("T_RoomMessages")), 0);
        QCOMPARE(count(QStringLiteral("T_HistoryText")), 0);
        QVERIFY(db.transaction());
        room(QStringLiteral("批量一"));
        im(QStringLiteral("批量二"));
        QVERIFY(db.commit());
        QCOMPARE(found(QStringLiteral("批量")), (QStringList{QStringLiteral("批量二"), QStringLiteral("批量一")}));

        // When the index refuses the text, the entry is not kept either.
        QSqlQuery q(db);
        // Makes every insert into the text table fail, so a save gets as far as its index row and
        // is refused there. A temporary trigger belongs to this connection and leaves the file's
        // schema alone.
        QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON T_HistoryText"
                                      " BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QVERIFY(!FStore->SaveRoomMessageValues(QStringLiteral("u"), QString(), stamp(99), QStringLiteral("拒绝"),
                                               1, QStringLiteral("D1"), kFont, QStringLiteral("u")));
        QVERIFY(!FStore->SaveIMMessageValues(QStringLiteral("u"), QStringLiteral("me"), stamp(99),
                                             QStringLiteral("拒绝"), kFont, QStringLiteral("u")));
        // Still the one room message and the one private message of the committed batch: the
        // refused saves left no row behind.
        QCOMPARE(count(QStringLiteral("T_RoomMessages")), 1);
        QCOMPARE(count(QStringLiteral("T_ImMessages")), 1);
        // Also inside a caller's transaction, whose other saves stay.
        QVERIFY(db.transaction());
        // Here the store may undo only its own part. Rolling back the whole transaction would also
        // lose what the caller saved in it.
        QVERIFY(!FStore->SaveRoomOrderValues(1, QStringLiteral("e001"), QStringLiteral("D1"), stamp(99),
                                             QStringLiteral("拒绝"), QString(), kFont, QStringLiteral("e")));
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER temp.refuse")));
        order(QStringLiteral("批量三"));
        QVERIFY(db.commit());
        // Only 批量三 counts: 批量二 was rolled back as an order earlier, and the refused order must not
        // have been committed along with it.
        QCOMPARE(count(QStringLiteral("T_OrderHistory")), 1);
        // Three texts for three kept entries: one room message, one private message and one order.
        QCOMPARE(count(QStringLiteral("T_HistoryText")), 3);
        QVERIFY(indexIsSound(db));
    }

    void clearingRemovesFromTheIndex()
    {
        im(QStringLiteral("合同cu2602 给b"), QStringLiteral("b"), QStringLiteral("me"));
        im(QStringLiteral("合同cu2602 回b"), QStringLiteral("me"), QStringLiteral("b"));
        im(QStringLiteral("合同cu2602 给c"), QStringLiteral("c"), QStringLiteral("me"));
        room(QStringLiteral("合同cu2602 房间"));
        THistoryQuery q(FStore.get());
        q.SetHistoryType(HT_ImMes);
        q.SetFromUser(QStringLiteral("me"));
        q.SetToUser(QStringLiteral("b"));
        // Clears the conversation between the two users in both directions, so of the four entries
        // the messages from and to b go, while those of c and of the room stay.
        QVERIFY(q.Clear());
        QCOMPARE(found(QStringLiteral("cu2602")),
                 (QStringList{QStringLiteral("合同cu2602 房间"), QStringLiteral("合同cu2602 给c")}));
        QCOMPARE(found(QStringLiteral("合同")).size(), 2); // the bounded scan too
        QSqlDatabase db = FStore->GetAdoCon();
        QSqlQuery c(db);
        QVERIFY(c.exec(QStringLiteral("SELECT count(*) FROM T_HistoryText")) && c.next());
        QCOMPARE(c.value(0).toInt(), 2);
        // The counts would not show words left in the index for texts already deleted; the
        // integrity check does.
        QVERIFY(indexIsSound(db));
    }

    void resultsSayWhereWhoWhen()
    {
        // The user's own name is written ME, me and Me on purpose: the store was opened for "me",
        // and whose side an entry is on must not depend on case. The numbers at the line ends are
        // the minutes of the saves.
        im(QStringLiteral("标记 甲"), QStringLiteral("B"), QStringLiteral("ME"));   // 1
        im(QStringLiteral("标记 乙"), QStringLiteral("me"), QStringLiteral("c"));   // 2
        room(QStringLiteral("标记 丙"), QStringLiteral("Me"), QStringLiteral("x"), 5); // 3
        room(QStringLiteral("标记 丁"), QStringLiteral("x"), QStringLiteral("me"), 5); // 4
        room(QStringLiteral("标记 戊"), QStringLiteral("x"), QString(), 6);            // 5
        order(QStringLiteral("标记 己"), 7);                                           // 6
        THistorySearch s(FStore.get());
        s.SetText(QStringLiteral("标记"));
        const QVector<THistoryHit> hits = s.NextPage();
        QCOMPARE(hits.size(), 6);
        struct TExpect {
            THistoryKind Kind;
            THistoryType Type;
            QString From, To, Partner, Nick;
            int Room;
        };
        // Newest first, so row i belongs to minute 6 - i. For a private room message the view's
        // user is the store's own user as spelled in the entry, whether sender or receiver. For a
        // private message the view is turned to the user's side: one from B to ME is seen from ME
        // to B, with B as partner.
        const TExpect expect[] = {
            {HK_Order, HT_ZhiLin, "e001", "", "", "专家", 7},
            {HK_Room, HT_PubMes, "", "", "", "x-nick", 6},
            {HK_Room, HT_AloneMes, "me", "", "", "x-nick", 5},
            {HK_Room, HT_AloneMes, "Me", "", "", "Me-nick", 5},
            {HK_Im, HT_ImMes, "me", "c", "c", "me", 0},
            {HK_Im, HT_ImMes, "ME", "B", "B", "B", 0},
        };
        for (int i = 0; i < 6; ++i) {
            const THistoryHit &h = hits.at(i);
            QCOMPARE(h.Kind, expect[i].Kind);
            QCOMPARE(h.ViewType, expect[i].Type);
            QCOMPARE(h.ViewFromUser, expect[i].From);
            QCOMPARE(h.ViewToUser, expect[i].To);
            QCOMPARE(h.Partner, expect[i].Partner);
            QCOMPARE(h.FromNickName, expect[i].Nick);
            QCOMPARE(h.RoomID, expect[i].Room);
            QCOMPARE(h.CreateTime, stamp(6 - i));
            QVERIFY(h.MarkedText.contains(QStringLiteral("<span class=\"hit\">标记</span>")));
            // The conversation named by the hit holds the entry.
            THistoryQuery q(FStore.get());
            // The query is filled from the hit alone, as a jump from a result to its conversation
            // would do it. A wrong field would name a conversation without the entry, for which
            // PageOf() gives 0 instead of 1.
            q.SetHistoryType(h.ViewType);
            q.SetRoomID(h.RoomID);
            q.SetDeptID(h.DeptID);
            q.SetFromUser(h.ViewFromUser);
            q.SetToUser(h.ViewToUser);
            QCOMPARE(q.PageOf(h.ID), 1);
        }
    }

    void pageOfAnEntry_data()
    {
        QTest::addColumn<int>("entry"); // 1 = oldest of 25
        QTest::addColumn<int>("page");
        // With ten entries to a page, entry n is number 26 - n from the newest: 16 is the tenth
        // and closes page 1, 15 is the eleventh and opens page 2, and 1 is the 25th, on page 3.
        QTest::newRow("newest") << 25 << 1;
        QTest::newRow("tenth newest") << 16 << 1;
        QTest::newRow("eleventh newest") << 15 << 2;
        QTest::newRow("oldest") << 1 << 3;
    }
    void pageOfAnEntry()
    {
        QFETCH(int, entry);
        QFETCH(int, page);
        QList<qint64> ids;
        QSqlDatabase db = FStore->GetAdoCon();
        for (int i = 1; i <= 25; ++i) {
            // Pairs of entries share a time stamp: the ID decides.
            QVERIFY(FStore->SaveRoomMessageValues(QStringLiteral("u"), QString(), stamp(i / 2),
                                                  QStringLiteral("第%1条").arg(i), 7,
                                                  QStringLiteral("D1"), kFont, QStringLiteral("u")));
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT max(ID) FROM T_RoomMessages")) && q.next());
            ids << q.value(0).toLongLong();
            // A message in another room after each entry leaves gaps in the IDs of room 7, so a
            // page worked out from IDs alone, or without regard to the room, would be wrong.
            room(QStringLiteral("elsewhere"), QStringLiteral("u"), QString(), 8);
        }
        THistoryQuery q(FStore.get());
        q.SetHistoryType(HT_PubMes);
        q.SetRoomID(7);
        q.SetDeptID(QStringLiteral("D1"));
        QCOMPARE(q.PageOf(ids.at(entry - 1)), page);
        bool onPage = false;
        // PageOf() and LoadPage() must sort and cut alike; this checks that the page named really
        // holds the entry.
        for (const THistoryRow &r : q.LoadPage(page))
            onPage = onPage || r.ID == ids.at(entry - 1);
        QVERIFY(onPage);
        q.SetRoomID(8);
        // Zero means that the entry is not in the conversation asked for.
        QCOMPARE(q.PageOf(ids.at(entry - 1)), 0);
    }

    // A file written before the history had a search index: opened by the
    // store, it gets the index; the indexer fills it from the newest entry
    // back, in batches, and no row of the tables changes.
    void olderFileIsUpgradedInPlace()
    {
        FStore.reset();
        const QString file = FDir.filePath(QStringLiteral("older.mdb"));
        // QFile::copy() does not overwrite an existing file, so a leftover would make the copy
        // fail.
        QFile::remove(file);
        QVERIFY(QFile::copy(QStringLiteral(KIRUNE_HISTORY_FIXTURE), file));
        // The copy takes over the permissions of its source, and a read-only fixture would give a
        // database that cannot be upgraded.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        const QStringList tables = {QStringLiteral("T_RoomMessages"), QStringLiteral("T_OrderHistory"),
                                    QStringLiteral("T_ImMessages"), QStringLiteral("sqlite_sequence")};
        // Puts the table name in front of each row, so r[0] is the table and r[1] its first
        // column, by which the rows are sorted. The counters in sqlite_sequence and the
        // definitions of tables and indexes are included, so a table rebuilt with the same rows
        // would be noticed if its definition changed.
        auto snapshot = [&] {
            QList<QStringList> all;
            for (const QString &t : tables)
                all += readRows(file, QStringLiteral("SELECT '%1', * FROM %1 ORDER BY 2").arg(t));
            all += readRows(file, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE name IN"
                                                 " ('T_RoomMessages','T_OrderHistory','T_ImMessages',"
                                                 " 'IX_RoomMessages_ToUser','IX_RoomMessages_FromUser',"
                                                 " 'IX_OrderHistory_Room','IX_ImMessages_Users') ORDER BY name"));
            return all;
        };
        const QList<QStringList> before = snapshot();
        // Six room messages, two orders and three private messages, then three counters and seven
        // definitions: three tables and four indexes.
        QCOMPARE(before.size(), 6 + 2 + 3 + 3 + 7);

        FStore = std::make_unique<TDataManage>();
        FStore->SetFileOfUser([file](const QString &) { return file; });
        FStore->SetUserID(QStringLiteral("c001"));
        QSqlDatabase db = FStore->GetAdoCon();
        QVERIFY(FStore->SearchIndexed());
        // The 11 entries of the three tables. Opening the file creates the index but does not fill
        // it, which is why the search below finds nothing yet.
        QCOMPARE(TSearchIndexer::Backlog(db), qint64(11));
        QVERIFY(found(QStringLiteral("cu2602")).isEmpty());

        // Saved while the older entries wait: searchable at once, and newer
        // than all of them.
        QVERIFY(FStore->SaveIMMessageValues(QStringLiteral("s001"), QStringLiteral("c001"),
                                            QStringLiteral("2026-12-01 08:00:00"),
                                            QStringLiteral("新到 cu2602"), kFont, QStringLiteral("客服")));
        QCOMPARE(found(QStringLiteral("cu2602")), QStringList{QStringLiteral("新到 cu2602")});

        // One batch, as if the program quit after it; the next start goes on.
        QCOMPARE(TSearchIndexer::IndexBatch(db, 3), qint64(3));
        // 11 less the batch of 3. The message saved in between was indexed by its save and never
        // joined the backlog.
        QCOMPARE(TSearchIndexer::Backlog(db), qint64(8));

        TSearchIndexer *indexer = FStore->SearchIndexer();
        // Small batches make the remaining 8 entries take several steps, so that there is progress
        // to observe.
        indexer->SetBatchSize(2);
        QList<QPair<qint64, qint64>> progress;
        QList<bool> finished;
        // Connected before the start, so that the first report is not missed. With the test object
        // as context, the function runs in the test's thread even if the signal comes from another
        // one.
        connect(indexer, &TSearchIndexer::Progress, this,
                [&progress](qint64 done, qint64 total) { progress.append({done, total}); });
        connect(indexer, &TSearchIndexer::Finished, this, [&finished](bool ok) { finished << ok; });
        QVERIFY(FStore->StartSearchUpgrade());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished, QList<bool>{true});
        QVERIFY(!indexer->IsRunning());
        // The total is what was left at the start of this run, 8, not the 11 the file began with.
        QCOMPARE(progress.first(), (QPair<qint64, qint64>{0, 8}));
        QCOMPARE(progress.last(), (QPair<qint64, qint64>{8, 8}));
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).first > progress.at(i - 1).first);
        QCOMPARE(TSearchIndexer::Backlog(db), qint64(0));

        // Newest first across the three tables.
        QCOMPARE(found(QStringLiteral("cu2602")),
                 (QStringList{QStringLiteral("新到 cu2602"), QStringLiteral("卖出 cu2602 平仓"),
                              QStringLiteral("早盘cu2602合约 关注3520支撑"),
                              QStringLiteral("请问合同cu2602的保证金是多少？")}));
        QCOMPARE(found(QStringLiteral("合同")),
                 (QStringList{QStringLiteral("私聊：您的合同<VIP>下周到期"),
                              QStringLiteral("老师，合同什么时候到期？"),
                              QStringLiteral("请问合同cu2602的保证金是多少？")}));
        QCOMPARE(found(QStringLiteral("万万")), QStringList{QStringLiteral("好的 & 谢谢 万万")});
        QCOMPARE(found(QStringLiteral("(NEAR)")),
                 QStringList{QStringLiteral("quote \"AND\" (NEAR) -minus *star")});
        // Every entry once.
        {
            // IDs repeat from table to table, so only kind and source ID together name an entry.
            // Both counts being 12, the 11 old entries and the new one, shows that nothing was
            // left out or indexed twice across the interrupted run.
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "SELECT count(*), count(DISTINCT Kind || ':' || SrcID) FROM T_HistoryText")) && q.next());
            QCOMPARE(q.value(0).toInt(), 12);
            QCOMPARE(q.value(1).toInt(), 12);
        }
        QVERIFY(indexIsSound(db));
        // Gives up the test's own copy of the connection first; Qt counts a connection as in use
        // while a copy is held.
        db = QSqlDatabase();
        FStore->Close();

        // Nothing in the tables changed beyond the one new entry.
        QList<QStringList> after = snapshot();
        // Takes out the private message saved above: the file had three, so its ID is 4.
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const QStringList &r) {
                                       return r.value(0) == QLatin1String("T_ImMessages")
                                              && r.value(1) == QLatin1String("4");
                                   }),
                    after.end());
        // That save also raised the counter of its table from 3 to 4. Setting it back leaves any
        // other change of a counter visible in the comparison.
        for (QStringList &r : after)
            if (r.value(0) == QLatin1String("sqlite_sequence") && r.value(1) == QLatin1String("T_ImMessages"))
                r[2] = QStringLiteral("3");
        QCOMPARE(after, before);
    }

    // The save has indexed its entry already, so the upgrade has a total of 0. It must still
    // report that it finished, and with success, or whoever waits for the signal would wait for
    // good.
    void upgradeOfANewFileHasNothingToDo()
    {
        room(QStringLiteral("已索引"));
        TSearchIndexer *indexer = FStore->SearchIndexer();
        QList<bool> finished;
        connect(indexer, &TSearchIndexer::Finished, this, [&finished](bool ok) { finished << ok; });
        QVERIFY(FStore->StartSearchUpgrade());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first(), true);
        QCOMPARE(indexer->Total(), qint64(0));
        QCOMPARE(found(QStringLiteral("已索引")), QStringList{QStringLiteral("已索引")});
    }
};

// Supplies main() with an application object, whose event loop the upgrade tests run while they
// wait for the indexer's signals.
QTEST_MAIN(TestHistorySearch)
#include "tst_history_search.moc"
