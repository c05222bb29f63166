#include "platform/foundation/calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cfloat>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/environment.h"

namespace platform {
namespace {

// About 318,000 years either side of 1970. ICU itself reaches further, but some
// of its field arithmetic is 32-bit, and staying well inside keeps every sum
// below from wrapping.
constexpr double kMaxAbsSeconds = 1e13;
constexpr std::int64_t kSearchYears = 1000;

bool inRange(double seconds) {
  return std::isfinite(seconds) && std::fabs(seconds) <= kMaxAbsSeconds;
}

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::getUS(), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setGregorianChange(-DBL_MAX, status);  // proleptic: no Julian era
  if (U_FAILURE(status)) return nullptr;
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

// Building an ICU calendar costs far more than one step of arithmetic, and a
// rolling trigger's catch-up takes one step per elapsed period: every thread
// keeps one calendar per zone. Zones are never freed (see zoneFor), so their
// addresses are stable keys. Each use sets the time, or clears the fields,
// before reading, so nothing carries over but the options reset here.
//
// Setting the time costs as much as a step again (ICU recomputes every field
// from it), and a walk adds to the date the previous addition answered. So
// the slot remembers the time its last addition left the calendar at; an
// addition from exactly that time goes on without setting it, which gives the
// same result, since ICU derives the fields from the time either way.
struct CachedCalendar {
  std::unique_ptr<icu::GregorianCalendar> calendar;
  // Milliseconds; NaN when anything but an addition used the calendar last.
  double addedTo = std::nan("");
};

CachedCalendar* cachedCalendar(const icu::TimeZone& zone) {
  thread_local std::map<const icu::TimeZone*, CachedCalendar> cache;
  CachedCalendar& slot = cache[&zone];
  if (!slot.calendar) slot.calendar = makeCalendar(zone);
  if (!slot.calendar) return nullptr;
  slot.calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  return &slot;
}

// The cached calendar for a use other than addition.
icu::GregorianCalendar* cachedCalendarForFields(const icu::TimeZone& zone) {
  CachedCalendar* slot = cachedCalendar(zone);
  if (!slot) return nullptr;
  slot->addedTo = std::nan("");
  return slot->calendar.get();
}

// Proleptic Gregorian day numbers (days since 1970-01-01), so the search below
// can walk candidate days and their weekdays without asking ICU about each one.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t yearOfEra = year - era * 400;
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDay {
  std::int64_t year, month, day;
};

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// 1 = Sunday; 1970-01-01 was a Thursday.
std::int64_t weekdayOfDays(std::int64_t days) {
  std::int64_t fromThursday = ((days % 7) + 7) % 7;
  return (fromThursday + 4) % 7 + 1;
}

bool within(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
  return !value || (*value >= low && *value <= high);
}

// The calendar fields of a nextDateAfter() query once the unset units have
// been resolved: nullopt means free.
struct Pattern {
  std::optional<std::int64_t> year, month, day, weekday, hour, minute;
  std::int64_t second = 0;
};

struct FieldRange {
  const char* name;
  std::optional<std::int64_t> DateComponents::*field;
  std::int64_t low, high;
};

constexpr FieldRange kFieldRanges[] = {
    {"month", &DateComponents::month, 1, 12},    {"day", &DateComponents::day, 1, 31},
    {"weekday", &DateComponents::weekday, 1, 7}, {"hour", &DateComponents::hour, 0, 23},
    {"minute", &DateComponents::minute, 0, 59},  {"second", &DateComponents::second, 0, 59},
};

std::optional<Pattern> resolvePattern(const DateComponents& matching) {
  if (!Calendar::componentsInRange(matching)) return std::nullopt;
  // Levels from the largest unit down: year, month, day, hour, minute, second.
  const bool set[] = {matching.year.has_value(),        matching.month.has_value(),
                      matching.day || matching.weekday, matching.hour.has_value(),
                      matching.minute.has_value(),      matching.second.has_value()};
  int largest = 0;
  while (largest < 6 && !set[largest]) ++largest;
  if (largest == 6) return std::nullopt;

  auto resolve = [&](const std::optional<std::int64_t>& value, int level,
                     std::int64_t minimum) -> std::optional<std::int64_t> {
    if (value || level < largest) return value;
    return minimum;
  };
  Pattern pattern;
  pattern.year = matching.year;
  pattern.month = resolve(matching.month, 1, 1);
  pattern.weekday = matching.weekday;
  pattern.day = matching.weekday ? matching.day : resolve(matching.day, 2, 1);
  pattern.hour = resolve(matching.hour, 3, 0);
  pattern.minute = resolve(matching.minute, 4, 0);
  pattern.second = matching.second.value_or(0);
  return pattern;
}

// The instant of a wall-clock time on a day, the first of two when the time is
// repeated. A skipped time gives the first instant after the gap, with
// `existed` false.
struct WallInstant {
  double seconds;
  bool existed;
};

std::optional<WallInstant> instantOf(icu::Calendar& calendar, const CivilDay& day,
                                     std::int64_t hour, std::int64_t minute, std::int64_t second) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(day.year));
  calendar.set(UCAL_MONTH, static_cast<int32_t>(day.month - 1));
  calendar.set(UCAL_DATE, static_cast<int32_t>(day.day));
  calendar.set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(hour));
  calendar.set(UCAL_MINUTE, static_cast<int32_t>(minute));
  calendar.set(UCAL_SECOND, static_cast<int32_t>(second));
  UDate millis = calendar.getTime(status);
  bool existed = calendar.get(UCAL_DATE, status) == day.day &&
                 calendar.get(UCAL_HOUR_OF_DAY, status) == hour &&
                 calendar.get(UCAL_MINUTE, status) == minute &&
                 calendar.get(UCAL_SECOND, status) == second;
  if (U_FAILURE(status)) return std::nullopt;
  return WallInstant{millis / 1000.0, existed};
}

