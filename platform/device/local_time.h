// Dates as a person reads them: ISO 8601 in a time zone, with its offset
// ("2026-03-02T04:00:00-05:00"), for what `sim` prints.
//
// Threads: any.
#pragma once

#include <string>

namespace platform::device {

// `date` (seconds since 1970) in the Olson zone `zone`, to the second; "?"
// for a date the calendar cannot place.
std::string localTimeString(double date, const std::string& zone);

}  // namespace platform::device
