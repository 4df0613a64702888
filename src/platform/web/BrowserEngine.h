#pragma once
// The browser engine of a pane: a QWebEngineView and its page, opened on the
// pane's document and written by one script call per batch of writes, run
// in the application's own script world (so it works with page scripts off).
#include "platform/web/PaneEngine.h"

#include <QObject>
#include <QVariant>
#include <functional>

class QWebEngineView;
class QWebEnginePage;

namespace kirune {

class THtmlPane;
class THtmlPanePage;

class TBrowserEngine : public QObject, public TPaneEngine {
public:
    // Makes the view (in the pane's layout) and its page, set as the pane's
    // settings say. The document is opened by open().
    explicit TBrowserEngine(THtmlPane &pane);
    // The page goes before the view; script results still on their way are
    // dropped.
    ~TBrowserEngine() override;

    bool open() override;
    bool write(QList<TPaneOp> &ops) override;

    QWebEngineView *view() const { return m_view; }
    QWebEnginePage *page() const;
    void setPageScriptsEnabled(bool on);
    void setDefaultTextEncoding(const QString &name);
    // Runs a script in the application's world, on the page as it stands.
    void runScript(const QString &script, const std::function<void(const QVariant &)> &done);

    // Shows the pane's own page in place of an address that could not be
    // opened; false when there is nothing to show it for.
    bool showLoadFailedPage();
    bool showsLoadError() const { return m_showingLoadError; }
    // Error code of the last failed load (0: none; -1: an error status).
    int loadFailure() const { return m_loadFailure; }
    // A navigation of the pane starts over: no error page, no failure.
    void resetLoadState();

    // The script that appends a batch of writes to the page, drops the
    // oldest fragments past `maxFragments` (0: no limit) and scrolls;
    // `instructionPane`: the room's instruction pane's body styling.
    static QString buildBatch(const QList<TPaneOp> &ops, int maxFragments, bool instructionPane);
    // The script part that sets the "src" of every element with the id `id`
    // in document `d`, counting them in `n`.
    static QString setEverySrcScript(const QString &id, const QString &src);

private:
    friend class THtmlPanePage;
    void loadStarted();
    void loadFinished(bool ok);

    THtmlPane &m_pane;
    QWebEngineView *m_view = nullptr;
    THtmlPanePage *m_page = nullptr;
    // A load the pane started is on its way (any other is a link followed
    // inside the page).
    bool m_loadExpected = false;
    // The page of our own for a failed address: shown, or on its way in.
    bool m_showingLoadError = false;
    bool m_loadingErrorPage = false;
    // Error code of the last failed load of the page (0: none).
    int m_loadFailure = 0;
};

} // namespace kirune
