// Hint popups on real windows: where they appear, how they slide, stack and
// close, and what their links do.
#include "shell/notices/HintNotice.h"
#include "shell/notices/NoticePane.h"
#include "PaneScript.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {
// Shows hint popups on the real desktop and checks their place, motion, timers, stacking and
// links. A popup is created by ShowHintNotice, slides up under TmrShow, stays until TmrClose or a
// click closes it, and is then freed, which the tests follow through QPointer. Timing, link
// handler and the set of open popups are shared by the whole process, so init() sets fast timing
// and cleanup() closes leftovers and drops the handler. Tests that run a script or click a link
// first wait for the pane to finish loading.
QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Fast motion for tests; the display times stay long unless a test shortens them.
THintNoticeTiming FastSlide(int closeMs = 60000, int onlineMs = 60000)
{
    THintNoticeTiming t;
    // At 40 pixels a tick, the 166 pixel high popup is up after about five ticks.
    t.ShowTickMs = 1;
    t.SlideStepPx = 40;
    // Ordinary titles use this time; the online and offline reminders use the next one.
    t.CloseMs = closeMs;
    t.OnlineCloseMs = onlineMs;
    return t;
}

using test::ClickElement;
using test::RunInPane;

void CloseAll()
{
    // The list of windows is a copy, so closing popups does not disturb the loop.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *h = qobject_cast<TfrmHintNotice *>(w))
            h->close();
    // Runs the event loop until the count is zero, so that no popup reaches into the next test.
    QTRY_COMPARE(OpenHintNoticeCount(), 0);
}
} // namespace

class TestHintNotice : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, which undoes any timing the previous one set.
    void init() { SetHintNoticeTiming(FastSlide()); }
    // The handler has to go as well: the one set in jifenLinkOpensPointsPage refers to a local
    // variable of that test. Popups are closed first, while the handler is still in place.
    void cleanup() { CloseAll(); SetHintNoticeJifenHandler({}); }

    void slidesUpAtLowerRightWithoutTakingFocus();
    void displayTimeFollowsTitle_data();
    void displayTimeFollowsTitle();
    void closesByItselfOnceShown();
    void newestOnTopAndClosingRevealsTheOlder();
    void currentReferenceIsClearedWhenAnyPopupCloses();
    void contentIsWrittenAndStyled();
    void blankPageLeavesPaneEmpty();
    void jifenLinkOpensPointsPage();
    void otherLinkOpensInsidePopup();
    void waitingForPopupsKeepsEventsFlowing();
    void popupsRunDuringModalDialog();
};

void TestHintNotice::slidesUpAtLowerRightWithoutTakingFocus()
{
    QWidget main;
    auto *edit = new QLineEdit(&main);
    main.resize(300, 100);
    main.show();
    main.activateWindow();
    // Without a window that is really active, the focus checks at the end would prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(&main));
    edit->setFocus();

    // Five pixels every 20 ms make the slide last about 34 ticks, or 0.7 seconds, so the state
    // during the slide can be checked before it ends.
    SetHintNoticeTiming([] { auto t = FastSlide(); t.ShowTickMs = 20; t.SlideStepPx = 5; return t; }());
    QPointer<TfrmHintNotice> w = ShowHintNotice(QStringLiteral("系统公告"), QStringLiteral("<b>公告内容</b>"));
    QVERIFY(w);
    const QRect wa = WorkArea();
    QCOMPARE(w->size(), QSize(239, 166));
    QCOMPARE(w->Title(), QStringLiteral("系统公告"));
    // Two pixels stay free at the right: in a work area 1920 wide starting at 0, x is 1920 - 239 -
    // 2 = 1679.
    QCOMPARE(w->x(), wa.x() + wa.width() - 239 - 2);
    // Starts just below the visible area and rises.
    QVERIFY2(w->y() > wa.y() + wa.height() - 166, qPrintable(QString::number(w->y())));
    QVERIFY(w->TmrShow->isActive());
    // The display time must not start during the slide, or a slow slide would eat into it.
    QVERIFY(!w->TmrClose->isActive());
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w->windowType(), Qt::Tool);

    QTRY_VERIFY_WITH_TIMEOUT(w->IsFullyShown(), 5000);
    // The lower edge now rests exactly on the bottom of the work area.
    QCOMPARE(w->pos(), QPoint(wa.x() + wa.width() - 239 - 2, wa.y() + wa.height() - 166));
    // The final place may be reached before the slide timer stops, so this is polled; the close
    // timer must be running by then.
    QTRY_VERIFY(!w->TmrShow->isActive());
    QVERIFY(w->TmrClose->isActive());
    QCOMPARE(QApplication::activeWindow(), &main);
    QVERIFY(edit->hasFocus());
}

void TestHintNotice::displayTimeFollowsTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("ms");
    QTest::newRow("online") << QStringLiteral("上线提醒") << 3000;
    QTest::newRow("offline") << QStringLiteral("下线提醒") << 3000;
    QTest::newRow("phone result") << QStringLiteral("系统提示") << 20000;
    QTest::newRow("forced logout") << QStringLiteral("您被强制下线了") << 20000;
    // The trailing blank makes this differ from the online title, so it gets the long time: titles
    // are matched exactly, without trimming.
    QTest::newRow("near miss") << QStringLiteral("上线提醒 ") << 20000;
}

