#include "platform/web/HtmlPane.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcPane, "kirune.pane")

namespace kirune {

namespace {

// The empty document of a flow pane. No doctype: like a page opened on
// about:blank and written with writeln, it renders in quirks mode. In the
// lazy form, blocks of the flow that are out of sight are not laid out until
// they come near the view (they count as 40 pixels high until they have been
// shown once).
const char kBlankDocument[] = "<html><head><meta charset=\"utf-8\"></head><body></body></html>";
const char kLazyBlankDocument[] =
    "<html><head><meta charset=\"utf-8\"><style>body>*{content-visibility:auto;contain-intrinsic-size:auto 40px}</style>"
    "</head><body></body></html>";

QUrl &defaultBase()
{
    static QUrl url = QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/images/"));
    return url;
}

QString jsString(const QString &s)
{
    // A one-element JSON array is valid script; strip the brackets.
    QByteArray j = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(j.mid(1, j.size() - 2));
}

} // namespace

// The page: swallows script boxes in silent mode and reports them.
class THtmlPanePage : public QWebEnginePage {
public:
    THtmlPanePage(THtmlPane *pane) : QWebEnginePage(pane), m_pane(pane) {}

protected:
    void javaScriptAlert(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        if (!m_pane->m_silent)
            QWebEnginePage::javaScriptAlert(origin, msg);
    }
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->m_silent ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
    }
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->m_silent ? false : QWebEnginePage::javaScriptPrompt(origin, msg, def, result);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &msg, int line,
                                  const QString &source) override
    {
        if (!m_pane->m_silent)
            qCDebug(lcPane) << source << line << msg;
    }

private:
    THtmlPane *m_pane;
};

void THtmlPane::setDefaultBaseUrl(const QUrl &url) { defaultBase() = url; }
QUrl THtmlPane::defaultBaseUrl() { return defaultBase(); }

quint32 THtmlPane::applicationWorld() { return QWebEngineScript::ApplicationWorld; }

THtmlPane::THtmlPane(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new THtmlPanePage(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    lay->addWidget(m_view);

    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Pictures of messages come from the picture server while the page itself
    // is local (faces, the waiting picture).
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loaded = false; });
    connect(m_page, &QWebEnginePage::loadFinished, this, &THtmlPane::onLoadFinished);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &req) {
        // Nothing opens by itself; the window decides from the address and
        // the link the user activated.
        const QUrl url = req.requestedUrl();
        if (!OnNewWindow)
            return;
        runScript(QStringLiteral("(function(){var a=document.activeElement;"
                                 "return (a&&a.getAttribute&&a.getAttribute('href'))||'';})()"),
                  [this, url](const QVariant &v) {
                      if (OnNewWindow)
                          OnNewWindow(url, v.toString());
                  });
    });
    navigateBlank();
}

THtmlPane::~THtmlPane()
{
    // Script results still on their way are dropped; the page must go before
    // the view's profile.
    ++m_generation;
    OnNewWindow = nullptr;
    OnWritesDone = nullptr;
    OnScriptDialog = nullptr;
    OnLoadFinished = nullptr;
    disconnect(m_page, nullptr, this, nullptr);
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

QWebEnginePage *THtmlPane::page() const { return m_page; }

void THtmlPane::LimitRendererProcesses(int limit)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--renderer-process-limit") || flags.contains("--single-process") || limit <= 0) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += "--renderer-process-limit=" + QByteArray::number(limit);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void THtmlPane::setPageScriptsEnabled(bool on)
{
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, on);
}

bool THtmlPane::pageScriptsEnabled() const
{
    return m_page->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled);
}

void THtmlPane::setDefaultTextEncoding(const QString &name)
{
    m_page->settings()->setDefaultTextEncoding(name);
}

void THtmlPane::resetPageState()
{
    m_loaded = false;
    ++m_generation;
    m_inFlight = 0;
    m_ops.clear();
    m_fragments.clear();
    m_appended = 0;
}

void THtmlPane::navigate(const QUrl &url)
{
    if (url.toString() == QLatin1String("about:blank")) {
        navigateBlank();
        return;
    }
    resetPageState();
    m_url = url;
    m_page->load(url);
}

void THtmlPane::navigateBlank()
{
    resetPageState();
    m_url = QUrl(QStringLiteral("about:blank"));
    const QUrl base = m_baseUrl.isValid() && !m_baseUrl.isEmpty() ? m_baseUrl : defaultBase();
    m_page->setHtml(QString::fromUtf8(m_lazyLayout ? kLazyBlankDocument : kBlankDocument), base);
}

void THtmlPane::navigateFile(const QString &file)
{
    navigate(QUrl::fromLocalFile(file));
}

