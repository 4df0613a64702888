#include "platform/web/LightEngine.h"

#include "platform/web/PageTrust.h"
#include "platform/web/HtmlPane.h"
#include "platform/web/LightMarkup.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kirune {

using namespace lightmarkup;

namespace {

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

TLightEngine::TLightEngine(THtmlPane &pane) : m_pane(pane)
{
    auto *text = new TLightView(&pane, &m_base, [this](const QUrl &name, const QUrl &address) {
        fetchPicture(name, address);
    });
    m_text = text;
    text->setOpenLinks(false);
    text->setOpenExternalLinks(false);
    text->setFrameShape(QFrame::NoFrame);
    text->setContextMenuPolicy(Qt::NoContextMenu);
    text->setFocusPolicy(Qt::ClickFocus);
    // The page is read out under the pane's name (its role when it has none).
    QString name = pane.accessibleName();
    if (name.isEmpty())
        name = pane.hintText().isEmpty() ? pane.objectName() : pane.hintText();
    text->setAccessibleName(name.isEmpty() ? QStringLiteral("页面内容") : name);
    // The text a browser shows where a page sets no font (or one this
    // machine does not have): its standard font, a serif of 16 pixels.
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(16);
    text->document()->setDefaultFont(font);
    connect(text, &QTextBrowser::anchorClicked, this, &TLightEngine::linkClicked);
    pane.layout()->addWidget(text);
    text->show();
}

TLightEngine::~TLightEngine()
{
    delete m_text;
}

bool TLightEngine::open()
{
    QString html;
    bool ok = true;
    if (m_pane.m_document == THtmlPane::TDocument::Url) {
        m_base = m_pane.m_url;
        QFile f(m_pane.m_url.toLocalFile());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            // The page's own byte order mark or declaration first, then the
            // pane's encoding.
            QStringDecoder decoder;
            if (const auto bom = QStringConverter::encodingForData(bytes))
                decoder = QStringDecoder(*bom);
            else if (bytes.left(1024).contains("charset"))
                decoder = QStringDecoder::decoderForHtml(bytes);
            else if (!m_pane.m_textEncoding.isEmpty())
                decoder = QStringDecoder(m_pane.m_textEncoding.toLatin1().constData());
            else
                decoder = QStringDecoder(QStringConverter::Utf8);
            if (!decoder.isValid())
                return false; // an encoding only the browser knows
            html = decoder.decode(bytes);
        } else {
            ok = false; // as the browser: an empty page, the load reported failed
        }
    } else {
        m_base = m_pane.m_documentBase;
        html = m_pane.m_documentHtml;
    }
    if (!lightCanShow(html))
        return false;
    m_targetLinks = linksWithTarget(html);
    m_shown.clear();
    m_fetching.clear();
    m_pictureBytes = 0;
    m_text->setHtml(lightMarkup(html));
    keepPaddingMarks(m_text->document());
    addUpPadding(m_text->document(), 0);
    m_documentBlocks = m_text->document()->isEmpty() ? 0 : m_text->document()->blockCount();
    applyStyle();
    // Reported at the next turn, as a browser load would be.
    const quint64 gen = m_pane.m_generation;
    QTimer::singleShot(0, this, [this, gen, ok] {
        if (gen == m_pane.m_generation)
            m_pane.pageLoaded(ok);
    });
    return true;
}

bool TLightEngine::write(QList<TPaneOp> &ops)
{
    bool scroll = false;
    QStringList appends;
    for (const TPaneOp &op : std::as_const(ops)) {
        if (op.kind == TPaneOp::Append) {
            if (!lightCanShow(op.a))
                return false; // written again from what the pane kept, by the browser
            appends.append(op.a);
        }
        scroll = scroll || op.kind == TPaneOp::Scroll;
    }
    ops.clear();
    // Fragments go in at the end (a flow of thousands of messages is not
    // laid out again for each); the oldest leave past the bound.
    const int maxFragments = m_pane.m_maxFragments;
    if (maxFragments > 0 && appends.size() > maxFragments)
        appends = appends.mid(appends.size() - maxFragments);
    if (!appends.isEmpty())
        append(appends);
    // Past the bound by a tenth, the oldest go down to the bound.
    if (maxFragments > 0 && m_shown.size() > maxFragments + maxFragments / 10)
        dropOldest(int(m_shown.size()) - maxFragments);
    applyStyle();
    const quint64 gen = m_pane.m_generation;
    QTimer::singleShot(0, this, [this, gen, scroll] {
        if (gen != m_pane.m_generation)
            return;
        if (scroll)
            scrollToEnd();
        m_pane.finishBatch();
    });
    return true;
}

void TLightEngine::append(const QStringList &fragments)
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
        m_shown.append({appendDocument(&batch, parsed), linksWithTarget(fragment)});
    }
    appendDocument(doc, batch);
}

int TLightEngine::appendDocument(QTextDocument *doc, const QTextDocument &part)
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

