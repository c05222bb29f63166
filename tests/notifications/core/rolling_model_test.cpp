/*
 * Tests the rolling model's pure functions. These are strict integer reading of values, the test
 * for whether a trigger counts as a rolling timestamp trigger, the occurrence times a trigger
 * yields after a given now, and the encoding and parsing of internal identifiers built from a
 * public id and an occurrence in milliseconds. Most tests are tables of inputs and expected
 * answers, checked in a loop. The fixture pins the time zone to UTC so that calendar steps give
 * fixed millisecond results. Only the spring-forward test switches to New York.
 */
#include "notifications/core/rolling_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/environment.h"

namespace ChimelyCoreUtil {
namespace {

using platform::Value;

// Millisecond spans used to state expected gaps between occurrences.
constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Builds a rolling trigger with type 0 and repeatFrequency 1. The tests below show frequency 1
// stepping by one calendar day, 0 by hours, 2 by weeks and 3 by months.
Value daily(std::int64_t timestamp) {
  return Value::dict({{"type", 0}, {"timestamp", timestamp}, {"repeatFrequency", 1}});
}

// Takes the dict by value and returns it with one key set, so each table row is `base` changed in
// a single key.
Value withKey(Value dict, const char* key, Value v) {
  dict.set(key, std::move(v));
  return dict;
}

// Flattens an occurrence array into int64s so whole series can be compared with EXPECT_EQ.
std::vector<std::int64_t> times(const Value& occurrences) {
  std::vector<std::int64_t> out;
  for (const Value& v : occurrences.array()) out.push_back(v.int64Value());
  return out;
}

class RollingModel : public ::testing::Test {
 protected:
  // Every test starts in UTC; day and month arithmetic depends on the process time zone.
  void SetUp() override { platform::environment::setTimeZone("UTC"); }
};

// A value counts as an integer only if it is a finite, integral number. Bools, strings and nil are
// refused even when both flags allow everything. Zero needs allowZero, and -0.0 is treated as
// zero. Negatives need allowNegative. 2^63, one past INT64_MAX, comes back as INT64_MAX, but 2^64
// is refused. The int64 2^53+1 comes back as 2^53, so integers pass through a double.
TEST_F(RollingModel, StrictIntegerRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value input;
    bool allowNegative, allowZero;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Value(5), false, false, 5},
      {Value(5.0), false, false, 5},
      {Value(true), true, true, std::nullopt},
      {Value(false), true, true, std::nullopt},
      {Value("5"), true, true, std::nullopt},
      {Value(), true, true, std::nullopt},
      {Value::null(), true, true, std::nullopt},
      {Value(0), false, false, std::nullopt},
      {Value(-0.0), false, false, std::nullopt},
      {Value(-0.0), false, true, 0},
      {Value(-5), false, false, std::nullopt},
      {Value(-5), true, false, -5},
      {Value(inf), true, true, std::nullopt},
      {Value(-inf), true, true, std::nullopt},
      {Value(std::nan("")), true, true, std::nullopt},
      {Value(1.5), true, true, std::nullopt},
      {Value(1700000000000.5), false, false, std::nullopt},
      {Value(9223372036854775808.0), false, false, INT64_MAX},
      {Value(-9223372036854775808.0), true, false, INT64_MIN},
      {Value(1.8446744073709552e19), false, false, std::nullopt},
      {Value(INT64_MAX), false, false, INT64_MAX},
      {Value(std::int64_t{9007199254740993}), false, false, 9007199254740992},
  };
  for (const auto& c : cases) {
    // The answer is a Value: an integer on success, nil on refusal.
    const Value got = rollingIntegerNumberFromObject(c.input, c.allowNegative, c.allowZero);
    SCOPED_TRACE(c.input.description());
    if (c.expected) {
      ASSERT_TRUE(got.isInteger());
      EXPECT_EQ(got.int64Value(), *c.expected);
    } else {
      EXPECT_TRUE(got.isNil());
    }
  }
}

