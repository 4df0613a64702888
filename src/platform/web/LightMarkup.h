#pragma once
// How a light pane's text view is given a page so that it looks as the
// browser draws it: which pages it can draw at all, the marks that let it
// find a picture by id, the padding, line heights and fonts the text view
// would otherwise leave out, and the links that ask for a new window.
// Plain functions, used by the light engine (LightEngine.cpp).
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextFormat>

#include <functional>

class QTextDocument;
class QTextFragment;
class QTextImageFormat;

namespace kirune::lightmarkup {

// Whether the text view can draw `html` as a browser would (no scripts,
// frames, embedded objects, style sheets, tables, nor anything fetched from
// elsewhere than a local file or, for a picture, a web address).
bool lightCanShow(const QString &html);

// An attribute of a tag: the whole value with its quotes is captured as 1,
// the value as 2, 3 or 4 (attributeValue).
QRegularExpression attributePattern(const char *name);
QString attributeValue(const QRegularExpressionMatch &m);

// A picture's id and whether it falls back to the error picture, kept in
// its address (the text view keeps no id on a picture).
QString markPicture(const QString &src, const QString &id, bool fallback);
struct TPictureMark {
    QString id;
    bool fallback = false;
};
TPictureMark pictureMark(const QString &name);

// The property that marks a block whose margins stand for its padding.
constexpr int kPaddedState = 1;
constexpr int kPaddedProperty = QTextFormat::UserProperty + 1;
// Turns the markup's padding marks (block states) into block properties.
void keepPaddingMarks(QTextDocument *doc);
// Padding adds up where margins collapse, from block `from` to the end.
void addUpPadding(QTextDocument *doc, int from);

// A page as the text view must be given it to look as the browser draws it.
QString lightMarkup(const QString &page);
// The addresses of the links on a page that carry a target.
QStringList linksWithTarget(const QString &html);
// Every picture of a document, with its place and format.
void forEachPicture(QTextDocument *doc, const std::function<void(const QTextFragment &, const QTextImageFormat &)> &fn);

} // namespace kirune::lightmarkup
