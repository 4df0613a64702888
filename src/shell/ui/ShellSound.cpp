#include "shell/ui/ShellSound.h"

#include "rooms/render/Helpers.h"
#include "rooms/render/clean/HtmlCleaner.h"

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
