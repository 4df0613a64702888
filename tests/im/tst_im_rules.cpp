// Rules of the talk and shared-file windows without windows, and the routing
// of the shared-file answers to the window that asked.
#include "core/Envelope.h"
#include "core/QmvAppClient.h"
#include "im/fileshare/FileShareDispatcher.h"
#include "im/fileshare/FileShareRules.h"
#include "im/talk/TalkRules.h"
#include "platform/base/IniFile.h"
#include "render/Render.h"
#include "settings/PathInfo.h"

#include <QtTest>

using namespace kirune;

namespace {

// Builds the partner record for the view and send tests. The fixed ID and phone matter to the
// expected values: "p001" comes back as the page name of experts and service staff, and the phone
// number in the description lines. The record is online, so a test of refusals has to overwrite
// that flag itself.
TMeInfo Partner(int type, int sex = 0, const QString &phone = QStringLiteral("13800000000"))
{
    TMeInfo p;
    p.UserId = QStringLiteral("p001");
    p.NickName = QStringLiteral("小王");
    p.UserType = type;
    p.Sex = sex;
    p.PhoneNum = phone;
    p.IsOnline = true;
    return p;
}

// A window as the dispatcher sees it: records the answers it gets.
class TAnswers : public QObject, public IFileShareAnswers {
public:
    // Answers in order of arrival, one line each. A bool goes through arg() as a number, so
    // DoAddFileShare(true, 5) is kept as "add 1 5". The tests compare these texts literally, so a
    // change of wording here has to be made in the expected lists too.
    QStringList Got;
    void DoGetFileList(bool ok, const QString &list) override { Got << QStringLiteral("list %1 %2").arg(ok).arg(list); }
    void DoAddFileShare(bool ok, int id) override { Got << QStringLiteral("add %1 %2").arg(ok).arg(id); }
    void DoFileUpEnd(int id) override { Got << QStringLiteral("end %1").arg(id); }
    // Keeps the result only. The info text is left out, so a refused edit reads "edit 0" whichever
    // file it was for.
    void DoEditFileShare(bool ok, const QString &) override { Got << QStringLiteral("edit %1").arg(ok); }
    void DoDelFileShare(bool ok, int id) override { Got << QStringLiteral("del %1 %2").arg(ok).arg(id); }
};

// A list with one row whose "userid" is the owner, which is what the dispatcher goes by when it
// looks for the window. The quotes are plain; a caller that puts the text inside a JSON string
// must escape them first.
QString ListOf(const QString &owner)
{
    return QStringLiteral(R"([{"id":1,"userid":"%1","filename":"a.txt"}])").arg(owner);
}

} // namespace

class TestImRules : public QObject {
    Q_OBJECT
private slots:
    void partnerView_data();
    void partnerView();
    void sendRules_data();
    void sendRules();
    void partnerFromMessage();
    void partnerPageUrl();
    void fileIcons();
    void fileListReading();
    void searchAndAddress();
    void dispatcherRoutesToTheAsker();
};

// "own" is the type of the user who looks, "partnerType" the type of the person shown. The rows
// use 1 for a customer, 2 for an expert, 3 for service staff, 4 for an adviser and 99 for an
// administrator.
void TestImRules::partnerView_data()
{
    QTest::addColumn<int>("own");
    QTest::addColumn<int>("partnerType");
    QTest::addColumn<int>("sex");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<QString>("desc2");
    QTest::addColumn<bool>("risk");
    const QString svc1 = QStringLiteral("Zentavo，真诚为您服务！");
    const QString svc2 = QStringLiteral("让全球每一位投资者都可以方便的获取最满意的专家服务");
    // The same kind of partner seen by two viewers: staff (3) get the customer's phone number, an
    // expert (2) gets an empty line. The page depends on the sex alone, 0 giving "cman" and 1
    // "cwoman".
    QTest::newRow("customer, male, seen by staff") << 3 << 1 << 0 << "cman" << "手机：13800000000" << "" << false;
    QTest::newRow("customer, female, seen by expert") << 2 << 1 << 1 << "cwoman" << "" << "" << false;
    // The page name is the expert's own ID, and this is the one row that expects the risk notice.
    QTest::newRow("expert") << 1 << 2 << 0 << "p001" << "点击专家照片，了解该专家" << "" << true;
    QTest::newRow("service") << 1 << 3 << 0 << "p001" << svc1 << svc2 << false;
    QTest::newRow("adviser") << 1 << 4 << 0 << "guwen" << "我是您的私人财富顾问，真诚为您服务！"
                             << "私人服务热线：13800000000" << false;
    // Same texts as for service staff, but a fixed page name instead of the user's ID.
    QTest::newRow("administrator") << 1 << 99 << 0 << "service" << svc1 << svc2 << false;
    // A type outside the known ones leaves all the texts empty rather than falling back to another
    // type's view.
    QTest::newRow("unknown type") << 1 << 0 << 0 << "" << "" << "" << false;
}

