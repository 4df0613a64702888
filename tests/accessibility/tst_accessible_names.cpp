// Every input field and every button of the client's windows has a name a
// screen reader can say: the login and main windows, the room list and a
// room window, a talk and a shared-file window, the dialogs they open (the
// room password, the instruction form, the shared file's upload, edit and
// password dialogs), the staff's notice and force-offline dialogs, every
// window the shell's registry opens (pages and actions) and the back
// office's forms. The test walks each window's accessibility tree and lists
// every unnamed control; it knows which windows it must have seen, waits for
// each, and fails on one that never came. A message received in a room can
// be read out from the room's message pane.
#include "common/BoFixture.h"
#include "common/WindowLogin.h"

#include "app/subsystems/Subsystems.h"
#include "backoffice/ui/BoUi.h"
#include "backoffice/ui/CustomerWindow.h"
#include "backoffice/ui/ExpertWindow.h"
#include "backoffice/ui/GoodsPicker.h"
#include "backoffice/ui/LogWindows.h"
#include "backoffice/ui/OperatorWindow.h"
#include "core/FriendList.h"
#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/CreateZhiLin.h"
#include "im/fileshare/FileShareDialogs.h"
#include "im/fileshare/FileShareForm.h"
#include "platform/web/HtmlPane.h"
#include "shell/notices/NoticeDialogs.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellRegistry.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using namespace kirune;
using namespace kirune::test;

namespace {

bool IsInput(QAccessible::Role r)
{
    switch (r) {
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton: return true;
    default: return false;
    }
}

QString RoleName(QAccessible::Role r)
{
    switch (r) {
    case QAccessible::EditableText: return QStringLiteral("EditableText");
    case QAccessible::ComboBox: return QStringLiteral("ComboBox");
    case QAccessible::SpinBox: return QStringLiteral("SpinBox");
    case QAccessible::PushButton: return QStringLiteral("PushButton");
    case QAccessible::ButtonMenu: return QStringLiteral("ButtonMenu");
    case QAccessible::ButtonDropDown: return QStringLiteral("ButtonDropDown");
    case QAccessible::CheckBox: return QStringLiteral("CheckBox");
    case QAccessible::RadioButton: return QStringLiteral("RadioButton");
    default: return QString::number(int(r));
    }
}

// Where a control sits: object names from the window down.
QString PathOf(QObject *o)
{
    QStringList parts;
    for (; o; o = o->parent()) {
        QString n = o->objectName();
        if (n.isEmpty()) {
            // Unnamed siblings of one class are told apart by their place.
            n = QString::fromLatin1(o->metaObject()->className());
            if (o->parent()) {
                int k = 0;
                for (QObject *c : o->parent()->children()) {
                    if (c == o) break;
                    k += c->objectName().isEmpty() && c->metaObject() == o->metaObject();
                }
                if (k > 0) n += QStringLiteral("#%1").arg(k + 1);
            }
        }
        parts.prepend(n);
        if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow()) break;
    }
    return parts.join(QLatin1Char('/'));
}

bool InsideWebView(QObject *o)
{
    for (; o; o = o->parent())
        if (o->inherits("QWebEngineView")) return true;
    return false;
}

bool IsButton(QAccessible::Role r)
{
    return r == QAccessible::PushButton || r == QAccessible::ButtonMenu || r == QAccessible::ButtonDropDown
           || r == QAccessible::ButtonDropGrid || r == QAccessible::CheckBox || r == QAccessible::RadioButton;
}

// A field is named by its own accessible name or by the label it is the
// buddy of; not by the title of the group it sits in or by its content,
// which the toolkit would otherwise read out in its place.
bool HasOwnName(QWidget *w)
{
    if (!w->accessibleName().trimmed().isEmpty()) return true;
    const QList<QLabel *> labels = w->window()->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [w](QLabel *l) { return l->buddy() == w && !l->text().trimmed().isEmpty(); });
}

