// What the notification centre takes. Its calls apply these rules to what
// they are given, and the decoder of its state file (state_codec.h) to what
// it reads, so that the file holds nothing a call would refuse: what a file
// hands back is bounded as a call's argument is.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_request.h"

namespace platform::un_rules {

// Why the centre refuses `request` (UNErrorDomain); null when it takes it.
// The identifier must not be empty; a time-interval trigger needs a finite
// interval above 0, and of at least 60 seconds when it repeats; each field
// that a calendar trigger's components set lies in the calendar's range
// (Calendar::componentsInRange(): month 13 is refused, February 30 is taken
// and never fires). Whether the user info can be stored is the centre's own
// check, as it depends on where the request is kept.
ErrorPtr requestRefusal(const UNNotificationRequest& request);

// Why the centre refuses `count` as its badge; null when it takes it.
ErrorPtr badgeCountRefusal(std::int64_t count);

// Readings of stored numbers. The integer a value stands for: an integer, or
// a real without a fraction inside the signed 64-bit range; nullopt for
// anything else, a boolean included.
std::optional<std::int64_t> integerOf(const Value& value);
// A number that is not a boolean, and finite.
std::optional<double> finiteNumberOf(const Value& value);

}  // namespace platform::un_rules
