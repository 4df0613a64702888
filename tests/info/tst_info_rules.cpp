// The information part's rules without windows: the trade helper's
// fixed-point arithmetic, instruction strings, page addresses, links, the
// share text and the microblog texts and accounts.
#include "info/trade/TradeCalc.h"
#include "info/web/ShareDialog.h"
#include "info/web/WebAddress.h"
#include "info/weibo/Weibo.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

namespace {
TDecimal D(const char *text) { return *TDecimal::Parse(QString::fromLatin1(text)); }

// A microblog client that records what it was asked.
class TFakeMicroblog : public IMicroblogClient {
public:
    bool grant = true;
    QStringList sent;
    bool GetUserToken(const QString &, const QString &, QString &token, QString &secret, QWidget *) override
    {
        if (!grant) return false;
        // Each grant carries its own number, T1 with S1, then T2 with S2, so a test can tell a
        // replaced token from the first one.
        token = QStringLiteral("T%1").arg(++grants);
        secret = QStringLiteral("S%1").arg(grants);
        return true;
    }
    bool SendWeibo(const QString &, const QString &, const QString &token, const QString &, const QString &content,
                   const QString &) override
    {
        sent << token + QLatin1Char('|') + content;
        return true;
    }
    int grants = 0;
};
} // namespace

// Qt Test runs the slots in the order declared, and a slot with a _data partner once per row.
// addresses() changes the process-wide settings folder and web host, and sets both back to empty
// at its end for the slots that follow.
class TestInfoRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetMessageBoxHook([](const TMessageBoxRequest &) { return true; }); }
    void decimals_data();
    void decimals();
    void tradeCalculation_data();
    void tradeCalculation();
    void timeExit_data();
    void timeExit();
    void commandText();
    void addresses();
    void links();
    void shareText();
    void weiboTexts_data();
    void weiboTexts();
    void weiboAccounts();
};

// The column "shown" is compared only for valid text, so the invalid rows leave it empty. The
// valid rows fix what parsing accepts: blanks around the number, a missing leading zero, and
// digits beyond the fourth decimal place.
void TestInfoRules::decimals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << "3500" << true << "3500";
    QTest::newRow("fraction") << "0.2" << true << "0.2";
    QTest::newRow("blanks") << " 62010 " << true << "62010";
    // Cut, not rounded: rounding to four places would give 1.2346.
    QTest::newRow("five digits cut") << "1.23456" << true << "1.2345";
    QTest::newRow("leading dot") << ".5" << true << "0.5";
    QTest::newRow("letters") << "12a" << false << "";
    QTest::newRow("two dots") << "1.2.3" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("comma") << "3,500" << false << "";
}

void TestInfoRules::decimals()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, shown);
    const auto d = TDecimal::Parse(text);
    // A mismatch leaves the function here, so d is read below only when it holds a value.
    QCOMPARE(bool(d), valid);
    if (valid) QCOMPARE(d->ToString(), shown);
}

