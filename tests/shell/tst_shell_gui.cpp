// The login dialog and the main window on real windows, against a scripted
// chat server on loopback: validation, every login code, time-outs, the
// remembered password, the user tree with its counts and search, the
// permissions, the reconnection cycle, notices, hints and the forced logout.
#include "ShellPeer.h"
#include "common/WindowLogin.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "shell/notices/HintNotice.h"
#include "shell/notices/NoticePane.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "render/Render.h"
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"
#include "platform/icons/Icons.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/PasswordScramble.h"
#include "shell/ui/ReconnectPanel.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellPrograms.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellTiming.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

using namespace kirune;

namespace {

// Builds the contact list text the peer sends. Nothing is escaped, so names must not hold quotes
// or backslashes, and as the values are filled in one after another, a value must not hold a place
// marker such as %2 either. The phone number ends in the index: the fourth user gets 13900003. No
// users give an empty userlist array.
QString FriendJson(const QList<std::tuple<QString, int, int, QString, bool>> &users)
{
    // (userid, usertype, sex, nickname, online)
    QString out = QStringLiteral("{\"userlist\":[");
    for (int i = 0; i < users.size(); ++i) {
        const auto &[id, type, sex, nick, online] = users[i];
        if (i) out += u',';
        out += QStringLiteral("{\"userid\":\"%1\",\"deptid\":\"0101\",\"usertype\":%2,\"sex\":%3,\"nickname\":\"%4\","
                              "\"phonenum\":\"1390000%5\",\"isonline\":%6,\"getcms\":false}")
                   .arg(id).arg(type).arg(sex).arg(nick).arg(i).arg(online ? "true" : "false");
    }
    return out + QStringLiteral("]}");
}

// The counts expected in the tree tests come from here. s001 is the account that logs in by
// default and is left out of the tree, so six of the seven remain: three customers with one online
// ([1/3]), one expert online ([1/1]), one adviser offline ([0/1]) and one service colleague online
// ([1/1]).
QString StandardFriends()
{
    return FriendJson({{"s002", 3, 0, QStringLiteral("客服二"), true},
                       {"c001", 1, 0, QStringLiteral("Zhang"), true},
                       {"c002", 1, 1, QStringLiteral("ZHAO"), false},
                       {"zh001", 1, 0, QStringLiteral("李四"), false},
                       {"e001", 2, 0, QStringLiteral("专家一"), true},
                       {"w001", 4, 1, QStringLiteral("顾问一"), false},
                       {"s001", 3, 0, QStringLiteral("我自己"), true}});
}

// The department notice page as saved for the pane (in the code page).
QString DeptNoticeText(const QString &userId)
{
    // A page that is not written yet reads as empty text, so a test can poll until the words it
    // waits for turn up.
    QFile f(TPathInfo::DeptNoticeFile(userId));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return TCodePage::toUnicode(f.readAll());
}

// A placeholder for a child page. It inherits the label's constructors, so it can be made with or
// without a text.
struct TTestWidget : public QLabel {
    using QLabel::QLabel;
};

// The room list window as its subsystem will build it.
struct TFakeRoomList : public QWidget, public IRoomListForm {
    QWidget *Form() override { return this; }
    // Keeps every value in the order it was told, so a test can see that the link was lost even
    // after it has come back.
    void SetConnected(bool c) override { Connected << c; }
    void ReleaseRooms() override { ++Releases; }
    void AddNotice(int roomId, const QString &content) override { Notices << QString::number(roomId) + u':' + content; }
    QString RoomName(int roomId) override { return QStringLiteral("房间%1").arg(roomId); }
    // The list owns the room it is given; here the room is freed on return and only its name is
    // kept.
    void AddRoom(std::unique_ptr<TRoomItem> room) override { Rooms << room->RoomName; }
    // Covers the three answers the box notice depends on: room 1 is subscribed (1), room 2 is not
    // (0), and any other room is not open (-1).
    int BoxSubscription(int roomId) override { return roomId == 1 ? 1 : roomId == 2 ? 0 : -1; }
    QList<bool> Connected;
    QStringList Notices, Rooms;
    int Releases = 0;
};

// A talk window as its subsystem will build it: it keeps what it was given.
struct TFakeTalk : public QWidget, public ITalkForm {
    // Closing the window deletes it. The tests therefore hold it in a QPointer, which turns null,
    // and can check that the main window has forgotten it too.
    explicit TFakeTalk(QString id) : FId(std::move(id)) { setAttribute(Qt::WA_DeleteOnClose); }
    QWidget *Form() override { return this; }
    QString TargetUserID() const override { return FId; }
    void AddMessage(const TMessageItem &item) override { Messages << item.Content; }
    void RefreshHead() override { ++Heads; }
    void LoadPicture(const QString &md5) override { Pictures << md5; }
    QString FId;
    QStringList Messages, Pictures;
    int Heads = 0;
};

// A shared-file window as its subsystem will build it.
struct TFakeFileShare : public QWidget, public IFileShareForm {
    // Deletes itself on close like the talk window, so a second request after closing has to
    // create a new one.
    explicit TFakeFileShare(QString id) : FId(std::move(id)) { setAttribute(Qt::WA_DeleteOnClose); }
    QWidget *Form() override { return this; }
    QString TargetUserID() const override { return FId; }
    QString FId;
};

} // namespace

// Runs each case against a new settings folder, secret store, registry, peer and main window, all
// made in init. The hooks set once in initTestCase write message boxes, hints, started programs
// and the end of the program into the members below, where the cases read them. A case that
// registers something the window needs to know when it is built makes a second TfrmMain after the
// registration.
class TestShellGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginValidation_data();
    void loginValidation();
    void loginCodes_data();
    void loginCodes();
    void fourthFailureEndsProgram();
    void timeOutThenLateReplyIgnored();
    void positiveReplyWithoutDataTimesOut();
    void successfulLoginPreparesWindow();
    void rememberedPasswordLivesInSecretStore();
    void legacyScrambledPasswordMovesToSecretStore();
    void noSecretStoreRemembersAccountOnly();
    void treeGroupsAndCounts_data();
    void treeGroupsAndCounts();
    void malformedFriendListKeepsGroups_data();
    void malformedFriendListKeepsGroups();
    void searchFindsNickAndId();
    void permissionsWithoutModuleZero();
    void permissionsCrmWithCustomerOnly();
    void administratorIsNotFiltered();
    void userStateHints_data();
    void userStateHints();
    void userStateMovesNodes();
    void reconnectionCycleGivesUp();
    void reconnectionSucceedsOnFirstAttempt();
    void reconnectionStepsAreSpreadAtRandom();
    void searchResultOpensTalkLikeTheTree_data();
    void searchResultOpensTalkLikeTheTree();
    void missingProgramIsNamed_data();
    void missingProgramIsNamed();
    void messageBoundFromTheService_data();
    void messageBoundFromTheService();
    void systemNotices();
    void roomNoticesWithoutRoomList();
    void forcedLogoutEndsAfterPopup();
    void phoneMessageResults();
    void quitAsksFirst();
    void oneToOneMessagesFindTheirWindow();
    void roomListReceivesRoomEvents_data();
    void roomListReceivesRoomEvents();
    void childPagesOpenOnce();
    void treePopupFollowsTheCommandTable();

private:
    // Runs the main window's start with `script` acting on the login dialog.
    bool runStart(const std::function<void(TfrmLogin *)> &script);
    // A full login with the peer's current script.
    bool loginAs(int userType, const QString &friends = StandardFriends(), const QString &account = "s001");
    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto &b : boxes) out << b.Text;
        return out;
    }
    QStringList hintTitles() const
    {
        QStringList out;
        for (const auto &h : hints) out << h.first;
        return out;
    }
    // A part of the main window by its object name.
    template <class T>
    T *part(const char *name) const
    {
        // A missing part ends the whole run with its name, which says more than the crash on a
        // null pointer that would follow.
        T *w = main->findChild<T *>(QString::fromLatin1(name));
        if (!w) qFatal("no main-window part %s", name);
        return w;
    }
    QTreeWidgetItem *group(const QString &prefix) const
    {
        // Groups are found by the start of their caption, because the counts behind it change:
        // "我的客户" finds "我的客户[1/3]". The result is null when the group is not there.
        for (int i = 0; i < part<QTreeWidget>("TreeUserList")->topLevelItemCount(); ++i)
            if (part<QTreeWidget>("TreeUserList")->topLevelItem(i)->text(0).startsWith(prefix)) return part<QTreeWidget>("TreeUserList")->topLevelItem(i);
        return nullptr;
    }

    // Made anew in init and let go in cleanup with the window first, because it works with the
    // peer's connection and with the files in the folder.
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TShellPeer> peer;
    std::unique_ptr<TfrmMain> main;
    QList<TMessageBoxRequest> boxes;
    QList<QPair<QString, QString>> hints;
    QList<QPair<QString, QStringList>> started;
    // What the message box hook answers: true stands for OK, false for Cancel.
    bool boxAnswer = true;
    int terminated = 0;
    // The number of popups open when the program was told to end. -1 means that this has not
    // happened, so 0 is a real result.
    int popupsOpenAtTerminate = -1;
    // Not owned. It points into the store handed to SetSecretStore and is renewed by each init.
    TMemorySecretStore *store = nullptr;
};

