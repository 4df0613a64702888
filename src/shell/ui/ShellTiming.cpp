/*
 * Keeps one process-wide copy of the intervals, which the setter overwrites and readers see by
 * reference.
 */
#include "shell/ui/ShellTiming.h"

namespace kirune {

namespace {
TShellTiming &Timing()
{
    static TShellTiming t;
    return t;
}
} // namespace

void SetShellTiming(const TShellTiming &timing) { Timing() = timing; }
const TShellTiming &ShellTiming() { return Timing(); }

} // namespace kirune
