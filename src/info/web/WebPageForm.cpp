/*
 * Shows a web page in a window with a toolbar, a browser pane and a loading display, all shaped by
 * a TWebPageSetup. The first show leads to Home, which navigates to the fixed address or first
 * collects sign-on values through SignOn. From then on the page's signals drive the loading
 * display, the history buttons and the handling of new windows. SignOn runs nested event loops in
 * which the window can be closed and deleted, so code that continues after it must check that the
 * window still exists.
 */
#include "info/web/WebPageForm.h"

#include "platform/web/PageTrust.h"
#include "core/QmvAppClient.h"
#include "info/web/WebPages.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/Shell.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcWebPage, "kirune.info.web")

namespace kirune {

// Null when the shell has no client hook set, so callers must test the result.
TQmvAppClient *InfoClient() { return Shell().Client ? Shell().Client() : nullptr; }

// The longest wait for a sign-on key in milliseconds, shared by all page windows.
int TfrmWebPage::KeyWaitMs = 5000;

// ------------------------------------------------------------------ TWebPage

TWebPage::TWebPage(QObject *parent) : QWebEnginePage(parent) { WatchPageCertificates(this); }

bool TWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Only the main frame is put to the hook; frames inside the page load without asking it. A
    // false from the hook drops the navigation.
    if (isMainFrame && OnNavigate && !OnNavigate(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void TWebPage::javaScriptAlert(const QUrl &origin, const QString &msg)
{
    // The message is recorded in silent mode too, so the list tells what the page tried to show.
    ScriptDialogs << msg;
    if (!Silent) QWebEnginePage::javaScriptAlert(origin, msg);
}

bool TWebPage::javaScriptConfirm(const QUrl &origin, const QString &msg)
{
    ScriptDialogs << msg;
    // A silent page gets the answer of a pressed Cancel, with no dialog shown.
    return Silent ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
}

bool TWebPage::javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result)
{
    ScriptDialogs << msg;
    // As with confirm, silence means Cancel; the result string is left untouched.
    return Silent ? false : QWebEnginePage::javaScriptPrompt(origin, msg, def, result);
}

void TWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &msg, int line, const QString &source)
{
    // Script errors are the page's business; they reach the debug log only
    // when the page is not silent.
    if (!Silent) qCDebug(lcWebPage) << source << line << msg;
}

// ------------------------------------------------------------------ TfrmWebPage

TfrmWebPage::TfrmWebPage(const TWebPageSetup &setup, QWidget *parent)
    : QWidget(parent), FSetup(setup)
{
    // Drops the first letter of the class name: "TfrmWebPopup" gives the object name
    // "frmWebPopup".
    setObjectName(setup.FormClass.isEmpty() ? QStringLiteral("frmWebPage") : setup.FormClass.mid(1));
    // Closing deletes the window, so a pointer kept to it across an event loop must be a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto add = [this](const QString &caption, const char *name) {
        QAction *a = ToolBar1->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    btnHome = add(setup.HomeCaption, "btnHome");
    btnBack = add(QStringLiteral(" 返回"), "btnBack");
    btnForward = add(QStringLiteral(" 前进"), "btnForward");
    btnRefresh = add(QStringLiteral(" 刷新"), "btnRefresh");
    btnStop = add(QStringLiteral(" 停止"), "btnStop");
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);
    ToolBar1->setVisible(setup.ToolBar);
    lay->addWidget(ToolBar1);

