// The room rules without windows: entry plans, list icons and menus, what a
// room window shows to whom, the member menu, private-line names, microblog
// posts, instruction texts, the box notice and its withholding, the list
// edits, the shipped goods dictionary, the music player's contract, the
// batched history saves and the small room texts (user-ID lists, yes/no,
// weekday names).
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "rooms/logic/RoomHistoryWriter.h"
#include "rooms/logic/RoomRules.h"
#include "rooms/logic/RoomText.h"
#include "rooms/music/MusicPlay.h"
#include "rooms/ui/CreateZhiLin.h"
#include "rooms/ui/LessonChannel.h"
#include "shell/ui/ShellRules.h"
#include "shell/ui/ShellSound.h"

#include <QDate>
#include <QFile>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

// addColumn and QFETCH carry these two types through QVariant, which needs them declared as
// metatypes. The macro has to stand at global scope with the full type name.
Q_DECLARE_METATYPE(kirune::TMeInfo)
Q_DECLARE_METATYPE(kirune::TRoomItem)

namespace {

// An account with just the fields the rules read here. `belong` is a comma-separated list of
// groups, and its order matters to the entry plan.
TMeInfo Me(const QString &id, int type, bool teach = false, const QString &belong = QString())
{
    TMeInfo m;
    m.UserId = id;
    m.UserType = type;
    m.IBTeach = teach;
    m.Belong = belong;
    return m;
}

// Room 2, by default created by e001 in group 0001. The lone bar is an assistant list without
// entries, and the black list starts as an empty string.
TRoomItem Room(bool needPwd, const QString &belong = QStringLiteral("0001"), const QString &creator = QStringLiteral("e001"),
               const QString &assistants = QStringLiteral("|"), const QString &black = QString())
{
    TRoomItem r;
    r.RoomID = 2;
    r.NeedPwd = needPwd;
    r.Belong = belong;
    r.CreateUser = creator;
    r.AssistantList = assistants;
    r.BackList = black;
    return r;
}

// A music library that records its calls.
class TFakeMusic : public IMusicBackend {
public:
    // One text for each recorded call, in call order. The position and length queries leave no
    // entry, so reading them does not disturb the checks on this list.
    QStringList calls;
    // The answer MP_PlayMusic gives; a refused play is recorded all the same.
    bool accept = true;
    int position = 0;
    void MP_Int() override { calls << "Int"; }
    void MP_Free() override { calls << "Free"; }
    bool MP_PlayMusic(const QString &f, int pos, bool loop) override
    {
        // Just the file name is kept, since the temporary folder differs from run to run. `loop`
        // prints as 1 or 0.
        calls << QStringLiteral("Play %1 %2 %3").arg(QFileInfo(f).fileName()).arg(pos).arg(loop);
        return accept;
    }
    void MP_PauseMusic() override { calls << "Pause"; }
    void MP_ResumeMusic() override { calls << "Resume"; }
    void MP_StopMusic() override { calls << "Stop"; }
    int MP_GetPostion() override { return position; }
    int MP_GetMusicLength() override { return 180000; }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name then runs once for each row, reading the row with QFETCH and comparing
// with QTEST. A new column therefore has to be added in both.
class TestRoomRules : public QObject {
    Q_OBJECT
private slots:
    // Each row gives an account, a room and the three expected answers. A blocked user is neither
    // asked for a password nor given the box, so `blocked` goes with false in both other columns.
    void entryPlan_data()
    {
        QTest::addColumn<TMeInfo>("me");
        QTest::addColumn<TRoomItem>("room");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<bool>("box");
        QTest::newRow("customer, open room") << Me("c002", 1) << Room(false) << false << false << true;
        QTest::newRow("customer, password room") << Me("c002", 1) << Room(true) << false << true << true;
        // With "0001,0002" the first group is the room's, so no password is asked. The next row
        // holds the same two groups the other way round and is asked: being second in the list is
        // not enough.
        QTest::newRow("teaching customer of the room's group") << Me("c001", 1, true, "0001,0002") << Room(true) << false << false << true;
        QTest::newRow("teaching customer of another group") << Me("c001", 1, true, "0002,0001") << Room(true) << false << true << true;
        // A room of group 0000 takes a teaching customer of an unrelated group, here 0009, without
        // the password.
        QTest::newRow("teaching customer, room of 0000") << Me("c001", 1, true, "0009") << Room(true, "0000") << false << false << true;
        QTest::newRow("teaching adviser") << Me("w001", 4, true, "0001") << Room(true) << false << false << true;
        // The creator is matched without regard to case (E001 against e001), skips the password
        // and gets no box. The assistant in the next row is treated alike.
        QTest::newRow("expert creator, other case") << Me("E001", 2) << Room(true) << false << false << false;
        QTest::newRow("expert assistant") << Me("e002", 2) << Room(true, "0001", "e001", "|w001|E002|") << false << false << false;
        // The teaching flag and the matching group, which spare customers and advisers the
        // password, do not help an expert who is neither creator nor assistant.
        QTest::newRow("other expert, password room") << Me("e002", 2, true, "0001") << Room(true) << false << true << true;
        QTest::newRow("staff") << Me("s001", 3) << Room(true) << false << false << false;
        QTest::newRow("administrator") << Me("a001", 99) << Room(true) << false << false << false;
        QTest::newRow("black list, other case") << Me("c002", 1) << Room(false, "0001", "e001", "|", "|C002|") << true << false << false;
        // The list can lack its leading bar, so a search for "|c002|" alone would let this user
        // in.
        QTest::newRow("black list appended without a leading bar") << Me("c002", 1) << Room(false, "0001", "e001", "|", "c002|") << true << false << false;
        QTest::newRow("empty black list") << Me("c002", 1) << Room(false, "0001", "e001", "|", "") << false << false << true;
    }
    void entryPlan()
    {
        QFETCH(TMeInfo, me);
        QFETCH(TRoomItem, room);
        const TEntryPlan p = PlanRoomEntry(me, room);
        QTEST(p.Blocked, "blocked");
        QTEST(p.AskPassword, "ask");
        QTEST(p.GetBox, "box");
    }

