#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/device/device_error.h"
#include "platform/foundation/durable_file.h"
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

TEST(DeviceDirectory, ACorruptStateFileIsKeptAsideAndTheDeviceStartsOver) {
  calm::test::TempDevice temp;
  temp.writeFile("system/device.json", "{not json");
  platform::LogCapture logs;
  auto device = Device::open(temp.root());
  ASSERT_TRUE(device);
  EXPECT_EQ(logs.countContaining("is corrupt"), 1u);
  EXPECT_EQ(device->screenSize(), (CGSize{390, 844}));
  bool asideKept = false;
  for (const auto& entry : fs::directory_iterator(temp.path("system"))) {
    asideKept |= entry.path().filename().string().starts_with("device.json.corrupt-");
  }
  EXPECT_TRUE(asideKept);
}

std::vector<fs::path> corruptCopiesIn(const fs::path& directory) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
      copies.push_back(entry.path());
    }
  }
  return copies;
}

// What does not decode is left out and said to be, the rest is kept, and the
// first save that replaces the file keeps a copy of it first, once.
TEST(DeviceDirectory, EntriesThatDoNotDecodeAreKeptAsideBeforeASaveLosesThem) {
  calm::test::TempDevice temp;
  const std::string text = R"({"version": 1, "clockOffset": "7200", "timeZone": "Asia/Tokyo",
      "screen": {"width": 390, "height": 844, "scale": 3},
      "applicationBadge": {"number": 2, "shown": 2},
      "pendingResponses": [{"notification": {"date": 5}, "actionIdentifier": "open"}]})";
  temp.writeFile("system/device.json", text);
  platform::LogCapture logs;
  auto device = Device::open(temp.root());
  ASSERT_TRUE(device);
  EXPECT_EQ(logs.countContaining("left out: clockOffset, 1 of the pendingResponses"), 1u);
  EXPECT_EQ(device->timeZone(), "Asia/Tokyo");
  EXPECT_TRUE(corruptCopiesIn(temp.path("system")).empty()) << "nothing is lost before a save";

  ASSERT_TRUE(device->setSystemVersion("15.4"));
  ASSERT_TRUE(device->setSystemVersion("16.4"));
  const auto copies = corruptCopiesIn(temp.path("system"));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(temp.readFile(fs::relative(copies[0], temp.root())), text);
  logs.clear();
  auto reopened = Device::open(temp.root());
  EXPECT_EQ(reopened->systemVersion(), "16.4");
  EXPECT_EQ(reopened->timeZone(), "Asia/Tokyo");
  EXPECT_EQ(logs.countContaining("cannot be read"), 0u);
}

// An entry decodes only into what the device's own calls take: the rest is
// left out, and the device goes on from its defaults there.
TEST(DeviceDirectory, AnEntryOfTheStateFileDecodesOnlyIntoWhatTheDeviceWouldTake) {
  calm::test::TempDevice temp;
  const std::string notification =
      R"({"date": 5, "request": {"identifier": "n", "content": {"title": "T"}}})";
  const std::string tooFast =
      R"({"date": 5, "request": {"identifier": "n", "content": {"title": "T"},
          "trigger": {"type": "timeInterval", "timeInterval": 0, "repeats": true}}})";
  temp.writeFile("system/device.json", R"({"version": 1, "clockOffset": 1e300,
      "timeZone": "Mars/Olympus_Mons", "systemVersion": "sixteen",
      "screen": {"width": 390, "height": 844, "scale": 3},
      "applicationBadge": {"number": 2.5, "shown": -1},
      "pendingResponses": [{"notification": )" +
                                           notification +
                                           R"(, "actionIdentifier": "open"},
        {"notification": )" + tooFast + R"(, "actionIdentifier": "open"},
        {"notification": )" + notification +
                                           R"(, "actionIdentifier": "reply", "userText": 5}]})");
  platform::LogCapture logs;
  const auto state = DeviceState::load(temp.root());
  ASSERT_TRUE(state);
  EXPECT_EQ(logs.countContaining("left out: clockOffset, timeZone, systemVersion, "
                                 "applicationBadge number, applicationBadge shown, 2 of the "
                                 "pendingResponses"),
            1u);
  EXPECT_EQ(state->clockOffset, 0);
  EXPECT_FALSE(state->timeZone);
  EXPECT_FALSE(state->systemVersion);
  EXPECT_EQ(state->applicationBadge, 0);
  EXPECT_EQ(state->pendingResponses.count(), 1u);
}