void TestImRules::partnerView()
{
    QFETCH(int, own);
    QFETCH(int, partnerType);
    QFETCH(int, sex);
    const TPartnerView v = PartnerViewOf(own, Partner(partnerType, sex));
    QTEST(v.PageName, "page");
    QTEST(v.Desc, "desc");
    QTEST(v.Desc2, "desc2");
    QTEST(v.RiskNotice, "risk");
    // Not a column, because it follows from the type: the second line is styled for experts alone,
    // even though its text is empty in their row.
    QCOMPARE(v.Desc2Styled, partnerType == 2);
}

void TestImRules::sendRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("own");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("noDisturb");
    QTest::addColumn<int>("result");
    // Spaces and line breaks alone count as an empty message.
    QTest::newRow("blank") << " \n " << 1 << true << false << int(TSendCheck::Empty);
    QTest::newRow("offline") << "hi" << 3 << false << false << int(TSendCheck::Offline);
    QTest::newRow("customer to no-disturb") << "hi" << 1 << true << true << int(TSendCheck::NoDisturb);
    QTest::newRow("expert to no-disturb") << "hi" << 2 << true << true << int(TSendCheck::Ok);
    // Both reasons to refuse hold here, which fixes the order of the checks: the offline answer
    // wins, so the user is pointed to the text message function.
    QTest::newRow("offline before no-disturb") << "hi" << 1 << false << true << int(TSendCheck::Offline);
    QTest::newRow("ok") << "hi" << 1 << true << false << int(TSendCheck::Ok);
}

void TestImRules::sendRules()
{
    QFETCH(QString, text);
    QFETCH(int, own);
    QFETCH(bool, online);
    QFETCH(bool, noDisturb);
    // The partner is an expert in each row; only the two flags set below and the sender's type
    // vary.
    TMeInfo p = Partner(2);
    p.IsOnline = online;
    p.NoDisturb = noDisturb;
    const TSendCheck c = CheckSend(text, own, p);
    QTEST(int(c), "result");
    if (c == TSendCheck::Offline)
        QCOMPARE(SendRefusal(c), QStringLiteral("该用户不在线不能对其发送即时消息，请选择发送短信功能！"));
    if (c == TSendCheck::NoDisturb)
        QCOMPARE(SendRefusal(c), QStringLiteral("该用户设置了免打扰功能,暂时无法对其发送消息！"));
}

void TestImRules::partnerFromMessage()
{
    TMessageItem m;
    m.FromUser = QStringLiteral("e001");
    m.FromNickName = QStringLiteral("李专家");
    m.FromUserType = 2;
    m.ToUser = QStringLiteral("c002");
    m.TouserType = 1;
    // The sender is the partner when the message was sent to this user. The own ID is written in
    // other letter case than in the message.
    const TMeInfo fromPartner = PartnerFromMessage(m, QStringLiteral("C002"));
    QCOMPARE(fromPartner.UserId, QStringLiteral("e001"));
    QCOMPARE(fromPartner.NickName, QStringLiteral("李专家"));
    QCOMPARE(fromPartner.UserType, 2);
    // The message sets neither state, so the partner is taken as reachable. With these values
    // CheckSend() lets a reply through.
    QVERIFY(fromPartner.IsOnline && !fromPartner.NoDisturb);
    // For a message of one's own the recipient is the partner, with the type taken from
    // TouserType.
    const TMeInfo own = PartnerFromMessage(m, QStringLiteral("e001"));
    QCOMPARE(own.UserId, QStringLiteral("c002"));
    QCOMPARE(own.UserType, 1);
    QCOMPARE(UserLine(fromPartner.NickName, fromPartner.UserId), QStringLiteral("李专家 [e001]"));
    QCOMPARE(TalkCaption(QStringLiteral("李专家")), QStringLiteral("与 李专家 交谈中"));
}

