/*
 * Shows one picture address in a modal browser window and keeps that browser under the picture
 * roots. ShowPictureViewer checks the address and builds the dialog; the first show event calls
 * Open, which checks again and loads the page. IsPictureRootAddress decides in all three places:
 * before the dialog exists, in Open, and for navigation requests of the page. Surl and Roots have
 * to be set before the first show, because showing starts the load.
 */
#include "widgets/PictureViewer.h"

#include "platform/web/PageTrust.h"
#include "render/Render.h"

#include <QLoggingCategory>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcViewer, "kirune.widgets.viewer")

namespace kirune {

namespace {

// Makes an implied and a written port compare equal: https without a port and https with :443 both
// give 443. Callers have already limited the scheme to http or https, so the last case is http
// with 80.
int effectivePort(const QUrl &u)
{
    if (u.port() >= 0)
        return u.port();
    return u.scheme() == QLatin1String("https") ? 443 : 80;
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool IsPictureRootAddress(const QUrl &address, const QStringList &roots)
{
    if (!address.isValid() || !isWebScheme(address.scheme()) || address.host().isEmpty())
        return false;
    if (!address.userName().isEmpty() || !address.password().isEmpty())
        return false;
    // "." and ".." (also written with escapes) must not lead out of the root.
    const QString path = QUrl(address.adjusted(QUrl::NormalizePathSegments)).path(QUrl::FullyDecoded);
    // The path is checked decoded, so an escaped %2e%2e or %5c appears here as plain characters. A
    // backslash is refused wherever it stands.
    if (path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/..")) || path.contains(QLatin1Char('\\')))
        return false;
    for (const QString &rootText : roots) {
        if (rootText.trimmed().isEmpty())
            continue;
        const QUrl root(rootText.trimmed());
        if (!root.isValid() || !isWebScheme(root.scheme()))
            continue;
        // An https root does not admit the same host over http. Both ports go through
        // effectivePort, so a root may name the default port or leave it out.
        if (root.scheme() != address.scheme() || root.host().compare(address.host(), Qt::CaseInsensitive) != 0
            || effectivePort(root) != effectivePort(address))
            continue;
        QString rootPath = root.path(QUrl::FullyDecoded);
        // The closing slash makes the prefix end at a whole folder name: /img becomes /img/, which
        // admits /img/a.png but not /img2/a.png. A root without a path becomes / and admits every
        // path below it.
        if (!rootPath.endsWith(QLatin1Char('/')))
            rootPath += QLatin1Char('/');
        // The length test refuses the root folder itself, which names no picture.
        if (path.startsWith(rootPath) && path.size() > rootPath.size())
            return true;
    }
    return false;
}

QStringList PictureRoots(const QString &imageWebRoot)
{
    QStringList roots{ChatImageRoot()};
    if (!imageWebRoot.trimmed().isEmpty())
        roots.append(imageWebRoot.trimmed());
    return roots;
}

// The viewer's page: silent, and it goes nowhere but to pictures.
class TPicturePage : public QWebEnginePage {
public:
    explicit TPicturePage(TfrmPicture *form) : QWebEnginePage(form), m_form(form) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // Roots is read from the dialog at each request, so a list assigned after construction, as
        // ShowPictureViewer does, is the one that applies.
        const bool ok = IsPictureRootAddress(url, m_form->Roots);
        if (!ok)
            qCDebug(lcViewer) << "refused" << url.toString(QUrl::RemoveUserInfo);
        return ok;
    }
    // The empty bodies and false answers keep the base class from showing its boxes; a confirm or
    // prompt ends as if cancelled.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

private:
    // Not owned. The dialog is the page's parent and deletes the page in its own destructor, so it
    // outlives this pointer.
    TfrmPicture *m_form;
};

TfrmPicture::TfrmPicture(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmPicture"));
    setWindowTitle(QStringLiteral("Zentavo-图片查看器"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(800, 600);
    Roots = PictureRoots(QString());
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new TPicturePage(this);
    m_view->setPage(m_page);
    WatchPageCertificates(m_page);
    // Right-button messages to the browser are swallowed.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    lay->addWidget(m_view);
    // These are the page's own settings; other pages of the same profile keep theirs.
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Nothing opens a window from here, and a page's request to close the
    // window is refused (windowCloseRequested is left unanswered).
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &) {});
    // Passes the browser's result on as it is. When Open refuses the address no load starts, so
    // that case is read from Open's result or Refused(), not from this signal.
    connect(m_page, &QWebEnginePage::loadFinished, this, &TfrmPicture::pageLoaded);
}

TfrmPicture::~TfrmPicture()
{
    // The view is a child widget and lives until the base destructor runs, so it must let go of
    // the page before the page is deleted here.
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

bool TfrmPicture::Open()
{
    // Set before the check, so a refused address counts as opened too and showEvent does not try
    // it again.
    m_opened = true;
    const QUrl url(Surl.trimmed());
    if (!IsPictureRootAddress(url, Roots)) {
        m_refused = true;
        qCDebug(lcViewer) << "not a picture address" << url.toString(QUrl::RemoveUserInfo);
        return false;
    }
    m_refused = false;
    m_page->load(url);
    return true;
}

void TfrmPicture::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A show event can come more than once, for instance after the window was hidden. The flag
    // keeps the picture from loading again, and a caller that ran Open before showing keeps that
    // result.
    if (!m_opened)
        Open();
}

TfrmPicture *ShowPictureViewer(QWidget *owner, const QString &url, const QString &imageWebRoot)
{
    const QStringList roots = PictureRoots(imageWebRoot);
    // Checked before the dialog is built, so a refused address never creates a browser.
    if (!IsPictureRootAddress(QUrl(url.trimmed()), roots)) {
        qCDebug(lcViewer) << "not a picture address" << QUrl(url).toString(QUrl::RemoveUserInfo);
        return nullptr;
    }
    auto *form = new TfrmPicture(owner);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::ApplicationModal);
    form->Surl = url;
    form->Roots = roots;
    form->show();
    return form;
}

} // namespace kirune
