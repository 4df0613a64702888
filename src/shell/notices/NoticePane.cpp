#include "shell/notices/NoticePane.h"

#include "render/PaneWriter.h"
#include "settings/Settings.h"

#include <QLoggingCategory>

namespace kirune {

Q_LOGGING_CATEGORY(lcNoticePane, "kirune.shell.noticepane")

TNoticePane::TNoticePane(Kind kind, QWidget *parent) : THtmlPane(parent), FKind(kind)
{
    // Received content never runs its own scripts; the service's ticker page does.
    setPageScriptsEnabled(kind == Kind::NewsTicker);
    setMaxFragments(0);
    OnNewWindow = [this](const QUrl &url, const QString &href) {
        if (OnNewWindowLink)
            OnNewWindowLink(url, href);
    };
    OnLoadFinished = [this](bool ok) {
        // When a document has loaded: border none, margin 0px; scroll bars
        // only in the department notice pane.
        styleBody(FKind == Kind::DeptNotice, false);
        if (OnDocumentLoaded)
            OnDocumentLoaded(ok);
    };
}

bool TNoticePane::IsLoading() const
{
    return !isLoaded() || pendingBatches() > 0 || hasQueuedWrites();
}

void TNoticePane::NavigateTo(const QUrl &url)
{
    FPageText = url.toString();
    navigate(url);
}

void TNoticePane::WritePage(const QString &html)
{
    if (WriteHtml(this, html, false, false))
        FPageText = html;
}

bool TNoticePane::NavigateLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCDebug(lcNoticePane) << "link not followed:" << url.toString();
        return false;
    }
    NavigateTo(url);
    return true;
}

// ---------------------------------------------------------------------------

TDeptNoticePane::TDeptNoticePane(QWidget *parent) : TNoticePane(Kind::DeptNotice, parent)
{
    setObjectName(QStringLiteral("WebDeptNotice"));
    NavigateTo(QUrl(QStringLiteral("about:blank")));
}

bool TDeptNoticePane::ShowDeptNotice(const QString &pageHtml, const QString &userId)
{
    if (!ShowNoticeHtml(this, 1, pageHtml, userId)) {
        qCWarning(lcNoticePane) << "department notice could not be saved for" << userId;
        return false;
    }
    NavigateTo(url()); // keeps the text copy in step; the pane is already there
    return true;
}

// ---------------------------------------------------------------------------

TNewsTickerPane::TNewsTickerPane(QWidget *parent) : TNoticePane(Kind::NewsTicker, parent)
{
    setObjectName(QStringLiteral("WebSysNotice"));
    OnNewWindowLink = [this](const QUrl &url, const QString &href) { HandleNewWindowLink(url, href); };
}

QUrl TNewsTickerPane::NewsListUrl(const QString &pageHost)
{
    // The port of ":81" comes from the settings ([Web] PagePort).
    return QUrl(TQZOption::HostAddress(pageHost, QStringLiteral(":81/NewsList.aspx")));
}

void TNewsTickerPane::LoadNewsList(const QString &pageHost)
{
    NavigateTo(NewsListUrl(pageHost));
}

void TNewsTickerPane::LoadNewsList()
{
    LoadNewsList(TQZOption::PageHost());
}

void TNewsTickerPane::HandleNewWindowLink(const QUrl &url, const QString &href)
{
    const QString link = href.isEmpty() ? url.toString() : href;
    if (link.contains(QLatin1String("title"))) {
        // A news item opens in its own window; the ticker keeps its list.
        const int eq = link.indexOf(QLatin1Char('='));
        // The link may carry the title percent-encoded; the caption shows text.
        const QString title =
            eq >= 0 ? QUrl::fromPercentEncoding(link.mid(eq + 1).toUtf8()) : QString();
        // The whole address, resolved against the list page.
        const QString address = url.isValid() && !url.isEmpty() ? url.toString() : link;
        if (OnNewsDetail)
            OnNewsDetail(title, address);
        return;
    }
    NavigateLink(url.isValid() && !url.isEmpty() ? url : QUrl(link));
}

} // namespace kirune
