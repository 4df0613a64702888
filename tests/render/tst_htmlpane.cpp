// The browser pane in a real browser engine: ordered appends, writes queued
// before the page has loaded, one browser call per event-loop turn, element
// source changes, notice pages replaced through their file, dropping of old
// fragments, body styling, new-window requests, and the proof that no cleaned
// cross-site-scripting vector runs even with page scripts on.
#include "XssCorpus.h"
#include "platform/base/CodePage.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "render/clean/HtmlCleaner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QTemporaryDir>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {

QVariant js(THtmlPane &pane, const QString &script, quint32 world = QWebEngineScript::ApplicationWorld)
{
    // The answer may come after we gave up waiting: keep its target alive.
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    pane.page()->runJavaScript(script, world, [state](const QVariant &v) {
        state->second = v;
        state->first = true;
    });
    if (!QTest::qWaitFor([&] { return state->first; }, 30000))
        qWarning("script did not answer: %s", qPrintable(script.left(80)));
    return state->second;
}

bool waitLoaded(THtmlPane &pane, int ms = 20000) { return QTest::qWaitFor([&] { return pane.isLoaded(); }, ms); }

bool waitWrites(THtmlPane &pane)
{
    return QTest::qWaitFor([&] { return pane.isLoaded() && !pane.hasQueuedWrites() && pane.pendingBatches() == 0; },
                           15000);
}

// Text of the body's nodes, one line each (text content, which does not
// depend on what has been laid out).
QString bodyText(THtmlPane &pane)
{
    return js(pane, QStringLiteral("Array.prototype.map.call(document.body.childNodes,function(n){return n.textContent;})"
                                   ".join('\\n')")).toString();
}

// Dispatches the usual user events at every element and activates every
// link and form whose address the browser reads as a script address.
const char kTrigger[] = R"JS(
(function(){
  var ev=['mouseover','mouseenter','mousemove','mousedown','mouseup','click','dblclick','focus','focusin',
          'blur','keydown','keyup','input','change','toggle','animationstart','wheel','pointerover','pointerdown'];
  var all=document.querySelectorAll('*');
  for(var i=0;i<all.length;i++){var e=all[i];
    for(var j=0;j<ev.length;j++){try{e.dispatchEvent(new Event(ev[j],{bubbles:true}));}catch(x){}}
    try{if(e.focus)e.focus();}catch(x){}
  }
  var links=document.querySelectorAll('a');
  for(var k=0;k<links.length;k++){var h=links[k].href; h=(h&&h.animVal!==undefined)?h.animVal:String(h||'');
    if(/^\s*javascript:/i.test(h)){try{links[k].dispatchEvent(new MouseEvent('click',{bubbles:true,cancelable:true,view:window}));}catch(x){}}}
  var f=document.querySelectorAll('form');
  for(var m=0;m<f.length;m++){try{if(/^javascript:/i.test(f[m].action))f[m].submit();}catch(x){}
    var b=f[m].querySelectorAll('button,input[type=submit]');
    for(var n=0;n<b.length;n++){try{b[n].click();}catch(x){}}}
  return all.length;
})()
)JS";

const char kDefineXss[] = "window.__fired=window.__fired||[];window.xss=function(n){window.__fired.push(n);};1";

} // namespace