// A launch reads the file again once it holds the device: what the opening
// said is left out is not said twice.
TEST(DeviceDirectory, ALaunchSaysOnceWhatTheStateFileLeavesOut) {
  calm::test::TempDevice temp;
  temp.writeFile("system/device.json", R"({"version": 1, "clockOffset": "soon"})");
  platform::LogCapture logs;
  auto device = Device::open(temp.root());
  ASSERT_TRUE(device);
  ErrorPtr error;
  ASSERT_TRUE(device->takeLockForApplication(&error)) << error->localizedDescription();
  EXPECT_EQ(logs.countContaining("left out: clockOffset"), 1u);
}

// Each opening that finds an entry it cannot read keeps a copy before its
// first save; on a full disk that save fails, and the next opening finds the
// same file. One copy of it is kept, however many try.
TEST(DeviceDirectory, ACopyAsideIsKeptOnceHoweverManyOpeningsFailToSave) {
  calm::test::TempDevice temp;
  temp.writeFile("system/device.json", R"({"version": 1, "clockOffset": "soon"})");
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto device = Device::open(temp.root());
    ASSERT_TRUE(device);
    setWriteFailureForTesting(temp.path("system"), ENOSPC);
    EXPECT_FALSE(device->setSystemVersion("15.4"));
    setWriteFailureForTesting(temp.path("system"), 0);
  }
  ASSERT_TRUE(Device::open(temp.root())->setSystemVersion("15.4"));
  EXPECT_EQ(corruptCopiesIn(temp.path("system")).size(), 1u);
}

// Not corrupt, perhaps whole: opening fails with the file and the cause, and
// the clock offset, the zone and the token in it stay as they are.
TEST(DeviceDirectory, AStateFileThatCannotBeReadFailsTheOpenAndIsLeftAlone) {
  const struct {
    const char* name;
    int injected;  // 0: a directory stands where the file should be
    const char* cause;
  } cases[] = {
      {"a directory in its place", 0, "Is a directory"},
      {"no permission", EACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calm::test::TempDevice temp;
    auto device = Device::open(temp.root());
    ASSERT_TRUE(device->setTimeZone("Asia/Tokyo"));
    const fs::path file = DeviceState::file(temp.root());
    const std::string stored = temp.readFile("system/device.json");
    if (c.injected) {
      setReadFailureForTesting(file, c.injected);
    } else {
      fs::rename(file, file.string() + ".away");
      temp.writeFile("system/device.json/inside", "kept");
    }
    ErrorPtr error;
    EXPECT_FALSE(Device::open(temp.root(), &error));
    ASSERT_TRUE(error);
    const std::string said = error->localizedDescription();
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    for (const auto& entry : fs::directory_iterator(temp.path("system"))) {
      EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos);
    }
    if (c.injected) {
      EXPECT_EQ(temp.readFile("system/device.json"), stored);
      setReadFailureForTesting(file, 0);
    } else {
      EXPECT_EQ(temp.readFile("system/device.json/inside"), "kept");
      fs::remove_all(file);
      fs::rename(file.string() + ".away", file);
    }
    auto reopened = Device::open(temp.root());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->timeZone(), "Asia/Tokyo");
    EXPECT_EQ(reopened->deviceToken(), device->deviceToken());
  }
}

TEST(DeviceDirectory, OpeningClearsTemporaryFilesThatACrashLeftBehind) {
  calm::test::TempDevice temp;
  ASSERT_TRUE(Device::open(temp.root()));
  temp.writeFile("system/device.json.tmp-Ab12Cd", "{\"clockOff");
  ASSERT_TRUE(Device::open(temp.root()));
  EXPECT_FALSE(fs::exists(temp.path("system/device.json.tmp-Ab12Cd")));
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

// The file took the new setting before its flush failed: the call reports
// the failure, and the device has the setting the file holds.
TEST_F(DeviceTest, ASettingWhoseFileIsInPlaceButNotFlushedIsTheDevicesOwn) {
  setWriteFailureForTesting(temp_.path("system"), EIO, WriteFailureAt::AfterRename);
  ErrorPtr error;
  const bool stored = device_->setTimeZone("Asia/Tokyo", &error);
  setWriteFailureForTesting(temp_.path("system"), 0);
  EXPECT_FALSE(stored);
  EXPECT_TRUE(error);
  EXPECT_EQ(device_->timeZone(), "Asia/Tokyo");
  EXPECT_EQ(environment::timeZone(), "Asia/Tokyo");
  EXPECT_EQ(Device::open(temp_.root())->timeZone(), "Asia/Tokyo");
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

TEST_F(DeviceTest, AdvanceRefusesToGoBackOrPastACentury) {
  for (double seconds : {-1.0, double(INFINITY), 1e300 * 86400, Device::kMaxAdvanceSeconds + 1}) {
    ErrorPtr error;
    EXPECT_FALSE(device_->advance(seconds, {}, &error)) << seconds;
    ASSERT_TRUE(error) << seconds;
    EXPECT_EQ(error->code(), kDeviceBadSetting);
  }
  EXPECT_EQ(platform::now(), kStart);
  // A century itself is fine, and the device goes on working after it.
  schedule("after", 60);
  advance(Device::kMaxAdvanceSeconds);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"after"}));
}

