#include "platform/web/BrowserEngine.h"

#include "platform/web/PageTrust.h"
#include "platform/web/HtmlPane.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcPane)

namespace kirune {

namespace {

// What a pane shows in place of an address that could not be opened (the
// service is down, the page is missing, the name is unknown): a page of our
// own in the product's words, with a link that opens the address again. The
// link works with page scripts off; the pane catches it and loads the
// address itself. %1 is the address, HTML-escaped.
const char kLoadFailedDocument[] =
    "<html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;font-family:sans-serif;font-size:14px;color:#333;background:#fff}"
    "div.box{margin:48px auto 0;max-width:420px;text-align:center;padding:0 16px}"
    "p{line-height:1.6}"
    "a.retry{display:inline-block;margin-top:12px;padding:6px 20px;border:1px solid #2d7dd2;border-radius:3px;"
    "color:#fff;background:#2d7dd2;text-decoration:none}"
    "</style></head><body><div class=\"box\"><p id=\"kirune-load-failed\">%2</p>"
    "<a class=\"retry\" id=\"kirune-retry\" href=\"%1\">%3</a></div></body></html>";

QString jsString(const QString &s)
{
    // A one-element JSON array is valid script; strip the brackets.
    QByteArray j = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(j.mid(1, j.size() - 2));
}

// A browser view and its page leave many small blocks freed in this
// process when they go; the C library keeps freed memory for the next
// allocation instead of giving it back, so a window closed gave back only a
// part of what it cost. A second after the last view went (one pass for a
// burst of closes), the free memory of the heap goes back to the system.
void trimHeapSoon()
{
#if defined(__GLIBC__)
    static QPointer<QTimer> timer;
    if (!timer) {
        if (!QCoreApplication::instance())
            return;
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
    }
    timer->start();
#endif
}

} // namespace

// The page: swallows script boxes in silent mode and reports them.
class THtmlPanePage : public QWebEnginePage {
public:
    THtmlPanePage(THtmlPane *pane, TBrowserEngine *engine) : QWebEnginePage(pane), m_pane(pane), m_engine(engine)
    {
        // Pages of the service with a private CA or a pinned certificate load;
        // any other certificate the system's store does not know is refused.
        WatchPageCertificates(this);
    }

protected:
    void javaScriptAlert(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        if (!m_pane->isSilent())
            QWebEnginePage::javaScriptAlert(origin, msg);
    }
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->isSilent() ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
    }
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->isSilent() ? false : QWebEnginePage::javaScriptPrompt(origin, msg, def, result);
    }
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // The only link of the page shown for a failed load opens the
        // address again, through the pane so that it counts as its own load.
        if (m_engine->m_showingLoadError && isMainFrame && type == NavigationTypeLinkClicked) {
            QPointer<THtmlPane> pane(m_pane);
            QTimer::singleShot(0, m_pane, [pane] {
                if (pane)
                    pane->reload();
            });
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &msg, int line,
                                  const QString &source) override
    {
        if (!m_pane->isSilent())
            qCDebug(lcPane) << source << line << msg;
    }

private:
    THtmlPane *m_pane;
    TBrowserEngine *m_engine;
};

TBrowserEngine::TBrowserEngine(THtmlPane &pane) : m_pane(pane)
{
    static bool profileSet = false;
    if (!profileSet) {
        // Every pane shares the default profile (one profile, so the renderer
        // processes are shared too); its memory cache is kept small.
        profileSet = true;
        QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setHttpCacheMaximumSize(THtmlPane::kHttpCacheBytes);
    }
    m_view = new QWebEngineView(&pane);
    m_page = new THtmlPanePage(&pane, this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    pane.layout()->addWidget(m_view);
    m_view->show();

    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, pane.m_pageScripts);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Pictures of messages come from the picture server while the page itself
    // is local (faces, the waiting picture).
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    if (!pane.m_textEncoding.isEmpty())
        s->setDefaultTextEncoding(pane.m_textEncoding);

    connect(m_page, &QWebEnginePage::loadStarted, this, &TBrowserEngine::loadStarted);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        // An answer with an error status (404, 500) still loads a page, the
        // server's; the pane counts it as failed like an address that gave
        // no answer.
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || m_loadingErrorPage)
            return;
        m_loadFailure = info.errorCode() != 0 ? info.errorCode() : -1;
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &TBrowserEngine::loadFinished);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &req) {
        // Nothing opens by itself; the window decides from the address and
        // the link the user activated.
        const QUrl url = req.requestedUrl();
        if (!m_pane.OnNewWindow)
            return;
        m_page->runJavaScript(QStringLiteral("(function(){var a=document.activeElement;"
                                             "return (a&&a.getAttribute&&a.getAttribute('href'))||'';})()"),
                              QWebEngineScript::ApplicationWorld, [this, url](const QVariant &v) {
                                  if (m_pane.OnNewWindow)
                                      m_pane.OnNewWindow(url, v.toString());
                              });
    });
}

