#include "shell/ui/ShellSound.h"

#include "render/clean/HtmlCleaner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSoundEffect>
#include <QUrl>

namespace kirune {

namespace {
std::function<void(const QString &)> &Observer()
{
    static std::function<void(const QString &)> o;
    return o;
}
} // namespace

void SetShellSoundObserver(std::function<void(const QString &path)> observer)
{
    Observer() = std::move(observer);
}

void PlaySoundFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile() || !QCoreApplication::instance())
        return;
    // One effect per file, kept for the life of the application.
    static QHash<QString, QSoundEffect *> effects;
    QSoundEffect *e = effects.value(path);
    if (!e) {
        e = new QSoundEffect(QCoreApplication::instance());
        e->setSource(QUrl::fromLocalFile(path));
        effects.insert(path, e);
    }
    e->play();
}

void PlayShellSound(const QString &path)
{
    if (Observer()) Observer()(path);
    PlaySoundFile(path);
}

QString CleanNoticeHtml(const QString &html)
{
    return CleanReceivedHtml(html);
}

} // namespace kirune
