// The talk window on real windows against the local service: the partner's
// lines per partner type, sending with either send key (shown once on both
// sides, kept once in each history), the send rules, and a partner outside
// the friend list.
#include "ImTestSupport.h"

#include "core/FriendList.h"
#include "platform/base/IniFile.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QAction>

using namespace kirune;
using namespace imtest;

class TestTalkGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void partnerLines_data();
    void partnerLines();
    void sendKeysShowOnceAndKeepOnce();
    void sendRulesKeepTheText();
    void partnerOutsideTheFriendList();
    void partnerPaneLinkOpensTheExpert();

private:
    TfrmMain *MainAs(const QString &account);
    TfrmTalk *OpenTalk(const QString &partner);

    TLocalService service;
    QTemporaryDir home;
    std::unique_ptr<TfrmMain> main;
    QString mainAccount;
    QStringList boxes;
};

void TestTalkGui::initTestCase()
{
    if (!service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM)))
        QFAIL(qPrintable(QStringLiteral("the local service did not start: ") + QString::fromLocal8Bit(service.output())));
    TPathInfo::SetBinPath(home.path());
    RegisterClientSubsystems();
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return true;
    });
}

void TestTalkGui::cleanupTestCase()
{
    main.reset();
    // Windows closed by the tests are freed before the browser engine goes.
    for (QWidget *w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TDataManage::Instance()->Close(); // before the database layer goes at exit
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("KIRUNE_TEST_SERVICE_LOG"))
        qInfo().noquote() << service.output().right(6000);
    SetMessageBoxHook({});
}

TfrmMain *TestTalkGui::MainAs(const QString &account)
{
    if (main && mainAccount == account) return main.get();
    main.reset();
    main = LoginMain(service.port(), account);
    mainAccount = main ? account : QString();
    return main.get();
}

TfrmTalk *TestTalkGui::OpenTalk(const QString &partner)
{
    ITalkForm *f = main->ShowTalkForm(partner, true);
    return f ? static_cast<TfrmTalk *>(f->Form()) : nullptr;
}

void TestTalkGui::partnerLines_data()
{
    QTest::addColumn<QString>("partner");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<QString>("desc2");
    QTest::addColumn<bool>("risk");
    QTest::addColumn<QString>("page"); // the partner page, a pattern
    QTest::newRow("customer") << "c001" << "张先生 [c001]" << "手机：13900000001" << "" << false << "cw?o?man";
    QTest::newRow("expert") << "e001" << "王专家 [e001]" << "点击专家照片，了解该专家" << "" << true << "e001";
    QTest::newRow("adviser") << "w001" << "财富顾问小李 [w001]" << "我是您的私人财富顾问，真诚为您服务！"
                             << "私人服务热线：13800000004" << false << "guwen";
}

void TestTalkGui::partnerLines()
{
    QFETCH(QString, partner);
    QFETCH(QString, line);
    QVERIFY(MainAs(QStringLiteral("s001")));
    const TMeInfo *rec = main->Client()->Friends().Find(partner);
    QVERIFY2(rec, "the partner is in the staff member's friend list");
    // The partner page is the expert page of the service's host with the web
    // port setting: the same address the room window's expert pane uses.
    TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), 8099);
    TfrmTalk *talk = OpenTalk(partner);
    TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Web"), QStringLiteral("WebPort"));
    QVERIFY(talk);
    QFETCH(QString, page);
    const QRegularExpression address(QStringLiteral("^http://%1:8099/expert/%2\\.html$")
                                         .arg(QRegularExpression::escape(main->Client()->FtpHost()), page));
    QVERIFY2(address.match(talk->PartnerPane()->url().toString()).hasMatch(), qPrintable(talk->PartnerPane()->url().toString()));
    QCOMPARE(talk->findChild<QLabel *>(QStringLiteral("LbUserInfo"))->text(), line);
    QCOMPARE(talk->windowTitle(), QStringLiteral("与 ") + rec->NickName + QStringLiteral(" 交谈中"));
    QCOMPARE(talk->findChild<QGroupBox *>(QStringLiteral("GroupRole"))->title(), UserTypeName(rec->UserType));
    QTEST(talk->findChild<QLabel *>(QStringLiteral("LbDesc"))->text(), "desc");
    QTEST(talk->findChild<QLabel *>(QStringLiteral("LbDesc2"))->text(), "desc2");
    QCOMPARE(talk->findChild<QLabel *>(QStringLiteral("LbMy"))->text(), QStringLiteral("客服小周 [s001]"));
    QVERIFY(talk->PhoneButton()->isVisible()); // staff may switch to a phone message
    QFETCH(bool, risk);
    if (risk) QTRY_VERIFY(talk->MessagePane()->text().contains(QStringLiteral("【风险提示】")));
    else QVERIFY(!talk->MessagePane()->text().contains(QStringLiteral("【风险提示】")));
    // One window per partner: asking again brings the same one.
    QCOMPARE(OpenTalk(partner.toUpper()), talk);
    talk->close();
    QTRY_VERIFY(!main->FindTalkForm(partner));
}

