// jsrun counts how a file's process ends, not only what its tests said.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_device.h"

namespace {

namespace fs = std::filesystem;
using calm::test::ChildProcess;

// A sanitizer's report at the exit of the file's process (stood in for by a
// preloaded library) fails the file, though its tests passed.
TEST(JsRun, AFileWhoseProcessFailsAtItsExitFails) {
  calm::test::TempDevice scratch;
  const fs::path file =
      scratch.writeFile("passes.test.js", "test('passes', async () => { assert.ok(true); });\n");
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  // Under AddressSanitizer a preloaded library comes before its runtime.
  const std::string options = std::string(asanOptions ? asanOptions : "") +
                              (asanOptions && *asanOptions ? ":" : "") + "verify_asan_link_order=0";
  ChildProcess jsrun(
      {CALM_JSRUN_PATH, "--device", scratch.path("devices").string(), file.string()},
      {std::string("LD_PRELOAD=") + CALM_EXIT_REPORT_PATH, "ASAN_OPTIONS=" + options});
  const std::optional<int> status = jsrun.waitForExit();
  ASSERT_TRUE(status) << jsrun.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
      << calm::test::describeWaitStatus(*status) << "\n"
      << jsrun.output();
  EXPECT_NE(jsrun.output().find("ok - passes"), std::string::npos) << jsrun.output();
  EXPECT_NE(jsrun.output().find("not ok - passes.test.js: the runner exited with status 23"),
            std::string::npos)
      << jsrun.output();
  EXPECT_NE(jsrun.output().find("1 passed, 1 failed"), std::string::npos) << jsrun.output();
}

}  // namespace