    // Shows the order of the tests: a capital X in the name comes first, then the lesson flag,
    // then the words for stocks and futures, and icon 4 is what remains. "X股票房" as a lesson meets
    // three of these conditions and still gets 0.
    void roomIcon_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("course");
        QTest::addColumn<int>("icon");
        QTest::newRow("X beats a lesson") << "X股票房" << true << 0;
        QTest::newRow("lesson") << "股票直播间" << true << 1;
        QTest::newRow("stocks") << "股票直播间" << false << 3;
        QTest::newRow("futures") << "期货VIP课堂" << false << 2;
        QTest::newRow("other") << "外汇" << false << 4;
        QTest::newRow("lower-case x is not X") << "xyz" << false << 4;
    }
    void roomIcon()
    {
        QFETCH(QString, name);
        QFETCH(bool, course);
        QTEST(RoomIconIndex(name, course), "icon");
    }

    // Checks two lookups by user type: what the room list's menu offers, and which parts a room
    // window shows.
    void listMenuAndView()
    {
        QCOMPARE(RoomListMenuFor(1).Edit, false);
        QCOMPARE(RoomListMenuFor(4).DeleteCreate, false);
        QCOMPARE(RoomListMenuFor(2).EditCaption, QStringLiteral("设置今日主题"));
        // An expert may edit, under a caption of his own, but not create or delete; type 99 may do
        // both.
        QVERIFY(RoomListMenuFor(2).Edit && !RoomListMenuFor(2).DeleteCreate);
        QVERIFY(RoomListMenuFor(99).Edit && RoomListMenuFor(99).DeleteCreate);
        QCOMPARE(RoomListMenuFor(3).EditCaption, QStringLiteral("编辑专家课堂"));

        // The first three members are the input of RoomViewFor, the last four the expected view.
        struct TCase { int type; bool creator, assistant, customer, expertGroup, weibo, music; };
        // The same type changes with its role. An expert gets the customer view unless he is
        // creator or assistant, and music is ready just for the expert who created the room. An
        // adviser leaves the customer view by becoming assistant, but then has no expert group.
        const TCase cases[] = {
            {1, false, false, true, true, false, false},  {2, true, false, false, true, true, true},
            {2, false, true, false, true, false, false},  {2, false, false, true, true, false, false},
            {3, false, false, false, true, true, false},  {4, false, true, false, false, false, false},
            {4, false, false, true, true, false, false},  {99, false, false, false, false, true, false},
        };
        for (const TCase &c : cases) {
            const TRoomView v = RoomViewFor(c.type, c.creator, c.assistant);
            // These cases are not data rows, so a failure would not say which one it was; this
            // text, such as "2 creator", goes into the message.
            const QByteArray where = QByteArray::number(c.type) + (c.creator ? " creator" : "") + (c.assistant ? " assistant" : "");
            QVERIFY2(v.CustomerView == c.customer, where);
            QVERIFY2(v.ExpertGroup == c.expertGroup, where);
            QVERIFY2(v.MessageWeibo == c.weibo, where);
            QVERIFY2(v.MusicReady == c.music, where);
        }
    }

