// jsrun: runs script test files in the application's script runtime, with the
// real notification module, each file in a process of its own on a fresh
// simulated device.
//
//   jsrun [--device DIR] FILE...
//
// Each file gets the device DIR/<n>-<file name> (DIR defaults to a new
// temporary directory), made afresh, with a manual clock that starts at
// 2026-01-05 12:00 UTC (a Monday) and moves only when a test advances it.
// The application is launched into the foreground; the file declares tests
// with test(name, async fn) and uses `assert` and `device` (harness.js).
// jsrun prints one line per test and closes with "N passed, N failed"; the
// exit status is 0 only when every test of every file passed.
//
// Threads: main thread; the script runs there, in the application's loop.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/jsrun/device_module.h"
#include "platform/device/application_system.h"
#include "platform/device/device.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/application_main.h"

extern const char* const kJsRunHarness;

namespace fs = std::filesystem;

namespace {

constexpr double kClockStart = 1767614400;  // 2026-01-05T12:00:00Z
// A file whose tests have not finished by then is reported as timed out.
constexpr const char* kFileTimeLimit = "280s";
constexpr const char* kChildFlag = "--jsrun-child";
constexpr const char* kResultFileName = "jsrun-result";

struct FileRun {
  fs::path file;
  fs::path resultFile;
  int passed = 0;
  int failed = 0;
  bool finished = false;
};

FileRun* gRun = nullptr;

// Runs the harness and the file once the application has launched.
class JsRunDelegate : public platform::UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::UIApplication&, const platform::Value&) override {
    auto& runtime = platform::runtime::ScriptRuntime::shared();
    JsRunDevice::setFinishHandler([](int passed, int failed) {
      gRun->passed = passed;
      gRun->failed = failed;
      gRun->finished = true;
      platform::requestApplicationTermination();
    });
    const std::string file = gRun->file.filename().string();
    const std::string fileLiteral =
        platform::json::write(platform::Value(file), nullptr, {.allowFragments = true})
            .value_or("\"?\"");
    if (!runtime.evaluateScript(kJsRunHarness, "jsrun-harness.js") ||
        !runtime.evaluateFile(gRun->file) ||
        !runtime.evaluateScript("__jsrunRunAll(" + fileLiteral + ");", "jsrun")) {
      std::printf("not ok - %s: the file could not be run (see the log above)\n", file.c_str());
      std::fflush(stdout);
      gRun->failed = 1;
      gRun->finished = true;
      platform::requestApplicationTermination();
    }
    return true;
  }
};

const platform::ClassRegistration kDelegateClass(
    platform::RuntimeClass::of<JsRunDelegate>("JsRun.AppDelegate"));

// The child: one file on one device.
int runOneFile(const fs::path& deviceDir, const fs::path& file, const char* programName) {
  platform::ErrorPtr error;
  auto device = platform::device::Device::open(deviceDir, &error);
  if (!device) {
    std::fprintf(stderr, "jsrun: cannot open the device at %s\n", deviceDir.c_str());
    return 1;
  }
  device->install(std::make_shared<platform::ManualClock>(kClockStart));
  platform::device::installDeviceApplicationSystem();

  FileRun run{file, deviceDir / kResultFileName};
  gRun = &run;
  std::vector<std::string> args = {programName, "--run-for", kFileTimeLimit};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  platform::UIApplicationMain(static_cast<int>(args.size()), argv.data(), nullptr,
                              "JsRun.AppDelegate");
  if (!run.finished) {
    std::printf("not ok - %s: did not finish within %s\n", file.filename().c_str(),
                kFileTimeLimit);
    run.failed += 1;
  }
  std::fflush(stdout);
  std::ofstream(run.resultFile) << run.passed << ' ' << run.failed << '\n';
  return run.failed == 0 ? 0 : 1;
}

int usage() {
  std::cerr << "usage: jsrun [--device DIR] FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == kChildFlag) {
    return runOneFile(args[1], fs::absolute(args[2]), argv[0]);
  }

  fs::path root;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--device") {
      if (++i >= args.size()) return usage();
      root = args[i];
    } else if (args[i].starts_with("--device=")) {
      root = args[i].substr(9);
    } else if (args[i] == "-h" || args[i] == "--help" || args[i].starts_with("-")) {
      return usage();
    } else {
      files.emplace_back(args[i]);
    }
  }
  if (files.empty()) return usage();
  if (root.empty()) {
    std::string pattern = (fs::temp_directory_path() / "jsrun-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("jsrun: cannot make a temporary directory");
      return 1;
    }
    root = pattern;
  }

  int passed = 0;
  int failed = 0;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const fs::path& file = files[n];
    const fs::path deviceDir = root / (std::to_string(n + 1) + "-" + file.filename().string());
    std::error_code ec;
    fs::remove_all(deviceDir, ec);
    fs::create_directories(deviceDir, ec);
    if (!fs::is_regular_file(file)) {
      std::printf("not ok - %s: no such file\n", file.c_str());
      failed += 1;
      continue;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      execl("/proc/self/exe", argv[0], kChildFlag, deviceDir.c_str(), file.c_str(), nullptr);
      std::perror("jsrun: cannot start the runner");
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) {
      std::perror("jsrun: cannot run the file");
      failed += 1;
      continue;
    }
    int filePassed = 0;
    int fileFailed = 0;
    std::ifstream result(deviceDir / kResultFileName);
    if (!(result >> filePassed >> fileFailed)) {
      std::printf("not ok - %s: the runner ended without a result (%s %d)\n",
                  file.filename().c_str(), WIFSIGNALED(status) ? "signal" : "status",
                  WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      fileFailed = 1;
    }
    passed += filePassed;
    failed += fileFailed;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
