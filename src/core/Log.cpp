/*
 * Defines the logging categories, with debug output of received frames off by default.
 */
#include "Log.h"

namespace kirune {
Q_LOGGING_CATEGORY(lcCoreNet, "kirune.core.net")
Q_LOGGING_CATEGORY(lcCoreFrames, "kirune.core.frames", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCoreApp, "kirune.core.app")
} // namespace kirune