void TestHintNotice::displayTimeFollowsTitle()
{
    QFETCH(QString, title);
    QFETCH(int, ms);
    SetHintNoticeTiming(THintNoticeTiming{}); // the product's times
    QPointer<TfrmHintNotice> w = ShowHintNotice(title, QStringLiteral("x"));
    // Reading the interval avoids waiting the real 3 or 20 seconds.
    QCOMPARE(w->TmrClose->interval(), ms);
    QCOMPARE(w->TmrShow->interval(), 30);
}

void TestHintNotice::closesByItselfOnceShown()
{
    // Ordinary popups get 100 seconds and reminders 150 ms, so within the 10 second wait below
    // only the reminder can close by itself.
    SetHintNoticeTiming(FastSlide(100000, 150));
    QPointer<TfrmHintNotice> online = ShowHintNotice(QStringLiteral("上线提醒"), QStringLiteral("a"));
    QPointer<TfrmHintNotice> other = ShowHintNotice(QStringLiteral("系统提示"), QStringLiteral("b"));
    QCOMPARE(OpenHintNoticeCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(online.isNull(), 10000); // closed and freed
    QVERIFY(other);
    // Both popups slide in side by side, so the second is up and counting down its long time once
    // the first is gone.
    QVERIFY(other->TmrClose->isActive());
    QCOMPARE(OpenHintNoticeCount(), 1);
}

void TestHintNotice::newestOnTopAndClosingRevealsTheOlder()
{
    QPointer<TfrmHintNotice> older = ShowHintNotice(QStringLiteral("系统公告"), QStringLiteral("1"));
    QPointer<TfrmHintNotice> newer = ShowHintNotice(QStringLiteral("系统通知"), QStringLiteral("2"));
    QTRY_VERIFY(older->IsFullyShown() && newer->IsFullyShown());
    // Popups share one place and cover each other fully, so the window found at their common
    // centre is the upper one.
    QCOMPARE(older->geometry(), newer->geometry());
    const QPoint inside = newer->geometry().center();
    QTRY_COMPARE(QApplication::topLevelAt(inside), static_cast<QWidget *>(newer.data()));

    // The close picture closes the upper one; the lower one shows again.
    QTest::mouseClick(newer->ImageClose, Qt::LeftButton, {}, QPoint(9, 9));
    QTRY_VERIFY(newer.isNull());
    QVERIFY(older);
    QTRY_COMPARE(QApplication::topLevelAt(inside), static_cast<QWidget *>(older.data()));
}

void TestHintNotice::currentReferenceIsClearedWhenAnyPopupCloses()
{
    QPointer<TfrmHintNotice> a = ShowHintNotice(QStringLiteral("t"), QStringLiteral("a"));
    QCOMPARE(CurrentHintNotice(), a.data());
    QPointer<TfrmHintNotice> b = ShowHintNotice(QStringLiteral("t"), QStringLiteral("b"));
    QCOMPARE(CurrentHintNotice(), b.data());
    // The older popup is closed here, not the current one, and the reference is still cleared
    // while the newer stays open. A null reference therefore does not mean that no popup is open;
    // the count tells that. No events run before the check, so the clearing cannot wait for the
    // deferred deletion.
    a->close();
    QVERIFY(!CurrentHintNotice());
    QCOMPARE(OpenHintNoticeCount(), 1);
}

void TestHintNotice::contentIsWrittenAndStyled()
{
    const QString page = QStringLiteral("<div id=t style=color:#ff0000>原因是：违规</div>");
    QPointer<TfrmHintNotice> w = ShowHintNotice(QStringLiteral("您被强制下线了"), page);
    QCOMPARE(w->ContentText(), page);
    // The script needs a loaded document; before that the element may not exist.
    QTRY_VERIFY_WITH_TIMEOUT(!w->WebContent->IsLoading(), 10000);
    QCOMPARE(RunInPane(w->WebContent, QStringLiteral("document.getElementById('t').textContent")).toString(),
             QStringLiteral("原因是：违规"));
    const QVariantList style = RunInPane(w->WebContent, QStringLiteral(
        "(function(){var s=getComputedStyle(document.body);return [s.marginTop,s.overflowY,s.borderTopStyle];})()")).toList();
    // Browsers give the body an 8 pixel margin and visible overflow by default, and the page sets
    // neither, so zero and hidden come from the popup.
    QCOMPARE(style.value(0).toString(), QStringLiteral("0px"));
    QCOMPARE(style.value(1).toString(), QStringLiteral("hidden"));
    QCOMPARE(style.value(2).toString(), QStringLiteral("none"));
}

void TestHintNotice::blankPageLeavesPaneEmpty()
{
    QPointer<TfrmHintNotice> w = ShowHintNotice(QString(), QStringLiteral("   "));
    QVERIFY(w);
    QCOMPARE(w->Title(), QString());
    // Text made only of blanks still opens a popup, but is replaced by the empty page's address.
    QCOMPARE(w->ContentText(), QStringLiteral("about:blank"));
}

void TestHintNotice::jifenLinkOpensPointsPage()
{
    int opened = 0;
    SetHintNoticeJifenHandler([&] { ++opened; });
    // The welcome page's points link.
    const QString page = QStringLiteral(
        "<ul style=\"line-height:22px;margin:5 5 0 0;font-size:12px;list-style-type:none;margin-left:10px;\">"
        "<li>积分：12    <a id=j href=\"jifen=1\" target=\"_blank\">了解积分计划</a></li></ul>");
    QPointer<TfrmHintNotice> w = ShowHintNotice(QStringLiteral("欢迎"), page);
    QTRY_VERIFY(w->IsFullyShown());
    QTRY_VERIFY_WITH_TIMEOUT(!w->WebContent->IsLoading(), 10000);
    // The click goes to window coordinates of the page, so the popup must be in place, loaded and
    // exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(ClickElement(w->WebContent, QStringLiteral("j")));
    // The click passes through the browser engine and comes back later, hence the wait; exactly
    // one call is expected.
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, 10000);
    QCOMPARE(w->ContentText(), page); // the popup keeps its page
}

