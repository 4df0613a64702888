// The real login against the local service with its demo accounts.
#include "common/LocalService.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"

#include "platform/base/IniFile.h"

#include <QLabel>
#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace kirune;

// Both tests drive the real window: they fill in the login dialog from a timer while
// TfrmMain::Start() waits for it, then inspect the client and the tree. The plain service is
// started once and shared by the rows of login(); loginOverTls() starts its own for each row.
// Message box texts are collected in boxes, which each row must empty first.
class TestShellService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void login_data();
    void login();
    void loginOverTls_data();
    void loginOverTls();

private:
    TLocalService service;
    QStringList boxes;
};

// Runs before the tests; a QFAIL here keeps them from running at all, so a missing service gives
// one clear failure. The hooks are global to the process and the first one captures this, so the
// test object has to outlive the windows that raise messages.
void TestShellService::initTestCase()
{
    if (!service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM)))
        QFAIL(qPrintable(QStringLiteral("the local service did not start: ") + QString::fromLocal8Bit(service.output())));
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return true;
    });
    SetShellHintObserver([](const QString &, const QString &) {});
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
}

// The tree's group counts agree with the lists in TestShellRules: four for types 99 and 3, one for
// type 1. The message column is compared only where userType is 0.
void TestShellService::login_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("userType");   // 0: the login fails
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("message");
    QTest::newRow("administrator") << "a001" << "demo" << 99 << 4 << QString();
    QTest::newRow("customer service") << "s001" << "demo" << 3 << 4 << QString();
    QTest::newRow("VIP customer") << "c001" << "demo" << 1 << 1 << QString();
    QTest::newRow("wrong password") << "c001" << "nope" << 0 << 0 << QStringLiteral("用户名或密码错误！");
    QTest::newRow("barred account") << "x001" << "demo" << 0 << 0
                                    << QStringLiteral("该账号已被限制登录，请联系您的财富顾问！");
}

void TestShellService::login()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, userType);
    QFETCH(int, groups);
    QFETCH(QString, message);
    // A fresh directory per row keeps settings from one login out of the next. It is declared
    // before main and is therefore removed after the window has been destroyed.
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    // The login context is shared by the process. Without clearing it, the CurOperID left by an
    // earlier row could satisfy the last check.
    LoginContext().Clear();
    boxes.clear();
    TfrmMain main;
    main.Client()->SetServer(QStringLiteral("127.0.0.1"), service.port());
    // Start() does not return until the login has ended, so the input has to be queued beforehand;
    // the timer fires once the dialog's event loop runs. The lambda may use the locals by
    // reference because it runs within Start().
    QTimer::singleShot(0, this, [&] {
        TfrmLogin *dlg = main.LoginForm();
        // The click and the waiting macros process events, during which a successful login can
        // close and destroy the dialog. The guard then turns null, whereas dlg would dangle.
        QPointer<TfrmLogin> guard(dlg);
        dlg->edUserName->setText(account);
        dlg->edPassword->setText(password);
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        if (userType == 0) {
            // Comparing the whole list demands exactly one message box, not just that the expected
            // text is among them.
            QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{message}, 10000);
        }
        // A row that should succeed is left alone, since its login may still be under way. A
        // refused one keeps the dialog open, so after the attempt has been counted it is rejected
        // to let Start() return false.
        if (guard && !guard->IsLogin() && (userType == 0 || QTest::currentTestFailed())) {
            QTRY_VERIFY_WITH_TIMEOUT(!guard || guard->TryTimes() > 0 || QTest::currentTestFailed(), 10000);
            if (guard) guard->reject();
        }
    });
    const bool ok = main.Start();
    QCOMPARE(ok, userType != 0);
    if (!ok) return;
    QCOMPARE(main.Client()->MeInfo()->UserType, userType);
    QCOMPARE(main.findChild<QTreeWidget *>(QStringLiteral("TreeUserList"))->topLevelItemCount(), groups);
    QVERIFY(main.Client()->FriendCount() > 0);
    QCOMPARE(LoginContext().CurOperID, account);
}

// The login through the window on the encrypted chat port, with the
// certificate scripts/make-demo-cert makes for the demo: the demo's CA in
// [Server] CaFile logs in; without it the login ends with the refusal.
void TestShellService::loginOverTls_data()
{
    QTest::addColumn<bool>("withCa");
    QTest::newRow("the demo's CA configured") << true;
    QTest::newRow("no CA: the certificate is refused") << false;
}

void TestShellService::loginOverTls()
{
    QFETCH(bool, withCa);
    // Declared before tls, so the service is gone before its certificate and key files are
    // deleted.
    QTemporaryDir certs;
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral(KIRUNE_SOURCE_DIR "/scripts/make-demo-cert"), certs.path()});
    QVERIFY(make.waitForFinished(60000));
    // A script that runs but fails skips the row, as on a machine without the tool; a script that
    // does not finish within a minute is a failure.
    if (make.exitCode() != 0) QSKIP("scripts/make-demo-cert failed (no openssl?)");
    TLocalService tls;
    QVERIFY2(tls.startTls(QStringLiteral(KIRUNE_SERVICE_PROGRAM), certs.filePath(QStringLiteral("server.pem")),
                          certs.filePath(QStringLiteral("server.key"))),
             tls.output().constData());
    QVERIFY(tls.tlsPort() > 0);

    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    {
        // The options are written after SetBinPath and before TfrmMain exists, so they are in
        // place when the client connects. The inner block destroys the ini object first. Tls is 1
        // in both rows; only CaFile differs.
        TIniFile ini(TPathInfo::QZOptionFile());
        ini.WriteInteger(QStringLiteral("Server"), QStringLiteral("Tls"), 1);
        if (withCa) ini.WriteString(QStringLiteral("Server"), QStringLiteral("CaFile"), certs.filePath(QStringLiteral("ca.pem")));
    }
    LoginContext().Clear();
    boxes.clear();
    TfrmMain main;
    main.Client()->SetServer(QStringLiteral("127.0.0.1"), tls.tlsPort());
    QTimer::singleShot(0, this, [&] {
        TfrmLogin *dlg = main.LoginForm();
        QPointer<TfrmLogin> guard(dlg);
        dlg->edUserName->setText(QStringLiteral("c001"));
        dlg->edPassword->setText(QStringLiteral("demo"));
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
        if (!withCa) {
            // The refusal must come as this single message. The dialog stays open after it and is
            // rejected by hand, so that Start() returns false.
            QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("无法建立安全连接：服务器证书无法验证，请联系管理员。")}, 20000);
            if (guard) guard->reject();
        }
    });
    const bool ok = main.Start();
    QCOMPARE(ok, withCa);
    if (!ok) return;
    QCOMPARE(main.Client()->MeInfo()->UserType, 1);
    QVERIFY(main.Client()->FriendCount() > 0);
    QCOMPARE(LoginContext().CurOperID, QStringLiteral("c001"));
}

// Written out instead of using QTEST_MAIN because the attribute takes effect only if it is set
// before the application object is created.
int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Rows close their windows one after another; quitting with the last one would disturb the
    // event loops of the rows that follow.
    app.setQuitOnLastWindowClosed(false);
    TestShellService t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_shell_service.moc"
