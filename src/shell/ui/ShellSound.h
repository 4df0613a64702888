#pragma once
// Sounds (of the main window and of the rooms) and received content as the
// main window needs them.
#include <QString>

#include <functional>

namespace kirune {

// Plays a .wav file asynchronously when it exists; every failure is silent.
void PlaySoundFile(const QString &path);
// The same for the main window's sounds.
void PlayShellSound(const QString &path);

// Received HTML with script elements, event-handler attributes and
// javascript: addresses removed.
QString CleanNoticeHtml(const QString &html);

} // namespace kirune
