// `sim` commands run in this process on the fixture's device, as the running
// application runs those handed to it, so that a test can make the disk
// refuse the device's writes.
#include "platform/device/sim_tool.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/device/device_lock.h"
#include "platform/device/device_state.h"
#include "platform/foundation/durable_file.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SimCommandHere : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    center()->setDelegate(centerDelegate_);
  }
  void TearDown() override {
    for (const fs::path& path : refused_) setWriteFailureForTesting(path, 0);
  }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run run(const std::string& name, std::vector<std::string> operands) {
    Value encodedOperands = Value::list();
    for (const auto& operand : operands) encodedOperands.append(operand);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runHandedOverSimCommand(
        *device_, Value::dict({{"name", name}, {"operands", encodedOperands}}), out, err);
    return {status, out.str(), err.str()};
  }
  // As the running application serves it: off the main thread, which the
  // command may need meanwhile.
  Run runBesideTheMainLoop(const std::string& name, std::vector<std::string> operands) {
    Run result{-1, "", ""};
    std::atomic<bool> done{false};
    std::thread command([&] {
      result = run(name, operands);
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    command.join();
    return result;
  }

  fs::path centreFile() const { return UNUserNotificationCenter::stateFile(temp_.root()); }
  fs::path deviceFile() const { return DeviceState::file(temp_.root()); }
  // From now on the disk has no room for `path` (a file, or all under a
  // directory).
  void refuse(const fs::path& path) {
    setWriteFailureForTesting(path, ENOSPC);
    refused_.push_back(path);
  }
  void makeRoom() {
    for (const fs::path& path : refused_) setWriteFailureForTesting(path, 0);
    refused_.clear();
  }

  // What a relaunch would find in the centre's file.
  std::vector<std::string> deliveredOnDisk() const {
    auto fresh = std::make_shared<UNUserNotificationCenter>(
        temp_.root(), UNUserNotificationCenter::Access::ReadOnly);
    std::atomic<bool> done{false};
    std::vector<std::string> identifiers;
    fresh->getDeliveredNotifications([&](std::vector<UNNotificationPtr> delivered) {
      for (const auto& n : delivered) identifiers.push_back(n->request()->identifier());
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return identifiers;
  }
  DeviceState deviceOnDisk() const {
    return DeviceState::load(temp_.root()).value_or(DeviceState{});
  }

  std::shared_ptr<testing::RecordingCenterDelegate> centerDelegate_ =
      std::make_shared<testing::RecordingCenterDelegate>();
  std::vector<fs::path> refused_;
};

// The hint on Olson names belongs to a zone the device does not know, not
// to a disk that refused the setting.
TEST_F(SimCommandHere, ATimeZoneHintOnlyForAnUnknownZone) {
  constexpr const char* kHint = "use an Olson name";
  Run unknown = run("set", {"timezone", "Mars/Olympus_Mons"});
  EXPECT_EQ(unknown.status, kSimFailed);
  EXPECT_NE(unknown.err.find(kHint), std::string::npos) << unknown.err;

  refuse(temp_.path("system"));
  Run full = run("set", {"timezone", "Asia/Tokyo"});
  EXPECT_EQ(full.status, kSimFailed);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find(kHint), std::string::npos) << full.err;
  EXPECT_EQ(device_->timeZone(), "UTC");
}

// With nothing running, what `sim` changed lives only in its memory until
// it ends: a change the disk does not take is no change, said as such, and
// the other files keep nothing of it either.
TEST_F(SimCommandHere, AUserActionThatIsNotStoredSaysWhyAndChangesNothing) {
  schedule("morning", 60);
  advance(60);
  const struct {
    const char* name;
    std::vector<std::string> command;
    fs::path refused;
  } cases[] = {
      {"dismiss on a full disk", {"dismiss", "morning"}, temp_.path("system")},
      {"tap with room for the device's file only", {"tap", "morning"}, centreFile()},
      {"tap whose response the device's file refuses", {"tap", "morning"}, deviceFile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refuse(c.refused);
    Run refusedRun = run(c.command[0], {c.command.begin() + 1, c.command.end()});
    EXPECT_EQ(refusedRun.status, kSimFailed) << refusedRun.out;
    const fs::path named = c.refused == deviceFile() ? deviceFile() : centreFile();
    EXPECT_TRUE(contains(refusedRun.err, named.string())) << refusedRun.err;
    EXPECT_TRUE(contains(refusedRun.err, "No space left on device")) << refusedRun.err;
    makeRoom();
    EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"morning"});
    EXPECT_EQ(deliveredOnDisk(), std::vector<std::string>{"morning"});
    EXPECT_EQ(deviceOnDisk().pendingResponses.count(), 0u);
  }

  Run tap = run("tap", {"morning"});
  EXPECT_EQ(tap.status, kSimSucceeded) << tap.err;
  EXPECT_TRUE(deliveredOnDisk().empty());
  EXPECT_EQ(deviceOnDisk().pendingResponses.count(), 1u);
}

// A response whose file took its place but could not be flushed after is
// what the device holds: the tap goes on, and the notification leaves the
// list rather than stay beside a response that will reach the next launch.
TEST_F(SimCommandHere, ATapWhoseResponseIsInPlaceButNotFlushedIsKept) {
  schedule("morning", 60);
  advance(60);
  setWriteFailureForTesting(deviceFile(), EIO, WriteFailureAt::AfterRename);
  Run tap = run("tap", {"morning"});
  setWriteFailureForTesting(deviceFile(), 0);
  EXPECT_EQ(deviceOnDisk().pendingResponses.count(), 1u);
  EXPECT_TRUE(deliveredOnDisk().empty()) << tap.out << tap.err;
}

// The clock moves on disk only with what fell due: otherwise the next
// advance would deliver the same notifications again.
TEST_F(SimCommandHere, AnAdvanceWhoseDeliveriesAreNotStoredLeavesTheClock) {
  device_->install();  // the device's own clock, whose offset its file keeps
  schedule("soon", 60);
  const double offset = deviceOnDisk().clockOffset;
  const double before = platform::now();

  refuse(centreFile());
  Run refusedRun = run("advance", {"2h"});
  EXPECT_EQ(refusedRun.status, kSimFailed) << refusedRun.out;
  EXPECT_TRUE(contains(refusedRun.err, centreFile().string())) << refusedRun.err;
  EXPECT_TRUE(contains(refusedRun.err, "No space left on device")) << refusedRun.err;
  EXPECT_FALSE(contains(refusedRun.out, "soon")) << refusedRun.out;
  makeRoom();
  EXPECT_EQ(deviceOnDisk().clockOffset, offset);
  EXPECT_LT(platform::now(), before + 3600) << "nor in memory";
  EXPECT_TRUE(deliveredIdentifiers().empty());
  EXPECT_EQ(pendingIdentifiers(), std::vector<std::string>{"soon"});

  Run advanced = run("advance", {"2h"});
  EXPECT_EQ(advanced.status, kSimSucceeded) << advanced.err;
  EXPECT_TRUE(contains(advanced.out, "delivered")) << advanced.out;
  EXPECT_EQ(deviceOnDisk().clockOffset, offset + 7200);
  Run again = run("advance", {"1m"});
  EXPECT_TRUE(contains(again.out, "nothing fell due")) << again.out;
  EXPECT_EQ(deliveredOnDisk(), std::vector<std::string>{"soon"});
}

// A zone change moves the wall-clock requests; when that cannot be stored
// the zone goes back, in the file and in the process.
TEST_F(SimCommandHere, ATimeZoneChangeThatCannotBeFollowedIsPutBack) {
  std::atomic<bool> added{false};
  DateComponents tenOClock;
  tenOClock.hour = 10;
  tenOClock.minute = 0;
  center()->addNotificationRequest(
      UNNotificationRequest::requestWithIdentifier(
          "daily", std::make_shared<UNMutableNotificationContent>(),
          UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(tenOClock, true)),
      [&](ErrorPtr) { added = true; });
  ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));

  refuse(centreFile());
  Run refusedRun = run("set", {"timezone", "Asia/Tokyo"});
  EXPECT_EQ(refusedRun.status, kSimFailed) << refusedRun.out;
  EXPECT_TRUE(contains(refusedRun.err, centreFile().string())) << refusedRun.err;
  makeRoom();
  EXPECT_EQ(device_->timeZone(), "UTC");
  EXPECT_EQ(environment::timeZone(), "UTC");
  EXPECT_EQ(deviceOnDisk().timeZone, std::optional<std::string>("UTC"));

  EXPECT_EQ(run("set", {"timezone", "Asia/Tokyo"}).status, kSimSucceeded);
  EXPECT_EQ(deviceOnDisk().timeZone, std::optional<std::string>("Asia/Tokyo"));
}

