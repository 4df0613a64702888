// The main window's rules that need no window, and the remembered-password
// scrambling of earlier installations.
#include "shell/ui/PasswordScramble.h"
#include "shell/ui/KeyedWindows.h"
#include "shell/ui/ShellCommands.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellRules.h"

#include <QSet>
#include <QWidget>

#include <QtTest>

using namespace kirune;

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test itself: it fills a table, and its partner then runs once per row and reads the
// columns with QFETCH. The expected results are literals, so a rule that is changed in the shell
// has to be changed here by hand. The slots share no members; each builds what it needs locally
// and can be run alone by name.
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
    void commandRowsWellFormed();
    void commandVisibility_data();
    void commandVisibility();
    void keyedWindowsForgetClosedWindows();
    void keyedActionsTakeTheirTarget();
};

// The characters in these passwords all lie below 0x100, and the length check in the partner test
// relies on it: such a character becomes two hex digits, so "demo" gives eight. HexEncode writes a
// larger character with four digits, as scrambleKnownForm shows.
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

// Pins the stored form itself, which a round trip cannot do: a change made alike in both
// directions would still round-trip, yet passwords remembered by earlier installations would no
// longer be readable. For "a" the sum is 0x61 ^ 0x03 = 0x62.
void TestShellRules::scrambleKnownForm()
{
    // Every key byte in turn equals one exclusive-or with the exclusive-or of
    // all key bytes: "AB" = 0x41 ^ 0x42 = 0x03.
    QCOMPARE(ScramblePassword(QStringLiteral("a"), QStringLiteral("AB")), QStringLiteral("62"));
    // The width varies by character: "a" takes the two digits 61, the Chinese character the four
    // digits 4E2D, with no separator between them.
    QCOMPARE(HexEncode(QStringLiteral("a\u4e2d")), QStringLiteral("614E2D"));
    // A lone last digit counts as the high half of a byte: 61 gives "a", and the remaining 6 is
    // read as 0x60, the backquote. HexDecode therefore accepts an odd length, while
    // UnscramblePassword refuses it.
    QCOMPARE(HexDecode(QStringLiteral("616")), QStringLiteral("a`"));
}

void TestShellRules::unscrambleOddLengthFails()
{
    // Filled beforehand so that the last check proves something: on failure the function has to
    // clear the caller's string, not leave the old text in it.
    QString out = QStringLiteral("x");
    QVERIFY(!UnscramblePassword(QStringLiteral("ABC"), QStringLiteral("K"), out));
    QVERIFY(out.isEmpty());
}

// The lists are compared in order, so they fix the sequence of the groups as well as the
// selection. Types 3 and 99 both get all of 1 to 4 but arranged differently, and a type without a
// rule gets an empty list.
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
    // The same node is captioned twice with a different first argument: 99 puts the number in
    // front in parentheses, 3 leaves it out. The account in square brackets stays in both.
    QCOMPARE(UserNodeCaption(99, "0101", QStringLiteral("张三"), "c001"), QStringLiteral("(0101)张三[c001]"));
    QCOMPARE(UserNodeCaption(3, "0101", QStringLiteral("张三"), "c001"), QStringLiteral("张三[c001]"));
    // The counts replace whatever stands between the brackets, be it nothing or an earlier pair. A
    // caption can thus be updated repeatedly from its own current text: [1/2] becomes [0/2] and
    // does not grow.
    QCOMPARE(GroupCaptionWithCounts(QStringLiteral("我的客户[]"), 3, 10), QStringLiteral("我的客户[3/10]"));
    QCOMPARE(GroupCaptionWithCounts(QStringLiteral("我的客户[1/2]"), 0, 2), QStringLiteral("我的客户[0/2]"));
}