// A trigger is rolling only when it is a dict and type is the integer 0. The timestamp must be a
// positive integer, and repeatFrequency an integer from 0 to 3. repeatInterval may be absent, but
// if present it must be a positive integer; an explicit null interval is refused while a missing
// one is accepted.
TEST_F(RollingModel, RollingTest) {
  const Value base = daily(1);
  struct Case {
    Value trigger;
    bool rolling;
  } cases[] = {
      {base, true},
      {withKey(base, "repeatFrequency", 0), true},
      {withKey(base, "repeatFrequency", 3), true},
      {withKey(base, "repeatFrequency", -1), false},
      {withKey(base, "repeatFrequency", 4), false},
      {withKey(base, "repeatFrequency", -2), false},
      {withKey(base, "repeatFrequency", true), false},
      {withKey(base, "repeatFrequency", Value::null()), false},
      {Value::dict({{"type", 0}, {"timestamp", 1}}), false},
      {withKey(base, "type", 1), false},
      {withKey(base, "type", true), false},
      {withKey(base, "type", Value()), false},
      {withKey(base, "timestamp", 0), false},
      {withKey(base, "timestamp", -5), false},
      {withKey(base, "timestamp", true), false},
      {withKey(base, "timestamp", 1700000000000.5), false},
      {withKey(base, "repeatInterval", 2), true},
      {withKey(base, "repeatInterval", 0), false},
      {withKey(base, "repeatInterval", -3), false},
      {withKey(base, "repeatInterval", 1.5), false},
      {withKey(base, "repeatInterval", "2"), false},
      {withKey(base, "repeatInterval", Value::null()), false},
      {withKey(base, "repeatInterval", true), false},
      {Value::list({base}), false},
      {Value("trigger"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRollingTimestampTrigger(c.trigger), c.rolling) << c.trigger.description();
  }
}

TEST_F(RollingModel, RepeatIntervalFallsBackToOne) {
  EXPECT_EQ(rollingRepeatIntervalFromTrigger(withKey(daily(1), "repeatInterval", 4)), 4);
  EXPECT_EQ(rollingRepeatIntervalFromTrigger(withKey(daily(1), "repeatInterval", "4")), 1);
  EXPECT_EQ(rollingRepeatIntervalFromTrigger(daily(1)), 1);
  EXPECT_FALSE(rollingDateByAddingRepeatFrequency(4, 1, 0));
  EXPECT_FALSE(rollingDateByAddingRepeatFrequency(-1, 1, 0));
  EXPECT_EQ(*rollingDateByAddingRepeatFrequency(2, 1, 0), 7 * 86400.0);
}

// The first occurrence is the first step strictly after now. A timestamp equal to now moves one
// step. A timestamp 10 days and 1 hour back steps 11 days forward: now - 1h + 1 day = now + 23h.
TEST_F(RollingModel, FirstOccurrenceRelativeToNow) {
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::int64_t timestamp;
    std::int64_t firstExpected;
  } cases[] = {
      {"future timestamp is the first occurrence", now + 5000, now + 5000},
      {"timestamp equal to now moves one step", now, now + kDayMs},
      {"10 days and 1 hour back lands 23 hours after now", now - 10 * kDayMs - kHourMs,
       now + 23 * kHourMs},
  };
  for (const auto& c : cases) {
    const auto got = times(rollingTimestampOccurrencesFromTrigger(daily(c.timestamp), Value(now), 3));
    ASSERT_EQ(got.size(), 3u) << c.name;
    EXPECT_EQ(got[0], c.firstExpected) << c.name;
    EXPECT_EQ(got[1] - got[0], kDayMs) << c.name;
    EXPECT_GT(got[0], now) << c.name;
  }
}

// A count of zero or less, or a negative or bool now, yields an empty array. Now = 0 is allowed.
// An invalid trigger also yields an empty array, never nil, as the last check shows.
TEST_F(RollingModel, OccurrenceArgumentsThatGiveNothing) {
  const Value trigger = daily(1'700'000'000'000);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(trigger, Value(0), 0).count(), 0u);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(trigger, Value(0), -1).count(), 0u);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(trigger, Value(-1), 5).count(), 0u);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(trigger, Value(true), 5).count(), 0u);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(trigger, Value(0), 2).count(), 2u);
  EXPECT_EQ(
      rollingTimestampOccurrencesFromTrigger(withKey(trigger, "repeatFrequency", -1), Value(0), 2)
          .count(),
      0u);
  EXPECT_EQ(rollingTimestampOccurrencesFromTrigger(withKey(trigger, "type", 1), Value(0), 2).count(),
            0u);
  EXPECT_TRUE(rollingTimestampOccurrencesFromTrigger(Value(), Value(0), 2).isArray());
}

