// The main window's rules that need no window, and the remembered-password
// scrambling of earlier installations.
#include "shell/ui/PasswordScramble.h"
#include "shell/ui/ShellRules.h"

#include <QtTest>

using namespace kirune;

class TestShellRules : public QObject {
    Q_OBJECT
private slots:
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambleKnownForm();
    void unscrambleOddLengthFails();
    void groupsPerUserType_data();
    void groupsPerUserType();
    void captions();
    void popupVisibility_data();
    void popupVisibility();
    void stateHints_data();
    void stateHints();
    void greeting_data();
    void greeting();
    void boxContentWithheld();
    void welcomePageEscapesText();
};

void TestShellRules::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");
    QTest::newRow("ascii") << "demo" << "ZentaKiru";
    QTest::newRow("digits and signs") << "p@ss w0rd!" << "ZentaKiru";
    QTest::newRow("empty key") << "abc" << "";
    QTest::newRow("latin-1") << QStringLiteral("caf\u00e9") << "Key";
}

void TestShellRules::scrambleRoundTrip()
{
    QFETCH(QString, password);
    QFETCH(QString, key);
    const QString s = ScramblePassword(password, key);
    QCOMPARE(s.size(), password.size() * 2);
    QString back;
    QVERIFY(UnscramblePassword(s, key, back));
    QCOMPARE(back, password);
}

void TestShellRules::scrambleKnownForm()
{
    // Every key byte in turn equals one exclusive-or with the exclusive-or of
    // all key bytes: "AB" = 0x41 ^ 0x42 = 0x03.
    QCOMPARE(ScramblePassword(QStringLiteral("a"), QStringLiteral("AB")), QStringLiteral("62"));
    QCOMPARE(HexEncode(QStringLiteral("a\u4e2d")), QStringLiteral("614E2D"));
    QCOMPARE(HexDecode(QStringLiteral("616")), QStringLiteral("a`"));
}

void TestShellRules::unscrambleOddLengthFails()
{
    QString out = QStringLiteral("x");
    QVERIFY(!UnscramblePassword(QStringLiteral("ABC"), QStringLiteral("K"), out));
    QVERIFY(out.isEmpty());
}

void TestShellRules::groupsPerUserType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("groups");
    QTest::newRow("customer") << 1 << QList<int>{3};
    QTest::newRow("expert") << 2 << QList<int>{3};
    QTest::newRow("service") << 3 << QList<int>{3, 1, 4, 2};
    QTest::newRow("adviser") << 4 << QList<int>{3, 1};
    QTest::newRow("admin") << 99 << QList<int>{3, 2, 4, 1};
    QTest::newRow("unknown") << 7 << QList<int>{};
}

void TestShellRules::groupsPerUserType()
{
    QFETCH(int, type);
    QFETCH(QList<int>, groups);
    QList<int> got;
    for (const TGroupDef &g : GroupsForUserType(type)) got << g.UserType;
    QCOMPARE(got, groups);
}

void TestShellRules::captions()
{
    QCOMPARE(UserNodeCaption(99, "0101", QStringLiteral("张三"), "c001"), QStringLiteral("(0101)张三[c001]"));
    QCOMPARE(UserNodeCaption(3, "0101", QStringLiteral("张三"), "c001"), QStringLiteral("张三[c001]"));
    QCOMPARE(GroupCaptionWithCounts(QStringLiteral("我的客户[]"), 3, 10), QStringLiteral("我的客户[3/10]"));
    QCOMPARE(GroupCaptionWithCounts(QStringLiteral("我的客户[1/2]"), 0, 2), QStringLiteral("我的客户[0/2]"));
}

void TestShellRules::popupVisibility_data()
{
    QTest::addColumn<int>("sel");
    QTest::addColumn<int>("T");
    QTest::addColumn<int>("U");
    QTest::addColumn<QString>("shown"); // I im, P phone, S share, F force, H history, A adviser, L log
    QTest::newRow("nothing selected") << 0 << 3 << 0 << "";
    QTest::newRow("group, service") << 1 << 3 << 0 << "P";
    QTest::newRow("group, expert") << 1 << 2 << 0 << "";
    QTest::newRow("group, customer") << 1 << 1 << 0 << "";
    QTest::newRow("customer by service") << 2 << 3 << 1 << "IPSFHAL";
    QTest::newRow("expert by admin") << 2 << 99 << 2 << "IPSFHL";
    QTest::newRow("customer by adviser") << 2 << 4 << 1 << "ISHPL";
    QTest::newRow("service by adviser") << 2 << 4 << 3 << "ISH";
    QTest::newRow("customer by expert") << 2 << 2 << 1 << "H";
    QTest::newRow("service by customer") << 2 << 1 << 3 << "ISH";
}