// The columns sel, T and U go to PopupVisibilityFor in that order. U is 0 in the rows where no
// user node is selected. The order of letters within a string has no meaning.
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
    // Compared with the row above only A is gone: with U = 2 the adviser entry is not offered,
    // even to type 99.
    QTest::newRow("expert by admin") << 2 << 99 << 2 << "IPSFHL";
    QTest::newRow("customer by adviser") << 2 << 4 << 1 << "ISHPL";
    // Differs from the row above in U alone: for 3 instead of 1 the same adviser loses P and L, so
    // the result depends on both types and not just on who is asking.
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
    // A letter that is missing requires the flag to be false, so a row also fails when an entry
    // too many is shown. A new flag needs its own letter and its own comparison here.
    QCOMPARE(v.SendIm, shown.contains('I'));
    QCOMPARE(v.SendPhone, shown.contains('P'));
    QCOMPARE(v.ViewShare, shown.contains('S'));
    QCOMPARE(v.ForceOffline, shown.contains('F'));
    QCOMPARE(v.ViewHistory, shown.contains('H'));
    QCOMPARE(v.Adviser, shown.contains('A'));
    QCOMPARE(v.LoginLog, shown.contains('L'));
}

// A hint depends on three things together: the own type, the other's type and the direction of the
// change. A customer hears of an expert coming online but not of one leaving, whereas types 3 and
// 4 are told when a customer goes offline. Types 2, 99 and an unknown one get no hint in the rows
// given.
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
    // The rows sit on the edges of the hour ranges: 1 to 6, 7 to 11, 12 to 14, 15 to 18, and 19
    // through midnight up to 0:59. Hour 0 thus shares its greeting with 23 and not with 1. Minutes
    // do not count: 06:59:59 is still hour 6.
    QTest::newRow("0") << "2026-01-02 00:10:00" << QStringLiteral("晚上好");
    QTest::newRow("1") << "2026-01-02 01:00:00" << QStringLiteral("午夜好");
    QTest::newRow("6") << "2026-01-02 06:59:59" << QStringLiteral("午夜好");
    QTest::newRow("7") << "2026-01-02 07:00:00" << QStringLiteral("早上好");
    // Month and day without leading zeros move the hour two places to the left, so it cannot be
    // cut out at a fixed position.
    QTest::newRow("11") << "2026-1-2 11:00:00" << QStringLiteral("早上好");
    QTest::newRow("12") << "2026-01-02 12:00:00" << QStringLiteral("中午好");
    QTest::newRow("14") << "2026-01-02 14:59:00" << QStringLiteral("中午好");
    QTest::newRow("15") << "2026-01-02 15:00:00" << QStringLiteral("下午好");
    QTest::newRow("18") << "2026-01-02 18:30:00" << QStringLiteral("下午好");
    QTest::newRow("19") << "2026-01-02 19:00:00" << QStringLiteral("晚上好");
    QTest::newRow("23") << "2026-01-02 23:00:00" << QStringLiteral("晚上好");
    // Text that holds no time gets the evening greeting instead of an error or an empty string.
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
    // The text inside the span is replaced by the invitation to subscribe while the tags and the
    // bold part before it remain, so the reader sees the heading but not the code.
    QCOMPARE(WithholdBoxContent(QStringLiteral("<b>买入</b><span>*代码600000*</span>")),
             QStringLiteral("<b>买入</b><span> 来自百宝箱的一份礼物，欢迎订阅！ </span>"));
}

void TestShellRules::welcomePageEscapesText()
{
    const QString page = BuildWelcomeHtml("c001", QStringLiteral("<b>黄金</b>"), 5, 7, "2026-12-14 20:00:00");
    QVERIFY(page.startsWith(QStringLiteral("<ul style=\"line-height:22px;")));
    QVERIFY(page.contains(QStringLiteral("<li>账号：c001</li>")));
    // The name is passed in with tags of its own and must arrive as text. Unescaped, a name could
    // alter the markup of the page around it.
    QVERIFY(page.contains(QStringLiteral("&lt;b&gt;黄金")));
    QVERIFY(page.contains(QStringLiteral("<a href=\"jifen=1\" target=\"_blank\">了解积分计划</a>")));
    QVERIFY(page.endsWith(QStringLiteral("<span style=color:red>2026-12-14 20:00:00</span></li></ul>")));
}

