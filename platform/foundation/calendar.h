// Calendar: the platform's Gregorian calendar arithmetic on dates, built on
// ICU.
//
// Dates are seconds since 1970 (double). A Calendar is Gregorian in one time
// zone; current() takes the device's zone at the moment of the call, so a
// Calendar made before a zone change keeps the old zone. Years are
// astronomical (year 0 is 1 BC) and the Gregorian rules run back without a
// Julian cut-over, which keeps weekday and day arithmetic uniform.
//
// Adding components works the way the platform does it, largest unit first:
// - years, months, weeks and days move the wall-clock date and keep the
//   wall-clock time, so across a daylight-saving change a day can be 23 or 25
//   hours; a month end is clamped (Jan 31 + 1 month = Feb 29 in 2024);
// - a wall-clock time that a spring-forward gap skips lands after the gap by
//   the same distance (02:30 on the day clocks go from 02:00 to 03:00 becomes
//   03:30); a repeated fall-back time means its first occurrence;
// - hours, minutes and seconds are absolute time.
// The sub-second part of a date is carried through every operation unchanged.
//
// Threads: a Calendar is an immutable value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Calendar fields; an unset field takes no part. weekday counts 1 = Sunday ..
// 7 = Saturday. The explicit initializers let callers name only the fields they
// set ({.hour = 7}) without missing-initializer warnings.
//
// timeZone, an Olson id, says in which zone the fields are meant. Calendar's
// own arithmetic ignores it (a Calendar has its zone); a calendar trigger
// whose components carry one matches in that zone, so its fields name a fixed
// instant, while one without follows the device's wall clock.
struct DateComponents {
  std::optional<std::int64_t> year = std::nullopt;
  std::optional<std::int64_t> month = std::nullopt;  // 1..12
  std::optional<std::int64_t> day = std::nullopt;
  std::optional<std::int64_t> hour = std::nullopt;
  std::optional<std::int64_t> minute = std::nullopt;
  std::optional<std::int64_t> second = std::nullopt;
  std::optional<std::int64_t> weekday = std::nullopt;
  std::optional<std::int64_t> weekOfYear = std::nullopt;
  std::optional<std::string> timeZone = std::nullopt;

  bool operator==(const DateComponents&) const = default;
};

class Calendar {
 public:
  enum class Unit { Year, Month, WeekOfYear, Day, Hour, Minute, Second };

  // Gregorian in the device's time zone (environment::timeZone()) now.
  static Calendar current();

  // Gregorian in the Olson zone `timeZoneId`; an unknown id behaves as UTC.
  explicit Calendar(const std::string& timeZoneId);

  const std::string& timeZoneId() const { return timeZoneId_; }

  // `date` moved by every set unit among year, month, weekOfYear (7 days of
  // wall clock), day, hour, minute and second (weekday is ignored). nullopt
  // when an amount or the result leaves the calendar's range.
  std::optional<double> dateByAddingComponents(const DateComponents& components, double date) const;
  std::optional<double> dateByAddingUnit(Unit unit, std::int64_t amount, double date) const;

  // Year, month, day, hour, minute, second and weekday of `date` in this
  // calendar's zone, all set (none set when `date` is not finite or out of
  // range). The time zone is not set.
  DateComponents components(double date) const;

  // The zone's offset from UTC at `date`, daylight saving included, in
  // seconds east; nullopt when `date` is not finite or out of range.
  std::optional<std::int64_t> secondsFromGMT(double date) const;

  // The first date strictly after `date` whose year, month, day, hour, minute,
  // second and weekday equal every one that `matching` sets (weekOfYear is
  // ignored). Unset units smaller than the largest set one take their minimum
  // (the day of month stays free when weekday is set): {hour: 7} is the next
  // 07:00:00, {day: 31} the next 31st at midnight. A matched wall time that a
  // spring-forward gap skips gives the first moment after the gap when the
  // hour is fixed, and is passed over when the hour is free (the next hour
  // matches anyway); a repeated fall-back time counts once, at its first
  // occurrence. nullopt when nothing is set, a value is out of range, or no
  // date matches within 1000 years (such as Feb 30).
  std::optional<double> nextDateAfter(double date, const DateComponents& matching) const;

  // Whether every field that `components` sets lies in the range
  // nextDateAfter() takes (month 1...12, day 1...31, weekday 1...7, hour
  // 0...23, minute and second 0...59; year and weekOfYear any); *why names
  // the first that does not.
  static bool componentsInRange(const DateComponents& components, std::string* why = nullptr);

 private:
  struct Zone;  // the ICU zone, kept out of this header
  static std::shared_ptr<const Zone> zoneFor(const std::string& id);

  std::string timeZoneId_;
  std::shared_ptr<const Zone> zone_;
};

}  // namespace platform