TBrowserEngine::~TBrowserEngine()
{
    disconnect(m_page, nullptr, this, nullptr);
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
    delete m_view;
    m_view = nullptr;
    trimHeapSoon();
}

QWebEnginePage *TBrowserEngine::page() const { return m_page; }

void TBrowserEngine::setPageScriptsEnabled(bool on)
{
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, on);
}

void TBrowserEngine::setDefaultTextEncoding(const QString &name)
{
    m_page->settings()->setDefaultTextEncoding(name);
}

bool TBrowserEngine::open()
{
    m_loadExpected = true;
    if (m_pane.m_document == THtmlPane::TDocument::Url)
        m_page->load(m_pane.m_url);
    else
        m_page->setHtml(m_pane.m_documentHtml, m_pane.m_documentBase);
    return true;
}

void TBrowserEngine::resetLoadState()
{
    m_showingLoadError = false;
    m_loadingErrorPage = false;
    m_loadFailure = 0;
}

void TBrowserEngine::loadStarted()
{
    // A load the pane did not start (a link followed inside the page)
    // leaves a page the pane cannot write again.
    const bool followed = !m_loadExpected;
    m_loadExpected = false;
    m_loadFailure = 0;
    m_pane.pageLoadStarted(followed, m_loadingErrorPage);
}

void TBrowserEngine::loadFinished(bool ok)
{
    if (m_loadingErrorPage) {
        // The page of our own for a failed address is in: the owner was
        // told of the failure already; what it wrote or ran meanwhile
        // (styling after a load) goes to this page.
        m_loadingErrorPage = false;
        m_pane.pageReadyAgain();
        return;
    }
    if (m_loadFailure != 0)
        ok = false;
    m_showingLoadError = false;
    m_pane.pageLoaded(ok);
}

bool TBrowserEngine::showLoadFailedPage()
{
    // Only for an address the pane opened; a load cut short by the next
    // navigation (net::ERR_ABORTED) is not a failure the user needs to see.
    if (m_pane.m_document != THtmlPane::TDocument::Url || m_loadFailure == -3)
        return false;
    const QString address = m_pane.m_url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString html = QString::fromUtf8(kLoadFailedDocument)
                             .arg(address, QStringLiteral("页面暂时无法打开，请检查网络后重试。"),
                                  QStringLiteral("重试"));
    m_showingLoadError = true;
    m_loadingErrorPage = true;
    m_loadExpected = true;
    m_page->setHtml(html, QUrl(QStringLiteral("about:blank")));
    return true;
}

bool TBrowserEngine::write(QList<TPaneOp> &queue)
{
    QList<TPaneOp> ops;
    ops.swap(queue);
    const QString js = buildBatch(ops, m_pane.m_maxFragments, m_pane.isInstructionPane());
    const quint64 gen = m_pane.m_generation;
    m_page->runJavaScript(js, QWebEngineScript::ApplicationWorld, [this, gen](const QVariant &) {
        if (gen != m_pane.m_generation)
            return; // the page was replaced meanwhile
        m_pane.finishBatch();
    });
    return true;
}