void TestShellRules::commandRowsWellFormed()
{
    // Names are unique (they name the actions), every parent exists before
    // its items, and every page or action row names its registry key.
    QSet<QString> names, menus;
    // The row must be taken by reference, because the last check in the loop compares addresses:
    // FindShellCommand has to return a pointer into this same table, and a copy would never match.
    for (const TShellCommand &c : ShellCommands()) {
        const QString name = QString::fromLatin1(c.Name);
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        const QString parent = QString::fromLatin1(c.Parent);
        // menus holds just the Menu rows already passed, so a parent is accepted if it is one of
        // the three roots or a menu further up the table. An item placed above its menu fails
        // here, as does one whose parent is not a Menu row.
        QVERIFY2(parent == QLatin1String(kMenuBar) || parent == QLatin1String(kToolBar)
                     || parent == QLatin1String(kTreePopup) || menus.contains(parent),
                 qPrintable(name));
        if (c.Kind == TCommandKind::Menu) menus.insert(name);
        // Dereferencing tests the first character, that is, for text that is not empty. The
        // pointers themselves must not be null, even in a faulty row.
        if (c.Kind == TCommandKind::Page) QVERIFY(*c.Key && *c.PageCaption);
        if (c.Kind == TCommandKind::Action) QVERIFY(*c.Key);
        QCOMPARE(FindShellCommand(name), &c);
    }
}

void TestShellRules::commandVisibility_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("userType"); // 0: before login
    QTest::addColumn<QString>("modules");
    QTest::addColumn<bool>("visible");
    // Registered below: the page "TfrmNews" and the action "TfrmCustomer".
    QTest::newRow("registered page before login") << "btn3" << 0 << "" << true;
    QTest::newRow("page nobody registered") << "btnfengcai" << 0 << "" << false;
    QTest::newRow("hidden in the form") << "ToolButton4" << 0 << "" << false;
    // The module list is split by commas and contains no 0 here, so btn3 is hidden although its
    // page is registered. The same button is visible in the first row, where nothing is filtered
    // before login.
    QTest::newRow("tag 0 without module 0") << "btn3" << 3 << "1,21" << false;
    QTest::newRow("tag 0 with module 0") << "btn3" << 3 << "0" << true;
    QTest::newRow("tool-bar line follows module 0") << "ToolButton6" << 3 << "21" << false;
    QTest::newRow("menu item by its module") << "miCustomer" << 3 << "21" << true;
    QTest::newRow("menu item without its module") << "miCustomer" << 3 << "0" << false;
    // A menu has no module of its own to match here; it follows its items. Module 21 shows
    // miCustomer and with it miCrm, while "0,27" in the next row leaves no item visible and the
    // menu goes too.
    QTest::newRow("CRM shown by its visible item") << "miCrm" << 3 << "21" << true;
    QTest::newRow("CRM hidden without items") << "miCrm" << 3 << "0,27" << false;
    QTest::newRow("administrator not filtered") << "miCustomer" << 99 << "" << true;
    QTest::newRow("menu-bar items not filtered") << "miUpdate" << 3 << "21" << true;
    // For the two system entries the user type decides: 99 sees the notice but not the
    // announcement, although no module filter applies to it.
    QTest::newRow("system notice for staff") << "miSysNotice" << 99 << "" << true;
    QTest::newRow("system notice not for advisers") << "miSysNotice" << 4 << "0" << false;
    QTest::newRow("system announcement not for the administrator") << "miSysAnnounce" << 99 << "" << false;
    QTest::newRow("check items for everyone") << "miOnlineHint" << 1 << "0" << true;
    QTest::newRow("no unregistered modal item") << "miOperator" << 99 << "" << false;
}

