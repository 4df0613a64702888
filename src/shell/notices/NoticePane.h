#pragma once
// Browser panes that show notices: the hint popup's content, the main
// window's department notice pane (WebDeptNotice) and its news ticker
// (WebSysNotice). They are browser panes (THtmlPane) with the notice panes'
// own rules: no context menu, the body styled whenever a document has loaded,
// received content (popup pages, department notices) never runs its own
// scripts, and links that ask for a new window handled by the pane's owner.
// The pane keeps THtmlPane's OnLoadFinished and OnNewWindow for itself; its
// owner uses OnDocumentLoaded and OnNewWindowLink (or the subclasses' events).
#include "platform/web/HtmlPane.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace kirune {

class TNoticePane : public THtmlPane {
    Q_OBJECT
public:
    enum class Kind {
        Popup,      // hint popup content: body without scroll bars
        DeptNotice, // department notice: body scrolls as needed
        NewsTicker, // news ticker: body without scroll bars, the page's own scripts run
    };
    explicit TNoticePane(Kind kind, QWidget *parent = nullptr);


    // Writes one page into the pane (blank pages change nothing), without
    // scrolling to the end and without scroll bars.
    void WritePage(const QString &html);
    // Follows a link inside this pane (a new-window request redirected here).
    // Only web addresses (http, https) are followed.
    bool NavigateLink(const QUrl &url);

    // The text of what the pane was last given: the page written, or the
    // address navigated to.
    QString PageText() const { return FPageText; }
    // True while a navigation or a write has not finished.
    bool IsLoading() const;

    // A link asks for a new window: the address asked for and the href of
    // the link the user activated (empty when there is none).
    std::function<void(const QUrl &url, const QString &href)> OnNewWindowLink;
    // A document finished loading; its body styling has been sent.
    std::function<void(bool ok)> OnDocumentLoaded;

    // Navigation that keeps PageText in step.
    void NavigateTo(const QUrl &url);

private:
    Kind FKind;
    QString FPageText;
};

// The department notice pane of the main window (in the group "重要公告").
// Starts on "about:blank".
class TDeptNoticePane : public TNoticePane {
    Q_OBJECT
public:
    explicit TDeptNoticePane(QWidget *parent = nullptr);
    // Replaces the pane's page with this notice (notice kind 1): saved to the
    // user's department notice file in the code page and shown from there.
    // False when the file cannot be written (the pane keeps its page).
    bool ShowDeptNotice(const QString &pageHtml, const QString &userId);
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

    // A news item was clicked: open the news detail window with this title
    // (the part of the link after its first "=") and address.
    std::function<void(const QString &title, const QString &address)> OnNewsDetail;

    void HandleNewWindowLink(const QUrl &url, const QString &href);
};

} // namespace kirune
