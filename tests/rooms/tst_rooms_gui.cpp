// The room list and room windows on real browser panes against the local
// service with its demo accounts: the list, entering with and without the
// password prompt, presence, send keys, hostile content, instructions and
// the box, notices, kick and black list, assistants, room creation, topic
// and deletion, and the entry time-out.
#include "common/LocalService.h"
#include "RoomsFixture.h"

#include "im/history/store/DataManage.h"
#include "platform/web/HtmlPane.h"
#include "rooms/logic/RoomHistoryWriter.h"
#include "common/WindowLogin.h"
#include "rooms/logic/RoomRules.h"
#include "rooms/logic/RoomText.h"
#include "render/Render.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/InstructionComposer.h"
#include "rooms/ui/LiveLessonPanel.h"
#include "rooms/ui/RoomNoticeEditor.h"
#include "rooms/ui/CreateZhiLin.h"
#include "rooms/ui/RegisterRooms.h"
#include "shell/ui/Shell.h"
#include "platform/base/IniFile.h"
#include "settings/Settings.h"
#include "platform/icons/Icons.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellRules.h"

#include <QAction>
#include <QProcess>
#include <QScopeGuard>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <signal.h>

using namespace kirune;
using namespace kirune::test;

namespace {

bool MemberRow(TfrmChat *chat, const QString &userId)
{
    return chat->HasUser(userId);
}

} // namespace

class TestRoomsGui : public QObject {
    Q_OBJECT
    TLocalService service;
    QTemporaryDir home;
    TDataManage store;
    struct TBox {
        QString text, caption;
    };
    QList<TBox> boxes;
    QList<QPair<QString, QString>> hints;
    QList<QPair<QString, QString>> cmdStrs;
    QList<QPointer<QWidget>> cmdOwners; // the room window each helper came from
    bool boxAnswer = true;

