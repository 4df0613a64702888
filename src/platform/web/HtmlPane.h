#pragma once
// THtmlPane: the embedded browser pane every window writes HTML into, a small
// layer over QWebEngineView.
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
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

class QWebEngineView;
class QWebEnginePage;

namespace kirune {

class THtmlPanePage;

class THtmlPane : public QWidget {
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
    bool pageScriptsEnabled() const;
    // Silent: script dialogs and console messages of the page are swallowed.
    // On by default.
    void setSilent(bool on) { m_silent = on; }
    bool isSilent() const { return m_silent; }
    // Base address of the blank page, against which relative and absolute
    // local paths in fragments (faces, waiting picture, "errorimg.gif")
    // resolve. Default: the file URL of the images folder.
    void setBaseUrl(const QUrl &url) { m_baseUrl = url; }
    QUrl baseUrl() const { return m_baseUrl; }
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
    bool lazyLayout() const { return m_lazyLayout; }

    // ---- navigation ----
    // "about:blank" opens an empty document on the pane's base address.
    void navigate(const QUrl &url);
    void navigate(const QString &address) { navigate(QUrl(address)); }
    void navigateBlank();
    // Replaces the page with an HTML document saved in `file` (written as
    // the caller chose), by navigating to that file.
    void navigateFile(const QString &file);
    // Shows `html` as the whole page (no file); base address as navigateBlank.
    void setPageHtml(const QString &html);
    QUrl url() const { return m_url; }
    bool isLoaded() const { return m_loaded; }

    // ---- writing ----
    // Appends one fragment. Blank fragments are ignored (returns false).
    bool appendHtml(const QString &fragment);
    // Body styling as the writers apply it after a write: without scroll bars
    // the body does not scroll; border none, margin 0px; the instruction pane
    // also gets margin-bottom 8px and a white background (unless
    // instructionStep is false, as for the page writer).
    void styleBody(bool allowScrollBar, bool instructionStep = true);
    // Scrolls to the end of the page (after the pending writes).
    void scrollToEnd();
    // Finds the element with this id and sets its "src" attribute. Nothing
    // happens when there is no such element.
    void setElementSrc(const QString &id, const QString &src, bool scrollToEnd = false);
    // Back to an empty "about:blank" page; the text copy is cleared too.
    void clear();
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
    QWebEngineView *view() const { return m_view; }
    QWebEnginePage *page() const;
    // Runs a script in the application's world (works with page scripts off).
    void runScript(const QString &script, const std::function<void(const QVariant &)> &done = {});
    static quint32 applicationWorld();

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
    // window for 30 talk windows, bench_talk). A limit already present in
    // QTWEBENGINE_CHROMIUM_FLAGS is kept.
    static void LimitRendererProcesses(int limit = 4);

    // Base address of blank pages for panes that do not set their own
    // (the application sets it to the images folder at start-up).
    static void setDefaultBaseUrl(const QUrl &url);
    static QUrl defaultBaseUrl();

signals:
    void loadFinished(bool ok);
    void writesDone();

private:
    friend class THtmlPanePage;
    struct TOp {
        enum Kind { Append, Style, Scroll, Src } kind;
        QString a, b;
        bool flag = false;
    };
    void enqueue(TOp op);
    void scheduleFlush();
    void onLoadFinished(bool ok);
    void resetPageState();
    QString buildBatch(QList<TOp> &ops, int &appends);

    QWebEngineView *m_view = nullptr;
    THtmlPanePage *m_page = nullptr;
    QString m_hint;
    QUrl m_baseUrl;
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
