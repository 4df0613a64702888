#pragma once
// The small helpers of a room window's text inputs: the font kept in the
// room's settings, an input's font and text colour, and the length limit.
#include "settings/Settings.h"

#include <QColor>
#include <QFont>

class QPlainTextEdit;

namespace kirune {

TFontSetting ToSetting(const QFont &f, const QColor &c);
// Loading adds the styles read as true and never removes one, so an input
// that is bold on the form stays bold.
void ApplySetting(const TFontSetting &s, QFont &f, QColor &c);
void SetTextColor(QPlainTextEdit *edit, const QFont &font, const QColor &color);
// Cuts what is typed or pasted at maxChars characters, keeping the caret.
void LimitLength(QPlainTextEdit *edit, int maxChars);

} // namespace kirune
