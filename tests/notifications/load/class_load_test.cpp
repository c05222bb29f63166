// Nothing in this program refers to the lifecycle observer: it is in the
// process only because linking the module brings every class-load hook with
// it, as a host that uses nothing but the module relies on.
#include <gtest/gtest.h>

#include <memory>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_requests.h"
#include "notifications/observers/center_delegate.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::Value;

// Installs a manual clock before fetching the current centre. TearDown lets queued
// rolling-timestamp work finish, drains the main loop, then clears the delegate and the shared
// centre so the next test starts fresh.
class ClassLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::environment::setClock(clock_);
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
  }
  void TearDown() override {
    // A task that only signals is queued on the rolling timestamp queue. Waiting for it holds
    // TearDown until the queue has reached that task.
    platform::dispatch::Semaphore idle(0);
    platform::dispatch::async(ChimelyCore::rollingTimestampQueue(), [idle] { idle.signal(); });
    idle.wait();
    drainMain();
    center_->setDelegate({});
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    platform::environment::setClock(nullptr);
  }
  static void post(const char* name) { platform::NotificationCenter::defaultCenter()->post(name); }

  std::size_t pendingCount() const {
    return ChimelyCore::pendingNotificationRequests(center_).size();
  }

  TempDevice device_;
  // 2026-01-01 00:00:00 UTC.
  std::shared_ptr<platform::ManualClock> clock_ =
      std::make_shared<platform::ManualClock>(1767225600.0);
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
};

// The centre has no delegate until the launch notification is posted; the class-load hook then
// installs the shared delegate.
TEST_F(ClassLoad, FinishingLaunchInstallsTheCentreDelegate) {
  ASSERT_EQ(center_->delegate(), nullptr);
  post(platform::kApplicationDidFinishLaunchingNotification);
  EXPECT_EQ(center_->delegate(), ChimelyCoreUNUserNotificationCenter::instance());
}

TEST_F(ClassLoad, BecomingActiveTopsTheRollingWindowUp) {
  // nowMs is the manual clock's seconds times 1000. The trigger fires an hour later (3600000 ms),
  // repeats with frequency 1 and starts with no scheduled ids. Becoming active must then fill
  // pending requests until 32 are pending, within 20 seconds.
  const std::int64_t nowMs = 1767225600000;
  ChimelyCoreUtil::setRollingTimestampTriggers(Value::dict(
      {{"daily",
        Value::dict(
            {{"publicId", "daily"},
             {"notification", Value::dict({{"id", "daily"}, {"title", "Breathe"}})},
             {"trigger",
              Value::dict({{"type", 0}, {"timestamp", nowMs + 3600000}, {"repeatFrequency", 1}})},
             {"scheduledIds", Value::list()},
             {"createdAtMs", nowMs}})}}));
  post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(runMainUntil([&] { return pendingCount() == 32; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace calm::test
