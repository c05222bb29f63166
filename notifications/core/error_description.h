// How the core prints an error in its log lines: the platform's
// "Error Domain=... Code=... "description"" form, so a line names the domain
// and code that a reader would search for.
//
// Threads: any.
#pragma once

#include <string>

#include "platform/foundation/error.h"

namespace ChimelyCoreUtil {

// "(null)" for a null error, as the platform prints a missing object.
std::string errorDescription(const platform::ErrorPtr& error);

}  // namespace ChimelyCoreUtil
