// A device for the rolling scheduler's tests: a temporary device directory, a
// manual clock at a fixed moment in UTC, the device's notification centre, and
// helpers that run the scheduler's operations to their main-queue completion.
//
// Threads: the test's main thread; the helpers pump the main run loop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "notifications/core/rolling_operations.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace calm::test {

class RollingFixture : public ::testing::Test {
 protected:
  // 2026-01-01 00:00:00 UTC.
  static constexpr double kStart = 1767225600.0;
  static constexpr std::int64_t kHourMs = 3600 * 1000;
  static constexpr std::int64_t kDayMs = 24 * kHourMs;

  void SetUp() override;
  void TearDown() override;

  platform::Value notification(const std::string& id, const std::string& title = "Remember") const;
  // A daily trigger whose first occurrence is `offsetMs` after the start.
  platform::Value dailyTrigger(std::int64_t offsetMs = kHourMs) const;

  platform::ErrorPtr create(const platform::Value& notification, const platform::Value& trigger);
  platform::ErrorPtr topUp();
  platform::ErrorPtr cancel(const platform::Value& id, std::int64_t type);
  platform::ErrorPtr cancelMany(const platform::Value& ids, std::int64_t type);

  std::vector<platform::UNNotificationRequestPtr> pending() const;
  std::vector<platform::UNNotificationPtr> delivered() const;
  std::vector<std::string> pendingIds() const;
  // Pending requests whose rolling public id is `publicId`, in occurrence order.
  std::vector<std::string> pendingOccurrencesOf(const std::string& publicId) const;
  // Adds `count` ordinary requests that fire a year from now.
  void addOtherPending(int count, const std::string& prefix = "other-");
  void addPending(const platform::UNNotificationRequestPtr& request);
  // Moves the clock and delivers what fell due (the application in the background).
  void advance(double seconds);

  std::int64_t nowMs() const;

  TempDevice device_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_;

  // Starts `operation` and pumps the main loop until its completion has run.
  platform::ErrorPtr runToCompletion(
      const std::function<void(ChimelyCore::Completion)>& operation);
};

}  // namespace calm::test