class TstHtmlPane : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QDir().mkpath(m_tmp.path() + "/images/face");
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(m_tmp.path() + "/images/face/07.Gif", "PNG"));
        QVERIFY(img.save(m_tmp.path() + "/images/errorimg.gif", "PNG"));
        THtmlPane::setDefaultBaseUrl(QUrl::fromLocalFile(m_tmp.path() + "/images/"));
        SetChatImageRoot(QStringLiteral("http://127.0.0.1:9/chat/images/"));
    }

    void orderedAppendsAndQueuedWrites()
    {
        THtmlPane pane;
        pane.resize(400, 300);
        pane.show();
        pane.navigateBlank();
        QVERIFY(!pane.isLoaded());
        // Written before the page has loaded: queued, then shown in order.
        for (int i = 0; i < 30; ++i)
            QVERIFY(WriteHtml(&pane, QStringLiteral("<div>m%1</div>").arg(i), true, true));
        QVERIFY(!WriteHtml(&pane, QStringLiteral("  \r\n "), true, true));
        QVERIFY(waitLoaded(pane));
        QVERIFY(waitWrites(pane));
        // More in later turns, one at a time.
        for (int i = 30; i < 40; ++i) {
            WriteHtml(&pane, QStringLiteral("<div>m%1</div>").arg(i), true, true);
            QCoreApplication::processEvents();
        }
        QVERIFY(waitWrites(pane));
        QStringList expected;
        for (int i = 0; i < 40; ++i)
            expected << QStringLiteral("m%1").arg(i);
        QCOMPARE(bodyText(pane).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        QCOMPARE(pane.fragments().size(), 40);
        QCOMPARE(pane.fragments().first(), QStringLiteral("<div>m0</div>"));
        QVERIFY(!pane.pageScriptsEnabled());
        QCOMPARE(pane.view()->contextMenuPolicy(), Qt::NoContextMenu);
    }

    void oneBrowserCallPerTurn()
    {
        THtmlPane pane;
        QVERIFY(waitLoaded(pane));
        QVERIFY(waitWrites(pane));
        const qint64 before = pane.batchCount();
        for (int i = 0; i < 500; ++i)
            WriteHtml(&pane, QStringLiteral("<p>x%1</p>").arg(i), true, true);
        QVERIFY(waitWrites(pane));
        QCOMPARE(pane.batchCount() - before, qint64(1));
        QCOMPARE(js(pane, QStringLiteral("document.body.children.length")).toInt(), 500);
    }

    void dropsOldestFragments()
    {
        THtmlPane pane;
        pane.setMaxFragments(10);
        QVERIFY(waitLoaded(pane));
        // Fragments of several nodes each, in two batches.
        for (int i = 0; i < 15; ++i)
            WriteHtml(&pane, QStringLiteral("<div>h%1</div><div>b%1</div>text%1").arg(i), true, true);
        QVERIFY(waitWrites(pane));
        for (int i = 15; i < 25; ++i)
            WriteHtml(&pane, QStringLiteral("<div>h%1</div><div>b%1</div>text%1").arg(i), true, true);
        QVERIFY(waitWrites(pane));
        QCOMPARE(pane.fragments().size(), 10);
        QCOMPARE(pane.appendedCount(), qint64(25));
        QCOMPARE(js(pane, QStringLiteral("document.body.childNodes.length")).toInt(), 30);
        QVERIFY(bodyText(pane).startsWith(QStringLiteral("h15")));
        QVERIFY(bodyText(pane).endsWith(QStringLiteral("text24")));
    }

    void bodyStyling()
    {
        THtmlPane zhilin;
        zhilin.setHintText(QStringLiteral("webzhilin"));
        THtmlPane popup;
        THtmlPane talk;
        talk.setHintText(QStringLiteral("webzhilin")); // the page writer leaves the instruction step out
        QVERIFY(waitLoaded(zhilin) && waitLoaded(popup) && waitLoaded(talk));
        WriteHtml(&zhilin, QStringLiteral("<p>i</p>"), true, true);
        WriteHtml(&popup, QStringLiteral("<p>p</p>"), false, false);
        WritePageHtml(&talk, QStringLiteral("<p>t</p>"), true, true);
        QVERIFY(waitWrites(zhilin) && waitWrites(popup) && waitWrites(talk));
        const QString style = QStringLiteral("(function(){var s=document.body.style;return [s.borderStyle||s.border,s.margin,"
                                             "s.marginBottom,s.backgroundColor,s.overflow].join('|');})()");
        QCOMPARE(js(zhilin, style).toString(), QStringLiteral("none|0px 0px 8px|8px|rgb(255, 255, 255)|"));
        QCOMPARE(js(popup, style).toString(), QStringLiteral("none|0px|0px||hidden"));
        QCOMPARE(js(talk, style).toString(), QStringLiteral("none|0px|0px||"));
    }

    void elementSourceAndPictures()
    {
        THtmlPane pane;
        pane.resize(400, 300);
        pane.show();
        QVERIFY(waitLoaded(pane));
        const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString md5b = QStringLiteral("fedcba9876543210fedcba9876543210");
        const QString face = FacesToHtml(QStringLiteral("[face:07.gif]"), m_tmp.path() + "/images/face/");
        WriteHtml(&pane, BuildImageHtml(md5, m_tmp.path() + "/images/missing.gif") + face, true, true);
        WriteHtml(&pane, BuildImageHtml(md5b, m_tmp.path() + "/images/missing.gif"), true, true);
        QVERIFY(waitWrites(pane));
        // A local face picture loads on the blank page.
        QVERIFY(QTest::qWaitFor([&] {
            return js(pane, QStringLiteral("(function(){var i=document.querySelector('img[width=\"24\"]');"
                                           "return i&&i.complete&&i.naturalWidth;})()")).toInt() == 8;
        }, 10000));
        // The failing picture falls back to the error picture although page scripts are off.
        QVERIFY(QTest::qWaitFor([&] {
            return js(pane, QStringLiteral("document.getElementById('%1').getAttribute('src')").arg(md5)).toString()
                == QLatin1String("errorimg.gif");
        }, 10000));
        // Upload finished: the picture's source is replaced by id.
        const QString src = QUrl::fromLocalFile(m_tmp.path() + "/images/face/07.Gif").toString();
        pane.setElementSrc(md5b, src, true);
        pane.setElementSrc(QStringLiteral("nosuchid"), src); // ignored
        QVERIFY(waitWrites(pane));
        QCOMPARE(js(pane, QStringLiteral("document.getElementById('%1').getAttribute('src')").arg(md5b)).toString(), src);
        QVERIFY(QTest::qWaitFor([&] {
            return js(pane, QStringLiteral("document.getElementById('%1').naturalWidth").arg(md5b)).toInt() == 8;
        }, 10000));
    }

    void noticeFileReplacesPage()
    {
        QVERIFY(TCodePage::setName("GBK"));
        THtmlPane pane;
        QVERIFY(waitLoaded(pane));
        WriteHtml(&pane, QStringLiteral("<p>flow</p>"), true, true);
        QVERIFY(waitWrites(pane));
        const QString file = m_tmp.path() + QStringLiteral("/RoomNotice.html");
        QVERIFY(ShowNoticeHtmlInFile(&pane, QStringLiteral("<html><body><p>公告一</p></body></html>"), file));
        QCOMPARE(QFile(file).size(), qint64(QByteArray("<html><body><p></p></body></html>").size() + 6)); // GBK: 2 bytes a character
        QVERIFY(QTest::qWaitFor([&] { return pane.isLoaded() && bodyText(pane) == QStringLiteral("公告一"); }, 10000));
        QCOMPARE(pane.url(), QUrl::fromLocalFile(file));
        QVERIFY(pane.fragments().isEmpty());
        QVERIFY(ShowNoticeHtmlInFile(&pane, QStringLiteral("<p>公告二</p>"), file));
        QVERIFY(QTest::qWaitFor([&] { return pane.isLoaded() && bodyText(pane) == QStringLiteral("公告二"); }, 10000));
        QVERIFY(!ShowNoticeHtmlInFile(&pane, QStringLiteral("x"), m_tmp.path() + QStringLiteral("/no/such/dir/f.html")));
        QVERIFY(!ShowNoticeHtml(&pane, 3, QStringLiteral("x"), QStringLiteral("u")));
    }

    void newWindowRequest()
    {
        THtmlPane pane;
        pane.resize(400, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(waitLoaded(pane));
        QUrl askedUrl;
        QString activeHref;
        int calls = 0;
        pane.OnNewWindow = [&](const QUrl &u, const QString &href) {
            askedUrl = u;
            activeHref = href;
            ++calls;
        };
        WriteHtml(&pane, TextToHtml(QStringLiteral("http://127.0.0.1:9/page?operid=42"), true), true, true);
        QVERIFY(waitWrites(pane));
        const QVariantList r = js(pane, QStringLiteral("(function(){var r=document.querySelector('a').getBoundingClientRect();"
                                                        "return [r.left+r.width/2,r.top+r.height/2];})()")).toList();
        QCOMPARE(r.size(), 2);
        QWidget *target = pane.view()->focusProxy() ? pane.view()->focusProxy() : pane.view();
        const QPoint at(int(r[0].toDouble()), int(r[1].toDouble()));
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 10000));
        QCOMPARE(askedUrl, QUrl(QStringLiteral("http://127.0.0.1:9/page?operid=42")));
        QCOMPARE(activeHref, QStringLiteral("http://127.0.0.1:9/page?operid=42"));
        QCOMPARE(pane.url().toString(), QStringLiteral("about:blank")); // the pane stayed
    }

    void pageScriptsOffMeansHandlersDoNotRun()
    {
        THtmlPane pane;
        QVERIFY(waitLoaded(pane));
        // Uncleaned: the pane itself does not run it with page scripts off.
        WriteHtml(&pane, QStringLiteral("<img src=nothing.png onerror=\"document.title='ran'\">"), true, true);
        QVERIFY(waitWrites(pane));
        QTest::qWait(300);
        QVERIFY(js(pane, QStringLiteral("document.title")).toString() != QLatin1String("ran"));
    }

    // With page scripts ON: the uncleaned live vectors run (the harness sees
    // them), and no cleaned vector runs, appended as fragments or shown as
    // whole pages.
    void cleanedVectorsDoNotRun()
    {
        const auto &corpus = XssCorpus();
        int scriptDialogs = 0;

        // Appended as fragments, as the room panes do.
        auto runAppended = [&](bool clean, QList<int> &fired) {
            QElapsedTimer timer;
            timer.start();
            THtmlPane pane;
            pane.resize(600, 400);
            pane.show();
            pane.setPageScriptsEnabled(true);
            pane.OnScriptDialog = [&](const QString &) { ++scriptDialogs; };
            QVERIFY(waitLoaded(pane));
            QCOMPARE(js(pane, QString::fromLatin1(kDefineXss), QWebEngineScript::MainWorld).toInt(), 1);
            for (int i = 0; i < corpus.size(); ++i) {
                if (!clean && !corpus[i].live)
                    continue;
                const QString v = XssExpand(corpus[i].vector, i);
                WriteHtml(&pane, clean ? CleanReceivedHtml(v) : v, false, true);
            }
            QVERIFY(waitWrites(pane));
            QTest::qWait(500);
            js(pane, QString::fromLatin1(kTrigger), QWebEngineScript::MainWorld);
            QTest::qWait(700);
            qInfo("appended %s: %lld ms", clean ? "cleaned" : "raw", timer.elapsed());
            const QVariantList f = js(pane, QStringLiteral("window.__fired||[]"), QWebEngineScript::MainWorld).toList();
            for (const QVariant &v : f)
                fired << v.toInt();
        };
        QList<int> firedRaw, firedClean;
        runAppended(false, firedRaw);
        runAppended(true, firedClean);
        QStringList missing;
        for (int i = 0; i < corpus.size(); ++i)
            if (corpus[i].live && !firedRaw.contains(i))
                missing << QString::fromLatin1(corpus[i].name);
        QVERIFY2(missing.isEmpty(), qPrintable("live vectors that did not run uncleaned: " + missing.join(", ")));
        QStringList ran;
        for (int n : firedClean)
            ran << QString::fromLatin1(corpus[n].name);
        QVERIFY2(firedClean.isEmpty(), qPrintable("cleaned vectors that ran: " + ran.join(", ")));

        // Shown as one whole document (as notice pages are), where a script
        // element would run and an svg's load event fires. After each
        // vector, open SVG and MathML elements are closed so that the next
        // one is read in ordinary HTML.
        THtmlPane page;
        page.setPageScriptsEnabled(true);
        page.OnScriptDialog = [&](const QString &) { ++scriptDialogs; };
        auto runPages = [&](const QList<QPair<int, QString>> &bodies) {
            QString doc = QStringLiteral("<html><head><script>") + QString::fromLatin1(kDefineXss)
                + QStringLiteral("</script></head><body>");
            for (const auto &b : bodies)
                doc += b.second + QStringLiteral("</svg></math>\n");
            page.setPageHtml(doc + QStringLiteral("</body></html>"));
            if (!waitLoaded(page, 60000))
                qWarning("page did not load");
            QTest::qWait(300);
            js(page, QString::fromLatin1(kTrigger), QWebEngineScript::MainWorld);
            QTest::qWait(500);
            QList<int> fired;
            const QVariantList f = js(page, QStringLiteral("window.__fired||[]"), QWebEngineScript::MainWorld).toList();
            for (const QVariant &v : f)
                fired << v.toInt();
            std::sort(fired.begin(), fired.end());
            return fired;
        };
        // The page harness sees a plain script element and an svg onload run.
        int svgOnload = 0;
        while (QLatin1String(corpus[svgOnload].name) != QLatin1String("svg onload"))
            ++svgOnload;
        const QList<int> controls = runPages({{0, XssExpand(corpus[0].vector, 0)},
                                        {svgOnload, XssExpand(corpus[svgOnload].vector, svgOnload)}});
        QCOMPARE(controls, (QList<int>{0, svgOnload}));

        QElapsedTimer timer;
        timer.start();
        QList<QPair<int, QString>> bodies;
        for (int i = 0; i < corpus.size(); ++i)
            bodies.append({i, CleanReceivedHtml(XssExpand(corpus[i].vector, i))});
        const QList<int> firedPage = runPages(bodies);
        qInfo("pages: %lld ms", timer.elapsed());
        ran.clear();
        for (int n : firedPage)
            ran << QString::fromLatin1(corpus[n].name);
        QVERIFY2(firedPage.isEmpty(), qPrintable("cleaned vectors that ran as a page: " + ran.join(", ")));
        QCOMPARE(scriptDialogs, 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstHtmlPane t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_htmlpane.moc"