    std::unique_ptr<TRoomUser> login(const QString &id) { return LoginRoomUser(service.port(), id); }
    QStringList boxTexts() const
    {
        QStringList out;
        for (const TBox &b : boxes) out << b.text;
        return out;
    }

private slots:
    void initTestCase()
    {
        if (!service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM)))
            QFAIL(qPrintable(QStringLiteral("the local service did not start: ") + QString::fromLocal8Bit(service.output())));
        TPathInfo::SetBinPath(home.path());
        QDir().mkpath(home.filePath(QStringLiteral("Data")));
        QVERIFY(QFile::copy(QStringLiteral(KIRUNE_SOURCE_DIR "/data/Data/Dict.mdb"), TPathInfo::DictDataFile()));
        TDataManage::SetInstance(&store);
        SetMessageBoxHook([this](const TMessageBoxRequest &r) {
            boxes << TBox{r.Text, r.Caption};
            return boxAnswer;
        });
        Shell().ShowHint = [this](const QString &title, const QString &html) { hints << qMakePair(title, html); };
        Shell().RoomSoundOn = [] { return true; };
        ShellRegistry().Actions.insert(QStringLiteral("TradeInstruction"), [this](QWidget *owner, const QStringList &t) {
            cmdStrs << qMakePair(t.value(0), t.value(1));
            cmdOwners << owner;
        });
        LoginContext().CurModules = QStringLiteral("0,80");
        RegisterRooms(); // a refused room creation reopens the dialog
        TfrmChat::SetEntryTimeoutMs(15000);
    }
    void cleanup() { CancelModalWatchers(); }
    void init()
    {
        boxes.clear();
        hints.clear();
        cmdStrs.clear();
        cmdOwners.clear();
        boxAnswer = true;
    }

    // Every column and hidden value of the demo rooms; the password of a
    // room only for those who may edit it; menus by user type.
    void roomList()
    {
        auto c = login(QStringLiteral("c002"));
        auto s = login(QStringLiteral("s001"));
        QVERIFY(c && s);
        QTreeWidget *list = c->List->RoomListView();
        QCOMPARE(list->columnCount(), 9);
        QStringList headers;
        for (int i = 0; i < 9; ++i) headers << list->headerItem()->text(i);
        QCOMPARE(headers, (QStringList{"频道", "密", "专家课堂名称", "今日主题", "首席专家", "在线", "人数", "总人气", "创建者"}));
        TRoomListRow *vip = c->List->FindRoomItem(2);
        QVERIFY(vip);
        QCOMPARE(vip->text(RC_Pwd), QStringLiteral("是"));
        QCOMPARE(vip->text(RC_Name), QStringLiteral("期货VIP课堂"));
        QCOMPARE(vip->text(RC_Topic), QStringLiteral("铜铝走势分析"));
        QCOMPARE(vip->text(RC_Expert), QStringLiteral("王专家"));
        QCOMPARE(vip->text(RC_Belong), QStringLiteral("上海营业部"));
        QCOMPARE(vip->data(RC_Channel, Qt::UserRole).toString(), QStringLiteral("e001"));
        QCOMPARE(vip->data(RC_Channel, Qt::UserRole + 1).toString(), QString());
        QCOMPARE(vip->data(RC_Channel, Qt::UserRole + 2).toString(), QStringLiteral("0001"));
        QCOMPARE(vip->data(RC_Name, Qt::UserRole).toInt(), 2);
        QCOMPARE(c->List->FindRoomItem(1)->text(RC_Pwd), QStringLiteral("否"));
        QCOMPARE(c->List->FindRoomItem(1)->data(RC_Name, Qt::UserRole).toInt(), 3);
        // Every row shows the product's own picture of its kind; the room
        // with a password carries the lock in its picture.
        for (int id : {1, 2}) {
            TRoomListRow *row = c->List->FindRoomItem(id);
            const int kind = row->data(RC_Name, Qt::UserRole).toInt();
            const QImage shown = row->icon(RC_Channel).pixmap(16, 16).toImage();
            QVERIFY(!shown.isNull());
            QCOMPARE(shown, RoomKindIcon(kind, id == 2).pixmap(16, 16).toImage());
            QCOMPARE(shown == RoomKindIcon(kind).pixmap(16, 16).toImage(), id == 1);
        }
        QCOMPARE(s->List->FindRoomItem(2)->data(RC_Channel, Qt::UserRole + 1).toString(), QStringLiteral("8888"));
        QCOMPARE(c->List->RoomIDToRoomName(2), QStringLiteral("期货VIP课堂"));
        QVERIFY(!c->List->RoomAction(u"mnEditRoom")->isVisible() && !c->List->RoomAction(u"mnCreateRoom")->isVisible());
        QVERIFY(s->List->RoomAction(u"mnEditRoom")->isVisible() && s->List->RoomAction(u"mnDelRoom")->isVisible() && s->List->RoomAction(u"mnCreateRoom")->isVisible());
    }

    // The prompt refuses an empty entry; a wrong password closes the tab
    // with the service's words; the right one lets the customer in.
    void passwordPrompt()
    {
        auto c = login(QStringLiteral("c002"));
        QVERIFY(c);
        OnModal<TfrmAskPassword>([](TfrmAskPassword *d) {
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
            d->EdtPwd->setText(QStringLiteral("1234"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        c->List->EnterRoom(2);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.size() >= 2, 20000);
        QCOMPARE(boxes[0].text, QStringLiteral("请输入密码！"));
        QCOMPARE(boxes[1].text, QStringLiteral("专家课堂密码错误！"));
        QCOMPARE(boxes[1].caption, QStringLiteral("系统提示"));
        QTRY_COMPARE(c->List->RoomTabs()->count(), 1);
        QVERIFY(!c->Room(2));
        OnModal<TfrmAskPassword>([](TfrmAskPassword *d) {
            d->EdtPwd->setText(QStringLiteral("8888"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        // The expert pane's address follows the web port setting.
        TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), 8099);
        QVERIFY(EnterAndWait(*c, 2));
        TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Web"), QStringLiteral("WebPort"));
        QCOMPARE(c->Room(2)->ExpertPane()->url().toString(),
                 QStringLiteral("http://%1:8099/expert/e001.html").arg(c->Client->FtpHost()));
        QCOMPARE(c->List->RoomTabs()->count(), 2);
        // The creator's ID is the tab's tool tip, not the whole page's.
        QCOMPARE(c->List->RoomTabs()->tabToolTip(1), QStringLiteral("e001"));
        QVERIFY(c->List->RoomTabs()->widget(1)->toolTip().isEmpty());
        QTRY_VERIFY(c->Room(2)->Pane(IT_PubMes)->text().contains(QStringLiteral("专家课堂使用指南")));
        QVERIFY(!c->Room(2)->InBox());
        // Entering again only brings the tab forward.
        c->List->RoomTabs()->setCurrentIndex(0);
        c->List->EnterRoom(2);
        QCOMPARE(c->List->RoomTabs()->currentIndex(), 1);
        QCOMPARE(c->List->RoomTabs()->count(), 2);
    }

    // A teaching customer of the room's group enters without the prompt
    // and has the box.
    void teachingAccountEntersWithoutPrompt()
    {
        auto c = login(QStringLiteral("c001"));
        QVERIFY(c);
        bool prompted = false;
        OnModal<TfrmAskPassword>([&prompted](TfrmAskPassword *d) {
            prompted = true;
            d->reject();
        }, 3000);
        QVERIFY(EnterAndWait(*c, 2));
        QVERIFY(!prompted);
        QTRY_VERIFY(c->Room(2)->InBox());
        QCOMPARE(c->List->BoxSubscription(2), 1);
        QCOMPARE(c->List->BoxSubscription(1), -1);
    }

    // Members come and go; the expert's arrival marks the list and the
    // window; Enter and Ctrl+Enter follow the send-key choice.
    // One room message end to end over the encrypted chat port, with the
    // certificate and CA that scripts/make-demo-cert makes for the demo, the
    // clients encrypting as QZOption.ini says.
    void roomMessageOverTls()
    {
        QTemporaryDir certs;
        QProcess make;
        make.start(QStringLiteral("bash"), {QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/make-demo-cert"), certs.path()});
        QVERIFY(make.waitForFinished(60000));
        if (make.exitCode() != 0) QSKIP("scripts/make-demo-cert failed (no openssl?)");
        TLocalService tls;
        QVERIFY2(tls.startTls(QStringLiteral(KIRUNE_SERVICE_PROGRAM), certs.filePath(QStringLiteral("server.pem")),
                              certs.filePath(QStringLiteral("server.key"))),
                 tls.output().constData());
        TIniFile ini(TPathInfo::QZOptionFile());
        ini.WriteInteger(QStringLiteral("Server"), QStringLiteral("Tls"), 1);
        ini.WriteString(QStringLiteral("Server"), QStringLiteral("CaFile"), certs.filePath(QStringLiteral("ca.pem")));
        const auto plainAgain = qScopeGuard([] {
            TIniFile ini(TPathInfo::QZOptionFile());
            ini.DeleteKey(QStringLiteral("Server"), QStringLiteral("Tls"));
            ini.DeleteKey(QStringLiteral("Server"), QStringLiteral("CaFile"));
        });
        const auto fromFile = [] { return TQZOption::Connection(); };
        auto c = LoginRoomUser(tls.tlsPort(), QStringLiteral("c002"), fromFile);
        auto e = LoginRoomUser(tls.tlsPort(), QStringLiteral("e001"), fromFile);
        QVERIFY(c && e);
        QVERIFY(c->Client->QmvClient()->Tls() && e->Client->QmvClient()->Tls());
        QVERIFY(EnterAndWait(*c, 1));
        QVERIFY(EnterAndWait(*e, 1));
        TfrmChat *mine = e->Room(1);
        mine->MessageInput()->insertPlainText(QStringLiteral("加密通道里的一条消息"));
        mine->BtnSendClick();
        QTRY_VERIFY_WITH_TIMEOUT(c->Room(1)->Pane(IT_PubMes)->text().contains(QStringLiteral("加密通道里的一条消息")), 15000);
    }

    void presenceAndSendKeys()
    {
        auto c = login(QStringLiteral("c002"));
        auto e = login(QStringLiteral("e001"));
        QVERIFY(c && e);
        QVERIFY(EnterAndWait(*c, 1));
        TfrmChat *room = c->Room(1);
        QTRY_VERIFY(MemberRow(room, QStringLiteral("c002")));
        QVERIFY(EnterAndWait(*e, 1));
        QTRY_VERIFY(MemberRow(room, QStringLiteral("e001")));
        QCOMPARE(room->OnlineUserCount(), 2);
        QCOMPARE(Part<QGroupBox>(room, "GbUsers")->title(), QStringLiteral("在线用户(2)"));
        QCOMPARE(Part<QGroupBox>(room, "GbExpert")->title(), QStringLiteral("王专家（在线）"));
        QCOMPARE(c->List->FindRoomItem(1)->text(RC_Online), QStringLiteral("是"));
        QTRY_VERIFY(room->Pane(IT_PubMes)->text().contains(QStringLiteral("王专家进来了")));

        TfrmChat *mine = e->Room(1);
        mine->MessageInput()->setFocus();
        mine->MessageInput()->insertPlainText(QStringLiteral("第一行"));
        QTest::keyClick(mine->MessageInput(), Qt::Key_Return);
        QVERIFY(mine->MessageInput()->toPlainText().contains(QLatin1Char('\n')));
        mine->MessageInput()->insertPlainText(QStringLiteral("第二行"));
        QTest::keyClick(mine->MessageInput(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(mine->MessageInput()->toPlainText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(room->Pane(IT_PubMes)->text().contains(QStringLiteral("第一行&nbsp;<br>")), 15000);
        mine->SetSendKeyIsEnter(true);
        mine->MessageInput()->insertPlainText(QStringLiteral("第三行"));
        QTest::keyClick(mine->MessageInput(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(room->Pane(IT_PubMes)->text().contains(QStringLiteral("第三行")), 15000);
        // Clearing the screen empties the page itself; the next line is
        // written into the fresh body.
        room->ClearScreen(HT_PubMes);
        QVERIFY(room->Pane(IT_PubMes)->text().isEmpty());
        mine->MessageInput()->insertPlainText(QStringLiteral("清屏之后"));
        QTest::keyClick(mine->MessageInput(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(room->Pane(IT_PubMes)->text().contains(QStringLiteral("清屏之后")), 15000);
        QString body;
        bool read = false;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            room->Pane(IT_PubMes)->runScript(QStringLiteral("document.body.innerText"), [&](const QVariant &v) {
                body = v.toString();
                read = true;
            });
            QTest::qWait(100);
            return read && body.contains(QStringLiteral("清屏之后"));
        }()), 15000);
        QVERIFY(!body.contains(QStringLiteral("第三行")));
        // An empty input sends nothing.
        const int before = room->Pane(IT_PubMes)->fragments().size();
        mine->BtnSendClick();
        QTest::qWait(500);
        QCOMPARE(room->Pane(IT_PubMes)->fragments().size(), before);
        mine->SetSendKeyIsEnter(false);

        // A message or an instruction over the service's bound is refused
        // before it is sent, and stays in its input.
        TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"), 10);
        const QString longText = QStringLiteral("这条消息超过了服务的长度上限，不能发送");
        mine->MessageInput()->setPlainText(longText);
        mine->BtnSendClick();
        mine->Composer()->SetText(longText);
        mine->Composer()->Send();
        TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"));
        QCOMPARE(boxTexts(), (QStringList{MessageTooLongText(), MessageTooLongText()}));
        QCOMPARE(mine->MessageInput()->toPlainText(), longText);
        QCOMPARE(mine->Composer()->Text(), longText);
        mine->MessageInput()->clear();
        mine->Composer()->SetText(QString());
        // An instruction within the bound whose box notice (the room's name
        // and the memo line around the text) is over it is refused as well:
        // the service would drop that notice unseen.
        const QString shortText = QStringLiteral("铜价看涨");
        const int instruction = TextToHtml(shortText, true).size();
        QVERIFY(BuildBoxNoticeHtml(mine->RoomName(), shortText).size() > instruction);
        TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"), instruction);
        mine->Composer()->SetText(shortText);
        mine->Composer()->Send();
        TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"));
        QCOMPARE(boxTexts(), (QStringList{MessageTooLongText(), MessageTooLongText(), MessageTooLongText()}));
        QCOMPARE(mine->Composer()->Text(), shortText);
        mine->Composer()->SetText(QString());

        // A second entry does not add a second row; leaving removes it.
        const int rows = room->UserCount();
        e->List->CloseTab(1);
        QTRY_VERIFY(!MemberRow(room, QStringLiteral("e001")));
        QCOMPARE(room->UserCount(), rows - 1);
        QCOMPARE(Part<QGroupBox>(room, "GbExpert")->title(), QStringLiteral("王专家（离线）"));
        QCOMPARE(c->List->FindRoomItem(1)->text(RC_Online), QStringLiteral("否"));
    }

    // Content with script from another member is shown inert and stored
    // cleaned.
    void hostileMessageShownInertAndStoredClean()
    {
        store.PrepareHistoryStore(QStringLiteral("c002"));
        auto c = login(QStringLiteral("c002"));
        auto w = login(QStringLiteral("w001"));
        QVERIFY(c && w);
        QVERIFY(EnterAndWait(*c, 1));
        QVERIFY(EnterAndWait(*w, 1));
        TMessageItem m;
        m.RoomID = 1;
        m.Deptid = w->Room(1)->Roomdeptid();
        m.Content = QStringLiteral("<img src=x onerror=alert(1)><script>steal()</script><a href=\"javascript:alert(2)\">看这里</a>你好");
        w->Client->SendMes(m);
        TfrmChat *room = c->Room(1);
        QTRY_VERIFY_WITH_TIMEOUT(room->Pane(IT_PubMes)->text().contains(QStringLiteral("你好")), 15000);
        const QString shown = room->Pane(IT_PubMes)->text();
        QVERIFY(!shown.contains(QStringLiteral("onerror"), Qt::CaseInsensitive));
        QVERIFY(!shown.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!shown.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive));
        QTRY_VERIFY(c->List->HistoryWriter()->Pending() == 0);
        QSqlQuery q(store.GetAdoCon());
        QVERIFY(q.exec(QStringLiteral("select Content from T_RoomMessages where Content like '%你好%'")));
        QVERIFY(q.next());
        const QString stored = q.value(0).toString();
        QVERIFY(!stored.contains(QStringLiteral("onerror"), Qt::CaseInsensitive));
        QVERIFY(!stored.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!stored.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive));
    }

    // The expert formats and sends instructions; a subscriber sees them and
    // they feed the trade helper; a member without the box sees the
    // invitation; the box notice is withheld from him.
    void instructionsAndBox()
    {
        auto e = login(QStringLiteral("e001"));
        auto vip = login(QStringLiteral("c001"));
        auto plain = login(QStringLiteral("c002"));
        QVERIFY(e && vip && plain);
        QVERIFY(EnterAndWait(*e, 2));
        QVERIFY(EnterAndWait(*vip, 2));
        OnModal<TfrmAskPassword>([](TfrmAskPassword *d) {
            d->EdtPwd->setText(QStringLiteral("8888"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        QVERIFY(EnterAndWait(*plain, 2));
        TfrmChat *mine = e->Room(2);
        QVERIFY(mine->Composer()->isVisible());
        QVERIFY(!vip->Room(2)->Composer()->isVisible());
        QVERIFY(Part<QLabel>(vip->Room(2), "FXHint")->isVisible());

        const auto compose = [&](const QString &entry, const QString &stop) {
            OnModal<TfrmCreateZhiLin>([entry, stop](TfrmCreateZhiLin *d) {
                d->dblcGoods->setCurrentIndex(d->dblcGoods->findText(QStringLiteral("CU")));
                d->edGo->setText(entry);
                d->edQuit->setText(stop);
                QTest::keyClick(d->edQuit, Qt::Key_Return);
            });
            mine->Composer()->Format();
        };
        // The subscriber's room is off screen: its tab behind the list page,
        // the whole room list window hidden. The helper opens all the same.
        vip->List->RoomTabs()->setCurrentIndex(0);
        vip->List->hide();
        // Without goods (an empty dictionary) the dialog refuses to make an
        // instruction that would start with ",".
        OnModal<TfrmCreateZhiLin>([](TfrmCreateZhiLin *d) {
            d->LoadGoods(QStringLiteral("/nonexistent/Dict.mdb"));
            d->edGo->setText(QStringLiteral("3500"));
            QTest::keyClick(d->edGo, Qt::Key_Return);
            QVERIFY(d->isVisible() && !d->IsOk());
            d->LoadGoods(TPathInfo::DictDataFile());
            d->edGo->clear();
            QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
        });
        mine->Composer()->Format();
        QCOMPARE(boxTexts(), QStringList{QStringLiteral("请选择交易品种！")});
        QVERIFY(!mine->Composer()->IsFormatted() && mine->Composer()->Text().isEmpty());
        boxes.clear();
        compose(QStringLiteral("3500"), QStringLiteral("3450"));
        QVERIFY(mine->Composer()->IsFormatted());
        QCOMPARE(mine->Composer()->Text(), QStringLiteral("沪铜,仓位:30%,进场点:3500,止损点:3450,多头,开仓"));
        QCOMPARE(mine->HeyueStr(),
                 QStringLiteral("交易品种代码=CU,交易品种=沪铜,交易单位=5吨/手,仓位=30,进场点=3500,止损点=3450,开仓"));
        mine->Composer()->Send();
        QVERIFY(!mine->Composer()->IsFormatted());
        QVERIFY(mine->HeyueStr().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(vip->Room(2)->Pane(IT_ZhiLin)->text().contains(QStringLiteral("多头")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(plain->Room(2)->Pane(IT_ZhiLin)->text().contains(QStringLiteral("订阅专家百宝箱")), 15000);
        QVERIFY(!plain->Room(2)->Pane(IT_ZhiLin)->text().contains(QStringLiteral("沪铜")));
        QTRY_VERIFY(!cmdStrs.isEmpty());
        QVERIFY(cmdStrs.first().first.startsWith(QStringLiteral("交易品种代码=CU")));
        QCOMPARE(cmdStrs.first().second, QStringLiteral("期货VIP课堂"));
        QTRY_VERIFY(cmdOwners.contains(QPointer<QWidget>(vip->Room(2))));
        vip->List->show();

        // The short side, and "清除指令" makes the input editable again.
        compose(QStringLiteral("3450"), QStringLiteral("3500"));
        QVERIFY(mine->Composer()->Text().contains(QStringLiteral(",空头,")));
        mine->Composer()->Clear();
        QVERIFY(mine->Composer()->Text().isEmpty() && !mine->Composer()->IsFormatted());

        // The box notice: the subscriber reads the instruction, the other
        // member only the gift line, the expert no popup.
        const auto boxPopup = [](const TRoomUser &u) {
            for (const auto &h : u.Hints)
                if (h.first == QStringLiteral("Zentavo专家百宝箱")) return h.second;
            return QString();
        };
        QTRY_VERIFY(!boxPopup(*vip).isEmpty() && !boxPopup(*plain).isEmpty());
        QVERIFY(boxPopup(*vip).contains(QStringLiteral("沪铜,仓位:30%")));
        const QString withheld = boxPopup(*plain);
        QVERIFY(!withheld.contains(QStringLiteral("沪铜")));
        QVERIFY(withheld.contains(QStringLiteral("来自百宝箱的一份礼物，欢迎订阅！")));
        QVERIFY(withheld.contains(QStringLiteral("期货VIP课堂")));
        QVERIFY(boxPopup(*e).isEmpty());

        // The box button for a member without the box.
        plain->Room(2)->BtnBoxClick();
        QVERIFY(boxTexts().contains(QStringLiteral("对不起，您还未订购期货VIP课堂的专家百宝箱服务，请进行订购！")));
    }

    // A room notice reaches the room's own notice pane only; an empty
    // notice, or one whose HTML is over the service's bound, is refused.
    void notices()
    {
        auto s = login(QStringLiteral("s001"));
        auto c = login(QStringLiteral("c001"));
        QVERIFY(s && c);
        QVERIFY(EnterAndWait(*s, 1));
        QVERIFY(EnterAndWait(*c, 1));
        QVERIFY(EnterAndWait(*c, 2));
        TfrmChat *staff = s->Room(1);
        QVERIFY(staff->NoticeEditor()->isVisible());
        staff->NoticeEditor()->Send();
        QCOMPARE(boxTexts(), QStringList{QStringLiteral("请输入公告内容！")});
        // Short as typed, but its HTML (font style, escapes) is over the bound.
        TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"), 60);
        staff->NoticeEditor()->SetText(QStringLiteral("今晚八点<直播>"));
        staff->NoticeEditor()->Send();
        TIniFile(TPathInfo::QZOptionFile()).DeleteKey(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"));
        QCOMPARE(boxTexts(), (QStringList{QStringLiteral("请输入公告内容！"), MessageTooLongText()}));
        QCOMPARE(staff->NoticeEditor()->Text(), QStringLiteral("今晚八点<直播>"));
        staff->NoticeEditor()->Send();
        QTRY_VERIFY_WITH_TIMEOUT(c->Room(1)->NoticeText().contains(QStringLiteral("今晚八点&lt;直播&gt;")), 15000);
        QVERIFY(!c->Room(2)->NoticeText().contains(QStringLiteral("今晚八点")));
        QFile file(TPathInfo::RoomNoticeFile(QStringLiteral("c001"), 1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromLocal8Bit(file.readAll()).size() > 0);
        QTRY_VERIFY(c->Room(1)->Pane(IT_Notice)->url().toLocalFile().endsWith(QStringLiteral("RoomNotice_1.html")));
    }

    // Staff kick a customer: his window closes with a warning, the black
    // list keeps him out; unticking him in the list dialog lets him in.
    void kickAndBlackList()
    {
        auto s = login(QStringLiteral("s001"));
        auto c = login(QStringLiteral("c002"));
        QVERIFY(s && c);
        QVERIFY(EnterAndWait(*s, 1));
        QVERIFY(EnterAndWait(*c, 1));
        TfrmChat *staff = s->Room(1);
        QTRY_VERIFY(MemberRow(staff, QStringLiteral("c002")));
        staff->SelectUser(QStringLiteral("c002"));
        staff->RunMemberAction(QStringLiteral("Kick"));
        QTRY_VERIFY_WITH_TIMEOUT(!c->Room(1), 15000);
        QTRY_VERIFY(!hints.isEmpty());
        QCOMPARE(hints.first().first, QStringLiteral("警告"));
        QVERIFY(hints.first().second.contains(QStringLiteral("您被请出了专家课堂【股票直播间】！")));
        QTRY_VERIFY(IsInList(c->List->FindRoomItem(1)->Room()->BackList, QStringLiteral("c002")));
        QTRY_VERIFY(IsInList(staff->BackList(), QStringLiteral("c002")));
        c->List->EnterRoom(1);
        QVERIFY(boxTexts().contains(QStringLiteral("您已经被加入该专家课堂的黑名单了！")));
        QVERIFY(!c->Room(1));

        OnModal<TfrmUserList>([](TfrmUserList *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("黑名单列表"));
            QCOMPARE(d->CheckList->count(), 1);
            d->CheckList->item(0)->setCheckState(Qt::Unchecked);
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        staff->RunMemberAction(QStringLiteral("BlackList"));
        QTRY_VERIFY_WITH_TIMEOUT(!IsInList(c->List->FindRoomItem(1)->Room()->BackList, QStringLiteral("c002")), 15000);
        QCOMPARE(c->List->FindRoomItem(1)->Room()->BackList, QStringLiteral("|"));
        QVERIFY(EnterAndWait(*c, 1));
    }

    // The expert makes an adviser assistant; the adviser is told, and after
    // entering again sets the topic with the "主题" button.
    void assistantAndTopic()
    {
        auto e = login(QStringLiteral("e001"));
        auto w = login(QStringLiteral("w001"));
        auto c = login(QStringLiteral("c002"));
        QVERIFY(e && w && c);
        QVERIFY(EnterAndWait(*e, 1));
        QVERIFY(EnterAndWait(*w, 1));
        QVERIFY(EnterAndWait(*c, 1));
        TfrmChat *mine = e->Room(1);
        QTRY_VERIFY(MemberRow(mine, QStringLiteral("w001")) && MemberRow(mine, QStringLiteral("c002")));
        QVERIFY(!Part<QPushButton>(w->Room(1), "BtnTopic")->isVisible());
        // A customer is not offered as an assistant, and the service agrees.
        mine->SelectUser(QStringLiteral("c002"));
        mine->ShowMemberMenu(QPoint(10, 10));
        QVERIFY(!Part<QAction>(mine, "miSetAssistant")->isVisible() && Part<QAction>(mine, "miKick")->isVisible());
        Part<QMenu>(mine, "PopupUser")->close();
        mine->RunMemberAction(QStringLiteral("SetAssistant"));
        mine->SelectUser(QStringLiteral("w001"));
        mine->ShowMemberMenu(QPoint(10, 10));
        QVERIFY(Part<QAction>(mine, "miSetAssistant")->isVisible());
        Part<QMenu>(mine, "PopupUser")->close();
        mine->RunMemberAction(QStringLiteral("SetAssistant"));
        QTRY_VERIFY_WITH_TIMEOUT(!hints.isEmpty(), 15000);
        QCOMPARE(hints.first().first, QStringLiteral("温馨提醒"));
        QVERIFY(hints.first().second.contains(QStringLiteral("重新进入该房间即可使用助理权限")));
        QTRY_COMPARE(mine->AssistantList(), QStringLiteral("|w001|"));
        QVERIFY(!IsInList(c->List->FindRoomItem(1)->Room()->AssistantList, QStringLiteral("c002")));
        // The user's own row offers neither.
        mine->SelectUser(QStringLiteral("e001"));
        mine->ShowMemberMenu(QPoint(10, 10));
        QVERIFY(!Part<QAction>(mine, "miSetAssistant")->isVisible() && !Part<QAction>(mine, "miKick")->isVisible());
        Part<QMenu>(mine, "PopupUser")->close();

        w->List->CloseTab(1);
        QVERIFY(EnterAndWait(*w, 1));
        QVERIFY(Part<QPushButton>(w->Room(1), "BtnTopic")->isVisible());
        OnModal<TfrmCreateRoom>([](TfrmCreateRoom *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("设置今日主题"));
            QVERIFY(d->EdtName->isReadOnly());
            d->MmoMark->setPlainText(QStringLiteral("助理定的主题"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        w->Room(1)->BtnTopicClick();
        QTRY_COMPARE_WITH_TIMEOUT(c->Room(1)->Topic(), QStringLiteral("助理定的主题"), 15000);
        QTRY_COMPARE(c->List->FindRoomItem(1)->text(RC_Topic), QStringLiteral("助理定的主题"));

        // Unticking the assistant in the list dialog takes him away.
        OnModal<TfrmUserList>([](TfrmUserList *d) {
            d->CheckList->item(0)->setCheckState(Qt::Unchecked);
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        mine->RunMemberAction(QStringLiteral("Assistants"));
        QTRY_COMPARE_WITH_TIMEOUT(mine->AssistantList(), QStringLiteral("|"), 15000);
    }

    // The administrator creates a room: refused first (unknown expert), the
    // dialog comes back with the input, then accepted; edited; deleted.
    void createEditDelete()
    {
        auto a = login(QStringLiteral("a001"));
        auto c = login(QStringLiteral("c002"));
        QVERIFY(a && c);
        int step = 0;
        OnModal<TfrmAdminCreateRoom>([&step](TfrmAdminCreateRoom *d) {
            ++step;
            QVERIFY(d->EdtDeptId->isVisible() && !d->EdtDeptId->isReadOnly());
            d->EdtName->clear();
            QTest::mouseClick(d->BtnOk, Qt::LeftButton); // refused: no name
            d->EdtName->setText(QStringLiteral("外汇X课堂"));
            d->EdtCreateUserName->setText(QStringLiteral("nobody"));
            d->EdtDeptId->setText(QStringLiteral("0001"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        a->List->CreateRoom();
        QCOMPARE(step, 1);
        QVERIFY(boxTexts().contains(QStringLiteral("互动区名称不能为空！")));
        // The service refuses; the dialog comes back with the input.
        OnModal<TfrmAdminCreateRoom>([&step](TfrmAdminCreateRoom *d) {
            ++step;
            QCOMPARE(d->EdtName->text(), QStringLiteral("外汇X课堂"));
            d->EdtCreateUserName->setText(QStringLiteral("E001"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        QTRY_COMPARE_WITH_TIMEOUT(step, 2, 15000);
        QTRY_VERIFY(std::any_of(boxes.begin(), boxes.end(), [](const TBox &b) { return b.caption == QStringLiteral("错误"); }));
        QTRY_COMPARE_WITH_TIMEOUT(c->List->RoomListView()->topLevelItemCount(), 3, 15000);
        TRoomListRow *row = nullptr;
        for (int i = 0; i < 3; ++i) {
            auto *r = static_cast<TRoomListRow *>(c->List->RoomListView()->topLevelItem(i));
            if (r->text(RC_Name) == QStringLiteral("外汇X课堂")) row = r;
        }
        QVERIFY(row);
        const int roomId = row->Room()->RoomID;
        QCOMPARE(row->data(RC_Name, Qt::UserRole).toInt(), 0);

        OnModal<TfrmAdminCreateRoom>([](TfrmAdminCreateRoom *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("编辑互动区"));
            QVERIFY(d->EdtDeptId->isReadOnly());
            d->MmoMark->setPlainText(QStringLiteral("新的主题"));
            d->EdtPwd->setText(QStringLiteral("1234"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        a->List->EditRoom(roomId, false);
        QTRY_COMPARE_WITH_TIMEOUT(c->List->FindRoomItem(roomId)->text(RC_Topic), QStringLiteral("新的主题"), 15000);
        QCOMPARE(c->List->FindRoomItem(roomId)->text(RC_Pwd), QStringLiteral("是"));

        // A customer's entry into a room being deleted while the prompt is open.
        OnModal<TfrmAskPassword>([&](TfrmAskPassword *d) {
            a->List->RoomListView()->setCurrentItem(a->List->FindRoomItem(roomId));
            a->List->DeleteSelectedRoom();
            QTRY_VERIFY_WITH_TIMEOUT(!c->List->FindRoomItem(roomId), 15000);
            d->EdtPwd->setText(QStringLiteral("1234"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        c->List->EnterRoom(roomId);
        QVERIFY(!c->Room(roomId));
        QCOMPARE(c->List->RoomTabs()->count(), 1);
        QVERIFY(boxTexts().contains(QStringLiteral("确定要删除专家课堂[外汇X课堂]吗？")));
        QTRY_VERIFY(boxTexts().contains(QStringLiteral("删除房间成功！")));
        QVERIFY(!a->List->FindRoomItem(roomId));
    }

    // A room with a lesson on starts the lesson program with the room's
    // parameters; the window answers its message 3026 and ends the program
    // when it closes. A program that cannot start is reported.
    void liveLesson()
    {
        auto c = login(QStringLiteral("c002"));
        QVERIFY(c);
        const QString record = home.filePath(QStringLiteral("lesson.txt"));
        qputenv("KIRUNE_LESSON_RECORD", record.toLocal8Bit());
        TIniFile ini(TPathInfo::QZOptionFile());
        ini.WriteString(QStringLiteral("Programs"), QStringLiteral("LiveLesson"), QStringLiteral(KIRUNE_LESSON_STANDIN));
        TRoomItem room = *c->List->FindRoomItem(1)->Room();
        const qint64 now = LocalEpochSeconds(QDateTime::currentDateTime());
        room.SVBeginTime = quint32(now - 60);
        room.SVEndTime = quint32(now + 3600);
        c->List->ShowNewChatRoom(room);
        TfrmChat *chat = c->Room(1);
        QVERIFY(chat && chat->LessonRunning() && Part<QWidget>(chat, "PanelSV")->isVisible());
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            QFile f(record);
            if (!f.open(QIODevice::ReadOnly)) return false;
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return lines.size() >= 3;
        }()), 20000);
        const QStringList param = lines[1].split(QLatin1Char('|'));
        QCOMPARE(param.size(), 7);
        QCOMPARE(param.mid(0, 5), (QStringList{"127.0.0.1", "6789", "c002", c->Me()->NickName.trimmed(), "0"}));
        QCOMPARE(param[5], QString::number(quintptr(Part<QWidget>(chat, "PanelSV")->winId())));
        QCOMPARE(param[6], QString::number(quintptr(chat->winId())));
        QCOMPARE(lines[2], QStringLiteral("3026 0 0"));
        const pid_t pid = pid_t(lines[0].toLongLong());
        QVERIFY(::kill(pid, 0) == 0);
        c->List->LeaveRoom(1);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);

        ini.WriteString(QStringLiteral("Programs"), QStringLiteral("LiveLesson"), home.filePath(QStringLiteral("missing-lesson")));
        c->List->ShowNewChatRoom(room);
        QTRY_VERIFY_WITH_TIMEOUT(boxTexts().contains(QStringLiteral("调用语音屏幕教学插件失败！")), 10000);
        QVERIFY(!Part<QWidget>(c->Room(1), "PanelSV")->isVisible() && !c->Room(1)->LessonRunning());
        c->List->LeaveRoom(1);
        // Entering again fails again, without a second box in the same run.
        QTRY_VERIFY(!c->Room(1));
        c->List->ShowNewChatRoom(room);
        QVERIFY(c->Room(1) && c->Room(1)->LessonRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!c->Room(1)->LessonRunning(), 10000);
        QCOMPARE(boxTexts().count(QStringLiteral("调用语音屏幕教学插件失败！")), 1);
        c->List->LeaveRoom(1);
        ini.DeleteKey(QStringLiteral("Programs"), QStringLiteral("LiveLesson"));
    }

    // A room window without an entry answer closes with a message.
    void entryTimesOut()
    {
        auto c = login(QStringLiteral("c002"));
        QVERIFY(c);
        TfrmChat::SetEntryTimeoutMs(1500);
        const TRoomItem room = *c->List->FindRoomItem(1)->Room();
        c->List->ShowNewChatRoom(room); // no entry request: no answer comes
        QVERIFY(c->Room(1) && !c->Room(1)->IsEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!c->Room(1), 10000);
        TfrmChat::SetEntryTimeoutMs(15000);
        QCOMPARE(c->List->RoomTabs()->count(), 1);
        QVERIFY(boxTexts().join(QString()).contains(QStringLiteral("超时")));
    }
    // The real main window with the rooms registered: the room list page
    // opens after the login, and a box notice of a room the user has not
    // subscribed is shown withheld.
    void mainWindowIntegration()
    {
        RegisterRooms();
        ResetShell(); // the hooks point at the real main window again
        SetSecretStore(std::make_unique<TMemorySecretStore>(true));
        QList<QPair<QString, QString>> popups;
        SetShellHintObserver([&popups](const QString &title, const QString &html) { popups << qMakePair(title, html); });
        TfrmMain main;
        QVERIFY(kirune::test::LoginThroughWindow(main, service.port(), QStringLiteral("c002")));
        main.show();
        QVERIFY(main.RoomList());
        auto *list = main.findChild<TfrmChatMain *>();
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->RoomListView()->topLevelItemCount(), 2, 20000);
        QTRY_VERIFY(!main.Client()->MeInfo()->NickName.isEmpty());
        OnModal<TfrmAskPassword>([](TfrmAskPassword *d) {
            d->EdtPwd->setText(QStringLiteral("8888"));
            QTest::mouseClick(d->BtnOk, Qt::LeftButton);
        });
        list->EnterRoom(2);
        QTRY_VERIFY_WITH_TIMEOUT(list->FindRoomForm(2) && list->FindRoomForm(2)->IsEnabled(), 20000);
        QTRY_COMPARE(list->BoxSubscription(2), 0);
        auto e = login(QStringLiteral("e001"));
        QVERIFY(e);
        e->Client->OnRecNotice = nullptr; // only the main window's popups are watched here
        QVERIFY(EnterAndWait(*e, 2));
        e->Room(2)->Composer()->SetText(QStringLiteral("沪铜3500多单"));
        e->Room(2)->Composer()->Send();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(popups.begin(), popups.end(),
                                             [](const auto &p) { return p.first == QStringLiteral("Zentavo专家百宝箱"); }),
                                 20000);
        for (const auto &p : popups)
            if (p.first == QStringLiteral("Zentavo专家百宝箱")) {
                QVERIFY(!p.second.contains(QStringLiteral("沪铜")));
                QVERIFY(p.second.contains(QStringLiteral("来自百宝箱的一份礼物，欢迎订阅！")));
            }
        QTRY_VERIFY_WITH_TIMEOUT(list->FindRoomForm(2)->Pane(IT_ZhiLin)->text().contains(QStringLiteral("订阅专家百宝箱")), 20000);

        // A line of a room draws attention to the main window's first tab
        // while another page is shown; showing that tab takes it away.
        auto *pages = main.findChild<QTabWidget *>(QStringLiteral("MainPageControl"));
        QVERIFY(pages);
        if (pages->count() < 2) pages->addTab(new QWidget, QStringLiteral("其他页面"));
        pages->setCurrentIndex(1);
        QVERIFY(pages->currentIndex() != 0);
        const QColor highlight = main.palette().color(QPalette::Highlight);
        e->Room(2)->MessageInput()->setPlainText(QStringLiteral("大家好"));
        e->Room(2)->BtnSendClick();
        QTRY_COMPARE_WITH_TIMEOUT(pages->tabBar()->tabTextColor(0), highlight, 20000);
        pages->setCurrentIndex(0);
        QVERIFY(pages->tabBar()->tabTextColor(0) != highlight);
        SetShellHintObserver({});
    }

};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestRoomsGui t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_rooms_gui.moc"