    // `expected` packs four answers, one character each, 1 for on and 0 for off. A dash after a
    // leading 0 is not checked; a dash in the last place means that the value passed in as `last`
    // has to come back unchanged.
    void memberMenu_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<bool>("ownAssistant");
        QTest::addColumn<int>("selType");
        QTest::addColumn<QString>("selId");
        QTest::addColumn<bool>("selAssistant");
        QTest::addColumn<QString>("expected"); // offered, assistant, kick, assistants list
        QTest::newRow("customer gets no menu") << 1 << false << 1 << "c002" << false << "0---";
        QTest::newRow("adviser, not assistant") << 4 << false << 1 << "c002" << false << "0---";
        // An adviser who is assistant can kick a customer but not appoint assistants, and the
        // entry for the assistants list is left as it was.
        QTest::newRow("adviser assistant on a customer") << 4 << true << 1 << "c002" << false << "101-";
        QTest::newRow("expert on an adviser") << 2 << false << 4 << "w001" << false << "1111";
        // Kicking stays possible, but someone who is already assistant cannot be appointed again.
        QTest::newRow("expert on an assistant") << 2 << false << 4 << "w001" << true << "1011";
        // The selected ID is the user's own in other case, and it must still count as himself:
        // neither appointing nor kicking.
        QTest::newRow("expert on himself") << 2 << false << 2 << "E001" << false << "1001";
        QTest::newRow("staff on staff") << 3 << false << 3 << "s002" << false << "1001";
        // Type 0 with an empty ID stands for no selection. For an expert this switches the
        // assistants entry off, while for staff in the next row it keeps the previous state.
        QTest::newRow("expert, nothing selected") << 2 << false << 0 << "" << false << "1000";
        QTest::newRow("staff, nothing selected keeps the last") << 3 << false << 0 << "" << false << "100-";
    }
    void memberMenu()
    {
        QFETCH(int, own);
        QFETCH(bool, ownAssistant);
        QFETCH(int, selType);
        QFETCH(QString, selId);
        QFETCH(bool, selAssistant);
        QFETCH(QString, expected);
        // Each row runs with both previous states. A rule that set a fixed value where the row has
        // a dash would pass one round and fail the other.
        for (bool last : {true, false}) {
            const TMemberMenu m = MemberMenuFor(own, ownAssistant, QStringLiteral("e001"), selType, selId, selAssistant, last);
            QCOMPARE(m.Offered, expected[0] == '1');
            // Without a menu the other flags have no meaning, so they are not compared.
            if (!m.Offered) continue;
            QCOMPARE(m.SetAssistant, expected[1] == '1');
            QCOMPARE(m.Kick, expected[2] == '1');
            QVERIFY(m.ViewBlackList);
            // For "101-" the expected value is `last` itself; for "1011" it is true in both
            // rounds.
            QCOMPARE(m.ViewAssistants, expected[3] == '-' ? last : expected[3] == '1');
        }
    }

    // The private-line name depends on who reads it. Staff see both names of a line between
    // others, the sender sees 我 in place of his own name, and a customer sees a role word instead
    // of the name when staff or the administrator wrote it, but the expert's real name.
    void namesAndLabels()
    {
        QCOMPARE(AloneMessageName(3, "s001", "c001", 1, "张", "王"), QStringLiteral("张对王说"));
        // The sender ID differs from the reader's just in case, and the line still counts as his
        // own.
        QCOMPARE(AloneMessageName(1, "c001", "C001", 1, "张", "王"), QStringLiteral("我对王说"));
        QCOMPARE(AloneMessageName(1, "c001", "s001", 3, "周", "张"), QStringLiteral("管理员"));
        QCOMPARE(AloneMessageName(1, "c001", "a001", 99, "管", "张"), QStringLiteral("系统"));
        QCOMPARE(AloneMessageName(1, "c001", "e001", 2, "王专家", "张"), QStringLiteral("王专家"));
        // For an assistant the label 助理 replaces the adviser label of the next line.
        QCOMPARE(MemberRoleLabel(4, true, "李"), QStringLiteral("[助理]李"));
        QCOMPARE(MemberRoleLabel(4, false, "李"), QStringLiteral("[财富顾问]李"));
        QCOMPARE(MemberRoleLabel(99, false, "管"), QStringLiteral("[系统管理员]管"));
    }