void TestShellGui::initTestCase()
{
    // Popups slide in and close within fractions of a second, since several cases wait until the
    // last one has gone.
    THintNoticeTiming t;
    t.ShowTickMs = 1;
    t.SlideStepPx = 400;
    t.CloseMs = 300;
    t.OnlineCloseMs = 100;
    SetHintNoticeTiming(t);
    // The login time-outs and the reconnection steps are shortened too, so that whole cycles fit
    // into the waits of the QTRY macros.
    SetShellTiming({20, 150});
    // Boxes are recorded and answered at once; a modal box waiting for a click would stop the
    // test.
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r;
        return boxAnswer;
    });
    SetShellHintObserver([this](const QString &title, const QString &page) { hints << qMakePair(title, page); });
    // No program is started. The true tells the caller that the start worked, so no "not found"
    // message follows.
    SetProgramStarter([this](const QString &program, const QStringList &args) {
        started << qMakePair(program, args);
        return true;
    });
    // Ending the program is only counted, as a real end would take the test run with it. The
    // popups are counted at that very moment to show whether the program waited for them.
    TfrmMain::SetTerminateHook([this] {
        ++terminated;
        popupsOpenAtTerminate = OpenHintNoticeCount();
    });
}

void TestShellGui::init()
{
    home = std::make_unique<QTemporaryDir>();
    TPathInfo::SetBinPath(home->path());
    auto s = std::make_unique<TMemorySecretStore>(true);
    // The plain pointer has to be taken before the ownership moves away in the next line.
    store = s.get();
    SetSecretStore(std::move(s));
    // Drops what the previous case registered. This comes before the main window is built, so the
    // window starts from an empty registry.
    ShellRegistry() = TShellRegistry();
    boxes.clear();
    hints.clear();
    started.clear();
    boxAnswer = true;
    terminated = 0;
    popupsOpenAtTerminate = -1;
    LoginContext().Clear();
    peer = std::make_unique<TShellPeer>();
    peer->friendList = StandardFriends();
    main = std::make_unique<TfrmMain>();
    // Each peer has a port of its own, so a newly built window must be told the server again. The
    // cases that replace the window repeat this line.
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
}

void TestShellGui::cleanup()
{
    // The window goes while the peer still exists, so that closing its connection cannot reach a
    // server object that has been freed.
    main.reset();
    peer.reset();
    // Popups left from a test close before the next one counts them.
    QTRY_COMPARE_WITH_TIMEOUT(OpenHintNoticeCount(), 0, 5000);
    // The folder is removed last, after the popups have closed.
    home.reset();
}

// Start() does not return while the login dialog is open, so the script is queued first and runs
// from inside the dialog's event loop. The script must therefore bring the dialog to an end, by a
// login, a cancel or a reject. The result is that of Start(): true after a login, false when the
// dialog was closed without one.
bool TestShellGui::runStart(const std::function<void(TfrmLogin *)> &script)
{
    QTimer::singleShot(0, this, [this, script] {
        TfrmLogin *dlg = main->LoginForm();
        if (!dlg) return;
        // The script may close the dialog and so have it deleted; the guard is asked before the
        // dialog is touched again.
        QPointer<TfrmLogin> guard(dlg);
        script(dlg);
        // A script that failed half-way leaves the dialog open: end it.
        if (guard && guard->isVisible() && !guard->IsLogin() && QTest::currentTestFailed()) guard->reject();
    });
    return main->Start();
}

// The peer's fields are set before the login begins, because its replies are built from them when
// the requests arrive. Returns whether the login went through.
bool TestShellGui::loginAs(int userType, const QString &friends, const QString &account)
{
    peer->userType = userType;
    peer->friendList = friends;
    return kirune::test::LoginThroughWindow(*main, peer->port(), account);
}

// ------------------------------------------------------------------ login

void TestShellGui::loginValidation_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::newRow("empty account") << "" << "demo" << QStringLiteral("帐号不能为空！") << "edUserName";
    QTest::newRow("blank account") << "   " << "demo" << QStringLiteral("帐号不能为空！") << "edUserName";
    // The account has blanks around it and is accepted, while a password of blanks only counts as
    // empty. The complaint is therefore about the password, and the focus goes there.
    QTest::newRow("blank password") << " a001 " << "   " << QStringLiteral("密码不能为空！") << "edPassword";
}

void TestShellGui::loginValidation()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    // A failed check inside the script leaves only the lambda, not the test function. runStart
    // then rejects the dialog, so that Start() still returns.
    const bool ok = runStart([&](TfrmLogin *dlg) {
        // The dialog's parts as the user sees them.
        QCOMPARE(dlg->windowTitle(), QStringLiteral("ZentavoTrade 登录"));
        QCOMPARE(dlg->ckUser->text(), QStringLiteral("记住"));
        QVERIFY(dlg->ckUser->isChecked());
        QCOMPARE(dlg->BtnLogin->text(), QStringLiteral("登 录"));
        QCOMPARE(dlg->BtnCancel->text(), QStringLiteral("取 消"));
        QCOMPARE(dlg->edPassword->echoMode(), QLineEdit::Password);
        dlg->edUserName->setText(account);
        dlg->edPassword->setText(password);
        dlg->edPassword->setFocus();
        QTest::keyClick(dlg->edPassword, Qt::Key_Return); // Enter clicks "登 录"
        // A login would have queued its frame at once (it waits for the
        // connection); nothing is queued, so nothing was sent.
        QVERIFY(main->Client()->QmvClient()->PendingSendFrames().isEmpty());
        QCOMPARE(boxTexts(), QStringList{message});
        QCOMPARE(boxes.first().Caption, QStringLiteral("提示"));
        QVERIFY(boxes.first().Icon == TMsgIcon::Information);
        // Focus moves through the event loop, hence the polling. While no widget has the focus the
        // name compared is empty instead of read through a null pointer.
        QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
        QVERIFY(dlg->BtnLogin->isEnabled());
        // The peer saw no connection at all, so the refusal was made by the dialog alone.
        QCOMPARE(peer->connections, 0);
        QTest::mouseClick(dlg->BtnCancel, Qt::LeftButton);
    });
    QVERIFY(!ok); // closing the dialog without a login ends the program
}

void TestShellGui::loginCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("1") << 1 << QStringLiteral("该帐号已经登录！");
    QTest::newRow("2") << 2 << QStringLiteral("登录失败！服务器错误！");
    QTest::newRow("3") << 3 << QStringLiteral("无法连接到服务器，请检查网络连接！");
    QTest::newRow("4") << 4 << QStringLiteral("客户端版本太低，请尽快升级，如升级后仍无法使用，请访问Zentavo官方网址 ");
    QTest::newRow("5") << 5 << QStringLiteral("用户名或密码错误！");
    QTest::newRow("6") << 6 << QStringLiteral("该账号已被限制登录，请联系您的财富顾问！");
    // An empty message means that no box is expected. Such codes still count as a failed attempt
    // and reset the dialog like the others.
    QTest::newRow("9 silent") << 9 << QString();
    QTest::newRow("negative silent") << -1 << QString();
}

void TestShellGui::loginCodes()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    peer->loginErrorId = code;
    const bool ok = runStart([&](TfrmLogin *dlg) {
        dlg->edUserName->setText(QStringLiteral("  c001 "));
        dlg->edPassword->setText(QStringLiteral(" demo "));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        // This line and the next hold directly after the click, before any reply can have been
        // read: the attempt is announced and a second click is shut out.
        QCOMPARE(dlg->LbState->text(), QStringLiteral("正在连接服务器......"));
        QVERIFY(!dlg->BtnLogin->isEnabled());
        // The counter rises when the refusal has been handled, so the checks after this wait can
        // look at the result directly.
        QTRY_COMPARE(dlg->TryTimes(), 1);
        QCOMPARE(dlg->LbState->text(), QStringLiteral("验证失败，请重新输入帐号或密码！"));
        QVERIFY(dlg->BtnLogin->isEnabled() && dlg->edUserName->isEnabled());
        QVERIFY(!dlg->TmrTimeOut->isActive());
        // The account and password went out trimmed.
        const QJsonObject sent = peer->lastBody(CMD_Login);
        QCOMPARE(sent.value("userid").toString(), QStringLiteral("c001"));
        QCOMPARE(sent.value("userpwd").toString(), QStringLiteral("demo"));
        if (message.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else {
            QCOMPARE(boxes.size(), 1);
            // Only the start is compared, because the text for code 4 goes on after the words in
            // the table. Its end is checked separately below.
            QVERIFY(boxes[0].Text.startsWith(message));
            QCOMPARE(boxes[0].Caption, QStringLiteral("提示"));
            QVERIFY(boxes[0].Icon == TMsgIcon::Error);
        }
        if (code == 4) {
            QVERIFY(boxes[0].Text.endsWith(QStringLiteral(" 下载最新版本软件后重新覆盖安装即可！")));
            // Code 4, a client that is too old, also starts one program with the argument
            // "Forceupdate". No other code may start anything.
            QCOMPARE(started.size(), 1);
            QCOMPARE(started[0].second, QStringList{QStringLiteral("Forceupdate")});
        } else {
            QVERIFY(started.isEmpty());
        }
        dlg->reject();
    });
    QVERIFY(!ok);
}

// Three refusals leave the dialog open with the counter at 1, 2 and 3; the fourth shows the
// refusal, then the message about too many failures, and closes the dialog.
void TestShellGui::fourthFailureEndsProgram()
{
    peer->loginErrorId = 5;
    const bool ok = runStart([&](TfrmLogin *dlg) {
        QPointer<TfrmLogin> guard(dlg);
        for (int i = 1; i <= 3; ++i) {
            QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton); // empty account first: not counted
            dlg->edUserName->setText(QStringLiteral("c001"));
            dlg->edPassword->setText(QStringLiteral("wrong"));
            QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
            QTRY_COMPARE(dlg->TryTimes(), i);
            QVERIFY(dlg->isVisible());
        }
        // Drops the boxes of the first three rounds, so that the comparison below sees the last
        // attempt alone.
        boxes.clear();
        // The account and password of the last round are still in their boxes, so this click is a
        // complete fourth attempt.
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        // The dialog may be hidden or already deleted by then, so the guard is tested before the
        // visibility.
        QTRY_VERIFY(!guard || !guard->isVisible());
        QCOMPARE(boxTexts(), (QStringList{QStringLiteral("用户名或密码错误！"),
                                          QStringLiteral("你密码错误的次数超过了三次，系统将自动退出！")}));
    });
    QVERIFY(!ok);
}

