#pragma once
// The service's password functions live in the password library that the
// client's back office shares (src/platform/password).
#include "platform/password/Password.h"
