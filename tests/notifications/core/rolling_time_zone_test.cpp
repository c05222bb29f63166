// Rolling occurrences while the device travels from New York to Tokyo and
// back, with the application running (the device delivers and the window is
// topped up after every step) and with it closed (what fell due is caught up
// at the next launch). An occurrence's identifier names an instant, so each
// must be delivered once, at that instant, whatever the zone did meanwhile.
//
// June 2026 keeps New York on daylight-saving time throughout (and the 32
// days of a daily window with it), so a daily 07:00 New York series is
// 11:00 UTC every day also when Tokyo's calendar plans it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "platform/dispatch/semaphore.h"
#include "tests/notifications/core/rolling_fixture.h"

namespace calm::test {
namespace {

using platform::Value;

constexpr double kJune1 = 1780272000;  // 2026-06-01 00:00 UTC, 20:00 in New York on May 31
constexpr double kHour = 3600;
constexpr double kDay = 24 * kHour;
constexpr const char* kNewYork = "America/New_York";
constexpr const char* kTokyo = "Asia/Tokyo";

struct Delivery {
  std::string identifier;
  std::int64_t date;  // seconds
};

class RollingTimeZone : public RollingFixture {
 protected:
  void SetUp() override {
    RollingFixture::SetUp();
    platform::environment::setTimeZone(kNewYork);
    clock_->set(kJune1);
  }

  // The application runs for `seconds`: hour by hour the device delivers
  // what fell due and the window is topped up.
  void run(double seconds) {
    for (double done = 0; done < seconds; done += kHour) {
      clock_->advance(kHour);
      deliverDue();
      ASSERT_EQ(topUp(), nullptr);
    }
  }

  // The zone changes; a running application sees what that made due.
  void travelWhileRunning(const char* zone) {
    platform::environment::setTimeZone(zone);
    deliverDue();
    ASSERT_EQ(topUp(), nullptr);
  }

  // The application is closed, the zone changes and `seconds` pass with
  // nobody delivering; the next launch reads the centre's state again,
  // catches up and tops up.
  void travelWhileClosed(const char* zone, double seconds) {
    pending();  // behind every write of the running centre
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    platform::environment::setTimeZone(zone);
    clock_->advance(seconds);
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
    deliverDue();
    ASSERT_EQ(topUp(), nullptr);
  }

  void deliverDue() {
    platform::dispatch::Semaphore done(0);
    center_->deliverDueNotificationsAndReport([this, done](auto fellDue) {
      for (const auto& n : fellDue) {
        deliveries_.push_back(
            {n->request()->identifier(), static_cast<std::int64_t>(std::llround(n->date()))});
      }
      done.signal();
    });
    done.wait();
  }

  // Every delivery is at the instant its identifier names, and the
  // deliveries are exactly `expected`, each once.
  void expectDeliveredOnceEach(const std::vector<std::int64_t>& expected) const {
    std::map<std::string, int> times;
    std::vector<std::int64_t> dates;
    for (const Delivery& d : deliveries_) {
      const Value parts =
          ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(d.identifier));
      ASSERT_TRUE(parts) << d.identifier;
      EXPECT_EQ(d.date * 1000, parts["occurrenceMs"].int64Value())
          << d.identifier << " delivered at another instant than its own";
      EXPECT_EQ(++times[d.identifier], 1) << d.identifier << " delivered again";
      dates.push_back(d.date);
    }
    EXPECT_EQ(dates, expected);
  }

  std::vector<Delivery> deliveries_;
};

Value trigger(double first, int frequency, int interval) {
  return Value::dict({{"type", 0},
                      {"timestamp", static_cast<std::int64_t>(first) * 1000},
                      {"repeatFrequency", frequency},
                      {"repeatInterval", interval}});
}

struct Series {
  const char* name;
  double first;
  int frequency;
  int interval;
  double step;
};

const Series kSeries[] = {
    // 07:00 in New York on June 1.
    {"daily at 07:00", kJune1 + 11 * kHour, 1, 1, kDay},
    {"every 8 hours", kJune1 + kHour, 0, 8, 8 * kHour},
};

std::vector<std::int64_t> seriesUntil(const Series& s, double end) {
  std::vector<std::int64_t> dates;
  for (double date = s.first; date <= end; date += s.step) {
    dates.push_back(static_cast<std::int64_t>(date));
  }
  return dates;
}

TEST_F(RollingTimeZone, WithTheApplicationRunningEachOccurrenceComesOnceAtItsInstant) {
  for (const Series& s : kSeries) {
    SCOPED_TRACE(s.name);
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
    ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
    platform::environment::setTimeZone(kNewYork);
    clock_->set(kJune1);
    deliveries_.clear();

    ASSERT_EQ(create(notification("R"), trigger(s.first, s.frequency, s.interval)), nullptr);
    run(kDay);
    travelWhileRunning(kTokyo);
    run(2 * kDay);
    travelWhileRunning(kNewYork);
    run(2 * kDay);

    expectDeliveredOnceEach(seriesUntil(s, clock_->now()));
  }
}

TEST_F(RollingTimeZone, WithTheApplicationClosedTheLaunchCatchesUpEachOccurrenceOnce) {
  for (const Series& s : kSeries) {
    SCOPED_TRACE(s.name);
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
    ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
    platform::environment::setTimeZone(kNewYork);
    clock_->set(kJune1);
    deliveries_.clear();

    ASSERT_EQ(create(notification("R"), trigger(s.first, s.frequency, s.interval)), nullptr);
    run(kDay);
    travelWhileClosed(kTokyo, 2 * kDay);
    run(kDay);
    travelWhileClosed(kNewYork, 2 * kDay);
    run(kDay);

    expectDeliveredOnceEach(seriesUntil(s, clock_->now()));
  }
}

}  // namespace
}  // namespace calm::test
