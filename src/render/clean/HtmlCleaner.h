#pragma once
// Cleaning of HTML received from the server (messages, instructions,
// notices) before it is shown or stored. Removed:
//   - script elements, start tag to end tag (to the end when unclosed);
//   - event-handler attributes: any attribute whose name begins with "on",
//     in any case (and SVG animations that target such an attribute);
//   - attributes holding an address of the javascript scheme, also when it
//     is written with character references, mixed case, or with blanks and
//     control characters inside; and srcdoc documents that are not clean.
// Everything else stays exactly as it was, character for character, except
// that zero characters become U+FFFD, as the browser reads them.
//
// The cleaner is a small HTML tokenizer that follows the browser's own
// tokenizing rules (tags, attributes in every quoting, comments, raw-text
// elements such as style and textarea, CDATA). Where the browser may read a
// construct two ways depending on its surroundings (a style element inside
// an SVG is markup, outside it is text; a noscript element depends on
// whether scripts run), the content is cleaned for both readings, and a
// construct whose two readings do not end at the same place loses its
// opening tag so that only one reading is left. An unterminated tag, comment
// or declaration at the very end is dropped, so the content cannot swallow
// the markup that a fragment puts after it. Cleaning repeats until nothing
// changes, so removals cannot join pieces into new markup.
//
// QtCore only, so the local service can use it too.
#include <QString>

namespace kirune {

QString CleanReceivedHtml(const QString &html);

// True when the normalized attribute value (character references decoded,
// blanks and control characters removed, lower-cased) holds an address of
// the javascript scheme.
bool HasScriptAddress(QStringView attributeValue);

// Decodes character references as the browser does inside attribute values
// (numeric ones with or without ";", and the named ones that matter).
QString DecodeAttributeValue(QStringView value);

} // namespace kirune
