#pragma once
// THtmlPane: the pane every window writes HTML into (the TPane interface),
// drawn by one of two engines: a browser view (TBrowserEngine, over
// QWebEngineView) or a light text view (TLightEngine). The pane keeps the
// page (document, fragments, writes, styling), batches the writes, and alone
// decides which engine draws; the engines only draw.
//
// A pane that shows a flow is opened on "about:blank" (navigateBlank) and then
// written by appending fragments (appendHtml): fragments are shown in the order
// they were given, as the document's writeln would. Appends run with
// insertAdjacentHTML in the application's own script world, so they work with
// page scripts off — and page scripts are off unless a window turns them on
// (every pane that shows received content keeps them off).
//
// Writes made before the page has loaded are queued and sent once it has.
// Writes made in one event-loop turn (or while the previous batch is still in
// the browser) go to the browser as one script call with one scroll, so a
// burst of thousands of messages costs one layout, not thousands.
//
// A pane that has shown more than maxFragments() fragments drops the oldest
// ones from the page (and from its text copy), so a room left open for days
// does not grow without bound; the local history keeps them.
//
// The pane keeps a text copy of the fragments it shows (fragments(), text()),
// which is what tests read.
//
// The browser view behind a pane costs memory in this process and in a
// renderer process, so it is made only when it is needed: when the pane is
// first shown, when a caller asks for the page (view(), page(), runScript()),
// or at once for a pane that is a window of its own (no parent). Until then
// the pane keeps what it was told (the page to open, the writes, the
// settings) and hands it to the browser when the view is made; a pane inside
// a window that is never shown, such as a hidden part of a window, costs no
// browser at all. Writes kept for a pane that is not made yet are bounded by
// maxFragments() as the page would be. isLoaded() stays false until the
// browser has loaded the page.
//
// A pane that shows only our own pages (a notice, a flow of messages: text,
// fonts, colours, faces, pictures, links) may be drawn light
// (setLightDrawing): a text view in this process instead of a browser view,
// no renderer and a few hundred kB instead of several MB. It draws its own
// documents, local files and the fragments written into them, pictures from
// local files and web addresses (fetched by the pane, drawn when they
// arrive; setPictureSrc changes them in place); it turns into a browser
// pane for good, written again from what it kept, as soon as it is given
// something the text view cannot draw the same: an address that is not a
// local file, page scripts, a script run on it (runScript, page(), view()),
// an element change (setElementSrc), or a document with scripts, frames,
// embedded objects, style sheets, tables or backgrounds from elsewhere.
// Drawn light, a block's padding is drawn as its margin and a list's line
// height is given to its items, as a browser shows them. The text view may
// hold up to a tenth more of the oldest fragments than maxFragments() before
// it drops them (in one cut); the text copy keeps to the bound.
// Links in a light pane do what they do in a browser pane: a link with a
// target asks for a new window (OnNewWindow), one without is followed in
// the pane.
#include "platform/web/Pane.h"
#include "platform/web/PaneEngine.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QTimer;
class QWebEngineView;
class QWebEnginePage;

namespace kirune {

class TBrowserEngine;
class TLightEngine;

class THtmlPane : public QWidget, public TPane {
    Q_OBJECT
public:
    // The pane starts on an empty "about:blank" page.
    explicit THtmlPane(QWidget *parent = nullptr);
    ~THtmlPane() override;

    // ---- configuration ----
    // The hint text names the pane's role; "webzhilin" marks a room's
    // instruction pane (white background, 8px bottom margin).
    void setHintText(const QString &hint) { m_hint = hint; }
    QString hintText() const { return m_hint; }
    // Page scripts (the page's own JavaScript). Off by default.
    void setPageScriptsEnabled(bool on);
    bool pageScriptsEnabled() const { return m_pageScripts; }
    // Silent: script dialogs and console messages of the page are swallowed.
    bool isSilent() const { return m_silent; }
    // Text encoding used for pages without their own declaration (notice
    // files are saved in the system code page).
    void setDefaultTextEncoding(const QString &name);
    // Fragments kept on the page before the oldest are dropped. 0: no limit.
    void setMaxFragments(int n) { m_maxFragments = n; }
    int maxFragments() const { return m_maxFragments; }
    static constexpr int kDefaultMaxFragments = 3000;

    // Blocks of a flow page that are out of sight are laid out only when
    // they come near the view (a room with thousands of messages then costs
    // the layout of one screen). On by default; applies from the next
    // navigateBlank().
    void setLazyLayout(bool on) { m_lazyLayout = on; }

    // Drawn light while the pane's page allows it (see above). Off by
    // default; set before the pane is first shown.
    void setLightDrawing(bool on);
    // True while the pane is drawn by its text view.
    bool drawnLight() const { return m_light != nullptr; }

