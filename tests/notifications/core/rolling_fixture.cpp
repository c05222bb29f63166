/*
 * Shared harness for rolling tests. SetUp pins the zone to UTC, installs a manual clock and clears
 * the holder's pending events. Each asynchronous operation runs to completion by pumping the main
 * loop until its callback fires. Helpers list pending and delivered notifications, decode rolling
 * identifiers into public id and occurrence, add unrelated pending requests, and advance time
 * while the centre delivers whatever fell due. TearDown waits for the rolling queue and the main
 * loop before it resets the centre and the clock.
 */
#include "tests/notifications/core/rolling_fixture.h"

#include <algorithm>
#include <cmath>

#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_requests.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/main_loop.h"

namespace calm::test {

using platform::Value;

void RollingFixture::SetUp() {
  platform::environment::setTimeZone("UTC");
  // The clock is kept so tests can set and advance it.
  clock_ = std::make_shared<platform::ManualClock>(kStart);
  platform::environment::setClock(clock_);
  center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
  // The holder lives for the process; every test starts without events.
  ChimelyCoreDelegateHolder::instance()->setPendingEvents({});
}

void RollingFixture::TearDown() {
  // Let the rolling queue finish before the device goes away.
  platform::dispatch::Semaphore idle(0);
  // Blocks the test thread until a block queued now on the rolling queue has run.
  platform::dispatch::async(ChimelyCore::rollingTimestampQueue(), [idle] { idle.signal(); });
  idle.wait();
  // Runs whatever that work posted to the main loop, such as completions.
  drainMain();
  center_.reset();
  platform::UNUserNotificationCenter::resetCurrentForTesting();
  platform::environment::setClock(nullptr);
}

Value RollingFixture::notification(const std::string& id, const std::string& title) const {
  return Value::dict({{"id", id}, {"title", title}, {"body", "Time for it"}});
}

Value RollingFixture::dailyTrigger(std::int64_t offsetMs) const {
  // Daily trigger whose first occurrence is offsetMs from the clock's current time.
  return Value::dict({{"type", 0}, {"timestamp", nowMs() + offsetMs}, {"repeatFrequency", 1}});
}

platform::ErrorPtr RollingFixture::runToCompletion(
    const std::function<void(ChimelyCore::Completion)>& operation) {
  // Shared so the callback's captures stay valid even if it fires after runToCompletion has
  // returned.
  auto done = std::make_shared<bool>(false);
  auto result = std::make_shared<platform::ErrorPtr>();
  operation([done, result](platform::ErrorPtr error) {
    *result = std::move(error);
    *done = true;
  });
  // Gives up after 20 seconds and returns whatever error the callback has delivered by then.
  runMainUntil([&] { return *done; }, std::chrono::seconds(20));
  return *result;
}

platform::ErrorPtr RollingFixture::create(const Value& notification, const Value& trigger) {
  Value detail = notification;
  // The detail passed along is the notification marked with remote set to false.
  detail.set("remote", false);
  return runToCompletion([&](ChimelyCore::Completion done) {
    ChimelyCore::createRollingTriggerNotification(notification, trigger, detail, center_,
                                                  std::move(done));
  });
}

platform::ErrorPtr RollingFixture::topUp() {
  return runToCompletion([](ChimelyCore::Completion done) {
    ChimelyCore::topUpRollingTimestampTriggersWithCompletion(std::move(done));
  });
}

platform::ErrorPtr RollingFixture::cancel(const Value& id, std::int64_t type) {
  return runToCompletion([&](ChimelyCore::Completion done) {
    ChimelyCore::cancelRollingNotification(id, type, std::move(done));
  });
}

platform::ErrorPtr RollingFixture::cancelMany(const Value& ids, std::int64_t type) {
  return runToCompletion([&](ChimelyCore::Completion done) {
    ChimelyCore::cancelRollingNotificationsWithIds(ids, type, std::move(done));
  });
}

std::vector<platform::UNNotificationRequestPtr> RollingFixture::pending() const {
  return ChimelyCore::pendingNotificationRequests(center_);
}

std::vector<platform::UNNotificationPtr> RollingFixture::delivered() const {
  return ChimelyCore::deliveredNotifications(center_);
}

std::vector<std::string> RollingFixture::pendingIds() const {
  std::vector<std::string> ids;
  for (const auto& request : pending()) ids.push_back(request->identifier());
  return ids;
}

std::vector<std::string> RollingFixture::pendingOccurrencesOf(const std::string& publicId) const {
  // Pairs sort by occurrence and then by id, so the result lists occurrences in time order.
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const auto& request : pending()) {
    const Value parts =
        ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(request->identifier()));
    if (parts["publicId"] == Value(publicId)) {
      found.emplace_back(parts["occurrenceMs"].int64Value(), request->identifier());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  for (auto& [ms, id] : found) ids.push_back(id);
  return ids;
}

void RollingFixture::addPending(const platform::UNNotificationRequestPtr& request) {
  platform::dispatch::Semaphore added(0);
  platform::ErrorPtr failure;
  // Captures failure by reference, and the wait below keeps it alive until the callback has run.
  center_->addNotificationRequest(request, [&, added](platform::ErrorPtr error) {
    failure = error;
    added.signal();
  });
  added.wait();
  // The description is evaluated only when failure is non-null.
  ASSERT_EQ(failure, nullptr) << failure->localizedDescription();
}

// Unrelated requests with ids prefix+i, due a year plus i seconds out, so they never fall due
// during a test.
void RollingFixture::addOtherPending(int count, const std::string& prefix) {
  for (int i = 0; i < count; ++i) {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    content->setTitle("Other");
    addPending(platform::UNNotificationRequest::requestWithIdentifier(
        prefix + std::to_string(i), content,
        platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(365 * 86400.0 + i,
                                                                             false)));
  }
}

void RollingFixture::advance(double seconds) {
  // Moves the clock first, then has the centre deliver what is now due, and waits for it.
  clock_->advance(seconds);
  platform::dispatch::Semaphore done(0);
  center_->deliverDueNotifications([done] { done.signal(); });
  done.wait();
}

std::int64_t RollingFixture::nowMs() const {
  // Rounds to the nearest millisecond, the same rounding rollingCurrentTimestampMs applies.
  return static_cast<std::int64_t>(std::llround(clock_->now() * 1000.0));
}

}  // namespace calm::test