    // The link in a post depends on the author's type: an expert has his ID as pid and IBOperID as
    // id, an adviser has his own ID as id, and staff have theirs as pid.
    void weiboPosts()
    {
        TMeInfo e = Me("e001", 2);
        e.NickName = QStringLiteral("王专家");
        e.IBOperID = QStringLiteral("ib001");
        TWeiboPosts p = BuildWeiboPosts(e, "http://site", "同步专栏", " 看多 ");
        // The column 同步专栏 is not used as the topic; the post falls back to 盘中寄语, as it does for an
        // empty column below. The blanks typed around the text are kept here, which gives two
        // blanks after the link.
        QCOMPARE(p.Official, QStringLiteral("#盘中寄语#【王专家】  http://site/hudong.asp?pid=e001&id=ib001  看多 "));
        QVERIFY(p.Teacher.isEmpty());
        // The second post, Teacher, was empty above with no token and secret set; with both set it
        // is built.
        e.oauth_token = "t";
        e.oauth_token_secret = "s";
        p = BuildWeiboPosts(e, "http://site", "交易策略", " 看多 ");
        // This post keeps the given column as topic, trims the typed text, and has a fixed name in
        // the brackets instead of the nickname.
        QCOMPARE(p.Teacher, QStringLiteral("#交易策略#【Zentavo】http://site/hudong.asp?pid=e001&id=ib001 看多"));
        TMeInfo w = Me("w001", 4);
        w.NickName = QStringLiteral("李");
        QCOMPARE(BuildWeiboPosts(w, "http://site", "每日观察", " a ").Official,
                 QStringLiteral("#每日观察#【李】  http://site/hudong.asp?id=w001 a"));
        TMeInfo s = Me("s001", 3);
        s.NickName = QStringLiteral("周");
        QCOMPARE(BuildWeiboPosts(s, "http://site", "", "a").Official, QStringLiteral("#盘中寄语#【周】  http://site/hudong.asp?pid=s001 a"));
    }

    // Each row expects two texts from the same fields: one to read, with colons, a percent sign
    // and the word for long or short, and one of key=value pairs that starts with the goods code
    // and leaves that word out. Fields left empty drop out of both together with their labels.
    void instructionTexts_data()
    {
        QTest::addColumn<QString>("contract");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("zhilin");
        QTest::addColumn<QString>("heyue");
        const QString head = QStringLiteral("交易品种代码=CU,交易品种=沪铜,交易单位=5吨/手");
        // The stop 3450 is below the entry 3500, so the text says 多头. The position 30 becomes 30%
        // in the first text and stays 30 in the second.
        QTest::newRow("long") << "1701" << "30" << "3500" << "3450" << "3600" << true
                              << "沪铜,合约:1701,仓位:30%,进场点:3500,止损点:3450,止盈点:3600,多头,开仓"
                              << head + ",合约=1701,仓位=30,进场点=3500,止损点=3450,止盈点=3600,开仓";
        QTest::newRow("short") << "" << "" << "3450" << "3500" << "" << false << "沪铜,进场点:3450,止损点:3500,空头,平仓"
                               << head + ",进场点=3450,止损点=3500,平仓";
        // A stop equal to the entry is not below it, so the direction falls to 空头.
        QTest::newRow("equal is short") << "" << "" << "3500" << "3500" << "" << true << "沪铜,进场点:3500,止损点:3500,空头,开仓"
                                        << head + ",进场点=3500,止损点=3500,开仓";
        // A position of one blank counts as empty. Without a stop there is nothing to compare, so
        // the direction word is left out.
        QTest::newRow("no stop, no word") << "" << " " << "3500" << "" << "" << true << "沪铜,进场点:3500,开仓"
                                          << head + ",进场点=3500,开仓";
        // "35 00" does not count as a number, so no direction is given, yet it appears in both
        // texts exactly as typed.
        QTest::newRow("blanks inside a number, no word") << "" << "" << "35 00" << "3450" << "" << true
                                                         << "沪铜,进场点:35 00,止损点:3450,开仓" << head + ",进场点=35 00,止损点=3450,开仓";
    }
    void instructionTexts()
    {
        TZhiLinFields f;
        f.GoodsCode = QStringLiteral("CU");
        f.GoodsName = QStringLiteral("沪铜");
        f.Unit = QStringLiteral("5吨/手");
        QFETCH(QString, contract);
        QFETCH(QString, position);
        QFETCH(QString, entry);
        QFETCH(QString, stop);
        QFETCH(QString, target);
        QFETCH(bool, open);
        f.Contract = contract;
        f.Position = position;
        f.Entry = entry;
        f.Stop = stop;
        f.Target = target;
        f.Open = open;
        QTEST(BuildZhiLinText(f), "zhilin");
        QTEST(BuildHeYueText(f), "heyue");
    }

