#pragma once
// The light engine of a pane: a text view in this process instead of a
// browser view (no renderer; a few hundred kB instead of several MB). It
// draws the pane's own documents, local files and the fragments written into
// them, pictures from local files and web addresses (fetched here, drawn
// when they arrive). What it cannot draw as a browser would, it refuses
// (open() and write() give false) and the pane turns to the browser.
#include "platform/web/PaneEngine.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QTextBrowser;
class QTextDocument;

namespace kirune {

class THtmlPane;

class TLightEngine : public QObject, public TPaneEngine {
public:
    // Makes the text view in the pane's layout; the document is opened by
    // open().
    explicit TLightEngine(THtmlPane &pane);
    ~TLightEngine() override;

    bool open() override;
    bool write(QList<TPaneOp> &ops) override;

    QTextBrowser *view() const { return m_text; }
    // Every picture with this id takes the new address; how many there were.
    int setPictureSrc(const QString &id, const QString &src);
    void scrollToEnd();
    // The body's margins, colour and scroll bars as the pane's styling says.
    void applyStyle();

    // Pictures of a light pane from a web address: at most this long and this big.
    static constexpr int kPictureTimeoutMs = 30000;
    static constexpr qint64 kPictureMaxBytes = 16 * 1024 * 1024;
    // Pictures from web addresses a light pane keeps, decoded, before it
    // becomes a browser pane.
    static constexpr qint64 kPicturesBudgetBytes = 32 * 1024 * 1024;

private:
    void append(const QStringList &fragments);
    static int appendDocument(QTextDocument *doc, const QTextDocument &part);
    void dropOldest(int count);
    static QNetworkAccessManager *network();
    void fetchPicture(const QUrl &name, const QUrl &address);
    void pictureArrived(const QUrl &name);
    void linkClicked(const QUrl &link);

    THtmlPane &m_pane;
    QTextBrowser *m_text = nullptr;
    // The page's base address, the links of its document that carry a
    // target, the blocks of its document, and per fragment shown its blocks
    // (to drop it past the bound) and links with a target.
    QUrl m_base;
    QStringList m_targetLinks;
    int m_documentBlocks = 0;
    struct TShown {
        int blocks;
        QStringList targetLinks;
    };
    QList<TShown> m_shown;
    QSet<QUrl> m_fetching;
    qint64 m_pictureBytes = 0;
};

} // namespace kirune