void TBrowserEngine::runScript(const QString &script, const std::function<void(const QVariant &)> &done)
{
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

QString TBrowserEngine::setEverySrcScript(const QString &id, const QString &src)
{
    return QStringLiteral("var l=d.querySelectorAll('[id=\"'+%1+'\"]');"
                          "for(var i=0;i<l.length;i++){l[i].setAttribute('src',%2);n++;}")
        .arg(jsString(id), jsString(src));
}

QString TBrowserEngine::buildBatch(const QList<TPaneOp> &ops, int maxFragments, bool instructionPane)
{
    QJsonArray frags;
    QString tail;
    bool scroll = false;
    // Stylings of one batch as if applied one after another: no scroll bars
    // and the instruction pane's white stay once given, the margins are
    // those of the last.
    bool styled = false, noScroll = false, white = false, lastInstruction = false;
    for (const TPaneOp &op : ops) {
        switch (op.kind) {
        case TPaneOp::Append:
            frags.append(op.a);
            break;
        case TPaneOp::Style:
            styled = true;
            noScroll = noScroll || !op.flag;
            white = white || !op.a.isEmpty();
            lastInstruction = !op.a.isEmpty();
            break;
        case TPaneOp::Scroll:
            scroll = true;
            break;
        case TPaneOp::Src:
            // Element changes apply after the appends of the same batch, which
            // is also their order of arrival relative to earlier appends.
            // One element, or (setPictureSrc) every element with the id.
            if (op.flag)
                tail += QStringLiteral("try{var n=0;") + setEverySrcScript(op.a, op.b) + QStringLiteral("}catch(x){}");
            else
                tail += QStringLiteral("try{var e=d.getElementById(%1);if(e)e.setAttribute('src',%2);}catch(x){}")
                            .arg(jsString(op.a), jsString(op.b));
            break;
        }
    }
    QString js;
    js.reserve(256 + tail.size());
    js += QStringLiteral("(function(){var d=document,b=d.body;"
                         "if(!b){b=d.createElement('body');d.documentElement.appendChild(b);}"
                         "var K=window.__kirunePane||(window.__kirunePane={n:[]});"
                         // A picture that fails to load and names the error picture as its
                         // fallback gets it, also with page scripts off.
                         "if(!K.e){K.e=1;d.addEventListener('error',function(e){var t=e.target;"
                         "if(t&&t.tagName==='IMG'){var h=t.getAttribute('onerror')||'';"
                         "if(h.indexOf('errorimg.gif')>=0&&!/errorimg\\.gif$/.test(t.src))t.src='errorimg.gif';}},true);}");
    if (!frags.isEmpty()) {
        js += QStringLiteral("var F=");
        js += QString::fromUtf8(QJsonDocument(frags).toJson(QJsonDocument::Compact));
        // Each fragment is parsed on its own (as a separate write would be);
        // the nodes it added are counted from the previous last child, so the
        // count costs nothing per node already on the page.
        js += QStringLiteral(";for(var i=0;i<F.length;i++){var l=b.lastChild;"
                             "b.insertAdjacentHTML('beforeend',F[i]);"
                             "var c=0,x=l?l.nextSibling:b.firstChild;for(;x;x=x.nextSibling)c++;K.n.push(c);}");
        if (maxFragments > 0) {
            js += QStringLiteral("var M=%1;if(K.n.length>M){var r=K.n.splice(0,K.n.length-M),k=0;"
                                 "for(var j=0;j<r.length;j++)k+=r[j];"
                                 "while(k-->0&&b.firstChild)b.removeChild(b.firstChild);}")
                      .arg(maxFragments);
        }
    }
    if (styled) {
        js += QStringLiteral("try{");
        if (noScroll)
            js += QStringLiteral("b.setAttribute('scroll','no');b.style.overflow='hidden';");
        js += QStringLiteral("b.style.border='none';b.style.margin='0px';");
        if (instructionPane && lastInstruction)
            js += QStringLiteral("b.style.marginBottom='8px';");
        if (instructionPane && white)
            js += QStringLiteral("b.style.backgroundColor='#FFFFFF';");
        js += QStringLiteral("}catch(x){}");
    }
    js += tail;
    if (scroll) {
        // Blocks that come into view take their real height at the next
        // frames: scroll again then (three times in all).
        js += QStringLiteral("var s=d.scrollingElement||b;s.scrollTop=s.scrollHeight;"
                             "var g=K.g=(K.g||0)+1;var again=function(k){requestAnimationFrame(function(){"
                             "if(K.g!==g)return;s.scrollTop=s.scrollHeight;if(k>1)again(k-1);});};again(2);");
    }
    js += QStringLiteral("return K.n.length;})()");
    return js;
}
} // namespace kirune
