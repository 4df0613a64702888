// The main window's notice panes: the department notice pane (replaced from
// a per-user file in the code page) and the news ticker with its links.
#include "platform/base/CodePage.h"
#include "shell/notices/NoticePane.h"
#include "settings/PathInfo.h"
#include "PaneScript.h"

#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {
using test::ClickElement;
using test::RunInPane;

// One call of OnNewsDetail as the tests record it. The address stays text here and is parsed to a
// QUrl only when it is compared, so raw and percent-encoded spellings of one address count as
// equal.
struct TDetail {
    QString Title;
    QString Address;
};
} // namespace

// Drives real web panes and waits for their loads. Qt Test runs initTestCase first and
// cleanupTestCase last, so the bin path and the code page set there hold for every test between
// them.
class TestNoticePanes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The bin path is static state and would otherwise go on naming the temporary directory, which
    // is deleted together with FHome.
    void cleanupTestCase() { TPathInfo::SetBinPath(QString()); }

    void deptNoticeReplacesThePage();
    void newsListAddress_data();
    void newsListAddress();
    void tickerLinks_data();
    void tickerLinks();
    void tickerNewsClickOpensDetail();

private:
    QTemporaryDir FHome;
};

void TestNoticePanes::initTestCase()
{
    QVERIFY(FHome.isValid());
    TPathInfo::SetBinPath(FHome.path());
    // Pins the code page, so that the byte comparison of the saved notice does not depend on the
    // locale of the machine.
    TCodePage::setName("GBK");
}

// Shows two notices for the same user one after the other and checks the file, the address and the
// page itself. The second must take the place of the first.
void TestNoticePanes::deptNoticeReplacesThePage()
{
    TDeptNoticePane pane;
    pane.resize(188, 200);
    pane.show();
    QCOMPARE(pane.objectName(), QStringLiteral("WebDeptNotice"));
    QCOMPARE(pane.PageText(), QStringLiteral("about:blank"));
    // Lets the initial blank page finish first. Otherwise its load could be mistaken for that of
    // the notice in the waits below.
    QTRY_VERIFY_WITH_TIMEOUT(!pane.IsLoading(), 10000);

    const QString first = QStringLiteral("<p id=n>部门公告：周五停盘</p>");
    QVERIFY(pane.ShowDeptNotice(first, QStringLiteral("op01")));
    const QString file = TPathInfo::DeptNoticeFile(QStringLiteral("op01"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), TCodePage::fromUnicode(first)); // saved in the code page
    f.close();
    QCOMPARE(pane.url(), QUrl::fromLocalFile(file));
    QTRY_VERIFY_WITH_TIMEOUT(!pane.IsLoading(), 10000);
    QCOMPARE(RunInPane(&pane, QStringLiteral("document.getElementById('n').textContent")).toString(),
             QStringLiteral("部门公告：周五停盘"));

    // A system announcement replaces it; nothing is appended.
    QVERIFY(pane.ShowDeptNotice(QStringLiteral("<p id=n>系统公告：升级</p>"), QStringLiteral("op01")));
    QTRY_VERIFY_WITH_TIMEOUT(!pane.IsLoading(), 10000);
    // The script runs again on each try, because the old page may still answer just after the
    // second call. Appending would give a count of 2 and both texts, where replacing gives 1 and
    // the new text alone.
    QTRY_COMPARE_WITH_TIMEOUT(
        RunInPane(&pane, QStringLiteral("document.querySelectorAll('p').length+'|'+document.body.textContent")).toString(),
        QStringLiteral("1|系统公告：升级"), 10000);
    // The notice sets no style of its own, and a browser's default body margin is 8px, so 0px can
    // only come from the pane.
    const QVariantList style = RunInPane(&pane, QStringLiteral(
        "(function(){var s=getComputedStyle(document.body);return [s.marginTop,s.overflowY];})()")).toList();
    QCOMPARE(style.value(0).toString(), QStringLiteral("0px"));
    QVERIFY(style.value(1).toString() != QLatin1String("hidden")); // this pane scrolls
}

void TestNoticePanes::newsListAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    QTest::newRow("with scheme") << "http://pages.zentavo.com" << "http://pages.zentavo.com:81/NewsList.aspx";
    QTest::newRow("bare host") << "pages.zentavo.com" << "http://pages.zentavo.com:81/NewsList.aspx";
    QTest::newRow("trailing slash") << "http://10.0.0.5/" << "http://10.0.0.5:81/NewsList.aspx";
}

