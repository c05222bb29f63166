// The sample application (app/resources/main.jsbundle) as a person meets it
// through its log: the built app run on a device of its own, launch after
// launch, with `sim` playing the user in between.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The app prefixes each line it logs for the user with this; linesOf keeps only such lines and
// cuts everything up to and including it, so "x [Calmtidebell] reminders kept: a" becomes
// "reminders kept: a".
constexpr std::string_view kPrefix = "[Calmtidebell] ";

// Each test gets a fresh device with the app bundle copied in, plus a temporary directory that
// holds one standard-error log per launch.
class SampleApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device has to exist before the bundle is copied into it and before sim or the app is
    // pointed at it.
    ASSERT_TRUE(platform::device::Device::open(device_.root()));
    fs::copy(CALM_APP_BUNDLE_DIR, device_.path("Calmtidebell.app"), fs::copy_options::recursive);
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer, and afterwards
    // pattern holds the created directory's path.
    std::string pattern = (fs::temp_directory_path() / "calm-sample-app-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    logs_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(logs_, ignored);
  }

  // What `sim` printed; a failed command fails the test.
  std::string sim(const std::vector<std::string>& arguments) {
    // Every argument is wrapped in single quotes for the shell that popen starts, and stderr is
    // merged in so a failing command's message reaches the expectation.
    std::string line =
        "'" + std::string(CALM_SIM_PATH) + "' --device '" + device_.root().string() + "'";
    for (const auto& a : arguments) line += " '" + a + "'";
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    // Without a pipe the status is -1, which fails the check below, so a failed popen also fails
    // the test.
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line << ": " << out;
    return out;
  }
  Value state() { return platform::json::read(sim({"state"})); }

  // Runs the app until its launch has settled (its last line), then ends it
  // as the system does; answers what it said, each line without the prefix.
  std::vector<std::string> launch() {
    // launches_ is incremented first, so the first launch writes launch-1.log, the second
    // launch-2.log, and no log is overwritten.
    const fs::path log = logs_ / ("launch-" + std::to_string(++launches_) + ".log");
    const pid_t app = fork();
    if (app == 0) {
      // The child's stderr becomes the log file; if that cannot be opened, the child exits with
      // 127 and the app never runs.
      if (!std::freopen(log.c_str(), "w", stderr)) _exit(127);
      execl(CALM_APP_PATH, CALM_APP_PATH, "--device", device_.root().c_str(), nullptr);
      _exit(127);
    }
    EXPECT_GT(app, 0);
    std::vector<std::string> said;
    bool settled = false;
    bool ended = false;
    // Sanitizer builds are slow, so the bound is generous; it only stops a
    // launch that never settles.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    // Polls every 50 ms and stops at whichever comes first: a settling last line, the app exiting
    // on its own, or the 90-second limit.
    while (!settled && !ended && std::chrono::steady_clock::now() < limit) {
      // WNOHANG reaps an exited child without blocking; a reaped child must not be waited for
      // again, which is why ended guards the kill below.
      ended = ::waitpid(app, &status, WNOHANG) == app;
      said = linesOf(log);
      settled = !said.empty() && (said.back().starts_with("reminders kept:") ||
                                  said.back().starts_with("something went wrong:"));
      if (!settled && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Only a still-running app gets SIGTERM; either way the status must be a normal exit with 128
    // + SIGTERM.
    if (!ended) {
      ::kill(app, SIGTERM);
      ::waitpid(app, &status, 0);
    }
    EXPECT_TRUE(settled) << "the launch did not settle; it said:\n" << joined(said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)
        << "the app ended badly";
    // Reads the log again after the app has ended, so lines written after the last poll are also
    // returned.
    return linesOf(log);
  }

  static std::vector<std::string> linesOf(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Uses find rather than starts_with, so text before the prefix on the same line is skipped.
      const std::size_t at = line.find(kPrefix);
      if (at != std::string::npos) lines.push_back(line.substr(at + kPrefix.size()));
    }
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
  }
  static std::size_t count(const std::vector<std::string>& lines, std::string_view fragment) {
    std::size_t n = 0;
    // Counts matching lines, not matches: a line holding the fragment twice adds one.
    for (const auto& line : lines) n += line.find(fragment) != std::string::npos;
    return n;
  }
  // Returns the identifier of the last delivered entry with this title, in the order the state
  // lists them, or an empty string if there is none.
  std::string newestDelivered(const std::string& title) {
    const Value now = state();
    std::string identifier;
    for (const Value& d : now["delivered"].array()) {
      if (d["title"].string() == title) identifier = d["identifier"].string();
    }
    return identifier;
  }

  calm::test::TempDevice device_;
  fs::path logs_;
  int launches_ = 0;
};

TEST_F(SampleApp, SaysEachThingOnceAcrossLaunches) {
  const auto first = launch();
  for (const char* title : {"\"Morning sit\"", "\"Breathing break\"", "\"Your first session\""}) {
    EXPECT_EQ(count(first, title), 1u) << title << " scheduled:\n" << joined(first);
  }

  sim({"advance", "2d"});
  // The tapped notification is reported as opened and the rest as shown while away, so with 5
  // delivered the second launch must say "4 shown while away".
  const std::size_t shown = state()["delivered"].count();
  ASSERT_GT(shown, 2u);
  const std::string morning = newestDelivered("Morning sit");
  ASSERT_FALSE(morning.empty());
  sim({"tap", morning});

  const auto second = launch();
  EXPECT_EQ(count(second, "opened \"Morning sit\""), 1u) << joined(second);
  EXPECT_EQ(count(second, "Morning sit"), 1u + 1u) << "the other morning was shown while away:\n"
                                                   << joined(second);
  EXPECT_EQ(count(second, std::to_string(shown - 1) + " shown while away"), 1u) << joined(second);
  EXPECT_EQ(state()["delivered"].count(), 0u) << "what the app listed is cleared";

  // No time passes before this launch, so nothing is delivered or tapped in between.
  const auto third = launch();
  EXPECT_EQ(count(third, "shown while away"), 0u) << "nothing new was shown:\n" << joined(third);
  EXPECT_EQ(count(third, "opened"), 0u) << joined(third);
}

TEST_F(SampleApp, APermissionRequestThatFailsKeepsTheReminders) {
  // With the stored permission forgotten, the launch asks again, and sim makes that request answer
  // with an error.
  device_.forgetPermission();
  sim({"permission", "error"});
  const auto said = launch();
  EXPECT_EQ(count(said, "notification permission: the request failed"), 1u) << joined(said);
  EXPECT_EQ(count(said, "notifications are off"), 1u) << joined(said);
  EXPECT_EQ(said.back(), "reminders kept: morning-sit, breathing-break, first-session")
      << joined(said);
  const Value after = state();
  std::size_t occurrences = 0;
  for (const Value& request : after["pending"].array()) {
    // Rolling occurrences are told apart from plain requests only by this identifier prefix.
    occurrences += request["identifier"].string().starts_with("__chimely_rolling__");
  }
  EXPECT_GT(occurrences, 2u) << "both repeating reminders have their windows";
}

}  // namespace