void TestShellGui::timeOutThenLateReplyIgnored()
{
    // The peer takes the login request but stays silent, which leaves the dialog counting down.
    peer->answerLogin = false;
    const bool ok = runStart([&](TfrmLogin *dlg) {
        dlg->edUserName->setText(QStringLiteral("c001"));
        dlg->edPassword->setText(QStringLiteral("demo"));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        // An attempt starts with an allowance of 10; a positive reply raises it to 60, as the next
        // test shows.
        QCOMPARE(dlg->TimeSeconds(), 10);
        QTRY_COMPARE(boxTexts(), QStringList{QStringLiteral("登录超时，请重试！")});
        QVERIFY(boxes[0].Icon == TMsgIcon::Error);
        QVERIFY(dlg->BtnLogin->isEnabled());
        QVERIFY(main->Client()->IsTimeOut());
        // The time-out closed the connection (the peer sees it close), so a
        // reply sent late, with the user's data, cannot reach the client:
        // nothing happens. (Frames arriving while the time-out flag is set are
        // ignored by the client itself; the core tests cover that.)
        QTRY_VERIFY(peer->socket);
        // The late reply may be sent only after the peer has seen the connection close. Sent
        // earlier, it could still arrive and the test would prove nothing.
        QTRY_COMPARE(peer->disconnects, 1);
        peer->sendLoginAnswer(0);
        peer->sendFriendList();
        QCoreApplication::processEvents();
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->IsLogin());
        QCOMPARE(dlg->LbState->text(), QStringLiteral("正在连接服务器......"));
        // A time-out is not a refusal: it does not count towards the limit of failed attempts.
        QCOMPARE(dlg->TryTimes(), 0);
        dlg->reject();
    });
    QVERIFY(!ok);
}

// A login has two stages, the reply to the password and the user's data. Here the first succeeds
// and the second does not come, so the dialog has to end the wait by itself.
void TestShellGui::positiveReplyWithoutDataTimesOut()
{
    peer->answerFriendList = false;
    const bool ok = runStart([&](TfrmLogin *dlg) {
        dlg->edUserName->setText(QStringLiteral("c001"));
        dlg->edPassword->setText(QStringLiteral("demo"));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        QTRY_COMPARE(dlg->LbState->text(), QStringLiteral("验证成功，正在下载网络数据......"));
        // The positive reply raises the allowance from 10 to 60, since the contact list may take
        // longer than the check of the password.
        QCOMPARE(dlg->TimeSeconds(), 60);
        // 15 ticks lie beyond the first allowance of 10 and well before 60, so an empty box list
        // at this point shows that the longer one is in force.
        QTRY_VERIFY(dlg->TimeOutTicks() >= 15);
        QVERIFY(boxes.isEmpty()); // 10 ticks are not enough any more
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts(), QStringList{QStringLiteral("登录超时，请重试！")}, 10000);
        QCOMPARE(dlg->TimeSeconds(), 60); // stays 60 for the next attempt
        dlg->reject();
    });
    QVERIFY(!ok);
}

void TestShellGui::successfulLoginPreparesWindow()
{
    peer->sysTime = QStringLiteral("2026-12-15 09:30:00");
    QVERIFY(loginAs(3));
    TMeInfo *me = main->Client()->MeInfo();
    QCOMPARE(me->UserId, QStringLiteral("s001"));
    // Local.ini: account, count, and never a password.
    TIniFile local(TPathInfo::LocalConfigFile());
    QCOMPARE(local.ReadString("Login", "User", ""), QStringLiteral("s001"));
    QCOMPARE(local.ReadInteger("Login", "times", 0), 1);
    // The default "x" would come back if the key were missing, so the empty text shows that the
    // key is there and blank.
    QCOMPARE(local.ReadString("Login", "Pwd", "x"), QString());
    // Welcome popup by the server's hour, status bar, login context.
    QCOMPARE(hints.value(0).first, QStringLiteral("早上好  王小明"));
    QVERIFY(hints.value(0).second.contains(QStringLiteral("<li>账号：s001</li>")));
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：连接"));
    QCOMPARE(main->StatusPanel(1)->text(), QStringLiteral("账号：s001"));
    QCOMPARE(main->StatusPanel(2)->text(), QStringLiteral("昵称：王小明"));
    QCOMPARE(main->StatusPanel(3)->text(), QStringLiteral("身份：Tavo客服"));
    // The figures come from the peer's login answer. Its 12.25 hours are shown with one decimal,
    // the half rounded up to 12.3.
    QCOMPARE(main->StatusPanel(4)->text(), QStringLiteral("等级：黄金，积分：120，Zenta币：30,活跃时长：12.3小时"));
    QCOMPARE(LoginContext().AppTitle, QStringLiteral("ZentavoTrade "));
    QCOMPARE(LoginContext().CurDeptID, QStringLiteral("0101"));
    QCOMPARE(LoginContext().AppVersion, QStringLiteral("1.4.9"));
    // Type 3 may send both kinds of system notice; the department notice is shown.
    QVERIFY(main->Command(u"miSysNotice")->isVisible());
    QVERIFY(main->Command(u"miSysAnnounce")->isVisible());
    // Polls the saved page, as it may be written some time after the login has returned.
    QTRY_VERIFY(DeptNoticeText("s001").contains(QStringLiteral("部门公告")));
    main->show();
    QCOMPARE(main->windowTitle(), QStringLiteral("ZentavoTrade Zentavo Kirune V1.4.9"));
    // The left column toggles with its button.
    QVERIFY(part<QWidget>("PlLeft")->isHidden());
    // The column starts hidden, so one click shows it and the button's text changes to the
    // opposite action, hiding.
    main->Command(u"btnWindow")->trigger();
    QVERIFY(!part<QWidget>("PlLeft")->isHidden());
    QCOMPARE(main->Command(u"btnWindow")->text(), QStringLiteral(" 隐藏客服"));
}

void TestShellGui::rememberedPasswordLivesInSecretStore()
{
    QVERIFY(loginAs(3));
    QTRY_COMPARE(store->FSecrets.value("s001"), QStringLiteral("demo"));
    // The next start fills the password from the secret store.
    main.reset();
    // A second window on the same folder and store stands for the next start of the program. The
    // account has to come from Local.ini and the password from the store.
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    const bool ok = runStart([&](TfrmLogin *dlg) {
        QCOMPARE(dlg->edUserName->text(), QStringLiteral("s001"));
        // The account is there at once, but the password is polled, since the store may answer
        // only after the dialog has opened.
        QTRY_COMPARE(dlg->edPassword->text(), QStringLiteral("demo"));
        // Unticking "记住" forgets it at the next successful login.
        dlg->ckUser->setChecked(false);
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
    });
    QVERIFY(ok);
    // Polled for the same reason: the entry is removed after the login, and the removal need not
    // be finished when Start() returns.
    QTRY_VERIFY(!store->FSecrets.contains("s001"));
}

void TestShellGui::legacyScrambledPasswordMovesToSecretStore()
{
    TIniFile local(TPathInfo::LocalConfigFile());
    local.WriteString("Login", "User", "c001");
    // Puts an account with a scrambled password into Local.ini, as if saved under the old scheme.
    // The first dialog must show the plain password, blank the entry in the file and hand the
    // password to the store.
    local.WriteString("Login", "Pwd", ScramblePassword("demo", TQZOption::PasswordKey()));
    const bool ok = runStart([&](TfrmLogin *dlg) {
        QCOMPARE(dlg->edPassword->text(), QStringLiteral("demo"));
        // Read through a new object, so the value comes from the file and not from what the object
        // above remembers.
        QCOMPARE(TIniFile(TPathInfo::LocalConfigFile()).ReadString("Login", "Pwd", "x"), QString());
        QTRY_COMPARE(store->FSecrets.value("c001"), QStringLiteral("demo"));
        dlg->reject();
    });
    QVERIFY(!ok);

    // An odd-length scrambled text: "密文错误！", empty password box.
    local.WriteString("Login", "Pwd", "ABC");
    main.reset();
    main = std::make_unique<TfrmMain>();
    // Only the boxes of the second start are to be compared below.
    boxes.clear();
    runStart([&](TfrmLogin *dlg) {
        QCOMPARE(boxTexts(), QStringList{QStringLiteral("密文错误！")});
        QVERIFY(dlg->edPassword->text().isEmpty());
        dlg->reject();
    });
}

void TestShellGui::noSecretStoreRemembersAccountOnly()
{
    // The store exists but reports that it cannot be used. This has to be set before the dialog
    // opens, because the dialog says so in its state line.
    store->FAvailable = false;
    TIniFile(TPathInfo::LocalConfigFile()).WriteString("Login", "User", "c001");
    const bool ok = runStart([&](TfrmLogin *dlg) {
        QCOMPARE(dlg->edUserName->text(), QStringLiteral("c001"));
        QTRY_COMPARE(dlg->LbState->text(), TfrmLogin::NoSecretStoreText());
        QVERIFY(dlg->edPassword->text().isEmpty());
        dlg->edPassword->setText(QStringLiteral("demo"));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
    });
    QVERIFY(ok);
    // The login worked with a typed password and the account is kept, yet the password must not
    // fall back into the settings file.
    QCOMPARE(TIniFile(TPathInfo::LocalConfigFile()).ReadString("Login", "Pwd", "x"), QString());
    QCOMPARE(TIniFile(TPathInfo::LocalConfigFile()).ReadString("Login", "User", ""), QStringLiteral("c001"));
}

