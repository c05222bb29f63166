#include "platform/uikit/application_main.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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

// How long the main thread has to notice a termination signal before the
// process ends without its orderly end: native code that holds the main
// thread (a long conversion, a wait) cannot be stopped from outside, and the
// user asked for the end.
constexpr std::chrono::milliseconds kNoticeLimit{750};
// How often the loop looks for a signal when no thread could watch for one.
constexpr std::chrono::milliseconds kSignalPollInterval{100};

std::atomic<bool> gTerminationRequested{false};
std::atomic<bool> gRunning{false};
// The first termination signal of the running UIApplicationMain. Lock-free,
// so the handler may set it.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The pipe through which the handler wakes the watcher thread; made once
// and never closed, so a late handler never writes into a reused descriptor.
int gWakeRead = -1;
int gWakeWrite = -1;

extern "C" void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  if (gWakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

bool makeWakePipe() {
  static const bool made = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
    return true;
  }();
  return made;
}

// Installs the handlers of SIGINT and SIGTERM for the life of
// UIApplicationMain and puts the previous ones back afterwards. A thread of
// its own hears each signal at once: it stops the main run loop, and ends
// the process when the main thread has not noticed within kNoticeLimit.
//
// Threads: made and destroyed on the main thread; notice() there too.
class TerminationSignals {
 public:
  TerminationSignals() {
    gSignal.store(0);
    if (makeWakePipe()) {
      drainWakePipe();
      try {
        watcher_ = std::thread([this] { watch(); });
      } catch (const std::system_error& e) {
        log("UIApplicationMain: cannot watch for signals (%@); the loop looks for them", e.what());
      }
    } else {
      log("UIApplicationMain: cannot watch for signals; the loop looks for them");
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~TerminationSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    if (watcher_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        quitting_ = true;
      }
      changed_.notify_all();
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = ::write(gWakeWrite, &byte, 1);
      watcher_.join();
    }
    gSignal.store(0);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Whether the watcher thread runs; without it the loop has to look.
  bool watching() const { return watcher_.joinable(); }

  // The signal that arrived, 0 for none; once the main thread has asked and
  // heard one, it goes to its end, and the watcher lets it take its time.
  int notice() {
    const int signal = gSignal.load();
    if (signal != 0) {
      {
        std::lock_guard lock(mutex_);
        noticed_ = true;
      }
      changed_.notify_all();
    }
    return signal;
  }

 private:
  static void drainWakePipe() {
    char bytes[64];
    while (::read(gWakeRead, bytes, sizeof bytes) > 0) {
    }
  }

  void watch() {
    for (;;) {
      pollfd wake{gWakeRead, POLLIN, 0};
      if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
      drainWakePipe();
      std::unique_lock lock(mutex_);
      if (quitting_) return;
      const int signal = gSignal.load();
      if (signal == 0) continue;
      // Under the lock: once the main thread has noticed, it has taken its
      // last stop, and another would end a later loop.
      if (!noticed_) RunLoop::main().stop();
      if (!changed_.wait_for(lock, kNoticeLimit, [&] { return noticed_ || quitting_; })) {
        log("UIApplicationMain: the main thread is still busy %lld ms after signal %d; ending "
            "without the orderly end",
            static_cast<long long>(kNoticeLimit.count()), signal);
        ::_exit(128 + signal);
      }
      changed_.wait(lock, [&] { return quitting_; });
      return;
    }
  }

  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::thread watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool noticed_ = false;
  bool quitting_ = false;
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

bool shouldEnd(TerminationSignals& signals, SteadyClock::time_point deadline) {
  return gTerminationRequested.load() || signals.notice() != 0 || SteadyClock::now() >= deadline;
}

void runMainLoop(UIApplication& application, ApplicationSystem* system, TerminationSignals& signals,
                 SteadyClock::time_point deadline) {
  const auto interval = system ? std::max(system->tickInterval(), std::chrono::milliseconds(1))
                               : std::chrono::hours(1);
  auto nextTick = SteadyClock::now() + interval;
  while (!shouldEnd(signals, deadline)) {
    const auto now = SteadyClock::now();
    if (system && now >= nextTick) {
      system->tick(application);
      nextTick = SteadyClock::now() + interval;
      continue;
    }
    RunLoop::main().runUntil(signals.watching()
                                 ? std::min(deadline, nextTick)
                                 : std::min({deadline, nextTick, now + kSignalPollInterval}));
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

  // From here on SIGINT and SIGTERM end the application, also while the
  // system prepares the launch (it may wait for the device).
  TerminationSignals signals;
  const std::shared_ptr<ApplicationSystem> system = applicationSystem();
  if (system && !system->prepareLaunch(argc, argv)) {
    const int signal = signals.notice();
    if (signal == 0) return 1;
    RunLoop::main().runUntil(SteadyClock::now());  // takes the watcher's stop
    return 128 + signal;
  }
  auto application = makeApplication(principalClassName);
  if (!application) return 1;
  bool noDelegate = false;
  auto delegate = makeDelegate(delegateClassName, &noDelegate);
  if (noDelegate) return 1;

  gRunning.store(true);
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

  runMainLoop(*application, system.get(), signals, deadline);

  lifecycle::terminate(application);
  if (system) system->didTerminate(*application);
  gRunning.store(false);
  gTerminationRequested.store(false);
  const int signal = signals.notice();
  return signal != 0 ? 128 + signal : 0;
}

void requestApplicationTermination() {
  gTerminationRequested.store(true);
  RunLoop::main().stop();
}

bool isApplicationMainRunning() { return gRunning.load(); }

int receivedTerminationSignal() { return gSignal.load(); }

}  // namespace platform
