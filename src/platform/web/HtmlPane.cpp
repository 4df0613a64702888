#include "platform/web/HtmlPane.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringDecoder>
#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QHideEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <optional>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcPane, "kirune.pane")

namespace kirune {

namespace {

// The empty document of a flow pane. No doctype: like a page opened on
// about:blank and written with writeln, it renders in quirks mode. In the
// lazy form, blocks of the flow that are out of sight are not laid out until
// they come near the view (they count as 40 pixels high until they have been
// shown once).
const char kBlankDocument[] = "<html><head><meta charset=\"utf-8\"></head><body></body></html>";
// What a pane shows in place of an address that could not be opened (the
// service is down, the page is missing, the name is unknown): a page of our
// own in the product's words, with a link that opens the address again. The
// link works with page scripts off; the pane catches it and loads the
// address itself. %1 is the address, HTML-escaped.
const char kLoadFailedDocument[] =
    "<html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;font-family:sans-serif;font-size:14px;color:#333;background:#fff}"
    "div.box{margin:48px auto 0;max-width:420px;text-align:center;padding:0 16px}"
    "p{line-height:1.6}"
    "a.retry{display:inline-block;margin-top:12px;padding:6px 20px;border:1px solid #2d7dd2;border-radius:3px;"
    "color:#fff;background:#2d7dd2;text-decoration:none}"
    "</style></head><body><div class=\"box\"><p id=\"kirune-load-failed\">%2</p>"
    "<a class=\"retry\" id=\"kirune-retry\" href=\"%1\">%3</a></div></body></html>";

const char kLazyBlankDocument[] =
    "<html><head><meta charset=\"utf-8\"><style>body>*{content-visibility:auto;contain-intrinsic-size:auto 40px}</style>"
    "</head><body></body></html>";

QUrl &defaultBase()
{
    static QUrl url = QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/images/"));
    return url;
}

QString jsString(const QString &s)
{
    // A one-element JSON array is valid script; strip the brackets.
    QByteArray j = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(j.mid(1, j.size() - 2));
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

// A browser view and its page leave many small blocks freed in this
// process when they go; the C library keeps freed memory for the next
// allocation instead of giving it back, so a window closed gave back only a
// part of what it cost. A second after the last view went (one pass for a
// burst of closes), the free memory of the heap goes back to the system.
void trimHeapSoon()
{
#if defined(__GLIBC__)
    static QPointer<QTimer> timer;
    if (!timer) {
        if (!QCoreApplication::instance())
            return;
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
    }
    timer->start();
#endif
}

// What the text view of a light pane cannot draw as a browser would: page
// scripts and handlers, frames, embedded objects and media, style sheets,
// tables and definition lists (their spacing is not the browser's), and
// anything fetched from another place than a local file or, for a picture,
// a web address.
bool lightCanShow(const QString &html)
{
    static const QRegularExpression unsupported(
        QStringLiteral("<\\s*(script|iframe|frame|frameset|object|embed|video|audio|canvas|svg|link|style|form|input|"
                       "textarea|select|button|marquee|dl|table)\\b"
                       "|\\son[a-z]+\\s*=(?![^>]*errorimg\\.gif)"
                       "|\\bbackground\\s*=\\s*[\"']?\\s*(?!file:)[a-z][a-z0-9+.-]*:"
                       "|\\bsrc\\s*=\\s*[\"']?\\s*(?!file:|https?:)[a-z][a-z0-9+.-]*:"
                       "|url\\s*\\(\\s*[\"']?\\s*(?!file:)[a-z][a-z0-9+.-]*:"),
        QRegularExpression::CaseInsensitiveOption);
    return !unsupported.match(html).hasMatch();
}

// An attribute of a tag, its value in double or single quotes or bare:
// the whole value with its quotes is captured as 1, the value as 2, 3 or 4
// (attributeValue).
QRegularExpression attributePattern(const char *name)
{
    return QRegularExpression(QStringLiteral("\\b%1\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))")
                                  .arg(QLatin1String(name)),
                              QRegularExpression::CaseInsensitiveOption);
}

QString attributeValue(const QRegularExpressionMatch &m)
{
    return m.captured(2) + m.captured(3) + m.captured(4);
}

// The text view keeps no id on a picture. A picture's id, and whether it
// falls back to the error picture ("errorimg.gif") when it cannot be
// loaded, ride in its address's fragment, so that its address can be
// changed by id (setPictureSrc) and a failed one replaced.
const QLatin1String kPictureMark("#kirune-picture.");

QString markPicture(const QString &src, const QString &id, bool fallback)
{
    return src.section(QLatin1Char('#'), 0, 0) + kPictureMark + QString::fromLatin1(id.toUtf8().toHex()) + QLatin1Char('.')
           + (fallback ? QLatin1Char('f') : QLatin1Char('n'));
}

struct TPictureMark {
    QString id;
    bool fallback = false;
};

TPictureMark pictureMark(const QString &name)
{
    const qsizetype at = name.lastIndexOf(kPictureMark);
    if (at < 0)
        return {};
    const QStringList parts = name.mid(at + kPictureMark.size()).split(QLatin1Char('.'));
    if (parts.size() != 2)
        return {};
    return {QString::fromUtf8(QByteArray::fromHex(parts[0].toLatin1())), parts[1] == QLatin1String("f")};
}

QString lightPictures(const QString &html)
{
    static const QRegularExpression img(QStringLiteral("<img\\b([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression srcAttr = attributePattern("src");
    static const QRegularExpression idAttr = attributePattern("id");
    static const QRegularExpression fallback(QStringLiteral("\\bonerror\\s*=[^>]*errorimg\\.gif"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (!html.contains(QLatin1String("<img"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size() + 64);
    qsizetype from = 0;
    for (auto it = img.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString attrs = m.captured(1);
        const auto src = srcAttr.match(attrs);
        const auto id = idAttr.match(attrs);
        const bool fb = fallback.match(attrs).hasMatch();
        if (!src.hasMatch() || (!id.hasMatch() && !fb))
            continue;
        const QString value = attributeValue(src);
        const QString idValue = QTextDocumentFragment::fromHtml(attributeValue(id)).toPlainText();
        attrs.replace(src.capturedStart(1), src.capturedLength(1),
                      QLatin1Char('"') + markPicture(value, idValue, fb) + QLatin1Char('"'));
        out += QStringView(html).mid(from, m.capturedStart() - from);
        out += QStringLiteral("<img") + attrs + QLatin1Char('>');
        from = m.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

// Whether a font list names a font of this machine (or a generic family).
bool anyFontKnown(const QString &list)
{
    static QHash<QString, bool> known;
    for (QString name : list.split(QLatin1Char(','))) {
        name = name.trimmed().remove(QLatin1Char('"')).remove(QLatin1Char('\'')).toLower();
        if (name.isEmpty())
            continue;
        auto it = known.find(name);
        if (it == known.end()) {
            static const QStringList generic{QStringLiteral("serif"), QStringLiteral("sans-serif"),
                                             QStringLiteral("monospace"), QStringLiteral("cursive"),
                                             QStringLiteral("fantasy")};
            it = known.insert(name, generic.contains(name) || QFontDatabase::hasFamily(name));
        }
        if (*it)
            return true;
    }
    return false;
}

// A block whose vertical margins stand for its padding (see lightMarkup):
// marked by the markup as a block state, kept as a property of its format,
// which goes with it into another document.
constexpr int kPaddedState = 1;
constexpr int kPaddedProperty = QTextFormat::UserProperty + 1;

void keepPaddingMarks(QTextDocument *doc)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.userState() != kPaddedState)
            continue;
        QTextBlockFormat mark;
        mark.setProperty(kPaddedProperty, true);
        QTextCursor(b).mergeBlockFormat(mark);
    }
}

// Padding adds up where margins collapse: next to a padded block, the
// space between two blocks is the sum of the one's bottom and the other's
// top, from block `from` (and the one before it) to the end.
void addUpPadding(QTextDocument *doc, int from)
{
    QTextBlock prev = doc->findBlockByNumber(qMax(0, from - 1));
    if (!prev.isValid())
        return;
    for (QTextBlock b = prev.next(); b.isValid(); prev = b, b = b.next()) {
        const QTextBlockFormat pf = prev.blockFormat(), bf = b.blockFormat();
        if (pf.bottomMargin() <= 0 || !(pf.boolProperty(kPaddedProperty) || bf.boolProperty(kPaddedProperty)))
            continue;
        QTextBlockFormat top;
        top.setTopMargin(bf.topMargin() + pf.bottomMargin());
        QTextCursor(b).mergeBlockFormat(top);
        QTextBlockFormat bottom;
        bottom.setBottomMargin(0);
        QTextCursor(prev).mergeBlockFormat(bottom);
    }
}

// A page as the text view must be given it to look as the browser draws it.
// The text view leaves out what the browser does with: the padding of a
// block (it knows margins only: a block without a margin, border or
// background of its own is given its padding as margins, marked so that
// they add up as padding does), the line height a list gives its items (it
// does not pass it on), and fonts that are not on this machine (the browser
// falls back to its standard font, the view to the system's: such a font
// is left out, so that the page's default applies).
QString lightMarkup(const QString &page)
{
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(div|p|li|ul|ol|h[1-6]|blockquote|center|span|font)\\b([^>]*)>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression style = attributePattern("style");
    static const QRegularExpression face = attributePattern("face");
    static const QRegularExpression padding(QStringLiteral("\\bpadding(-(top|right|bottom|left))?\\s*:"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ownBox(QStringLiteral("\\bmargin(-(top|right|bottom|left))?\\s*:|background|border"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineHeight(QStringLiteral("\\bline-height\\s*:\\s*([^;]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fontFamily(QStringLiteral("\\bfont-family\\s*:\\s*([^;]*);?"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString html = lightPictures(page);
    if (!html.contains(QLatin1String("padding"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("<li"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("font-family"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("face"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size() + 64);
    QStringList listHeights; // line height of each open list ("" when it sets none)
    qsizetype from = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(html).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        const bool list = name == QLatin1String("ul") || name == QLatin1String("ol");
        const bool inline_ = name == QLatin1String("span") || name == QLatin1String("font");
        if (closing) {
            if (list && !listHeights.isEmpty())
                listHeights.removeLast();
            out += m.captured(0);
            continue;
        }
        QString attrs = m.captured(3);
        if (name == QLatin1String("font")) {
            const auto f = face.match(attrs);
            if (f.hasMatch() && !anyFontKnown(attributeValue(f)))
                attrs.remove(f.capturedStart(), f.capturedLength());
        }
        const auto st = style.match(attrs);
        QString css = attributeValue(st);
        const QString given = css;
        const auto ff = fontFamily.match(css);
        if (ff.hasMatch() && !anyFontKnown(ff.captured(1)))
            css.remove(ff.capturedStart(), ff.capturedLength());
        if (!inline_ && padding.match(css).hasMatch() && !ownBox.match(css).hasMatch()) {
            css.replace(padding, QStringLiteral("margin\\1:"));
            css += QStringLiteral(";-qt-user-state:%1").arg(kPaddedState);
        }
        const auto lh = lineHeight.match(css);
        if (list)
            listHeights.append(lh.hasMatch() ? lh.captured(1).trimmed() : QString());
        else if (name == QLatin1String("li") && !lh.hasMatch() && !listHeights.isEmpty()
                 && !listHeights.last().isEmpty())
            css = QStringLiteral("line-height:") + listHeights.last() + (css.isEmpty() ? QString() : QStringLiteral(";"))
                + css;
        if (css != given) {
            const QString quoted = QLatin1Char('"') + QString(css).replace(QLatin1Char('"'), QLatin1Char('\'')) + QLatin1Char('"');
            if (st.hasMatch())
                attrs.replace(st.capturedStart(1), st.capturedLength(1), quoted);
            else
                attrs += QStringLiteral(" style=") + quoted;
        }
        out += QLatin1Char('<') + m.captured(2) + attrs + QLatin1Char('>');
    }
    out += QStringView(html).mid(from);
    return out;
}

// The addresses of the links on a page that carry a target (they ask for a
// new window when clicked).
QStringList linksWithTarget(const QString &html)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\s[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression href = attributePattern("href");
    static const QRegularExpression target = attributePattern("target");
    QStringList out;
    for (auto it = anchor.globalMatch(html); it.hasNext();) {
        const QString tag = it.next().captured(0);
        const auto t = target.match(tag);
        if (!t.hasMatch() || attributeValue(t).trimmed().compare(QLatin1String("_self"), Qt::CaseInsensitive) == 0)
            continue;
        const auto h = href.match(tag);
        if (!h.hasMatch())
            continue;
        // As the text view hands the address over: entities decoded.
        out.append(QTextDocumentFragment::fromHtml(attributeValue(h)).toPlainText());
    }
    return out;
}

// Every picture of a document, with its place (position and length: a run
// of the same picture is one fragment) and format.
void forEachPicture(QTextDocument *doc, const std::function<void(const QTextFragment &, const QTextImageFormat &)> &fn)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat())
                fn(f, f.charFormat().toImageFormat());
        }
    }
}

// The script part that sets the "src" of every element with the id `id`
// (a JSON string) in document `d`, counting them in `n`.
QString setEverySrcScript(const QString &id, const QString &src)
{
    return QStringLiteral("var l=d.querySelectorAll('[id=\"'+%1+'\"]');"
                          "for(var i=0;i<l.length;i++){l[i].setAttribute('src',%2);n++;}")
        .arg(jsString(id), jsString(src));
}

// The text view of a light pane: pictures and other resources come from
// local files, resolved against the page's base address; pictures from a
// web address are fetched by the pane (they are drawn when they arrive).
class TLightView : public QTextBrowser {
public:
    TLightView(QWidget *parent, const QUrl *base, std::function<void(const QUrl &, const QUrl &)> fetch)
        : QTextBrowser(parent), m_base(base), m_fetch(std::move(fetch))
    {
    }
    QVariant loadResource(int type, const QUrl &name) override
    {
        QUrl url = name.isRelative() ? m_base->resolved(name) : name;
        const bool fallback = pictureMark(name.toString()).fallback;
        url.setFragment(QString());
        const QString scheme = url.scheme().toLower();
        if (type == QTextDocument::ImageResource && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            m_fetch(name, url);
            return QVariant();
        }
        if (!url.isLocalFile())
            return QVariant();
        QFile f(url.toLocalFile());
        const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (type == QTextDocument::ImageResource) {
            QImage img;
            if (img.loadFromData(data))
                return img;
            return fallback ? errorPicture() : QVariant();
        }
        return data;
    }
    // The picture a failed picture with the fallback shows.
    QImage errorPicture() const
    {
        return QImage(m_base->resolved(QUrl(QStringLiteral("errorimg.gif"))).toLocalFile());
    }

private:
    const QUrl *m_base;
    std::function<void(const QUrl &name, const QUrl &address)> m_fetch;
};

} // namespace

Q_COREAPP_STARTUP_FUNCTION(chooseSoftwareComposition)

// The page: swallows script boxes in silent mode and reports them.
class THtmlPanePage : public QWebEnginePage {
public:
    THtmlPanePage(THtmlPane *pane) : QWebEnginePage(pane), m_pane(pane) {}

protected:
    void javaScriptAlert(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        if (!m_pane->m_silent)
            QWebEnginePage::javaScriptAlert(origin, msg);
    }
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->m_silent ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
    }
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result) override
    {
        if (m_pane->OnScriptDialog)
            m_pane->OnScriptDialog(msg);
        return m_pane->m_silent ? false : QWebEnginePage::javaScriptPrompt(origin, msg, def, result);
    }
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // The only link of the page shown for a failed load opens the
        // address again, through the pane so that it counts as its own load.
        if (m_pane->m_showingLoadError && isMainFrame && type == NavigationTypeLinkClicked) {
            QPointer<THtmlPane> pane(m_pane);
            QTimer::singleShot(0, m_pane, [pane] {
                if (pane)
                    pane->reload();
            });
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &msg, int line,
                                  const QString &source) override
    {
        if (!m_pane->m_silent)
            qCDebug(lcPane) << source << line << msg;
    }

private:
    THtmlPane *m_pane;
};

int THtmlPane::s_releaseAfterMs = THtmlPane::kDefaultReleaseHiddenAfterMs;

void THtmlPane::setDefaultBaseUrl(const QUrl &url) { defaultBase() = url; }
QUrl THtmlPane::defaultBaseUrl() { return defaultBase(); }

quint32 THtmlPane::applicationWorld() { return QWebEngineScript::ApplicationWorld; }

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
        if (!parentWidget() && !m_text && !lightCanDraw())
            createBrowser();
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
    if (!m_page)
        return;
    disconnect(m_page, nullptr, this, nullptr);
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
    trimHeapSoon();
}

QSize THtmlPane::sizeHint() const
{
    return m_view ? QWidget::sizeHint() : QSize(100, 30);
}

QSize THtmlPane::minimumSizeHint() const
{
    return m_view ? QWidget::minimumSizeHint() : QSize(0, 0);
}

void THtmlPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_releaseTimer)
        m_releaseTimer->stop();
    if (m_text)
        return;
    if (!m_view && lightCanDraw())
        createLight();
    else
        createBrowser();
}

void THtmlPane::createBrowser()
{
    if (m_view)
        return;
    if (m_text)
        leaveLight();
    static bool profileSet = false;
    if (!profileSet) {
        // Every pane shares the default profile (one profile, so the renderer
        // processes are shared too); its memory cache is kept small.
        profileSet = true;
        QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setHttpCacheMaximumSize(kHttpCacheBytes);
    }
    m_view = new QWebEngineView(this);
    m_page = new THtmlPanePage(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    layout()->addWidget(m_view);
    m_view->show();

    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, m_pageScripts);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Pictures of messages come from the picture server while the page itself
    // is local (faces, the waiting picture).
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    if (!m_textEncoding.isEmpty())
        s->setDefaultTextEncoding(m_textEncoding);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        // A load the pane did not start (a link followed inside the page)
        // leaves a page the pane cannot write again.
        if (!m_loadExpected)
            m_restorable = false;
        m_loadExpected = false;
        m_pageReady = false;
        m_loadFailure = 0;
        if (!m_rebuilding && !m_loadingErrorPage)
            m_loaded = false;
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        // An answer with an error status (404, 500) still loads a page, the
        // server's; the pane counts it as failed like an address that gave
        // no answer.
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || m_loadingErrorPage)
            return;
        m_loadFailure = info.errorCode() != 0 ? info.errorCode() : -1;
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &THtmlPane::onLoadFinished);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &req) {
        // Nothing opens by itself; the window decides from the address and
        // the link the user activated.
        const QUrl url = req.requestedUrl();
        if (!OnNewWindow)
            return;
        m_page->runJavaScript(QStringLiteral("(function(){var a=document.activeElement;"
                                             "return (a&&a.getAttribute&&a.getAttribute('href'))||'';})()"),
                              QWebEngineScript::ApplicationWorld, [this, url](const QVariant &v) {
                                  if (OnNewWindow)
                                      OnNewWindow(url, v.toString());
                              });
    });
    if (m_released) {
        // The page was given back while hidden: it is written again from
        // what the pane kept, without telling the owner of a new load.
        m_released = false;
        m_rebuilding = true;
        m_ops = replayOps();
        m_queuedAppends = int(m_fragments.size());
        m_inFlight = 0;
    }
    openDocument();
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
    if (event->spontaneous() || !m_view || s_releaseAfterMs < 0)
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
    if (!m_view || isVisible())
        return;
    // Only a page the pane can write again exactly: its own document (not an
    // address), no page scripts, nothing run on it from outside.
    if (!m_restorable || m_pageScripts || m_document != TDocument::Html)
        return;
    if (!m_loaded || !m_pageReady || m_rebuilding || m_inFlight > 0 || !m_ops.isEmpty() || !m_waitingScripts.isEmpty()) {
        m_releaseTimer->start(1000); // busy: look again shortly
        return;
    }
    disconnect(m_page, nullptr, this, nullptr);
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
    delete m_view;
    m_view = nullptr;
    m_pageReady = false;
    m_released = true;
    trimHeapSoon();
}

void THtmlPane::setReleaseHiddenAfterMs(int ms) { s_releaseAfterMs = ms; }
int THtmlPane::releaseHiddenAfterMs() { return s_releaseAfterMs; }

void THtmlPane::openDocument()
{
    m_loadExpected = true;
    if (m_document == TDocument::Url)
        m_page->load(m_url);
    else
        m_page->setHtml(m_documentHtml, m_documentBase);
}

QWebEngineView *THtmlPane::view() const
{
    const_cast<THtmlPane *>(this)->createBrowser();
    return m_view;
}

QWebEnginePage *THtmlPane::page() const
{
    // Whoever holds the page may change it: it is not given back while hidden.
    auto *self = const_cast<THtmlPane *>(this);
    self->m_restorable = false;
    self->createBrowser();
    return m_page;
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

void THtmlPane::setPageScriptsEnabled(bool on)
{
    m_pageScripts = on;
    if (on && m_text)
        createBrowser();
    if (m_page)
        m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, on);
}

void THtmlPane::setDefaultTextEncoding(const QString &name)
{
    m_textEncoding = name;
    if (m_page)
        m_page->settings()->setDefaultTextEncoding(name);
}

void THtmlPane::resetPageState()
{
    m_loaded = false;
    m_showingLoadError = false;
    m_loadingErrorPage = false;
    m_loadFailure = 0;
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
    m_documentBase = m_baseUrl.isValid() && !m_baseUrl.isEmpty() ? m_baseUrl : defaultBase();
    reopenDocument();
}

void THtmlPane::navigateFile(const QString &file)
{
    navigate(QUrl::fromLocalFile(file));
}

void THtmlPane::setPageHtml(const QString &html)
{
    resetPageState();
    m_url = QUrl(QStringLiteral("about:blank"));
    m_document = TDocument::Html;
    m_documentHtml = html;
    m_documentBase = m_baseUrl.isValid() && !m_baseUrl.isEmpty() ? m_baseUrl : defaultBase();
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

bool THtmlPane::showLoadFailedPage()
{
    // Only for an address the pane opened; a load cut short by the next
    // navigation (net::ERR_ABORTED) is not a failure the user needs to see.
    if (m_document != TDocument::Url || m_loadFailure == -3 || !m_page)
        return false;
    const QString address = m_url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString html = QString::fromUtf8(kLoadFailedDocument)
                             .arg(address, QStringLiteral("页面暂时无法打开，请检查网络后重试。"),
                                  QStringLiteral("重试"));
    m_showingLoadError = true;
    m_loadingErrorPage = true;
    m_loadExpected = true;
    // Writes and scripts wait for this page.
    m_pageReady = false;
    m_page->setHtml(html, QUrl(QStringLiteral("about:blank")));
    return true;
}

void THtmlPane::onLoadFinished(bool ok)
{
    if (m_loadingErrorPage) {
        // The page of our own for a failed address is in: the owner was
        // told of the failure already; what it wrote or ran meanwhile
        // (styling after a load) goes to this page.
        m_loadingErrorPage = false;
        m_pageReady = true;
        resumeWrites();
        return;
    }
    if (m_loadFailure != 0)
        ok = false;
    m_showingLoadError = false;
    m_pageReady = true;
    if (m_rebuilding) {
        m_rebuilding = false;
        resumeWrites();
        return;
    }
    m_loaded = true;
    if (!ok) {
        qCDebug(lcPane) << "load failed" << m_url << m_loadFailure;
        // No page of the engine (nor an error answer of a server) reaches
        // the user: the pane shows its own.
        showLoadFailedPage();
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
    if (elementChange && m_text) {
        // Element changes need the browser's page.
        createBrowser();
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

QString THtmlPane::buildBatch(QList<TOp> &ops, int &appends)
{
    QJsonArray frags;
    QString tail;
    bool scroll = false;
    // Stylings of one batch as if applied one after another: no scroll bars
    // and the instruction pane's white stay once given, the margins are
    // those of the last.
    bool styled = false, noScroll = false, white = false, lastInstruction = false;
    for (const TOp &op : ops) {
        switch (op.kind) {
        case TOp::Append:
            frags.append(op.a);
            break;
        case TOp::Style:
            styled = true;
            noScroll = noScroll || !op.flag;
            white = white || !op.a.isEmpty();
            lastInstruction = !op.a.isEmpty();
            break;
        case TOp::Scroll:
            scroll = true;
            break;
        case TOp::Src:
            // Element changes apply after the appends of the same batch, which
            // is also their order of arrival relative to earlier appends.
            // One element, or (setPictureSrc) every element with the id.
            if (op.flag)
                tail += QStringLiteral("try{var n=0;") + setEverySrcScript(op.a, op.b) + QStringLiteral("}catch(x){}");
            else
                tail += QStringLiteral("try{var e=d.getElementById(%1);if(e)e.setAttribute('src',%2);}catch(x){}")
                            .arg(jsString(op.a), jsString(op.b));
            break;
        }
    }
    appends = frags.size();
    QString js;
    js.reserve(256 + tail.size());
    js += QStringLiteral("(function(){var d=document,b=d.body;"
                         "if(!b){b=d.createElement('body');d.documentElement.appendChild(b);}"
                         "var K=window.__kirunePane||(window.__kirunePane={n:[]});"
                         // A picture that fails to load and names the error picture as its
                         // fallback gets it, also with page scripts off.
                         "if(!K.e){K.e=1;d.addEventListener('error',function(e){var t=e.target;"
                         "if(t&&t.tagName==='IMG'){var h=t.getAttribute('onerror')||'';"
                         "if(h.indexOf('errorimg.gif')>=0&&!/errorimg\\.gif$/.test(t.src))t.src='errorimg.gif';}},true);}");
    if (!frags.isEmpty()) {
        js += QStringLiteral("var F=");
        js += QString::fromUtf8(QJsonDocument(frags).toJson(QJsonDocument::Compact));
        // Each fragment is parsed on its own (as a separate write would be);
        // the nodes it added are counted from the previous last child, so the
        // count costs nothing per node already on the page.
        js += QStringLiteral(";for(var i=0;i<F.length;i++){var l=b.lastChild;"
                             "b.insertAdjacentHTML('beforeend',F[i]);"
                             "var c=0,x=l?l.nextSibling:b.firstChild;for(;x;x=x.nextSibling)c++;K.n.push(c);}");
        if (m_maxFragments > 0) {
            js += QStringLiteral("var M=%1;if(K.n.length>M){var r=K.n.splice(0,K.n.length-M),k=0;"
                                 "for(var j=0;j<r.length;j++)k+=r[j];"
                                 "while(k-->0&&b.firstChild)b.removeChild(b.firstChild);}")
                      .arg(m_maxFragments);
        }
    }
    if (styled) {
        const bool instructionPane = isInstructionPane();
        js += QStringLiteral("try{");
        if (noScroll)
            js += QStringLiteral("b.setAttribute('scroll','no');b.style.overflow='hidden';");
        js += QStringLiteral("b.style.border='none';b.style.margin='0px';");
        if (instructionPane && lastInstruction)
            js += QStringLiteral("b.style.marginBottom='8px';");
        if (instructionPane && white)
            js += QStringLiteral("b.style.backgroundColor='#FFFFFF';");
        js += QStringLiteral("}catch(x){}");
    }
    js += tail;
    if (scroll) {
        // Blocks that come into view take their real height at the next
        // frames: scroll again then (three times in all).
        js += QStringLiteral("var s=d.scrollingElement||b;s.scrollTop=s.scrollHeight;"
                             "var g=K.g=(K.g||0)+1;var again=function(k){requestAnimationFrame(function(){"
                             "if(K.g!==g)return;s.scrollTop=s.scrollHeight;if(k>1)again(k-1);});};again(2);");
    }
    js += QStringLiteral("return K.n.length;})()");
    return js;
}

void THtmlPane::flush()
{
    if (!m_pageReady || m_ops.isEmpty() || m_inFlight > 0)
        return;
    if (m_text) {
        flushLight();
        return;
    }
    QList<TOp> ops;
    ops.swap(m_ops);
    m_queuedAppends = 0;
    int appends = 0;
    const QString js = buildBatch(ops, appends);
    ++m_inFlight;
    ++m_batches;
    const quint64 gen = m_generation;
    m_page->runJavaScript(js, QWebEngineScript::ApplicationWorld, [this, gen](const QVariant &) {
        if (gen != m_generation)
            return; // the page was replaced meanwhile
        finishBatch();
    });
}

void THtmlPane::runScript(const QString &script, const std::function<void(const QVariant &)> &done)
{
    // A script may change the page in ways the pane does not know: such a
    // page is not given back while hidden.
    m_restorable = false;
    createBrowser();
    if (!m_pageReady) {
        m_waitingScripts.append({script, done});
        return;
    }
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

// ---------------------------------------------------------------- light drawing

void THtmlPane::setLightDrawing(bool on)
{
    m_lightDrawing = on;
    // The blank flow page of a light pane is the plain one (see navigateBlank).
    const QString lazy = QString::fromUtf8(kLazyBlankDocument);
    if (on && m_document == TDocument::Html && m_documentHtml == lazy)
        m_documentHtml = QString::fromUtf8(kBlankDocument);
}

bool THtmlPane::lightCanDraw() const
{
    return m_lightDrawing && !m_lightRefused && !m_pageScripts && m_srcLog.isEmpty()
           && (m_document == TDocument::Html || m_url.isLocalFile());
}

void THtmlPane::reopenDocument()
{
    if (m_page)
        openDocument();
    else if (m_text && lightCanDraw())
        openLightDocument();
    else if (m_text)
        createBrowser();
}

void THtmlPane::createLight()
{
    auto *text = new TLightView(this, &m_lightBase, [this](const QUrl &name, const QUrl &address) {
        fetchLightPicture(name, address);
    });
    m_text = text;
    text->setOpenLinks(false);
    text->setOpenExternalLinks(false);
    text->setFrameShape(QFrame::NoFrame);
    text->setContextMenuPolicy(Qt::NoContextMenu);
    text->setFocusPolicy(Qt::ClickFocus);
    // The page is read out under the pane's name (its role when it has none).
    QString name = accessibleName();
    if (name.isEmpty())
        name = m_hint.isEmpty() ? objectName() : m_hint;
    text->setAccessibleName(name.isEmpty() ? QStringLiteral("页面内容") : name);
    // The text a browser shows where a page sets no font (or one this
    // machine does not have): its standard font, a serif of 16 pixels.
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(16);
    text->document()->setDefaultFont(font);
    connect(text, &QTextBrowser::anchorClicked, this, &THtmlPane::lightLinkClicked);
    layout()->addWidget(text);
    text->show();
    openLightDocument();
}

void THtmlPane::openLightDocument()
{
    QString html;
    bool ok = true;
    if (m_document == TDocument::Url) {
        m_lightBase = m_url;
        QFile f(m_url.toLocalFile());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            // The page's own byte order mark or declaration first, then the
            // pane's encoding.
            QStringDecoder decoder;
            if (const auto bom = QStringConverter::encodingForData(bytes))
                decoder = QStringDecoder(*bom);
            else if (bytes.left(1024).contains("charset"))
                decoder = QStringDecoder::decoderForHtml(bytes);
            else if (!m_textEncoding.isEmpty())
                decoder = QStringDecoder(m_textEncoding.toLatin1().constData());
            else
                decoder = QStringDecoder(QStringConverter::Utf8);
            if (!decoder.isValid()) {
                createBrowser(); // an encoding only the browser knows
                return;
            }
            html = decoder.decode(bytes);
        } else {
            ok = false; // as the browser: an empty page, the load reported failed
        }
    } else {
        m_lightBase = m_documentBase;
        html = m_documentHtml;
    }
    if (!lightCanShow(html)) {
        createBrowser();
        return;
    }
    m_lightTargetLinks = linksWithTarget(html);
    m_lightShown.clear();
    m_lightFetching.clear();
    m_lightPictureBytes = 0;
    m_text->setHtml(lightMarkup(html));
    keepPaddingMarks(m_text->document());
    addUpPadding(m_text->document(), 0);
    m_lightDocumentBlocks = m_text->document()->isEmpty() ? 0 : m_text->document()->blockCount();
    applyLightStyle();
    // Reported at the next turn, as a browser load would be.
    const quint64 gen = m_generation;
    QTimer::singleShot(0, this, [this, gen, ok] {
        if (gen == m_generation && m_text)
            onLoadFinished(ok);
    });
}

void THtmlPane::flushLight()
{
    bool scroll = false;
    QStringList appends;
    for (const TOp &op : std::as_const(m_ops)) {
        if (op.kind == TOp::Append) {
            if (!lightCanShow(op.a)) {
                // Written again from what the pane kept, by the browser.
                createBrowser();
                return;
            }
            appends.append(op.a);
        }
        scroll = scroll || op.kind == TOp::Scroll;
    }
    m_ops.clear();
    m_queuedAppends = 0;
    // Fragments go in at the end (a flow of thousands of messages is not
    // laid out again for each); the oldest leave past the bound.
    if (m_maxFragments > 0 && appends.size() > m_maxFragments)
        appends = appends.mid(appends.size() - m_maxFragments);
    if (!appends.isEmpty())
        appendLight(appends);
    // Past the bound by a tenth, the oldest go down to the bound.
    if (m_maxFragments > 0 && m_lightShown.size() > m_maxFragments + m_maxFragments / 10)
        dropOldestLight(int(m_lightShown.size()) - m_maxFragments);
    applyLightStyle();
    ++m_inFlight;
    ++m_batches;
    const quint64 gen = m_generation;
    QTimer::singleShot(0, this, [this, gen, scroll] {
        if (gen != m_generation || !m_text)
            return;
        if (scroll)
            lightScrollToEnd();
        finishBatch();
    });
}

void THtmlPane::appendLight(const QStringList &fragments)
{
    // The batch is put together in a document of its own, which nothing
    // lays out, and goes into the text view in one piece: a burst of
    // messages costs one layout of the view's end.
    QTextDocument *doc = m_text->document();
    QTextDocument batch;
    batch.setDefaultFont(doc->defaultFont());
    for (const QString &fragment : fragments) {
        QTextDocument parsed;
        parsed.setDefaultFont(doc->defaultFont());
        parsed.setHtml(lightMarkup(fragment));
        keepPaddingMarks(&parsed);
        m_lightShown.append({appendDocument(&batch, parsed), linksWithTarget(fragment)});
    }
    appendDocument(doc, batch);
}

int THtmlPane::appendDocument(QTextDocument *doc, const QTextDocument &part)
{
    // As the browser's insertAdjacentHTML at the end of the body: the part
    // starts a block of its own and its first block keeps its own format
    // (the text view would merge it into the block before).
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    const int before = doc->blockCount();
    const bool reuse = doc->isEmpty();
    if (!reuse)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertFragment(QTextDocumentFragment(&part));
    const QTextBlock first = doc->findBlock(start);
    const int firstNumber = first.blockNumber();
    if (!part.begin().textList()) {
        QTextCursor(first).setBlockFormat(part.begin().blockFormat());
    } else if (first.text().isEmpty() && !first.textList() && first.next().isValid()) {
        // A list opens a block of its own: the empty one before it goes.
        QTextCursor empty(doc);
        empty.setPosition(first.position());
        empty.setPosition(first.next().position(), QTextCursor::KeepAnchor);
        empty.removeSelectedText();
    }
    addUpPadding(doc, firstNumber);
    return doc->blockCount() - before + (reuse ? 1 : 0);
}

void THtmlPane::dropOldestLight(int count)
{
    // The oldest fragments' blocks, after those of the document itself, in
    // one cut (the view lays out again what follows a cut).
    int blocks = 0;
    for (int i = 0; i < count && !m_lightShown.isEmpty(); ++i)
        blocks += m_lightShown.takeFirst().blocks;
    QTextDocument *doc = m_text->document();
    const QTextBlock first = doc->findBlockByNumber(m_lightDocumentBlocks);
    const QTextBlock next = doc->findBlockByNumber(m_lightDocumentBlocks + blocks);
    if (blocks == 0 || !first.isValid() || !next.isValid())
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(first.position());
    cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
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

void THtmlPane::leaveLight()
{
    // For good: the page is written again by the browser from what the pane
    // kept, without telling the owner of a new load when it had loaded.
    m_lightRefused = true;
    delete m_text;
    m_text = nullptr;
    m_lightTargetLinks.clear();
    m_lightShown.clear();
    ++m_generation;
    m_inFlight = 0;
    if (m_loaded)
        m_released = true;
    m_pageReady = false;
}

void THtmlPane::lightLinkClicked(const QUrl &link)
{
    const QString href = link.toString();
    const QUrl url = m_lightBase.resolved(link);
    const auto targeted = [&link](const QStringList &links) {
        return std::any_of(links.cbegin(), links.cend(), [&link](const QString &s) { return QUrl(s) == link; });
    };
    const bool newWindow = targeted(m_lightTargetLinks)
                           || std::any_of(m_lightShown.cbegin(), m_lightShown.cend(),
                                          [&targeted](const TLightFragment &f) { return targeted(f.targetLinks); });
    if (newWindow) {
        // Nothing opens by itself; the window decides.
        if (OnNewWindow)
            OnNewWindow(url, href);
        return;
    }
    if (url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return;
    if (href.startsWith(QLatin1Char('#'))) {
        m_text->scrollToAnchor(link.fragment());
        return;
    }
    // Followed in the pane, as in a browser pane.
    navigate(url);
    m_restorable = false;
}

// ---------------------------------------------------------------- pictures

void THtmlPane::setPictureSrc(const QString &id, const QString &src, const std::function<void(int)> &done)
{
    QPointer<THtmlPane> self(this);
    // Drawn light, the writes given before go in first (the browser runs the
    // change after them too).
    if (m_text && m_pageReady && !m_ops.isEmpty())
        flushLight();
    if (m_text && m_pageReady) {
        const int n = lightSetPictureSrc(id, src);
        // Kept to write the page again should it become a browser page.
        m_srcLog.append({TOp::Src, id, src, true});
        if (m_srcLog.size() > kMaxSrcLog) {
            m_srcLog.clear();
            m_restorable = false;
        }
        if (n > 0)
            lightScrollToEnd();
        QTimer::singleShot(0, this, [self, done, n] {
            if (self && done)
                done(n);
        });
        return;
    }
    const QString js =
        QStringLiteral("(function(){var d=document,n=0;") + setEverySrcScript(id, src) + QStringLiteral("return n;})()");
    runScript(js, [self, done](const QVariant &v) {
        const int n = v.toInt();
        if (self && n > 0)
            self->scrollToEnd();
        if (done)
            done(n);
    });
}

int THtmlPane::lightSetPictureSrc(const QString &id, const QString &src)
{
    // Every picture with the id takes the new address (its mark kept).
    struct TFound {
        int position, length;
        QTextImageFormat format;
    };
    QList<TFound> found;
    QTextDocument *doc = m_text->document();
    forEachPicture(doc, [&](const QTextFragment &f, QTextImageFormat image) {
        const TPictureMark mark = pictureMark(image.name());
        if (mark.id.isEmpty() || mark.id != id)
            return;
        image.setName(markPicture(src, id, mark.fallback));
        found.append({f.position(), f.length(), image});
    });
    int count = 0;
    for (const TFound &f : std::as_const(found)) {
        QTextCursor c(doc);
        c.setPosition(f.position);
        c.setPosition(f.position + f.length, QTextCursor::KeepAnchor);
        c.setCharFormat(f.format);
        count += f.length;
    }
    return count;
}

namespace {

// The proxies the system names for an address (the proxy variables of the
// environment), as the browser panes use them.
class TSystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

QNetworkAccessManager *THtmlPane::lightNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        network->setProxyFactory(new TSystemProxies);
    }
    return network;
}

void THtmlPane::fetchLightPicture(const QUrl &name, const QUrl &address)
{
    // Asked for again at every layout until it is there: fetched once.
    if (m_lightFetching.contains(name))
        return;
    m_lightFetching.insert(name);
    QNetworkRequest request(address);
    request.setTransferTimeout(kLightPictureTimeoutMs);
    QNetworkReply *reply = lightNetwork()->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kLightPictureMaxBytes || total > kLightPictureMaxBytes)
            reply->abort();
    });
    QPointer<THtmlPane> self(this);
    const quint64 gen = m_generation;
    connect(reply, &QNetworkReply::finished, reply, [self, reply, name, gen] {
        reply->deleteLater();
        if (!self || gen != self->m_generation || !self->m_text)
            return;
        QImage image;
        if (reply->error() == QNetworkReply::NoError) {
            QBuffer data;
            data.setData(reply->readAll());
            QImageReader reader(&data);
            // The text view keeps every picture it was given until the page
            // is replaced; a page with more pictures than the budget is
            // left to the browser, which lets go of those out of the page.
            const QSize size = reader.size();
            const qint64 bytes = size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
            if (self->m_lightPictureBytes + bytes > kLightPicturesBudgetBytes) {
                self->createBrowser();
                return;
            }
            image = reader.read();
            self->m_lightPictureBytes += image.sizeInBytes();
        }
        if (image.isNull() && pictureMark(name.toString()).fallback)
            image = static_cast<TLightView *>(self->m_text)->errorPicture();
        // A picture that could not be had is kept as nothing, and not
        // asked for again.
        self->m_text->document()->addResource(QTextDocument::ImageResource, name, image);
        self->lightPictureArrived(name);
    });
}

void THtmlPane::lightPictureArrived(const QUrl &name)
{
    // The lines holding the picture are laid out again; a view that was
    // at the end stays there.
    QScrollBar *bar = m_text->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QTextDocument *doc = m_text->document();
    const QString key = name.toString();
    forEachPicture(doc, [&](const QTextFragment &f, const QTextImageFormat &image) {
        if (image.name() == key)
            doc->markContentsDirty(f.position(), f.length());
    });
    if (atEnd)
        lightScrollToEnd();
}

bool THtmlPane::isInstructionPane() const
{
    return m_hint.compare(QLatin1String("webzhilin"), Qt::CaseInsensitive) == 0;
}

void THtmlPane::applyLightStyle()
{
    // The body as the browser styles it: margin 8px until the page is
    // styled, then 0 (the instruction pane: 8px at the bottom, and white);
    // no scroll bars once asked for without. The text view leaves out the
    // top margin of the first block, which the browser shows: it goes to
    // the page's top (added to the body's when it stands for padding, else
    // collapsing with it).
    QTextDocument *doc = m_text->document();
    const qreal body = m_styled ? 0 : 8;
    const QTextBlockFormat first = doc->begin().blockFormat();
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setMargin(body);
    frame.setTopMargin(first.boolProperty(kPaddedProperty) ? body + first.topMargin() : qMax(body, first.topMargin()));
    if (m_styled && isInstructionPane() && !m_lastStyle.a.isEmpty())
        frame.setBottomMargin(8);
    // A new frame format lays the whole page out again: only when it changed.
    if (frame != doc->rootFrame()->frameFormat())
        doc->rootFrame()->setFrameFormat(frame);
    QPalette palette;
    if (isInstructionPane() && m_styleInstruction)
        palette.setColor(QPalette::Base, Qt::white);
    if (palette != m_text->palette())
        m_text->setPalette(palette);
    const Qt::ScrollBarPolicy bars = m_styleNoScroll ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    m_text->setVerticalScrollBarPolicy(bars);
    m_text->setHorizontalScrollBarPolicy(bars);
}

void THtmlPane::lightScrollToEnd()
{
    // The text view lays a long page out bit by bit; the end must be laid
    // out for the scroll bar to reach it.
    QTextDocument *doc = m_text->document();
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

} // namespace kirune
