/*
 * Checks how ChimelyCoreUtil turns a trigger dictionary into a system trigger. A timestamp (type
 * 0, or no type) becomes a calendar trigger whose date components depend on repeatFrequency. An
 * interval (type 1) becomes a repeating time-interval trigger measured in seconds. The time zone
 * is set to UTC before each test so the components are fixed. A LogCapture collects log output, so
 * each test can require no line on success, or exactly one line naming the unreadable field on
 * failure.
 */
#include "notifications/core/system_triggers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"

namespace {

using platform::DateComponents;
using platform::Value;

// Wednesday 2024-03-06 07:08:09.250 UTC.
constexpr double kWednesdayMs = 1709708889250;

class SystemTriggers : public ::testing::Test {
 protected:
  void SetUp() override { platform::environment::setTimeZone("UTC"); }
  platform::LogCapture logs;
};

// repeatFrequency is set after the dictionary is built, so either argument may be an empty
// Value(), as the cases without a frequency or timestamp use.
Value timestamp(Value ms, Value frequency) {
  Value trigger = Value::dict({{"type", 0}, {"timestamp", std::move(ms)}});
  trigger.set("repeatFrequency", std::move(frequency));
  return trigger;
}

TEST_F(SystemTriggers, TimestampMatchesTheUnitsOfItsFrequency) {
  // Frequency -1 keeps the full date and does not repeat. Frequency 0, or none, keeps minute and
  // second for hourly; 1 adds the hour for daily; 2 adds the weekday for weekly. Milliseconds are
  // cut to whole seconds: 1999 gives second 1, and -1500 is cut toward zero to -1 s, which is
  // 23:59:59 on 31 December 1969. A frequency of 1.9 is cut to 1, daily, and numeric strings read
  // as numbers.
  const struct {
    const char* name;
    Value trigger;
    DateComponents expected;
    bool repeats;
  } cases[] = {
      {"once, milliseconds cut",
       timestamp(1999, -1),
       {.year = 1970, .month = 1, .day = 1, .hour = 0, .minute = 0, .second = 1},
       false},
      {"once, before 1970 cut toward zero",
       timestamp(-1500, -1),
       {.year = 1969, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59},
       false},
      {"hourly", timestamp(kWednesdayMs, 0), {.minute = 8, .second = 9}, true},
      {"no frequency reads as hourly",
       timestamp(kWednesdayMs, Value()),
       {.minute = 8, .second = 9},
       true},
      {"daily", timestamp(kWednesdayMs, 1), {.hour = 7, .minute = 8, .second = 9}, true},
      {"weekly",
       timestamp(kWednesdayMs, 2),
       {.hour = 7, .minute = 8, .second = 9, .weekday = 4},
       true},
      {"numeric strings",
       timestamp("1999", "-1"),
       {.year = 1970, .month = 1, .day = 1, .hour = 0, .minute = 0, .second = 1},
       false},
      {"fractional frequency cut",
       timestamp(kWednesdayMs, 1.9),
       {.hour = 7, .minute = 8, .second = 9},
       true},
      {"no timestamp is 1970", timestamp(Value(), 1), {.hour = 0, .minute = 0, .second = 0}, true},
  };
  for (const auto& c : cases) {
    const auto trigger = ChimelyCoreUtil::timestampTriggerFromDictionary(c.trigger);
    ASSERT_TRUE(trigger) << c.name;
    EXPECT_EQ(trigger->dateComponents(), c.expected) << c.name;
    EXPECT_EQ(trigger->repeats(), c.repeats) << c.name;
  }
  // None of these readings logs anything.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(SystemTriggers, WeeklyTriggerIgnoresTheRepeatInterval) {
  // repeatInterval 0 is set beside a weekly frequency. The result is still weekly, with weekday 4
  // for the Wednesday, counting Sunday as 1.
  Value trigger = timestamp(kWednesdayMs, 2);
  trigger.set("repeatInterval", 0);
  const auto reading = ChimelyCoreUtil::triggerFromDictionary(trigger);
  const auto* calendar =
      dynamic_cast<const platform::UNCalendarNotificationTrigger*>(reading.get());
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->dateComponents().weekday, 4);
  // The next firing is the following Wednesday at the same time of day.
  EXPECT_EQ(calendar->nextTriggerDateAfter(kWednesdayMs / 1000), 1709708889.0 + 7 * 86400);
}

TEST_F(SystemTriggers, CalendarIsTheDevicesCurrentOne) {
  // One second after the epoch is 19:00:01 on the previous evening in New York, which is five
  // hours behind UTC in December. So the components follow the device's zone, not UTC.
  platform::environment::setTimeZone("America/New_York");
  const auto trigger = ChimelyCoreUtil::timestampTriggerFromDictionary(timestamp(1999, -1));
  ASSERT_TRUE(trigger);
  EXPECT_EQ(
      trigger->dateComponents(),
      (DateComponents{.year = 1969, .month = 12, .day = 31, .hour = 19, .minute = 0, .second = 1}));
}