    WebBrowser1 = new QWebEngineView(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    Page = new TWebPage(WebBrowser1);
    Page->Silent = setup.Silent;
    WebBrowser1->setPage(Page);
    QWebEngineSettings *s = Page->settings();
    // One switch governs both running scripts and letting them open windows, while plugins stay
    // off in either case.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, setup.PageScripts);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, setup.PageScripts);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Keeps a page that starts loading from taking the keyboard focus.
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The right-click filter: the browser's context menu never opens.
    if (setup.RightClickFilter) WebBrowser1->setContextMenuPolicy(Qt::NoContextMenu);
    lay->addWidget(WebBrowser1, 1);

    pbLoading = new QProgressBar(this);
    pbLoading->setObjectName(QStringLiteral("pbLoading"));
    pbLoading->setRange(0, 100);
    pbLoading->setMaximumHeight(14);
    pbLoading->setTextVisible(false);
    // There are two loading displays. The panel lies over the browser pane with the bar inside it
    // and is in no layout, so PlaceLoadingPanel must position it; otherwise the bar is a row of
    // the window's own layout.
    if (setup.LoadingPanel) {
        plLoading = new QWidget(this);
        plLoading->setObjectName(QStringLiteral("plLoading"));
        plLoading->setAutoFillBackground(true);
        auto *pl = new QVBoxLayout(plLoading);
        auto *caption = new QLabel(QStringLiteral("Loading..."), plLoading);
        caption->setAlignment(Qt::AlignCenter);
        pl->addStretch(1);
        pl->addWidget(caption);
        pbLoading->setParent(plLoading);
        pl->addWidget(pbLoading);
        pl->addStretch(1);
        plLoading->hide();
    } else {
        lay->addWidget(pbLoading);
        pbLoading->setVisible(setup.ProgressBar);
    }

    connect(btnHome, &QAction::triggered, this, &TfrmWebPage::Home);
    connect(btnBack, &QAction::triggered, WebBrowser1, &QWebEngineView::back);
    connect(btnForward, &QAction::triggered, WebBrowser1, &QWebEngineView::forward);
    connect(btnRefresh, &QAction::triggered, WebBrowser1, &QWebEngineView::reload);
    connect(btnStop, &QAction::triggered, WebBrowser1, &QWebEngineView::stop);
    connect(Page, &QWebEnginePage::loadStarted, this, &TfrmWebPage::LoadStarted);
    connect(Page, &QWebEnginePage::loadProgress, this, &TfrmWebPage::Progress);
    connect(Page, &QWebEnginePage::loadFinished, this, &TfrmWebPage::LoadFinished);
    connect(Page, &QWebEnginePage::urlChanged, this, &TfrmWebPage::UpdateHistoryButtons);
    connect(Page, &QWebEnginePage::newWindowRequested, this, &TfrmWebPage::NewWindow);
    connect(Page, &QWebEnginePage::windowCloseRequested, this, [this] {
        // The hook is told even when the setup then refuses to close. Otherwise window() is
        // closed, which is the outermost window if this widget sits inside another.
        if (OnCloseRequested) OnCloseRequested();
        if (FSetup.RefuseClose) return;
        if (QWidget *w = window()) w->close();
    });
}

TfrmWebPage::~TfrmWebPage()
{
    // The browser pane goes first; then the window.
    disconnect(Page, nullptr, this, nullptr);
    // With the signals cut and the hook cleared, nothing the page does while it goes down can call
    // into this half-destroyed window or its owner.
    Page->OnNavigate = nullptr;
    WebBrowser1->setPage(nullptr);
    delete Page;
    Page = nullptr;
    // Popups delete themselves when the user closes them; their QPointer is then null and they are
    // skipped.
    for (const QPointer<QWidget> &w : std::as_const(FPopups))
        if (w) w->close();
}

void TfrmWebPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding and showing the window again must not reload the page.
    if (FShown) return;
    FShown = true;
    // The first show opens the page; a sign-on page signs on first (after
    // the window is on screen, so its waiting box has an owner to sit on).
    QTimer::singleShot(0, this, [this] { Home(); });
}

void TfrmWebPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlaceLoadingPanel();
}

void TfrmWebPage::PlaceLoadingPanel()
{
    // The panel and the browser pane have the same parent, so the geometry can be taken over as it
    // is.
    if (plLoading) plLoading->setGeometry(WebBrowser1->geometry());
}

void TfrmWebPage::Home()
{
    // The home button comes here too, so each press signs on afresh instead of reusing a spent
    // key. If no key arrives, the address is still built, with an empty one.
    if (FSetup.IsSignOn()) {
        // The waiting box runs its own event loop: the window may be closed
        // meanwhile.
        QPointer<TfrmWebPage> self(this);
        const TSignOnValues v = SignOn(FSetup.WaitingText);
        if (self) Navigate(FSetup.SignOnAddress(v));
        return;
    }
    Navigate(FSetup.Address);
}

void TfrmWebPage::Navigate(const QString &address)
{
    // The address is recorded even when empty; in that case the pane keeps the page it has.
    pHref = address;
    if (address.isEmpty()) return;
    WebBrowser1->load(QUrl(address));
}

