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
// exit status is 0 only when every test of every file passed. A file whose
// process does not end as its tests said (a sanitizer's report at its exit,
// a crash) fails, whatever its tests said.
//
// SIGINT and SIGTERM end the run: the file's process gets the signal too and
// ends as the application does (application_main.h), and jsrun exits with
// 128 + the signal's number. A file's process also ends when jsrun itself is
// killed.
//
// Threads: main thread; the script runs there, in the application's loop.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  const int status = platform::UIApplicationMain(static_cast<int>(args.size()), argv.data(),
                                                 nullptr, "JsRun.AppDelegate");
  // Stopped by a signal: jsrun ends too, and says nothing more of the file.
  if (status > 128) return status;
  if (!run.finished) {
    std::printf("not ok - %s: did not finish within %s\n", file.filename().c_str(), kFileTimeLimit);
    run.failed += 1;
  }
  std::fflush(stdout);
  std::ofstream(run.resultFile) << run.passed << ' ' << run.failed << '\n';
  return run.failed == 0 ? 0 : 1;
}

// The signal that asked jsrun to end (0 for none), and the file's process
// that the handler passes it on to (0 for none).
volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gChild = 0;

extern "C" void onSignal(int signal) {
  if (gSignal == 0) gSignal = signal;
  if (gChild > 0) kill(static_cast<pid_t>(gChild), signal);
}

void handleTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Runs one file's process; answers its wait status, or -1 when it could not
// be run.
int runChild(const char* program, const fs::path& deviceDir, const fs::path& file) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // The signals do to it what they do to any process until the runner
    // installs its own; then it ends with jsrun, however jsrun ends, and is
    // not orphaned by a jsrun that died before this was in place.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGINT, &plain, nullptr);
    sigaction(SIGTERM, &plain, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(128 + SIGTERM);
    execl("/proc/self/exe", program, kChildFlag, deviceDir.c_str(), file.c_str(), nullptr);
    std::perror("jsrun: cannot start the runner");
    _exit(127);
  }
  if (child < 0) return -1;
  gChild = child;
  // A signal that came before the handler knew the child.
  if (gSignal != 0) kill(child, gSignal);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  gChild = 0;
  return waited == child ? status : -1;
}

// Why a file's process ended otherwise than its tests said; empty when it
// did not. A process whose tests all passed exits with 0, else with 1.
std::string unexpectedEnd(int status, int fileFailed) {
  if (WIFSIGNALED(status))
    return "the runner was ended by signal " + std::to_string(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  if (code == (fileFailed == 0 ? 0 : 1)) return "";
  return "the runner exited with status " + std::to_string(code) +
         " after its tests (see its output above)";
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
  handleTerminationSignals();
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
    const int status = runChild(argv[0], deviceDir, file);
    if (gSignal != 0) break;
    if (status < 0) {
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
    } else if (const std::string why = unexpectedEnd(status, fileFailed); !why.empty()) {
      std::printf("not ok - %s: %s\n", file.filename().c_str(), why.c_str());
      fileFailed += 1;
    }
    passed += filePassed;
    failed += fileFailed;
  }
  if (gSignal != 0) {
    std::printf("stopped by signal %d after %d passed, %d failed\n", static_cast<int>(gSignal),
                passed, failed);
    return 128 + gSignal;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
