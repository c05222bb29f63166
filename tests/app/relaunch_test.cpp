// The application itself, run twice on one device with two days between the
// runs: the rolling window slides forward and is topped up again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;
namespace fs = std::filesystem;

constexpr const char* kRollingPrefix = "__chimely_rolling__";

// Runs a program, answers its standard output, or nullopt on a non-zero exit.
std::optional<std::string> tryRun(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& part : command) line += "'" + part + "' ";
  FILE* pipe = popen((line + "2>/dev/null").c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = pipe ? pclose(pipe) : -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The same, failing the test on a non-zero exit.
std::string run(const std::vector<std::string>& command) {
  std::optional<std::string> out = tryRun(command);
  EXPECT_TRUE(out) << command.front() << " failed";
  return out.value_or("");
}

struct Occurrence {
  std::string publicId;
  double seconds;
};

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app runs only on a device that exists.
    ASSERT_TRUE(platform::device::Device::open(device_.root()));
    fs::copy(CALM_APP_BUNDLE_DIR, device_.path("Calmtidebell.app"), fs::copy_options::recursive);
  }
  // Runs the app until the device shows what its launch was to do (asked
  // through sim, which hands the question to the running app), then ends it
  // as the user would. Sanitizer builds are slow, so no fixed run length.
  void runAppUntil(const std::function<bool(const Value&)>& done) {
    const pid_t app = fork();
    if (app == 0) {
      execl(CALM_APP_PATH, CALM_APP_PATH, "--device", device_.root().c_str(), nullptr);
      _exit(127);
    }
    ASSERT_GT(app, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Until the launching app has made the device, sim finds none.
      const auto polled = tryRun({CALM_SIM_PATH, "--device", device_.root(), "state"});
      reached = polled && done(platform::json::read(*polled));
    }
    kill(app, SIGTERM);
    int status = 0;
    waitpid(app, &status, 0);
    EXPECT_TRUE(reached) << "the launch did not finish its work in time";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)
        << "the app ended badly";
  }
  // Both rolling reminders have their occurrences, and all lie ahead.
  static bool windowsInPlace(const Value& state) {
    const auto found = rolling(state);
    std::size_t mornings = 0, breaks = 0;
    for (const auto& o : found) {
      if (o.seconds <= state["now"].doubleValue()) return false;
      mornings += o.publicId == "morning-sit";
      breaks += o.publicId == "breathing-break";
    }
    return mornings > 0 && breaks > 0 && found.size() + 1 >= state["pending"].count() &&
           state["pending"].count() >= 60;
  }
  Value state() {
    return platform::json::read(run({CALM_SIM_PATH, "--device", device_.root(), "state"}));
  }
  // The rolling occurrences among the pending requests, by their identifiers.
  static std::vector<Occurrence> rolling(const Value& state) {
    std::vector<Occurrence> found;
    for (const Value& request : state["pending"].array()) {
      const std::string& id = request["identifier"].string();
      if (!id.starts_with(kRollingPrefix)) continue;
      const std::size_t split = id.rfind("__");
      found.push_back({id.substr(std::string(kRollingPrefix).size(),
                                 split - std::string(kRollingPrefix).size()),
                       std::stod(id.substr(split + 2)) / 1000});
    }
    return found;
  }

  calm::test::TempDevice device_;
};

TEST_F(Relaunch, TheRollingWindowContinuesAcrossRuns) {
  runAppUntil([](const Value& s) { return windowsInPlace(s) && s["pending"].count() == 60; });
  const Value first = state();
  const auto before = rolling(first);
  ASSERT_FALSE(before.empty());
  std::size_t mornings = 0;
  for (const auto& o : before) mornings += o.publicId == "morning-sit";
  EXPECT_GT(mornings, 1u);
  EXPECT_LE(first["pending"].count(), 60u) << "the whole budget, plain requests included";

  run({CALM_SIM_PATH, "--device", device_.root(), "advance", "2d"});
  const Value away = state();
  std::size_t shownMornings = 0;
  for (const Value& d : away["delivered"].array()) {
    shownMornings +=
        d["identifier"].string().starts_with(std::string(kRollingPrefix) + "morning-sit");
  }
  EXPECT_EQ(shownMornings, 2u) << "two mornings passed while the app was closed";

  runAppUntil([](const Value& s) { return windowsInPlace(s) && rolling(s).size() == 60; });
  const Value second = state();
  const double now = second["now"].doubleValue();
  EXPECT_GE(now - first["now"].doubleValue(), 2 * 86400);
  const auto after = rolling(second);
  ASSERT_FALSE(after.empty());
  std::size_t morningsAfter = 0;
  double firstMorning = 1e300;
  for (const auto& o : after) {
    EXPECT_GT(o.seconds, now) << o.publicId << " has an occurrence in the past";
    if (o.publicId == "morning-sit") {
      ++morningsAfter;
      firstMorning = std::min(firstMorning, o.seconds);
    }
  }
  // The one-time reminder has been shown, so its place went to the windows:
  // the two of them fill the budget of 60 between them.
  EXPECT_GE(morningsAfter, mornings) << "the window was topped up again";
  EXPECT_EQ(after.size(), 60u);
  EXPECT_LT(firstMorning - now, 86400) << "the next morning sit is within a day";
  EXPECT_LE(second["pending"].count(), 60u);
}

}  // namespace