// ------------------------------------------------------------------ tree

void TestShellGui::treeGroupsAndCounts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("firstCustomer");
    // Captions show online/total. Customers and experts see the service group only; staff also see
    // the groups they look after.
    QTest::newRow("customer") << 1 << QStringList{QStringLiteral("Tavo客服[1/1]")} << QString();
    QTest::newRow("expert") << 2 << QStringList{QStringLiteral("Tavo客服[1/1]")} << QString();
    QTest::newRow("service")
        << 3
        << QStringList{QStringLiteral("Tavo客服[1/1]"), QStringLiteral("我的客户[1/3]"), QStringLiteral("我的财富顾问[0/1]"),
                       QStringLiteral("我的专家[1/1]")}
        << QStringLiteral("Zhang[c001]");
    QTest::newRow("adviser") << 4 << QStringList{QStringLiteral("Tavo客服[1/1]"), QStringLiteral("我的客户[1/3]")}
                             << QStringLiteral("Zhang[c001]");
    // The administrator gets the same groups as the service, in another order, and each name is
    // preceded by the department.
    QTest::newRow("admin")
        << 99
        << QStringList{QStringLiteral("Tavo客服[1/1]"), QStringLiteral("我的专家[1/1]"), QStringLiteral("我的财富顾问[0/1]"),
                       QStringLiteral("我的客户[1/3]")}
        << QStringLiteral("(0101)Zhang[c001]");
    // A user type without a rule gets an empty tree, although the login itself succeeds.
    QTest::newRow("unknown type") << 7 << QStringList{} << QString();
}

void TestShellGui::treeGroupsAndCounts()
{
    QFETCH(int, type);
    QFETCH(QStringList, groups);
    QFETCH(QString, firstCustomer);
    QVERIFY(loginAs(type));
    QStringList got;
    for (int i = 0; i < part<QTreeWidget>("TreeUserList")->topLevelItemCount(); ++i) got << part<QTreeWidget>("TreeUserList")->topLevelItem(i)->text(0);
    // Compares names, counts and order together, since the order of the groups depends on the user
    // type as well.
    QCOMPARE(got, groups);
    if (!groups.isEmpty()) QVERIFY(part<QTreeWidget>("TreeUserList")->topLevelItem(0)->isExpanded());
    // The user's own entry is not in the tree; online users come first.
    QCOMPARE(main->Client()->FriendCount(), 6);
    if (!firstCustomer.isEmpty()) {
        QTreeWidgetItem *customers = group(QStringLiteral("我的客户"));
        QCOMPARE(customers->child(0)->text(0), firstCustomer);
        // The picture number joins sex and state: 0 is a man online, 1 a woman online, 2 a man
        // offline and 3 a woman offline. The second child, expected as 3, is c002, the only woman
        // among the customers.
        QCOMPARE(TfrmMain::NodePicture(customers->child(0)), 0);  // male online
        QCOMPARE(TfrmMain::NodePicture(customers->child(1)), 3);  // female offline
        // The tree shows the product's head pictures for those indexes.
        for (int i : {0, 1}) {
            const QImage shown = customers->child(i)->icon(0).pixmap(16, 16).toImage();
            // Icons cannot be compared as such, so both are drawn at 16 by 16 and compared pixel
            // by pixel.
            QCOMPARE(shown, UserTreeIcon(TfrmMain::NodePicture(customers->child(i))).pixmap(16, 16).toImage());
        }
        QCOMPARE(customers->icon(0).pixmap(16, 16).toImage(), UserTreeIcon(4).pixmap(16, 16).toImage());
    }
    // The customer has no microblog menu.
    if (type == 1) QVERIFY(!main->Command(u"miWeibo")->isVisible());
}

void TestShellGui::malformedFriendListKeepsGroups_data()
{
    QTest::addColumn<QString>("friends");
    QTest::addColumn<QString>("caption");
    // When there is no list to count, the brackets of the caption stay empty. A list without
    // usable users gives [0/0] instead, as in the last row.
    QTest::newRow("not json") << "{userlist:[" << QStringLiteral("Tavo客服[]");
    QTest::newRow("no userlist") << "{\"users\":[]}" << QStringLiteral("Tavo客服[]");
    // The number, the text and the null are passed over without losing the entry after them. That
    // entry has its type and state as the texts "3" and "1", which must be read like numbers, so
    // the group shows [1/1].
    QTest::newRow("elements of the wrong kind")
        << "{\"userlist\":[1,\"x\",null,{\"userid\":\"s002\",\"usertype\":\"3\",\"isonline\":\"1\"}]}"
        << QStringLiteral("Tavo客服[1/1]");
    // Both entries are well formed, but neither type has a group in the tree, so they are counted
    // nowhere.
    QTest::newRow("unknown user types")
        << "{\"userlist\":[{\"userid\":\"u1\",\"usertype\":7},{\"userid\":\"u2\",\"usertype\":99}]}"
        << QStringLiteral("Tavo客服[0/0]");
}

// Damaged data must not stop the login: the service user gets all four groups each time, and only
// the counts show that something was lacking.
void TestShellGui::malformedFriendListKeepsGroups()
{
    QFETCH(QString, friends);
    QFETCH(QString, caption);
    QVERIFY(loginAs(3, friends));
    QCOMPARE(part<QTreeWidget>("TreeUserList")->topLevelItemCount(), 4);
    QCOMPARE(part<QTreeWidget>("TreeUserList")->topLevelItem(0)->text(0), caption);
    // An empty list gives no tree at all.
    main->BuildUserTree(QString());
    QCOMPARE(part<QTreeWidget>("TreeUserList")->topLevelItemCount(), 0);
}

void TestShellGui::searchFindsNickAndId()
{
    QVERIFY(loginAs(3));
    main->show();
    main->activateWindow();
    // Focus and key events reach the search box only in an active window, so the test waits for
    // that before it types.
    QVERIFY(QTest::qWaitForWindowActive(main.get()));
    main->Command(u"btnWindow")->trigger();
    QCOMPARE(part<QLineEdit>("edtSearch")->text(), QStringLiteral("请输入昵称或者ID"));
    // The click removes the hint text; otherwise the letters typed next would be added to it and
    // nothing would be found.
    QTest::mouseClick(part<QLineEdit>("edtSearch"), Qt::LeftButton);
    QVERIFY(part<QLineEdit>("edtSearch")->text().isEmpty());
    QTest::keyClicks(part<QLineEdit>("edtSearch"), QStringLiteral("zh"));
    QStringList found;
    for (int i = 0; i < part<QListWidget>("ListBoxSearch")->count(); ++i) found << part<QListWidget>("ListBoxSearch")->item(i)->text();
    // Sorted so that the order of the result list does not matter. Capitals sort before small
    // letters, which puts ZHAO before Zhang.
    found.sort();
    // "zh" is found in two nicknames, whatever the letter case, and once only in the id: 李四
    // appears because of zh001.
    QCOMPARE(found, (QStringList{QStringLiteral("ZHAO[c002]"), QStringLiteral("Zhang[c001]"), QStringLiteral("李四[zh001]")}));
    QVERIFY(part<QListWidget>("ListBoxSearch")->isVisible());
    QCOMPARE(part<QListWidget>("ListBoxSearch")->width(), 181);
    // The letters are added to those already there, making "zhqq", which matches nobody, so the
    // list is hidden.
    QTest::keyClicks(part<QLineEdit>("edtSearch"), QStringLiteral("qq"));
    QVERIFY(!part<QListWidget>("ListBoxSearch")->isVisible());
    // Leaving the box empty puts the hint back.
    part<QLineEdit>("edtSearch")->clear();
    // The hint comes back when the box loses the focus while empty; clearing the text alone is not
    // enough.
    part<QTreeWidget>("TreeUserList")->setFocus();
    QTRY_COMPARE(part<QLineEdit>("edtSearch")->text(), QStringLiteral("请输入昵称或者ID"));
}

// ------------------------------------------------------------------ permissions

void TestShellGui::permissionsWithoutModuleZero()
{
    // Module 0 is left out while others stay, so the commands below must disappear although the
    // user is staff.
    peer->modules = QStringLiteral("1,8,9");
    QVERIFY(loginAs(3));
    QVERIFY(!main->Command(u"N6")->isVisible());     // "重新登录"
    QVERIFY(!main->Command(u"miQuit")->isVisible()); // "退出系统"
    QVERIFY(!main->Command(u"btnWindow")->isVisible());
    QVERIFY(!main->Command(u"miCrm")->isVisible());
    QVERIFY(!main->Command(u"miSysNotice")->isVisible());
    // The top-level menus stay on the menu bar although none of their items
    // is offered; only "CRM平台" follows its items.
    for (const char16_t *menu : {u"miSystem", u"miSetting", u"miHelp"})
        QVERIFY(main->Command(menu)->isVisible());
}