// The earliest matching time on `day` strictly after `date`.
//
// instantOf() is non-decreasing in wall-clock time: a repeated time maps to its
// first occurrence and a skipped one to the end of its gap. So the candidates
// of a day, taken in wall-clock order, can be bisected for the first one after
// `date`, which keeps a free-hour pattern to a dozen ICU calls a day.
std::optional<double> firstMatchOnDay(icu::Calendar& calendar, const Pattern& pattern,
                                      const CivilDay& day, double date) {
  const std::int64_t firstHour = pattern.hour.value_or(0);
  const std::int64_t firstMinute = pattern.minute.value_or(0);
  const std::int64_t minutes = pattern.minute ? 1 : 60;
  const std::int64_t count = (pattern.hour ? 1 : 24) * minutes;
  auto candidate = [&](std::int64_t index) {
    return instantOf(calendar, day, firstHour + index / minutes, firstMinute + index % minutes,
                     pattern.second);
  };
  std::int64_t low = 0;
  std::int64_t high = count;
  while (low < high) {
    std::int64_t middle = low + (high - low) / 2;
    auto instant = candidate(middle);
    if (!instant) return std::nullopt;
    if (instant->seconds > date) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  for (std::int64_t index = low; index < count; ++index) {
    auto instant = candidate(index);
    if (!instant) return std::nullopt;
    if (!instant->existed && !pattern.hour) continue;
    return instant->seconds;
  }
  return std::nullopt;
}

}  // namespace

struct Calendar::Zone {
  std::unique_ptr<icu::TimeZone> icuZone;
};

// ICU builds a zone from resource data; a copy of a built one is far cheaper.
std::shared_ptr<const Calendar::Zone> Calendar::zoneFor(const std::string& id) {
  static auto* mutex = new std::mutex;
  static auto* cache = new std::map<std::string, std::shared_ptr<const Calendar::Zone>>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = cache->find(id);
  if (found != cache->end()) return found->second;
  auto zone = std::make_shared<Calendar::Zone>();
  zone->icuZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
  if (!zone->icuZone) zone->icuZone.reset(icu::TimeZone::getGMT()->clone());
  cache->emplace(id, zone);
  return zone;
}

Calendar Calendar::current() { return Calendar(environment::timeZone()); }

Calendar::Calendar(const std::string& timeZoneId)
    : timeZoneId_(timeZoneId), zone_(zoneFor(timeZoneId)) {}

std::optional<double> Calendar::dateByAddingComponents(const DateComponents& components,
                                                       double date) const {
  if (!inRange(date)) return std::nullopt;
  const double whole = std::floor(date);
  const double fraction = date - whole;
  double result = whole;

  // Past these no sum can stay inside kMaxAbsSeconds, and ICU's 32-bit field
  // arithmetic stays clear of overflow below them.
  const std::pair<UCalendarDateFields, std::optional<std::int64_t>> wallClockUnits[] = {
      {UCAL_YEAR, components.year},
      {UCAL_MONTH, components.month},
      {UCAL_WEEK_OF_YEAR, components.weekOfYear},
      {UCAL_DATE, components.day}};
  constexpr std::int64_t kMaxAmount[] = {1'000'000, 12'000'000, 52'000'000, 365'000'000};
  bool anyWallClock = false;
  for (std::size_t i = 0; i < std::size(wallClockUnits); ++i) {
    const auto& amount = wallClockUnits[i].second;
    if (!amount || *amount == 0) continue;
    if (*amount > kMaxAmount[i] || *amount < -kMaxAmount[i]) return std::nullopt;
    anyWallClock = true;
  }
  if (anyWallClock) {
    CachedCalendar* slot = cachedCalendar(*zone_->icuZone);
    if (!slot) return std::nullopt;
    icu::GregorianCalendar* calendar = slot->calendar.get();
    UErrorCode status = U_ZERO_ERROR;
    const double startMillis = whole * 1000.0;
    if (!(slot->addedTo == startMillis)) calendar->setTime(startMillis, status);
    slot->addedTo = std::nan("");
    for (const auto& [field, amount] : wallClockUnits) {
      if (amount && *amount != 0) calendar->add(field, static_cast<int32_t>(*amount), status);
    }
    UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    slot->addedTo = millis;
    result = millis / 1000.0;
    if (!inRange(result)) return std::nullopt;
  }

  // Absolute time: plain arithmetic, in doubles so that no amount wraps.
  result += static_cast<double>(components.hour.value_or(0)) * 3600.0 +
            static_cast<double>(components.minute.value_or(0)) * 60.0 +
            static_cast<double>(components.second.value_or(0));
  if (!inRange(result)) return std::nullopt;
  return result + fraction;
}

