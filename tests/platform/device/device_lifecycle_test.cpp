#include <gtest/gtest.h>

#include "platform/device/application_system.h"
#include "platform/device/device.h"
#include "platform/dispatch/queue.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/runtime_class.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

using platform::testing::LifecycleRecorder;
using platform::testing::RecordingDelegate;
using testing::DeviceTest;
using testing::RecordingCenterDelegate;
using Events = std::vector<std::string>;

class DeviceLifecycle : public DeviceTest {
 protected:
  std::shared_ptr<UIApplication> application_ = UIApplication::sharedApplication();
  LifecycleRecorder recorder_;
};

TEST_F(DeviceLifecycle, TransitionsFollowTheSystemsOrder) {
  EXPECT_FALSE(device_->becomeActive()) << "nothing runs yet";
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>(&recorder_)));
  EXPECT_TRUE(device_->isApplicationRunning());
  EXPECT_FALSE(device_->launch(std::make_shared<RecordingDelegate>())) << "runs already";
  EXPECT_EQ(application_->applicationState(), UIApplicationState::Active);

  recorder_.events.clear();
  EXPECT_TRUE(device_->enterBackground());
  EXPECT_FALSE(device_->enterBackground());
  EXPECT_TRUE(device_->becomeActive());
  EXPECT_EQ(recorder_.events, (Events{"delegate.willResignActive@active",
                                      "UIApplicationWillResignActiveNotification@active",
                                      "delegate.didEnterBackground@background",
                                      "UIApplicationDidEnterBackgroundNotification@background",
                                      "delegate.willEnterForeground@background",
                                      "UIApplicationWillEnterForegroundNotification@background",
                                      "delegate.didBecomeActive@active",
                                      "UIApplicationDidBecomeActiveNotification@active"}));

  recorder_.events.clear();
  device_->terminate();
  EXPECT_FALSE(device_->isApplicationRunning());
  EXPECT_EQ(recorder_.events.back(), "UIApplicationWillTerminateNotification@background");
  EXPECT_FALSE(device_->resignActive());
}

TEST_F(DeviceLifecycle, WhatFellDueWhileNotRunningIsCaughtUpAsInTheBackground) {
  auto centerDelegate =
      std::make_shared<RecordingCenterDelegate>(UNNotificationPresentationOptionNone);
  center()->setDelegate(centerDelegate);
  schedule("missed", 60);
  clock_->advance(3600);  // Time passes with nobody delivering.

  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !deliveredIdentifiers().empty(); }));
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"missed"}));
  EXPECT_TRUE(centerDelegate->presented().empty())
      << "a catch-up delivery asked the delegate as if in the foreground";
}

TEST_F(DeviceLifecycle, TheForegroundAsksTheCentreDelegateTheBackgroundDoesNot) {
  auto centerDelegate =
      std::make_shared<RecordingCenterDelegate>(UNNotificationPresentationOptionNone);
  center()->setDelegate(centerDelegate);
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));

  schedule("in-front", 60);
  advance(60);
  EXPECT_EQ(centerDelegate->presented(), (std::vector<std::string>{"in-front"}));
  EXPECT_TRUE(deliveredIdentifiers().empty()) << "the delegate chose not to show it";

  device_->enterBackground();
  schedule("behind", 60);
  advance(60);
  EXPECT_EQ(centerDelegate->presented().size(), 1u);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"behind"}));
}

// The delegate UIApplicationMain makes by name.
class MainDelegate : public UIApplicationDelegate {};
const ClassRegistration kMainDelegate(RuntimeClass::of<MainDelegate>("DeviceTests.MainDelegate"));

TEST_F(DeviceLifecycle, UnderApplicationMainTheDeviceTicksAndHandsOverTheLaunchResponse) {
  auto centerDelegate = std::make_shared<RecordingCenterDelegate>();
  center()->setDelegate(centerDelegate);
  schedule("opened", 60);
  advance(60);
  ASSERT_FALSE(perform([&](auto done) { device_->tap("opened", done); }));

  installDeviceApplicationSystem();
  // Queued before the loop starts, so it runs once the application is
  // active: it schedules a request and lets its time come without
  // delivering it; only the loop's tick does that.
  dispatch::async(dispatch::mainQueue(), [&] {
    auto content = std::make_shared<UNMutableNotificationContent>();
    center()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(
            "while-running", content,
            UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(30, false)),
        [&](ErrorPtr) { clock_->advance(30); });
  });
  std::function<void()> watch = [&] {
    if (centerDelegate->heard().size() == 1 && centerDelegate->presented().size() == 1) {
      device_->terminate();
      return;
    }
    dispatch::after(dispatch::mainQueue(), std::chrono::milliseconds(10), watch);
  };
  dispatch::async(dispatch::mainQueue(), watch);
  // The run length only ends a test that would otherwise hang.
  char name[] = "app", flag[] = "--run-for", length[] = "20s";
  char* argv[] = {name, flag, length, nullptr};
  EXPECT_EQ(UIApplicationMain(3, argv, nullptr, "DeviceTests.MainDelegate"), 0);

  ASSERT_EQ(centerDelegate->heard().size(), 1u);
  EXPECT_EQ(centerDelegate->heard()[0].response->actionIdentifier(),
            UNNotificationDefaultActionIdentifier);
  EXPECT_EQ(centerDelegate->heard()[0].state, UIApplicationState::Active);
  EXPECT_EQ(centerDelegate->presented(), (std::vector<std::string>{"while-running"}));
  EXPECT_FALSE(device_->isApplicationRunning());
}

}  // namespace
}  // namespace platform::device