void TestShellGui::permissionsCrmWithCustomerOnly()
{
    // The back-office windows are registered by their subsystems; fakes stand in.
    for (const QString &key : {QStringLiteral("TfrmCustomer"), QStringLiteral("TfrmExpert")})
        ShellRegistry().Actions.insert(key, [](QWidget *) {});
    for (const QString &cls : {QStringLiteral("TfrmKnowledge"), QStringLiteral("TfrmNavi")})
        ShellRegistry().ChildPages.insert(cls, [] { return new TTestWidget; });
    // Built again after the registrations, so that the new window finds the fake windows and hides
    // an item for lack of permission, not for lack of a window.
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    // Of the four registered windows only the customers' one is allowed by this list. That single
    // item is enough to make the CRM menu appear.
    peer->modules = QStringLiteral("0,21");
    QVERIFY(loginAs(3));
    QVERIFY(main->Command(u"miCrm")->isVisible());
    QVERIFY(main->Command(u"miCustomer")->isVisible());
    QVERIFY(!main->Command(u"miKnowledge")->isVisible());
    QVERIFY(!main->Command(u"miExpert")->isVisible());
    QVERIFY(!main->Command(u"miNavi")->isVisible());
    QVERIFY(main->Command(u"N6")->isVisible());
    // Visible is accepted only together with a registered window. None is registered for it here,
    // so the command has to be hidden.
    QVERIFY(!main->Command(u"miOperator")->isVisible() || ShellRegistry().HasAction("TfrmOperator"));
}

void TestShellGui::administratorIsNotFiltered()
{
    ShellRegistry().Actions.insert(QStringLiteral("TfrmCustomer"), [](QWidget *) {});
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    // An empty module list would leave other users without these commands; the administrator must
    // keep them.
    peer->modules = QString();
    QVERIFY(loginAs(99));
    QVERIFY(main->Command(u"N6")->isVisible());
    QVERIFY(main->Command(u"miCrm")->isVisible());
    QVERIFY(main->Command(u"miSysNotice")->isVisible());
    QVERIFY(!main->Command(u"miSysAnnounce")->isVisible());
    QVERIFY(LoginContext().CurIsAdmin);
    // The peer did send the department 0101, but an administrator is not tied to one, so the login
    // context leaves it empty.
    QVERIFY(LoginContext().CurDeptID.isEmpty());
}

// ------------------------------------------------------------------ events

void TestShellGui::userStateHints_data()
{
    QTest::addColumn<int>("me");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("title");
    // The columns are the type of the logged-in user, the user whose state changes with type and
    // new state, and the expected title. An empty title means that no popup may appear.
    QTest::newRow("customer sees expert online") << 1 << "e001" << 2 << true << QStringLiteral("上线提醒");
    QTest::newRow("customer: expert offline") << 1 << "e001" << 2 << false << QString();
    QTest::newRow("customer: service") << 1 << "s002" << 3 << true << QString();
    QTest::newRow("service sees customer offline") << 3 << "c001" << 1 << false << QStringLiteral("下线提醒");
    QTest::newRow("adviser: customer online") << 4 << "c002" << 1 << true << QStringLiteral("上线提醒");
    QTest::newRow("expert: none") << 2 << "s002" << 3 << true << QString();
    QTest::newRow("admin: none") << 99 << "e001" << 2 << false << QString();
    // The id is in capitals while the account is s001, so the user's own entry has to be
    // recognised without regard to letter case.
    QTest::newRow("self: none") << 3 << "S001" << 3 << true << QString();
    QTest::newRow("stranger: none") << 3 << "nobody" << 1 << true << QString();
}

void TestShellGui::userStateHints()
{
    QFETCH(int, me);
    QFETCH(QString, user);
    QFETCH(int, type);
    QFETCH(bool, online);
    QFETCH(QString, title);
    QVERIFY(loginAs(me));
    // Removes the welcome popup of the login, so that the list holds only what the state change
    // brings.
    hints.clear();
    main->DoUserState(type, 17, user, QStringLiteral("某人"), online);
    if (title.isEmpty()) {
        QVERIFY(hints.isEmpty());
    } else {
        QCOMPARE(hintTitles(), QStringList{title});
        QVERIFY(hints[0].second.contains(QStringLiteral("【我的") + UserTypeName(type) + QStringLiteral("】")));
        QVERIFY(hints[0].second.endsWith(online ? QStringLiteral("上线了！</div>") : QStringLiteral("下线了！</div>")));
    }
    // The number of users online, 17 here, is shown to staff and to the administrator only; for
    // the others the panel stays empty.
    QCOMPARE(main->StatusPanel(5)->text(),
             (me == 3 || me == 99) ? QStringLiteral("在线用户：17") : QString());
    // With the hints switched off nothing pops up.
    hints.clear();
    // The same event again, so that the option is the only difference from the call above.
    main->Command(u"miOnlineHint")->setChecked(false);
    main->DoUserState(type, 17, user, QStringLiteral("某人"), online);
    QVERIFY(hints.isEmpty());
}

void TestShellGui::userStateMovesNodes()
{
    QVERIFY(loginAs(3));
    QTreeWidgetItem *customers = group(QStringLiteral("我的客户"));
    // Collapsed beforehand, because moving a node inside the group must not open a group the user
    // has closed.
    customers->setExpanded(false);
    // Over the wire: c002 (female) comes online and goes first.
    peer->send(CMD_UserState, QStringLiteral("{\"usercountonline\":5,\"userid\":\"c002\",\"username\":\"ZHAO\",\"isonline\":true,\"usertype\":1}"));
    // The frame has to cross the socket first, so the caption is polled. Once it has changed, the
    // node has moved too and can be checked directly.
    QTRY_COMPARE(customers->text(0), QStringLiteral("我的客户[2/3]"));
    QCOMPARE(customers->child(0)->text(0), QStringLiteral("ZHAO[c002]"));
    QCOMPARE(TfrmMain::NodePicture(customers->child(0)), 1);
    QVERIFY(!customers->isExpanded());
    // c001 goes offline and moves to the end.
    main->DoUserState(1, 4, QStringLiteral("C001"), QStringLiteral("Zhang"), false);
    // The id was given as "C001", so it is found whatever its letter case. With c002 still online,
    // [2/3] goes back to [1/3].
    QCOMPARE(customers->child(2)->text(0), QStringLiteral("Zhang[c001]"));
    QCOMPARE(TfrmMain::NodePicture(customers->child(2)), 2);
    QCOMPARE(customers->text(0), QStringLiteral("我的客户[1/3]"));
    // A user added by the server gets a node; the counts wait for the next state.
    peer->send(CMD_AddUserToList, QStringLiteral("{\"userid\":\"c009\",\"deptid\":\"0101\",\"nickname\":\"新客户\",\"sex\":0,\"usertype\":1,\"phonenum\":\"\",\"isonline\":true}"));
    QTRY_COMPARE(customers->childCount(), 4);
    QCOMPARE(customers->child(0)->text(0), QStringLiteral("新客户[c009]"));
    QCOMPARE(customers->text(0), QStringLiteral("我的客户[1/3]"));
}

void TestShellGui::reconnectionCycleGivesUp()
{
    // The picture carries no name that could be asked for, so it is compared as an image with the
    // product's icon.
    const auto linkPicture = [this] {
        return main->StatusPanel(0)->findChild<QLabel *>(QStringLiteral("PanelIcon"))->pixmap().toImage();
    };
    QVERIFY(loginAs(3));
    main->show();
    // With the login unanswered the client can connect again but never gets in, so each attempt
    // runs out and the cycle goes on to its end.
    peer->answerLogin = false;
    const int loginsBefore = peer->logins;
    peer->closeConnection();
    QTRY_VERIFY(part<QFrame>("PlTryConnectWait")->isVisible());
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：断开"));
    QCOMPARE(linkPicture(), ProductIcon(QStringLiteral("status-link-down")).pixmap(QSize(16, 16)).toImage());
    QCOMPARE(part<QLabel>("lbTryConnectHint")->text(), QStringLiteral("掉线了！正在准备重新连接到服务器！请稍后......"));
    QVERIFY(part<QTimer>("tmrTryConnect")->isActive());
    // Each step changes the text after a short wait, so the texts are polled in the order of the
    // cycle.
    QTRY_COMPARE(part<QLabel>("lbTryConnectHint")->text(), QStringLiteral("正常尝试第1次连接,请稍后！"));
    // An attempt is not a link: the status bar keeps saying the link is down.
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：断开"));
    QTRY_COMPARE(part<QLabel>("lbTryConnectHint")->text(), QStringLiteral("正常尝试第2次连接,请稍后！"));
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：断开"));
    QTRY_COMPARE(part<QLabel>("lbTryConnectHint")->text(), QStringLiteral("非常遗憾！尝试3次连接服务器失败！"));
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：断开"));
    QVERIFY(part<QPushButton>("BtnConnect")->isVisible());
    QVERIFY(!part<QTimer>("tmrTryConnect")->isActive());
    // The cycle announces two attempts and each sends a login. The third step only reports the
    // failure, so the expected number is two, not three.
    QTRY_COMPARE(peer->logins, loginsBefore + 2);
    // Another loss while the button is shown starts no new cycle.
    main->DoDisConnect();
    QVERIFY(!part<QTimer>("tmrTryConnect")->isActive());
    // Had a failed attempt opened a box, it would be in this list.
    QVERIFY(boxes.isEmpty()); // failed attempts show no message
    // The user reconnects by hand.
    peer->answerLogin = true;
    QTest::mouseClick(part<QPushButton>("BtnConnect"), Qt::LeftButton);
    QTRY_VERIFY(!part<QFrame>("PlTryConnectWait")->isVisible());
    // Back to zero, so that the next loss gets its full number of attempts instead of the rest of
    // this cycle's.
    QCOMPARE(main->TryConnectTimes(), 0);
    QCOMPARE(main->StatusPanel(0)->text(), QStringLiteral("当前状态：连接"));
    QCOMPARE(linkPicture(), ProductIcon(StatusPanelIconKey(0)).pixmap(QSize(16, 16)).toImage());
    // The next loss starts a new cycle with its own first words, not the
    // last cycle's give-up.
    peer->closeConnection();
    QTRY_VERIFY(part<QFrame>("PlTryConnectWait")->isVisible());
    QCOMPARE(part<QLabel>("lbTryConnectHint")->text(), QStringLiteral("掉线了！正在准备重新连接到服务器！请稍后......"));
    QVERIFY(part<QPushButton>("BtnConnect")->isHidden());
    // The peer answers again by now, so the second cycle ends by itself without the button.
    QTRY_VERIFY_WITH_TIMEOUT(!part<QFrame>("PlTryConnectWait")->isVisible(), 10000);
}

