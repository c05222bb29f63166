// `sim` as a person runs it: separate processes over one device directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/foundation/json.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

using platform::testing::RecordingDelegate;
using testing::RecordingCenterDelegate;

struct SimRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Sim : public ::testing::Test {
 protected:
  // Runs the built tool with `arguments` and waits for it.
  SimRun sim(const std::vector<std::string>& arguments) {
    std::string command = quoted(SIM_PATH);
    for (const auto& a : arguments) command += " " + quoted(a);
    const auto errFile = temp_.path("sim-stderr.txt");
    command += " 2>" + quoted(errFile.string());
    SimRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return run;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = temp_.readFile("sim-stderr.txt");
    return run;
  }

  std::vector<std::string> onDevice(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--device", device_.string()});
    return arguments;
  }

  // `sim state` in a process of its own, parsed.
  Value state() {
    SimRun run = sim(onDevice({"state"}));
    EXPECT_EQ(run.status, 0) << run.err;
    ErrorPtr error;
    Value value = json::read(std::string_view(run.out), &error);
    EXPECT_TRUE(value.isDictionary()) << run.out;
    return value;
  }

  static std::vector<std::string> identifiers(const Value& list) {
    std::vector<std::string> ids;
    for (const Value& item : list.array()) ids.push_back(item["identifier"].string());
    return ids;
  }

  calm::test::TempDevice temp_;
  std::filesystem::path device_ = temp_.path("phone");
};

TEST_F(Sim, DrivesADeviceThatAnotherProcessReadsBack) {
  // The application scheduled a reminder in an hour, then stopped running.
  {
    auto device = Device::open(device_);
    device->install();
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setTitle("Stretch");
    std::atomic<bool> added{false};
    device->notificationCenter()->addNotificationRequest(
        UNNotificationRequest::requestWithIdentifier(
            "stretch", content,
            UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600, false)),
        [&](ErrorPtr) { added = true; });
    ASSERT_TRUE(calm::test::runMainUntil([&] { return added.load(); }));
  }
  Value before = state();
  EXPECT_EQ(identifiers(before["pending"]), (std::vector<std::string>{"stretch"}));
  EXPECT_TRUE(before["delivered"].array().empty());

  SimRun advanced = sim(onDevice({"advance", "2h"}));
  ASSERT_EQ(advanced.status, 0) << advanced.err;
  Value after = state();
  EXPECT_TRUE(after["pending"].array().empty());
  EXPECT_EQ(identifiers(after["delivered"]), (std::vector<std::string>{"stretch"}));
  EXPECT_EQ(after["delivered"].at(0)["title"], Value("Stretch"));
  EXPECT_NEAR(after["now"].doubleValue() - before["now"].doubleValue(), 7200, 60);

  ASSERT_EQ(sim(onDevice({"permission", "denied"})).status, 0);
  SimRun tapped = sim(onDevice({"tap", "stretch"}));
  ASSERT_EQ(tapped.status, 0) << tapped.err;
  Value last = state();
  EXPECT_TRUE(last["delivered"].array().empty());
  EXPECT_EQ(identifiers(last["pendingResponses"]), (std::vector<std::string>{"stretch"}));
  EXPECT_EQ(last["settings"]["authorizationAnswer"], Value("denied"));

  // And the application's next launch, here, sees what `sim` did.
  UNUserNotificationCenter::resetCurrentForTesting();
  auto device = Device::open(device_);
  device->install();
  EXPECT_EQ(device->authorizationAnswer(), UNAuthorizationAnswer::Denied);
  auto centerDelegate = std::make_shared<RecordingCenterDelegate>();
  device->notificationCenter()->setDelegate(centerDelegate);
  ASSERT_TRUE(device->launch(std::make_shared<RecordingDelegate>()));
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !centerDelegate->heard().empty(); }));
  EXPECT_EQ(centerDelegate->heard()[0].response->notification()->request()->identifier(),
            "stretch");
}

TEST_F(Sim, PushPrintsTheNewIdentifierAndDismissClearsIt) {
  temp_.writeFile("push.json", R"({"aps": {"alert": {"title": "From afar"}, "badge": 2}})");
  SimRun pushed = sim(onDevice({"push", temp_.path("push.json").string()}));
  ASSERT_EQ(pushed.status, 0) << pushed.err;
  const std::string id = pushed.out.substr(0, pushed.out.find('\n'));
  ASSERT_EQ(id.size(), 36u) << pushed.out;

  Value s = state();
  EXPECT_EQ(identifiers(s["delivered"]), (std::vector<std::string>{id}));
  EXPECT_EQ(s["delivered"].at(0)["trigger"]["type"], Value("push"));
  EXPECT_EQ(s["badge"], Value(2));

  ASSERT_EQ(sim(onDevice({"dismiss", id})).status, 0);
  s = state();
  EXPECT_TRUE(s["delivered"].array().empty());
  EXPECT_TRUE(s["pendingResponses"].array().empty()) << "a plain dismiss is not reported";
}

TEST_F(Sim, BadArgumentsGetTheUsageAndStatusTwo) {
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
      {"--device", device_.string(), "--verbose", "state"},
  };
  for (const auto& arguments : cases) {
    SimRun run = sim(arguments);
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_NE(run.err.find("usage: sim --device DIR COMMAND"), std::string::npos) << shown;
    EXPECT_TRUE(run.out.empty()) << shown;
  }
}

TEST_F(Sim, WhatTheDeviceRefusesFailsWithStatusOne) {
  temp_.writeFile("broken.json", "{nope");
  temp_.writeFile("no-aps.json", R"({"alert": "x"})");
  const std::vector<std::vector<std::string>> cases = {
      {"tap", "nobody"},
      {"dismiss", "nobody"},
      {"push", temp_.path("missing.json").string()},
      {"push", temp_.path("broken.json").string()},
      {"push", temp_.path("no-aps.json").string()},
  };
  for (const auto& arguments : cases) {
    SimRun run = sim(onDevice(arguments));
    EXPECT_EQ(run.status, 1) << arguments[0] << " " << arguments[1];
    EXPECT_TRUE(run.err.starts_with("sim: ")) << run.err;
  }
  EXPECT_EQ(sim({"--help"}).status, 0);
}

}  // namespace
}  // namespace platform::device