// Frequency 0 with interval 2 steps two hours at a time. With now = 0 the first occurrence is the
// timestamp itself. Replacing the interval with "x" falls back to one hour.
TEST_F(RollingModel, HourlyWithIntervalAndUnusableIntervalFallsBack) {
  const std::int64_t start = 1'700'000'000'000;
  Value hourly = Value::dict(
      {{"type", 0}, {"timestamp", start}, {"repeatFrequency", 0}, {"repeatInterval", 2}});
  EXPECT_EQ(times(rollingTimestampOccurrencesFromTrigger(hourly, Value(0), 3)),
            (std::vector<std::int64_t>{start, start + 2 * kHourMs, start + 4 * kHourMs}));
  hourly.set("repeatInterval", "x");
  EXPECT_EQ(times(rollingTimestampOccurrencesFromTrigger(hourly, Value(0), 2)),
            (std::vector<std::int64_t>{start, start + kHourMs}));
}

// Monthly from Jan 31 is clamped to Feb 29 in 2024, and later months keep the 29th rather than
// returning to the 31st.
TEST_F(RollingModel, MonthlyCarriesTheClampedDay) {
  // 2024-01-31 09:00:00 UTC.
  const std::int64_t jan31 = 1'706'691'600'000;
  Value monthly = Value::dict({{"type", 0}, {"timestamp", jan31}, {"repeatFrequency", 3}});
  const auto got = times(rollingTimestampOccurrencesFromTrigger(monthly, Value(0), 4));
  // Feb 29, then the 29th of every later month.
  EXPECT_EQ(got, (std::vector<std::int64_t>{jan31, 1'709'197'200'000, 1'711'702'800'000,
                                            1'714'381'200'000}));
}

// Runs in New York: the clock time moved by the spring-forward gap is carried into later days, so
// the third occurrence is exactly 24 hours after the second, both in EDT.
TEST_F(RollingModel, DailyCarriesASpringForwardShift) {
  platform::environment::setTimeZone("America/New_York");
  // 2024-03-09 02:30 EST; the next night's 02:30 does not exist.
  const std::int64_t start = 1'709'969'400'000;
  const auto got = times(rollingTimestampOccurrencesFromTrigger(daily(start), Value(0), 3));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], 1'710'055'800'000);  // 2024-03-10 03:30 EDT
  EXPECT_EQ(got[2], got[1] + kDayMs);    // 2024-03-11 03:30 EDT
}

// Now equals the timestamp, so the only occurrence asked for is one day later, still ending in 123
// ms.
TEST_F(RollingModel, MillisecondsOfTheTimestampAreKept) {
  const std::int64_t start = 1'700'000'000'123;
  EXPECT_EQ(times(rollingTimestampOccurrencesFromTrigger(daily(start), Value(start), 1)),
            (std::vector<std::int64_t>{start + kDayMs}));
}