void TestShellGui::reconnectionStepsAreSpreadAtRandom()
{
    // Every step of every cycle waits the step moved by up to a quarter
    // either way; many clients losing one service must not all return in
    // the same second, so the waits differ.
    QVERIFY(loginAs(3));
    main->show();
    auto *timer = part<QTimer>("tmrTryConnect");
    const int base = ShellTiming().TryConnectMs;
    QSet<int> seen;
    for (int i = 0; i < 40; ++i) {
        const int wait = TReconnectPanel::JitteredDelayMs(15000);
        // A quarter of 15000 is 3750, which gives the range from 11250 to 18750, both ends
        // allowed.
        QVERIFY2(wait >= 11250 && wait <= 18750, qPrintable(QString::number(wait)));
        seen.insert(wait);
    }
    // Forty equal waits out of thousands of possible values can only mean that the spreading is
    // gone.
    QVERIFY(seen.size() > 1);
    // The panel's timer takes such a wait at the start of a cycle.
    peer->closeConnection();
    QTRY_VERIFY(timer->isActive());
    // Both quarters are rounded down by the integer division, and the limits here use the same
    // rounding.
    QVERIFY(timer->interval() >= base - base / 4 && timer->interval() <= base + base / 4);
    // Lets the cycle finish before the test ends, so that no attempt is under way when the window
    // and the peer are taken down.
    QTRY_VERIFY_WITH_TIMEOUT(!part<QFrame>("PlTryConnectWait")->isVisible(), 10000);
}

void TestShellGui::reconnectionSucceedsOnFirstAttempt()
{
    QVERIFY(loginAs(3));
    main->show();
    peer->closeConnection();
    QTRY_VERIFY(part<QFrame>("PlTryConnectWait")->isVisible());
    // A second loss during the cycle starts nothing new.
    main->DoHeartbeat(false);
    // The peer still answers logins, so the first attempt succeeds and the panel hides itself.
    QTRY_VERIFY_WITH_TIMEOUT(!part<QFrame>("PlTryConnectWait")->isVisible(), 5000);
    QVERIFY(!part<QTimer>("tmrTryConnect")->isActive());
    QCOMPARE(main->TryConnectTimes(), 0);
    // The tree was rebuilt from the new data.
    QCOMPARE(group(QStringLiteral("我的客户"))->childCount(), 3);
}

void TestShellGui::searchResultOpensTalkLikeTheTree_data()
{
    QTest::addColumn<int>("me");
    QTest::addColumn<QString>("typed");
    // Longer than in the search test: "zh" finds three customers, while "zh00" is left with zh001
    // alone, and the test needs exactly one entry.
    QTest::newRow("staff, a customer") << 3 << "zh00";
    QTest::newRow("expert, staff") << 2 << "s002";
}

void TestShellGui::searchResultOpensTalkLikeTheTree()
{
    QFETCH(int, me);
    QFETCH(QString, typed);
    // Held as guarded pointers, because a talk window deletes itself when it is closed.
    QList<QPointer<TFakeTalk>> made;
    ShellRegistry().CreateTalkForm = [&made](const QString &id) {
        auto *t = new TFakeTalk(id);
        made << t;
        // The fake has two base classes, so the pointer to the interface is not simply the pointer
        // to the widget; the cast gives the right one and fixes the lambda's return type.
        return static_cast<ITalkForm *>(t);
    };
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    QVERIFY(loginAs(me));
    main->show();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main.get()));
    main->Command(u"btnWindow")->trigger();
    auto *list = part<QListWidget>("ListBoxSearch");
    part<QLineEdit>("edtSearch")->setFocus();
    part<QLineEdit>("edtSearch")->clear();
    QTest::keyClicks(part<QLineEdit>("edtSearch"), typed);
    QTRY_COMPARE(list->count(), 1);
    QVERIFY(list->isVisible());
    QListWidgetItem *item = list->item(0);
    const QPoint at = list->visualItemRect(item).center();
    // Read before the clicks, because the entry may no longer exist once the talk window has
    // opened.
    const QString id = item->data(Qt::UserRole).toString();
    // A user's double click begins with a single one, so both are sent. Together they may open one
    // window only.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(boxes.isEmpty());
    QTRY_COMPARE(made.size(), 1);
    QVERIFY(made[0]->isVisible());
    QVERIFY(!made[0]->isMinimized()); // asked for by the user: in front, not minimised
    QCOMPARE(made[0]->TargetUserID(), id);
    // Closing also deletes the window, so nothing is left open for the next case.
    made[0]->close();
}

void TestShellGui::missingProgramIsNamed_data()
{
    QTest::addColumn<QString>("command"); // a main-window command, or empty: the login dialog's link
    QTest::addColumn<QString>("key");     // its [Programs] key
    QTest::newRow("升级") << "miUpdate" << "Update";
    QTest::newRow("耳麦测试") << "miMicroPhone" << "MicroPhone";
    QTest::newRow("计算器") << "miCalc" << "Calculator";
    // The link in the login dialog uses the same key as the update command of the main window, so
    // both must name the same program.
    QTest::newRow("检测升级") << "" << "Update";
}

void TestShellGui::missingProgramIsNamed()
{
    QFETCH(QString, command);
    QFETCH(QString, key);
    // The real starter, with a program that is nowhere.
    SetProgramStarter({});
    // Puts the recording starter back even when a failed check leaves the function early. It is
    // set only once, in initTestCase, so without this the later cases would start real programs.
    const auto restore = qScopeGuard([this] {
        SetProgramStarter([this](const QString &p, const QStringList &args) {
            started << qMakePair(p, args);
            return true;
        });
    });
    const QString program = QStringLiteral("NoSuch%1Program.exe").arg(key);
    // Written into the settings before the command is used. The name holds the key, so a command
    // that read another key would name another program in its message.
    TIniFile(TPathInfo::QZOptionFile()).WriteString(QStringLiteral("Programs"), key, program);
    const QStringList expected{QStringLiteral("找不到程序“%1”！").arg(program)};
    if (command.isEmpty()) {
        runStart([&](TfrmLogin *dlg) {
            // The signal is sent directly, so the test does not depend on where the link is drawn
            // in the label.
            emit dlg->RzLabel1->linkActivated(QStringLiteral("update"));
            QCOMPARE(boxTexts(), expected);
            dlg->reject();
        });
    } else {
        QVERIFY(loginAs(3));
        main->Command(command)->trigger();
        QCOMPARE(boxTexts(), expected);
        // Each click that does nothing says so, once.
        boxes.clear();
        main->Command(command)->trigger();
        QCOMPARE(boxTexts(), expected);
    }
}

void TestShellGui::messageBoundFromTheService_data()
{
    QTest::addColumn<int>("told");   // maxmessagechars of the login answer (0: not sent)
    QTest::addColumn<int>("local");  // [Server] MaxMessageChars of the client's own settings
    QTest::addColumn<int>("bound");
    // The service's value is taken whether it is smaller or larger than the local one; it is not a
    // matter of the stricter of the two.
    QTest::newRow("the service's bound wins") << 120 << 9000 << 120;
    QTest::newRow("a larger service bound wins too") << 20000 << 9000 << 20000;
    QTest::newRow("an older service: the local setting") << 0 << 9000 << 9000;
    // Unlike 0, which the peer leaves out, -5 is really sent, so here the client has to turn it
    // down itself.
    QTest::newRow("a nonsense bound: the local setting") << -5 << 9000 << 9000;
}

void TestShellGui::messageBoundFromTheService()
{
    QFETCH(int, told);
    QFETCH(int, local);
    QFETCH(int, bound);
    // The local setting is written before the login, while the service's value arrives with the
    // login's answer.
    TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Server"), QStringLiteral("MaxMessageChars"), local);
    // What an earlier login was told must not stick either.
    TQZOption::SetServiceMaxMessageChars(77);
    peer->maxMessageChars = told;
    QVERIFY(loginAs(3));
    QCOMPARE(TQZOption::MaxMessageChars(), bound);
    // The bound itself is still allowed and one character more is not: with 120, a text of 120
    // fits and one of 121 does not.
    QCOMPARE(FitsMessageBound(QString(bound, QLatin1Char('x'))), true);
    QCOMPARE(FitsMessageBound(QString(bound + 1, QLatin1Char('x'))), false);
    // The value is not held by the window and so would last into the next case; 0 clears it.
    TQZOption::SetServiceMaxMessageChars(0);
}

