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
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_requests.h"
#include "platform/dispatch/semaphore.h"
#include "platform/usernotifications/notification_trigger.h"
#include "tests/notifications/core/answer_recorder.h"
#include "tests/notifications/core/rolling_fixture.h"

namespace calm::test {
namespace {

using platform::Value;

constexpr double kJune1 = 1780272000;  // 2026-06-01 00:00 UTC, 20:00 in New York on May 31
constexpr double kHour = 3600;
constexpr double kDay = 24 * kHour;
constexpr const char* kNewYork = "America/New_York";
constexpr const char* kTokyo = "Asia/Tokyo";

// The components as a release before the zone was written made them.
platform::DateComponents withoutZone(const platform::DateComponents& c) {
  return {.year = c.year,
          .month = c.month,
          .day = c.day,
          .hour = c.hour,
          .minute = c.minute,
          .second = c.second};
}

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

  // Nothing pending, delivered or stored, in New York on June 1, for the next
  // case of a table.
  void startOver() {
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
    ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
    platform::environment::setTimeZone(kNewYork);
    clock_->set(kJune1);
    deliveries_.clear();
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
    center_->deliverDueNotificationsAndReport([this, done](auto fellDue, platform::ErrorPtr error) {
      EXPECT_EQ(error, nullptr);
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

  // The pending occurrences of `publicId` as a release before the zone was
  // written made them: the same identifiers and content, each trigger with
  // the components of its occurrence in the device's calendar and no zone,
  // so that it follows the wall clock.
  void pendWithoutZones(const std::string& publicId) {
    for (const auto& request : pending()) {
      if (ChimelyCore::rollingPublicIdForRequest(request) != Value(publicId)) continue;
      const platform::DateComponents& planned =
          std::dynamic_pointer_cast<const platform::UNCalendarNotificationTrigger>(
              request->trigger())
              ->dateComponents();
      addPending(platform::UNNotificationRequest::requestWithIdentifier(
          request->identifier(), request->content(),
          platform::UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
              withoutZone(planned), false)));
    }
  }

  // Identifier -> the date the centre will deliver it at, in seconds.
  std::map<std::string, double> pendingFireDates() const {
    AnswerRecorder<std::vector<std::pair<std::string, double>>> dates;
    center_->getPendingFireDates(dates.callback());
    const auto [list] = dates.wait();
    return std::map<std::string, double>(list.begin(), list.end());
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
    startOver();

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
    startOver();

    ASSERT_EQ(create(notification("R"), trigger(s.first, s.frequency, s.interval)), nullptr);
    run(kDay);
    travelWhileClosed(kTokyo, 2 * kDay);
    run(kDay);
    travelWhileClosed(kNewYork, 2 * kDay);
    run(kDay);

    expectDeliveredOnceEach(seriesUntil(s, clock_->now()));
  }
}

// Occurrences pending from a release that wrote no zone into their triggers
// follow the wall clock, so a trip east would bring them hours early. This
// release's first top-up replaces them under the same identifiers, whether
// it comes before the trip (the device then delivers what the zone change
// made due before the next top-up) or only at the launch after it.
TEST_F(RollingTimeZone, OccurrencesPendingFromAnEarlierReleaseComeOnceAtTheirInstant) {
  for (const Series& s : kSeries) {
    for (const bool topUpBeforeTrip : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << s.name
                   << (topUpBeforeTrip ? ", top-up before the trip" : ", top-up after the trip"));
      startOver();

      ASSERT_EQ(create(notification("R"), trigger(s.first, s.frequency, s.interval)), nullptr);
      pendWithoutZones("R");
      if (topUpBeforeTrip) {
        ASSERT_EQ(topUp(), nullptr);
        travelWhileRunning(kTokyo);
      } else {
        platform::environment::setTimeZone(kTokyo);
        ASSERT_EQ(topUp(), nullptr);
      }
      run(2 * kDay);

      expectDeliveredOnceEach(seriesUntil(s, clock_->now()));
    }
  }
}

// A top-up replaces each pending occurrence whose trigger is not the one
// planned for it under the same identifier and within the budget, once;
// occurrences planned in another zone name their instant and stay as they
// are.
TEST_F(RollingTimeZone, ATopUpReplacesOnlyOccurrencesPendingWithAnotherTrigger) {
  platform::environment::setTimeZone(kNewYork);
  const double first = kJune1 + 11 * kHour;
  ASSERT_EQ(create(notification("kept"), trigger(first, 1, 1)), nullptr);
  ASSERT_EQ(create(notification("stale"), trigger(first, 1, 1)), nullptr);

  // What may be wrong with a pending occurrence's trigger: no zone, as
  // earlier releases wrote them, or a zone other than the one its components
  // were read in.
  using Reshape = std::function<platform::DateComponents(const platform::DateComponents&)>;
  const Reshape reshapes[] = {
      [](const platform::DateComponents& c) { return withoutZone(c); },
      [](const platform::DateComponents& c) {
        platform::DateComponents other = c;
        other.timeZone = kTokyo;
        return other;
      },
  };
  std::set<std::string> identifiers;
  std::set<const platform::UNNotificationRequest*> keptBefore;
  std::size_t reshaped = 0;
  for (const auto& request : pending()) {
    identifiers.insert(request->identifier());
    if (ChimelyCore::rollingPublicIdForRequest(request) == Value("kept")) {
      keptBefore.insert(request.get());
      continue;
    }
    const auto calendar = std::dynamic_pointer_cast<const platform::UNCalendarNotificationTrigger>(
        request->trigger());
    addPending(platform::UNNotificationRequest::requestWithIdentifier(
        request->identifier(), request->content(),
        platform::UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
            reshapes[reshaped++ % std::size(reshapes)](calendar->dateComponents()), false)));
  }
  ASSERT_EQ(identifiers.size(), 60u);

  platform::environment::setTimeZone(kTokyo);
  ASSERT_EQ(topUp(), nullptr);

  const std::map<std::string, double> fireDates = pendingFireDates();
  std::set<std::string> identifiersAfter;
  std::set<const platform::UNNotificationRequest*> keptAfter, all;
  for (const auto& request : pending()) {
    const std::string& id = request->identifier();
    identifiersAfter.insert(id);
    all.insert(request.get());
    if (ChimelyCore::rollingPublicIdForRequest(request) == Value("kept")) {
      keptAfter.insert(request.get());
    }
    const Value parts = ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(id));
    EXPECT_EQ(fireDates.at(id) * 1000, parts["occurrenceMs"].doubleValue()) << id;
  }
  EXPECT_EQ(identifiersAfter, identifiers);
  EXPECT_EQ(keptAfter, keptBefore) << "occurrences planned in New York were added again";

  ASSERT_EQ(topUp(), nullptr);
  std::set<const platform::UNNotificationRequest*> allAgain;
  for (const auto& request : pending()) allAgain.insert(request.get());
  EXPECT_EQ(allAgain, all) << "a replaced occurrence was replaced again";
}

}  // namespace
}  // namespace calm::test
