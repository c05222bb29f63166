/*
 * Checks Calendar's date arithmetic and component reading against expected instants, in seconds
 * since 1970, built with timegm at fixed offsets, mostly in New York, which SetUp makes the device
 * zone. Adding components follows the wall clock for years, months, weeks and days, clamping month
 * ends and moving across daylight-saving gaps, while hours, minutes and seconds add elapsed time;
 * chained additions must match fresh ones. nextDateAfter finds the first instant strictly after a
 * date whose fields match, and the operations are expected to return no value, or empty
 * components, for NaN input and for results out of range.
 */
#include "platform/foundation/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"

namespace platform {

// Readable failures; internal so that no other test's printer clashes.
[[maybe_unused]] static void PrintTo(const DateComponents& c, std::ostream* os) {
  // Prints only the fields that are set, so {.hour = 7} shows as { hour=7 }.
  auto field = [&](const char* name, const std::optional<std::int64_t>& value) {
    if (value) *os << name << "=" << *value << " ";
  };
  *os << "{ ";
  field("year", c.year);
  field("month", c.month);
  field("day", c.day);
  field("hour", c.hour);
  field("minute", c.minute);
  field("second", c.second);
  field("weekday", c.weekday);
  field("weekOfYear", c.weekOfYear);
  *os << "}";
}

namespace {

// Offsets from UTC in hours for New York in winter and summer time; kHour and kDay are in seconds.
constexpr int kEST = -5;
constexpr int kEDT = -4;
constexpr double kHour = 3600;
constexpr double kDay = 86400;

// Seconds since 1970 of a wall-clock time at a fixed offset from UTC.
double at(int year, int month, int day, int hour, int minute, int second, int offsetHours) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, and subtracting the offset turns that into the instant:
  // at(1970, 1, 1, 0, 0, 0, kEST) is 0 + 5 * 3600 = 18000.
  return static_cast<double>(timegm(&tm)) - offsetHours * kHour;
}

// Fills the six clock fields and weekday, leaving weekOfYear unset; the cases use 1 for Sunday up
// to 7 for Saturday, so 1970-01-01, a Thursday, is 5.
DateComponents fields(int year, int month, int day, int hour, int minute, int second, int weekday) {
  return {.year = year,
          .month = month,
          .day = day,
          .hour = hour,
          .minute = minute,
          .second = second,
          .weekday = weekday};
}

class CalendarTest : public ::testing::Test {
 protected:
  // Sets the device zone before each test, so Calendar::current() is New York unless a test
  // changes it.
  void SetUp() override { environment::setTimeZone("America/New_York"); }
};

struct AddCase {
  const char* name;
  double start;
  DateComponents add;
  double expected;
};

TEST_F(CalendarTest, AddingComponentsFollowsTheWallClock) {
  // Larger units are applied first and the day of month clamps: January 30 plus one month and one
  // day is February 29 plus one day, March 1. A wall time in the spring gap moves forward by the
  // gap's length, 02:30 to 03:30, a repeated wall time is taken at its first occurrence, and hours
  // add elapsed seconds, so March 9 12:00 EST plus a day and 24 hours is March 11 12:00 EDT.
  const AddCase cases[] = {
      {"month end clamps",
       at(2024, 1, 31, 10, 0, 0, kEST),
       {.month = 1},
       at(2024, 2, 29, 10, 0, 0, kEST)},
      {"two months at once do not clamp",
       at(2024, 1, 31, 10, 0, 0, kEST),
       {.month = 2},
       at(2024, 3, 31, 10, 0, 0, kEDT)},
      {"backwards month clamps",
       at(2024, 3, 31, 10, 0, 0, kEDT),
       {.month = -1},
       at(2024, 2, 29, 10, 0, 0, kEST)},
      {"leap day plus a year",
       at(2024, 2, 29, 0, 0, 0, kEST),
       {.year = 1},
       at(2025, 2, 28, 0, 0, 0, kEST)},
      {"month before day",
       at(2024, 1, 30, 0, 0, 0, kEST),
       {.month = 1, .day = 1},
       at(2024, 3, 1, 0, 0, 0, kEST)},
      {"spring-forward gap lands after it",
       at(2024, 3, 9, 2, 30, 0, kEST),
       {.day = 1},
       at(2024, 3, 10, 3, 30, 0, kEDT)},
      {"day after the gap keeps 03:30",
       at(2024, 3, 10, 3, 30, 0, kEDT),
       {.day = 1},
       at(2024, 3, 11, 3, 30, 0, kEDT)},
      {"month into the gap",
       at(2024, 2, 10, 2, 30, 0, kEST),
       {.month = 1},
       at(2024, 3, 10, 3, 30, 0, kEDT)},
      {"fall-back day is 25 hours",
       at(2024, 11, 2, 12, 0, 0, kEDT),
       {.day = 1},
       at(2024, 11, 3, 12, 0, 0, kEST)},
      {"repeated time is its first occurrence",
       at(2024, 11, 2, 1, 30, 0, kEDT),
       {.day = 1},
       at(2024, 11, 3, 1, 30, 0, kEDT)},
      {"week across spring forward",
       at(2024, 3, 5, 9, 0, 0, kEST),
       {.weekOfYear = 1},
       at(2024, 3, 12, 9, 0, 0, kEDT)},
      {"weeks across the year end",
       at(2024, 12, 25, 9, 0, 0, kEST),
       {.weekOfYear = 2},
       at(2025, 1, 8, 9, 0, 0, kEST)},
      {"hour is absolute across spring forward",
       at(2024, 3, 10, 1, 30, 0, kEST),
       {.hour = 1},
       at(2024, 3, 10, 3, 30, 0, kEDT)},
      {"hours are absolute across fall back",
       at(2024, 11, 3, 0, 30, 0, kEDT),
       {.hour = 2},
       at(2024, 11, 3, 1, 30, 0, kEST)},
      {"minutes and seconds",
       at(2024, 5, 1, 23, 59, 0, kEDT),
       {.minute = 1, .second = 30},
       at(2024, 5, 2, 0, 0, 30, kEDT)},
      {"day then absolute hours",
       at(2024, 3, 9, 12, 0, 0, kEST),
       {.day = 1, .hour = 24},
       at(2024, 3, 11, 12, 0, 0, kEDT)},
  };
  const Calendar calendar = Calendar::current();
  for (const auto& c : cases) {
    auto result = calendar.dateByAddingComponents(c.add, c.start);
    ASSERT_TRUE(result.has_value()) << c.name;
    // Exact equality is used, so the message gives the miss in seconds, such as 3600 for a
    // daylight-saving hour.
    EXPECT_EQ(*result, c.expected) << c.name << ": off by " << (*result - c.expected) << " s";
  }
}

TEST_F(CalendarTest, MonthClampIsCarriedForwardStepByStep) {
  const Calendar calendar = Calendar::current();
  auto february =
      calendar.dateByAddingUnit(Calendar::Unit::Month, 1, at(2024, 1, 31, 8, 0, 0, kEST));
  ASSERT_TRUE(february);
  EXPECT_EQ(*february, at(2024, 2, 29, 8, 0, 0, kEST));
  // The clamp is not remembered: adding a month to February 29 gives March 29, not March 31 as two
  // months from January 31 would.
  auto march = calendar.dateByAddingUnit(Calendar::Unit::Month, 1, *february);
  ASSERT_TRUE(march);
  EXPECT_EQ(*march, at(2024, 3, 29, 8, 0, 0, kEDT));
}

// A walk adds to the date the previous addition answered, and the calendar
// then goes on from where it stands; every step must land where a fresh
// addition from that date lands (clamped month ends, skipped and repeated
// wall times, weeks, and another zone's calendar between the steps).
TEST_F(CalendarTest, StepsFromTheLastAnswerAgreeWithFreshAdditions) {
  const Calendar newYork = Calendar::current();
  // Used between fresh additions so that use of another zone's calendar cannot change New York's
  // answers.
  const Calendar tokyo("Asia/Tokyo");
  const struct {
    Calendar::Unit unit;
    std::int64_t amount;
    double start;
  } walks[] = {
      {Calendar::Unit::Month, 1, at(2023, 10, 31, 2, 30, 0, kEDT)},
      {Calendar::Unit::Day, 1, at(2024, 3, 1, 2, 30, 0, kEST)},
      {Calendar::Unit::Day, 3, at(2024, 10, 20, 1, 30, 0, kEDT) + 0.25},
      {Calendar::Unit::WeekOfYear, 1, at(2024, 2, 25, 2, 30, 0, kEST)},
      {Calendar::Unit::Year, 1, at(2024, 2, 29, 12, 0, 0, kEST)},
  };
  // Forty steps carry the month walk through clamped month ends and the day walks across the
  // spring and fall changes.
  constexpr int kSteps = 40;
  for (const auto& walk : walks) {
    SCOPED_TRACE(static_cast<int>(walk.unit));
    std::vector<double> walked{walk.start};
    for (int step = 0; step < kSteps; ++step) {
      // Each step adds to the previous step's answer, not to the start.
      walked.push_back(*newYork.dateByAddingUnit(walk.unit, walk.amount, walked.back()));
    }
    double fresh = walk.start;
    for (int step = 0; step < kSteps; ++step) {
      // Another use of the same zone's calendar, and of another zone's,
      // before each fresh addition.
      (void)newYork.components(fresh + 1);
      (void)tokyo.dateByAddingUnit(walk.unit, walk.amount, fresh);
      fresh = *newYork.dateByAddingUnit(walk.unit, walk.amount, fresh);
      // Both sequences apply the same additions to the same dates, so they must agree exactly at
      // every step.
      ASSERT_EQ(walked[step + 1], fresh) << "step " << step;
    }
  }
}

TEST_F(CalendarTest, AddingKeepsTheSubSecondPart) {
  const Calendar calendar = Calendar::current();
  const double starts[] = {at(2024, 3, 9, 2, 30, 0, kEST) + 0.123,
                           at(1969, 12, 20, 23, 59, 59, kEST) + 0.875};
  const Calendar::Unit units[] = {Calendar::Unit::Year,       Calendar::Unit::Month,
                                  Calendar::Unit::WeekOfYear, Calendar::Unit::Day,
                                  Calendar::Unit::Hour,       Calendar::Unit::Second};
  for (double start : starts) {
    // floor rather than truncation keeps the fraction positive for the 1969 start, whose value is
    // negative: it reads 0.875, where truncation would give -0.125.
    const double fraction = start - std::floor(start);
    for (auto unit : units) {
      auto result = calendar.dateByAddingUnit(unit, 1, start);
      ASSERT_TRUE(result);
      EXPECT_NEAR(*result - std::floor(*result), fraction, 1e-6) << static_cast<int>(unit);
    }
  }
  auto nextDay = calendar.dateByAddingUnit(Calendar::Unit::Day, 1, starts[0]);
  // The spring-gap shift applies with the fraction intact: March 9 02:30:00.123 plus a day is
  // March 10 03:30:00.123 EDT.
  EXPECT_NEAR(*nextDay, at(2024, 3, 10, 3, 30, 0, kEDT) + 0.123, 1e-6);
}

TEST_F(CalendarTest, AddingFailsOutsideTheCalendar) {
  const Calendar calendar = Calendar::current();
  const double now = at(2024, 5, 1, 0, 0, 0, kEDT);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(calendar.dateByAddingUnit(Calendar::Unit::Day, 1, std::nan("")));
  EXPECT_FALSE(calendar.dateByAddingUnit(Calendar::Unit::Day, 1, inf));
  // Additions too large for the calendar fail, whether in years, in days backwards or in seconds
  // at the int64 limit.
  EXPECT_FALSE(calendar.dateByAddingUnit(Calendar::Unit::Year, 1'000'000'000'000, now));
  EXPECT_FALSE(calendar.dateByAddingUnit(Calendar::Unit::Day, -4'000'000'000, now));
  EXPECT_FALSE(calendar.dateByAddingUnit(Calendar::Unit::Second,
                                         std::numeric_limits<std::int64_t>::max(), now));
  // Empty components add nothing and return the start unchanged.
  EXPECT_EQ(calendar.dateByAddingComponents({}, now), now);
}

TEST_F(CalendarTest, ComponentsInTheCalendarZone) {
  struct Case {
    const char* zone;
    double date;
    DateComponents expected;
  };
  // An unknown zone id reads as UTC, -0.5 s floors into the previous second, 23:59:59 on December
  // 31, 1969, and Kolkata's 5.5 hour offset shows in hour and minute.
  const Case cases[] = {
      {"America/New_York", at(2024, 3, 10, 3, 30, 15, kEDT), fields(2024, 3, 10, 3, 30, 15, 1)},
      {"America/New_York", 0, fields(1969, 12, 31, 19, 0, 0, 4)},
      {"UTC", 0, fields(1970, 1, 1, 0, 0, 0, 5)},
      {"Not/A_Zone", 0, fields(1970, 1, 1, 0, 0, 0, 5)},
      {"UTC", -0.5, fields(1969, 12, 31, 23, 59, 59, 4)},
      {"Asia/Tokyo", at(2024, 2, 29, 23, 59, 59, 9), fields(2024, 2, 29, 23, 59, 59, 5)},
      {"Asia/Kolkata", at(2024, 6, 1, 0, 0, 0, 0), fields(2024, 6, 1, 5, 30, 0, 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Calendar(c.zone).components(c.date), c.expected) << c.zone << " " << c.date;
  }
  // NaN has no components, so every field comes back unset.
  EXPECT_EQ(Calendar::current().components(std::nan("")), DateComponents{});
}

TEST_F(CalendarTest, SecondsFromGmtIncludeDaylightSaving) {
  const Calendar newYork("America/New_York");
  // The clocks go back at 06:00 UTC on 2024-11-03.
  const double change = at(2024, 11, 3, 6, 0, 0, 0);
  // One second before the change New York is at -14400 s (EDT), and at the change -18000 s (EST).
  EXPECT_EQ(newYork.secondsFromGMT(change - 1), kEDT * 3600);
  EXPECT_EQ(newYork.secondsFromGMT(change), kEST * 3600);
  EXPECT_EQ(Calendar("Asia/Kolkata").secondsFromGMT(0), 19800);
  EXPECT_EQ(Calendar("UTC").secondsFromGMT(change), 0);
  EXPECT_EQ(newYork.secondsFromGMT(std::nan("")), std::nullopt);
}

TEST_F(CalendarTest, CurrentTakesTheDeviceZoneAtTheCall) {
  const Calendar before = Calendar::current();
  environment::setTimeZone("Asia/Tokyo");
  const Calendar after = Calendar::current();
  EXPECT_EQ(before.timeZoneId(), "America/New_York");
  // 19:00 on December 31 in New York and 09:00 on January 1 in Tokyo are the same instant 0;
  // before kept New York after the zone changed.
  EXPECT_EQ(*before.components(0).hour, 19);
  EXPECT_EQ(*after.components(0).hour, 9);
}

struct NextCase {
  const char* name;
  double after;
  DateComponents matching;
  double expected;
};

TEST_F(CalendarTest, NextDateAfterMatchesTheComponents) {
  // Matches are strictly after the start, unset fields smaller than the smallest set one take
  // their lowest value, such as midnight for {.day = 31} or January 1 for {.year = 2030}, and a
  // day 31 or leap day waits for a month or year that has it. A wall time in the spring gap moves
  // to the gap's end, 02:30 becoming 03:00, unlike addition, which shifts to 03:30; a repeated
  // time matches only its first occurrence, so after 01:30 EDT on November 3 the next 01:30 is the
  // following day.
  const NextCase cases[] = {
      {"daily later today",
       at(2024, 5, 1, 6, 59, 59, kEDT),
       {.hour = 7, .minute = 0},
       at(2024, 5, 1, 7, 0, 0, kEDT)},
      {"strictly after",
       at(2024, 5, 1, 7, 0, 0, kEDT),
       {.hour = 7, .minute = 0},
       at(2024, 5, 2, 7, 0, 0, kEDT)},
      {"smaller units default to zero",
       at(2024, 5, 1, 7, 0, 0, kEDT) + 0.5,
       {.hour = 7},
       at(2024, 5, 2, 7, 0, 0, kEDT)},
      {"weekly",
       at(2024, 5, 5, 10, 0, 0, kEDT),
       {.hour = 9, .weekday = 2},
       at(2024, 5, 6, 9, 0, 0, kEDT)},
      {"weekly after this week's",
       at(2024, 5, 6, 9, 30, 0, kEDT),
       {.hour = 9, .weekday = 2},
       at(2024, 5, 13, 9, 0, 0, kEDT)},
      {"day 31 skips short months",
       at(2024, 4, 1, 0, 0, 0, kEDT),
       {.day = 31, .hour = 8},
       at(2024, 5, 31, 8, 0, 0, kEDT)},
      {"day 31 skips February",
       at(2024, 1, 31, 9, 0, 0, kEST),
       {.day = 31, .hour = 8},
       at(2024, 3, 31, 8, 0, 0, kEDT)},
      {"day alone is midnight",
       at(2024, 1, 31, 0, 0, 1, kEST),
       {.day = 31},
       at(2024, 3, 31, 0, 0, 0, kEDT)},
      {"leap day",
       at(2024, 3, 1, 0, 0, 0, kEST),
       {.month = 2, .day = 29},
       at(2028, 2, 29, 0, 0, 0, kEST)},
      {"first Thursday of November",
       at(2024, 1, 1, 0, 0, 0, kEST),
       {.month = 11, .weekday = 5},
       at(2024, 11, 7, 0, 0, 0, kEST)},
      {"a year", at(2024, 5, 1, 0, 0, 0, kEDT), {.year = 2030}, at(2030, 1, 1, 0, 0, 0, kEST)},
      {"hourly", at(2024, 5, 1, 12, 31, 0, kEDT), {.minute = 30}, at(2024, 5, 1, 13, 30, 0, kEDT)},
      {"every minute",
       at(2024, 5, 1, 12, 0, 20, kEDT),
       {.second = 15},
       at(2024, 5, 1, 12, 1, 15, kEDT)},
      {"daily across spring forward",
       at(2024, 3, 9, 9, 0, 0, kEST),
       {.hour = 9, .minute = 0},
       at(2024, 3, 10, 9, 0, 0, kEDT)},
      {"daily across fall back",
       at(2024, 11, 2, 9, 0, 0, kEDT),
       {.hour = 9, .minute = 0},
       at(2024, 11, 3, 9, 0, 0, kEST)},
      {"skipped time moves after the gap",
       at(2024, 3, 9, 3, 0, 0, kEST),
       {.hour = 2, .minute = 30},
       at(2024, 3, 10, 3, 0, 0, kEDT)},
      {"skipped time the day after",
       at(2024, 3, 10, 3, 0, 0, kEDT),
       {.hour = 2, .minute = 30},
       at(2024, 3, 11, 2, 30, 0, kEDT)},
      {"hourly passes over the gap",
       at(2024, 3, 10, 1, 45, 0, kEST),
       {.minute = 30},
       at(2024, 3, 10, 3, 30, 0, kEDT)},
      {"repeated time first occurrence",
       at(2024, 11, 3, 0, 0, 0, kEDT),
       {.hour = 1, .minute = 30},
       at(2024, 11, 3, 1, 30, 0, kEDT)},
      {"repeated time counts once",
       at(2024, 11, 3, 1, 30, 0, kEDT),
       {.hour = 1, .minute = 30},
       at(2024, 11, 4, 1, 30, 0, kEST)},
      {"day 31 across fall back",
       at(2024, 10, 31, 8, 0, 0, kEDT),
       {.day = 31, .hour = 8},
       at(2024, 12, 31, 8, 0, 0, kEST)},
      {"sub-second start",
       at(2024, 5, 1, 6, 59, 59, kEDT) + 0.5,
       {.hour = 7},
       at(2024, 5, 1, 7, 0, 0, kEDT)},
  };
  const Calendar calendar = Calendar::current();
  for (const auto& c : cases) {
    auto result = calendar.nextDateAfter(c.after, c.matching);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name << ": off by " << (*result - c.expected) << " s";
  }
}

TEST_F(CalendarTest, NextDateAfterAgreesWithComponents) {
  // A match found for any zone must read back as the components asked for.
  const Calendar calendar("Australia/Lord_Howe");  // half-hour daylight saving
  double date = at(2024, 1, 1, 0, 0, 0, 0);
  for (int i = 0; i < 400; ++i) {
    // Sunday 02:15 weekly in a zone whose half-hour spring gap starts at 02:00, so on that Sunday
    // 02:15 does not exist.
    auto next = calendar.nextDateAfter(date, {.hour = 2, .minute = 15, .weekday = 1});
    ASSERT_TRUE(next);
    ASSERT_GT(*next, date);
    auto fields = calendar.components(*next);
    EXPECT_EQ(*fields.weekday, 1);
    if (*fields.hour != 2 || *fields.minute != 15) {
      // Only the gap may move it, and then to the first moment after.
      EXPECT_EQ(*fields.hour, 2);
      EXPECT_EQ(*fields.minute, 30);
    }
    // Consecutive Sundays are a week apart, plus an hour of slack for a daylight-saving change in
    // between.
    EXPECT_LE(*next - date, 7 * kDay + kHour);
    date = *next;
  }
}

TEST_F(CalendarTest, NextDateAfterFailsWithoutAMatch) {
  const Calendar calendar = Calendar::current();
  const double now = at(2024, 5, 1, 0, 0, 0, kEDT);
  // No date in the search can match: days that no such month has, a year already past, no fields
  // at all, fields out of range, and a year far ahead.
  const DateComponents impossible[] = {
      {.month = 2, .day = 30}, {.month = 4, .day = 31}, {.year = 2020}, {}, {.hour = 24},
      {.month = 13},           {.weekday = 0},          {.year = 3100},
  };
  for (const auto& matching : impossible) EXPECT_FALSE(calendar.nextDateAfter(now, matching));
  EXPECT_FALSE(calendar.nextDateAfter(std::nan(""), {.hour = 7}));
}

}  // namespace
}  // namespace platform