// An identifier is the prefix, the escaped public id, "__", then the decimal occurrence.
// Underscores, '%', spaces and non-ASCII bytes are percent-escaped, while letters, digits, '-',
// '.' and '~' stay. Empty or non-string ids, and occurrences that are not positive integers, give
// nil.
TEST_F(RollingModel, InternalIdentifierEncoding) {
  struct Case {
    Value publicId;
    Value occurrence;
    Value expected;
  } cases[] = {
      {"abc", 123, "__chimely_rolling__abc__123"},
      {"a__b", 5, "__chimely_rolling__a%5F%5Fb__5"},
      {"50%", 1, "__chimely_rolling__50%25__1"},
      {"caf\xC3\xA9 1", 9, "__chimely_rolling__caf%C3%A9%201__9"},
      {"A-z.0_~", 1, "__chimely_rolling__A-z.0%5F~__1"},
      {"", 5, Value()},
      {5, 5, Value()},
      {"abc", 0, Value()},
      {"abc", -1, Value()},
      {"abc", true, Value()},
      {"abc", "5", Value()},
      {"\xff", 5, Value()},
      // However long the id, the identifier holds all of it.
      {std::string(5000, 'x'), 7, "__chimely_rolling__" + std::string(5000, 'x') + "__7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rollingInternalNotificationIdForPublicId(c.publicId, c.occurrence), c.expected)
        << c.publicId.description();
  }
}

// Parsing is case-sensitive and anchored at the start. The id is split at the last "__", so an
// unescaped "a__b" still parses. The occurrence must be plain digits with no sign or leading zero,
// must be positive and must fit in int64. Malformed escapes and an empty id fail.
TEST_F(RollingModel, InternalIdentifierParsing) {
  struct Case {
    std::string identifier;
    std::optional<std::string> publicId;
    std::int64_t occurrence;
  } cases[] = {
      {"__chimely_rolling__abc__123", "abc", 123},
      {"__chimely_rolling__a%5F%5Fb__5", "a__b", 5},
      {"__chimely_rolling__a__b__5", "a__b", 5},
      {"__chimely_rolling__abc__9223372036854775807", "abc", INT64_MAX},
      {"__chimely_rolling__abc__0123", std::nullopt, 0},
      {"__chimely_rolling__abc__", std::nullopt, 0},
      {"__chimely_rolling____5", std::nullopt, 0},
      {"__chimely_rolling__abc__12a", std::nullopt, 0},
      {"__chimely_rolling__abc__+12", std::nullopt, 0},
      {"__chimely_rolling__abc__0", std::nullopt, 0},
      {"__chimely_rolling__abc__9223372036854775808", std::nullopt, 0},
      {"__chimely_rolling__abc5", std::nullopt, 0},
      {"__chimely_rolling__%zz__5", std::nullopt, 0},
      {"__chimely_rolling__%FF__5", std::nullopt, 0},
      {"__CHIMELY_ROLLING__abc__5", std::nullopt, 0},
      {" __chimely_rolling__abc__5", std::nullopt, 0},
      {"abc__5", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const Value parts = rollingPartsFromInternalNotificationId(Value(c.identifier));
    // The boolean test must agree with whether parsing succeeds.
    EXPECT_EQ(isRollingInternalNotificationId(Value(c.identifier)), c.publicId.has_value());
    if (!c.publicId) {
      EXPECT_TRUE(parts.isNil());
      continue;
    }
    // A parsed result holds exactly the two keys publicId and occurrenceMs.
    EXPECT_EQ(parts.count(), 2u);
    EXPECT_EQ(parts["publicId"], Value(*c.publicId));
    EXPECT_EQ(parts["occurrenceMs"].int64Value(), c.occurrence);
    EXPECT_EQ(rollingPublicIdFromInternalNotificationId(Value(c.identifier)), Value(*c.publicId));
  }
  // A non-string value is never a rolling identifier.
  EXPECT_FALSE(isRollingInternalNotificationId(Value(5)));
}

// Encoding then parsing must return the same id and occurrence. The ids here hold underscores,
// percent signs, URL punctuation and multi-byte text, and the occurrence reaches INT64_MAX.
TEST_F(RollingModel, EncodingAndParsingAreInverse) {
  for (const char* id : {"a", "a__b", "_", "__", "%", "%25", "x y/z?&=", "\xF0\x9F\x94\x94 bell",
                         "trailing_", "9"}) {
    for (std::int64_t occurrence : {std::int64_t{1}, std::int64_t{1'700'000'000'000}, INT64_MAX}) {
      const Value identifier = rollingInternalNotificationIdForPublicId(id, occurrence);
      ASSERT_TRUE(identifier.isString()) << id;
      const Value parts = rollingPartsFromInternalNotificationId(identifier);
      EXPECT_EQ(parts["publicId"], Value(id));
      EXPECT_EQ(parts["occurrenceMs"].int64Value(), occurrence);
    }
  }
}

// Pins the per-device budget and per-trigger target; the stress test's per-id bound of 32 depends
// on the second.
TEST_F(RollingModel, SizingConstants) {
  EXPECT_EQ(rollingPendingBudget(), 60);
  EXPECT_EQ(rollingTargetPerTrigger(), 32);
}

}  // namespace
}  // namespace ChimelyCoreUtil