void TestHintNotice::otherLinkOpensInsidePopup()
{
    // Nothing has to answer at this address: the test looks at ContentText, not at a loaded page.
    QPointer<TfrmHintNotice> w = ShowHintNotice(
        QStringLiteral("系统通知"),
        QStringLiteral("<a id=k href=\"http://127.0.0.1:9/news?id=1\" target=\"_blank\">详情</a>"));
    QTRY_VERIFY(w->IsFullyShown());
    QTRY_VERIFY_WITH_TIMEOUT(!w->WebContent->IsLoading(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(ClickElement(w->WebContent, QStringLiteral("k")));
    QTRY_COMPARE_WITH_TIMEOUT(w->ContentText(), QStringLiteral("http://127.0.0.1:9/news?id=1"), 10000);
    // Addresses that are no web addresses are not followed.
    w->HandleNewWindowLink(QUrl(QStringLiteral("file:///etc/passwd")), QStringLiteral("file:///etc/passwd"));
    // The URL object is empty here, so only the raw text is left to judge the link by.
    w->HandleNewWindowLink(QUrl(), QStringLiteral("javascript:alert(1)"));
    QCOMPARE(w->ContentText(), QStringLiteral("http://127.0.0.1:9/news?id=1"));
}

void TestHintNotice::waitingForPopupsKeepsEventsFlowing()
{
    SetHintNoticeTiming(FastSlide(200, 200));
    ShowHintNotice(QStringLiteral("您被强制下线了"), QStringLiteral("原因是：x"));
    ShowHintNotice(QStringLiteral("系统通知"), QStringLiteral("y"));
    int ticks = 0;
    QTimer t;
    connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(10);
    // Returns only when both popups are gone. Their own timers need the event loop, so a wait that
    // blocked it would never end; the tick count shows that other timers fire too.
    WaitHintNoticesClosed();
    QCOMPARE(OpenHintNoticeCount(), 0);
    QVERIFY(ticks > 0);
}

void TestHintNotice::popupsRunDuringModalDialog()
{
    // A notice arrives while the user sits in a modal dialog: the popup still
    // slides in and closes itself, and its close picture answers clicks.
    QPointer<TfrmHintNotice> clicked;
    bool timedClosed = false, clickClosed = false;
    QDialog dlg;
    // Queued before exec(), so it fires inside the dialog's own event loop.
    QTimer::singleShot(50, [&] {
        SetHintNoticeTiming(FastSlide(300, 300));
        auto *timed = ShowHintNotice(QStringLiteral("系统通知"), QStringLiteral("a"));
        connect(timed, &QObject::destroyed, [&] { timedClosed = true; });
        // The first popup closes after 300 ms; the second gets 60 seconds, longer than the test
        // runs, so only the click can close it.
        SetHintNoticeTiming(FastSlide());
        clicked = ShowHintNotice(QStringLiteral("系统公告"), QStringLiteral("b"));
        connect(clicked, &QObject::destroyed, [&] { clickClosed = true; });
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        // Clicks only after the slide has stopped. The QPointer turns null once the popup is
        // freed, which ends the clicking.
        if (clicked && clicked->IsFullyShown() && !clicked->TmrShow->isActive())
            QTest::mouseClick(clicked->ImageClose, Qt::LeftButton, {}, QPoint(9, 9));
        if (timedClosed && clickClosed)
            dlg.accept();
    });
    poll.start(20);
    // Ends exec() after 15 seconds if a popup never closes; the checks below then fail instead of
    // the test hanging.
    QTimer::singleShot(15000, &dlg, &QDialog::reject);
    dlg.exec();
    QVERIFY(timedClosed);
    QVERIFY(clickClosed);
}

QTEST_MAIN(TestHintNotice)
#include "tst_HintNotice.moc"