    // The box notice carries the typed text escaped between the markers, and
    // the withholding rule finds exactly that part, even when the typed text
    // holds marker look-alikes.
    void boxNotice()
    {
        // The typed text holds both look-alikes, "*<" and ">*". Escaping turns their angle
        // brackets into entities, so the markers next to real tags remain the ones that match.
        const QString typed = QStringLiteral("买入 <b>*<沪铜</b> >* 3500");
        const QString html = BuildBoxNoticeHtml(QStringLiteral("期货<VIP>"), typed);
        QVERIFY(html.contains(QStringLiteral("期货&lt;VIP&gt;：")));
        QVERIFY(html.contains(QStringLiteral("* 买入 &lt;b&gt;*&lt;沪铜&lt;/b&gt; &gt;* 3500 *</div> ")));
        const QString withheld = WithholdBoxContent(html);
        QVERIFY(!withheld.contains(QStringLiteral("沪铜")));
        QVERIFY(withheld.contains(QStringLiteral("font-family:黑体;\"> 来自百宝箱的一份礼物，欢迎订阅！ </div>")));
        // The disclaimer stands outside the markers and has to survive the withholding.
        QVERIFY(withheld.contains(QStringLiteral("此观点为专家个人交易备忘录，仅供参考")));
        // Without markers the whole text is replaced, so a notice in an unexpected form does not
        // show its content.
        QCOMPARE(WithholdBoxContent(QStringLiteral("<div>买入</div>")), QStringLiteral(" 来自百宝箱的一份礼物，欢迎订阅！ "));
        // The "*<" after the letter a comes before any opening marker. The end has to be searched
        // from the opening ">*" onward, otherwise the wrong part would be cut.
        QCOMPARE(WithholdBoxContent(QStringLiteral("<i>a*</i><p>* x *</p>")),
                 QStringLiteral("<i>a*</i><p> 来自百宝箱的一份礼物，欢迎订阅！ </p>"));
        QCOMPARE(BoxInvitationHtml(2), QStringLiteral("来自百宝箱的一份礼物，欢迎订阅！ <br/><a style=color:red;font-size:12px href=roomid=2 target=_blank>订阅专家百宝箱</a>"));
    }

    void listEdits()
    {
        QVERIFY(IsCreatorOrAssistant("W001", "e001", "|w001|"));
        QVERIFY(IsCreatorOrAssistant("E001", "e001", "|"));
        // Two empty IDs are equal, but an unknown user must not pass as the creator of a room
        // without one.
        QVERIFY(!IsCreatorOrAssistant("", "", "|"));
        // The entry is removed although its case differs, and the bars around its neighbours stay
        // intact.
        QCOMPARE(RemoveFromBarList("|c001|c002|x003|", {"C002"}), QStringLiteral("|c001|x003|"));
        // A list that loses its last entry becomes a lone bar, not an empty string.
        QCOMPARE(RemoveFromBarList("|c001|", {"c001"}), QStringLiteral("|"));
        // Kicked meanwhile (appended without a leading bar) and not in the dialog: kept.
        QCOMPARE(RemoveFromBarList("|c001|c009|", {"c001"}), QStringLiteral("|c009|"));
        // The entry is found without a leading bar, and the closing bar adds no empty entry.
        QCOMPARE(BarListEntries("c001|"), QStringList{"c001"});
    }

