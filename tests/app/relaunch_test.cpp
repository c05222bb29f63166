// The application itself, run twice on one device with two days between the
// runs: the rolling window slides forward and is topped up again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;
namespace fs = std::filesystem;

constexpr const char* kRollingPrefix = "__chimely_rolling__";

// Runs a program, answers its standard output; fails the test on a non-zero
// exit.
std::string run(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& part : command) line += "'" + part + "' ";
  FILE* pipe = popen((line + "2>/dev/null").c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = pipe ? pclose(pipe) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  return out;
}

struct Occurrence {
  std::string publicId;
  double seconds;
};

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(CALM_APP_BUNDLE_DIR, device_.path("Calmtidebell.app"),
             fs::copy_options::recursive);
  }
  void runApp() { run({CALM_APP_PATH, "--device", device_.root(), "--run-for", "2s"}); }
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
  runApp();
  const Value first = state();
  const auto before = rolling(first);
  ASSERT_FALSE(before.empty());
  std::size_t mornings = 0;
  for (const auto& o : before) mornings += o.publicId == "morning-sit";
  EXPECT_GT(mornings, 1u);
  EXPECT_LE(first["pending"].count(), 60u) << "the whole budget, plain requests included";

  run({CALM_SIM_PATH, "--device", device_.root(), "advance", "2d"});
  runApp();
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

  std::size_t shownMornings = 0;
  for (const Value& d : second["delivered"].array()) {
    shownMornings += d["identifier"].string().starts_with(std::string(kRollingPrefix) + "morning-sit");
  }
  EXPECT_EQ(shownMornings, 2u) << "two mornings passed while the app was closed";
}

}  // namespace
