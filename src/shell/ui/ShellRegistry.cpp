#include "shell/ui/ShellRegistry.h"

namespace kirune {

TShellRegistry &ShellRegistry()
{
    static TShellRegistry r;
    return r;
}

} // namespace kirune