void TestShellGui::systemNotices()
{
    QVERIFY(loginAs(3));
    hints.clear();
    // The content carries an event handler and a script. Both must be gone from the popup as well
    // as from the saved page, while the words between them stay.
    peer->send(CMD_Notice, QStringLiteral("{\"noticetype\":3,\"content\":\"<p onclick=alert(1)>放假通知</p><script>x()</script>\",\"roomid\":-1}"));
    // Type 3 is shown as an announcement and also replaces the department's page; type 99 below is
    // shown as a notice only.
    QTRY_COMPARE(hintTitles(), QStringList{QStringLiteral("系统公告")});
    QVERIFY(hints[0].second.contains(QStringLiteral("放假通知")));
    QVERIFY(!hints[0].second.contains(QStringLiteral("script")));
    QVERIFY(!hints[0].second.contains(QStringLiteral("onclick")));
    QTRY_VERIFY(DeptNoticeText("s001").contains(QStringLiteral("放假通知")));
    QVERIFY(!DeptNoticeText("s001").contains(QStringLiteral("<script")));
    hints.clear();
    peer->send(CMD_Notice, QStringLiteral("{\"noticetype\":99,\"content\":\"维护通知\",\"roomid\":-1}"));
    QTRY_COMPARE(hintTitles(), QStringList{QStringLiteral("系统通知")});
    // The page still holds the earlier announcement, so the notice of type 99 has not overwritten
    // it.
    QVERIFY(DeptNoticeText("s001").contains(QStringLiteral("放假通知")));
    // Unknown notice types do nothing.
    hints.clear();
    main->DoRecNotice(0, 7, QStringLiteral("x"));
    QVERIFY(hints.isEmpty());
}

void TestShellGui::roomNoticesWithoutRoomList()
{
    // No room list window: room and box notices are dropped quietly.
    QVERIFY(loginAs(1));
    hints.clear();
    main->DoRecNotice(12, 2, QStringLiteral("公告"));
    main->DoRecNotice(12, 5, QStringLiteral("<b>*x*</b>"));
    QVERIFY(hints.isEmpty());
    // A room created by someone else, with no room list, is simply freed.
    auto room = std::make_unique<TRoomItem>();
    room->WorkUser = QStringLiteral("other");
    main->DoCreateRoom(std::move(room), QString());
    // A failed creation comes without a room. It must not be followed through the null pointer,
    // and no box appears for it.
    main->DoCreateRoom(nullptr, QStringLiteral("失败"));
    QVERIFY(boxes.isEmpty());
}

void TestShellGui::forcedLogoutEndsAfterPopup()
{
    QVERIFY(loginAs(1));
    main->show();
    QTRY_COMPARE_WITH_TIMEOUT(OpenHintNoticeCount(), 0, 5000); // the welcome popup is gone
    hints.clear();
    peer->send(CMD_ForceOffline, QStringLiteral("{\"reason\":\"<i>违规</i>\"}"));
    QTRY_COMPARE(terminated, 1);
    QCOMPARE(hintTitles(), QStringList{QStringLiteral("您被强制下线了")});
    // The reason is shown as text, not as markup: its "<i>" has to appear escaped in the popup's
    // page.
    QVERIFY(hints[0].second.contains(QStringLiteral("原因是：&lt;i&gt;违规")));
    // 0 shows that the program ended only after the popup had closed, so the user had time to read
    // the reason.
    QCOMPARE(popupsOpenAtTerminate, 0);
    QVERIFY(!main->isVisible());
    QVERIFY(boxes.isEmpty()); // no quit question
    // The forced-out client does not reconnect behind the user's back.
    QVERIFY(!part<QTimer>("tmrTryConnect")->isActive());
}

void TestShellGui::phoneMessageResults()
{
    QVERIFY(loginAs(3));
    hints.clear();
    peer->send(CMD_PhoneMessage, QStringLiteral("{\"smscount\":41,\"ok\":true}"));
    peer->send(CMD_PhoneMessage, QStringLiteral("{\"smscount\":41,\"ok\":false}"));
    // Both frames travel over one connection and so arrive in the order sent; the first hint is
    // the success, the second the failure.
    QTRY_COMPARE(hints.size(), 2);
    QVERIFY(hints[0].second.contains(QStringLiteral("短信发送成功！")));
    QVERIFY(hints[1].second.contains(QStringLiteral("短信发送失败，请联系管理员！")));
    QCOMPARE(hintTitles(), (QStringList{QStringLiteral("系统提示"), QStringLiteral("系统提示")}));
    // The web sign-on key is kept in the user's record.
    peer->send(CMD_GetSeconds, QStringLiteral("{\"sec\":\"k123\"}"));
    // There is no popup to wait for here, so the user's record itself is polled.
    QTRY_COMPARE(main->Client()->MeInfo()->Seconds, QStringLiteral("k123"));
}

void TestShellGui::quitAsksFirst()
{
    QVERIFY(loginAs(3));
    main->show();
    // Changes a setting before quitting, so that the last check can tell a saved value from an
    // untouched one.
    main->Command(u"miImSound")->setChecked(false);
    // The first close is answered with Cancel: the question appears, but the window stays and
    // nothing ends.
    boxAnswer = false;
    main->close();
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("您确定要退出系统吗？")});
    QCOMPARE(boxes[0].Caption, QStringLiteral("询问"));
    QVERIFY(boxes[0].OkCancel);
    QVERIFY(main->isVisible());
    QCOMPARE(terminated, 0);
    // OK: settings saved, screen captures emptied, the program ends.
    QFile junk(TPathInfo::CutScreenPath() + "a.jpg");
    // QFile does not create folders, so a successful open also shows that the folder for the
    // captures exists.
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.close();
    boxAnswer = true;
    main->close();
    QCOMPARE(terminated, 1);
    QVERIFY(main->IsQuitting());
    QVERIFY(!QFile::exists(TPathInfo::CutScreenPath() + "a.jpg"));
    // A new configuration object reads what was stored, so this shows that the change was saved
    // before the end.
    QVERIFY(!TUserConfig("s001").IsOpenImSound());
}

void TestShellGui::oneToOneMessagesFindTheirWindow()
{
    QList<QPointer<TFakeTalk>> made;
    QList<TMessageItem> saved;
    ShellRegistry().CreateTalkForm = [&made](const QString &id) {
        auto *t = new TFakeTalk(id);
        made << t;
        return static_cast<ITalkForm *>(t);
    };
    ShellRegistry().SaveIMMessage = [&saved](const TMessageItem &item) { saved << item; };
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    QVERIFY(loginAs(3));
    // A pattern with one gap for the text. Each message carries a script, which must not reach the
    // talk window.
    const QString msg = QStringLiteral("{\"fromuser\":\"c001\",\"touser\":\"s001\",\"fromusertype\":1,"
                                       "\"fromnickname\":\"Zhang\",\"createdate\":\"2026-12-15 10:00:00\","
                                       "\"content\":\"%1<script>x()</script>\",\"font\":\"\",\"imgdata\":\"\"}");
    peer->send(CMD_ImMessage, msg.arg(QStringLiteral("你好")));
    // The window is made first and given its message afterwards, so the two are waited for one
    // after the other.
    QTRY_COMPARE(made.size(), 1);
    QTRY_COMPARE(made[0]->Messages.size(), 1);
    QVERIFY(made[0]->Messages[0].contains(QStringLiteral("你好")));
    QVERIFY(!made[0]->Messages[0].contains(QStringLiteral("script")));
    QTRY_VERIFY(made[0]->isMinimized()); // not asked for by the user: opens minimised
    // The message is saved once, apart from being shown in the window.
    QCOMPARE(saved.size(), 1);
    // A second message goes to the same window, whatever the letter case.
    peer->send(CMD_ImMessage, msg.arg(QStringLiteral("在吗")).replace(QStringLiteral("c001"), QStringLiteral("C001")));
    QTRY_COMPARE(made[0]->Messages.size(), 2);
    // Still one window, so the sender's id was compared without regard to letter case.
    QCOMPARE(made.size(), 1);
    // A state change refreshes its head picture; a picture finished loads there.
    main->DoUserState(1, 3, QStringLiteral("c001"), QStringLiteral("Zhang"), false);
    QCOMPARE(made[0]->Heads, 1);
    main->DoIMImageUploadEnd(QStringLiteral("s001"), QStringLiteral("c001"), QStringLiteral("abc.jpg"));
    // The picture goes from s001 to c001, so it belongs in the window of the other person, not in
    // one for the user's own id.
    QCOMPARE(made[0]->Pictures, QStringList{QStringLiteral("abc.jpg")});
    // The window closes; late events find nothing, and a new message opens a new window.
    made[0]->close();
    // The closed window is deleted later from the event loop, so its disappearance has to be
    // polled.
    QTRY_VERIFY(made[0].isNull());
    QVERIFY(!main->FindTalkForm(QStringLiteral("c001")));
    // These two calls come after the window was deleted. They must find no window, and neither may
    // open a new one.
    main->DoIMImageUploadEnd(QStringLiteral("s001"), QStringLiteral("c001"), QStringLiteral("late.jpg"));
    main->DoUserState(1, 3, QStringLiteral("c001"), QStringLiteral("Zhang"), true);
    peer->send(CMD_ImMessage, msg.arg(QStringLiteral("又来了")));
    // The count rises from 1 to 2: the new message created a window instead of looking for the
    // deleted one.
    QTRY_COMPARE(made.size(), 2);
    QTRY_COMPARE(made[1]->Messages.size(), 1);
    delete made[1].data();
}

void TestShellGui::roomListReceivesRoomEvents_data()
{
    QTest::addColumn<int>("me");
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("boxShown"); // empty: no popup
    const QString whole = QStringLiteral("<b>买入</b><span>*600000*</span>");
    // What a customer without a subscription sees: the part between the asterisks is replaced by
    // an invitation to subscribe, and the rest of the notice stays.
    const QString withheld = QStringLiteral("<b>买入</b><span> 来自百宝箱的一份礼物，欢迎订阅！ </span>");
    QTest::newRow("customer, subscribed") << 1 << 1 << whole;
    QTest::newRow("customer, not subscribed") << 1 << 2 << withheld;
    // A room that is not open answers -1 and is treated like one without a subscription, so the
    // content is held back.
    QTest::newRow("customer, room not open") << 1 << 3 << withheld;
    // The subscription matters to customers only; the service sees the whole text in the same room
    // 2.
    QTest::newRow("service, not subscribed") << 3 << 2 << whole;
    QTest::newRow("expert: no popup") << 2 << 2 << QString();
}

