#pragma once
// The toolkit's own texts (standard dialog buttons, file dialogs, context
// menus of text boxes) in the language of the interface. Texts that the
// windows set themselves are not touched.
#include <QString>

namespace kirune {

// Installs the toolkit's translations for the locale ("zh_CN") from the
// system's Qt translations folder (Debian: qt6-translations-l10n). Returns
// false, leaving the English texts, when they are not installed. Call once,
// after the application object exists.
bool LoadToolkitTranslations(const QString &locale = QStringLiteral("zh_CN"));

} // namespace kirune
