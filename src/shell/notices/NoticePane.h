#pragma once
// Browser panes that show notices: the hint popup's content, the main
// window's department notice pane (WebDeptNotice) and its news ticker
// (WebSysNotice). None of them shows a context menu. Received content
// (popup pages, department notices) never runs its own scripts.
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineView;

namespace kirune {

class TNoticePane : public QWidget {
    Q_OBJECT
public:
    enum class Kind {
        Popup,      // hint popup content: body without scroll bars
        DeptNotice, // department notice: body scrolls as needed
        NewsTicker, // news ticker: body without scroll bars, the page's own scripts run
    };
    explicit TNoticePane(Kind kind, QWidget *parent = nullptr);
    ~TNoticePane() override;

    Kind PaneKind() const { return FKind; }

    void NavigateBlank();
    void Navigate(const QUrl &url);
    // Writes one page into the pane (blank pages change nothing), without
    // scrolling to the end.
    void WritePage(const QString &html);
    // Follows a link inside this pane (a new-window request redirected here).
    // Addresses that are not absolute web addresses are ignored.
    void NavigateLink(const QString &href);

    // The text of what the pane was last given (page HTML or address).
    QString PageText() const { return FPageText; }
    QUrl CurrentUrl() const;
    QWebEngineView *View() const { return FView; }
    // True while the last navigation or write has not finished loading.
    bool IsLoading() const { return FLoading; }

    // A link asks for a new window: the href of the activated element.
    std::function<void(const QString &href)> OnNewWindowLink;
    // A document finished loading and its body has been styled.
    std::function<void(bool ok)> OnDocumentLoaded;

    // Runs a script in the pane's own isolated world (styling, reading the
    // document); the result goes to `done` if given.
    void RunScript(const QString &script, std::function<void(const QVariant &)> done = {});

private:
    void StyleBody();

    Kind FKind;
    QWebEngineView *FView = nullptr;
    QString FPageText;
    bool FLoading = false;
};

// The department notice pane of the main window ("重要公告").
class TDeptNoticePane : public TNoticePane {
    Q_OBJECT
public:
    explicit TDeptNoticePane(QWidget *parent = nullptr);
    // Replaces the pane's page with this notice: saved to the user's
    // department notice file and shown from there.
    void ShowDeptNotice(const QString &pageHtml, const QString &userId);
};

// The news ticker under the page area.
class TNewsTickerPane : public TNoticePane {
    Q_OBJECT
public:
    explicit TNewsTickerPane(QWidget *parent = nullptr);

    // PageHost + ":81/NewsList.aspx"; the page host is written with its
    // scheme ("http://" is added when it is missing).
    static QUrl NewsListUrl(const QString &pageHost);
    // Loads the news list page of the page server (the PageHost setting).
    void LoadNewsList();
    void LoadNewsList(const QString &pageHost);

    // A news item was clicked: opens the news detail window with this title
    // (the part of the address after its first "=") and address.
    std::function<void(const QString &title, const QString &address)> OnNewsDetail;

    void HandleNewWindowLink(const QString &href);
};

} // namespace kirune
