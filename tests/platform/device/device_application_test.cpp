// What the application object asks of the device it runs on.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/device/device.h"
#include "platform/device/device_state.h"
#include "platform/foundation/durable_file.h"
#include "tests/platform/device/device_fixture.h"

namespace platform::device {
namespace {

using testing::DeviceTest;

class DeviceApplication : public DeviceTest {
 protected:
  std::int64_t centerBadge() {
    // A query behind the writes queued so far.
    std::atomic<bool> done{false};
    center()->getPendingNotificationRequests([&](auto) { done = true; });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return center()->badgeCount();
  }

  std::shared_ptr<UIApplication> application_ = UIApplication::sharedApplication();
};

TEST_F(DeviceApplication, FromIOS16TheApplicationBadgeIsTheCentresBadge) {
  ASSERT_TRUE(device_->setSystemVersion("16.0"));
  application_->setApplicationIconBadgeNumber(3);
  EXPECT_EQ(application_->applicationIconBadgeNumber(), 3) << "read back at once";
  EXPECT_EQ(centerBadge(), 3);

  // -1 hides the badge; the application reads back what it wrote.
  application_->setApplicationIconBadgeNumber(-1);
  EXPECT_EQ(centerBadge(), 0);
  EXPECT_EQ(application_->applicationIconBadgeNumber(), -1);
  EXPECT_EQ(device_->shownBadgeNumber(), 0);

  // The centre's own badge call wins over the number the application wrote.
  center()->setBadgeCount(8);
  EXPECT_EQ(centerBadge(), 8);
  EXPECT_EQ(application_->applicationIconBadgeNumber(), 8);
}

TEST_F(DeviceApplication, BeforeIOS16TheDeviceKeepsTheApplicationsNumber) {
  ASSERT_TRUE(device_->setSystemVersion("15.0"));
  application_->setApplicationIconBadgeNumber(4);
  EXPECT_EQ(application_->applicationIconBadgeNumber(), 4);
  EXPECT_EQ(device_->shownBadgeNumber(), 4);

  auto relaunched = Device::open(temp_.root());
  EXPECT_EQ(relaunched->iconBadgeNumber(), 4) << "the number survives a relaunch";

  // A delivered notification's badge is what the icon shows next.
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setBadge(9);
  std::atomic<bool> added{false};
  center()->addNotificationRequest(
      UNNotificationRequest::requestWithIdentifier("badged", content, nullptr),
      [&](ErrorPtr) { added = true; });
  ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
  EXPECT_EQ(application_->applicationIconBadgeNumber(), 9);
}

// A number the device's file refuses is no number: the setter says why, and
// the badge stays as it was, for this process and the next.
TEST_F(DeviceApplication, ABadgeTheDeviceCannotStoreIsRefusedAndStays) {
  const auto file = DeviceState::file(temp_.root());
  for (const char* version : {"15.0", "16.0"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(device_->setSystemVersion(version));
    ASSERT_EQ(application_->setApplicationIconBadgeNumber(4), nullptr);
    centerBadge();
    setWriteFailureForTesting(file, ENOSPC);
    const ErrorPtr error = application_->setApplicationIconBadgeNumber(7);
    setWriteFailureForTesting(file, 0);
    ASSERT_NE(error, nullptr);
    const std::string said = error->localizedDescription();
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(application_->applicationIconBadgeNumber(), 4);
    EXPECT_EQ(device_->shownBadgeNumber(), 4);
    EXPECT_EQ(Device::open(temp_.root())->iconBadgeNumber(), 4);
  }
}

class TokenDelegate : public UIApplicationDelegate {
 public:
  void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                        const Bytes& deviceToken) override {
    token = deviceToken;
  }
  Bytes token;
};

TEST_F(DeviceApplication, RegistrationAnswersWithTheDevicesToken) {
  auto delegate = std::make_shared<TokenDelegate>();
  application_->setDelegate(delegate);
  application_->registerForRemoteNotifications();
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !delegate->token.empty(); }));
  EXPECT_EQ(delegate->token, device_->deviceToken());
}

}  // namespace
}  // namespace platform::device
