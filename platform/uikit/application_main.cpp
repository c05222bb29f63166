#include "platform/uikit/application_main.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/application_lifecycle.h"
#include "platform/uikit/duration.h"
#include "platform/uikit/runtime_class.h"

namespace platform {
namespace {

using dispatch::RunLoop;
using SteadyClock = RunLoop::Clock;

// A signal handler may only touch lock-free atomics, so the loop looks at this
// flag at least this often instead of being woken by the handler.
constexpr std::chrono::milliseconds kSignalPollInterval{100};

std::atomic<bool> gTerminationRequested{false};
std::atomic<bool> gRunning{false};
volatile sig_atomic_t gSignalReceived = 0;

extern "C" void onTerminationSignal(int) { gSignalReceived = 1; }

// Installs the handlers of SIGINT and SIGTERM for the life of the loop and
// puts the previous ones back afterwards.
class TerminationSignals {
 public:
  TerminationSignals() {
    gSignalReceived = 0;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~TerminationSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

struct SystemSlot {
  std::mutex mutex;
  std::shared_ptr<ApplicationSystem> system;
};

SystemSlot& systemSlot() {
  static SystemSlot* const slot = new SystemSlot;
  return *slot;
}

// The run length in seconds: nullopt for none, a negative value when the
// text cannot be read (reported to the log).
std::optional<double> runLength(int argc, char* argv[], bool* bad) {
  constexpr std::string_view kFlag = "--run-for";
  std::optional<std::string> text;
  for (int i = 1; argv && i < argc; ++i) {
    if (!argv[i]) continue;
    std::string_view arg(argv[i]);
    if (arg == kFlag) {
      text = i + 1 < argc && argv[i + 1] ? std::string(argv[i + 1]) : std::string();
      break;
    }
    if (arg.size() > kFlag.size() && arg.starts_with(kFlag) && arg[kFlag.size()] == '=') {
      text = std::string(arg.substr(kFlag.size() + 1));
      break;
    }
  }
  if (!text) {
    const char* env = std::getenv("CALM_RUN_FOR");
    if (env && *env) text = std::string(env);
  }
  if (!text) return std::nullopt;
  auto seconds = parseDurationSeconds(*text);
  if (!seconds) {
    log("UIApplicationMain: cannot read the run length %@ (try 30s, 5m, 2h)", Value(*text));
    *bad = true;
  }
  return seconds;
}

std::shared_ptr<UIApplication> makeApplication(const char* principalClassName) {
  const std::string name = principalClassName ? principalClassName : "UIApplication";
  auto principal = NSClassFromString(name);
  if (!principal || !principal->respondsToClassSelector("sharedApplication")) {
    log("UIApplicationMain: no application class named %@", Value(name));
    return nullptr;
  }
  auto application = std::dynamic_pointer_cast<UIApplication>(
      principal->performClassSelector("sharedApplication"));
  if (!application) log("UIApplicationMain: %@ gives no application object", Value(name));
  return application;
}

std::shared_ptr<UIApplicationDelegate> makeDelegate(const char* delegateClassName, bool* failed) {
  if (!delegateClassName) return nullptr;
  auto delegateClass = NSClassFromString(delegateClassName);
  auto delegate =
      delegateClass
          ? std::dynamic_pointer_cast<UIApplicationDelegate>(delegateClass->createInstance())
          : nullptr;
  if (!delegate) {
    log("UIApplicationMain: no application delegate class named %@", Value(delegateClassName));
    *failed = true;
  }
  return delegate;
}

bool shouldEnd(SteadyClock::time_point deadline) {
  return gTerminationRequested.load() || gSignalReceived || SteadyClock::now() >= deadline;
}

void runMainLoop(UIApplication& application, ApplicationSystem* system,
                 SteadyClock::time_point deadline) {
  const auto interval = system ? std::max(system->tickInterval(), std::chrono::milliseconds(1))
                               : std::chrono::hours(1);
  auto nextTick = SteadyClock::now() + interval;
  while (!shouldEnd(deadline)) {
    const auto now = SteadyClock::now();
    if (system && now >= nextTick) {
      system->tick(application);
      nextTick = SteadyClock::now() + interval;
      continue;
    }
    RunLoop::main().runUntil(std::min({deadline, nextTick, now + kSignalPollInterval}));
  }
  // A stop sent by requestApplicationTermination() while no loop was running
  // would end the next loop at once; a run with a past deadline takes it
  // without running any task.
  RunLoop::main().runUntil(SteadyClock::now());
}

}  // namespace

bool ApplicationSystem::prepareLaunch(int, char*[]) { return true; }
Value ApplicationSystem::launchOptions() { return Value(); }
void ApplicationSystem::didLaunch(UIApplication&) {}
void ApplicationSystem::tick(UIApplication&) {}
std::chrono::milliseconds ApplicationSystem::tickInterval() const {
  return std::chrono::seconds(1);
}
void ApplicationSystem::didTerminate(UIApplication&) {}

void setApplicationSystem(std::shared_ptr<ApplicationSystem> system) {
  std::lock_guard lock(systemSlot().mutex);
  systemSlot().system = std::move(system);
}

std::shared_ptr<ApplicationSystem> applicationSystem() {
  std::lock_guard lock(systemSlot().mutex);
  return systemSlot().system;
}

int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const char* delegateClassName) {
  if (!dispatch::isMainThread()) {
    log("UIApplicationMain: must be called on the main thread");
    return 1;
  }
  bool badRunLength = false;
  const std::optional<double> runFor = runLength(argc, argv, &badRunLength);
  if (badRunLength) return 2;

  const std::shared_ptr<ApplicationSystem> system = applicationSystem();
  if (system && !system->prepareLaunch(argc, argv)) return 1;
  auto application = makeApplication(principalClassName);
  if (!application) return 1;
  bool noDelegate = false;
  auto delegate = makeDelegate(delegateClassName, &noDelegate);
  if (noDelegate) return 1;

  gRunning.store(true);
  TerminationSignals signals;
  // Beyond a few decades the deadline would overflow the clock; that is as
  // good as no run length.
  constexpr double kLongestRunLength = 1e9;
  const auto deadline =
      runFor && *runFor < kLongestRunLength
          ? SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(*runFor))
          : SteadyClock::time_point::max();

  application->setDelegate(delegate);
  lifecycle::launchIntoForeground(application, system ? system->launchOptions() : Value());
  if (system) system->didLaunch(*application);

  runMainLoop(*application, system.get(), deadline);

  lifecycle::terminate(application);
  if (system) system->didTerminate(*application);
  gRunning.store(false);
  gTerminationRequested.store(false);
  return 0;
}

void requestApplicationTermination() {
  gTerminationRequested.store(true);
  RunLoop::main().stop();
}

bool isApplicationMainRunning() { return gRunning.load(); }

}  // namespace platform