    // The shipped dictionary is what its one source lists.
    void goodsDictionary()
    {
        QFile csv(QStringLiteral(KIRUNE_SOURCE_DIR "/src/rooms/tools/goods.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
        // The first line holds the column names, not goods.
        lines.removeFirst();
        const QList<TGoodsRow> rows = LoadGoodsDictionary(QStringLiteral(KIRUNE_SOURCE_DIR "/data/Data/Dict.mdb"));
        QCOMPARE(rows.size(), lines.size());
        QStringList fromCsv, fromDb;
        // Trimming also drops the carriage return that a file with Windows line ends leaves after
        // the split.
        for (const QString &l : lines) fromCsv << l.trimmed();
        for (const TGoodsRow &r : rows) fromDb << QStringList{r.TypeEN, r.Type, r.Unit, r.Belong}.join(',');
        // Both sides are sorted as text because the dictionary comes in its own order, which is
        // checked separately below.
        std::sort(fromCsv.begin(), fromCsv.end());
        std::sort(fromDb.begin(), fromDb.end());
        QCOMPARE(fromDb, fromCsv);
        // `rows` itself was not sorted, so this checks the loader's order: neighbours never step
        // back in Belong.
        for (int i = 1; i < rows.size(); ++i) QVERIFY(rows[i - 1].Belong <= rows[i].Belong);
        QVERIFY(LoadGoodsDictionary(QStringLiteral("/nonexistent/Dict.mdb")).isEmpty());
    }

    void musicPlayer()
    {
        QTemporaryDir dir;
        const QString song = dir.filePath(QStringLiteral("song.mp3"));
        // Creates an empty file. The player asks whether the file exists, and the fake never reads
        // it.
        QFile(song).open(QIODevice::WriteOnly);
        // The player takes ownership in the next block; this plain pointer is for looking in and
        // is valid just until that block ends.
        auto *fake = new TFakeMusic;
        {
            TMusicPlay player{std::unique_ptr<IMusicBackend>(fake)};
            QCOMPARE(fake->calls, QStringList{"Int"});
            player.PlayMusic(dir.filePath(QStringLiteral("missing.mp3")));
            // Still the one call from construction: a missing file does not reach the library.
            QCOMPARE(fake->calls.size(), 1);
            fake->accept = false;
            // Position and loop are set while nothing plays and are handed over with the next
            // play, which the recorded "1500 1" shows.
            player.SetPostion(1500);
            player.SetIsLoop(true);
            player.PlayMusic(song);
            QCOMPARE(fake->calls.last(), QStringLiteral("Play song.mp3 1500 1"));
            // A play the library refuses leaves no trace in the player: no file name, and the
            // state stays PT_Stop.
            QVERIFY(player.GetFileName().isEmpty());
            QCOMPARE(player.PlayType(), PT_Stop);
            fake->accept = true;
            player.PlayMusic(song);
            QCOMPARE(player.GetFileName(), song);
            QCOMPARE(player.PlayType(), PT_Play);
            player.PauseMusic();
            QCOMPARE(player.PlayType(), PT_Pause);
            player.ResumeMusic();
            QCOMPARE(player.PlayType(), PT_Resume);
            fake->position = 4200;
            // The value changed in the fake a moment ago, so the player has to ask the library
            // instead of answering from the 1500 set earlier. The next line reads the same
            // position through the base type.
            QCOMPARE(player.Postion(), 4200);
            QCOMPARE(static_cast<TMusicSource &>(player).Position(), 4200);
            QCOMPARE(player.Length(), 180000);
            player.StopMusic();
            QCOMPARE(player.PlayType(), PT_Stop);
            // Pause, resume and stop reached the library once each and in this order.
            QCOMPARE(fake->calls.mid(fake->calls.size() - 3), (QStringList{"Pause", "Resume", "Stop"}));
        }
        // The library is released when the player goes (the fake went with it).
    }

    // A burst of lines is written in one transaction per event-loop turn;
    // replays are not written again.
    void historyBatches()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.db"));
        QVERIFY(TDataManage::CreateDatabaseFile(file));
        TDataManage store;
        // Any user ID leads to the temporary file, which keeps the test away from real histories.
        store.SetFileOfUser([file](const QString &) { return file; });
        store.SetUserID(QStringLiteral("u1"));
        TRoomHistoryWriter writer(&store);
        for (int i = 0; i < 300; ++i) {
            TMessageItem m;
            m.RoomID = 1;
            m.FromUser = QStringLiteral("e001");
            m.Content = QStringLiteral("m%1").arg(i);
            m.IsHistory = i % 100 == 0;
            writer.SaveRoomMessage(m);
        }
        TOrderItem o;
        o.RoomID = 1;
        o.Content = QStringLiteral("指令");
        o.HideString = QStringLiteral("交易品种代码=CU,开仓");
        writer.SaveRoomOrder(o);
        // 297 lines and one order. No event loop has run since the first save, so nothing has been
        // written yet.
        QCOMPARE(writer.Pending(), 298);
        // Keeps the event loop running until the queue is empty; the single commit checked next
        // shows that lines and order went in together.
        QTRY_COMPARE(writer.Pending(), 0);
        QCOMPARE(writer.Commits(), 1);
        QSqlQuery q(store.GetAdoCon());
        QVERIFY(q.exec(QStringLiteral("select count(*) from T_RoomMessages")) && q.next());
        QCOMPARE(q.value(0).toInt(), 297);
        // The order's HideString is stored in the column ContentCode.
        QVERIFY(q.exec(QStringLiteral("select ContentCode from T_OrderHistory")) && q.next());
        QCOMPARE(q.value(0).toString(), o.HideString);
    }

    // Seven fields joined by bars: the name is trimmed, and the flag is written as -1 or 0.
    // Counted from 0, lesson_standin.cpp sends field 5 (123 here) in its message and builds its
    // channel name from field 6 (456), so the order has to match there.
    void lessonParameters()
    {
        QCOMPARE(LessonParamText("127.0.0.1", "e001", " 王专家 ", true, 123, 456),
                 QStringLiteral("127.0.0.1|6789|e001|王专家|-1|123|456"));
        QCOMPARE(LessonParamText("h", "c001", "张", false, 1, 2), QStringLiteral("h|6789|c001|张|0|1|2"));
    }

    // Runs two lookups over the same lists to pin where they differ: IsInList ignores case,
    // IsInBarList does not.
    void lists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("inList");
        QTest::addColumn<bool>("inBarList");
        QTest::newRow("closing bar") << "|owner|Ann|bob|" << "Ann" << true << true;
        QTest::newRow("no closing bar") << "|owner|Ann|bob" << "bob" << true << true;
        QTest::newRow("case differs") << "|owner|Ann|bob|" << "ann" << true << false;
        QTest::newRow("missing") << "|owner|Ann|" << "eve" << false << false;
        QTest::newRow("first entry") << "|owner|Ann|" << "owner" << true << true;
        // The bars at both ends leave empty parts around the entry, so IsInList finds an empty
        // item while IsInBarList refuses it.
        QTest::newRow("empty item in bar-framed list") << "|a|" << "" << true << false;
        QTest::newRow("no partial match") << "|anna|" << "ann" << false << false;
    }
    void lists()
    {
        QFETCH(QString, list);
        QFETCH(QString, item);
        // The two functions take list and item in opposite order; both are strings, so a swap
        // would still compile.
        QTEST(IsInList(list, item), "inList");
        QTEST(IsInBarList(item, list), "inBarList");
    }

