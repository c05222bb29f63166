// `sim` as a person runs it: separate processes over one device directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/device/device_lock.h"
#include "platform/device/device_state.h"
#include "platform/foundation/json.h"
#include "platform/foundation/utf8.h"
#include "platform/usernotifications/device_settings.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"
#include "tests/support/child_process.h"

// The process environment, passed to posix_spawn in start so the spawned application inherits this
// test's variables; POSIX defines it but no standard header declares it.
extern char** environ;

namespace platform::device {
namespace {

using platform::testing::RecordingDelegate;
using testing::RecordingCenterDelegate;

// The outcome of one `sim` process. status stays -1 when the tool could not be started or did not
// exit normally; out is its stdout and err what it wrote to stderr.
struct SimRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps text in single quotes for the shell that popen starts, so spaces and shell characters pass
// through as they are. Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// True when part occurs anywhere in text; an empty part is always found.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets a fresh temporary directory in temp_. device_ names a "phone" path inside it that
// does not exist until a test runs `sim create`.
class Sim : public ::testing::Test {
 protected:
  // Runs the built tool with `arguments` and waits for it.
  SimRun sim(const std::vector<std::string>& arguments) {
    // The tool path and each argument are quoted separately, so a path with spaces stays one word.
    std::string command = quoted(SIM_PATH);
    for (const auto& a : arguments) command += " " + quoted(a);
    // stderr goes to a file because popen reads only stdout. Every run overwrites the same file,
    // so err holds this run's output only.
    const auto errFile = temp_.path("sim-stderr.txt");
    command += " 2>" + quoted(errFile.string());
    SimRun run;
    // On failure the run is returned with status -1 and empty output, and the test is marked
    // failed.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return run;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // pclose waits for the shell and returns its wait status. A run ended by a signal reports -1,
    // which no exit code can be.
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The file is read only after pclose, when the process can no longer be writing to it.
    run.err = temp_.readFile("sim-stderr.txt");
    return run;
  }

  // Prepends the device option, so {"state"} becomes {"--device", ".../phone", "state"}. arguments
  // is taken by value, so the caller's vector is left unchanged.
  std::vector<std::string> onDevice(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--device", device_.string()});
    return arguments;
  }

  // Records a failure naming the command word and stderr when the status is not 0, but still
  // returns the run so callers can check its output. arguments must not be empty, since
  // arguments[0] is read.
  SimRun simOk(const std::vector<std::string>& arguments) {
    SimRun run = sim(onDevice(arguments));
    EXPECT_EQ(run.status, 0) << arguments[0] << ": " << run.err;
    return run;
  }

  // A new device that `sim create` made, whose application has been given
  // permission to notify.
  void createDevice() {
    // createDevice is void, so a failed ASSERT here returns only from this helper. Callers that
    // must stop need to check for fatal failures themselves.
    simOk({"create"});
    ASSERT_TRUE(presetDeviceAuthorization(device_, UNAuthorizationAnswer::Granted));
  }

  // `sim state` in a process of its own, parsed.
  Value state() {
    // A bad status or unparsable output is recorded as a failure, yet the value is still returned.
    // Later lookups then see whatever json::read produced; the error itself is not inspected.
    SimRun run = sim(onDevice({"state"}));
    EXPECT_EQ(run.status, 0) << run.err;
    ErrorPtr error;
    Value value = json::read(std::string_view(run.out), &error);
    EXPECT_TRUE(value.isDictionary()) << run.out;
    return value;
  }

  // Collects each element's "identifier" string in list order, so the comparisons against expected
  // vectors depend on order.
  static std::vector<std::string> identifiers(const Value& list) {
    std::vector<std::string> ids;
    for (const Value& item : list.array()) ids.push_back(item["identifier"].string());
    return ids;
  }

  // Adds a request in this process, as the application did before it ended.
  void scheduleHere(const std::string& identifier, const std::string& title, double seconds) {
    // Opens and installs the device in this test process, adds a time-interval request, then pumps
    // the main loop until the completion runs.
    auto device = Device::open(device_);
    device->install();
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setTitle(title);
    // Atomic because the completion and the polling predicate need not run on the same thread.
    std::atomic<bool> added{false};
    device->notificationCenter()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(
            identifier, content,
            UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(seconds, false)),
        [&](ErrorPtr) { added = true; });
    ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
    // Resets the process's current centre once the request is in, so this process's later opens do
    // not go on with the centre used here.
    UNUserNotificationCenter::resetCurrentForTesting();
  }

