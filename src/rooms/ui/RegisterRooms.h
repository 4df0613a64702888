#pragma once
// Registers the rooms with the main window: the room list page, the room
// creation dialogs, and the links the room windows use to reach the main
// window (sounds switch, attention, talk windows, pages, uploads, hints).
namespace kirune {

void RegisterRooms();

} // namespace kirune
