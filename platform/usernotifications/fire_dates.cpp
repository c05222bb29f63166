/*
 * Computes when a notification request is delivered, based on its kind of trigger. Time-interval
 * triggers are handled by arithmetic on the interval, calendar triggers by asking the trigger for
 * its next match, and requests with no trigger or a push trigger count as due at once. first gives
 * the initial date, following the next repeat after a given date, and latestDue the newest repeat
 * at or before now. sameWallTime moves a date between two zones while keeping its wall-clock
 * reading. Every function finds the trigger type with dynamic_cast on each call and keeps no
 * state.
 */
#include "platform/usernotifications/fire_dates.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/calendar.h"

namespace platform::fire_dates {
namespace {

const UNCalendarNotificationTrigger* calendarTrigger(const UNNotificationRequest& request) {
  // Returns null when the request has no trigger or another kind.
  return dynamic_cast<const UNCalendarNotificationTrigger*>(request.trigger().get());
}

const UNTimeIntervalNotificationTrigger* intervalTrigger(const UNNotificationRequest& request) {
  return dynamic_cast<const UNTimeIntervalNotificationTrigger*>(request.trigger().get());
}

// The last match at or before `now` of a calendar trigger that matched at
// `due`. Looks back over windows that double, so that a century of hourly
// occurrences costs a few dozen calendar searches, not a million.
double latestCalendarMatch(const UNCalendarNotificationTrigger& trigger, double due, double now) {
  double latest = due;
  // Tries windows of 1, 2, 4, … seconds before now and stops once a window reaches back to the
  // known match; with now − due = 10, it tries windows 1, 2, 4 and 8.
  for (double window = 1; now - window > latest; window *= 2) {
    // A match after the window's start that is not after now lies inside the window, and it is a
    // later match than any from a wider window.
    const std::optional<double> match = trigger.nextTriggerDateAfter(now - window);
    if (match && *match <= now) {
      latest = *match;
      break;
    }
  }
  // Few matches remain between the one found and now: the window before
  // held none.
  while (auto next = trigger.nextTriggerDateAfter(latest)) {
    if (*next > now) break;
    latest = *next;
  }
  return latest;
}

}  // namespace

bool followsWallClock(const UNNotificationRequest& request) {
  const auto* calendar = calendarTrigger(request);
  return calendar && !calendar->dateComponents().timeZone;
}

bool isImmediate(const UNNotificationRequest& request) {
  const UNNotificationTrigger* trigger = request.trigger().get();
  return !trigger || dynamic_cast<const UNPushNotificationTrigger*>(trigger);
}

std::optional<double> first(const UNNotificationRequest& request, double now) {
  // An interval trigger fires one interval after now; a calendar trigger at its next match, which
  // may be nullopt; any other request, or one with no trigger, fires at now.
  if (auto* interval = intervalTrigger(request)) return now + interval->timeInterval();
  if (auto* calendar = calendarTrigger(request)) return calendar->nextTriggerDateAfter(now);
  return now;
}

std::optional<double> following(const UNNotificationRequest& request, double fireDate,
                                double date) {
  const UNNotificationTrigger* trigger = request.trigger().get();
  if (!trigger || !trigger->repeats()) return std::nullopt;
  if (auto* interval = intervalTrigger(request)) {
    const double step = interval->timeInterval();
    // The smallest whole number of steps that lands strictly after date, and at least one. With
    // fireDate 100 and step 60: date 250 gives 3 steps, so 280; date 100 gives 160; date 50 gives
    // floor(−50/60) + 1 = 0, raised to 1, so 160.
    const double steps = std::max(1.0, std::floor((date - fireDate) / step) + 1);
    return fireDate + steps * step;
  }
  if (auto* calendar = calendarTrigger(request)) return calendar->nextTriggerDateAfter(date);
  return std::nullopt;
}

double latestDue(const UNNotificationRequest& request, double fireDate, double now) {
  const UNNotificationTrigger* trigger = request.trigger().get();
  // A one-shot request, or one not yet due, keeps its own date.
  if (!trigger || !trigger->repeats() || now <= fireDate) return fireDate;
  if (auto* interval = intervalTrigger(request)) {
    const double step = interval->timeInterval();
    // Rounds the elapsed time down to whole steps: with fireDate 100, step 60 and now 250 this
    // gives 100 + 2·60 = 220.
    return fireDate + std::floor((now - fireDate) / step) * step;
  }
  if (auto* calendar = calendarTrigger(request))
    return latestCalendarMatch(*calendar, fireDate, now);
  return fireDate;
}

double sameWallTime(double date, const std::string& fromZone, const std::string& toZone) {
  // The same zone, or a non-finite date, needs no conversion.
  if (fromZone == toZone || !std::isfinite(date)) return date;
  const DateComponents wall = Calendar(fromZone).components(date);
  // Without a year the wall time cannot be matched, so the date is kept.
  if (!wall.year) return date;
  // Matches only the wall-clock fields, with no zone, so the search in toZone reads them as local
  // time there.
  const DateComponents match{.year = wall.year,
                             .month = wall.month,
                             .day = wall.day,
                             .hour = wall.hour,
                             .minute = wall.minute,
                             .second = wall.second};
  // Zones lie at most 26 hours apart; three days back covers any pair.
  constexpr double kSearchBack = 3 * 86400.0;
  // Searches forward from three days before, so the first match found is the one nearest to the
  // original wall time.
  const std::optional<double> moved = Calendar(toZone).nextDateAfter(date - kSearchBack, match);
  if (!moved) return date;
  // Adds back the fraction of a second the whole-second match dropped: a date of 1000.25 adds 0.25
  // to the match.
  return *moved + (date - std::floor(date));
}

}  // namespace platform::fire_dates
