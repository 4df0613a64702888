#include "ToolkitLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kirune {

bool LoadToolkitTranslations(const QString &locale)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return false;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    // "qt" is the catalogue of the toolkit's modules (base, multimedia ...);
    // the browser engine's texts come separately.
    for (const char *catalogue : {"qt", "qtwebengine"}) {
        auto *t = new QTranslator(app);
        if (t->load(QString::fromLatin1(catalogue) + QLatin1Char('_') + locale, dir)) {
            app->installTranslator(t);
            any = true;
        } else {
            delete t;
        }
    }
    return any;
}

} // namespace kirune