void TestImRules::partnerPageUrl()
{
    // One address for an expert's page, built on the host with the web port
    // setting, whatever the picture root of the login answer says.
    QTemporaryDir home;
    // Puts the option file into the temporary folder, so the port written next does not touch real
    // settings.
    TPathInfo::SetBinPath(home.path());
    TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), 8099);
    const struct {
        const char *host, *page, *address;
    } rows[] = {
        {"127.0.0.1", "e001", "http://127.0.0.1:8099/expert/e001.html"},
        {"ftp.example", "guwen", "http://ftp.example:8099/expert/guwen.html"},
        {"http://h:8123", "e001", "http://h:8123/expert/e001.html"}, // a host with its own port keeps it
        {"h", "../../etc/x", "http://h:8099/expert/x.html"},         // an ID cannot lead out of the folder
        {"h", "..\\evil", "http://h:8099/expert/evil.html"},
        {"h", "a b?c#d", "http://h:8099/expert/a%20b%3Fc%23d.html"},  // nor change the address
    };
    // Both functions have to agree on each address. For "../../etc/x" only the part after the last
    // slash survives, giving x.html; a backslash separates in the same way, so "..\evil" becomes
    // evil.html.
    for (const auto &r : rows) {
        QCOMPARE(PartnerPageUrl(QString::fromUtf8(r.host), QString::fromUtf8(r.page)), QString::fromUtf8(r.address));
        QCOMPARE(ExpertPageAddress(QString::fromUtf8(r.host), QString::fromUtf8(r.page)), QString::fromUtf8(r.address));
    }
    TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Web"), QStringLiteral("WebPort"));
}

void TestImRules::fileIcons()
{
    // The extension decides, whatever its letter case, and 10 is the index for names without a
    // known one. In "dir.zip/readme" the dot belongs to the folder, so the result is 10 and not 0.
    const struct {
        const char *name;
        int index;
    } rows[] = {{"a.RAR", 0}, {"a.zip", 0}, {"b.doc", 1}, {"b.wps", 1}, {"c.xls", 2}, {"c.xlsl", 2},
                {"d.htm", 3}, {"d.ASP", 3}, {"e.bat", 4}, {"f.ini", 5}, {"f.inf", 5}, {"g.exe", 6},
                {"g.com", 6}, {"h.txt", 7}, {"i.dll", 8}, {"j.JPEG", 9}, {"j.png", 9}, {"k.xlsx", 10},
                {"noext", 10}, {"dir.zip/readme", 10}};
    for (const auto &r : rows) QCOMPARE(FileTypeImageIndex(QString::fromLatin1(r.name)), r.index);
}

void TestImRules::fileListReading()
{
    const QList<TFileItem> rows = ParseFileList(QStringLiteral(
        R"([{"id":7,"userid":"c001","filename":"C:\\docs\\报告.txt","filesize":5,"savename":"m.txt","date":"2026-12-15 08:00:00","pwd":"","mark":"周报","isok":true,"haspwd":true},)"
        R"({"id":"8","userid":"c001","filename":"b.zip","filesize":"12","pwd":"pw","isok":1}])"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].ID, 7);
    QCOMPARE(rows[0].FileName, QStringLiteral("报告.txt"));
    QVERIFY(FileHasPassword(rows[0]));      // told by "haspwd" without the password
    QCOMPARE(PasswordColumnText(rows[0]), QStringLiteral("是"));
    QCOMPARE(rows[1].ID, 8);
    QCOMPARE(rows[1].FileSize, 12);
    QVERIFY(rows[1].IsOk);
    QCOMPARE(rows[1].Pwd, QStringLiteral("pw"));
    // An object instead of an array, or no text at all, gives an empty list.
    QVERIFY(ParseFileList(QStringLiteral("{}")).isEmpty());
    QVERIFY(ParseFileList(QString()).isEmpty());

    const TFileEditInfo info = ParseEditInfo(QStringLiteral(R"({"fileid":7,"filename":"新.txt","pwd":"","mark":"m"})"));
    QVERIFY(info.Valid);
    QCOMPARE(info.ID, 7);
    QCOMPARE(info.FileName, QStringLiteral("新.txt"));
    // Valid tells a usable answer from JSON of the wrong shape, here an array where an object is
    // expected.
    QVERIFY(!ParseEditInfo(QStringLiteral("[1]")).Valid);
}

void TestImRules::searchAndAddress()
{
    QList<TFileItem> rows;
    for (const char *n : {"Report.TXT", "photo.png", "report-2.zip"}) {
        TFileItem f;
        f.FileName = QString::fromLatin1(n);
        rows << f;
    }
    // Matches anywhere in the name, ignoring case, and keeps the order of the rows: the third row
    // becomes found[1].
    const QList<TFileItem> found = SearchFiles(rows, QStringLiteral("rEPort"));
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[1].FileName, QStringLiteral("report-2.zip"));
    QVERIFY(SearchFiles(rows, QStringLiteral("nothing")).isEmpty());

    // With no password the address carries no "pwd" part at all.
    QCOMPARE(ShareFileUrl(QStringLiteral("http://h:81/ShareFiles/"), QStringLiteral("c001"), QStringLiteral("ab.txt"), QString()),
             QStringLiteral("http://h:81/ShareFiles/c001/ab.txt"));
    // The password is encoded, "&" as %26 and the space as %20; a bare "&" would end the value
    // early.
    QCOMPARE(ShareFileUrl(QStringLiteral("http://h/ShareFiles/"), QStringLiteral("c001"), QStringLiteral("ab.txt"),
                          QStringLiteral("a&b c")),
             QStringLiteral("http://h/ShareFiles/c001/ab.txt?pwd=a%26b%20c"));
    // Names that would change the address are encoded.
    QCOMPARE(ShareFileUrl(QStringLiteral("http://h/S/"), QStringLiteral("../x"), QStringLiteral("a?b"), QString()),
             QStringLiteral("http://h/S/..%2Fx/a%3Fb"));
}

