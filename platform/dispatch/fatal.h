// Ends the process with a message on stderr. Dispatch calls this for
// programming errors that would otherwise hang or corrupt state (a sync that
// would deadlock, an unbalanced group leave), so the fault is found at its
// cause. Internal to platform/dispatch.
//
// Threads: any.
#pragma once

#include <string_view>

namespace platform::dispatch {

[[noreturn]] void fatal(std::string_view message);

}  // namespace platform::dispatch
