#pragma once
// TPane: what a window writes to a pane showing HTML. A flow of messages is
// written by appending fragments (each followed by the body's styling and,
// when asked, a scroll to the end); a notice or a page replaces the whole
// page; a picture waiting for its upload is swapped for the stored one by
// its id; the few scripts a window needs run in the application's own
// world. THtmlPane is the pane every window uses; how it draws (a browser
// view or a light text view) is its own business.
#include <QString>
#include <QVariant>
#include <functional>

namespace kirune {

class TPane {
public:
    virtual ~TPane() = default;

    // ---- a flow of fragments ----
    // Appends one fragment. Blank fragments are ignored (returns false).
    virtual bool appendHtml(const QString &fragment) = 0;
    // Body styling after a write: without scroll bars the body does not
    // scroll; border none, margin 0px; the instruction pane also gets
    // margin-bottom 8px and a white background (unless instructionStep is
    // false).
    virtual void styleBody(bool allowScrollBar, bool instructionStep) = 0;
    // Scrolls to the end of the page (after the pending writes).
    virtual void scrollToEnd() = 0;
    // A line of a flow as every flow writer writes it: the fragment
    // appended, the body styled, then (when asked) a scroll to the end. A
    // blank fragment changes nothing (returns false).
    bool writeLine(const QString &fragment, bool scroll, bool allowScrollBar, bool instructionStep)
    {
        if (!appendHtml(fragment))
            return false;
        styleBody(allowScrollBar, instructionStep);
        if (scroll)
            scrollToEnd();
        return true;
    }

    // ---- the whole page ----
    // Shows `html` as the whole page.
    virtual void setPageHtml(const QString &html) = 0;
    // Shows the HTML document saved in `file`, read in `encoding` when it
    // declares none.
    virtual void showFile(const QString &file, const QString &encoding) = 0;
    // Back to an empty page.
    virtual void clear() = 0;

    // ---- pictures and scripts ----
    // Sets the address of every picture with this id; `done` gets how many
    // there were.
    virtual void setPictureSrc(const QString &id, const QString &src, const std::function<void(int changed)> &done) = 0;
    // Runs a script in the application's world, once the page has loaded.
    virtual void runScript(const QString &script, const std::function<void(const QVariant &)> &done) = 0;
};

} // namespace kirune
