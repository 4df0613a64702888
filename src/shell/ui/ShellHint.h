#pragma once
// The shell's way to pop up short information: the hint popup. An observer
// sees every popup the shell asks for (tests, diagnostics); the popup is
// shown either way.
#include <QString>

#include <functional>

namespace kirune {

void ShowShellHint(const QString &title, const QString &pageHtml);

using THintObserver = std::function<void(const QString &title, const QString &pageHtml)>;
void SetShellHintObserver(THintObserver observer);

} // namespace kirune