// The expected lots follow from capital x stopCoef percent / (unit number x distance), with the
// fraction dropped. For "long" that is 100000 x 2% = 2000, divided by 10 x 20 = 200, giving 10.
// The take-profit price is the entry moved away from the stop by takeCoef x distance: 3500 + 1.5 x
// 20 = 3530.
void TestInfoRules::tradeCalculation_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("takeCoef");
    QTest::addColumn<QString>("capital");
    QTest::addColumn<QString>("stopCoef");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("takeProfit"); // empty: none
    QTest::addColumn<QString>("lots");       // empty: left empty
    QTest::newRow("long") << "3500" << "3480" << "1.5" << "100000" << "2" << "10吨/手" << "20" << "3530" << "10";
    // The stop lies above the entry, so the same 30 points are taken off: 3480 - 30 = 3450. The
    // distance stays positive.
    QTest::newRow("short") << "3480" << "3500" << "1.5" << "100000" << "2" << "10吨/手" << "20" << "3450" << "10";
    // With binary floating point 1.4 x 45 truncates to 62.
    QTest::newRow("1.4 x 45") << "3500" << "3455" << "1.4" << "100000" << "1" << "5吨/手" << "45" << "3563" << "4";
    // As doubles, 2.3 x 100 comes out just under 230 and would truncate to 229, one point short of
    // the expected 62240.
    QTest::newRow("2.3 x 100") << "62010" << "61910" << "2.3" << "100000" << "1" << "5吨/手" << "100" << "62240" << "2";
    // 0.2 as a double difference is 0.2000000000000002: lots came out 499.
    QTest::newRow("3.1 / 2.9") << "3.1" << "2.9" << "1" << "100000" << "1" << "10吨/手" << "0.2" << "3.1" << "500";
    // The risk of 10 is set against 10 x 500 = 5000 per lot. Zero lots is a result and is shown as
    // "0", unlike the empty text for a calculation that cannot be made.
    QTest::newRow("lots below one") << "3500" << "3000" << "1" << "1000" << "1" << "10吨/手" << "500" << "4000" << "0";
    // With no distance there is no side to take profit on and nothing to divide by, so both
    // results are absent.
    QTest::newRow("equal prices") << "3500" << "3500" << "1.5" << "100000" << "2" << "10吨/手" << "0" << "" << "";
    QTest::newRow("no unit number") << "3500" << "3480" << "1" << "100000" << "2" << "吨/手" << "20" << "3520" << "";
    QTest::newRow("zero unit") << "3500" << "3480" << "1" << "100000" << "2" << "0吨/手" << "20" << "3520" << "";
    // The number is found behind leading text too: 每点300元 gives 300, and 6000 / (300 x 20) is
    // exactly 1.
    QTest::newRow("index points") << "3000" << "2980" << "1" << "300000" << "2" << "每点300元" << "20" << "3020" << "1";
}

void TestInfoRules::tradeCalculation()
{
    QFETCH(QString, entry);
    QFETCH(QString, stop);
    QFETCH(QString, takeCoef);
    QFETCH(QString, capital);
    QFETCH(QString, stopCoef);
    QFETCH(QString, unit);
    QFETCH(QString, distance);
    QFETCH(QString, takeProfit);
    QFETCH(QString, lots);
    const TDecimal e = *TDecimal::Parse(entry), s = *TDecimal::Parse(stop);
    QCOMPARE(StopDistance(e, s).ToString(), distance);
    // The product of coefficient and distance is cut to a whole number before it is applied: in
    // row "3.1 / 2.9", 1 x 0.2 becomes 0, so the price stays at the entry of 3.1.
    const auto tp = TakeProfitPrice(e, s, *TDecimal::Parse(takeCoef));
    QCOMPARE(tp ? tp->ToString() : QString(), takeProfit);
    const auto size = ContractSize(unit);
    std::optional<qint64> n;
    // Without a contract size Lots() is not called and n stays absent, which the comparison turns
    // into empty text.
    if (size) n = Lots(*TDecimal::Parse(capital), *TDecimal::Parse(stopCoef), *size, StopDistance(e, s));
    QCOMPARE(n ? QString::number(*n) : QString(), lots);
}

// The exit is the entry plus the minutes on a 24-hour clock without a date: 23:50 plus 40 minutes
// wraps to 00:30, and 1440 minutes lead back to the same time. An entry that is not a time gives
// empty text.
void TestInfoRules::timeExit_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("exit");
    QTest::newRow("same hour") << "09:05" << 40 << "09:45";
    QTest::newRow("past midnight") << "23:50" << 40 << "00:30";
    QTest::newRow("whole day") << "10:00" << 1440 << "10:00";
    QTest::newRow("not a time") << "9h" << 40 << "";
}

void TestInfoRules::timeExit()
{
    QFETCH(QString, entry);
    QFETCH(int, minutes);
    QFETCH(QString, exit);
    QCOMPARE(TimeExit(entry, minutes), exit);
}

