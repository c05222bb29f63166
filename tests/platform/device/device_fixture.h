// A simulated device in a temporary directory with a manual clock, and a
// centre delegate that records what the device hands it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/uikit/application.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace platform::device::testing {

// 2026-03-02 09:00:00 UTC.
inline constexpr double kStart = 1772442000;

class RecordingCenterDelegate : public UNUserNotificationCenterDelegate {
 public:
  struct Heard {
    UNNotificationResponsePtr response;
    UIApplicationState state;
  };

  explicit RecordingCenterDelegate(
      UNNotificationPresentationOptions answer = UNNotificationPresentationOptionList |
                                                 UNNotificationPresentationOptionBanner)
      : answer_(answer) {}

  bool respondsTo(Selector) const override { return true; }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>&, const UNNotificationPtr& notification,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    {
      std::lock_guard lock(mutex_);
      presented_.push_back(notification->request()->identifier());
    }
    done(answer_);
  }
  void didReceiveNotificationResponse(const std::shared_ptr<UNUserNotificationCenter>&,
                                      const UNNotificationResponsePtr& response,
                                      std::function<void()> done) override {
    {
      std::lock_guard lock(mutex_);
      heard_.push_back({response, UIApplication::sharedApplication()->applicationState()});
    }
    done();
  }

  std::vector<std::string> presented() const {
    std::lock_guard lock(mutex_);
    return presented_;
  }
  std::vector<Heard> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  const UNNotificationPresentationOptions answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> presented_;
  std::vector<Heard> heard_;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UNUserNotificationCenter::resetCurrentForTesting();
    device_ = Device::open(temp_.root());
    ASSERT_TRUE(device_);
    clock_ = std::make_shared<ManualClock>(kStart);
    device_->install(clock_);
    ASSERT_TRUE(device_->setTimeZone("UTC"));
  }

  std::shared_ptr<UNUserNotificationCenter> center() { return device_->notificationCenter(); }

  // Adds a request that fires `seconds` from now, and waits until it is in.
  void schedule(const std::string& identifier, double seconds, const std::string& category = "",
                Value userInfo = Value::dict()) {
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setTitle("Title of " + identifier);
    content->setCategoryIdentifier(category);
    content->setUserInfo(std::move(userInfo));
    auto trigger = UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(seconds, false);
    std::atomic<bool> added{false};
    ErrorPtr error;
    center()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(identifier, content, trigger),
        [&](ErrorPtr e) {
          error = e;
          added = true;
        });
    ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
    ASSERT_FALSE(error) << error->localizedDescription();
  }

  // Moves the clock and waits until what fell due is decided.
  void advance(double seconds) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(device_->advance(seconds, [&] { done = true; }));
    ASSERT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
  }

  std::vector<std::string> deliveredIdentifiers() {
    std::atomic<bool> done{false};
    std::vector<std::string> identifiers;
    center()->getDeliveredNotifications([&](std::vector<UNNotificationPtr> delivered) {
      for (const auto& n : delivered) identifiers.push_back(n->request()->identifier());
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return identifiers;
  }

  std::vector<std::string> pendingIdentifiers() {
    std::atomic<bool> done{false};
    std::vector<std::string> identifiers;
    center()->getPendingNotificationRequests([&](std::vector<UNNotificationRequestPtr> pending) {
      for (const auto& r : pending) identifiers.push_back(r->identifier());
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return identifiers;
  }

  // Runs a device action and waits for its completion; answers its error.
  ErrorPtr perform(const std::function<void(Device::Completion)>& action) {
    std::atomic<bool> done{false};
    ErrorPtr error;
    action([&](ErrorPtr e) {
      error = e;
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return error;
  }

  calm::test::TempDevice temp_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<Device> device_;
};

}  // namespace platform::device::testing
