#pragma once
// The shell's clock intervals. The defaults are the product's; tests shorten
// them (the rules count ticks, so only the tick length changes).
namespace kirune {

struct TShellTiming {
    int LoginTickMs = 1000;      // one tick of the login time-out clock
    int TryConnectMs = 15000;    // one step of the reconnection cycle
};

void SetShellTiming(const TShellTiming &timing);
const TShellTiming &ShellTiming();

} // namespace kirune
