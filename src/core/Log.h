#pragma once
// Logging categories of the messaging core. Secrets never reach them unmasked.
//   kirune.core.net     connection events and errors ("[TQmvClient.Connect]" ...)
//   kirune.core.frames  every received frame, masked ("收到数据：..."); debug
//                       level, off unless enabled (QT_LOGGING_RULES="kirune.core.frames.debug=true")
//   kirune.core.app     the application client
#include <QLoggingCategory>

namespace kirune {
Q_DECLARE_LOGGING_CATEGORY(lcCoreNet)
Q_DECLARE_LOGGING_CATEGORY(lcCoreFrames)
Q_DECLARE_LOGGING_CATEGORY(lcCoreApp)
} // namespace kirune