  // temp_ must be declared before device_: members are built in declaration order, and device_'s
  // initializer calls temp_.path.
  calm::test::TempDevice temp_;
  std::filesystem::path device_ = temp_.path("phone");
};

// A request added here is read back by separate `sim` processes. advance 2h carries it past its
// one hour. With permission denied, a tap leaves a response waiting for the application's next
// launch.
TEST_F(Sim, DrivesADeviceThatAnotherProcessReadsBack) {
  createDevice();
  scheduleHere("stretch", "Stretch", 3600);
  Value before = state();
  EXPECT_EQ(identifiers(before["pending"]), (std::vector<std::string>{"stretch"}));
  EXPECT_TRUE(before["delivered"].array().empty());

  SimRun advanced = sim(onDevice({"advance", "2h"}));
  ASSERT_EQ(advanced.status, 0) << advanced.err;
  Value after = state();
  EXPECT_TRUE(after["pending"].array().empty());
  EXPECT_EQ(identifiers(after["delivered"]), (std::vector<std::string>{"stretch"}));
  EXPECT_EQ(after["delivered"].at(0)["title"], Value("Stretch"));
  // 2h is 7200 s; the 60 s slack covers real time that passes between the processes.
  EXPECT_NEAR(after["now"].doubleValue() - before["now"].doubleValue(), 7200, 60);

  ASSERT_EQ(sim(onDevice({"permission", "denied"})).status, 0);
  SimRun tapped = sim(onDevice({"tap", "stretch"}));
  ASSERT_EQ(tapped.status, 0) << tapped.err;
  // No application is running, so the tap is reported as kept for the next launch.
  EXPECT_TRUE(contains(tapped.out, "next launch")) << tapped.out;
  Value last = state();
  EXPECT_TRUE(last["delivered"].array().empty());
  EXPECT_EQ(identifiers(last["pendingResponses"]), (std::vector<std::string>{"stretch"}));
  EXPECT_EQ(last["settings"]["authorizationAnswer"], Value("denied"));

  // And the application's next launch, here, sees what `sim` did.
  auto device = Device::open(device_);
  // This launch happens in the test process, after all the `sim` runs, so it starts from what they
  // saved.
  device->install();
  EXPECT_EQ(device->authorizationAnswer(), UNAuthorizationAnswer::Denied);
  auto centerDelegate = std::make_shared<RecordingCenterDelegate>();
  device->notificationCenter()->setDelegate(centerDelegate);
  ASSERT_TRUE(device->launch(std::make_shared<RecordingDelegate>()));
  // Pumps the main loop until the waiting response reaches the recording delegate.
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !centerDelegate->heard().empty(); }));
  EXPECT_EQ(centerDelegate->heard()[0].response->notification()->request()->identifier(),
            "stretch");
}

// A mistyped path must fail with status 1 and a hint to run create, and must leave nothing on
// disk.
TEST_F(Sim, AMissingDeviceIsRefusedAndCreateMakesOne) {
  SimRun typo = sim(onDevice({"state"}));
  EXPECT_EQ(typo.status, 1);
  EXPECT_TRUE(contains(typo.err, "no device at " + device_.string())) << typo.err;
  EXPECT_TRUE(contains(typo.err, "sim --device " + device_.string() + " create")) << typo.err;
  EXPECT_FALSE(std::filesystem::exists(device_)) << "a typo must not make a device";

  SimRun created = simOk({"create"});
  EXPECT_TRUE(contains(created.out, "created a device at")) << created.out;
  EXPECT_TRUE(Device::exists(device_));
  // A second create still exits 0 (simOk checks this) and says the device already exists.
  EXPECT_TRUE(contains(simOk({"create"}).out, "already")) << "creating twice is harmless";
  EXPECT_TRUE(state().isDictionary());

  // A directory with other things in it does not become a device.
  temp_.writeFile("papers/letter.txt", "Dear ...");
  // The path is not device_, so the arguments are spelled out rather than built by onDevice.
  SimRun elsewhere = sim({"--device", temp_.path("papers").string(), "create"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_TRUE(contains(elsewhere.err, "is not a device")) << elsewhere.err;
  // No system subdirectory may be created inside the foreign directory.
  EXPECT_FALSE(std::filesystem::exists(temp_.path("papers/system")));
}

// Everything under `root`: each entry's kind, contents and time of change,
// so that any write shows, a file replaced by a rename included.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The write time, counted in the file clock's own ticks, is combined with a file's contents,
    // so a rewrite shows even when the bytes are the same. Directories contribute their time only.
    std::string what = std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream contents;
      contents << in.rdbuf();
      what += " " + contents.str();
    }
    // Keys are paths relative to root, so two snapshots of the same root compare entry by entry.
    entries[fs::relative(entry.path(), root).string()] = what;
  }
  return entries;
}