void TestTalkGui::sendKeysShowOnceAndKeepOnce()
{
    QVERIFY(MainAs(QStringLiteral("s001")));
    TPartner c001;
    QVERIFY(c001.Login(service.port(), QStringLiteral("c001")));
    main->Client()->Friends().Update(QStringLiteral("c001"), [](TMeInfo &r) { r.IsOnline = true; });
    TfrmTalk *talk = OpenTalk(QStringLiteral("c001"));
    QVERIFY(talk);
    QVERIFY(!talk->SendKeyIsEnter());
    QVERIFY(!talk->PhoneButton()->isHidden());

    struct {
        bool enterSends;
        QString text;
    } rounds[] = {{false, QStringLiteral("第一条ctrl-enter")}, {true, QStringLiteral("第二条enter")}};
    for (const auto &r : rounds) {
        talk->SetSendKeyIsEnter(r.enterSends);
        talk->MessageInput()->setFocus();
        talk->MessageInput()->insertPlainText(r.text);
        // The other key starts a new line and sends nothing.
        QTest::keyClick(talk->MessageInput(), Qt::Key_Return, r.enterSends ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(talk->MessageInput()->toPlainText(), r.text + QStringLiteral("\n"));
        QTest::keyClick(talk->MessageInput(), Qt::Key_Return, r.enterSends ? Qt::NoModifier : Qt::ControlModifier);
        QCOMPARE(talk->MessageInput()->toPlainText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(PaneCount(talk, r.text), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(PaneCount(c001.Talk, r.text), 1, 20000);
        QCOMPARE(HistoryCount(*TDataManage::Instance(), r.text), 1);
        QCOMPARE(HistoryCount(c001.Store, r.text), 1);
    }
    // Each message arrived once on each side (the second came after the first).
    QCOMPARE(PaneCount(talk, rounds[0].text), 1);
    QCOMPARE(PaneCount(c001.Talk, rounds[0].text), 1);
    QCOMPARE(c001.Received.size(), 2);
    // The partner's window shows who is writing.
    QCOMPARE(c001.Talk->windowTitle(), QStringLiteral("与 客服小周 交谈中"));
    QVERIFY(c001.Talk->PhoneButton()->isHidden()); // a customer cannot send phone messages

    // A message over the service's bound is refused before it is sent, and
    // the text stays in the input. The service told its bound at login.
    QCOMPARE(main->Client()->MaxMessageChars(), 8000);
    TQZOption::SetServiceMaxMessageChars(10);
    const QString longText = QStringLiteral("这条消息超过了服务的长度上限，不能发送");
    talk->MessageInput()->setPlainText(longText);
    boxes.clear();
    QTest::mouseClick(talk->SendButton(), Qt::LeftButton);
    TQZOption::SetServiceMaxMessageChars(main->Client()->MaxMessageChars());
    QCOMPARE(boxes, QStringList{MessageTooLongText()});
    QCOMPARE(talk->MessageInput()->toPlainText(), longText);
    talk->MessageInput()->clear();

    // The choice is kept for the next talk window.
    talk->close();
    QTRY_VERIFY(!main->FindTalkForm(QStringLiteral("c001")));
    talk = OpenTalk(QStringLiteral("c001"));
    QVERIFY(talk->SendKeyIsEnter());
    talk->SetSendKeyIsEnter(false);
    talk->close();
}

void TestTalkGui::sendRulesKeepTheText()
{
    QVERIFY(MainAs(QStringLiteral("s001")));
    // c002 is not logged in.
    const TMeInfo *c002 = main->Client()->Friends().Find(QStringLiteral("c002"));
    QVERIFY(c002 && !c002->IsOnline);
    TfrmTalk *talk = OpenTalk(QStringLiteral("c002"));
    talk->MessageInput()->insertPlainText(QStringLiteral("在吗"));
    boxes.clear();
    QTest::mouseClick(talk->SendButton(), Qt::LeftButton);
    QCOMPARE(boxes, QStringList{QStringLiteral("该用户不在线不能对其发送即时消息，请选择发送短信功能！")});
    QCOMPARE(talk->MessageInput()->toPlainText(), QStringLiteral("在吗"));
    // Blank input: nothing is said, nothing is sent.
    talk->MessageInput()->setPlainText(QStringLiteral("   "));
    boxes.clear();
    QTest::mouseClick(talk->SendButton(), Qt::LeftButton);
    QCOMPARE(boxes, QStringList());
    talk->close();

    // A customer writing to someone who asked not to be disturbed.
    TPartner c001;
    QVERIFY(c001.Login(service.port(), QStringLiteral("c001")));
    auto rec = std::make_unique<TMeInfo>();
    rec->UserId = QStringLiteral("s001");
    rec->NickName = QStringLiteral("客服小周");
    rec->UserType = 3;
    rec->IsOnline = true;
    rec->NoDisturb = true;
    c001.Client.Friends().Add(std::move(rec));
    auto *own = new TfrmTalk(&c001.Client);
    own->SetToUserID(QStringLiteral("s001"));
    own->show();
    own->MessageInput()->insertPlainText(QStringLiteral("打扰一下"));
    boxes.clear();
    QTest::mouseClick(own->SendButton(), Qt::LeftButton);
    QCOMPARE(boxes, QStringList{QStringLiteral("该用户设置了免打扰功能,暂时无法对其发送消息！")});
    QCOMPARE(own->MessageInput()->toPlainText(), QStringLiteral("打扰一下"));
    delete own;
}

void TestTalkGui::partnerOutsideTheFriendList()
{
    QVERIFY(MainAs(QStringLiteral("c002")));
    QVERIFY(!main->Client()->Friends().Find(QStringLiteral("e001")));
    TPartner e001;
    QVERIFY(e001.Login(service.port(), QStringLiteral("e001")));
    TMessageItem m;
    m.ToUser = QStringLiteral("c002");
    m.Content = QStringLiteral("专家来信");
    m.FontString = QStringLiteral("{}");
    m.ImgData = QStringLiteral("{\"imagelist\":[]}");
    e001.Client.SendIMMessage(m);
    QTRY_VERIFY_WITH_TIMEOUT(main->FindTalkForm(QStringLiteral("e001")), 20000);
    auto *talk = static_cast<TfrmTalk *>(main->FindTalkForm(QStringLiteral("e001"))->Form());
    QTRY_COMPARE(PaneCount(talk, QStringLiteral("专家来信")), 1);
    // The sender's fields describe the partner.
    QCOMPARE(talk->windowTitle(), QStringLiteral("与 王专家 交谈中"));
    QCOMPARE(talk->findChild<QLabel *>(QStringLiteral("LbUserInfo"))->text(), QStringLiteral("王专家 [e001]"));
    QCOMPARE(talk->ToUserInfo().UserType, 2);
    // And the customer can answer.
    talk->showNormal();
    talk->MessageInput()->insertPlainText(QStringLiteral("谢谢专家"));
    QTest::keyClick(talk->MessageInput(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(PaneCount(e001.Talk, QStringLiteral("谢谢专家")), 1, 20000);
    QTRY_COMPARE(PaneCount(talk, QStringLiteral("谢谢专家")), 1);
    // A friend list rebuilt (reconnection) leaves the window working on the ID.
    main->Client()->Friends().Clear();
    talk->UpdateUserHead();
    QCOMPARE(talk->ToUserID(), QStringLiteral("e001"));
    talk->close();
}

// A link of the partner's page opens the expert its "operid" item names,
// whatever else the address holds; a link without one opens nothing.
void TestTalkGui::partnerPaneLinkOpensTheExpert()
{
    QVERIFY(MainAs(QStringLiteral("s001")));
    TfrmTalk *talk = OpenTalk(QStringLiteral("e001"));
    QVERIFY(talk);
    QStringList opened;
    const auto saved = ShellRegistry().Actions.value(QStringLiteral("ExpertProfile"));
    ShellRegistry().Actions.insert(QStringLiteral("ExpertProfile"),
                                   [&opened](QWidget *, const QStringList &t) { opened << t.value(0); });
    const QList<QPair<QString, QString>> links{
        {QStringLiteral("http://h:81/ExpertAlerts.aspx?deptId='0001'&operId='e001'"), QStringLiteral("e001")},
        {QStringLiteral("http://h/expert.aspx?operid=e002&page=2"), QStringLiteral("e002")},
        {QStringLiteral("http://h/expert.aspx?id=1&note=operid"), QString()},
    };
    for (const auto &link : links) {
        opened.clear();
        talk->PartnerPane()->OnNewWindow(QUrl(link.first), link.first);
        QCOMPARE(opened, link.second.isEmpty() ? QStringList() : QStringList{link.second});
    }
    ShellRegistry().Actions.insert(QStringLiteral("ExpertProfile"), saved);
    talk->close();
    QTRY_VERIFY(!main->FindTalkForm(QStringLiteral("e001")));
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestTalkGui t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_talk_gui.moc"
