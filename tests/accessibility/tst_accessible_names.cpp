// Every input field and every button of the client's windows has a name a
// screen reader can say: the login and main windows, the room list and a
// room window, a talk and a shared-file window, every window the shell's
// registry opens (pages and actions) and the back office's forms. The test
// walks each window's accessibility tree and lists every unnamed control.
#include "BoFixture.h"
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

    void check(const QString &what, QWidget *w)
    {
        if (!w) return;
        qInfo().noquote() << "checked:" << what;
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
    // Runs a registered action; modal windows it opens are checked and closed
    // while it waits in them.
    void runAction(const QString &key, const QStringList &target, QWidget *owner)
    {
        runOpening(key, [&] { ShellRegistry().Run(key, owner, target); });
    }
    void runOpening(const QString &key, const std::function<void()> &open)
    {
        const QSet<QWidget *> before = visibleWindows();
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || before.contains(modal)) return;
            check(key + QLatin1Char(' ') + modal->metaObject()->className(), modal);
            if (auto *d = qobject_cast<QDialog *>(modal)) d->reject();
            else modal->close();
        });
        poll.start();
        open();
        QTest::qWait(100);
        poll.stop();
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
        SetMessageBoxHook([](const TMessageBoxRequest &m) {
            qInfo() << "message:" << m.Text;
            return false;
        });
        SetBoMessageHook([](const TBoMessage &m) {
            qInfo() << "message:" << m.Text;
            return false;
        });
        RegisterSubsystems();
    }
    void cleanupTestCase()
    {
        SetBoMessageHook({});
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
        list->ListViewChatList->setCurrentItem(row);
        const QPoint at = list->ListViewChatList->visualItemRect(row).center();
        qInfo() << "room row at" << at << list->isVisible();
        QTest::mouseClick(list->ListViewChatList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->ListViewChatList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        TfrmChat *room = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((room = list->FindRoomForm(1)), 20000);
        check(QStringLiteral("room"), room);

        // A talk window and a shared-file window.
        ITalkForm *talk = main.ShowTalkForm(QStringLiteral("c001"), true);
        QVERIFY(talk && talk->Form());
        check(QStringLiteral("talk"), talk->Form());
        QVERIFY(ShellRegistry().CreateFileShareForm);
        IFileShareForm *share = ShellRegistry().CreateFileShareForm(QStringLiteral("c001"));
        QVERIFY(share && share->Form());
        check(QStringLiteral("shared files"), share->Form());

        // Every page and every action of the registry.
        for (const QString &key : ShellRegistry().ChildPages.keys()) {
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
        const QSet<QString> skipped = {QStringLiteral("MicroblogPost")};
        QStringList keys = ShellRegistry().Actions.keys();
        keys.sort();
        for (const QString &key : keys) {
            if (skipped.contains(key)) continue;
            runAction(key, targets.value(key), &main);
        }

        // The phone-message windows: compose to a friend, an arrived message.
        QVERIFY(ShellRegistry().ComposePhoneMessage && ShellRegistry().ShowPhoneMessage);
        QList<const TMeInfo *> recipients;
        const TFriendList &friends = main.Client()->Friends();
        for (int i = 0; i < friends.Count() && recipients.isEmpty(); ++i) recipients << &friends.At(i);
        runOpening(QStringLiteral("compose phone message"), [&] { ShellRegistry().ComposePhoneMessage(recipients); });
        TPhoneMesItem sms;
        sms.FromUser = QStringLiteral("e001");
        sms.FromNickName = QStringLiteral("王专家");
        sms.Content = QStringLiteral("今晚八点直播");
        sms.PhoneNum = QStringLiteral("13800000003");
        runOpening(QStringLiteral("phone message"), [&] { ShellRegistry().ShowPhoneMessage(sms); });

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