TEST_F(Sim, StateChangesNothingOnTheDevice) {
  createDevice();
  {
    // A reminder on the wall clock, and a zone change the centre has not
    // seen yet: it moves the reminder's date when it next looks.
    auto device = Device::open(device_);
    // Everything in this block runs in the test process before any `sim` state run.
    device->install();
    std::atomic<bool> added{false};
    device->notificationCenter()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(
            "morning", std::make_shared<UNMutableNotificationContent>(),
            UNCalendarNotificationTrigger::triggerWithDateMatchingComponents({.hour = 8}, true)),
        [&](ErrorPtr) { added = true; });
    // Pumps the main loop until the calendar request has been added.
    ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
    UNUserNotificationCenter::resetCurrentForTesting();
    // Picks a zone different from the one the test runs in, so the change is real wherever the
    // test runs.
    ASSERT_TRUE(device->setTimeZone(environment::timeZone() == "Asia/Tokyo" ? "Europe/Paris"
                                                                            : "Asia/Tokyo"));
  }
  // The snapshot is taken after all setup, so any difference afterwards comes from the state run
  // alone.
  const auto before = tree(device_);
  EXPECT_EQ(identifiers(state()["pending"]), std::vector<std::string>{"morning"});
  EXPECT_EQ(tree(device_), before);
}

// A file that cannot be read is not corrupt: `state` says which and why, and
// sets nothing aside.
TEST_F(Sim, StateOfAFileThatCannotBeReadFailsAndMovesNothing) {
  namespace fs = std::filesystem;
  // Each of the three files in turn is replaced by a directory, starting every time from a device
  // rebuilt from scratch.
  for (const char* name : {"system/device.json", "system/usernotifications.json",
                           "system/notification_settings.json"}) {
    SCOPED_TRACE(name);
    fs::remove_all(device_);
    createDevice();
    scheduleHere("stretch", "Stretch", 3600);
    const fs::path file = device_ / name;
    fs::remove(file);
    // A directory with a child in place of the file makes the read fail with the system's "Is a
    // directory" error rather than a parse error.
    fs::create_directories(file / "inside");
    const auto before = tree(device_);
    SimRun run = sim(onDevice({"state"}));
    EXPECT_EQ(run.status, 1);
    // The message must name both the path and the system's reason.
    EXPECT_TRUE(contains(run.err, file.string()) && contains(run.err, "Is a directory")) << run.err;
    // An identical tree means no file was renamed aside or rewritten.
    EXPECT_EQ(tree(device_), before);
  }
}

TEST_F(Sim, AdvanceListsWhatFellDueInTheDevicesLocalTime) {
  createDevice();
  // The zone is set before scheduling, so the printed times carry the New York offset and name.
  simOk({"set", "timezone", "America/New_York"});
  scheduleHere("stretch", "Stretch", 3600);
  // 5400 s is 1.5 h. Both requests fall inside the 2h advance, stretch at +1h and water at +1.5h,
  // which gives the order of the delivered lines checked below.
  scheduleHere("water", "Drink water", 5400);
  const double start = state()["now"].doubleValue();

  // The first output line gives the new time; each later line is one delivered request.
  SimRun advanced = simOk({"advance", "2h"});
  std::istringstream lines(advanced.out);
  std::string now, first, second;
  std::getline(lines, now);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(now.starts_with("now ") && contains(now, "-05:00 (America/New_York)")) << now;
  EXPECT_TRUE(first.starts_with("delivered ") && contains(first, "-05:00  stretch  \"Stretch\""))
      << advanced.out;
  EXPECT_TRUE(contains(second, "water  \"Drink water\"")) << advanced.out;
  // A further minute with nothing due still exits 0 and says so.
  EXPECT_TRUE(contains(simOk({"advance", "1m"}).out, "nothing fell due"));

  // Lengths a device cannot take are refused before anything moves.
  for (const char* length : {"1e300d", "36526d", "-2d", "-5m"}) {
    SimRun refused = sim(onDevice({"advance", length}));
    // Status 2 is the code used elsewhere here for bad arguments; things the device refuses give
    // 1.
    EXPECT_EQ(refused.status, 2) << length;
    EXPECT_TRUE(contains(
        refused.err, length[0] == '-' ? "the clock only moves forward" : "longer than a century"))
        << refused.err;
  }
  // 7260 is 2h plus the 1m advance, which shows that none of the refused lengths moved the clock.
  EXPECT_NEAR(state()["now"].doubleValue() - start, 7260, 60);
}