void TestNoticePanes::newsListAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    QCOMPARE(TNewsTickerPane::NewsListUrl(host).toString(), url);
    TNewsTickerPane ticker;
    ticker.LoadNewsList(host);
    // Compared straight after the call, so the host need not exist or answer.
    QCOMPARE(ticker.url().toString(), url);
    QCOMPARE(ticker.objectName(), QStringLiteral("WebSysNotice"));
}

void TestNoticePanes::tickerLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("title");   // detail window title; empty: none opens
    QTest::addColumn<QString>("address"); // detail address, or where the ticker goes
    QTest::newRow("news item") << "http://p:81/news.aspx?title=原油大涨" << "http://p:81/news.aspx?title=原油大涨"
                               << "原油大涨" << "http://p:81/news.aspx?title=原油大涨";
    // The expected title is all that follows the first equals sign, percent-decoded:
    // "id=5&title=%E6%B2%B9" gives "5&title=油". The address comes from the resolved url, not from
    // the relative href.
    QTest::newRow("relative, encoded") << "http://p:81/NewsDetail.aspx?id=5&title=%E6%B2%B9"
                                       << "NewsDetail.aspx?id=5&title=%E6%B2%B9" << "5&title=油"
                                       << "http://p:81/NewsDetail.aspx?id=5&title=%E6%B2%B9";
    QTest::newRow("other link stays in the ticker") << "http://p:81/more.aspx" << "more.aspx" << ""
                                                    << "http://p:81/more.aspx";
    QTest::newRow("script address ignored") << "" << "javascript:alert(1)" << "" << "";
}

// Hands the link to the pane directly, without a page or a click. Either the callback gets it and
// the ticker stays where it was, or no callback comes and the ticker may move.
void TestNoticePanes::tickerLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, href);
    QFETCH(QString, title);
    QFETCH(QString, address);
    TNewsTickerPane ticker;
    std::vector<TDetail> opened;
    ticker.OnNewsDetail = [&](const QString &t, const QString &a) { opened.push_back({t, a}); };
    // A known starting address lets the checks below tell "stayed on the list" from "went to the
    // link".
    ticker.NavigateTo(QUrl(QStringLiteral("http://p:81/NewsList.aspx")));
    ticker.HandleNewWindowLink(QUrl(url), href);
    if (!title.isEmpty()) {
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(opened[0].Title, title);
        QCOMPARE(QUrl(opened[0].Address), QUrl(address));
        QCOMPARE(ticker.url().toString(), QStringLiteral("http://p:81/NewsList.aspx"));
    } else {
        QVERIFY(opened.empty());
        // An empty address column means that the link is dropped, so the ticker must still be at
        // the list.
        const QString expected = address.isEmpty() ? QStringLiteral("http://p:81/NewsList.aspx") : address;
        QCOMPARE(ticker.url().toString(), expected);
    }
}

// Covers the way from a click in the page to the callback, which tickerLinks skips by calling the
// handler itself.
void TestNoticePanes::tickerNewsClickOpensDetail()
{
    // The ticker page's own link, clicked by the user.
    const QString page = FHome.filePath(QStringLiteral("NewsList.html"));
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The target makes the browser ask for a new window instead of following the link in place.
    // The charset must match the UTF-8 bytes written here, or the title would arrive garbled.
    f.write(QStringLiteral("<html><head><meta charset=utf-8></head><body>"
                           "<a id=a href=\"NewsDetail.aspx?title=油价\" target=\"_blank\">油价</a></body></html>")
                .toUtf8());
    f.close();
    TNewsTickerPane ticker;
    ticker.resize(600, 33);
    std::vector<TDetail> opened;
    ticker.OnNewsDetail = [&](const QString &t, const QString &a) { opened.push_back({t, a}); };
    ticker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ticker));
    ticker.NavigateTo(QUrl::fromLocalFile(page));
    QTRY_VERIFY_WITH_TIMEOUT(!ticker.IsLoading(), 10000);
    QVERIFY(ClickElement(&ticker, QStringLiteral("a")));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), size_t(1), 10000);
    QCOMPARE(opened[0].Title, QStringLiteral("油价"));
    // The relative link resolves against the temporary directory, whose name changes with each
    // run, so only the end of the path is compared.
    QVERIFY2(QUrl(opened[0].Address).path().endsWith(QLatin1String("/NewsDetail.aspx")), qPrintable(opened[0].Address));
    QCOMPARE(ticker.url(), QUrl::fromLocalFile(page)); // the list stays
}

QTEST_MAIN(TestNoticePanes)
#include "tst_NoticePanes.moc"
