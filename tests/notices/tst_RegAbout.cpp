// The registration page and the about box.
#include "shell/notices/AboutDialog.h"
#include "shell/notices/RegDialog.h"
#include "settings/LoginContext.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {
// Turns the asynchronous script call into a blocking one by running the event loop until the
// callback has set the flag. After 10 seconds without an answer it warns and returns an invalid
// QVariant.
QVariant RunInView(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    // World 0 is the page's main world, so the script sees the same objects as the page's own
    // scripts.
    view->page()->runJavaScript(script, 0, [&](const QVariant &v) { result = v; done = true; });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning() << "script did not answer";
    return result;
}
} // namespace

// Most tests load the local page built once in initTestCase, which stands in for the server's
// registration form through SetPageUrl().
class TestRegAbout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void regPageAddress();
    void deptidIsFilledFromTmpid_data();
    void deptidIsFilledFromTmpid();
    void pageAskingToCloseClosesTheDialog();
    void errorPageCountsAsLoaded();
    void aboutShowsTitleAndVersion();

private:
    QTemporaryDir FDir;
    QUrl FPage;
};

void TestRegAbout::initTestCase()
{
    QVERIFY(FDir.isValid());
    QFile f(FDir.filePath(QStringLiteral("Reg.html")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The values are chosen to differ from what the dialog must produce: deptid starts as "preset"
    // and the margin as 8px, so an untouched page fails the checks. The button closes the window
    // from the page's own script.
    f.write("<html><head><meta charset=utf-8></head><body style='margin:8px'>"
            "<form><input id=deptid value=preset><input id=name>"
            "<button id=done type=button onclick='window.close()'>ok</button></form></body></html>");
    f.close();
    FPage = QUrl::fromLocalFile(f.fileName());
}

void TestRegAbout::regPageAddress()
{
    QCOMPARE(TfrmReg::RegPageUrl(QStringLiteral("www.zentavo.com")).toString(),
             QStringLiteral("http://www.zentavo.com:81/Reg.aspx"));
    // The dialog is not shown here. Address, title and size are already fixed by the constructor.
    TfrmReg dlg(QStringLiteral("10.1.2.3"), QString());
    QCOMPARE(dlg.PageUrl().toString(), QStringLiteral("http://10.1.2.3:81/Reg.aspx"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("ZentavoTrade 注册新用户"));
    QCOMPARE(dlg.size(), QSize(494, 580));
    QCOMPARE(dlg.WebReg()->contextMenuPolicy(), Qt::NoContextMenu);
}

void TestRegAbout::deptidIsFilledFromTmpid_data()
{
    QTest::addColumn<QString>("tmpid");
    QTest::newRow("department code") << QStringLiteral("0001");
    // An empty code must still overwrite "preset" and leave the field empty.
    QTest::newRow("empty") << QString();
    // Quotes and a backslash would end or alter a script string if the code were pasted in
    // unescaped, and the closing script tag could end a script block. The field must hold these
    // characters unchanged.
    QTest::newRow("quotes and markup stay text") << QStringLiteral("a'\"</script><b>\\x");
}

// Address and callback are set before show(), so the local page is the one loaded and the callback
// cannot be missed. The host given to the constructor plays no part once SetPageUrl() has replaced
// the address.
void TestRegAbout::deptidIsFilledFromTmpid()
{
    QFETCH(QString, tmpid);
    TfrmReg dlg(QStringLiteral("unused"), tmpid);
    dlg.SetPageUrl(FPage);
    bool prepared = false;
    dlg.OnPagePrepared = [&] { prepared = true; };
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(prepared, 15000);
    QCOMPARE(RunInView(dlg.WebReg(), QStringLiteral("document.getElementById('deptid').value")).toString(), tmpid);
    const QVariantList style = RunInView(dlg.WebReg(), QStringLiteral(
        "(function(){var s=getComputedStyle(document.body);return [s.marginTop,s.overflowY];})()")).toList();
    QCOMPARE(style.value(0).toString(), QStringLiteral("0px"));
    // Unlike the department notice pane, this page must not scroll.
    QCOMPARE(style.value(1).toString(), QStringLiteral("hidden"));
}

void TestRegAbout::pageAskingToCloseClosesTheDialog()
{
    TfrmReg dlg(QStringLiteral("unused"), QStringLiteral("0002"));
    dlg.SetPageUrl(FPage);
    bool prepared = false;
    dlg.OnPagePrepared = [&] { prepared = true; };
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(prepared, 15000);
    // The page's own script asks to close its window.
    RunInView(dlg.WebReg(), QStringLiteral("document.getElementById('done').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 10000);
    QVERIFY(!dlg.WebReg()); // the browser went with it
}

// A refused connection must still lead to OnPagePrepared, although the page then has no deptid
// field to fill.
void TestRegAbout::errorPageCountsAsLoaded()
{
    TfrmReg dlg(QStringLiteral("127.0.0.1"), QStringLiteral("0003"));
    dlg.SetPageUrl(QUrl(QStringLiteral("http://127.0.0.1:9/Reg.aspx"))); // nobody listens
    bool prepared = false;
    dlg.OnPagePrepared = [&] { prepared = true; };
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(prepared, 15000);
    QVERIFY(dlg.PagePrepared());
}

void TestRegAbout::aboutShowsTitleAndVersion()
{
    // LoginContext() hands out shared state, and ShowAbout() takes title and version from it, so
    // both are set before the call. The trailing blank of the title is expected again in the
    // caption.
    LoginContext().AppTitle = QStringLiteral("ZentavoTrade ");
    LoginContext().AppVersion = QStringLiteral("1.4.9");
    QString caption, version, title;
    // ShowAbout() blocks while the box is open, so the timer has to be started before it and fires
    // inside the dialog's own event loop. The texts are copied to locals there, since the box is
    // closed by the time they are compared.
    QTimer::singleShot(50, [&] {
        auto *dlg = qobject_cast<TfrmAbout *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        caption = dlg->windowTitle();
        version = dlg->LbVersion->text();
        title = dlg->LbTitle->text();
        dlg->accept();
    });
    ShowAbout();
    QCOMPARE(caption, QStringLiteral("关于ZentavoTrade "));
    QCOMPARE(version, QStringLiteral("版本：Beta V1.4.9"));
    QCOMPARE(title, ApplicationTitleText());
    QVERIFY(!title.isEmpty());
}

QTEST_MAIN(TestRegAbout)
#include "tst_RegAbout.moc"
