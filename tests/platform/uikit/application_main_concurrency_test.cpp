// SIGINT and SIGTERM reach UIApplicationMain on whatever thread the system
// delivers them; a thread of its own wakes the main loop, and ends the process
// when the main thread does not notice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/uikit/application_delegate.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/runtime_class.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class PlainDelegate : public UIApplicationDelegate {};

const ClassRegistration kPlainDelegate(
    RuntimeClass::of<PlainDelegate>("UIKitSignalTests.PlainDelegate"));

// Counts what UIApplicationMain did; its ticks are an hour apart, so only
// a stop wakes the loop.
class CountingSystem : public ApplicationSystem {
 public:
  bool prepareLaunch(int, char*[]) override {
    ++prepared;
    return true;
  }
  void didLaunch(UIApplication&) override { ++launched; }
  std::chrono::milliseconds tickInterval() const override { return 1h; }
  void didTerminate(UIApplication&) override { ++terminated; }

  std::atomic<int> prepared{0};
  std::atomic<int> launched{0};
  std::atomic<int> terminated{0};
};

class ApplicationMainSignals : public ::testing::Test {
 protected:
  void TearDown() override { setApplicationSystem(nullptr); }

  static int run() {
    std::vector<std::string> arguments = {"app"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return UIApplicationMain(static_cast<int>(arguments.size()), argv.data(), nullptr,
                             "UIKitSignalTests.PlainDelegate");
  }
};

TEST_F(ApplicationMainSignals, ASignalFromOutsideWakesTheIdleLoopAndEndsItInOrder) {
  std::thread sender;
  struct Launched : CountingSystem {
    std::thread* sender;
    void didLaunch(UIApplication& application) override {
      CountingSystem::didLaunch(application);
      *sender = std::thread([] { ::kill(::getpid(), SIGTERM); });
    }
  };
  auto launched = std::make_shared<Launched>();
  launched->sender = &sender;
  setApplicationSystem(launched);
  EXPECT_EQ(run(), 128 + SIGTERM);
  sender.join();
  EXPECT_EQ(launched->terminated.load(), 1) << "the orderly end ran";
}

// The system may wait while it prepares the launch (for the device); a
// signal then ends UIApplicationMain there, before anything is launched.
TEST_F(ApplicationMainSignals, ASignalWhileTheSystemPreparesTheLaunchEndsItBeforeTheLaunch) {
  struct SignalledWhilePreparing : CountingSystem {
    bool prepareLaunch(int argc, char* argv[]) override {
      CountingSystem::prepareLaunch(argc, argv);
      // From another thread, which takes it there.
      std::thread([] { ::raise(SIGINT); }).join();
      // What a system that waits does: it gives up once it sees the signal.
      while (receivedTerminationSignal() == 0) std::this_thread::yield();
      return false;
    }
  };
  auto system = std::make_shared<SignalledWhilePreparing>();
  setApplicationSystem(system);
  EXPECT_EQ(run(), 128 + SIGINT);
  EXPECT_EQ(system->prepared.load(), 1);
  EXPECT_EQ(system->launched.load(), 0) << "nothing was launched";
}

// Native code that holds the main thread cannot be stopped from outside; the
// process ends all the same, with the signal's status.
TEST_F(ApplicationMainSignals, AMainThreadThatDoesNotNoticeASignalIsEndedWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Stuck : CountingSystem {
    void didLaunch(UIApplication&) override {
      ::raise(SIGINT);
      for (;;) std::this_thread::sleep_for(1h);
    }
  };
  EXPECT_EXIT(
      {
        setApplicationSystem(std::make_shared<Stuck>());
        run();
      },
      ::testing::ExitedWithCode(128 + SIGINT), "still busy");
}

}  // namespace
}  // namespace platform
