// The module inside an app extension: a device whose main bundle is the
// extension's. The application object is looked up once per process, so
// these tests keep to a program of their own kind (the extension's) rather
// than sharing one with tests that need the application.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "notifications/core/application_object.h"
#include "notifications/core/badge.h"
#include "notifications/core/events.h"
#include "notifications/core/show_schedule.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/environment.h"
#include "platform/uikit/application.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/notifications/core/answer_recorder.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::Value;

// A main bundle directory ending in .appex, the layout the tests below run under.
constexpr const char* kExtensionBundle = "Calmtidebell.app/PlugIns/ChimelyService.appex";

TEST(AppExtensionTest, IsTheMainBundleEndingInAppex) {
  TempDevice device;
  // Only a directory ending in lower-case .appex counts. An empty directory, the app bundle and
  // the upper-case suffix do not.
  for (const auto& [directory, inExtension] : {std::pair<const char*, bool>{"", false},
                                               {"Calmtidebell.app", false},
                                               {kExtensionBundle, true},
                                               {"ChimelyService.APPEX", false}}) {
    SCOPED_TRACE(directory);
    platform::environment::setMainBundleDirectory(directory);
    EXPECT_EQ(ChimelyCoreUtil::isAppExtension(), inExtension);
  }
  // Cleared so that later tests start with no bundle directory.
  platform::environment::setMainBundleDirectory({});
}

class InAppExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::environment::setMainBundleDirectory(kExtensionBundle);
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
    ChimelyCoreDelegateHolder::instance()->setPendingEvents({});
    // The process has an application object; the extension must not use it.
    application_->setApplicationState(platform::UIApplicationState::Active);
    // A badge of 4 on the application lets the badge test show that the extension left it
    // untouched.
    application_->setApplicationIconBadgeNumber(4);
  }
  void TearDown() override {
    // Work queued on the main queue is drained before the centre is released and reset. The system
    // version and bundle directory that tests change are then restored.
    drainMain();
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    platform::environment::setSystemVersion("17.0");
    platform::environment::setMainBundleDirectory({});
  }

  TempDevice device_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
  std::shared_ptr<platform::UIApplication> application_ =
      platform::UIApplication::sharedApplication();
};

TEST_F(InAppExtension, ThereIsNoApplicationObject) {
  ASSERT_NE(application_, nullptr);
  // Both calls return null even though the process has an application object, so the second lookup
  // does not find one either.
  EXPECT_EQ(ChimelyCoreUtil::chimelyUIApplication(), nullptr);
  EXPECT_EQ(ChimelyCoreUtil::chimelyUIApplication(), nullptr);
}

TEST_F(InAppExtension, ShowingReportsTheDeliveryWhateverTheApplicationsState) {
  std::atomic<bool> done{false};
  ChimelyCore::displayNotification(Value::dict({{"id", "shown"}, {"title", "Now"}}),
                                   [&](platform::ErrorPtr error) {
                                     EXPECT_EQ(error, nullptr);
                                     done = true;
                                   });
  ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
  // The delivered event may be queued after the completion, so the test waits for it separately.
  // It is raised even though the application is Active, whereas the application itself raises none
  // when Active.
  ASSERT_TRUE(
      runMainUntil([] { return !ChimelyCoreDelegateHolder::instance()->pendingEvents().empty(); }));
  const platform::Array events = ChimelyCoreDelegateHolder::instance()->pendingEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], Value(ChimelyCore::EventDelivered));
  EXPECT_EQ(events[0]["detail"]["notification"]["id"], Value("shown"));
}

TEST_F(InAppExtension, BadgeChangesNothingAndReadsZero) {
  for (const char* version : {"15.0", "16.0"}) {
    platform::environment::setSystemVersion(version);
    // On each of the two system versions, every change completes before returning and reports no
    // error.
    const std::function<void(ChimelyCore::BadgeCompletion)> changes[] = {
        [](auto done) { ChimelyCore::setBadgeCount(0, std::move(done)); },
        [](auto done) { ChimelyCore::incrementBadgeCount(7, std::move(done)); },
        [](auto done) { ChimelyCore::decrementBadgeCount(7, std::move(done)); },
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(version);
      bool answered = false;
      change([&](platform::ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        answered = true;
      });
      EXPECT_TRUE(answered) << "completes before returning";
    }
    std::int64_t read = -1;
    // The read answers 0, while the application's badge stays at the 4 set up earlier.
    ChimelyCore::getBadgeCount([&](platform::ErrorPtr, std::int64_t count) { read = count; });
    EXPECT_EQ(read, 0);
    EXPECT_EQ(application_->applicationIconBadgeNumber(), 4);
    // Whatever reached the centre has been served by the time it lists.
    AnswerRecorder<std::vector<platform::UNNotificationRequestPtr>> served;
    center_->getPendingNotificationRequests(served.callback());
    served.wait();
    // Once the listing has answered, a centre badge of 0 shows that none of the changes set it.
    EXPECT_EQ(center_->badgeCount(), 0);
  }
}

}  // namespace
}  // namespace calm::test
