#pragma once
// Registers the phone-message windows with the shell (called once at start-up).

namespace kirune {
void RegisterSms();
} // namespace kirune
