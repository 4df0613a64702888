/*
 * Plays local sound files through cached QSoundEffect objects and hands received HTML to the HTML
 * cleaner for the main window.
 */
#include "shell/ui/ShellSound.h"

#include "render/clean/HtmlCleaner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSoundEffect>
#include <QUrl>

namespace kirune {

void PlaySoundFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile() || !QCoreApplication::instance())
        return;
    // One effect per file, kept for the life of the application.
    static QHash<QString, QSoundEffect *> effects;
    QSoundEffect *e = effects.value(path);
    if (!e) {
        // The application object becomes the parent and deletes the effect at exit, hence the test
        // for a live instance above.
        e = new QSoundEffect(QCoreApplication::instance());
        e->setSource(QUrl::fromLocalFile(path));
        effects.insert(path, e);
    }
    e->play();
}

void PlayShellSound(const QString &path)
{
    PlaySoundFile(path);
}

QString CleanNoticeHtml(const QString &html)
{
    return CleanReceivedHtml(html);
}

} // namespace kirune