    void roomTexts()
    {
        QCOMPARE(BoolToYesNo(true), QStringLiteral("是"));
        QCOMPARE(BoolToYesNo(false), QStringLiteral("否"));
        QVERIFY(YesNoToBool(QStringLiteral("是")));
        QVERIFY(!YesNoToBool(QStringLiteral("否")));
        // Just the one word 是 means true; other text counts as no.
        QVERIFY(!YesNoToBool(QStringLiteral("yes")));

        static const QStringList names = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
        // The argument is a number of days from today, and it may be negative or longer than a
        // week: 400 is 57 weeks and one day, so it names tomorrow's weekday. dayOfWeek counts from
        // 1 for Monday, hence the minus 1.
        for (int off : {-8, -1, 0, 1, 3, 6, 400})
            QCOMPARE(WeekDayName(off), names[QDate::currentDate().addDays(off).dayOfWeek() - 1]);

        QSet<int> seen;
        for (int i = 0; i < 5000; ++i) {
            const int r = RandomFrom11To59();
            QVERIFY(r >= 11 && r <= 59);
            seen.insert(r);
        }
        // 11 to 59 inclusive makes 49 values. With 5000 even draws, missing one of them is
        // practically impossible, so a smaller count means that part of the range, such as an end,
        // is never drawn.
        QCOMPARE(seen.size(), 49);

        PlaySoundFile(QStringLiteral("/nonexistent/PubMes.wav")); // silent
    }
};

// Supplies main with the application object whose event loop the history test waits on. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestRoomRules)
#include "tst_room_rules.moc"
