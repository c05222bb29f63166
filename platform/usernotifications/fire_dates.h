// When the centre delivers a request: its first date, the occurrence after
// one, the latest one that fell due while nobody looked, and where a
// wall-clock date lands when the device's time zone changes. Used by the
// centre only.
//
// Threads: pure functions of their arguments and the device's time zone; any
// thread.
#pragma once

#include <optional>
#include <string>

#include "platform/usernotifications/notification_request.h"

namespace platform::fire_dates {

// Whether the request's dates follow the device's wall clock: a calendar
// trigger whose components name no time zone of their own. One that names a
// zone keeps its absolute dates when the device's zone changes.
bool followsWallClock(const UNNotificationRequest& request);

// Whether the request is delivered as soon as it is added (no trigger, or a
// push trigger).
bool isImmediate(const UNNotificationRequest& request);

// The first date of a request added at `now`; nullopt when it never fires.
std::optional<double> first(const UNNotificationRequest& request, double now);

// The first occurrence of a repeating request strictly after `date`, given
// that `fireDate` was one; nullopt for a one-shot request.
std::optional<double> following(const UNNotificationRequest& request, double fireDate, double date);

// The latest occurrence at or before `now` of a request that fell due at
// `fireDate` (at or before `now`); `fireDate` itself for a one-shot request.
double latestDue(const UNNotificationRequest& request, double fireDate, double now);

// The moment in `toZone` whose wall-clock time is that of `date` in
// `fromZone` (the same fraction of a second); a time that a spring-forward
// gap skips in `toZone` lands just after the gap.
double sameWallTime(double date, const std::string& fromZone, const std::string& toZone);

}  // namespace platform::fire_dates
