#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/device/device_error.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/uikit/screen.h"
#include "tests/platform/device/device_fixture.h"

namespace platform::device {
namespace {

using testing::DeviceTest;
using testing::kStart;
namespace fs = std::filesystem;

TEST(DeviceDirectory, OpenMakesTheLayoutAndTheDeviceKeepsItsToken) {
  calm::test::TempDevice temp;
  const fs::path root = temp.path("phone");
  auto device = Device::open(root);
  ASSERT_TRUE(device);
  for (const char* part : {"Calmtidebell.app", "Library/Preferences", "Library/Caches", "system"}) {
    EXPECT_TRUE(fs::is_directory(root / part)) << part;
  }
  EXPECT_EQ(device->deviceToken().size(), 32u);
  EXPECT_EQ(Device::open(root)->deviceToken(), device->deviceToken());
}

TEST(DeviceDirectory, AnUnreadableStateFileIsKeptAsideAndTheDeviceStartsOver) {
  calm::test::TempDevice temp;
  temp.writeFile("system/device.json", "{not json");
  platform::LogCapture logs;
  auto device = Device::open(temp.root());
  ASSERT_TRUE(device);
  EXPECT_EQ(logs.countContaining("could not be read"), 1u);
  EXPECT_EQ(device->screenSize(), (CGSize{390, 844}));
  bool asideKept = false;
  for (const auto& entry : fs::directory_iterator(temp.path("system"))) {
    asideKept |= entry.path().filename().string().starts_with("device.json.corrupt-");
  }
  EXPECT_TRUE(asideKept);
}

TEST(DeviceDirectory, OpenFailsWhereNoDirectoryCanBeMade) {
  calm::test::TempDevice temp;
  temp.writeFile("blocker", "a file, not a directory");
  ErrorPtr error;
  EXPECT_FALSE(Device::open(temp.path("blocker/phone"), &error));
  EXPECT_TRUE(error);
}

TEST_F(DeviceTest, SettingsApplyAtOnceAndSurviveAReopen) {
  EXPECT_EQ(environment::deviceRoot(), temp_.root());
  EXPECT_EQ(Device::current(), device_);
  ASSERT_TRUE(device_->setTimeZone("America/New_York"));
  ASSERT_TRUE(device_->setSystemVersion("15.4"));
  ASSERT_TRUE(device_->setScreenSize({430, 932}));
  EXPECT_EQ(environment::timeZone(), "America/New_York");
  EXPECT_EQ(environment::systemVersion(), "15.4");
  EXPECT_FALSE(UNUserNotificationCenter::supportsBadgeCount());
  EXPECT_EQ(UIScreen::mainScreen().bounds(), CGRectMake(0, 0, 430, 932));

  auto reopened = Device::open(temp_.root());
  EXPECT_EQ(reopened->timeZone(), "America/New_York");
  EXPECT_EQ(reopened->systemVersion(), "15.4");
  EXPECT_EQ(reopened->screenSize(), (CGSize{430, 932}));
}

TEST_F(DeviceTest, RefusesSettingsNoPhoneHas) {
  ErrorPtr error;
  EXPECT_FALSE(device_->setTimeZone("Mars/Olympus_Mons", &error));
  EXPECT_EQ(error->code(), kDeviceBadSetting);
  EXPECT_FALSE(device_->setSystemVersion("sixteen"));
  EXPECT_FALSE(device_->setSystemVersion("16"));
  EXPECT_FALSE(device_->setScreenSize({0, 844}));
  EXPECT_FALSE(device_->setScreenSize({NAN, 844}));
  EXPECT_EQ(environment::timeZone(), "UTC");
  EXPECT_EQ(device_->screenSize(), (CGSize{390, 844}));
}

TEST_F(DeviceTest, AdvanceMovesTheManualClockAndDeliversWhatFellDue) {
  schedule("soon", 60);
  schedule("later", 3600);
  advance(59);
  EXPECT_TRUE(deliveredIdentifiers().empty());
  advance(1);
  EXPECT_EQ(platform::now(), kStart + 60);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"soon"}));
  EXPECT_EQ(pendingIdentifiers(), (std::vector<std::string>{"later"}));
}

TEST_F(DeviceTest, AdvanceRefusesToGoBack) {
  ErrorPtr error;
  EXPECT_FALSE(device_->advance(-1, {}, &error));
  EXPECT_EQ(error->code(), kDeviceBadSetting);
  EXPECT_FALSE(device_->advance(INFINITY));
  EXPECT_EQ(platform::now(), kStart);
}

TEST(DeviceClock, TheRealClockKeepsItsOffsetInTheDeviceDirectory) {
  calm::test::TempDevice temp;
  auto device = Device::open(temp.root());
  device->install();
  const double before = platform::now();
  ASSERT_TRUE(device->advance(2 * 86400));
  EXPECT_NEAR(platform::now() - before, 2 * 86400, 5);

  // A second launch of the device picks the offset up again.
  environment::setClock(nullptr);
  auto relaunched = Device::open(temp.root());
  relaunched->install();
  EXPECT_NEAR(platform::now() - before, 2 * 86400, 5);
}

TEST(DeviceClock, ADeviceThatIsNotInstalledHasNoClockToMove) {
  calm::test::TempDevice temp;
  auto device = Device::open(temp.root());
  ErrorPtr error;
  EXPECT_FALSE(device->advance(60, {}, &error));
  EXPECT_EQ(error->code(), kDeviceClockNotMovable);
}

}  // namespace
}  // namespace platform::device
