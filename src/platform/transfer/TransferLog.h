#pragma once
// Logging category of the transfer workers ("kirune.transfer"). Addresses in
// it never carry credentials.
#include <QLoggingCategory>

namespace kirune {
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
} // namespace kirune
