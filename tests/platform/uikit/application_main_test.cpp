/*
 * Tests UIApplicationMain end to end, with RecordingSystem playing the platform hooks. Those hooks
 * cover argument handling, refusing a launch, launch options, periodic ticks and the end of the
 * run. gRecorder is global because UIApplicationMain creates the delegate from its registered name
 * through a constructor with no arguments. MainDelegate therefore reads the recorder that SetUp
 * published. run() builds a null-terminated argv with "app" as argv[0]. The tests expect return
 * code 0 for a normal end, 128 plus the signal number after a signal, and 1 or 2 when a start is
 * refused.
 */
#include "platform/uikit/application_main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/uikit/runtime_class.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::LifecycleRecorder;
using testing::RecordingDelegate;
using Events = std::vector<std::string>;

// The delegate UIApplicationMain makes by name reports to this recorder.
LifecycleRecorder* gRecorder = nullptr;

class MainDelegate : public RecordingDelegate {
 public:
  // Reads gRecorder when the instance is made, so a delegate created while no test is running
  // records nothing.
  MainDelegate() : RecordingDelegate(gRecorder) {}
};

// Registered at static initialisation, so UIApplicationMain can find this class by name.
const ClassRegistration kMainDelegate(RuntimeClass::of<MainDelegate>("UIKitTests.MainDelegate"));

// Plays the operating system and says when each of its hooks ran.
class RecordingSystem : public ApplicationSystem {
 public:
  bool prepareLaunch(int argc, char* argv[]) override {
    // Every argument is copied, argv[0] included, which is why tests expect "app" first.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    note("system.prepareLaunch");
    // Answering false makes UIApplicationMain return 1 without launching, as
    // RefusesWhatItCannotStart checks.
    return acceptLaunch;
  }
  Value launchOptions() override { return options; }
  void didLaunch(UIApplication&) override { note("system.didLaunch"); }
  void tick(UIApplication&) override {
    ++ticks;
    // Ticks count up from 0, so the default stopAfterTicks of -1 never matches and ticks alone
    // never end the run.
    if (ticks == stopAfterTicks) requestApplicationTermination();
  }
  std::chrono::milliseconds tickInterval() const override { return interval; }
  void didTerminate(UIApplication&) override { note("system.didTerminate"); }

  bool acceptLaunch = true;
  Value options;
  std::vector<std::string> arguments;
  int ticks = 0;
  int stopAfterTicks = -1;
  // One second by default; tests that count ticks shorten it so the run ends quickly.
  std::chrono::milliseconds interval{1000};

 private:
  void note(const char* what) {
    // Checking gRecorder keeps the system quiet when no fixture has published a recorder.
    if (gRecorder) gRecorder->record(what);
  }
};

class ApplicationMain : public ::testing::Test {
 protected:
  void SetUp() override {
    // CALM_RUN_FOR is also cleared here, so a run length left in the environment cannot bound
    // these runs.
    gRecorder = &recorder_;
    ::unsetenv("CALM_RUN_FOR");
  }
  void TearDown() override {
    // Resetting the system stops one test's hooks, and their captured state, from reaching the
    // next test's run.
    setApplicationSystem(nullptr);
    gRecorder = nullptr;
  }

  int run(std::vector<std::string> arguments = {},
          const char* delegateClass = "UIKitTests.MainDelegate",
          const char* principalClass = nullptr) {
    // argv[0] is always "app", placed ahead of whatever the test passes.
    arguments.insert(arguments.begin(), "app");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    // By the C convention argv ends with a null pointer, while argc counts only the real
    // arguments.
    argv.push_back(nullptr);
    return UIApplicationMain(static_cast<int>(arguments.size()), argv.data(), principalClass,
                             delegateClass);
  }

  LifecycleRecorder recorder_;
};

TEST_F(ApplicationMain, LaunchesRunsAndEndsInOrderWhenTold) {
  auto system = std::make_shared<RecordingSystem>();
  system->options = Value::dict({{kLaunchOptionsURLKey, "calm://x"}});
  setApplicationSystem(system);
  // Queued before the launch, so it runs once the loop does.
  dispatch::async(dispatch::mainQueue(), [] {
    // The block is queued before run() and only runs inside the loop, so the loop counts as
    // running here.
    EXPECT_TRUE(isApplicationMainRunning());
    requestApplicationTermination();
  });

  EXPECT_EQ(run({"--device", "somewhere"}), 0);
  EXPECT_FALSE(isApplicationMainRunning());
  EXPECT_EQ(
      recorder_.events,
      (Events{
          "system.prepareLaunch@inactive", "delegate.didFinishLaunching@inactive",
          "UIApplicationDidFinishLaunchingNotification@inactive", "delegate.didBecomeActive@active",
          "UIApplicationDidBecomeActiveNotification@active", "system.didLaunch@active",
          "delegate.willResignActive@active", "UIApplicationWillResignActiveNotification@active",
          "delegate.didEnterBackground@background",
          "UIApplicationDidEnterBackgroundNotification@background",
          "delegate.willTerminate@background", "UIApplicationWillTerminateNotification@background",
          "system.didTerminate@background"}));
  // The system received the whole argument list, program name included.
  EXPECT_EQ(system->arguments, (std::vector<std::string>{"app", "--device", "somewhere"}));
  auto delegate =
      std::dynamic_pointer_cast<RecordingDelegate>(UIApplication::sharedApplication()->delegate());
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->launchOptions, system->options);
}