void TestInfoRules::commandText()
{
    const auto v = ParseCommandText(QStringLiteral("交易品种代码=CU,交易品种=沪铜,交易单位=5吨/手,合约=1605,进场点=62010,"
                                                   "止损点=61910,止盈点=abc,方向=多,备注=a=b"));
    QCOMPARE(v.value(QStringLiteral("交易品种代码")), QStringLiteral("CU"));
    QCOMPARE(v.value(QStringLiteral("交易单位")), QStringLiteral("5吨/手"));
    QCOMPARE(v.value(QStringLiteral("进场点")), QStringLiteral("62010"));
    QVERIFY(!v.contains(QStringLiteral("止盈点"))); // not a number: dropped
    QCOMPARE(v.value(QStringLiteral("备注")), QStringLiteral("a=b")); // split at the first "="
    QVERIFY(!ParseCommandText(QStringLiteral("交易单位=吨/手")).contains(QStringLiteral("交易单位")));
    // Code and contract are joined, CU and 1605 giving CU1605. The take-profit argument brings its
    // own label and closing comma and goes in as it stands, while the entry, stop and lots
    // arguments are bare numbers that get their labels here.
    QCOMPARE(OrderLine(QStringLiteral("沪铜"), QStringLiteral("CU"), QStringLiteral("1605"), QStringLiteral("62010"),
                       QStringLiteral("61910"), QStringLiteral("止盈点：62300，"), QStringLiteral("2")),
             QStringLiteral("沪铜，CU1605，进场点：62010，止损点：61910，止盈点：62300，开仓手数：2"));
}

