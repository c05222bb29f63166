/*
 * Makes triggers and computes when each would next fire. The time is read from now(), so results
 * depend on the moment of the call. Push triggers have no date.
 */
#include "platform/usernotifications/notification_trigger.h"

#include <cmath>

#include "platform/foundation/environment.h"

namespace platform {

std::shared_ptr<const UNCalendarNotificationTrigger>
UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(DateComponents dateComponents,
                                                                 bool repeats) {
  return std::make_shared<const UNCalendarNotificationTrigger>(std::move(dateComponents), repeats);
}

std::optional<double> UNCalendarNotificationTrigger::nextTriggerDate() const {
  return nextTriggerDateAfter(now());
}

std::optional<double> UNCalendarNotificationTrigger::nextTriggerDateAfter(double date) const {
  // Components that carry a time zone are matched in that zone; otherwise they are matched in the
  // device's current calendar at the time of the call.
  const Calendar calendar =
      dateComponents_.timeZone ? Calendar(*dateComponents_.timeZone) : Calendar::current();
  return calendar.nextDateAfter(date, dateComponents_);
}

std::shared_ptr<const UNTimeIntervalNotificationTrigger>
UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(double timeInterval, bool repeats) {
  return std::make_shared<const UNTimeIntervalNotificationTrigger>(timeInterval, repeats);
}

std::optional<double> UNTimeIntervalNotificationTrigger::nextTriggerDate() const {
  // Returns no date for a NaN or infinite interval, for zero or a negative interval, and for a
  // repeating interval under 60 seconds. For example, 30 non-repeating gives now + 30, while 30
  // repeating gives nullopt.
  if (!std::isfinite(timeInterval_) || timeInterval_ <= 0 || (repeats() && timeInterval_ < 60)) {
    return std::nullopt;
  }
  return now() + timeInterval_;
}

std::shared_ptr<const UNPushNotificationTrigger> UNPushNotificationTrigger::trigger() {
  return std::make_shared<const UNPushNotificationTrigger>();
}

}  // namespace platform