void TestShellRules::commandVisibility()
{
    QFETCH(QString, name);
    QFETCH(int, userType);
    QFETCH(QString, modules);
    QFETCH(bool, visible);
    TShellRegistry reg;
    // These two keys are the whole registry, and several rows depend on what is absent from it:
    // btnfengcai and miOperator stay hidden because nothing is registered for them. Adding a key
    // here can change those results.
    reg.ChildPages.insert(QStringLiteral("TfrmNews"), [] { return nullptr; });
    reg.Actions.insert(QStringLiteral("TfrmCustomer"), [](QWidget *) {});
    TCommandContext ctx;
    ctx.UserType = userType;
    ctx.Modules = modules;
    // Before login there is no module list yet, and the administrator is exempt; filtering either
    // with an empty list would hide their commands.
    ctx.FilterModules = userType != 0 && userType != USER_SuperAdmin;
    const TShellCommand *c = FindShellCommand(name);
    // A misspelt name in the table ends the row here instead of dereferencing a null pointer
    // below.
    QVERIFY(c);
    QCOMPARE(CommandVisible(*c, reg, ctx), visible);
}

void TestShellRules::keyedWindowsForgetClosedWindows()
{
    TKeyedWindows<QWidget> windows;
    auto *a = new QWidget;
    auto *b = new QWidget;
    QCOMPARE(windows.Add(QStringLiteral("c001"), a), a);
    // Keys match regardless of case, so this is a second entry under the key of a and not a new
    // key. The older entry stays behind it and comes up again once b is gone.
    windows.Add(QStringLiteral("C001"), b);
    QCOMPARE(windows.Find(QStringLiteral("c001")), b); // the newest under equal keys
    QCOMPARE(windows.Add(QStringLiteral("x"), nullptr), nullptr);
    // A window destroyed without telling anyone is not handed out again.
    delete b;
    QCOMPARE(windows.Find(QStringLiteral("C001")), a);
    // Remove drops the entry but does not delete the window: a still belongs to this test and is
    // deleted at the end. Count 0 also shows that the entry of the destroyed b is not left over.
    windows.Remove(a);
    QVERIFY(!windows.Find(QStringLiteral("c001")));
    QCOMPARE(windows.Count(), 0);
    delete a;
}

// A window of another subsystem is opened by key with its owner and its
// target; a registration that takes only the owner still runs, and an
// unregistered key runs nothing.
void TestShellRules::keyedActionsTakeTheirTarget()
{
    TShellRegistry reg;
    QWidget owner;
    QWidget *gotOwner = nullptr;
    QStringList gotTarget;
    int ownerOnly = 0;
    // The lambdas write to local variables by reference, which works because Run calls them before
    // it returns and the registry does not outlive this function.
    reg.Actions.insert(QStringLiteral("ImHistory"), [&](QWidget *o, const QStringList &t) {
        gotOwner = o;
        gotTarget = t;
    });
    // Adds 1 only if the right owner arrives, so a count of 1 proves both the owner and a single
    // call. The target given to Run is dropped for this form.
    reg.Actions.insert(QStringLiteral("TfrmAbout"), [&](QWidget *o) { ownerOnly += o == &owner; });
    QVERIFY(reg.Run(QStringLiteral("ImHistory"), &owner, {QStringLiteral("c001")}));
    QCOMPARE(gotOwner, &owner);
    QCOMPARE(gotTarget, QStringList{QStringLiteral("c001")});
    QVERIFY(reg.Run(QStringLiteral("TfrmAbout"), &owner, {QStringLiteral("ignored")}));
    QCOMPARE(ownerOnly, 1);
    // Run reports an unknown key through its return value, so the caller can tell that nothing was
    // opened.
    QVERIFY(!reg.Run(QStringLiteral("RoomHistory"), &owner, {QStringLiteral("D1"), QStringLiteral("9")}));
    QVERIFY(reg.HasAction(QStringLiteral("ImHistory")) && !reg.HasAction(QStringLiteral("RoomHistory")));
}

// QWidget objects need a QApplication, which this macro creates in a widgets build before it runs
// the slots.
QTEST_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
