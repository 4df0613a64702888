/*
 * Keeps one process-wide hook in a function-local static, which the setter replaces and the getter
 * hands out by reference.
 */
#include "core/MessageBoxHook.h"

namespace kirune {

namespace {
TMessageBoxHook &Hook()
{
    static TMessageBoxHook hook;
    return hook;
}
} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook)
{
    TMessageBoxHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

const TMessageBoxHook &MessageBoxHook()
{
    return Hook();
}

} // namespace kirune