    // ---- navigation ----
    // "about:blank" opens an empty document on the pane's base address.
    void navigate(const QUrl &url);
    void navigate(const QString &address) { navigate(QUrl(address)); }
    void navigateBlank();
    // Replaces the page with an HTML document saved in `file` (written as
    // the caller chose), by navigating to that file.
    void navigateFile(const QString &file);
    // The same, the file read in `encoding` when it declares none
    // (setDefaultTextEncoding).
    void showFile(const QString &file, const QString &encoding) override;
    // Shows `html` as the whole page (no file); base address as navigateBlank.
    void setPageHtml(const QString &html) override;
    QUrl url() const { return m_url; }
    bool isLoaded() const { return m_loaded; }
    // An address that could not be opened (no answer, unknown name, an
    // error status such as 404) is reported as a failed load and the pane
    // shows a page of its own in its place, with a link that opens the
    // address again (reload()). True while that page is shown.
    bool showsLoadError() const;
    // Opens the pane's address again (a blank pane starts empty again).
    void reload();

    // ---- writing ----
    // Appends one fragment. Blank fragments are ignored (returns false).
    bool appendHtml(const QString &fragment) override;
    // Body styling as the writers apply it after a write: without scroll bars
    // the body does not scroll; border none, margin 0px; the instruction pane
    // also gets margin-bottom 8px and a white background (unless
    // instructionStep is false, as for the page writer).
    void styleBody(bool allowScrollBar, bool instructionStep = true) override;
    // Scrolls to the end of the page (after the pending writes).
    void scrollToEnd() override;
    // Finds the element with this id and sets its "src" attribute. Nothing
    // happens when there is no such element.
    void setElementSrc(const QString &id, const QString &src, bool scrollToEnd = false);
    // Sets the address of every picture with this id (a picture can stand
    // more than once on a page: inserted twice, or replayed), scrolled to
    // the end when there was one; `done` gets how many there were. A light
    // pane stays light.
    void setPictureSrc(const QString &id, const QString &src, const std::function<void(int changed)> &done = {}) override;
    // Back to an empty "about:blank" page; the text copy is cleared too.
    void clear() override;
    // Sends the queued writes now (when the page has loaded).
    void flush();
    // Count of write batches sent to the browser and not yet done.
    int pendingBatches() const { return m_inFlight; }
    // Write batches sent to the browser since the pane was made.
    qint64 batchCount() const { return m_batches; }
    bool hasQueuedWrites() const { return !m_ops.isEmpty(); }

    // ---- the text copy ----
    QStringList fragments() const { return m_fragments; }
    QString text() const { return m_fragments.join(QString()); }
    // Fragments appended since the last navigation, the dropped ones included.
    qint64 appendedCount() const { return m_appended; }

    // ---- access for windows and tests ----
    // Both make the browser view when it is not made yet.
    QWebEngineView *view() const;
    QWebEnginePage *page() const;
    // True once the browser view exists (the pane was shown or its page asked for).
    bool hasBrowser() const { return m_browser != nullptr; }
    // Runs a script in the application's world (works with page scripts off).
    // Makes the browser view when needed; a script given before the page has
    // loaded runs once it has.
    void runScript(const QString &script, const std::function<void(const QVariant &)> &done = {}) override;

    // ---- events ----
    // A link or script asks for a new window: the address asked for and the
    // "href" of the page's active element (the link the user activated).
    // Without a handler nothing opens.
    std::function<void(const QUrl &url, const QString &activeHref)> OnNewWindow;
    // The page (or a navigation) has finished loading.
    std::function<void(bool ok)> OnLoadFinished;
    // Every write batch has been applied by the browser.
    std::function<void()> OnWritesDone;
    // A page script opened an alert, confirm or prompt box (text of the box).
    // Silent panes show no box; the event is raised either way.
    std::function<void(const QString &text)> OnScriptDialog;

    // Called before the application object exists: caps the browser
    // engine's renderer processes at `limit`. Every pane shares the engine's
    // one default profile, but without a cap the engine starts one renderer
    // process per pane (62 processes and about 190 MB of resident memory per
    // window for 30 talk windows, bench_talk). Past the cap a new page joins
    // a renderer that already holds pages of its own site, so with 2 our
    // local panes share one renderer and the service's pages (news ticker,
    // expert pages) another; a page of a further site still gets its own
    // (the engine never puts two sites in one renderer). A room window then
    // starts no renderer of its own (bench_footprint). A limit already
    // present in QTWEBENGINE_CHROMIUM_FLAGS is kept.
    static constexpr int kDefaultRendererProcessLimit = 2;
    static void LimitRendererProcesses(int limit = kDefaultRendererProcessLimit);
    // Called before the application object exists, in place of setting
    // Qt::AA_ShareOpenGLContexts: the views are drawn in software (see
    // HtmlPane.cpp), where the engine composes without OpenGL, so nothing
    // of OpenGL is set up at start-up: no context shared with the engine and
    // no OpenGL integration of the window system (QT_XCB_GL_INTEGRATION
    // "none"). Setting them up loads the system's OpenGL driver and its
    // compiler, about 0.2 s and several MB before the login window. Only a
    // scene graph chosen in the environment (QT_QUICK_BACKEND,
    // QSG_RHI_BACKEND) gets both, and an integration chosen in the
    // environment is kept. The engine still tries its shared context once as
    // the application object is made; the window system then logs that it
    // cannot make one, and the engine goes on without it (it has no use for
    // it when composing in software).
    static void PrepareSoftwareDrawing();

