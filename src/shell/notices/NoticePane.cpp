#include "shell/notices/NoticePane.h"

#include "platform/base/CodePage.h"
#include "shell/settings/PathInfo.h"
#include "shell/settings/Settings.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace kirune {

Q_LOGGING_CATEGORY(lcNoticePane, "kirune.shell.noticepane")

namespace {

// A page that reports links asking for a new window instead of opening one.
class TNoticePage : public QWebEnginePage {
public:
    explicit TNoticePage(TNoticePane *pane) : QWebEnginePage(pane), FPane(pane) {}

protected:
    QWebEnginePage *createWindow(WebWindowType) override
    {
        // The link the user activated: the active element's address.
        QPointer<TNoticePane> pane(FPane);
        FPane->RunScript(QStringLiteral(
                             "(function(){var e=document.activeElement;"
                             "while(e&&e.tagName&&e.tagName.toLowerCase()!=='a'&&e.parentElement)"
                             "e=e.parentElement;"
                             "if(!e)return '';var h=e.href;"
                             "if(typeof h!=='string'||!h)h=e.getAttribute?(e.getAttribute('href')||''):'';"
                             "return h;})()"),
                         [pane](const QVariant &r) {
                             if (!pane)
                                 return;
                             const QString href = r.toString();
                             if (href.isEmpty() || !pane->OnNewWindowLink)
                                 return;
                             pane->OnNewWindowLink(href);
                         });
        return nullptr; // no separate window ever opens
    }

private:
    TNoticePane *FPane;
};

} // namespace

TNoticePane::TNoticePane(Kind kind, QWidget *parent) : QWidget(parent), FKind(kind)
{
    FView = new QWebEngineView(this);
    FView->setContextMenuPolicy(Qt::NoContextMenu); // right button: no menu
    auto *page = new TNoticePage(this);
    FView->setPage(page);
    // Received content never runs its own scripts; the service's ticker page does.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, kind == Kind::NewsTicker);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, kind == Kind::DeptNotice);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(FView);

    connect(FView, &QWebEngineView::loadStarted, this, [this] { FLoading = true; });
    connect(FView, &QWebEngineView::loadFinished, this, [this](bool ok) {
        StyleBody();
        // Reported after the styling script, which runs in order before it.
        QPointer<TNoticePane> self(this);
        RunScript(QStringLiteral("1"), [self, ok](const QVariant &) {
            if (!self)
                return;
            self->FLoading = false;
            if (self->OnDocumentLoaded)
                self->OnDocumentLoaded(ok);
        });
    });
}

TNoticePane::~TNoticePane() = default;

void TNoticePane::RunScript(const QString &script, std::function<void(const QVariant &)> done)
{
    if (!FView)
        return;
    if (done)
        FView->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                     [done = std::move(done)](const QVariant &v) { done(v); });
    else
        FView->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void TNoticePane::StyleBody()
{
    // When a document has loaded: no border, no margin; scroll bars only in
    // the department notice pane. Errors here are of no interest.
    const bool scroll = FKind == Kind::DeptNotice;
    RunScript(QStringLiteral("(function(){try{var b=document.body;if(!b)return;"
                             "b.scroll='%1';b.style.overflow='%2';"
                             "b.style.border='none';b.style.margin='0px';}catch(e){}})()")
                  .arg(scroll ? QStringLiteral("auto") : QStringLiteral("no"),
                       scroll ? QStringLiteral("auto") : QStringLiteral("hidden")));
}

void TNoticePane::NavigateBlank()
{
    Navigate(QUrl(QStringLiteral("about:blank")));
}

void TNoticePane::Navigate(const QUrl &url)
{
    FPageText = url.toString();
    FLoading = true;
    FView->setUrl(url);
}

void TNoticePane::WritePage(const QString &html)
{
    if (html.trimmed().isEmpty())
        return;
    FPageText = html;
    FLoading = true;
    FView->setHtml(html, QUrl(QStringLiteral("about:blank")));
}

void TNoticePane::NavigateLink(const QString &href)
{
    const QUrl url(href.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCDebug(lcNoticePane) << "link not followed:" << href;
        return;
    }
    Navigate(url);
}

QUrl TNoticePane::CurrentUrl() const { return FView->url(); }

// ---------------------------------------------------------------------------

TDeptNoticePane::TDeptNoticePane(QWidget *parent) : TNoticePane(Kind::DeptNotice, parent)
{
    setObjectName(QStringLiteral("WebDeptNotice"));
    NavigateBlank();
}

void TDeptNoticePane::ShowDeptNotice(const QString &pageHtml, const QString &userId)
{
    // Saved to the user's notice file in the code page and shown from there,
    // so the page is replaced, not appended to.
    const QString file = TPathInfo::DeptNoticeFile(userId);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(TCodePage::fromUnicode(pageHtml));
        f.close();
    } else {
        qCWarning(lcNoticePane) << "cannot write" << file;
    }
    Navigate(QUrl::fromLocalFile(file));
}

// ---------------------------------------------------------------------------

TNewsTickerPane::TNewsTickerPane(QWidget *parent) : TNoticePane(Kind::NewsTicker, parent)
{
    setObjectName(QStringLiteral("WebSysNotice"));
    OnNewWindowLink = [this](const QString &href) { HandleNewWindowLink(href); };
}

QUrl TNewsTickerPane::NewsListUrl(const QString &pageHost)
{
    QString host = pageHost.trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    if (!host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        host.prepend(QLatin1String("http://"));
    return QUrl(host + QStringLiteral(":81/NewsList.aspx"));
}

void TNewsTickerPane::LoadNewsList(const QString &pageHost)
{
    Navigate(NewsListUrl(pageHost));
}

void TNewsTickerPane::LoadNewsList()
{
    LoadNewsList(TQZOption::PageHost());
}

void TNewsTickerPane::HandleNewWindowLink(const QString &href)
{
    if (href.contains(QLatin1String("title"))) {
        // A news item: its own window; the ticker keeps its list.
        const int eq = href.indexOf(QLatin1Char('='));
        // The address may carry the title percent-encoded; the caption shows it as text.
        const QString title =
            eq >= 0 ? QUrl::fromPercentEncoding(href.mid(eq + 1).toUtf8()) : QString();
        if (OnNewsDetail)
            OnNewsDetail(title, href);
        return;
    }
    NavigateLink(href);
}

} // namespace kirune
