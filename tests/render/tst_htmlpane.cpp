// The browser pane in a real browser engine: ordered appends, writes queued
// before the page has loaded, one browser call per event-loop turn, element
// source changes, notice pages replaced through their file, dropping of old
// fragments, body styling, new-window requests, and the proof that no cleaned
// cross-site-scripting vector runs even with page scripts on.
#include "XssCorpus.h"
#include "common/FreePort.h"
#include "common/TestCertificates.h"
#include "platform/base/CodePage.h"
#include "platform/net/TlsTrust.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "render/clean/HtmlCleaner.h"
#include "common/TinyHttpServer.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QTemporaryDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {

// Runs `script` on the pane's page and returns its answer. No answer within
// the (generous) bound fails the running case: a check on what a script
// found must not pass on the empty value of a script that never ran.
QVariant js(THtmlPane &pane, const QString &script, quint32 world = QWebEngineScript::ApplicationWorld)
{
    // The answer may come after we gave up waiting: keep its target alive.
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    pane.page()->runJavaScript(script, world, [state](const QVariant &v) {
        state->second = v;
        state->first = true;
    });
    if (!QTest::qWaitFor([&] { return state->first; }, 30000)) {
        const QByteArray what = "script did not answer: " + script.left(80).toUtf8();
        QTest::qFail(what.constData(), __FILE__, __LINE__);
    }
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
// The new windows a pane asked its owner for: the last address and link.
struct TNewWindowAsks {
    QUrl url;
    QString href;
    int calls = 0;
    void watch(THtmlPane &pane)
    {
        pane.OnNewWindow = [this](const QUrl &u, const QString &h) {
            url = u;
            href = h;
            ++calls;
        };
    }
};

// A page server over TLS with the given certificate: every request gets a
// small page, and "/pic.png" a picture.
class TTlsPageServer : public QTcpServer {
public:
    bool start(const QString &cert, const QString &key)
    {
        QFile k(key);
        if (!k.open(QIODevice::ReadOnly)) return false;
        m_conf = QSslConfiguration::defaultConfiguration();
        m_conf.setLocalCertificateChain(QSslCertificate::fromPath(cert));
        m_conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
        m_conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        return listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
    int served = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *s = new QSslSocket(this);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            return;
        }
        s->setSslConfiguration(m_conf);
        connect(s, &QSslSocket::readyRead, s, [this, s] {
            const QByteArray request = s->readAll();
            QByteArray body = "<html><body><p>secure page</p></body></html>";
            QByteArray type = "text/html; charset=utf-8";
            if (request.startsWith("GET /pic.png")) {
                QImage picture(30, 20, QImage::Format_RGB32);
                picture.fill(Qt::blue);
                body.clear();
                QBuffer buffer(&body);
                buffer.open(QIODevice::WriteOnly);
                picture.save(&buffer, "PNG");
                type = "image/png";
            }
            ++served;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
        });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        s->startServerEncryption();
    }

private:
    QSslConfiguration m_conf;
};

// A pane drawn light, on screen, with its blank page loaded.
bool showLight(THtmlPane &pane)
{
    pane.setLightDrawing(true);
    pane.resize(400, 300);
    pane.show();
    return QTest::qWaitForWindowExposed(&pane) && waitLoaded(pane);
}

QString bodyText(THtmlPane &pane)
{
    return js(pane, QStringLiteral("Array.prototype.map.call(document.body.childNodes,function(n){return n.textContent;})"
                                   ".join('\\n')")).toString();
}

