#pragma once
// The two engines behind a pane. The pane (THtmlPane) keeps the page: the
// document it opens, the fragments and the other writes given to it, the
// styling; its engine draws that page, either in a browser view
// (TBrowserEngine) or light, in a text view of this process (TLightEngine).
// Which engine draws is the pane's decision alone (THtmlPane::useBrowser,
// THtmlPane::lightCanDraw): an engine that is given what it cannot draw
// says so and the pane turns to the browser.
#include <QList>
#include <QString>

namespace kirune {

// One write given to a pane, queued until its engine draws it.
struct TPaneOp {
    enum Kind { Append, Style, Scroll, Src } kind;
    QString a, b;
    bool flag = false;
};

class TPaneEngine {
public:
    virtual ~TPaneEngine() = default;
    // Opens the pane's current document; the load is reported to the pane
    // (THtmlPane::pageLoaded) at a later turn. False, at once, when this
    // engine cannot draw the document.
    virtual bool open() = 0;
    // Takes the pane's queued writes as one batch; the pane hears when they
    // are in (THtmlPane::finishBatch). False when this engine cannot draw one
    // of them: the writes are left where they were.
    virtual bool write(QList<TPaneOp> &ops) = 0;
};

} // namespace kirune