TEST_F(Sim, AdvanceSaysWhenNothingMayBeShown) {
  // Without createDevice, no permission answer is preset.
  simOk({"create"});  // the application has not asked for permission
  scheduleHere("stretch", "Stretch", 60);
  SimRun advanced = simOk({"advance", "2m"});
  // The request fell due within the two minutes but is reported as not shown.
  EXPECT_TRUE(contains(advanced.out, "not shown ")) << advanced.out;
  EXPECT_TRUE(contains(advanced.out, "has not asked for permission yet")) << advanced.out;
  // A request that was not shown is not added to delivered.
  EXPECT_TRUE(state()["delivered"].array().empty());
}

TEST_F(Sim, StateShowsLocalTimesTheZoneTheVersionAndThePermission) {
  createDevice();
  // After this preset, state reports the answer as granted but the status as notDetermined, with a
  // note; presetting Granted again below makes the status authorized.
  ASSERT_TRUE(presetDeviceAuthorization(device_, std::nullopt));
  simOk({"set", "timezone", "Asia/Tokyo"});
  simOk({"set", "os", "15.4"});
  scheduleHere("stretch", "Stretch", 3600);
  Value s = state();
  const Value& settings = s["settings"];
  EXPECT_EQ(settings["timeZone"], Value("Asia/Tokyo"));
  EXPECT_EQ(settings["systemVersion"], Value("15.4"));
  EXPECT_EQ(settings["authorizationAnswer"], Value("granted"));
  EXPECT_EQ(settings["authorizationStatus"], Value("notDetermined"));
  EXPECT_TRUE(contains(settings["authorizationNote"].string(), "has not asked yet"))
      << settings["authorizationNote"].string();
  // Tokyo has no daylight saving time, so its offset is always +09:00 whatever the clock says.
  EXPECT_TRUE(s["nowLocal"].string().ends_with("+09:00")) << s["nowLocal"].string();
  const Value& pending = s["pending"].at(0);
  // The next fire date is one hour after the device's now, with slack for real time passing.
  EXPECT_NEAR(pending["nextFireDate"].doubleValue() - s["now"].doubleValue(), 3600, 60);
  EXPECT_TRUE(pending["nextFireDateLocal"].string().ends_with("+09:00"));

  ASSERT_TRUE(presetDeviceAuthorization(device_, UNAuthorizationAnswer::Granted));
  simOk({"advance", "2h"});
  s = state();
  EXPECT_EQ(s["settings"]["authorizationStatus"], Value("authorized"));
  EXPECT_TRUE(s["delivered"].at(0)["dateLocal"].string().ends_with("+09:00"));
}

TEST_F(Sim, SetsTheTimeZoneAndTheSystemVersion) {
  createDevice();
  SimRun zone = simOk({"set", "timezone", "America/New_York"});
  // set prints the new value after an arrow.
  EXPECT_TRUE(contains(zone.out, "-> America/New_York")) << zone.out;
  EXPECT_TRUE(contains(simOk({"set", "os", "15.4"}).out, "-> 15.4"));
  Value s = state();
  EXPECT_EQ(s["settings"]["timeZone"], Value("America/New_York"));
  EXPECT_EQ(s["settings"]["systemVersion"], Value("15.4"));

  // An unknown zone name gives status 1, the code for things the device refuses.
  SimRun mars = sim(onDevice({"set", "timezone", "Mars/Olympus_Mons"}));
  EXPECT_EQ(mars.status, 1);
  EXPECT_TRUE(contains(mars.err, "Unknown time zone Mars/Olympus_Mons")) << mars.err;
  // A version that is not in major.minor form is refused with status 1.
  SimRun version = sim(onDevice({"set", "os", "fifteen"}));
  EXPECT_EQ(version.status, 1);
  EXPECT_TRUE(contains(version.err, "major.minor")) << version.err;
  // The failed set left the zone that was set before it.
  EXPECT_EQ(state()["settings"]["timeZone"], Value("America/New_York"));
}

