#pragma once
// Registers the one-to-one windows with the main window (talk windows and
// shared-file windows). Called once at start-up by the client's main().
namespace kirune {
void RegisterIm();
} // namespace kirune