// Handed to the running application, a command is answered by what its
// centre could store, and a refused tap does not reach the application.
TEST_F(SimCommandHere, TheRunningApplicationAnswersOnlyForWhatItStored) {
  schedule("morning", 60);
  advance(60);
  ASSERT_TRUE(device_->launch(std::make_shared<platform::testing::RecordingDelegate>()));
  for (const char* command : {"dismiss", "tap"}) {
    SCOPED_TRACE(command);
    refuse(temp_.path("system"));
    Run refusedRun = runBesideTheMainLoop(command, {"morning"});
    EXPECT_EQ(refusedRun.status, kSimFailed) << refusedRun.out;
    EXPECT_TRUE(contains(refusedRun.err, centreFile().string())) << refusedRun.err;
    makeRoom();
    EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"morning"});
    EXPECT_EQ(deliveredOnDisk(), std::vector<std::string>{"morning"});
    EXPECT_TRUE(centerDelegate_->heard().empty());
  }
  Run tap = runBesideTheMainLoop("tap", {"morning"});
  EXPECT_EQ(tap.status, kSimSucceeded) << tap.err;
  EXPECT_EQ(centerDelegate_->heard().size(), 1u);
  EXPECT_TRUE(deliveredOnDisk().empty());
}

// `create` takes the device's lock as every command that writes: while
// another holds it (another `create` at work), it waits and makes nothing.
TEST_F(SimCommandHere, CreateWaitsForTheDevicesLock) {
  const fs::path phone = temp_.path("phone");
  fs::create_directories(phone / "system");
  auto held = DeviceLock::tryAcquire(phone, DeviceLock::Holder::Sim);
  ASSERT_TRUE(held);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, DeviceLock::file(phone).c_str(), IN_OPEN), 0);
  auto openedTheLock = [watch] {
    char events[4096];
    return ::read(watch, events, sizeof events) > 0;
  };
  std::atomic<int> status{-1};
  std::thread create([&] {
    std::ostringstream out;
    std::ostringstream err;
    status = runSim({"--device", phone.string(), "create"}, out, err);
  });

  EXPECT_TRUE(calm::test::runMainUntil([&] { return openedTheLock() || status.load() != -1; }));
  EXPECT_EQ(status.load(), -1) << "done while another held the device";
  EXPECT_FALSE(Device::exists(phone));
  held.reset();
  EXPECT_TRUE(calm::test::runMainUntil([&] { return status.load() != -1; }));
  create.join();
  ::close(watch);
  EXPECT_EQ(status.load(), kSimSucceeded);
  EXPECT_TRUE(Device::exists(phone));
}

// A create that fails leaves the directory as it found it, so that the
// next one, with room, is not told the directory holds something else.
TEST_F(SimCommandHere, ACreateThatFailsLeavesNothingBehind) {
  const fs::path phone = temp_.path("phone");
  for (const bool existedEmpty : {false, true}) {
    SCOPED_TRACE(existedEmpty ? "an empty directory" : "a new directory");
    fs::remove_all(phone);
    if (existedEmpty) fs::create_directories(phone);
    refuse(phone);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runSim({"--device", phone.string(), "create"}, out, err), kSimFailed);
    EXPECT_TRUE(contains(err.str(), "No space left on device")) << err.str();
    makeRoom();
    EXPECT_EQ(fs::exists(phone), existedEmpty);
    if (existedEmpty) {
      EXPECT_TRUE(fs::is_empty(phone));
    }
    EXPECT_EQ(runSim({"--device", phone.string(), "create"}, out, err), kSimSucceeded) << err.str();
  }
}

}  // namespace
}  // namespace platform::device