TEST_F(Sim, PushPrintsTheNewIdentifierAndDismissClearsIt) {
  createDevice();
  // badge 2 in the payload shows up as the device badge below.
  temp_.writeFile("push.json", R"({"aps": {"alert": {"title": "From afar"}, "badge": 2}})");
  SimRun pushed = simOk({"push", temp_.path("push.json").string()});
  // The first line of stdout is the new identifier. 36 is the length of a hyphenated UUID string.
  const std::string id = pushed.out.substr(0, pushed.out.find('\n'));
  ASSERT_EQ(id.size(), 36u) << pushed.out;

  Value s = state();
  EXPECT_EQ(identifiers(s["delivered"]), (std::vector<std::string>{id}));
  EXPECT_EQ(s["delivered"].at(0)["trigger"]["type"], Value("push"));
  EXPECT_EQ(s["badge"], Value(2));

  simOk({"dismiss", id});
  s = state();
  EXPECT_TRUE(s["delivered"].array().empty());
  // Dismissing without a reported action leaves no response waiting.
  EXPECT_TRUE(s["pendingResponses"].array().empty()) << "a plain dismiss is not reported";

  // A payload with only content-available is treated as a background push and delivers nothing.
  temp_.writeFile("silent.json", R"({"aps": {"content-available": 1}})");
  SimRun silent = simOk({"push", temp_.path("silent.json").string()});
  EXPECT_TRUE(contains(silent.out, "background push")) << silent.out;
  EXPECT_TRUE(state()["delivered"].array().empty());
}

// default and dismiss are short words for the system actions, given in place of an action
// identifier.
TEST_F(Sim, TheShortFormsOfTheSystemActions) {
  createDevice();
  scheduleHere("opened", "Opened", 60);
  scheduleHere("cleared", "Cleared", 60);
  // One minute makes both 60-second requests due.
  simOk({"advance", "1m"});
  EXPECT_TRUE(contains(simOk({"tap", "opened", "default"}).out, "responded to opened"));
  simOk({"tap", "cleared", "dismiss"});
  Value s = state();
  EXPECT_TRUE(s["delivered"].array().empty());
  const Value& waiting = s["pendingResponses"];
  // Only the tap on opened leaves a response; the dismissed one is not reported.
  ASSERT_EQ(waiting.count(), 1u) << "a plain dismiss is not reported";
  // The word default maps to the library's default action identifier.
  EXPECT_EQ(waiting.at(0)["actionIdentifier"], Value(UNNotificationDefaultActionIdentifier));
}

TEST_F(Sim, TheHelpNamesEveryVerbAndAnswerAndTheReadmeShowsIt) {
  // No device is given; --help alone must still exit 0.
  SimRun help = sim({"--help"});
  ASSERT_EQ(help.status, 0);
  for (const char* word :
       {"create", "state", "advance", "tap", "dismiss", "permission", "push", "set timezone",
        "set os", "granted", "denied", "provisional", "error", "default", "--text"}) {
    EXPECT_TRUE(contains(help.out, word)) << word;
  }
  // README_PATH and SIM_PATH are supplied by the build.
  std::ifstream readme(README_PATH);
  std::stringstream text;
  text << readme.rdbuf();
  // The README must contain the help text verbatim, so any change to the help text needs the same
  // change in README.md.
  EXPECT_TRUE(contains(text.str(), help.out)) << "README.md does not show the help as it is";
}

TEST_F(Sim, BadArgumentsGetTheUsageAndStatusTwo) {
  // Each case is a malformed command line: a missing device or verb, an unknown verb, extra or
  // missing arguments, an unaccepted unit, a negative length, --text where it is not allowed, or
  // an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"state"},
      {"--device"},
      {"--device", device_.string()},
      {"--device", device_.string(), "fly"},
      {"--device", device_.string(), "state", "extra"},
      {"--device", device_.string(), "advance"},
      {"--device", device_.string(), "advance", "2w"},
      {"--device", device_.string(), "advance", "-1d"},
      {"--device", device_.string(), "tap"},
      {"--device", device_.string(), "tap", "a", "b", "c"},
      {"--device", device_.string(), "tap", "a", "--text", "hi"},
      {"--device", device_.string(), "dismiss", "a", "--text", "hi"},
      {"--device", device_.string(), "permission", "maybe"},
      {"--device", device_.string(), "push"},
      {"--device", device_.string(), "set", "timezone"},
      {"--device", device_.string(), "set", "colour", "blue"},
      {"--device", device_.string(), "create", "now"},
      {"--device", device_.string(), "--verbose", "state"},
  };
  // Every case must exit 2, print the usage on stderr and print nothing on stdout.
  for (const auto& arguments : cases) {
    SimRun run = sim(arguments);
    std::string shown;
    // Joins the arguments only for the failure message.
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_NE(run.err.find("usage: sim --device DIR COMMAND"), std::string::npos) << shown;
    EXPECT_TRUE(run.out.empty()) << shown;
  }
}

