#pragma once
// Registers the information pages, the share dialog, the microblog and the
// trade helper with the shell (called once at start-up).

namespace kirune {
void RegisterInfo();
} // namespace kirune
