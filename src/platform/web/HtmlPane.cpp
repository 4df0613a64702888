#include "platform/web/HtmlPane.h"

#include "platform/web/BrowserEngine.h"
#include "platform/web/LightEngine.h"

#include <QCoreApplication>
#include <QHideEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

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

// Browser views are drawn without OpenGL: the engine composes their frames
// in software and each view shows them as a picture. With OpenGL every view
// keeps a context and frame buffers of its own in this process (about 13 MB
// a view against 3 MB, and most of it stays after the view is gone); the
// pages are text and pictures, which software draws as fast. Chosen as the
// application object is made, before any view exists; a scene graph chosen
// in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.
bool sceneGraphFromEnvironment()
{
    return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}

void chooseSoftwareComposition()
{
    if (sceneGraphFromEnvironment())
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(chooseSoftwareComposition)

int THtmlPane::s_releaseAfterMs = THtmlPane::kDefaultReleaseHiddenAfterMs;

void THtmlPane::setDefaultBaseUrl(const QUrl &url) { defaultBase() = url; }

THtmlPane::THtmlPane(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    navigateBlank();
    // A pane that is a window of its own is made at once; one inside a
    // window waits until it is shown (its parent may be set after the
    // constructor, so this is decided at the next turn). A light pane's
    // text view costs little and is made when it is shown.
    QTimer::singleShot(0, this, [this] {
        if (!parentWidget() && !m_light && !lightCanDraw())
            useBrowser();
    });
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
    m_waitingScripts.clear();
    m_browser.reset();
    m_light.reset();
}

QSize THtmlPane::sizeHint() const
{
    return m_browser ? QWidget::sizeHint() : QSize(100, 30);
}

QSize THtmlPane::minimumSizeHint() const
{
    return m_browser ? QWidget::minimumSizeHint() : QSize(0, 0);
}

void THtmlPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_releaseTimer)
        m_releaseTimer->stop();
    if (m_light)
        return;
    if (!m_browser && lightCanDraw())
        useLight();
    else
        useBrowser();
}

// ---------------------------------------------------------------- the engines

bool THtmlPane::lightCanDraw() const
{
    return m_lightDrawing && !m_lightRefused && !m_pageScripts && m_srcLog.isEmpty()
           && (m_document == TDocument::Html || m_url.isLocalFile());
}

void THtmlPane::useLight()
{
    m_light = std::make_unique<TLightEngine>(*this);
    if (!m_light->open())
        useBrowser();
}

void THtmlPane::useBrowser()
{
    if (m_browser)
        return;
    if (m_light) {
        // For good: the page is written again by the browser from what the
        // pane kept, without telling the owner of a new load when it had
        // loaded.
        m_lightRefused = true;
        m_light.reset();
        ++m_generation;
        m_inFlight = 0;
        if (m_loaded)
            m_released = true;
        m_pageReady = false;
    }
    m_browser = std::make_unique<TBrowserEngine>(*this);
    if (m_released) {
        // The page was given back while hidden (or drawn light): it is
        // written again from what the pane kept, without telling the owner
        // of a new load.
        m_released = false;
        m_rebuilding = true;
        m_ops = replayOps();
        m_queuedAppends = int(m_fragments.size());
        m_inFlight = 0;
    }
    m_browser->open();
}

void THtmlPane::reopenDocument()
{
    if (m_browser)
        m_browser->open();
    else if (m_light && lightCanDraw()) {
        if (!m_light->open())
            useBrowser();
    } else if (m_light)
        useBrowser();
}

QList<THtmlPane::TOp> THtmlPane::replayOps() const
{
    QList<TOp> ops;
    ops.reserve(m_fragments.size() + m_srcLog.size() + 3);
    for (const QString &f : m_fragments)
        ops.append({TOp::Append, f, {}, false});
    if (m_styled) {
        // Styling without scroll bars and the instruction step stay once
        // given; the margins are those of the last styling.
        if (m_styleNoScroll || m_styleInstruction)
            ops.append({TOp::Style, m_styleInstruction ? QStringLiteral("1") : QString(), {}, !m_styleNoScroll});
        ops.append(m_lastStyle);
    }
    ops.append(m_srcLog);
    if (m_scrolled)
        ops.append({TOp::Scroll, {}, {}, false});
    return ops;
}

void THtmlPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden by the program (a tab or part of a window put away, a window
    // hidden), not minimised: the browser goes after a while.
    if (event->spontaneous() || !m_browser || s_releaseAfterMs < 0)
        return;
    if (!m_releaseTimer) {
        m_releaseTimer = new QTimer(this);
        m_releaseTimer->setSingleShot(true);
        connect(m_releaseTimer, &QTimer::timeout, this, &THtmlPane::releaseBrowser);
    }
    m_releaseTimer->start(s_releaseAfterMs);
}

void THtmlPane::releaseBrowser()
{
    if (!m_browser || isVisible())
        return;
    // Only a page the pane can write again exactly: its own document (not an
    // address), no page scripts, nothing run on it from outside.
    if (!m_restorable || m_pageScripts || m_document != TDocument::Html)
        return;
    if (!m_loaded || !m_pageReady || m_rebuilding || m_inFlight > 0 || !m_ops.isEmpty() || !m_waitingScripts.isEmpty()) {
        m_releaseTimer->start(1000); // busy: look again shortly
        return;
    }
    m_browser.reset();
    m_pageReady = false;
    m_released = true;
}

void THtmlPane::setReleaseHiddenAfterMs(int ms) { s_releaseAfterMs = ms; }
int THtmlPane::releaseHiddenAfterMs() { return s_releaseAfterMs; }

QWebEngineView *THtmlPane::view() const
{
    auto *self = const_cast<THtmlPane *>(this);
    self->useBrowser();
    return m_browser->view();
}

QWebEnginePage *THtmlPane::page() const
{
    // Whoever holds the page may change it: it is not given back while hidden.
    auto *self = const_cast<THtmlPane *>(this);
    self->m_restorable = false;
    self->useBrowser();
    return m_browser->page();
}

