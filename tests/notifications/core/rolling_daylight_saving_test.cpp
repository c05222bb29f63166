// Rolling occurrences around the changes of daylight-saving time in
// America/New_York. In autumn 2026 the clocks go back at 06:00 UTC on
// November 1, so 01:30 happens twice (05:30 and 06:30 UTC); in spring they go
// forward at 07:00 UTC on March 8, so 02:30 never happens.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "platform/usernotifications/notification_trigger.h"
#include "tests/notifications/core/rolling_fixture.h"

namespace calm::test {
namespace {

using platform::Value;

constexpr std::int64_t kAutumnFirst0130 = 1793511000;   // 2026-11-01 05:30 UTC, 01:30 EDT
constexpr std::int64_t kAutumnSecond0130 = 1793514600;  // 2026-11-01 06:30 UTC, 01:30 EST
constexpr std::int64_t kSpring0730 = 1772955000;        // 2026-03-08 07:30 UTC, 03:30 EDT
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

class DaylightSaving : public RollingFixture {
 protected:
  void SetUp() override {
    RollingFixture::SetUp();
    platform::environment::setTimeZone("America/New_York");
  }

  static Value trigger(std::int64_t firstSeconds, int frequency, int interval) {
    return Value::dict({{"type", 0},
                        {"timestamp", firstSeconds * 1000},
                        {"repeatFrequency", frequency},
                        {"repeatInterval", interval}});
  }

  // Occurrence (seconds) -> its pending request's one-shot trigger.
  std::map<std::int64_t, std::shared_ptr<const platform::UNCalendarNotificationTrigger>>
  pendingTriggersOf(const std::string& publicId) const {
    std::map<std::int64_t, std::shared_ptr<const platform::UNCalendarNotificationTrigger>> found;
    for (const auto& request : pending()) {
      const Value parts =
          ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(request->identifier()));
      if (parts["publicId"] != Value(publicId)) continue;
      found[parts["occurrenceMs"].int64Value() / 1000] =
          std::dynamic_pointer_cast<const platform::UNCalendarNotificationTrigger>(
              request->trigger());
    }
    return found;
  }
};

// Each trigger names its occurrence's instant: the components in New York's
// calendar with its zone, except a wall time that occurs twice, which names
// no single instant there and is written in UTC.
TEST_F(DaylightSaving, EachOccurrencesTriggerFiresAtItsInstant) {
  const struct {
    const char* name;
    std::int64_t now;
    Value trigger;
    std::vector<std::int64_t> expected;  // The first occurrences, in order.
  } cases[] = {
      {"autumn, every 8 hours",
       kAutumnSecond0130 - kDay,
       trigger(kAutumnSecond0130 - 3 * 8 * kHour, 0, 8),
       {kAutumnSecond0130 - 16 * kHour, kAutumnSecond0130 - 8 * kHour, kAutumnSecond0130,
        kAutumnSecond0130 + 8 * kHour}},
      {"autumn, hourly",
       kAutumnFirst0130 - 3 * kHour,
       trigger(kAutumnFirst0130 - 2 * kHour, 0, 1),
       {kAutumnFirst0130 - 2 * kHour, kAutumnFirst0130 - kHour, kAutumnFirst0130,
        kAutumnSecond0130, kAutumnSecond0130 + kHour}},
      {"autumn, daily from the second 01:30",
       kAutumnFirst0130 - kDay,
       trigger(kAutumnSecond0130, 1, 1),
       {kAutumnSecond0130, kAutumnSecond0130 + kDay, kAutumnSecond0130 + 2 * kDay}},
      {"autumn, daily at 01:30",
       kAutumnFirst0130 - 3 * kDay,
       trigger(kAutumnFirst0130 - 2 * kDay, 1, 1),
       {kAutumnFirst0130 - 2 * kDay, kAutumnFirst0130 - kDay, kAutumnFirst0130,
        kAutumnSecond0130 + kDay}},
      {"spring, hourly",
       kSpring0730 - 3 * kHour,
       trigger(kSpring0730 - 2 * kHour, 0, 1),
       {kSpring0730 - 2 * kHour, kSpring0730 - kHour, kSpring0730, kSpring0730 + kHour}},
      // 02:30 is skipped on March 8; the step lands at 03:30 and the days
      // after keep 03:30.
      {"spring, daily at 02:30",
       kSpring0730 - 2 * kDay,
       trigger(kSpring0730 - kDay, 1, 1),
       {kSpring0730 - kDay, kSpring0730, kSpring0730 + kDay}},
  };
  const platform::Calendar local("America/New_York");
  const platform::Calendar utc("UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    center_->removeAllPendingNotificationRequests();
    ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
    clock_->set(static_cast<double>(c.now));
    ASSERT_EQ(create(notification("R"), c.trigger), nullptr);

    const auto triggers = pendingTriggersOf("R");
    ASSERT_GE(triggers.size(), c.expected.size());
    std::vector<std::int64_t> first;
    for (const auto& [occurrence, t] : triggers) {
      if (first.size() < c.expected.size()) first.push_back(occurrence);
      ASSERT_TRUE(t) << occurrence;
      EXPECT_FALSE(t->repeats());
      EXPECT_EQ(t->nextTriggerDateAfter(static_cast<double>(c.now)),
                static_cast<double>(occurrence))
          << occurrence;
      const bool repeatedHour = occurrence == kAutumnFirst0130 || occurrence == kAutumnSecond0130;
      const platform::Calendar& zone = repeatedHour ? utc : local;
      platform::DateComponents wall = zone.components(static_cast<double>(occurrence));
      wall.weekday.reset();
      wall.timeZone = zone.timeZoneId();
      EXPECT_EQ(t->dateComponents(), wall) << occurrence;
    }
    EXPECT_EQ(first, c.expected);
  }
}

// Delivered through the night, each occurrence comes once, when it falls
// due, however the window is topped up after each delivery.
TEST_F(DaylightSaving, TheRepeatedHourDeliversEachOccurrenceOnceAtItsTime) {
  clock_->set(static_cast<double>(kAutumnFirst0130 - 3 * kHour));
  ASSERT_EQ(create(notification("R"), trigger(kAutumnFirst0130 - 2 * kHour, 0, 1)), nullptr);
  for (int step = 0; step < 10; ++step) {
    advance(30 * 60);
    ASSERT_EQ(topUp(), nullptr);
  }
  std::map<std::int64_t, int> deliveries;
  for (const auto& shown : delivered()) {
    const Value parts = ChimelyCoreUtil::rollingPartsFromInternalNotificationId(
        Value(shown->request()->identifier()));
    const std::int64_t occurrence = parts["occurrenceMs"].int64Value() / 1000;
    ++deliveries[occurrence];
    EXPECT_EQ(shown->date(), static_cast<double>(occurrence)) << occurrence;
  }
  const std::map<std::int64_t, int> expected = {
      {kAutumnFirst0130 - 2 * kHour, 1}, {kAutumnFirst0130 - kHour, 1}, {kAutumnFirst0130, 1},
      {kAutumnSecond0130, 1},            {kAutumnSecond0130 + kHour, 1}};
  EXPECT_EQ(deliveries, expected);
  for (const auto& [occurrence, t] : pendingTriggersOf("R")) {
    EXPECT_GT(occurrence, static_cast<std::int64_t>(clock_->now()));
  }
}

}  // namespace
}  // namespace calm::test
