// The system reading of trigger dictionaries, for the triggers that the
// rolling scheduler does not serve: a calendar trigger for a timestamp
// trigger ("type" 0), a repeating time-interval trigger for an interval
// trigger ("type" 1).
//
// Lenient where the rolling reading is strict: "type", "timestamp",
// "repeatFrequency" and "interval" take the integer or floating-point value of
// whatever number or numeric string is stored ("12abc" reads as 12, "abc" as
// 0), and an absent field reads as 0. "timestamp" is cut toward zero to whole
// seconds; "repeatInterval" is not read. A field holding anything else (null,
// an array, a dictionary, data, a date), a trigger that is not a dictionary,
// and a timestamp outside the calendar's range are refused: one log line and
// no trigger.
//
// Threads: any; the calendar is the current one at the time of the call.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_trigger.h"

namespace ChimelyCoreUtil {

using platform::Value;

// The reading that "type" chooses; null (logged) for an unknown type.
platform::UNNotificationTriggerPtr triggerFromDictionary(const Value& trigger);

// Matches the timestamp's units for "repeatFrequency" -1 (year to second,
// once), 0 (minute and second, hourly), 1 (hour to second, daily) or
// 2 (weekday and hour to second, weekly); null (logged) for any other.
std::shared_ptr<const platform::UNCalendarNotificationTrigger> timestampTriggerFromDictionary(
    const Value& trigger);

// "interval" in "timeUnit"s ("SECONDS", "MINUTES", "HOURS", "DAYS", exactly);
// null (logged) for any other unit.
std::shared_ptr<const platform::UNTimeIntervalNotificationTrigger> intervalTriggerFromDictionary(
    const Value& trigger);

}  // namespace ChimelyCoreUtil