void THtmlPane::setPageHtml(const QString &html)
{
    resetPageState();
    m_url = QUrl(QStringLiteral("about:blank"));
    const QUrl base = m_baseUrl.isValid() && !m_baseUrl.isEmpty() ? m_baseUrl : defaultBase();
    m_page->setHtml(html, base);
}

void THtmlPane::clear()
{
    navigateBlank();
}

void THtmlPane::onLoadFinished(bool ok)
{
    m_loaded = true;
    if (!ok)
        qCDebug(lcPane) << "load failed" << m_url;
    if (OnLoadFinished)
        OnLoadFinished(ok);
    emit loadFinished(ok);
    if (!m_ops.isEmpty())
        scheduleFlush();
}

bool THtmlPane::appendHtml(const QString &fragment)
{
    if (fragment.trimmed().isEmpty())
        return false;
    m_fragments.append(fragment);
    ++m_appended;
    if (m_maxFragments > 0 && m_fragments.size() > m_maxFragments)
        m_fragments.erase(m_fragments.begin(), m_fragments.begin() + (m_fragments.size() - m_maxFragments));
    enqueue({TOp::Append, fragment, {}, false});
    return true;
}

void THtmlPane::styleBody(bool allowScrollBar, bool instructionStep)
{
    enqueue({TOp::Style, instructionStep ? QStringLiteral("1") : QString(), {}, allowScrollBar});
}

void THtmlPane::scrollToEnd()
{
    enqueue({TOp::Scroll, {}, {}, false});
}

void THtmlPane::setElementSrc(const QString &id, const QString &src, bool scroll)
{
    enqueue({TOp::Src, id, src, false});
    if (scroll)
        scrollToEnd();
}

void THtmlPane::enqueue(TOp op)
{
    m_ops.append(std::move(op));
    scheduleFlush();
}

void THtmlPane::scheduleFlush()
{
    if (m_flushScheduled || !m_loaded)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        flush();
    });
}

QString THtmlPane::buildBatch(QList<TOp> &ops, int &appends)
{
    QJsonArray frags;
    QString tail;
    bool scroll = false;
    int style = -1; // -1 none, 0 no scroll bar, 1 scroll bar allowed
    bool instructionStep = false;
    for (const TOp &op : ops) {
        switch (op.kind) {
        case TOp::Append:
            frags.append(op.a);
            break;
        case TOp::Style:
            style = op.flag ? 1 : 0;
            instructionStep = !op.a.isEmpty();
            break;
        case TOp::Scroll:
            scroll = true;
            break;
        case TOp::Src:
            // Element changes apply after the appends of the same batch, which
            // is also their order of arrival relative to earlier appends.
            tail += QStringLiteral("try{var e=d.getElementById(%1);if(e)e.setAttribute('src',%2);}catch(x){}")
                        .arg(jsString(op.a), jsString(op.b));
            break;
        }
    }
    appends = frags.size();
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
        if (m_maxFragments > 0) {
            js += QStringLiteral("var M=%1;if(K.n.length>M){var r=K.n.splice(0,K.n.length-M),k=0;"
                                 "for(var j=0;j<r.length;j++)k+=r[j];"
                                 "while(k-->0&&b.firstChild)b.removeChild(b.firstChild);}")
                      .arg(m_maxFragments);
        }
    }
    if (style >= 0) {
        js += QStringLiteral("try{");
        if (style == 0)
            js += QStringLiteral("b.setAttribute('scroll','no');b.style.overflow='hidden';");
        js += QStringLiteral("b.style.border='none';b.style.margin='0px';");
        if (instructionStep && m_hint.compare(QLatin1String("webzhilin"), Qt::CaseInsensitive) == 0)
            js += QStringLiteral("b.style.marginBottom='8px';b.style.backgroundColor='#FFFFFF';");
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

void THtmlPane::flush()
{
    if (!m_loaded || m_ops.isEmpty() || m_inFlight > 0)
        return;
    QList<TOp> ops;
    ops.swap(m_ops);
    int appends = 0;
    const QString js = buildBatch(ops, appends);
    ++m_inFlight;
    ++m_batches;
    const quint64 gen = m_generation;
    m_page->runJavaScript(js, QWebEngineScript::ApplicationWorld, [this, gen](const QVariant &) {
        if (gen != m_generation)
            return; // the page was replaced meanwhile
        --m_inFlight;
        if (!m_ops.isEmpty()) {
            scheduleFlush();
            return;
        }
        if (OnWritesDone)
            OnWritesDone();
        emit writesDone();
    });
}

void THtmlPane::runScript(const QString &script, const std::function<void(const QVariant &)> &done)
{
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

} // namespace kirune