// A control a user types into or presses that has no name: a button without
// text or name, a field without a name or label. The line edit inside a
// named combo box speaks for the box.
bool Unnamed(QAccessibleInterface *iface)
{
    QObject *o = iface->object();
    if (!o || !o->isWidgetType() || !IsInput(iface->role())) return false;
    // The toolkit's own parts of a control (a tool bar's overflow button, a
    // grid's corner, a line edit's clear button, a spin box's editor) are not
    // ours to name.
    if (o->objectName().startsWith(QLatin1String("qt_")) || o->inherits("QTableCornerButton")
        || o->inherits("QLineEditIconButton"))
        return false;
    auto *w = static_cast<QWidget *>(o);
    if (IsButton(iface->role())) return iface->text(QAccessible::Name).trimmed().isEmpty();
    auto *combo = qobject_cast<QComboBox *>(w->parentWidget());
    if (combo && HasOwnName(combo)) return false;
    return !HasOwnName(w);
}

void Walk(QAccessibleInterface *iface, QStringList &unnamed, QSet<QObject *> &seen, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64) return;
    QObject *o = iface->object();
    if (o) {
        if (seen.contains(o)) return;
        seen.insert(o);
        // Web pages are documents with their own accessibility; the service writes them.
        if (InsideWebView(o)) return;
    }
    if (Unnamed(iface)) unnamed << RoleName(iface->role()) + QLatin1Char(' ') + PathOf(o);
    for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), unnamed, seen, depth + 1);
}

// The unnamed inputs and buttons of a window: its accessibility tree, then
// the widgets the tree leaves out at the moment (pages and tabs not shown).
QStringList UnnamedControls(QWidget *window)
{
    QStringList unnamed;
    QSet<QObject *> seen;
    Walk(QAccessible::queryAccessibleInterface(window), unnamed, seen);
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (seen.contains(w) || InsideWebView(w)) continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (iface && Unnamed(iface)) unnamed << RoleName(iface->role()) + QLatin1Char(' ') + PathOf(w);
    }
    unnamed.removeDuplicates();
    return unnamed;
}

} // namespace

class TestAccessibleNames : public QObject {
    Q_OBJECT

    TBoFixture F;
    QTemporaryDir m_home;
    // window -> its unnamed controls
    QMap<QString, QStringList> m_found;
    // What was checked, and what was expected and never came.
    QStringList m_visited;
    QStringList m_missing;
    int m_messages = 0;