TEST_F(Sim, WhatTheDeviceRefusesFailsWithStatusOne) {
  createDevice();
  // Malformed JSON with raw control bytes, to check that such bytes are not echoed to the
  // terminal.
  temp_.writeFile("broken.json", "{nope\x01\x02");
  temp_.writeFile("no-aps.json", R"({"alert": "x"})");
  // The length is given explicitly because the literal holds NUL bytes, which would otherwise end
  // the string early.
  temp_.writeFile("picture.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xff\xfe", 18));
  const std::vector<std::vector<std::string>> cases = {
      {"tap", "nobody"},
      {"dismiss", "nobody"},
      {"tap", "nobody", "snooze", "--text", "later"},
      {"push", temp_.path("missing.json").string()},
      {"push", temp_.path("broken.json").string()},
      {"push", temp_.path("no-aps.json").string()},
      {"push", temp_.path("picture.png").string()},
      {"push", temp_.path("").string()},
  };
  for (const auto& arguments : cases) {
    SimRun run = sim(onDevice(arguments));
    // Every case has at least two words, so arguments[1] exists.
    EXPECT_EQ(run.status, 1) << arguments[0] << " " << arguments[1];
    EXPECT_TRUE(run.err.starts_with("sim: ")) << run.err;
    // What came from the file reaches the terminal as text only.
    EXPECT_TRUE(isValidUtf8(run.err)) << run.err;
    // Each stderr character must be a newline or at least 0x20, so tabs and other control
    // characters fail. Bytes from 0x80 up pass this check and are covered by the UTF-8 check
    // above.
    for (char c : run.err) {
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << run.err;
    }
  }
  // Run again to check the specific message for a binary file.
  SimRun picture = sim(onDevice({"push", temp_.path("picture.png").string()}));
  EXPECT_TRUE(contains(picture.err, "is not a text file")) << picture.err;
}

// A running application on the device: `sim` hands its commands to it, so
// that the application's own saves keep what `sim` did.
class SimBesideTheApplication : public Sim {
 protected:
  // Stops any application still running, so a failed test does not leave its child process behind.
  void TearDown() override { stop(); }