void THtmlPane::LimitRendererProcesses(int limit)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--renderer-process-limit") || flags.contains("--single-process") || limit <= 0) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += "--renderer-process-limit=" + QByteArray::number(limit);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void THtmlPane::PrepareSoftwareDrawing()
{
    // The engine's library asks for the shared context as it is loaded;
    // drawn in software, it is not needed.
    const bool openGL = sceneGraphFromEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, openGL);
    if (!openGL && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

// ---------------------------------------------------------------- settings

void THtmlPane::setPageScriptsEnabled(bool on)
{
    m_pageScripts = on;
    if (on && m_light)
        useBrowser();
    if (m_browser)
        m_browser->setPageScriptsEnabled(on);
}

void THtmlPane::setDefaultTextEncoding(const QString &name)
{
    m_textEncoding = name;
    if (m_browser)
        m_browser->setDefaultTextEncoding(name);
}

void THtmlPane::setLightDrawing(bool on)
{
    m_lightDrawing = on;
    // The blank flow page of a light pane is the plain one (see navigateBlank).
    const QString lazy = QString::fromUtf8(kLazyBlankDocument);
    if (on && m_document == TDocument::Html && m_documentHtml == lazy)
        m_documentHtml = QString::fromUtf8(kBlankDocument);
}

bool THtmlPane::isInstructionPane() const
{
    return m_hint.compare(QLatin1String("webzhilin"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------- navigation

void THtmlPane::resetPageState()
{
    m_loaded = false;
    if (m_browser)
        m_browser->resetLoadState();
    m_pageReady = false;
    m_rebuilding = false;
    m_released = false;
    m_restorable = true;
    m_styled = m_styleNoScroll = m_styleInstruction = m_scrolled = false;
    m_srcLog.clear();
    ++m_generation;
    m_inFlight = 0;
    m_ops.clear();
    m_queuedAppends = 0;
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
    m_document = TDocument::Url;
    m_documentHtml.clear();
    reopenDocument();
}

void THtmlPane::navigateBlank()
{
    resetPageState();
    m_url = QUrl(QStringLiteral("about:blank"));
    m_document = TDocument::Html;
    // A light pane's page is small; the text view lays out only what it shows.
    m_documentHtml = QString::fromUtf8(m_lazyLayout && !m_lightDrawing ? kLazyBlankDocument : kBlankDocument);
    m_documentBase = defaultBase();
    reopenDocument();
}

void THtmlPane::navigateFile(const QString &file)
{
    navigate(QUrl::fromLocalFile(file));
}

void THtmlPane::showFile(const QString &file, const QString &encoding)
{
    setDefaultTextEncoding(encoding);
    navigateFile(file);
}

void THtmlPane::setPageHtml(const QString &html)
{
    resetPageState();
    m_url = QUrl(QStringLiteral("about:blank"));
    m_document = TDocument::Html;
    m_documentHtml = html;
    m_documentBase = defaultBase();
    reopenDocument();
}

void THtmlPane::clear()
{
    navigateBlank();
}

void THtmlPane::reload()
{
    if (m_document == TDocument::Url)
        navigate(m_url);
    else
        navigateBlank();
}

bool THtmlPane::showsLoadError() const
{
    return m_browser && m_browser->showsLoadError();
}

void THtmlPane::pageLoadStarted(bool followed, bool errorPage)
{
    // A load the pane did not start (a link followed inside the page)
    // leaves a page the pane cannot write again.
    if (followed)
        m_restorable = false;
    m_pageReady = false;
    if (!m_rebuilding && !errorPage)
        m_loaded = false;
}

void THtmlPane::pageReadyAgain()
{
    m_pageReady = true;
    resumeWrites();
}

void THtmlPane::pageLoaded(bool ok)
{
    m_pageReady = true;
    if (m_rebuilding) {
        m_rebuilding = false;
        resumeWrites();
        return;
    }
    m_loaded = true;
    if (!ok) {
        qCDebug(lcPane) << "load failed" << m_url << (m_browser ? m_browser->loadFailure() : 0);
        // No page of the engine (nor an error answer of a server) reaches
        // the user: the pane shows its own; writes and scripts wait for it.
        if (m_browser && m_browser->showLoadFailedPage())
            m_pageReady = false;
    }
    QPointer<THtmlPane> self(this);
    if (OnLoadFinished)
        OnLoadFinished(ok);
    if (!self)
        return;
    emit loadFinished(ok);
    if (!self)
        return;
    resumeWrites();
}

void THtmlPane::resumeWrites()
{
    // The page is ready again: the writes given meanwhile go, or else the
    // scripts that waited for it run.
    if (!m_ops.isEmpty())
        scheduleFlush();
    else
        runWaitingScripts();
}

void THtmlPane::runWaitingScripts()
{
    // Scripts given before the page had loaded run once it has, after the
    // writes given before them (they see the page as the caller left it).
    if (!m_pageReady || !m_ops.isEmpty() || m_inFlight > 0)
        return;
    const auto waiting = std::exchange(m_waitingScripts, {});
    for (const auto &w : waiting)
        runScript(w.first, w.second);
}

// ---------------------------------------------------------------- writing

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
    // What the page must show besides its fragments, kept to write the page
    // again after its browser was given back.
    switch (op.kind) {
    case TOp::Append:
        ++m_queuedAppends;
        break;
    case TOp::Style:
        m_styled = true;
        m_styleNoScroll = m_styleNoScroll || !op.flag;
        m_styleInstruction = m_styleInstruction || !op.a.isEmpty();
        m_lastStyle = op;
        break;
    case TOp::Scroll:
        m_scrolled = true;
        break;
    case TOp::Src:
        m_srcLog.append(op);
        if (m_srcLog.size() > kMaxSrcLog) {
            m_srcLog.clear();
            m_restorable = false;
        }
        break;
    }
    const bool elementChange = op.kind == TOp::Src;
    m_ops.append(std::move(op));
    dropQueuedOverflow();
    if (elementChange && m_light) {
        // Element changes need the browser's page.
        useBrowser();
        return;
    }
    scheduleFlush();
}

void THtmlPane::dropQueuedOverflow()
{
    // Writes wait while the page is not loaded (a pane not shown yet keeps
    // them until it is): the oldest of more than maxFragments() appends would
    // be dropped from the page at once, so they are not kept. Trimmed when
    // twice the bound is queued, so a long wait costs no copying per write.
    if (m_maxFragments <= 0 || m_queuedAppends <= 2 * qint64(m_maxFragments))
        return;
    int excess = m_queuedAppends - m_maxFragments;
    QList<TOp> kept;
    kept.reserve(m_ops.size() - excess);
    for (TOp &op : m_ops) {
        if (excess > 0 && op.kind == TOp::Append) {
            --excess;
            --m_queuedAppends;
            continue;
        }
        kept.append(std::move(op));
    }
    m_ops.swap(kept);
}

void THtmlPane::scheduleFlush()
{
    if (m_flushScheduled || !m_pageReady)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        flush();
    });
}

void THtmlPane::flush()
{
    if (!m_pageReady || m_ops.isEmpty() || m_inFlight > 0)
        return;
    sendBatch();
}

void THtmlPane::sendBatch()
{
    TPaneEngine *engine = m_light ? static_cast<TPaneEngine *>(m_light.get()) : m_browser.get();
    if (!engine)
        return;
    if (!engine->write(m_ops)) {
        // Written again from what the pane kept, by the browser.
        useBrowser();
        return;
    }
    m_queuedAppends = 0;
    ++m_inFlight;
    ++m_batches;
}

// A batch of writes is in: the next one goes, or the owner hears that every
// write so far is in and the scripts waiting for that run.
void THtmlPane::finishBatch()
{
    --m_inFlight;
    if (!m_ops.isEmpty()) {
        scheduleFlush();
        return;
    }
    QPointer<THtmlPane> self(this);
    if (OnWritesDone)
        OnWritesDone();
    if (self)
        emit writesDone();
    if (self)
        runWaitingScripts();
}

void THtmlPane::runScript(const QString &script, const std::function<void(const QVariant &)> &done)
{
    // A script may change the page in ways the pane does not know: such a
    // page is not given back while hidden.
    m_restorable = false;
    useBrowser();
    if (!m_pageReady) {
        m_waitingScripts.append({script, done});
        return;
    }
    m_browser->runScript(script, done);
}

// ---------------------------------------------------------------- pictures

void THtmlPane::setPictureSrc(const QString &id, const QString &src, const std::function<void(int)> &done)
{
    QPointer<THtmlPane> self(this);
    // Drawn light, the writes given before go in first (the browser runs the
    // change after them too).
    if (m_light && m_pageReady && !m_ops.isEmpty())
        sendBatch();
    if (m_light && m_pageReady) {
        const int n = m_light->setPictureSrc(id, src);
        // Kept to write the page again should it become a browser page.
        m_srcLog.append({TOp::Src, id, src, true});
        if (m_srcLog.size() > kMaxSrcLog) {
            m_srcLog.clear();
            m_restorable = false;
        }
        if (n > 0)
            m_light->scrollToEnd();
        QTimer::singleShot(0, this, [self, done, n] {
            if (self && done)
                done(n);
        });
        return;
    }
    const QString js = QStringLiteral("(function(){var d=document,n=0;") + TBrowserEngine::setEverySrcScript(id, src)
                       + QStringLiteral("return n;})()");
    runScript(js, [self, done](const QVariant &v) {
        const int n = v.toInt();
        if (self && n > 0)
            self->scrollToEnd();
        if (done)
            done(n);
    });
}

} // namespace kirune
