/*
 * Decides whether the notification centre refuses a request or a badge count, returning a
 * UNErrorDomain error with the reason or null. It also reads a stored Value as a bounded integer
 * or as a finite number, so the centre's calls and its state decoder apply the same limits.
 */
#include "platform/usernotifications/request_rules.h"

#include <cmath>
#include <string>

#include "platform/foundation/calendar.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/un_error.h"

namespace platform::un_rules {

ErrorPtr requestRefusal(const UNNotificationRequest& request) {
  if (request.identifier().empty()) {
    return makeUNError(UNErrorCodeNotificationInvalidNoContent,
                       "The request has no identifier: it must not be empty");
  }
  const UNNotificationTrigger* trigger = request.trigger().get();
  if (auto* interval = dynamic_cast<const UNTimeIntervalNotificationTrigger*>(trigger)) {
    const double seconds = interval->timeInterval();
    // isfinite is tested first because NaN fails every comparison and would otherwise slip past
    // the <= 0 test; an interval of 0.5 passes here.
    if (!std::isfinite(seconds) || seconds <= 0) {
      return makeUNError(UNErrorCodeNotificationInvalidNoDate,
                         format("Invalid time interval %@ for request %@: the interval must be "
                                "greater than 0",
                                seconds, request.identifier()));
    }
    // A one-shot interval of 30 seconds is taken; the same interval is refused once it repeats.
    if (interval->repeats() && seconds < 60) {
      return makeUNError(UNErrorCodeNotificationInvalidNoDate,
                         format("Invalid time interval %@ for request %@: a repeating interval "
                                "must be at least 60 seconds",
                                seconds, request.identifier()));
    }
  }
  if (auto* calendar = dynamic_cast<const UNCalendarNotificationTrigger*>(trigger)) {
    std::string why;
    // componentsInRange() writes its reason into why, and that text becomes the end of the error
    // message.
    if (!Calendar::componentsInRange(calendar->dateComponents(), &why)) {
      return makeUNError(
          UNErrorCodeNotificationInvalidNoDate,
          format("Invalid date components for request %@: %@", request.identifier(), why));
    }
  }
  return nullptr;
}

ErrorPtr badgeCountRefusal(std::int64_t count) {
  if (count >= 0) return nullptr;
  return makeUNError(UNErrorCodeBadgeInputInvalid,
                     format("Invalid badge count %@: it must not be negative", count));
}

std::optional<std::int64_t> integerOf(const Value& value) {
  // Integers pass as they are. A real such as 3.0 gives 3, while 3.5, NaN or 1e19 give nullopt.
  if (value.isInteger()) return value.int64Value();
  if (!value.isReal()) return std::nullopt;
  const double d = value.doubleValue();
  // 2^63 itself is past the range; -2^63 is its first value.
  if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 ||
      d < -9223372036854775808.0) {
    return std::nullopt;
  }
  // The range test above is what keeps this cast defined.
  return static_cast<std::int64_t>(d);
}

std::optional<double> finiteNumberOf(const Value& value) {
  // Booleans are turned away even where the Value counts them as numbers, so a stored true never
  // reads as 1.
  if (!value.isNumber() || value.isBoolean() || !std::isfinite(value.doubleValue())) {
    return std::nullopt;
  }
  return value.doubleValue();
}

}  // namespace platform::un_rules
