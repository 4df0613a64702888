/*
 * Keeps one table of hooks, created on the first call and shared by reference.
 */
#include "rooms/ui/RoomShell.h"


namespace kirune {

TRoomShellLink &RoomShell()
{
    static TRoomShellLink link;
    return link;
}

} // namespace kirune