void TestShellGui::roomListReceivesRoomEvents()
{
    QFETCH(int, me);
    QFETCH(int, room);
    QFETCH(QString, boxShown);
    // Set by the factory below when the main window asks for its room list. If it is still null
    // after the login, the list was not requested.
    TFakeRoomList *list = nullptr;
    ShellRegistry().CreateRoomList = [&list](TQmvAppClient *) {
        list = new TFakeRoomList;
        return static_cast<IRoomListForm *>(list);
    };
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    QVERIFY(loginAs(me));
    QVERIFY(list);
    QCOMPARE(part<QTabWidget>("MainPageControl")->tabText(0), QStringLiteral("专家课堂"));
    QVERIFY(main->Command(u"ToolButton8")->isVisible());
    hints.clear();
    // Room notice: a line in the room and a popup named after the room.
    main->DoRecNotice(7, 2, QStringLiteral("今晚八点开课"));
    QCOMPARE(list->Notices, QStringList{QStringLiteral("7:今晚八点开课")});
    QCOMPARE(hintTitles(), QStringList{QStringLiteral("专家课堂【房间7】公告")});
    // Box notice and its subscription rule.
    hints.clear();
    // The room number comes from the table, because the fake list answers the question about the
    // subscription by that number.
    main->DoRecNotice(room, 5, QStringLiteral("<b>买入</b><span>*600000*</span>"));
    if (boxShown.isEmpty()) {
        QVERIFY(hints.isEmpty());
    } else {
        QCOMPARE(hintTitles(), QStringList{QStringLiteral("Zentavo专家百宝箱")});
        QCOMPARE(hints[0].second, boxShown);
    }
    // A room created by this user goes to the list, with a message.
    auto item = std::make_unique<TRoomItem>();
    item->RoomName = QStringLiteral("新课堂");
    // In capitals, so the room is recognised as the user's own without regard to letter case; the
    // box with the success message depends on that.
    item->WorkUser = QStringLiteral("S001");
    main->DoCreateRoom(std::move(item), QString());
    QCOMPARE(list->Rooms, QStringList{QStringLiteral("新课堂")});
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("创建专家课堂[新课堂]成功！")});
    // A lost link is told to the room list; after the reconnection the
    // client joins the room service again (10001).
    const int joinsBefore = peer->numbers().count(CMD_JoinRoomService);
    peer->closeConnection();
    // Asks whether false was told at some point, not whether it is the last value, because the
    // reconnection may already have added a true.
    QTRY_VERIFY(list->Connected.contains(false));
    QTRY_VERIFY_WITH_TIMEOUT(peer->numbers().count(CMD_JoinRoomService) > joinsBefore, 5000);
    // Quitting releases the rooms (twice: on OK and when the window closes).
    main->show();
    main->close();
    QCOMPARE(list->Releases, 2);
    QCOMPARE(terminated, 1);
}

void TestShellGui::childPagesOpenOnce()
{
    ShellRegistry().ChildPages.insert(QStringLiteral("TfrmNews"), [] { return new TTestWidget(QStringLiteral("news")); });
    // The page for btn3 must be registered before the window is built, as the window offers only
    // the buttons whose page is known.
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    QVERIFY(loginAs(3));
    main->show();
    QVERIFY(main->Command(u"btn3")->isVisible());        // registered: offered
    QVERIFY(!main->Command(u"btnfengcai")->isVisible()); // not registered: not offered
    main->Command(u"btn3")->trigger();
    // The second click must bring up the open page; the tab count of 1 below shows that no copy
    // was made.
    main->Command(u"btn3")->trigger();
    QCOMPARE(part<QTabWidget>("MainPageControl")->count(), 1);
    QCOMPARE(part<QTabWidget>("MainPageControl")->tabText(0), QStringLiteral("24小时新闻"));
    // The first page cannot be closed.
    emit part<QTabWidget>("MainPageControl")->tabCloseRequested(0);
    QCOMPARE(part<QTabWidget>("MainPageControl")->count(), 1);
    // Tool-bar buttons and status panels show the product's own pictures.
    for (QAction *a : part<QToolBar>("tbZentavo")->actions())
        if (!a->isSeparator()) QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
    // The status bar has six panels, numbered 0 to 5, and each has to hold a label for its
    // picture.
    for (int i = 0; i < 6; ++i)
        QVERIFY(part<QLabel>(qPrintable(QStringLiteral("StatusPanel%1").arg(i)))->findChild<QLabel *>(QStringLiteral("PanelIcon")));
    // "了解积分计划" in the welcome popup opens the points page.
    ShellRegistry().ChildPages.insert(QStringLiteral("TfrmJifen"), [] { return new TTestWidget(QStringLiteral("jifen")); });
    QPointer<TfrmHintNotice> popup = ShowHintNotice(QStringLiteral("欢迎"), QStringLiteral("<a href=\"jifen=1\">了解积分计划</a>"));
    // The link is handed to the popup's handler directly, which spares the test a click inside the
    // rendered page.
    popup->HandleNewWindowLink(QUrl(QStringLiteral("jifen=1")), QStringLiteral("jifen=1"));
    QCOMPARE(part<QTabWidget>("MainPageControl")->count(), 2);
    QCOMPARE(part<QTabWidget>("MainPageControl")->tabText(1), QStringLiteral("积分计划"));
    popup->HandleNewWindowLink(QUrl(QStringLiteral("jifen=1")), QStringLiteral("jifen=1"));
    QCOMPARE(part<QTabWidget>("MainPageControl")->count(), 2); // the open page, not a second one
    // The popup closes on its own timer and may be gone already, so the guarded pointer is asked
    // first.
    if (popup) popup->close();
}

void TestShellGui::treePopupFollowsTheCommandTable()
{
    QList<QPointer<TFakeFileShare>> made;
    QList<QStringList> phoned;
    ShellRegistry().CreateFileShareForm = [&made](const QString &id) {
        auto *f = new TFakeFileShare(id);
        made << f;
        return static_cast<IFileShareForm *>(f);
    };
    ShellRegistry().ComposePhoneMessage = [&phoned](const QList<const TMeInfo *> &to) {
        QStringList ids;
        for (const TMeInfo *u : to) ids << u->UserId;
        phoned << ids;
    };
    main = std::make_unique<TfrmMain>();
    main->Client()->SetServer(QStringLiteral("127.0.0.1"), peer->port());
    QVERIFY(loginAs(4)); // an adviser: customers get phone messages and the login log
    auto *tree = part<QTreeWidget>("TreeUserList");
    auto *popup = part<QMenu>("menuImUser");
    // The menu works out its visible items when it is about to open. Sending that signal does this
    // without really opening it, which would need a user to close it again.
    auto shown = [&] {
        emit popup->aboutToShow();
        QStringList out;
        for (QAction *a : popup->actions())
            if (a->isVisible()) out << a->objectName();
        return out;
    };
    QTreeWidgetItem *customers = group(QStringLiteral("我的客户"));
    QVERIFY(customers);
    // On a customer: the registered windows only (no talk, history or log window here).
    tree->setCurrentItem(customers->child(0));
    // Talk, history and login log are missing because no window is registered for them, although
    // the adviser would be allowed to use them.
    QCOMPARE(shown(), (QStringList{"miSendPhone", "miViewShare"}));
    // On a colleague of the service: no phone message for an adviser's colleague.
    tree->setCurrentItem(group(QStringLiteral("Tavo客服"))->child(0));
    QCOMPARE(shown(), QStringList{"miViewShare"});
    // On the customers' group: the phone message to every member.
    tree->setCurrentItem(customers);
    // A group has no shared files of its own, so only the command that can address several users
    // is left.
    QCOMPARE(shown(), QStringList{"miSendPhone"});
    main->Command(u"miSendPhone")->trigger();
    QCOMPARE(phoned.size(), 1);
    QStringList members = phoned[0];
    members.sort();
    // All three customers are addressed, online or not. They are sorted first, because the tree
    // lists those online at the top.
    QCOMPARE(members, (QStringList{"c001", "c002", "zh001"}));

    // The shared files of a user: one window, found again; a new one after it closed.
    tree->setCurrentItem(customers->child(0));
    // Makes sure that the first customer is c001, since the searches below ask for that id.
    QCOMPARE(customers->child(0)->text(0), QStringLiteral("Zhang[c001]"));
    main->Command(u"miViewShare")->trigger();
    main->Command(u"miViewShare")->trigger();
    QCOMPARE(made.size(), 1);
    // The search uses capitals and must return the very window the fake created, not merely some
    // window.
    QCOMPARE(main->FindFileShareForm(QStringLiteral("C001")), static_cast<IFileShareForm *>(made[0].data()));
    made[0]->close();
    QTRY_VERIFY(made[0].isNull());
    // A closed window must not be found any more; otherwise the next command would work on a
    // deleted object.
    QVERIFY(!main->FindFileShareForm(QStringLiteral("c001")));
    main->Command(u"miViewShare")->trigger();
    QCOMPARE(made.size(), 2);
    // The second window is still open and is deleted here, so that it does not last into the next
    // case.
    delete made[1].data();
}

int main(int argc, char **argv)
{
    // Qt reads this attribute when the application object is created, so it must be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The cases close and destroy the main window again and again. By default Qt would end the
    // application with the last visible window, and the waits of later cases with it.
    app.setQuitOnLastWindowClosed(false);
    TestShellGui t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_shell_gui.moc"
