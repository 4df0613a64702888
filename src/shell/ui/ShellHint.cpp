/*
 * Passes each hint to the stored observer, if one is set, and then shows the popup with the same
 * title and page.
 */
#include "shell/ui/ShellHint.h"

#include "shell/notices/HintNotice.h"

namespace kirune {

namespace {
THintObserver &Observer()
{
    static THintObserver o;
    return o;
}
} // namespace

void SetShellHintObserver(THintObserver observer) { Observer() = std::move(observer); }

void ShowShellHint(const QString &title, const QString &pageHtml)
{
    if (Observer()) Observer()(title, pageHtml);
    ShowHintNotice(title, pageHtml);
}

} // namespace kirune