void TestImRules::dispatcherRoutesToTheAsker()
{
    TQmvAppClient client;
    client.SetFileListDelay(0);
    TFileShareDispatcher *d = TFileShareDispatcher::For(&client);
    QCOMPARE(TFileShareDispatcher::For(&client), d); // one per client
    // Hands an answer to the client as if it had come from the service. It is handled within the
    // call, so the results can be compared straight afterwards without an event loop.
    auto answer = [&](int number, const QString &body) { client.Dispatch(BuildEnvelope(number, body)); };
    TAnswers a, b;
    // On the heap, so that it can be destroyed while its request is still pending. Each request
    // names the window twice, as the object and as the receiver of answers.
    auto *gone = new TAnswers;

    // Lists in the order asked; a list with rows goes to the window of its
    // owner, and a request that was never answered is passed over.
    d->GetShareFileList(gone, gone, QStringLiteral("x001"));
    d->GetShareFileList(&a, &a, QStringLiteral("e001"));
    d->GetShareFileList(&b, &b, QStringLiteral("c001"));
    delete gone; // closed before its answer
    answer(CMD_GetFileList, QStringLiteral(R"({"ok":true,"filelist":""})"));        // gone's: nobody gets it
    // "filelist" is a JSON text inside a JSON string, hence the escaped quotes. Its row belongs to
    // c001, so b gets it although a asked earlier.
    answer(CMD_GetFileList, QStringLiteral(R"({"ok":true,"filelist":"%1"})").arg(QString(ListOf("c001")).replace('"', "\\\"")));
    QCOMPARE(a.Got, QStringList());
    QCOMPARE(b.Got.size(), 1);
    QVERIFY(b.Got[0].startsWith(QLatin1String("list 1 [")));
    QCOMPARE(d->PendingLists(), 0); // e001's request, asked before c001's, was dropped

    // Registrations in order; completions, edits and deletions by number.
    TFileItem f;
    f.FileName = QStringLiteral("/tmp/a.txt");
    d->AddFileShare(&a, &a, f);
    d->AddFileShare(&b, &b, f);
    // The answer to a registration does not say who asked, so order decides: number 5 goes to a
    // and 6 to b. From then on the number identifies the window, which is why the completions
    // below may arrive in reverse.
    answer(CMD_AddFileShare, QStringLiteral(R"({"ok":true,"fileid":5})"));
    answer(CMD_AddFileShare, QStringLiteral(R"({"ok":true,"fileid":6})"));
    answer(CMD_FileUpEnd, QStringLiteral(R"({"fileid":6})"));
    answer(CMD_FileUpEnd, QStringLiteral(R"({"fileid":5})"));
    d->EditFileShare(&a, &a, 5, QStringLiteral("n"), QString(), QString());
    d->DelFileShare(&b, &b, 6, QStringLiteral("s"));
    answer(CMD_DelFileShare, QStringLiteral(R"({"ok":true,"fileid":6})"));
    // A refused edit still carries the file number, nested in "fileinfo", and that leads the
    // answer back to a.
    answer(CMD_EditFileShare, QStringLiteral(R"({"ok":false,"fileinfo":"{\"fileid\":5}"})"));
    answer(CMD_DelFileShare, QStringLiteral(R"({"ok":true,"fileid":99})")); // nobody asked
    // Compared whole: a has no "list" entry, since its list request was dropped.
    QCOMPARE(a.Got, (QStringList{QStringLiteral("add 1 5"), QStringLiteral("end 5"), QStringLiteral("edit 0")}));
    // mid(1) skips the list answer checked above.
    QCOMPARE(b.Got.mid(1), (QStringList{QStringLiteral("add 1 6"), QStringLiteral("end 6"), QStringLiteral("del 1 6")}));
    QCOMPARE(d->PendingAdds(), 0);
}

// Runs with a core application only, so no test in this class may create a widget.
QTEST_GUILESS_MAIN(TestImRules)
#include "tst_im_rules.moc"
