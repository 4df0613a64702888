#pragma once
// The page windows of the service's information pages: one window class,
// TfrmWebPage, configured per page by a TWebPageSetup (which address, whether
// the page signs on, tool bar, progress bar or loading panel, right-click
// filter, what a request for a new window does, whether page scripts run).
//
// A sign-on page fetches a fresh key from the chat server (GetSeconds),
// shows its waiting box while the key arrives, waits briefly for that
// request's key (never using an older one when the new one is late), and
// then builds its address from the account, the password digest and the key.
#include "info/web/WebAddress.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QToolBar;
class QAction;
class QWebEngineView;
class QWebEngineNewWindowRequest;

namespace kirune {

class TQmvAppClient;

enum class TNewWindowMode {
    Default,    // the page opens in a separate window of its own
    IntoPane,   // the new page replaces the page in the same pane
    ExpertLink, // into the pane; a link naming an "operid" opens that expert's profile
};

struct TWebPageSetup {
    QString FormClass;          // "TfrmJifen"
    QString HomeCaption;        // " 积分计划"
    bool ToolBar = true;
    bool ProgressBar = true;    // a plain progress bar at the bottom
    bool LoadingPanel = false;  // a "Loading..." panel over the pane instead
    bool RightClickFilter = false;
    bool Silent = true;         // script errors and boxes are not shown
    bool RefuseClose = true;    // a page script may not close the window
    bool PageScripts = true;    // false for pages that show what users wrote
    TNewWindowMode NewWindows = TNewWindowMode::Default;
    // Sign-on pages: the waiting text and the address built from the values.
    QString WaitingText;
    std::function<QString(const TSignOnValues &)> SignOnAddress;
    // Other pages: the fixed address.
    QString Address;

    bool IsSignOn() const { return bool(SignOnAddress); }
};

// The application client the page windows use (the shell's; null without a
// main window).
TQmvAppClient *InfoClient();

// The browser page of the page windows.
class TWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit TWebPage(QObject *parent = nullptr);
    bool Silent = true;
    // Asked before the main frame follows a link; false stops it.
    std::function<bool(const QUrl &url)> OnNavigate;
    // Script boxes seen (silent or not).
    QStringList ScriptDialogs;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl &origin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &msg, int line,
                                  const QString &source) override;
};

class TfrmWebPage : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWebPage(const TWebPageSetup &setup, QWidget *parent = nullptr);
    ~TfrmWebPage() override;

    const TWebPageSetup &Setup() const { return FSetup; }
    QString pHref;   // the page address last navigated to
    QString pRoomID; // the room of a room's page window

    // The home button: the page again (sign-on pages sign on again first).
    void Home();
    void Navigate(const QString &address);
    // Runs the sign-on sequence with this waiting text; the values for the
    // address (the key may be empty when none arrived).
    TSignOnValues SignOn(const QString &waitingText);

    QToolBar *ToolBar1 = nullptr;
    QAction *btnHome = nullptr, *btnBack = nullptr, *btnForward = nullptr, *btnRefresh = nullptr, *btnStop = nullptr;
    QAction *btnRoom = nullptr; // the chat records' second button
    QWebEngineView *WebBrowser1 = nullptr;
    TWebPage *Page = nullptr;
    QProgressBar *pbLoading = nullptr;
    QWidget *plLoading = nullptr;

    // How long a sign-on waits for its key after the waiting box (ms).
    static int KeyWaitMs;

    // A page script asked to close the window (and was refused or obeyed).
    std::function<void()> OnCloseRequested;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Progress(int percent);
    void LoadStarted();
    void LoadFinished(bool ok);
    void UpdateHistoryButtons();
    void NewWindow(QWebEngineNewWindowRequest &request);
    void PlaceLoadingPanel();

    TWebPageSetup FSetup;
    bool FShown = false;
    bool FProgressDone = false;
    QList<QPointer<QWidget>> FPopups;
};

// A window of its own holding one page window (class notes, treasure box,
// a room's document room, a news item, pages a page opens by itself).
QWidget *OpenTopLevelPage(const TWebPageSetup &setup, const QString &caption, const QString &roomId = QString());

} // namespace kirune