  void start() {
    const std::string deviceArg = device_.string();
    // --run-for 60s bounds the child's life even if stop is never reached.
    std::vector<std::string> arguments = {PEER_APP_PATH, "--device", deviceArg, "--run-for", "60s"};
    std::vector<char*> argv;
    // data() gives the non-const char* that posix_spawn needs. The strings live in arguments until
    // start returns, after the spawn.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child inherits this process's environment.
    ASSERT_EQ(::posix_spawn(&pid_, PEER_APP_PATH, nullptr, nullptr, argv.data(), environ), 0);
    // Running once it holds the device and has made its own request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for up to 20 s until the application holds the lock and a `sim`
    // acquisition is refused.
    while (std::chrono::steady_clock::now() < deadline) {
      if (DeviceLock::heldByApplication(device_) &&
          !DeviceLock::tryAcquire(device_, DeviceLock::Holder::Sim)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // FAIL returns only from start, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    FAIL() << "the application did not start";
  }

  // Ends the application as the system does, and answers its exit status.
  int stop(int signal = SIGTERM) {
    // With no child running it returns -1, so TearDown after an explicit stop does nothing.
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    // Cleared before returning, so a later stop cannot signal a process id that has been reused.
    pid_ = -1;
    // The tests expect 128 plus the signal number: the application exits normally with that code
    // rather than dying from the signal.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  pid_t pid_ = -1;
};

TEST_F(SimBesideTheApplication, HandsItsCommandsToTheRunningApplication) {
  simOk({"create"});
  ASSERT_NO_FATAL_FAILURE(start());
  // Waits until the application's own "from-app" request is the only pending one.
  ASSERT_TRUE(calm::test::runMainUntil(
      [&] { return identifiers(state()["pending"]) == std::vector<std::string>{"from-app"}; },
      std::chrono::seconds(20)));

  temp_.writeFile("push.json", R"({"aps": {"alert": {"title": "From afar"}}})");
  const std::string pushed = simOk({"push", temp_.path("push.json").string()}).out;
  const std::string id = pushed.substr(0, pushed.find('\n'));
  SimRun advanced = simOk({"advance", "2h"});
  // 2h passes from-app's one hour, so the running application delivers it.
  EXPECT_TRUE(contains(advanced.out, "delivered ") && contains(advanced.out, "from-app"))
      << advanced.out;
  SimRun tapped = simOk({"tap", id});
  // The tap is handed to the running application rather than kept for a later launch.
  EXPECT_TRUE(contains(tapped.out, "the running application has it now")) << tapped.out;
  simOk({"set", "timezone", "Europe/Paris"});
  // The peer application answers a response by scheduling "heard-" plus the action. The tap named
  // no action, so the default identifier is used.
  ASSERT_TRUE(calm::test::runMainUntil(
      [&] {
        return identifiers(state()["pending"]) ==
               std::vector<std::string>{"heard-" +
                                        std::string(UNNotificationDefaultActionIdentifier)};
      },
      std::chrono::seconds(20)));
  Value running = state();
  EXPECT_EQ(running["applicationRunning"], Value(true));
  EXPECT_EQ(identifiers(running["delivered"]), (std::vector<std::string>{"from-app"}));

  // The application's last save, at its end, keeps everything.
  EXPECT_EQ(stop(), 128 + SIGTERM);
  Value after = state();
  EXPECT_EQ(after["applicationRunning"], Value(false));
  EXPECT_EQ(identifiers(after["delivered"]), (std::vector<std::string>{"from-app"}));
  EXPECT_EQ(identifiers(after["pending"]),
            (std::vector<std::string>{"heard-" + std::string(UNNotificationDefaultActionIdentifier),
                                      "at-exit"}));
  EXPECT_EQ(after["settings"]["timeZone"], Value("Europe/Paris"));
  EXPECT_EQ(after["settings"]["authorizationStatus"], Value("authorized"));
  const double realNow =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The device clock stays 2h ahead of the real clock, with 120 s slack.
  EXPECT_NEAR(after["now"].doubleValue() - realNow, 7200, 120) << "the clock kept its move";
}

// The peer application on the device, as a second one would be started
// beside the first.
calm::test::ChildProcess peerApp(const std::filesystem::path& device) {
  // The same command line as start, through ChildProcess, whose output the tests read.
  return calm::test::ChildProcess({PEER_APP_PATH, "--device", device.string(), "--run-for", "60s"});
}

// True only for a normal exit with code. An unset status (no exit seen) or death by a signal gives
// false.
bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// One application process owns a device: a second is refused at once,
// naming the first, so nothing that `sim` hands over is applied by a process
// whose state the other then overwrites.
TEST_F(SimBesideTheApplication, ASecondApplicationIsRefusedAtOnceNamingTheFirst) {
  simOk({"create"});
  ASSERT_NO_FATAL_FAILURE(start());
  auto second = peerApp(device_);
  // The second application must end by itself; the first keeps running.
  const std::optional<int> status = second.waitForExit();
  EXPECT_TRUE(exitedWith(status, 1))
      << (status ? calm::test::describeWaitStatus(*status) : "") << "\n"
      << second.output();
  // The refusal names the first application's process id.
  EXPECT_TRUE(contains(second.output(), "is in use by application " + std::to_string(pid_)))
      << second.output();

  const double before = state()["now"].doubleValue();
  // Four advances of 1h must add 14400 s, each counted exactly once.
  for (int i = 0; i < 4; ++i) simOk({"advance", "1h"});
  EXPECT_NEAR(state()["now"].doubleValue() - before, 4 * 3600, 120) << "each advance counted once";
}

// However the application ends in order, the device is free afterwards and
// its lock names nobody; a lock left by a process that has gone is taken
// over.
TEST_F(SimBesideTheApplication, ASignalEndsTheApplicationAndReleasesTheDevice) {
  simOk({"create"});
  // Each signal is tried on a fresh start of the same device.
  for (const int signal : {SIGTERM, SIGINT}) {
    ASSERT_NO_FATAL_FAILURE(start());
    const pid_t first = pid_;
    EXPECT_EQ(stop(signal), 128 + signal);
    // After an orderly end, the lock file must no longer name the process.
    const std::string lock = temp_.readFile(DeviceLock::file(device_));
    EXPECT_FALSE(contains(lock, std::to_string(first))) << "the lock still says: " << lock;
    // What a process killed outright leaves behind.
    std::ofstream(DeviceLock::file(device_)) << "application " << first << "\n";
  }
  // The lock file now names the last, dead process. The new application must take it over and
  // write its own process id.
  auto next = peerApp(device_);
  const std::string holder = "application " + std::to_string(next.pid());
  // Polls every 10 ms for up to 60 s until the lock names the new application.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!contains(temp_.readFile(DeviceLock::file(device_)), holder) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(contains(temp_.readFile(DeviceLock::file(device_)), holder)) << next.output();
}

// A launch waits for a `sim` at work on the device, and a signal ends that
// wait and the application.
TEST_F(Sim, ASignalEndsALaunchThatWaitsForTheDevice) {
  createDevice();
  // The test process holds the lock as `sim` does, so the launch waits and names this process's
  // id.
  auto held = DeviceLock::tryAcquire(device_, DeviceLock::Holder::Sim);
  ASSERT_TRUE(held);
  auto app = peerApp(device_);
  ASSERT_TRUE(app.waitForOutput("waiting for sim " + std::to_string(::getpid()))) << app.output();
  // SIGINT must end the wait; the application then exits with 128 plus SIGINT.
  ASSERT_TRUE(app.signal(SIGINT));
  const std::optional<int> status = app.waitForExit();
  EXPECT_TRUE(exitedWith(status, 128 + SIGINT))
      << (status ? calm::test::describeWaitStatus(*status) : "still running") << "\n"
      << app.output();
  EXPECT_TRUE(contains(app.output(), "stopped while waiting for sim")) << app.output();
}

// A launch that waited for a `sim` at work starts from what that `sim` left
// (the clock it moved, the zone it set), not from what it read before.
TEST_F(Sim, ALaunchThatWaitedForTheDeviceKeepsWhatWasDoneMeanwhile) {
  createDevice();
  auto held = DeviceLock::tryAcquire(device_, DeviceLock::Holder::Sim);
  ASSERT_TRUE(held);
  auto app = peerApp(device_);
  ASSERT_TRUE(app.waitForOutput("waiting for sim " + std::to_string(::getpid()))) << app.output();
  // What `sim advance 2h` and `sim set timezone` store, under the lock held here.
  std::optional<DeviceState> stored = DeviceState::load(device_);
  ASSERT_TRUE(stored);
  // Puts the device clock 7200 s ahead.
  stored->clockOffset += 7200;
  stored->timeZone = "Asia/Tokyo";
  ASSERT_TRUE(stored->save(device_));
  // Releasing the lock lets the waiting application go on.
  held.reset();
  // Pumps until the application holds the lock.
  ASSERT_TRUE(calm::test::runMainUntil([&] { return DeviceLock::heldByApplication(device_); },
                                       std::chrono::seconds(20)))
      << app.output();

  auto realNow = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  Value running = state();  // handed to the application
  EXPECT_EQ(running["applicationRunning"], Value(true));
  // The running application must report the moved clock, not what it read before waiting.
  EXPECT_NEAR(running["now"].doubleValue() - realNow(), 7200, 120);
  EXPECT_EQ(running["settings"]["timeZone"], Value("Asia/Tokyo"));
  ASSERT_TRUE(app.signal(SIGTERM));
  ASSERT_TRUE(app.waitForExit());
  Value after = state();
  // The application's save at its end keeps the moved clock and the zone.
  EXPECT_NEAR(after["now"].doubleValue() - realNow(), 7200, 120) << app.output();
  EXPECT_EQ(after["settings"]["timeZone"], Value("Asia/Tokyo"));
}

TEST_F(Sim, ALockThatCannotBeReadIsSaidToBe) {
  createDevice();
  // In place of the lock file that `create` left, as every command does.
  std::filesystem::remove(DeviceLock::file(device_));
  std::filesystem::create_directory(DeviceLock::file(device_));
  auto app = peerApp(device_);
  // The application exits 1 with a message naming the lock file and the reason.
  const std::optional<int> status = app.waitForExit();
  EXPECT_TRUE(exitedWith(status, 1))
      << (status ? calm::test::describeWaitStatus(*status) : "") << "\n"
      << app.output();
  const std::string expected =
      "the device lock " + DeviceLock::file(device_).string() + " cannot be read: Is a directory";
  EXPECT_TRUE(contains(app.output(), expected)) << app.output();
  // A command that changes the device needs the lock; `state` only reads.
  SimRun run = sim(onDevice({"advance", "1h"}));
  EXPECT_EQ(run.status, 1);
  // `sim` reports the same message with its own prefix and status 1.
  EXPECT_TRUE(contains(run.err, "sim: " + expected)) << run.err;
}

}  // namespace
}  // namespace platform::device