// Asks the server for a fresh key and recognises its arrival by the change of Seconds. If Seconds
// was "5" and turns to "9" while the message box is open, the wait is skipped and Key is "9"; if
// it is still "5" after KeyWaitMs, Key stays empty. Without a client all three values are empty.
TSignOnValues TfrmWebPage::SignOn(const QString &waitingText)
{
    TSignOnValues v;
    TQmvAppClient *client = InfoClient();
    if (!client) return v;
    TMeInfo *me = client->MeInfo();
    // Must be read before GetSeconds: a new key taken for the previous one would make the wait run
    // to its limit.
    const QString previous = me->Seconds;
    v.OperId = me->UserId;
    v.Digest = PasswordDigest(me->UserPwd);
    client->GetSeconds(me->UserId);
    QPointer<TfrmWebPage> self(this);
    ShowMessageBox(waitingText, QStringLiteral("提示"), TMsgIcon::Information, false, this);
    // The window went away behind the message box, so no member may be touched; the caller makes
    // its own check before using the result.
    if (!self) return v;
    // The key of this request may still be on its way: wait for it briefly
    // (the key of an earlier request was spent by that request's page).
    if (client->MeInfo()->Seconds == previous) {
        if (plLoading) {
            PlaceLoadingPanel();
            plLoading->show();
            plLoading->raise();
        }
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        // Checked every 20 ms. The window test comes first because the loop can outlive the
        // window; the captured locals stay valid, since this call does not return before the loop
        // ends.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!self || client->MeInfo()->Seconds != previous || t.elapsed() >= KeyWaitMs) loop.quit();
        });
        poll.start();
        loop.exec();
    }
    if (!self) return v;
    // If a page is loading at this moment, the panel is left for LoadFinished to hide.
    if (plLoading && !Page->isLoading()) plLoading->hide();
    // Compared once more because the loop also ends on the time limit.
    if (client->MeInfo()->Seconds != previous) v.Key = client->MeInfo()->Seconds;
    else qCInfo(lcWebPage) << "no sign-on key arrived; the page opens without one";
    return v;
}

void TfrmWebPage::LoadStarted()
{
    // The panel comes back for each load, unlike the plain bar below.
    if (plLoading) {
        PlaceLoadingPanel();
        plLoading->show();
        plLoading->raise();
        pbLoading->setValue(0);
        return;
    }
    // The plain bar shows only the first load; once hidden it stays hidden.
    if (!FProgressDone && FSetup.ProgressBar) pbLoading->setValue(0);
}

void TfrmWebPage::Progress(int percent)
{
    if (plLoading) {
        pbLoading->setValue(percent);
        return;
    }
    if (FProgressDone) return;
    // The plain bar shows only the two ends: of 0, 35, 80 and 100 it takes 0 and 100.
    if (percent == 0 || percent == 100) pbLoading->setValue(percent);
}

// The success flag is ignored, so a failed load clears the loading display as well.
void TfrmWebPage::LoadFinished(bool)
{
    if (plLoading) {
        plLoading->hide();
    } else {
        FProgressDone = true;
        pbLoading->hide();
    }
    UpdateHistoryButtons();
}

// Runs on address changes as well as at the end of a load, since a page can change its history
// without loading anew.
void TfrmWebPage::UpdateHistoryButtons()
{
    btnBack->setEnabled(WebBrowser1->history()->canGoBack());
    btnForward->setEnabled(WebBrowser1->history()->canGoForward());
}

void TfrmWebPage::NewWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    switch (FSetup.NewWindows) {
    case TNewWindowMode::IntoPane:
        request.openIn(Page);
        return;
    // The link opens in this pane, and if it names an expert the profile is shown as well. The
    // zero timer lets this handler return first and drops the call if the window is deleted before
    // then.
    case TNewWindowMode::ExpertLink: {
        request.openIn(Page);
        const QString id = ExpertIdOfLink(url.toString());
        if (!id.isEmpty()) {
            QTimer::singleShot(0, this, [this, id] { ShowExpertProfile(id, this); });
        }
        return;
    }
    case TNewWindowMode::Default:
        break;
    }
    // A window of its own, with a plain page of the same kind.
    TWebPageSetup popup;
    // The popup loads the requested address itself rather than taking over the request. Settings
    // not copied here keep the defaults of TWebPageSetup.
    popup.FormClass = QStringLiteral("TfrmWebPopup");
    popup.HomeCaption = QStringLiteral(" 首页");
    popup.RightClickFilter = FSetup.RightClickFilter;
    popup.PageScripts = FSetup.PageScripts;
    popup.Address = url.toString();
    QWidget *w = OpenTopLevelPage(popup, url.host());
    // Remembered so that the destructor can close the popups together with this window.
    FPopups << w;
}

QWidget *OpenTopLevelPage(const TWebPageSetup &setup, const QString &caption, const QString &roomId)
{
    // Created without a parent, so the window lives until it is closed and then deletes itself;
    // callers that keep the returned pointer need a QPointer.
    auto *form = new TfrmWebPage(setup);
    form->pRoomID = roomId;
    form->setWindowFlag(Qt::Window, true);
    form->setWindowTitle(caption);
    form->resize(1000, 700);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

} // namespace kirune
