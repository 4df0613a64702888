#pragma once
// The HTML content of a system notice written in the notice dialog: the memo's
// text in the memo's font and colour.
#include <QColor>
#include <QFont>
#include <QString>

namespace kirune {

QString NoticeContentHtml(const QString &text, const QFont &font, const QColor &color);

} // namespace kirune