// Dispatches the usual user events at every element and activates every
// link and form whose address the browser reads as a script address. A form
// sent to an ordinary address (a cleaned form's button clicked) would load
// another document in the page's place, and with it lose the record of what
// ran: such a sending is stopped; sendings to a script address go ahead.
const char kTrigger[] = R"JS(
(function(){
  document.addEventListener('submit',function(e){
    var s=e.submitter, a=(s&&s.hasAttribute&&s.hasAttribute('formaction'))?s.formAction:e.target.action;
    if(!/^\s*javascript:/i.test(String(a||'')))e.preventDefault();
  },true);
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
    QTemporaryDir m_pkiDir;
    kirune::test::TTestPki m_pki;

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
        QString error;
        QVERIFY2(kirune::test::MakeTestPki(m_pkiDir.path(), &m_pki, &error), qPrintable(error));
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

    // A pane inside a window gets its browser only when it is first shown (or
    // its page is asked for); what it was told before reaches the page then,
    // in order, and the window's layout does not move when it does.
    void browserMadeWhenFirstShown_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("shown") << "show";
        QTest::newRow("script") << "script";
    }

    void browserMadeWhenFirstShown()
    {
        QFETCH(QString, trigger);
        // The window sized by its layout, beside a twin whose pane is made at
        // once: both must come out the same.
        auto makeWindow = [](QWidget &window) {
            auto *lay = new QVBoxLayout(&window);
            lay->addWidget(new QPlainTextEdit(&window));
            auto *p = new THtmlPane(&window);
            lay->addWidget(p);
            return p;
        };
        QWidget twinWindow;
        THtmlPane *twin = makeWindow(twinWindow);
        twin->view();
        QWidget window;
        THtmlPane *pane = makeWindow(window);
        pane->setHintText(QStringLiteral("webzhilin"));
        pane->setMaxFragments(10);
        pane->setPageScriptsEnabled(true);
        QCOMPARE(pane->sizeHint(), twin->sizeHint());
        QCOMPARE(pane->minimumSizeHint(), twin->minimumSizeHint());
        // More than twice the bound, so that the queue is trimmed while it waits.
        for (int i = 0; i < 25; ++i)
            WriteHtml(pane, QStringLiteral("<div>m%1</div>").arg(i), true, true);
        WriteHtml(pane, QStringLiteral("<img id=pic src=missing.gif>"), true, true);
        pane->setElementSrc(QStringLiteral("pic"), QStringLiteral("face/07.Gif"));
        QTest::qWait(300);
        QVERIFY(!pane->hasBrowser());
        QVERIFY(!pane->isLoaded());
        QCOMPARE(pane->fragments().size(), 10);
        QCOMPARE(pane->appendedCount(), qint64(26));

        QVariant answer;
        bool answered = false;
        if (trigger == QLatin1String("show")) {
            window.show();
        } else {
            // Asked for before the page exists: answered once it has loaded,
            // with the writes given before.
            pane->runScript(QStringLiteral("document.body.childNodes.length"), [&](const QVariant &v) {
                answer = v;
                answered = true;
            });
            QVERIFY(pane->hasBrowser());
            QVERIFY(QTest::qWaitFor([&] { return answered; }, 20000));
            QCOMPARE(answer.toInt(), 10);
        }
        QVERIFY(pane->hasBrowser());
        QVERIFY(waitLoaded(*pane));
        QVERIFY(waitWrites(*pane));
        if (trigger == QLatin1String("show")) {
            twinWindow.show();
            QVERIFY(waitLoaded(*twin));
            QTRY_COMPARE_WITH_TIMEOUT(window.size(), twinWindow.size(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(pane->geometry(), twin->geometry(), 10000);
        }
        QStringList expected;
        for (int i = 16; i < 25; ++i)
            expected << QStringLiteral("m%1").arg(i);
        QCOMPARE(bodyText(*pane).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        QCOMPARE(js(*pane, QStringLiteral("document.getElementById('pic').getAttribute('src')")).toString(),
                 QStringLiteral("face/07.Gif"));
        QVERIFY(pane->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
        QCOMPARE(js(*pane, QStringLiteral("document.body.style.backgroundColor")).toString(),
                 QStringLiteral("rgb(255, 255, 255)"));
        // Later writes keep the bound on the page.
        for (int i = 25; i < 30; ++i)
            WriteHtml(pane, QStringLiteral("<div>m%1</div>").arg(i), true, true);
        QVERIFY(waitWrites(*pane));
        QCOMPARE(js(*pane, QStringLiteral("document.body.childNodes.length")).toInt(), 10);
        QVERIFY(bodyText(*pane).endsWith(QStringLiteral("m29")));
    }

    // A pane in a window that is never shown costs no browser, whatever it is
    // given; a pane of its own (no parent) is made at once.
    void hiddenPaneCostsNoBrowser()
    {
        QWidget window;
        auto *lay = new QVBoxLayout(&window);
        auto *hidden = new THtmlPane(&window);
        lay->addWidget(hidden);
        hidden->navigate(QUrl(QStringLiteral("http://127.0.0.1:9/page")));
        hidden->navigateBlank();
        for (int i = 0; i < 100; ++i)
            WriteHtml(hidden, QStringLiteral("<p>x%1</p>").arg(i), true, true);
        hidden->setPageScriptsEnabled(true);
        THtmlPane own;
        QVERIFY(waitLoaded(own));
        QVERIFY(own.hasBrowser());
        QVERIFY(!hidden->hasBrowser());
        QVERIFY(hidden->pageScriptsEnabled());
        QCOMPARE(hidden->text().count(QStringLiteral("<p>")), 100);
    }

    // A pane hidden by the program gives its browser back and is written
    // again, as it was plus what came meanwhile, when it is shown; the owner
    // sees no new load. Pages the pane cannot write again exactly are kept.
    void hiddenPaneGivesBrowserBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("givenBack");
        QTest::newRow("flow") << "flow" << true;
        QTest::newRow("script run on it") << "script" << false;
        QTest::newRow("page scripts on") << "pageScripts" << false;
    }

    void hiddenPaneGivesBrowserBack()
    {
        QFETCH(QString, kind);
        QFETCH(bool, givenBack);
        const int before = THtmlPane::releaseHiddenAfterMs();
        THtmlPane::setReleaseHiddenAfterMs(100);
        auto restore = qScopeGuard([before] { THtmlPane::setReleaseHiddenAfterMs(before); });
        // The pane under test in a part of the window that is put away, and a
        // pane given the same that stays on screen.
        QWidget window;
        auto *lay = new QHBoxLayout(&window);
        auto *part = new QWidget(&window);
        lay->addWidget(part);
        auto *partLay = new QVBoxLayout(part);
        auto *pane = new THtmlPane(part);
        partLay->addWidget(pane);
        auto *reference = new THtmlPane(&window);
        lay->addWidget(reference);
        // A plain flow pane, hidden just after the pane under test: once it
        // has given its browser back, the pane under test has been looked
        // at too (the same delay, started earlier).
        auto *companion = new THtmlPane(&window);
        lay->addWidget(companion);
        for (THtmlPane *p : {pane, reference}) {
            p->setHintText(QStringLiteral("webzhilin"));
            p->setMaxFragments(20);
            p->setPageScriptsEnabled(kind == QLatin1String("pageScripts"));
        }
        window.resize(600, 300);
        window.show();
        int loads = 0;
        connect(pane, &THtmlPane::loadFinished, pane, [&loads] { ++loads; });
        QVERIFY(waitLoaded(*pane) && waitLoaded(*reference) && waitLoaded(*companion));
        auto write = [&](const std::function<void(THtmlPane *)> &w) {
            for (THtmlPane *p : {pane, reference})
                w(p);
        };
        write([](THtmlPane *p) {
            for (int i = 0; i < 30; ++i)
                WriteHtml(p, QStringLiteral("<div id=d%1>m%1</div>").arg(i), true, i % 2 == 0);
            WritePageHtml(p, QStringLiteral("<img id=pic src=missing.gif>"), true, true);
            p->setElementSrc(QStringLiteral("pic"), QStringLiteral("face/07.Gif"));
        });
        QVERIFY(waitWrites(*pane) && waitWrites(*reference));
        if (kind == QLatin1String("script")) {
            for (THtmlPane *p : {pane, reference})
                QCOMPARE(js(*p, QStringLiteral("document.getElementById('d29').textContent='changed'")).toString(),
                         QStringLiteral("changed"));
        }

        part->hide();
        companion->hide();
        // Given back when the pane is idle (a busy pane looks again a second
        // later); kept for good otherwise.
        QVERIFY(QTest::qWaitFor([&] { return !companion->hasBrowser(); }, 20000));
        if (givenBack)
            QVERIFY(QTest::qWaitFor([&] { return !pane->hasBrowser(); }, 20000));
        QCOMPARE(pane->hasBrowser(), !givenBack);
        QVERIFY(pane->isLoaded());
        write([](THtmlPane *p) { WriteHtml(p, QStringLiteral("<div id=late>late</div>"), true, true); });
        part->show();
        QVERIFY(pane->hasBrowser());
        QVERIFY(waitWrites(*pane) && waitWrites(*reference));
        QVERIFY(pane->isLoaded());
        QCOMPARE(loads, 1);
        const QString state = QStringLiteral(
            "(function(){var b=document.body,s=getComputedStyle(b);return [b.innerHTML,b.getAttribute('scroll'),"
            "s.overflowY,s.borderTopStyle,s.marginTop,s.marginBottom,s.backgroundColor].join('|');})()");
        QCOMPARE(js(*pane, state).toString(), js(*reference, state).toString());
        QCOMPARE(pane->fragments(), reference->fragments());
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

    // A notice saved in the code page replaces the flow, shown from its file,
    // in a browser pane and in a light one alike (the light one stays light);
    // a file that cannot be written or read is reported, not shown.
    void noticeFileReplacesPage_data()
    {
        QTest::addColumn<bool>("light");
        QTest::newRow("browser pane") << false;
        QTest::newRow("light pane") << true;
    }

    void noticeFileReplacesPage()
    {
        QFETCH(bool, light);
        QVERIFY(TCodePage::setName("GBK"));
        THtmlPane pane;
        if (light)
            QVERIFY(showLight(pane));
        else
            QVERIFY(waitLoaded(pane));
        const auto shown = [&] {
            if (!light)
                return bodyText(pane);
            auto *text = pane.findChild<QTextBrowser *>();
            return text ? text->toPlainText() : QStringLiteral("(no text view)");
        };
        WriteHtml(&pane, QStringLiteral("<p>flow</p>"), true, true);
        QVERIFY(waitWrites(pane));
        const QString file = m_tmp.path() + (light ? QStringLiteral("/LightNotice.html") : QStringLiteral("/RoomNotice.html"));
        QVERIFY(ShowNoticeHtmlInFile(&pane, QStringLiteral("<html><body><p>公告一</p></body></html>"), file));
        QCOMPARE(QFile(file).size(), qint64(QByteArray("<html><body><p></p></body></html>").size() + 6)); // GBK: 2 bytes a character
        QVERIFY(QTest::qWaitFor([&] { return pane.isLoaded() && shown() == QStringLiteral("公告一"); }, 10000));
        QCOMPARE(pane.url(), QUrl::fromLocalFile(file));
        QVERIFY(pane.fragments().isEmpty());
        QCOMPARE(pane.drawnLight(), light);
        QVERIFY(ShowNoticeHtmlInFile(&pane, QStringLiteral("<p>公告二</p>"), file));
        QVERIFY(QTest::qWaitFor([&] { return pane.isLoaded() && shown() == QStringLiteral("公告二"); }, 10000));
        QCOMPARE(pane.drawnLight(), light);
        QVERIFY(!ShowNoticeHtmlInFile(&pane, QStringLiteral("x"), m_tmp.path() + QStringLiteral("/no/such/dir/f.html")));
        QVERIFY(!ShowNoticeHtml(&pane, 3, QStringLiteral("x"), QStringLiteral("u")));
        // A file that cannot be read: the load is reported failed.
        QList<bool> loads;
        pane.OnLoadFinished = [&](bool ok) { loads << ok; };
        pane.navigateFile(m_tmp.path() + QStringLiteral("/no/such.html"));
        QVERIFY(QTest::qWaitFor([&] { return !loads.isEmpty() && pane.isLoaded(); }, 20000));
        QCOMPARE(loads, QList<bool>{false});
        if (light)
            QVERIFY(shown().isEmpty());
    }

    // An address that cannot be opened shows the pane's own page, in the
    // product's words, never the engine's or the server's; its link opens
    // the address again.
    void failedAddressShowsOwnPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("nobody listens") << "closed";
        QTest::newRow("404 with a body") << "404 body";
        QTest::newRow("404 without a body") << "404 empty";
        QTest::newRow("missing local file") << "file";
    }
    void failedAddressShowsOwnPage()
    {
        QFETCH(QString, kind);
        test::TTinyHttpServer http;
        QTcpServer notFound;
        kirune::test::TRefusingPort refusing;
        QUrl address;
        if (kind == QLatin1String("closed")) {
            QVERIFY(refusing.isValid());
            address = QUrl(QStringLiteral("http://127.0.0.1:%1/expert/e001.html").arg(refusing.port()));
        } else if (kind == QLatin1String("404 body")) {
            // A server whose error answer carries a page of its own, in English.
            QObject::connect(&notFound, &QTcpServer::newConnection, &notFound, [&notFound] {
                while (QTcpSocket *s = notFound.nextPendingConnection()) {
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                        s->readAll();
                        const QByteArray body = "<html><body><h1>Not Found</h1></body></html>";
                        s->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                        s->disconnectFromHost();
                    });
                    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                }
            });
            QVERIFY(notFound.listen(QHostAddress::LocalHost, 0));
            address = QUrl(QStringLiteral("http://127.0.0.1:%1/expert/e001.html").arg(notFound.serverPort()));
        } else if (kind == QLatin1String("404 empty")) {
            address = QUrl(http.base() + QStringLiteral("/expert/e001.html"));
        } else {
            address = QUrl::fromLocalFile(m_tmp.path() + QStringLiteral("/no/such/page.html"));
        }
        THtmlPane pane;
        pane.resize(400, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(waitLoaded(pane));
        QList<bool> finished;
        bool scriptRan = false;
        pane.OnLoadFinished = [&](bool ok) {
            finished.append(ok);
            // What owners do after a load (styling, a script) is not lost
            // to the page that takes the failed one's place.
            pane.styleBody(false, false);
            pane.runScript(QStringLiteral("1"), [&](const QVariant &) { scriptRan = true; });
        };
        pane.navigate(address);
        QVERIFY(QTest::qWaitFor([&] { return pane.showsLoadError() && pane.isLoaded(); }, 20000));
        QVERIFY(waitWrites(pane));
        QVERIFY(QTest::qWaitFor([&] { return scriptRan; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return bodyText(pane).contains(QStringLiteral("页面暂时无法打开")); }, 10000));
        QCOMPARE(finished, QList<bool>{false});
        QCOMPARE(pane.url(), address);
        const QString shown = js(pane, QStringLiteral("document.body.innerText")).toString();
        QVERIFY2(!shown.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("重试")));

        if (kind == QLatin1String("file"))
            return;
        // The address works now: the link opens it again.
        if (kind != QLatin1String("404 empty"))
            return;
        http.add(QStringLiteral("/expert/e001.html"), "<html><body><p>专家介绍</p></body></html>",
                 "text/html; charset=utf-8");
        const int asked = int(http.requested().size());
        js(pane, QStringLiteral("document.getElementById('kirune-retry').click();1"));
        QVERIFY(QTest::qWaitFor([&] { return http.requested().size() > asked && pane.isLoaded() && !pane.showsLoadError(); },
                                20000));
        QVERIFY(QTest::qWaitFor([&] { return bodyText(pane) == QStringLiteral("专家介绍"); }, 10000));
        QCOMPARE(finished, (QList<bool>{false, true}));
        QCOMPARE(pane.url(), address);
    }


    // Pages and pictures from a server whose certificate the system's store
    // does not know: shown only when the configured private CA or pin
    // vouches for it, in the browser pane and in the light pane alike.
    void panesTrustOnlyTheConfiguredCertificate_data()
    {
        QTest::addColumn<QString>("serverCert");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("shown");
        QTest::newRow("unknown CA, nothing configured") << m_pki.goodCert << QString() << QString() << false;
        QTest::newRow("signed by the configured CA") << m_pki.goodCert << m_pki.caCert << QString() << true;
        QTest::newRow("self-signed, CA configured") << m_pki.selfCert << m_pki.caCert << QString() << false;
        QTest::newRow("pinned self-signed") << m_pki.selfCert << QString() << kirune::test::TTestPki::sha256Of(m_pki.selfCert) << true;
        // (The engine remembers a certificate it was told to accept for the
        // rest of the process: this row's is one not seen before.)
        QTest::newRow("pin of another certificate") << m_pki.wrongHostCert << QString() << kirune::test::TTestPki::sha256Of(m_pki.selfCert) << false;
    }
    void panesTrustOnlyTheConfiguredCertificate()
    {
        QFETCH(QString, serverCert);
        QFETCH(QString, caFile);
        QFETCH(QString, pin);
        QFETCH(bool, shown);
        const QString key = serverCert == m_pki.selfCert ? m_pki.selfKey
                            : serverCert == m_pki.wrongHostCert ? m_pki.wrongHostKey : m_pki.goodKey;
        TTlsPageServer server;
        QVERIFY(server.start(serverCert, key));
        TTlsTrust::setPageTrustSource([caFile, pin] { return TTlsTrust(caFile, pin); });
        const auto reset = qScopeGuard([] { TTlsTrust::setPageTrustSource({}); });

        // The browser pane opens the page.
        {
            THtmlPane pane;
            pane.resize(400, 300);
            pane.show();
            QVERIFY(QTest::qWaitForWindowExposed(&pane));
            QVERIFY(waitLoaded(pane));
            pane.navigate(QUrl(server.base() + QStringLiteral("/expert/e001.html")));
            if (shown) {
                QVERIFY(QTest::qWaitFor([&] { return bodyText(pane).contains(QLatin1String("secure page")); }, 20000));
            } else {
                QVERIFY(QTest::qWaitFor([&] { return pane.showsLoadError() && pane.isLoaded(); }, 20000));
                QVERIFY(!bodyText(pane).contains(QLatin1String("secure page")));
                QCOMPARE(server.served, 0);
            }
        }
        // The light pane fetches a picture through Qt's network.
        server.served = 0;
        THtmlPane pane;
        QVERIFY(showLight(pane));
        QPointer<QTextBrowser> text = pane.findChild<QTextBrowser *>();
        QVERIFY(text);
        const QString address = server.base() + QStringLiteral("/pic.png");
        WriteHtml(&pane, QStringLiteral("<p>remote <img border=0 src=%1></p>").arg(address), true, true);
        QVERIFY(waitWrites(pane));
        const auto picture = [&] {
            const QVariant r = text ? text->document()->resource(QTextDocument::ImageResource, QUrl(address)) : QVariant();
            return r.canConvert<QImage>() ? r.value<QImage>().size() : QSize();
        };
        if (shown) {
            QVERIFY(QTest::qWaitFor([&] { return picture() == QSize(30, 20); }, 20000));
        } else {
            // Asked for, refused in the handshake: nothing is drawn and nothing was served.
            QVERIFY(QTest::qWaitFor([&] { return text && text->document()->resource(QTextDocument::ImageResource, QUrl(address)).isValid(); },
                                    20000));
            QVERIFY(picture().isEmpty());
            QCOMPARE(server.served, 0);
        }
    }

    void newWindowRequest()
    {
        THtmlPane pane;
        pane.resize(400, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(waitLoaded(pane));
        TNewWindowAsks asked;
        asked.watch(pane);
        WriteHtml(&pane, TextToHtml(QStringLiteral("http://127.0.0.1:9/page?operid=42"), true), true, true);
        QVERIFY(waitWrites(pane));
        const QVariantList r = js(pane, QStringLiteral("(function(){var r=document.querySelector('a').getBoundingClientRect();"
                                                        "return [r.left+r.width/2,r.top+r.height/2];})()")).toList();
        QCOMPARE(r.size(), 2);
        QWidget *target = pane.view()->focusProxy() ? pane.view()->focusProxy() : pane.view();
        const QPoint at(int(r[0].toDouble()), int(r[1].toDouble()));
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QVERIFY(QTest::qWaitFor([&] { return asked.calls > 0; }, 10000));
        QCOMPARE(asked.url, QUrl(QStringLiteral("http://127.0.0.1:9/page?operid=42")));
        QCOMPARE(asked.href, QStringLiteral("http://127.0.0.1:9/page?operid=42"));
        QCOMPARE(pane.url().toString(), QStringLiteral("about:blank")); // the pane stayed
    }

    // A light pane draws our own pages without a browser: flow fragments
    // with faces and links, body styling, in the browser's standard font (a
    // serif of 16 pixels) where a page names none; a link with a target asks
    // the owner, as a browser pane's does. (Notice files: noticeFileReplacesPage.)
    void lightPaneDrawsOwnPages()
    {
        QVERIFY(TCodePage::setName("GBK"));
        THtmlPane pane;
        QVERIFY(showLight(pane));
        QVERIFY(pane.drawnLight());
        QVERIFY(!pane.hasBrowser());
        auto *text = pane.findChild<QTextBrowser *>();
        QVERIFY(text);
        QVERIFY(!text->accessibleName().isEmpty());
        const QFont standard = text->document()->defaultFont();
        QCOMPARE(standard.pixelSize(), 16);
        QCOMPARE(standard.styleHint(), QFont::Serif);
        QCOMPARE(standard.family(), QStringLiteral("serif"));

        TNewWindowAsks asked;
        asked.watch(pane);
        int done = 0;
        connect(&pane, &THtmlPane::writesDone, this, [&] { ++done; });
        WriteHtml(&pane, QStringLiteral("<p>one <img id=\"f\" src=\"face/07.Gif\"></p>"), true, false);
        WriteHtml(&pane, TextToHtml(QStringLiteral("two http://127.0.0.1:9/page?operid=42"), true), true, false);
        QVERIFY(waitWrites(pane));
        QVERIFY(done > 0);
        QVERIFY(pane.drawnLight());
        QCOMPARE(text->document()->defaultFont(), standard);
        const QString shown = text->toPlainText();
        QVERIFY2(shown.indexOf(QLatin1String("one")) < shown.indexOf(QLatin1String("two")), qPrintable(shown));
        // The face came from the images folder, the body lost its margin and scroll bars.
        const QVariant face = text->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("face/07.Gif")));
        QVERIFY(face.canConvert<QImage>() && !face.value<QImage>().isNull());
        QCOMPARE(text->document()->rootFrame()->frameFormat().leftMargin(), 0.0);
        QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        // Click the link as a user does.
        QTextCursor c = text->document()->find(QStringLiteral("127.0.0.1"));
        QVERIFY(!c.isNull());
        c.setPosition(c.selectionStart() + 2);
        const QPoint at = text->cursorRect(c).center();
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(QTest::qWaitFor([&] { return asked.calls > 0; }, 5000));
        QCOMPARE(asked.url, QUrl(QStringLiteral("http://127.0.0.1:9/page?operid=42")));
        QCOMPARE(asked.href, QStringLiteral("http://127.0.0.1:9/page?operid=42"));
        QCOMPARE(pane.url().toString(), QStringLiteral("about:blank")); // the pane stayed
        QVERIFY(pane.drawnLight());
    }

    // A flow drawn light looks as the browser lays it out: each fragment
    // starts a block of its own with its own format (also when it comes
    // after others), a block's padding is its margin, list items take the
    // list's line height, the oldest fragments leave past the bound; the
    // instruction pane's styling gives it 8px at the bottom and white.
    void lightPaneLaysOutFlow()
    {
        THtmlPane pane;
        pane.setHintText(QStringLiteral("webzhilin"));
        pane.setMaxFragments(3);
        QVERIFY(showLight(pane));
        const auto message = [](int i) {
            return QStringLiteral("<DIV style=\"padding-left:5px; padding-top:6px;font-weight:bold\">head%1</DIV>"
                                  "<DIV style=\"line-height:100%;padding-left:10px;color:#ff0000;"
                                  "font-family:NoSuchFontKirune\">body%1</DIV>")
                .arg(i);
        };
        WriteHtml(&pane, message(0), true, true);
        QVERIFY(waitWrites(pane));
        // Two batches: one fragment, then three in one turn.
        WriteHtml(&pane, message(1), true, true);
        QVERIFY(waitWrites(pane));
        WriteHtml(&pane, message(2), true, true);
        WriteHtml(&pane, QStringLiteral("<ul style=\"line-height:22px;list-style-type:none\"><li>itemA</li>"
                                        "<li style=\"line-height:30px\">itemB</li></ul>"),
                  true, true);
        WriteHtml(&pane, message(3), true, true);
        QVERIFY(waitWrites(pane));
        QVERIFY(pane.drawnLight());
        auto *text = pane.findChild<QTextBrowser *>();
        QVERIFY(text);
        QStringList lines;
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        QCOMPARE(lines, (QStringList{QStringLiteral("head2"), QStringLiteral("body2"), QStringLiteral("itemA"),
                                     QStringLiteral("itemB"), QStringLiteral("head3"), QStringLiteral("body3")}));
        const auto block = [&](const QString &line) { return text->document()->find(line).block(); };
        for (const QString &head : {QStringLiteral("head2"), QStringLiteral("head3")})
            QCOMPARE(block(head).blockFormat().leftMargin(), 5.0);
        QCOMPARE(block(QStringLiteral("head2")).blockFormat().topMargin(), 6.0);
        QCOMPARE(block(QStringLiteral("body3")).blockFormat().leftMargin(), 10.0);
        QTextCursor inBody(block(QStringLiteral("body3")));
        inBody.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(inBody.charFormat().foreground().color(), QColor(0xff, 0, 0));
        QCOMPARE(block(QStringLiteral("itemA")).blockFormat().lineHeight(), 22.0);
        QCOMPARE(block(QStringLiteral("itemB")).blockFormat().lineHeight(), 30.0);
        QCOMPARE(pane.fragments().size(), 3);
        QCOMPARE(text->document()->rootFrame()->frameFormat().leftMargin(), 0.0);
        QCOMPARE(text->document()->rootFrame()->frameFormat().bottomMargin(), 8.0);
        QCOMPARE(text->palette().color(QPalette::Base), QColor(Qt::white));
        // A font this machine does not have is left to the page's default.
        QVERIFY(!inBody.charFormat().fontFamilies().toStringList().contains(QStringLiteral("NoSuchFontKirune")));
        // Scrolled to the end.
        QVERIFY(QTest::qWaitFor([&] {
            return text->verticalScrollBar()->value() == text->verticalScrollBar()->maximum();
        }, 5000));

        // Padding adds up between blocks (margins would collapse), also
        // across two fragments.
        pane.clear();
        QVERIFY(waitLoaded(pane));
        WriteHtml(&pane, QStringLiteral("<DIV style=\"padding:10px\">lineA</DIV>"), true, true);
        WriteHtml(&pane, QStringLiteral("<DIV style=\"padding:10px\">lineB</DIV><DIV style=\"padding:4px\">lineC</DIV>"),
                  true, true);
        QVERIFY(waitWrites(pane));
        QVERIFY(pane.drawnLight());
        text = pane.findChild<QTextBrowser *>();
        QCOMPARE(block(QStringLiteral("lineA")).blockFormat().topMargin(), 10.0);
        // The view leaves out the first block's top margin: the page's top has it.
        QCOMPARE(text->document()->rootFrame()->frameFormat().topMargin(), 10.0);
        QCOMPARE(block(QStringLiteral("lineB")).blockFormat().topMargin(), 20.0);
        QCOMPARE(block(QStringLiteral("lineC")).blockFormat().topMargin(), 14.0);
        QCOMPARE(block(QStringLiteral("lineC")).blockFormat().bottomMargin(), 4.0);
    }

    // Pictures in a light pane: from a web address (drawn when they arrive),
    // a waiting picture swapped for the uploaded one wherever it stands, a
    // failed picture with the error fallback; the pane stays light until its
    // pictures pass the budget, and the browser page then shows the swaps.
    void lightPaneShowsPictures()
    {
        test::TTinyHttpServer http;
        // A one-colour picture of the size, served as PNG at the path.
        const auto serve = [&http](const QString &path, QSize size) {
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            http.add(path, png, "image/png");
        };
        serve(QStringLiteral("/pic.png"), QSize(30, 20));
        QImage waiting(5, 5, QImage::Format_RGB32);
        waiting.fill(Qt::green);
        QVERIFY(waiting.save(m_tmp.path() + "/images/waiting.gif", "PNG"));

        THtmlPane pane;
        QVERIFY(showLight(pane));
        QPointer<QTextBrowser> text = pane.findChild<QTextBrowser *>();
        QVERIFY(text);
        const auto shownSizes = [&] {
            // The sizes of the pictures as drawn, in page order.
            QList<QSize> sizes;
            if (!text)
                return sizes;
            QTextDocument *doc = text->document();
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat f = it.fragment().charFormat();
                    if (!f.isImageFormat())
                        continue;
                    const QVariant r = doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()));
                    sizes << (r.canConvert<QImage>() ? r.value<QImage>().size() : QSize());
                }
            }
            return sizes;
        };
        const QString waitingPicture = QStringLiteral("<p><img id=\"abc\" border=\"0\" src=\"waiting.gif\" "
                                                      "onerror=\"this.src='errorimg.gif'\"></p>");
        WriteHtml(&pane, QStringLiteral("<p>remote <img border=0 src=%1/pic.png></p>").arg(http.base()), true, true);
        WriteHtml(&pane, waitingPicture, true, true);
        WriteHtml(&pane, waitingPicture, true, true);
        WriteHtml(&pane, QStringLiteral("<p><img id=\"gone\" src=\"%1/missing.png\" onerror=\"this.src='errorimg.gif'\"></p>")
                             .arg(http.base()),
                  true, true);
        QVERIFY(waitWrites(pane));
        const QList<QSize> before{QSize(30, 20), QSize(5, 5), QSize(5, 5), QSize(8, 8)};
        QVERIFY2(QTest::qWaitFor([&] { return shownSizes() == before; }, 10000),
                 qPrintable(QDebug::toString(shownSizes())));
        QVERIFY(pane.drawnLight());

        int changed = -1, none = -1;
        pane.setPictureSrc(QStringLiteral("abc"), http.base() + QStringLiteral("/pic.png"), [&](int n) { changed = n; });
        pane.setPictureSrc(QStringLiteral("nobody"), http.base() + QStringLiteral("/pic.png"), [&](int n) { none = n; });
        QVERIFY(QTest::qWaitFor([&] { return changed >= 0 && none >= 0; }, 5000));
        QCOMPARE(changed, 2);
        QCOMPARE(none, 0);
        const QList<QSize> after{QSize(30, 20), QSize(30, 20), QSize(30, 20), QSize(8, 8)};
        QVERIFY2(QTest::qWaitFor([&] { return shownSizes() == after; }, 10000),
                 qPrintable(QDebug::toString(shownSizes())));
        QVERIFY(pane.drawnLight());

        // Pictures past the budget are left to the browser: the page it
        // writes again has both swaps.
        serve(QStringLiteral("/big.png"), QSize(3000, 3000));
        WriteHtml(&pane, QStringLiteral("<p>grid<img src=\"%1/big.png\"></p>").arg(http.base()), true, true);
        QVERIFY(QTest::qWaitFor([&] { return pane.hasBrowser(); }, 5000));
        QVERIFY(waitWrites(pane));
        QVERIFY(QTest::qWaitFor([&] { return bodyText(pane).contains(QLatin1String("grid")); }, 10000));
        QCOMPARE(js(pane, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('[id=\"abc\"]'),"
                                         "function(e){return e.getAttribute('src');}).join(' ')"))
                     .toString(),
                 http.base() + QStringLiteral("/pic.png ") + http.base() + QStringLiteral("/pic.png"));
    }

    // Given what the text view cannot draw as a browser would, a light pane
    // becomes a browser pane and shows what it was written before.
    void lightPaneTurnsIntoBrowser_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("remote background") << 0;
        QTest::newRow("page script") << 1;
        QTest::newRow("element change") << 2;
        QTest::newRow("script run on it") << 3;
        QTest::newRow("web address") << 4;
        QTest::newRow("page scripts on") << 5;
        QTest::newRow("style sheet") << 6;
        QTest::newRow("table") << 7;
    }
    void lightPaneTurnsIntoBrowser()
    {
        QFETCH(int, what);
        THtmlPane pane;
        int loads = 0;
        pane.OnLoadFinished = [&](bool) { ++loads; };
        QVERIFY(showLight(pane));
        WriteHtml(&pane, QStringLiteral("<p id=\"p\">before</p>"), false, true);
        QVERIFY(waitWrites(pane));
        QVERIFY(pane.drawnLight());
        QCOMPARE(loads, 1);
        switch (what) {
        case 0: WriteHtml(&pane, QStringLiteral("<p style=\"background:url(http://127.0.0.1:9/a.jpg)\">after</p>"), false, true); break;
        case 1: WriteHtml(&pane, QStringLiteral("<p>after</p><script>1</script>"), false, true); break;
        case 2: pane.setElementSrc(QStringLiteral("p"), QStringLiteral("x.gif")); WriteHtml(&pane, QStringLiteral("<p>after</p>"), false, true); break;
        case 3: pane.runScript(QStringLiteral("1")); WriteHtml(&pane, QStringLiteral("<p>after</p>"), false, true); break;
        case 4: pane.navigate(QUrl(QStringLiteral("http://127.0.0.1:9/"))); break;
        case 5: pane.setPageScriptsEnabled(true); WriteHtml(&pane, QStringLiteral("<p>after</p>"), false, true); break;
        case 6: WriteHtml(&pane, QStringLiteral("<style>p{color:red}</style><p>after</p>"), false, true); break;
        case 7: WriteHtml(&pane, QStringLiteral("<table><tr><td>after</td></tr></table>"), false, true); break;
        }
        // Fragments are looked at when they are drawn, at the next turn.
        QVERIFY(QTest::qWaitFor([&] { return pane.hasBrowser(); }, 5000));
        QVERIFY(!pane.drawnLight());
        QVERIFY(!pane.findChild<QTextBrowser *>());
        if (what == 4) {
            QVERIFY(QTest::qWaitFor([&] { return pane.isLoaded(); }, 20000));
            QCOMPARE(pane.url(), QUrl(QStringLiteral("http://127.0.0.1:9/")));
            return;
        }
        QVERIFY(waitWrites(pane));
        QVERIFY(QTest::qWaitFor([&] { return bodyText(pane).contains(QLatin1String("after")); }, 10000));
        QVERIFY(bodyText(pane).startsWith(QLatin1String("before")));
        QCOMPARE(loads, 1); // written again, not a new page for the owner
    }

    void pageScriptsOffMeansHandlersDoNotRun()
    {
        THtmlPane pane;
        QVERIFY(waitLoaded(pane));
        // Uncleaned: the pane itself does not run it with page scripts off.
        // The picture's error event seen from the test's own script world:
        // once it has been dispatched, a handler that was going to run has run.
        QCOMPARE(js(pane, QStringLiteral("window.errorsSeen=0;document.addEventListener('error',function(e){"
                                         "if(e.target&&e.target.tagName==='IMG')window.errorsSeen++;},true);1"))
                     .toInt(),
                 1);
        WriteHtml(&pane, QStringLiteral("<img src=nothing.png onerror=\"document.title='ran'\">"), true, true);
        QVERIFY(waitWrites(pane));
        QVERIFY(QTest::qWaitFor([&] { return js(pane, QStringLiteral("window.errorsSeen")).toInt() > 0; }, 10000));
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
            // The events were dispatched (the script counts the elements it reached).
            QVERIFY(js(pane, QString::fromLatin1(kTrigger), QWebEngineScript::MainWorld).toInt() > 0);
            QTest::qWait(700);
            qInfo("appended %s: %lld ms", clean ? "cleaned" : "raw", timer.elapsed());
            const QVariant f = js(pane, QStringLiteral("window.__fired"), QWebEngineScript::MainWorld);
            QCOMPARE(f.typeId(), int(QMetaType::QVariantList));
            for (const QVariant &v : f.toList())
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
        QList<bool> pageLoads;
        page.OnLoadFinished = [&](bool ok) { pageLoads << ok; };
        // The page must have loaded, with the harness defined and the events
        // dispatched, else nothing was tried and the case fails.
        auto runPages = [&](const QList<QPair<int, QString>> &bodies) {
            const auto fail = [](const char *why) {
                QTest::qFail(why, __FILE__, __LINE__);
                return QList<int>();
            };
            QString doc = QStringLiteral("<html><head><script>") + QString::fromLatin1(kDefineXss)
                + QStringLiteral("</script></head><body>");
            for (const auto &b : bodies)
                doc += b.second + QStringLiteral("</svg></math>\n");
            pageLoads.clear();
            page.setPageHtml(doc + QStringLiteral("</body></html>"));
            if (!waitLoaded(page, 60000))
                return fail("the page did not load");
            if (pageLoads != QList<bool>{true})
                return fail("the page failed to load");
            if (js(page, QStringLiteral("typeof window.xss"), QWebEngineScript::MainWorld).toString()
                != QLatin1String("function"))
                return fail("the page's harness is not defined");
            QTest::qWait(300);
            if (js(page, QString::fromLatin1(kTrigger), QWebEngineScript::MainWorld).toInt() <= 0)
                return fail("the events were not dispatched");
            QTest::qWait(500);
            const QVariant f = js(page, QStringLiteral("window.__fired"), QWebEngineScript::MainWorld);
            if (f.typeId() != QMetaType::QVariantList)
                return fail("the page's record of what ran is gone");
            QList<int> fired;
            for (const QVariant &v : f.toList())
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
