// SIGINT and SIGTERM end the application and jsrun promptly, whatever the
// script is doing, and the exit status says which signal it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_device.h"

namespace {

namespace fs = std::filesystem;
using calm::test::ChildProcess;
using calm::test::describeWaitStatus;

constexpr int kSignals[] = {SIGINT, SIGTERM};

bool endedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The process id in a device's lock ("application 1234").
pid_t lockHolder(const fs::path& device) {
  std::ifstream in(device / "system" / "device.lock");
  std::string kind;
  long pid = 0;
  in >> kind >> pid;
  return static_cast<pid_t>(pid);
}

// A file's process that outlived jsrun is nobody's child: the test ends it.
void killLeftOver(pid_t runner) {
  if (!calm::test::waitForProcessEnd(runner, std::chrono::milliseconds(0))) ::kill(runner, SIGKILL);
}

struct Script {
  const char* what;
  const char* bundle;
  // Whether the app still ends in order (and so lets go of the device):
  // native code that holds the main thread cannot be stopped from outside.
  bool orderlyEnd;
};

// At the top of the bundle, so they hold the launch itself.
const Script kScripts[] = {
    {"a script that spins", "console.log('busy now'); while (true) {}", true},
    {"a chain of promise jobs",
     "console.log('busy now');\n"
     "Promise.resolve().then(function f() { return Promise.resolve().then(f); });",
     true},
    {"an endless await", "(async () => { console.log('busy now'); for (;;) await null; })();",
     true},
    // Shared references multiply: a billion values to convert.
    {"a call whose arguments take long to convert",
     "const a = new Array(1000).fill('x'), b = new Array(1000).fill(a);\n"
     "const c = new Array(1000).fill(b);\n"
     "console.log('busy now');\n"
     "TurboModuleRegistry.getEnforcing('ChimelyApiModule').cancelTriggerNotificationsWithIds(c);\n"
     "while (true) {}",
     false},
};

TEST(AppSignals, EndTheAppWithTheirStatusWhileItsScriptIsBusy) {
  for (const Script& script : kScripts) {
    for (const int signal : kSignals) {
      SCOPED_TRACE(std::string(script.what) + ", signal " + std::to_string(signal));
      calm::test::TempDevice device;
      ASSERT_TRUE(platform::device::Device::open(device.root()));
      fs::copy(CALM_APP_BUNDLE_DIR, device.path(platform::device::Device::kBundleName),
               fs::copy_options::recursive);
      device.writeFile(fs::path(platform::device::Device::kBundleName) / "main.jsbundle",
                       script.bundle);
      ChildProcess app({CALM_APP_PATH, "--device", device.root().string()});
      ASSERT_TRUE(app.waitForOutput("[js:log] busy now")) << app.output();
      ASSERT_TRUE(app.signal(signal));
      const std::optional<int> status = app.waitForExit();
      ASSERT_TRUE(status) << "still running after the signal:\n" << app.output();
      EXPECT_TRUE(endedWith(status, 128 + signal)) << describeWaitStatus(*status) << "\n"
                                                   << app.output();
      if (script.orderlyEnd) {
        EXPECT_EQ(lockHolder(device.root()), 0) << "the device still names the app";
        EXPECT_EQ(app.output().find("without the orderly end"), std::string::npos) << app.output();
      }
    }
  }
}

const char* const kSpinningFile =
    "test('spins', async () => { console.log('busy now'); while (true) {} });\n";
const char* const kAwaitingFile =
    "test('awaits', async () => { console.log('busy now'); for (;;) await null; });\n";

TEST(JsRunSignals, EndTheRunAndTheFileItRunsWhileItsScriptSpins) {
  for (const char* contents : {kSpinningFile, kAwaitingFile}) {
    for (const int signal : kSignals) {
      SCOPED_TRACE(std::string(contents) + "signal " + std::to_string(signal));
      calm::test::TempDevice scratch;
      const fs::path file = scratch.writeFile("spin.test.js", contents);
      const fs::path devices = scratch.path("devices");
      ChildProcess jsrun({CALM_JSRUN_PATH, "--device", devices.string(), file.string()});
      ASSERT_TRUE(jsrun.waitForOutput("[js:log] busy now")) << jsrun.output();
      const pid_t runner = lockHolder(devices / "1-spin.test.js");
      ASSERT_GT(runner, 0);
      // Only jsrun, as `timeout` does: the file's process hears of it from jsrun.
      ASSERT_TRUE(jsrun.signal(signal));
      const std::optional<int> status = jsrun.waitForExit();
      ASSERT_TRUE(status) << "still running after the signal:\n" << jsrun.output();
      EXPECT_TRUE(endedWith(status, 128 + signal)) << describeWaitStatus(*status) << "\n"
                                                   << jsrun.output();
      EXPECT_TRUE(calm::test::waitForProcessEnd(runner, std::chrono::milliseconds(0)))
          << "the file's process outlived jsrun";
      killLeftOver(runner);
      EXPECT_EQ(lockHolder(devices / "1-spin.test.js"), 0)
          << "the file's process ended out of order";
    }
  }
}

// However jsrun ends, the file's process does not run on by itself.
TEST(JsRunSignals, AKilledRunTakesTheFileItRunsWithIt) {
  calm::test::TempDevice scratch;
  const fs::path file = scratch.writeFile("spin.test.js", kSpinningFile);
  const fs::path devices = scratch.path("devices");
  ChildProcess jsrun({CALM_JSRUN_PATH, "--device", devices.string(), file.string()});
  ASSERT_TRUE(jsrun.waitForOutput("[js:log] busy now")) << jsrun.output();
  const pid_t runner = lockHolder(devices / "1-spin.test.js");
  ASSERT_GT(runner, 0);
  ASSERT_TRUE(jsrun.signal(SIGKILL));
  ASSERT_TRUE(jsrun.waitForExit());
  EXPECT_TRUE(calm::test::waitForProcessEnd(runner)) << "the file's process outlived jsrun";
  killLeftOver(runner);
}

}  // namespace