TEST_F(ApplicationMain, ATerminationAskedForDuringLaunchEndsTheLoopAtOnce) {
  class QuitAtLaunch : public RecordingSystem {
    void didLaunch(UIApplication&) override { requestApplicationTermination(); }
  };
  setApplicationSystem(std::make_shared<QuitAtLaunch>());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), 0);
  // A generous bound: the run must end on the request made during launch, not stay idle until
  // something else wakes the loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(recorder_.events.back(), "system.didTerminate@background");
}

TEST_F(ApplicationMain, TicksTheSystemWhileItRuns) {
  auto system = std::make_shared<RecordingSystem>();
  system->interval = 5ms;
  // With 5 ms between ticks, the third tick requests termination, so exactly 3 ticks are counted.
  system->stopAfterTicks = 3;
  setApplicationSystem(system);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(system->ticks, 3);
}

TEST_F(ApplicationMain, RunLengthFromTheArgumentsOrTheEnvironment) {
  for (const auto& arguments :
       {std::vector<std::string>{"--run-for", "30ms"}, std::vector<std::string>{"--run-for=30ms"},
        std::vector<std::string>{}}) {
    // The empty case takes its length from the environment instead; the variable stays set until
    // the next SetUp clears it.
    if (arguments.empty()) ::setenv("CALM_RUN_FOR", "30ms", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(arguments), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The run lasts at least the 30 ms asked for, and the 10 s upper bound catches a length that
    // was ignored.
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 10s);
  }
}

TEST_F(ApplicationMain, ASignalEndsTheApplicationInOrderWithItsStatusAndRestoresTheHandler) {
  for (const int signal : {SIGTERM, SIGINT}) {
    recorder_.events.clear();
    // Raised from inside the running loop through the main queue, so the signal lands while
    // UIApplicationMain is active.
    dispatch::async(dispatch::mainQueue(), [signal] { ::raise(signal); });
    // The signal ends the run with 128 plus its number, after the orderly terminate sequence.
    EXPECT_EQ(run(), 128 + signal);
    EXPECT_EQ(recorder_.events.back(), "UIApplicationWillTerminateNotification@background");
    // The flag is reset when UIApplicationMain returns, so a later run does not start out already
    // signalled.
    EXPECT_EQ(receivedTerminationSignal(), 0) << "cleared once UIApplicationMain has returned";
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    // The handler UIApplicationMain installed is put back to the default once it returns.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
  }
  // The next run is not ended by the last one's signal.
  auto system = std::make_shared<RecordingSystem>();
  // A normal tick-ended run returning 0 shows that the signals above left nothing behind.
  system->interval = 1ms;
  system->stopAfterTicks = 2;
  setApplicationSystem(system);
  EXPECT_EQ(run(), 0);
}

TEST_F(ApplicationMain, RefusesWhatItCannotStart) {
  // "soon" is not a duration, so UIApplicationMain refuses to start and returns 2.
  EXPECT_EQ(run({"--run-for", "soon"}), 2);
  ::setenv("CALM_RUN_FOR", "-3s", 1);
  // Negative lengths are refused just as a bad argument is.
  EXPECT_EQ(run(), 2);
  ::unsetenv("CALM_RUN_FOR");
  // A --run-for with no value after it also returns 2.
  EXPECT_EQ(run({"--run-for"}), 2);
  // Failing to find or create the delegate returns 1, not 2.
  EXPECT_EQ(run({}, "No.SuchDelegate"), 1);
  // UIApplication is registered but is not a delegate, so it is rejected as one.
  EXPECT_EQ(run({}, "UIApplication"), 1) << "the application is not a delegate";
  EXPECT_EQ(run({}, "UIKitTests.MainDelegate", "NoSuchApplication"), 1);
  auto system = std::make_shared<RecordingSystem>();
  system->acceptLaunch = false;
  setApplicationSystem(system);
  EXPECT_EQ(run(), 1);
  // When prepareLaunch refuses, it is the only hook that runs, and no delegate call follows it.
  ASSERT_EQ(recorder_.events.size(), 1u) << "nothing was launched";
  EXPECT_TRUE(recorder_.events[0].starts_with("system.prepareLaunch"));
}

}  // namespace
}  // namespace platform