std::optional<double> Calendar::dateByAddingUnit(Unit unit, std::int64_t amount,
                                                 double date) const {
  DateComponents components;
  switch (unit) {
    case Unit::Year:
      components.year = amount;
      break;
    case Unit::Month:
      components.month = amount;
      break;
    case Unit::WeekOfYear:
      components.weekOfYear = amount;
      break;
    case Unit::Day:
      components.day = amount;
      break;
    case Unit::Hour:
      components.hour = amount;
      break;
    case Unit::Minute:
      components.minute = amount;
      break;
    case Unit::Second:
      components.second = amount;
      break;
  }
  return dateByAddingComponents(components, date);
}

DateComponents Calendar::components(double date) const {
  DateComponents result;
  if (!inRange(date)) return result;
  icu::GregorianCalendar* calendar = cachedCalendarForFields(*zone_->icuZone);
  if (!calendar) return result;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(std::floor(date) * 1000.0, status);
  auto field = [&](UCalendarDateFields f) -> std::int64_t { return calendar->get(f, status); };
  DateComponents fields;
  fields.year = field(UCAL_EXTENDED_YEAR);
  fields.month = field(UCAL_MONTH) + 1;
  fields.day = field(UCAL_DATE);
  fields.hour = field(UCAL_HOUR_OF_DAY);
  fields.minute = field(UCAL_MINUTE);
  fields.second = field(UCAL_SECOND);
  fields.weekday = field(UCAL_DAY_OF_WEEK);
  if (U_FAILURE(status)) return result;
  return fields;
}

std::optional<std::int64_t> Calendar::secondsFromGMT(double date) const {
  if (!inRange(date)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t rawOffset = 0;
  int32_t dstOffset = 0;
  zone_->icuZone->getOffset(std::floor(date) * 1000.0, false, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) return std::nullopt;
  return (static_cast<std::int64_t>(rawOffset) + dstOffset) / 1000;
}

bool Calendar::componentsInRange(const DateComponents& components, std::string* why) {
  for (const FieldRange& range : kFieldRanges) {
    const std::optional<std::int64_t>& value = components.*range.field;
    if (within(value, range.low, range.high)) continue;
    if (why) {
      *why = std::string(range.name) + " " + std::to_string(*value) + " is not in " +
             std::to_string(range.low) + "..." + std::to_string(range.high);
    }
    return false;
  }
  return true;
}

std::optional<double> Calendar::nextDateAfter(double date, const DateComponents& matching) const {
  if (!inRange(date)) return std::nullopt;
  auto pattern = resolvePattern(matching);
  if (!pattern) return std::nullopt;
  DateComponents now = components(date);
  if (!now.year) return std::nullopt;
  icu::GregorianCalendar* calendar = cachedCalendarForFields(*zone_->icuZone);
  if (!calendar) return std::nullopt;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);

  // With wall-clock times mapping to instants in order (see firstMatchOnDay),
  // no time on an earlier local day can come after `date`.
  const CivilDay start{*now.year, *now.month, *now.day};
  std::int64_t firstYear = start.year;
  std::int64_t lastYear = start.year + kSearchYears;
  if (pattern->year) {
    if (*pattern->year < firstYear || *pattern->year > lastYear) return std::nullopt;
    firstYear = lastYear = *pattern->year;
  }
  for (std::int64_t year = firstYear; year <= lastYear; ++year) {
    const bool startYear = year == start.year;
    for (std::int64_t month = startYear ? start.month : 1; month <= 12; ++month) {
      if (pattern->month && month != *pattern->month) continue;
      std::int64_t firstDay = startYear && month == start.month ? start.day : 1;
      std::int64_t lastDay = daysInMonth(year, month);
      if (pattern->day) {
        if (*pattern->day < firstDay || *pattern->day > lastDay) continue;
        firstDay = lastDay = *pattern->day;
      }
      for (std::int64_t day = firstDay; day <= lastDay; ++day) {
        if (pattern->weekday &&
            weekdayOfDays(daysFromCivil(year, month, day)) != *pattern->weekday) {
          continue;
        }
        if (auto found = firstMatchOnDay(*calendar, *pattern, {year, month, day}, date)) {
          return inRange(*found) ? found : std::nullopt;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace platform