TEST_F(SystemTriggers, IntervalInItsTimeUnitAlwaysRepeats) {
  // Each unit is scaled to seconds: 90 minutes and 1.5 hours both give 5400, 2 days gives 172800,
  // and half a second stays 0.5. The string "90" reads as 90, and a missing interval gives a
  // trigger of 0 seconds rather than no trigger.
  const struct {
    Value interval;
    const char* unit;
    double seconds;
  } cases[] = {
      {90, "MINUTES", 5400}, {1.5, "HOURS", 5400},    {2, "DAYS", 172800},
      {0.5, "SECONDS", 0.5}, {"90", "MINUTES", 5400}, {Value(), "SECONDS", 0},
  };
  for (const auto& c : cases) {
    const Value dictionary =
        Value::dict({{"type", 1}, {"interval", c.interval}, {"timeUnit", c.unit}});
    const auto reading = ChimelyCoreUtil::triggerFromDictionary(dictionary);
    const auto* interval =
        dynamic_cast<const platform::UNTimeIntervalNotificationTrigger*>(reading.get());
    ASSERT_TRUE(interval) << dictionary;
    EXPECT_DOUBLE_EQ(interval->timeInterval(), c.seconds) << dictionary;
    EXPECT_TRUE(interval->repeats()) << dictionary;
  }
}

TEST_F(SystemTriggers, TypeChoosesTheReading) {
  // A dictionary with no type reads as a timestamp, and the string "1" reads as the interval type.
  EXPECT_TRUE(dynamic_cast<const platform::UNCalendarNotificationTrigger*>(
      ChimelyCoreUtil::triggerFromDictionary(Value::dict({{"timestamp", 0}})).get()));
  EXPECT_TRUE(dynamic_cast<const platform::UNTimeIntervalNotificationTrigger*>(
      ChimelyCoreUtil::triggerFromDictionary(
          Value::dict({{"type", "1"}, {"interval", 60}, {"timeUnit", "SECONDS"}}))
          .get()));
}

TEST_F(SystemTriggers, UnknownOrUnreadableFieldsAreLoggedWithoutTrigger) {
  // Each input gives no trigger and exactly one log line. Unit names are case-sensitive, so
  // "minutes" fails. A missing timeUnit prints (null), while an explicit null prints <null>. A
  // type that is a number but not a whole one is printed through %ld: 2.5 as 2, and the other
  // values as the text of the number. An explicit null timestamp or interval is unreadable, unlike
  // the absent ones above, which read as zero.
  const struct {
    Value trigger;
    std::string line;
  } cases[] = {
      {Value::dict({{"type", 2}}),
       "ChimelyCore: Failed to parse trigger with unknown trigger type: 2"},
      {Value::dict({{"type", -1}}),
       "ChimelyCore: Failed to parse trigger with unknown trigger type: -1"},
      {timestamp(0, 3),
       "ChimelyCore: Failed to parse TimestampTrigger with unknown repeatFrequency: 3"},
      {timestamp(0, -2),
       "ChimelyCore: Failed to parse TimestampTrigger with unknown repeatFrequency: -2"},
      {Value::dict({{"type", 1}, {"interval", 1}, {"timeUnit", "minutes"}}),
       "ChimelyCore: Failed to parse IntervalTrigger with unknown timeUnit: minutes"},
      {Value::dict({{"type", 1}, {"interval", 1}}),
       "ChimelyCore: Failed to parse IntervalTrigger with unknown timeUnit: (null)"},
      {Value::dict({{"type", 1}, {"interval", 1}, {"timeUnit", 60}}),
       "ChimelyCore: Failed to parse IntervalTrigger with unknown timeUnit: 60"},
      // Values that are neither numbers nor strings cannot be read.
      {Value::dict({{"type", Value::null()}}),
       "ChimelyCore: Failed to parse trigger with unknown trigger type: <null>"},
      {Value::null(), "ChimelyCore: Failed to parse trigger with unknown trigger type: <null>"},
      // A number that is no dictionary prints under "%ld" as far as it can.
      {Value(2.5), "ChimelyCore: Failed to parse trigger with unknown trigger type: 2"},
      {Value(1e300), "ChimelyCore: Failed to parse trigger with unknown trigger type: 1e+300"},
      {Value(-INFINITY), "ChimelyCore: Failed to parse trigger with unknown trigger type: -inf"},
      {Value(NAN), "ChimelyCore: Failed to parse trigger with unknown trigger type: nan"},
      {timestamp(0, Value::list()),
       "ChimelyCore: Failed to parse TimestampTrigger with unknown repeatFrequency: " +
           Value::list().description()},
      {timestamp(Value::null(), -1),
       "ChimelyCore: Failed to parse TimestampTrigger with unreadable timestamp: <null>"},
      {timestamp(1e300, -1),
       "ChimelyCore: Failed to parse TimestampTrigger with unreadable timestamp: 1e+300"},
      {Value::dict({{"type", 1}, {"interval", Value::null()}, {"timeUnit", "SECONDS"}}),
       "ChimelyCore: Failed to parse IntervalTrigger with unreadable interval: <null>"},
  };
  for (const auto& c : cases) {
    // The log is cleared for each case so each comparison sees only that reading's line.
    logs.clear();
    EXPECT_FALSE(ChimelyCoreUtil::triggerFromDictionary(c.trigger)) << c.trigger;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line}) << c.trigger;
  }
}

}  // namespace