TEST_F(DeviceTest, ATimeZoneChangeMovesCalendarRemindersToTheNewWallClock) {
  // 2026-03-02 04:00 in New York; a one-shot reminder for 07:00 on the 3rd,
  // the same one with New York's zone in its components (as the rolling
  // scheduler makes its occurrences), which names an instant and does not
  // move, a daily 07:00 one, and one in an hour by the interval, which
  // counts absolute time.
  ASSERT_TRUE(device_->setTimeZone("America/New_York"));
  auto add = [&](const std::string& identifier, UNNotificationTriggerPtr trigger) {
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setTitle(identifier);
    std::atomic<bool> added{false};
    center()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(identifier, content, trigger),
        [&](ErrorPtr) { added = true; });
    ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
  };
  add("once",
      UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
          {.year = 2026, .month = 3, .day = 3, .hour = 7, .minute = 0, .second = 0}, false));
  add("pinned", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                    {.year = 2026,
                     .month = 3,
                     .day = 3,
                     .hour = 7,
                     .minute = 0,
                     .second = 0,
                     .timeZone = "America/New_York"},
                    false));
  add("daily", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                   {.hour = 7, .minute = 0}, true));
  add("interval", UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600, false));
  auto fireDates = [&] {
    std::atomic<bool> done{false};
    std::map<std::string, double> dates;
    center()->getPendingFireDates([&](std::vector<std::pair<std::string, double>> list) {
      dates.insert(list.begin(), list.end());
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return dates;
  };
  constexpr double kMarch2At7NewYork = 1772452800;  // 12:00 UTC
  constexpr double kMarch3At7NewYork = kMarch2At7NewYork + 86400;
  constexpr double kMarch3At7Tokyo = 1772488800;  // 22:00 UTC on the 2nd
  EXPECT_EQ(fireDates(), (std::map<std::string, double>{{"once", kMarch3At7NewYork},
                                                        {"pinned", kMarch3At7NewYork},
                                                        {"daily", kMarch2At7NewYork},
                                                        {"interval", kStart + 3600}}));

  // The user lands in Tokyo, where it is 18:00 on the 2nd. The one-shot
  // keeps 07:00 on the 3rd and the pinned one its instant (21:00 on the 3rd
  // there); the daily one's 07:00 today has passed there, so it is due at
  // once, as after a clock change.
  ASSERT_TRUE(device_->setTimeZone("Asia/Tokyo"));
  EXPECT_EQ(fireDates(), (std::map<std::string, double>{{"once", kMarch3At7Tokyo},
                                                        {"pinned", kMarch3At7NewYork},
                                                        {"daily", kMarch3At7Tokyo - 86400},
                                                        {"interval", kStart + 3600}}));
  std::atomic<bool> done{false};
  device_->deliverDueNotifications([&] { done = true; });
  ASSERT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"daily"}));
  EXPECT_EQ(fireDates()["daily"], kMarch3At7Tokyo);

  // Back in New York's zone, at a relaunch: the moves were kept, and the
  // daily one, shown for the 2nd already, waits for the 3rd.
  UNUserNotificationCenter::resetCurrentForTesting();
  ASSERT_TRUE(device_->setTimeZone("America/New_York"));
  EXPECT_EQ(fireDates(), (std::map<std::string, double>{{"once", kMarch3At7NewYork},
                                                        {"pinned", kMarch3At7NewYork},
                                                        {"daily", kMarch3At7NewYork},
                                                        {"interval", kStart + 3600}}));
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

// Past some 250,000 years from real time the clock would leave what a
// script's Date and 64-bit milliseconds hold: it stops short of that.
TEST(DeviceClock, TheRealClockDoesNotRunPastWhatItsMillisecondsHold) {
  calm::test::TempDevice temp;
  temp.writeFile("system/device.json", R"({"version": 1, "clockOffset": 7.9999e12})");
  const auto previousClock = environment::clock();
  auto device = Device::open(temp.root());
  device->install();
  ErrorPtr error;
  EXPECT_FALSE(device->advance(Device::kMaxAdvanceSeconds, {}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kDeviceBadSetting);
  EXPECT_EQ(DeviceState::load(temp.root())->clockOffset, 7.9999e12);
  EXPECT_TRUE(device->advance(86400));
  environment::setClock(previousClock);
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
