/*
 * Keeps one registry, built on first use, and runs actions by key; unknown keys and empty actions
 * return false.
 */
#include "shell/ui/ShellRegistry.h"

namespace kirune {

TShellRegistry &ShellRegistry()
{
    static TShellRegistry r;
    return r;
}

bool TShellRegistry::Run(const QString &key, QWidget *owner, const QStringList &target) const
{
    const TShellAction action = Actions.value(key);
    if (!action) return false;
    action(owner, target);
    return true;
}

} // namespace kirune
