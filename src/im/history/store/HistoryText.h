#pragma once
// The text a reader sees in a stored message: what the search index holds and
// what a search result shows.
#include <QString>
#include <QStringList>

namespace kirune {

// Message HTML as plain text: tags dropped (with the content of script, style
// and head elements), character references decoded (named, decimal and
// hexadecimal), line and block breaks and runs of white space turned into
// one space, trimmed. Text without markup comes back with only its white
// space folded.
QString HistoryVisibleText(const QString &html);

// The words of a search: the input split at white space (ideographic space
// included). Every character of a word is searched for as written.
QStringList HistorySearchTerms(const QString &input);

// An FTS5 query that matches entries holding every term as a substring: each
// term becomes one FTS5 string ("..." with inner quotes doubled), so
// operators, prefixes, brackets and column filters in the input are plain
// text.
QString HistoryFtsQuery(const QStringList &terms);

// A LIKE pattern ("%term%") with %, _ and the escape character \ escaped;
// use with ESCAPE '\'.
QString HistoryLikePattern(const QString &term);

// An HTML excerpt of text around the first match (at most about maxChars
// characters), every occurrence of a term (ignoring case) wrapped in
// <span class="hit">..</span>, everything else escaped.
QString HistoryMarkedExcerpt(const QString &text, const QStringList &terms, int maxChars = 120);

} // namespace kirune