    // A pane hidden by the program (its tab or its part of a window put away,
    // its window hidden; not minimised) gives its browser back after this
    // long and is written again from what it kept when it is shown: its own
    // document and fragments, styling and element changes, scrolled to the
    // end if it was. Only pages the pane can write again exactly are given
    // back: not an address, no page scripts, no script run on it from
    // outside (runScript, page()) and no link followed inside it since it was
    // opened. Below 0: never.
    static constexpr int kDefaultReleaseHiddenAfterMs = 60000;
    static void setReleaseHiddenAfterMs(int ms);
    static int releaseHiddenAfterMs();

    // Memory cache of the one profile every pane shares (pictures of
    // messages, the ticker's page): bytes. Set on the profile when the first
    // browser view is made.
    static constexpr int kHttpCacheBytes = 2 * 1024 * 1024;

    // Base address of blank pages, against which relative and absolute local
    // paths in fragments (faces, waiting picture, "errorimg.gif") resolve
    // (the application sets it to the images folder at start-up).
    static void setDefaultBaseUrl(const QUrl &url);

    // Without its browser the pane reports the size hints the browser view
    // gives (Qt 6), so that a window is laid out the same before and after
    // the view is made.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void loadFinished(bool ok);
    void writesDone();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The engines read the page the pane keeps and report to it.
    friend class TBrowserEngine;
    friend class TLightEngine;
    using TOp = TPaneOp;
    void enqueue(TOp op);
    void scheduleFlush();
    // Hands the queued writes to the engine as one batch.
    void sendBatch();
    // Reports from the engine: a batch of writes applied (the next batch, or
    // writes-done), a load started (`followed`: by a link inside the page;
    // `errorPage`: our page for a failed address), the page loaded, and the
    // page for a failed address in.
    void finishBatch();
    void pageLoadStarted(bool followed, bool errorPage);
    void pageLoaded(bool ok);
    void pageReadyAgain();
    void resetPageState();
    // The switch-over between the engines, decided here alone: the light
    // engine while the page allows it, else the browser, for good.
    bool lightCanDraw() const;
    void useLight();
    void useBrowser();
    void releaseBrowser();
    QList<TOp> replayOps() const;
    void dropQueuedOverflow();
    void runWaitingScripts();
    void resumeWrites();
    void reopenDocument();
    bool isInstructionPane() const;

    // The page the pane opens (or opened): a document given as text (the
    // blank flow page too) or an address.
    enum class TDocument { Html, Url };
    TDocument m_document = TDocument::Html;
    QString m_documentHtml;
    QUrl m_documentBase;
    bool m_pageScripts = false;
    QString m_textEncoding;
    int m_queuedAppends = 0;
    // The page in the engine has loaded (isLoaded() is what the owner was
    // told; the two differ while a page given back is written again).
    bool m_pageReady = false;
    bool m_released = false;
    bool m_rebuilding = false;
    bool m_restorable = true;
    bool m_styled = false, m_styleNoScroll = false, m_styleInstruction = false, m_scrolled = false;
    TOp m_lastStyle{TOp::Style, {}, {}, false};
    QList<TOp> m_srcLog;
    static constexpr int kMaxSrcLog = 1000;
    QTimer *m_releaseTimer = nullptr;
    static int s_releaseAfterMs;
    QList<QPair<QString, std::function<void(const QVariant &)>>> m_waitingScripts;

    // At most one engine at a time; none before the pane is shown or asked
    // for its page.
    std::unique_ptr<TBrowserEngine> m_browser;
    std::unique_ptr<TLightEngine> m_light;
    bool m_lightDrawing = false;
    bool m_lightRefused = false;
    QString m_hint;
    QUrl m_url;
    bool m_silent = true;
    bool m_lazyLayout = true;
    bool m_loaded = false;
    bool m_flushScheduled = false;
    int m_inFlight = 0;
    int m_maxFragments = kDefaultMaxFragments;
    quint64 m_generation = 0;
    qint64 m_appended = 0;
    qint64 m_batches = 0;
    QList<TOp> m_ops;
    QStringList m_fragments;
};

} // namespace kirune