void TestInfoRules::addresses()
{
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    QFile f(home.filePath(QStringLiteral("QZOption.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Server]\r\nHost=10.0.0.5\r\n[Web]\r\nPageHost=http://pages.example\r\nPagePort=8081\r\nWebPort=8080\r\n");
    f.close();
    // Set before the table, because the addresses are built while cases is initialised. The shop,
    // gallery, column and navigation pages take this host; the others in the table take PageHost.
    LoginContext().WebHost = QStringLiteral("web.example");
    // The "&", "=" and blank must be escaped, or they would break up the query: "a&b" has to come
    // out as a%26b and "k=1 2" as k%3D1%202.
    const TSignOnValues s{QStringLiteral("a&b"), QStringLiteral("0123abcd"), QStringLiteral("k=1 2")};
    // Host and port are chosen separately: Shop joins the web host with the page port 8081,
    // ServiceGuide the page host with the web port 8080. Navigation expects 82, as the file names
    // no NavPort.
    const struct {
        QString got, want;
    } cases[] = {
        {WebAddress::Jifen(s), "http://pages.example:8081/Jifen.aspx?operId=a%26b&pas=0123abcd&key=k%3D1%202"},
        {WebAddress::Shop(s), "http://web.example:8081/Signin.aspx?uid=a%26b&pid=0123abcd&key=k%3D1%202"},
        {WebAddress::Crm(s), "http://pages.example:8081/crm.aspx?operid=a%26b&pas=0123abcd&key=k%3D1%202"},
        {WebAddress::DocumentList(s), "http://pages.example:8081/DocumentList.aspx?operId=a%26b&pas=0123abcd&key=k%3D1%202"},
        {WebAddress::RoomDocumentList(QStringLiteral("2"), s),
         "http://pages.example:8081/DocumentList.aspx?roomid=2&operId=a%26b&pas=0123abcd&key=k%3D1%202"},
        {WebAddress::RoomNotes(QStringLiteral("2")), "http://pages.example:8081/roommessage.aspx?Id=2"},
        {WebAddress::RoomBox(QStringLiteral("2")),
         "http://pages.example:8081/?bbx=888&deptId=%270001%27&pType=6&cType=-1&roomId=2"},
        {WebAddress::ExpertProfile(QStringLiteral("e001")),
         "http://pages.example:8081/ExpertAlerts.aspx?deptId=%270001%27&pType=-1&cType=-1&operId=%27e001%27"},
        {WebAddress::News(), "http://pages.example:8081/news.aspx"},
        {WebAddress::ExpertGallery(), "http://web.example:8080/zentavo/expertlist.asp"},
        {WebAddress::ServiceGuide(), "http://pages.example:8080/zentavo/guide.htm"},
        {WebAddress::ExpertColumn(QStringLiteral("0001")), "http://web.example:8081/Default.aspx?deptId=%270001%27"},
        {WebAddress::Navigation(), "http://web.example:82/Signin.aspx"},
        {WebAddress::ChatQuery(s), "http://pages.example:8081/chatquery.aspx?operid=a%26b&pas=0123abcd&key=k%3D1%202"},
        // The microblog is on the page server: the same port setting.
        {TQZOption::MicroblogUrl(), "http://pages.example:8081/Weibo.aspx"},
    };
    for (const auto &c : cases) QCOMPARE(c.got, c.want);
    // Without a web host the chat server's host serves the web pages.
    LoginContext().WebHost.clear();
    QCOMPARE(WebAddress::Navigation(), QStringLiteral("http://10.0.0.5:82/Signin.aspx"));
    QCOMPARE(PasswordDigest(QStringLiteral("demo")), QStringLiteral("fe9d483299598c8a8a7727714d57daa4"));

    // [Web] Tls=1: every page address is https, sign-on keys included, the
    // page host written "http://" in the settings too.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The same file is rewritten, so the addresses below come out right only if the new settings
    // are picked up. NavPort is given this time and replaces 82.
    f.write("[Server]\r\nHost=10.0.0.5\r\n[Web]\r\nTls=1\r\nPageHost=http://pages.example\r\nPagePort=8443\r\nWebPort=8443\r\nNavPort=8444\r\n");
    f.close();
    LoginContext().WebHost = QStringLiteral("web.example");
    const QStringList encrypted = {WebAddress::Jifen(s), WebAddress::Shop(s), WebAddress::Crm(s), WebAddress::DocumentList(s),
                                   WebAddress::RoomDocumentList(QStringLiteral("2"), s), WebAddress::RoomNotes(QStringLiteral("2")),
                                   WebAddress::RoomBox(QStringLiteral("2")), WebAddress::ExpertProfile(QStringLiteral("e001")),
                                   WebAddress::News(), WebAddress::ExpertGallery(), WebAddress::ServiceGuide(),
                                   WebAddress::ExpertColumn(QStringLiteral("0001")), WebAddress::Navigation(),
                                   WebAddress::ChatQuery(s), WebAddress::RoomQuery(s), WebAddress::Interaction({}),
                                   TQZOption::MicroblogUrl(), TQZOption::ChatImageRoot()};
    for (const QString &a : encrypted) QVERIFY2(a.startsWith(QLatin1String("https://")), qPrintable(a));
    QCOMPARE(WebAddress::Jifen(s), QStringLiteral("https://pages.example:8443/Jifen.aspx?operId=a%26b&pas=0123abcd&key=k%3D1%202"));
    QCOMPARE(WebAddress::Navigation(), QStringLiteral("https://web.example:8444/Signin.aspx"));
    LoginContext().WebHost.clear();
    TPathInfo::SetBinPath(QString());
}

void TestInfoRules::links()
{
    // The item is found whatever the letter case of its name; quotes around the value are taken
    // off and percent escapes are decoded, e%20002 becoming "e 002".
    QCOMPARE(ExpertIdOfLink(QStringLiteral("http://h:81/ExpertAlerts.aspx?deptId='0001'&operId='e001'")), QStringLiteral("e001"));
    QCOMPARE(ExpertIdOfLink(QStringLiteral("/x.aspx?a=1&OPERID=e%20002")), QStringLiteral("e 002"));
    // The text after the first "=" of the link would have been "1&operid=e003".
    QCOMPARE(ExpertIdOfLink(QStringLiteral("/x.aspx?page=1&operid=e003")), QStringLiteral("e003"));
    QCOMPARE(ExpertIdOfLink(QStringLiteral("/x.aspx?id=1")), QString());
    QVERIFY(IsShopOrderLink(QStringLiteral("http://evil.example/Signin.aspx?order=1")));
    QVERIFY(!IsShopOrderLink(QStringLiteral("/roommessage.aspx?Id=2")));
}

// The third argument supplies the id for type 4 and the fourth for type 2; type 1 gets no id even
// when the fourth is filled. Without an id the address ends with no query at all.
void TestInfoRules::shareText()
{
    const QString url = QStringLiteral("http://site/download/");
    QVERIFY(ShareText(url, 4, QStringLiteral("w001"), QString()).endsWith(QStringLiteral("下载地址： http://site/download/?id=w001")));
    QVERIFY(ShareText(url, 2, QStringLiteral("e001"), QStringLiteral("w001")).endsWith(QStringLiteral("?id=w001")));
    QVERIFY(ShareText(url, 2, QStringLiteral("e001"), QString()).endsWith(QStringLiteral("下载地址： http://site/download/")));
    QVERIFY(ShareText(url, 1, QStringLiteral("c001"), QStringLiteral("w001")).endsWith(QStringLiteral("download/")));
    QCOMPARE(ShareText(url, 1, QString(), QString()).split(QLatin1Char('\n')).size(), 10);
}

// The type decides the link: 2 gives pid with the user's own id, plus id when ibOperId is filled;
// 4 gives id with the user's own; 3 and 99 get no link, and no nickname in the official post. A
// title is put between two "#", and an empty one adds nothing.
void TestInfoRules::weiboTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("ibOperId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("official");
    QTest::addColumn<QString>("personal");
    const QString page = QStringLiteral("http://site/hudong.asp");
    QTest::newRow("expert with adviser") << 2 << "w001" << "每日观察"
        << "#每日观察#【王专家】  http://site/hudong.asp?pid=u1&id=w001 铜价企稳"
        << "#每日观察#【Zentavo】  http://site/hudong.asp?pid=u1&id=w001 铜价企稳";
    QTest::newRow("expert") << 2 << "" << "" << "【王专家】  http://site/hudong.asp?pid=u1 铜价企稳"
                            << "【Zentavo】  http://site/hudong.asp?pid=u1 铜价企稳";
    QTest::newRow("adviser") << 4 << "" << "" << "【王专家】  http://site/hudong.asp?id=u1 铜价企稳"
                             << "【Zentavo】  http://site/hudong.asp?id=u1 铜价企稳";
    QTest::newRow("staff") << 3 << "" << "交易策略" << "#交易策略#铜价企稳" << "#交易策略#【Zentavo】铜价企稳";
    QTest::newRow("administrator") << 99 << "" << "" << "铜价企稳" << "【Zentavo】铜价企稳";
}

void TestInfoRules::weiboTexts()
{
    QFETCH(int, type);
    QFETCH(QString, ibOperId);
    QFETCH(QString, title);
    QFETCH(QString, official);
    QFETCH(QString, personal);
    const TWeiboPostUser user{type, QStringLiteral("u1"), QStringLiteral("王专家"), ibOperId};
    const QString body = WeiboBody(user, QStringLiteral("铜价企稳"), QStringLiteral("http://site/hudong.asp"));
    QCOMPARE(WeiboOfficialPost(user, WeiboTitle(title), body), official);
    QCOMPARE(WeiboPersonalPost(WeiboTitle(title), body), personal);
}

void TestInfoRules::weiboAccounts()
{
    // TWeibo takes ownership of the fake. The plain pointer is kept to read what was sent and is
    // valid as long as w lives.
    auto *fake = new TFakeMicroblog;
    TWeibo w{std::unique_ptr<IMicroblogClient>(fake)};
    QVERIFY(!w.SendToOfficial(QStringLiteral("x"), QString())); // no entry: silently false
    QVERIFY(fake->sent.isEmpty());
    w.AddUser(QStringLiteral("OT"), QStringLiteral("OS=with=equals"));
    QCOMPARE(w.TokenSecret(0), QStringLiteral("OS=with=equals")); // split at the first "="
    // Entry 0 serves the official account and entry 1 the personal one; with one entry added there
    // is nothing yet for SendToTeacher() to use.
    QVERIFY(!w.SendToTeacher(QStringLiteral("x"), QString()));
    // Authorising adds entry 1; authorising again replaces it.
    QVERIFY(w.Authorization(nullptr, nullptr));
    QVERIFY(w.Authorization(nullptr, nullptr));
    // The first call added T1 and the second put T2 in its place, so the count is the entry added
    // by hand plus one.
    QCOMPARE(w.UserCount(), 2);
    QCOMPARE(w.Token(1), QStringLiteral("T2"));
    QVERIFY(w.SendToTeacher(QStringLiteral("p"), QString()));
    QVERIFY(w.SendToOfficial(QStringLiteral("o"), QString()));
    // The refused posts above never reached the client. Each of these two carries the token of its
    // own entry, T2 from entry 1 and OT from entry 0.
    QCOMPARE(fake->sent, (QStringList{QStringLiteral("T2|p"), QStringLiteral("OT|o")}));
    QVERIFY(HasPersonalAccount(QStringLiteral("t"), QStringLiteral("s")));
    QVERIFY(!HasPersonalAccount(QStringLiteral("t"), QStringLiteral(" ")));
    QVERIFY(!HasPersonalAccount(QString(), QStringLiteral("s")));
}

QTEST_MAIN(TestInfoRules)
#include "tst_info_rules.moc"