void TLightEngine::dropOldest(int count)
{
    // The oldest fragments' blocks, after those of the document itself, in
    // one cut (the view lays out again what follows a cut).
    int blocks = 0;
    for (int i = 0; i < count && !m_shown.isEmpty(); ++i)
        blocks += m_shown.takeFirst().blocks;
    QTextDocument *doc = m_text->document();
    const QTextBlock first = doc->findBlockByNumber(m_documentBlocks);
    const QTextBlock next = doc->findBlockByNumber(m_documentBlocks + blocks);
    if (blocks == 0 || !first.isValid() || !next.isValid())
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(first.position());
    cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TLightEngine::linkClicked(const QUrl &link)
{
    const QString href = link.toString();
    const QUrl url = m_base.resolved(link);
    const auto targeted = [&link](const QStringList &links) {
        return std::any_of(links.cbegin(), links.cend(), [&link](const QString &s) { return QUrl(s) == link; });
    };
    const bool newWindow = targeted(m_targetLinks)
                           || std::any_of(m_shown.cbegin(), m_shown.cend(),
                                          [&targeted](const TShown &f) { return targeted(f.targetLinks); });
    THtmlPane &pane = m_pane;
    if (newWindow) {
        // Nothing opens by itself; the window decides.
        if (pane.OnNewWindow)
            pane.OnNewWindow(url, href);
        return;
    }
    if (url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return;
    if (href.startsWith(QLatin1Char('#'))) {
        m_text->scrollToAnchor(link.fragment());
        return;
    }
    // Followed in the pane, as in a browser pane (this engine may be gone
    // after it: only the pane is used).
    pane.navigate(url);
    pane.m_restorable = false;
}

int TLightEngine::setPictureSrc(const QString &id, const QString &src)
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

QNetworkAccessManager *TLightEngine::network()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        network->setProxyFactory(new TSystemProxies);
    }
    return network;
}

void TLightEngine::fetchPicture(const QUrl &name, const QUrl &address)
{
    // Asked for again at every layout until it is there: fetched once.
    if (m_fetching.contains(name))
        return;
    m_fetching.insert(name);
    QNetworkRequest request(address);
    request.setTransferTimeout(kPictureTimeoutMs);
    QNetworkReply *reply = network()->get(request);
    WatchReplyCertificates(reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kPictureMaxBytes || total > kPictureMaxBytes)
            reply->abort();
    });
    QPointer<TLightEngine> self(this);
    const quint64 gen = m_pane.m_generation;
    connect(reply, &QNetworkReply::finished, reply, [self, reply, name, gen] {
        reply->deleteLater();
        if (!self || gen != self->m_pane.m_generation)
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
            if (self->m_pictureBytes + bytes > kPicturesBudgetBytes) {
                self->m_pane.useBrowser(); // the light engine is gone
                return;
            }
            image = reader.read();
            self->m_pictureBytes += image.sizeInBytes();
        }
        if (image.isNull() && pictureMark(name.toString()).fallback)
            image = static_cast<TLightView *>(self->m_text)->errorPicture();
        // A picture that could not be had is kept as nothing, and not
        // asked for again.
        self->m_text->document()->addResource(QTextDocument::ImageResource, name, image);
        self->pictureArrived(name);
    });
}

void TLightEngine::pictureArrived(const QUrl &name)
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
        scrollToEnd();
}

void TLightEngine::applyStyle()
{
    // The body as the browser styles it: margin 8px until the page is
    // styled, then 0 (the instruction pane: 8px at the bottom, and white);
    // no scroll bars once asked for without. The text view leaves out the
    // top margin of the first block, which the browser shows: it goes to
    // the page's top (added to the body's when it stands for padding, else
    // collapsing with it).
    QTextDocument *doc = m_text->document();
    const qreal body = m_pane.m_styled ? 0 : 8;
    const QTextBlockFormat first = doc->begin().blockFormat();
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setMargin(body);
    frame.setTopMargin(first.boolProperty(kPaddedProperty) ? body + first.topMargin() : qMax(body, first.topMargin()));
    if (m_pane.m_styled && m_pane.isInstructionPane() && !m_pane.m_lastStyle.a.isEmpty())
        frame.setBottomMargin(8);
    // A new frame format lays the whole page out again: only when it changed.
    if (frame != doc->rootFrame()->frameFormat())
        doc->rootFrame()->setFrameFormat(frame);
    QPalette palette;
    if (m_pane.isInstructionPane() && m_pane.m_styleInstruction)
        palette.setColor(QPalette::Base, Qt::white);
    if (palette != m_text->palette())
        m_text->setPalette(palette);
    const Qt::ScrollBarPolicy bars = m_pane.m_styleNoScroll ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    m_text->setVerticalScrollBarPolicy(bars);
    m_text->setHorizontalScrollBarPolicy(bars);
}

void TLightEngine::scrollToEnd()
{
    // The text view lays a long page out bit by bit; the end must be laid
    // out for the scroll bar to reach it.
    QTextDocument *doc = m_text->document();
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

} // namespace kirune
