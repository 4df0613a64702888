#pragma once
// Sounds and received content as the main window needs them.
#include <QString>

#include <functional>

namespace kirune {

// Plays a sound file asynchronously when it exists; any failure is ignored.
void PlayShellSound(const QString &path);
// Tests watch which sounds would play.
void SetShellSoundObserver(std::function<void(const QString &path)> observer);

// Received HTML with script elements, event-handler attributes and
// javascript: addresses removed.
QString CleanNoticeHtml(const QString &html);

} // namespace kirune