void TestShellRules::popupVisibility()
{
    QFETCH(int, sel);
    QFETCH(int, T);
    QFETCH(int, U);
    QFETCH(QString, shown);
    const TPopupVisibility v = PopupVisibilityFor(TTreeSelection(sel), T, U);
    QCOMPARE(v.SendIm, shown.contains('I'));
    QCOMPARE(v.SendPhone, shown.contains('P'));
    QCOMPARE(v.ViewShare, shown.contains('S'));
    QCOMPARE(v.ForceOffline, shown.contains('F'));
    QCOMPARE(v.ViewHistory, shown.contains('H'));
    QCOMPARE(v.Adviser, shown.contains('A'));
    QCOMPARE(v.LoginLog, shown.contains('L'));
}

void TestShellRules::stateHints_data()
{
    QTest::addColumn<int>("me");
    QTest::addColumn<int>("other");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("hint");
    QTest::newRow("customer: expert online") << 1 << 2 << true << true;
    QTest::newRow("customer: expert offline") << 1 << 2 << false << false;
    QTest::newRow("customer: service online") << 1 << 3 << true << false;
    QTest::newRow("service: customer offline") << 3 << 1 << false << true;
    QTest::newRow("service: adviser online") << 3 << 4 << true << true;
    QTest::newRow("service: service online") << 3 << 3 << true << false;
    QTest::newRow("adviser: customer offline") << 4 << 1 << false << true;
    QTest::newRow("adviser: expert online") << 4 << 2 << true << false;
    QTest::newRow("expert: anyone") << 2 << 1 << true << false;
    QTest::newRow("admin: anyone") << 99 << 2 << true << false;
    QTest::newRow("unknown type") << 8 << 1 << true << false;
}

void TestShellRules::stateHints()
{
    QFETCH(int, me);
    QFETCH(int, other);
    QFETCH(bool, online);
    QFETCH(bool, hint);
    QCOMPARE(WantsStateHint(me, other, online), hint);
}

void TestShellRules::greeting_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("greeting");
    QTest::newRow("0") << "2026-01-02 00:10:00" << QStringLiteral("晚上好");
    QTest::newRow("1") << "2026-01-02 01:00:00" << QStringLiteral("午夜好");
    QTest::newRow("6") << "2026-01-02 06:59:59" << QStringLiteral("午夜好");
    QTest::newRow("7") << "2026-01-02 07:00:00" << QStringLiteral("早上好");
    QTest::newRow("11") << "2026-1-2 11:00:00" << QStringLiteral("早上好");
    QTest::newRow("12") << "2026-01-02 12:00:00" << QStringLiteral("中午好");
    QTest::newRow("14") << "2026-01-02 14:59:00" << QStringLiteral("中午好");
    QTest::newRow("15") << "2026-01-02 15:00:00" << QStringLiteral("下午好");
    QTest::newRow("18") << "2026-01-02 18:30:00" << QStringLiteral("下午好");
    QTest::newRow("19") << "2026-01-02 19:00:00" << QStringLiteral("晚上好");
    QTest::newRow("23") << "2026-01-02 23:00:00" << QStringLiteral("晚上好");
    QTest::newRow("garbage") << "soon" << QStringLiteral("晚上好");
}

void TestShellRules::greeting()
{
    QFETCH(QString, time);
    QFETCH(QString, greeting);
    QCOMPARE(GreetingForServerTime(time), greeting);
}

void TestShellRules::boxContentWithheld()
{
    QCOMPARE(WithholdBoxContent(QStringLiteral("<b>买入</b><span>*代码600000*</span>")),
             QStringLiteral("<b>买入</b><span> 来自百宝箱的一份礼物，欢迎订阅！ </span>"));
}

void TestShellRules::welcomePageEscapesText()
{
    const QString page = BuildWelcomeHtml("c001", QStringLiteral("<b>黄金</b>"), 5, 7, "2026-12-14 20:00:00");
    QVERIFY(page.startsWith(QStringLiteral("<ul style=\"line-height:22px;")));
    QVERIFY(page.contains(QStringLiteral("<li>账号：c001</li>")));
    QVERIFY(page.contains(QStringLiteral("&lt;b&gt;黄金")));
    QVERIFY(page.contains(QStringLiteral("<a href=\"jifen=1\" target=\"_blank\">了解积分计划</a>")));
    QVERIFY(page.endsWith(QStringLiteral("<span style=color:red>2026-12-14 20:00:00</span></li></ul>")));
}

QTEST_APPLESS_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