    void check(const QString &what, QWidget *w)
    {
        if (!w) {
            m_missing << what;
            return;
        }
        qInfo().noquote() << "checked:" << what;
        m_visited << what;
        const QStringList unnamed = UnnamedControls(w);
        if (!unnamed.isEmpty()) m_found[what] << unnamed;
    }
    // Checks and closes every top-level window that appeared since `before`.
    void checkNewWindows(const QString &what, const QSet<QWidget *> &before)
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (before.contains(w) || !w->isVisible()) continue;
            check(what + QLatin1Char(' ') + w->metaObject()->className(), w);
            if (auto *d = qobject_cast<QDialog *>(w)) d->reject();
            else w->close();
        }
    }
    QSet<QWidget *> visibleWindows() const
    {
        QSet<QWidget *> s;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible()) s.insert(w);
        return s;
    }
    // Runs a registered action; see runOpening.
    void runAction(const QString &key, const QString &expected, const QStringList &target, QWidget *owner)
    {
        runOpening(key, expected, [&] { ShellRegistry().Run(key, owner, target); });
    }
    // Opens what `open` opens and waits (with a generous bound) for the
    // `expected` window: a class name, "message" for a message alone, or
    // empty for nothing to wait for. Modal windows are checked and closed
    // while `open` waits in them; the others once they have shown.
    void runOpening(const QString &key, const QString &expected, const std::function<void()> &open)
    {
        const QSet<QWidget *> before = visibleWindows();
        const int messagesBefore = m_messages;
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || before.contains(modal) || !modal->isVisible()) return;
            const QString cls = QString::fromLatin1(modal->metaObject()->className());
            check(key + QLatin1Char(' ') + cls, modal);
            seen = seen || cls == expected;
            if (auto *d = qobject_cast<QDialog *>(modal)) d->reject();
            else modal->close();
        });
        poll.start();
        open();
        const auto arrived = [&] {
            if (expected.isEmpty() || seen) return true;
            if (expected == QLatin1String("message")) return m_messages > messagesBefore;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (!before.contains(w) && w->isVisible()
                    && QLatin1String(w->metaObject()->className()) == expected)
                    return true;
            return false;
        };
        QElapsedTimer t;
        t.start();
        while (!arrived() && t.elapsed() < 20000) QTest::qWait(20);
        poll.stop();
        if (!arrived()) m_missing << key + QLatin1Char(' ') + expected;
        else if (expected == QLatin1String("message")) m_visited << key + QStringLiteral(" message");
        checkNewWindows(key, before);
    }
    QString report() const
    {
        QStringList lines;
        for (auto it = m_found.cbegin(); it != m_found.cend(); ++it)
            for (const QString &c : it.value()) lines << it.key() + QStringLiteral(": ") + c;
        return lines.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        QString err;
        QVERIFY2(F.Start(QString(), &err), qPrintable(err));
        TPathInfo::SetBinPath(m_home.path());
        TdmMain::Instance().SetSettings(F.Settings());
        SetSecretStore(std::make_unique<TMemorySecretStore>(true));
        // Messages are answered "no" so that no action goes further than its window.
        SetMessageBoxHook([this](const TMessageBoxRequest &m) {
            qInfo() << "message:" << m.Text;
            ++m_messages;
            return false;
        });
        RegisterSubsystems();
    }
    void cleanupTestCase()
    {
        SetMessageBoxHook({});
        TdmMain::Instance().Close();
        F.Stop();
    }

    void everyWindowNamesItsInputsAndButtons()
    {
        TfrmMain main;
        const bool loggedIn = LoginThroughWindow(main, F.Service().chatPort(), QStringLiteral("a001"), QStringLiteral("demo"),
                                                 [this](TfrmLogin *dlg) { check(QStringLiteral("login"), dlg); });
        QVERIFY(loggedIn);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        check(QStringLiteral("main"), &main);

        // The room list and a room window.
        TfrmChatMain *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = main.findChild<TfrmChatMain *>()) && list->FindRoomItem(1), 20000);
        check(QStringLiteral("room list"), list);
        QTreeWidgetItem *row = list->FindRoomItem(1);
        list->RoomListView()->setCurrentItem(row);
        const QPoint at = list->RoomListView()->visualItemRect(row).center();
        qInfo() << "room row at" << at << list->isVisible();
        QTest::mouseClick(list->RoomListView()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->RoomListView()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        TfrmChat *room = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((room = list->FindRoomForm(1)), 20000);
        check(QStringLiteral("room"), room);

        // A message received in the room can be read out: the public pane
        // draws it light, as text a screen reader reaches.
        const QString said = QStringLiteral("今天的铜价走势请大家关注");
        room->MessageInput()->setPlainText(said);
        room->BtnSendClick();
        THtmlPane *pub = room->Pane(IT_PubMes);
        QTRY_VERIFY_WITH_TIMEOUT(pub->text().contains(said), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pub->drawnLight(), 20000);
        auto *flow = pub->findChild<QTextBrowser *>();
        QVERIFY(flow);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(flow);
        QVERIFY(reader && reader->textInterface());
        QVERIFY(!reader->text(QAccessible::Name).trimmed().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(reader->textInterface()
                                     ->text(0, reader->textInterface()->characterCount())
                                     .contains(said),
                                 20000);

        // The dialogs of the room: the password of a room, the instruction form.
        runOpening(QStringLiteral("room password"), QStringLiteral("kirune::TfrmAskPassword"), [&] {
            QString pwd;
            AskPassword(pwd, list);
        });
        runOpening(QStringLiteral("instruction"), QStringLiteral("kirune::TfrmCreateZhiLin"), [&] {
            TZhiLinResult result;
            OpenCreateZhiLin(result, room);
        });

        // A talk window and a shared-file window, and the file's dialogs.
        ITalkForm *talk = main.ShowTalkForm(QStringLiteral("c001"), true);
        QVERIFY(talk && talk->Form());
        check(QStringLiteral("talk"), talk->Form());
        QVERIFY(ShellRegistry().CreateFileShareForm);
        IFileShareForm *share = ShellRegistry().CreateFileShareForm(QStringLiteral("c001"));
        QVERIFY(share && share->Form());
        check(QStringLiteral("shared files"), share->Form());
        auto *files = qobject_cast<TfrmFileShare *>(share->Form());
        QVERIFY(files);
        runOpening(QStringLiteral("shared file upload"), QStringLiteral("kirune::TfrmAddFile"),
                   [&] { ShowAddFileDialog(files); });
        TFileItem file;
        file.ID = 1;
        file.FileName = QStringLiteral("铜期货资料.pdf");
        file.Mark = QStringLiteral("课程资料");
        runOpening(QStringLiteral("shared file edit"), QStringLiteral("kirune::TfrmAddFile"),
                   [&] { ShowEditFileDialog(files, file); });
        runOpening(QStringLiteral("shared file password"), QStringLiteral("kirune::TfrmFilePassword"), [&] {
            QString pwd;
            AskSharePassword(pwd, files);
        });

        // The staff's notice and force-offline dialogs.
        runOpening(QStringLiteral("notice"), QStringLiteral("kirune::TfrmInputNotice"),
                   [&] { ShowInputNotice(NT_SystemHint, [](int, int, const QString &) {}, &main); });
        runOpening(QStringLiteral("force offline"), QStringLiteral("kirune::TfrmDisConnectUser"), [&] {
            ShowDisConnectUser(QStringLiteral("c001"), QStringLiteral("张先生"), [](const QString &, const QString &) {},
                               &main);
        });

        // Every page and every action of the registry: the registry still
        // holds each of them.
        QStringList pageKeys = ShellRegistry().ChildPages.keys();
        pageKeys.sort();
        QCOMPARE(pageKeys, (QStringList{"TfrmExpertWeb", "TfrmFutures", "TfrmGlobal", "TfrmIntro", "TfrmJifen",
                                        "TfrmKnowledge", "TfrmMessagesLog", "TfrmNavi", "TfrmNews", "TfrmResearch",
                                        "TfrmStocks", "TfrmWaipan", "TfrmWorld", "TfrmWorldGp", "TfrmWriterInfo"}));
        for (const QString &key : pageKeys) {
            QWidget *page = ShellRegistry().ChildPages.value(key)();
            check(QStringLiteral("page ") + key, page);
            delete page;
        }
        // Actions that need a target get one of the demo data; a post to the
        // microblog would leave the machine and is not run.
        const QMap<QString, QStringList> targets = {
            {QStringLiteral("ImHistory"), {QStringLiteral("c001")}},
            {QStringLiteral("RoomHistory"), {QStringLiteral("0001"), QStringLiteral("1"), QStringLiteral("e001"), QStringLiteral("0")}},
            {QStringLiteral("SearchHistory"), {QStringLiteral("沪铜")}},
            {QStringLiteral("Adviser"), {QStringLiteral("c001")}},
            {QStringLiteral("LoginLog"), {QStringLiteral("c001")}},
            {QStringLiteral("RoomBox"), {QStringLiteral("1"), QStringLiteral("股票直播间"), QStringLiteral("2099-12-31")}},
            {QStringLiteral("RoomGold"), {QStringLiteral("1"), QStringLiteral("股票直播间")}},
            {QStringLiteral("RoomNotes"), {QStringLiteral("1"), QStringLiteral("股票直播间")}},
            {QStringLiteral("ChiefExpert"), {QStringLiteral("e001"), QStringLiteral("王专家"), QStringLiteral("股票直播间")}},
            {QStringLiteral("CreateRoomFailed"), {QStringLiteral("课堂名称已存在")}},
            {QStringLiteral("ExpertProfile"), {QStringLiteral("e001")}},
            {QStringLiteral("NewsDetail"), {QStringLiteral("今日要闻"), QStringLiteral("http://127.0.0.1:1/news/1.html")}},
            {QStringLiteral("TradeInstruction"),
             {QStringLiteral("交易品种代码=RB,交易品种=螺纹钢,交易单位=10吨/手,合约=1605,进场点=3500,止损点=3455,止盈点=3600"),
              QStringLiteral("期货VIP课堂")}},
        };
        // What each action opens: a window's class, "message" for a message
        // alone, empty for nothing to see (it updates the main window).
        const QMap<QString, QString> opens = {
            {QStringLiteral("Adviser"), QStringLiteral("message")},
            {QStringLiteral("ChiefExpert"), QStringLiteral("QDialog")},
            {QStringLiteral("CreateRoomAdmin"), QStringLiteral("kirune::TfrmAdminCreateRoom")},
            {QStringLiteral("CreateRoomFailed"), QStringLiteral("message")},
            {QStringLiteral("ExpertProfile"), QStringLiteral("QDialog")},
            {QStringLiteral("ImHistory"), QStringLiteral("kirune::TfrmViewHistory")},
            {QStringLiteral("LoginLog"), QStringLiteral("kirune::TfrmLoginLog")},
            {QStringLiteral("NewsDetail"), QStringLiteral("kirune::TfrmWebPage")},
            {QStringLiteral("Register"), QStringLiteral("kirune::TfrmReg")},
            {QStringLiteral("RoomBox"), QStringLiteral("kirune::TfrmWebPage")},
            {QStringLiteral("RoomGold"), QStringLiteral("kirune::TfrmWebPage")},
            {QStringLiteral("RoomHistory"), QStringLiteral("kirune::TfrmViewHistory")},
            {QStringLiteral("RoomNotes"), QStringLiteral("kirune::TfrmWebPage")},
            {QStringLiteral("SearchHistory"), QStringLiteral("kirune::TfrmViewHistory")},
            {QStringLiteral("TfTeachTime"), QStringLiteral("kirune::TfTeachTime")},
            {QStringLiteral("TfrmAbout"), QStringLiteral("kirune::TfrmAbout")},
            {QStringLiteral("TfrmAdv"), QStringLiteral("kirune::TfrmAdv")},
            {QStringLiteral("TfrmCustomer"), QStringLiteral("kirune::TfrmCustomer")},
            {QStringLiteral("TfrmDept"), QStringLiteral("kirune::TfrmDept")},
            {QStringLiteral("TfrmExpert"), QStringLiteral("kirune::TfrmExpert")},
            {QStringLiteral("TfrmOperator"), QStringLiteral("kirune::TfrmOperator")},
            {QStringLiteral("TfrmPwdModify"), QStringLiteral("kirune::TfrmPwdModify")},
            {QStringLiteral("TradeInstruction"), QStringLiteral("kirune::TfrmTrade")},
            {QStringLiteral("WeiboAccounts"), QString()},
            {QStringLiteral("WeiboAuth"), QStringLiteral("QDialog")},
            {QStringLiteral("WeiboSend"), QStringLiteral("kirune::TfrmSendWeibo")},
        };
        const QSet<QString> skipped = {QStringLiteral("MicroblogPost")};
        QStringList keys = ShellRegistry().Actions.keys();
        keys.sort();
        QStringList known = opens.keys() + QStringList(skipped.cbegin(), skipped.cend());
        known.sort();
        QCOMPARE(keys, known);
        for (const QString &key : keys) {
            if (skipped.contains(key)) continue;
            runAction(key, opens.value(key), targets.value(key), &main);
        }

        // The phone-message windows: compose to a friend, an arrived message.
        QVERIFY(ShellRegistry().ComposePhoneMessage && ShellRegistry().ShowPhoneMessage);
        QList<const TMeInfo *> recipients;
        const TFriendList &friends = main.Client()->Friends();
        for (int i = 0; i < friends.Count() && recipients.isEmpty(); ++i) recipients << &friends.At(i);
        runOpening(QStringLiteral("compose phone message"), QStringLiteral("kirune::TfrmSendPhoneMes"),
                   [&] { ShellRegistry().ComposePhoneMessage(recipients); });
        TPhoneMesItem sms;
        sms.FromUser = QStringLiteral("e001");
        sms.FromNickName = QStringLiteral("王专家");
        sms.Content = QStringLiteral("今晚八点直播");
        sms.PhoneNum = QStringLiteral("13800000003");
        runOpening(QStringLiteral("phone message"), QStringLiteral("kirune::TfrmRecPhoneMes"),
                   [&] { ShellRegistry().ShowPhoneMessage(sms); });

        // The back office's forms and dialogs, opened as their windows open them.
        LoginContext().FillFromUser(QStringLiteral("a001"), QStringLiteral("a001"), 99, QString(), QString(),
                                    QStringLiteral("0,1,9,20,21,23,91"), false);
        QVERIFY(EnsureDbConnected(nullptr));
        {
            TfrmCustomer customers;
            check(QStringLiteral("customers"), &customers);
            TfrmCustomerInfo form(customers.Model()->Value(0, QStringLiteral("No")).toLongLong(), false, &customers);
            check(QStringLiteral("customer form"), &form);
            TfrmChangeOwner change({QStringLiteral("张先生")}, &customers);
            check(QStringLiteral("change owner"), &change);
            TfrmTrace trace(QDate::currentDate(), QStringLiteral("电话回访"), &customers);
            check(QStringLiteral("follow-up"), &trace);
            TfrmLoginChart chart(QString(), QDate::currentDate().addDays(-7), QDate::currentDate(), &customers);
            check(QStringLiteral("login chart"), &chart);
        }
        QVERIFY(EnsureDbConnected(nullptr)); // the windows above closed the connection when they went
        {
            TfrmExpert experts;
            check(QStringLiteral("experts"), &experts);
            TfrmExpertInfo form(1);
            check(QStringLiteral("expert form"), &form);
            TfrmExpertCard card({{QStringLiteral("ExpName"), QStringLiteral("王专家")}}, QStringLiteral("王专家"));
            check(QStringLiteral("expert card"), &card);
            TfrmGoods goods(QStringLiteral("CU"));
            check(QStringLiteral("goods"), &goods);
            TfrmExpertList rel(TfrmExpertList::ExpertsOfAccount, QStringLiteral("c001"));
            check(QStringLiteral("experts of an account"), &rel);
        }
        QVERIFY(EnsureDbConnected(nullptr));
        {
            TfrmOperator users;
            check(QStringLiteral("users"), &users);
            TfrmDept depts;
            check(QStringLiteral("departments"), &depts);
            TfrmSmsCharge charge(false, QStringLiteral("c001"), &users);
            check(QStringLiteral("top-ups"), &charge);
            TfrmOption rights(QStringLiteral("0,21"), QStringLiteral("0,21"), false);
            check(QStringLiteral("rights"), &rights);
            TfrmLoginLog log(QStringLiteral("c001"));
            check(QStringLiteral("login log"), &log);
            TfTeachTime schedule;
            check(QStringLiteral("schedule"), &schedule);
        }

        // Every window and dialog above was seen, each once.
        QVERIFY2(m_missing.isEmpty(), qPrintable(QStringLiteral("never shown: ") + m_missing.join(QStringLiteral(", "))));
        QStringList visited = m_visited;
        visited.sort();
        QStringList expected{
            "login", "main", "room list", "room", "room password kirune::TfrmAskPassword",
            "instruction kirune::TfrmCreateZhiLin", "talk", "shared files", "shared file upload kirune::TfrmAddFile",
            "shared file edit kirune::TfrmAddFile", "shared file password kirune::TfrmFilePassword",
            "notice kirune::TfrmInputNotice", "force offline kirune::TfrmDisConnectUser",
            "compose phone message kirune::TfrmSendPhoneMes", "phone message kirune::TfrmRecPhoneMes",
            "customers", "customer form", "change owner", "follow-up", "login chart", "experts", "expert form",
            "expert card", "goods", "experts of an account", "users", "departments", "top-ups", "rights",
            "login log", "schedule"};
        for (const QString &key : pageKeys) expected << QStringLiteral("page ") + key;
        for (auto it = opens.cbegin(); it != opens.cend(); ++it)
            if (!it.value().isEmpty()) expected << it.key() + QLatin1Char(' ') + it.value();
        expected.sort();
        QCOMPARE(visited, expected);

        for (auto it = m_found.cbegin(); it != m_found.cend(); ++it)
            for (const QString &c : it.value()) qWarning().noquote() << "unnamed:" << it.key() << c;
        QVERIFY2(m_found.isEmpty(), qPrintable(QStringLiteral("controls without an accessible name:\n") + report()));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestAccessibleNames t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_accessible_names.moc"
