// Lengths of time as a person types them on a command line or in the
// environment: a non-negative number with an optional unit, "90" or "90s"
// (seconds), "250ms", "5m", "2h", "1.5d". Used for the application's run
// length and by the device's `sim advance`.
//
// Threads: any.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Seconds, or nullopt for anything else (an unknown unit, a sign, spaces,
// a number that is not finite).
std::optional<double> parseDurationSeconds(std::string_view text);

}  // namespace platform
