/*
 * Checks the main queue and the RunLoop that drains it. Tasks posted from any thread run only when
 * the initial thread pumps the loop, and each submitter's tasks run in the order it posted them.
 * sync onto the main queue runs inline on the main thread; from any other thread it blocks until
 * the loop is pumped, then hands back the task's exception. run, runFor and runOnce pump until a
 * stop, a time limit, or the end of the batch queued when they began. A stop sent while nothing
 * pumps is kept for the next runFor.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
#include "tests/support/main_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using calm::test::drainMain;
using calm::test::runMainUntil;

TEST(MainQueue, RunsOnlyWhenPumpedAndOnlyOnTheMainThread) {
  constexpr int kSubmitters = 3;
  constexpr int kTasksEach = 50;
  // Touched only on the main thread, so a task run anywhere else is a race
  // ThreadSanitizer reports.
  std::vector<std::pair<int, int>> ran;
  bool allOnMain = true;
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kTasksEach; ++i) {
        async(mainQueue(), [&, s, i] {
          // allOnMain stays true only if all 150 tasks ran on the main thread with the main queue
          // current.
          allOnMain = allOnMain && isMainThread() && mainQueue()->isCurrent();
          ran.emplace_back(s, i);
        });
      }
    });
  }
  for (auto& t : submitters) t.join();
  // Gives any thread that ran main-queue tasks without the pump time to do so before the check.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ran.empty()) << "main-queue tasks ran without the loop being pumped";

  drainMain();
  EXPECT_TRUE(allOnMain);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kSubmitters * kTasksEach));
  std::vector<int> next(kSubmitters, 0);
  // Submitters may interleave, but each one's i must come 0, 1, 2 in turn; next[s] holds the i
  // expected next from submitter s.
  for (auto [s, i] : ran) EXPECT_EQ(i, next[s]++) << "submitter " << s;
}

TEST(MainQueue, TheInitialThreadIsTheMainThreadAndOnTheMainQueue) {
  EXPECT_TRUE(isMainThread());
  EXPECT_TRUE(mainQueue()->isCurrent());
  EXPECT_EQ(currentQueueLabel(), kMainQueueLabel);
  EXPECT_EQ(mainQueue()->label(), kMainQueueLabel);
  EXPECT_EQ(mainQueue(), mainQueue());

  bool otherIsMain = true, otherOnMainQueue = true;
  std::string otherLabel = "unset";
  // A plain std::thread is on no queue, so all three of its answers differ from the main thread's.
  std::thread([&] {
    otherIsMain = isMainThread();
    otherOnMainQueue = mainQueue()->isCurrent();
    otherLabel = currentQueueLabel();
  }).join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_FALSE(otherOnMainQueue);
  EXPECT_EQ(otherLabel, "") << "a thread of no queue has no label";
}

TEST(MainQueue, SyncOnTheMainThreadRunsInline) {
  bool ran = false;
  std::string label;
  // The main thread is already on the main queue, so the task runs inside this call without any
  // pumping.
  sync(mainQueue(), [&] {
    ran = true;
    label = currentQueueLabel();
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(label, kMainQueueLabel);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForThePump) {
  std::atomic<bool> returned{false};
  bool ranOnMain = false;
  bool threw = false;
  std::thread worker([&] {
    sync(mainQueue(), [&] { ranOnMain = isMainThread(); });
    try {
      // The exception thrown on the main thread comes out of this sync on the worker thread.
      sync(mainQueue(), [] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    returned = true;
  });
  // Nothing pumps during this sleep, so the worker must still be blocked in its first sync.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(returned) << "sync returned before the main loop was pumped";
  EXPECT_TRUE(runMainUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(threw) << "the task's exception must reach the caller of sync";
}

TEST(RunLoop, RunReturnsWhenAnotherThreadStopsIt) {
  Semaphore runReturned;
  std::atomic<bool> watchdogFired{false};
  std::thread stopper([] {
    std::this_thread::sleep_for(10ms);
    RunLoop::main().stop();
  });
  // If run misses the first stop, the watchdog stops the loop again after five seconds, so the
  // test fails instead of hanging.
  std::thread watchdog([&] {
    if (!runReturned.wait(5s)) {
      watchdogFired = true;
      RunLoop::main().stop();
    }
  });
  RunLoop::main().run();
  runReturned.signal();
  stopper.join();
  watchdog.join();
  EXPECT_FALSE(watchdogFired) << "run() did not return on stop()";
}

TEST(RunLoop, RunForRunsTasksAndTimesOut) {
  bool ran = false;
  async(mainQueue(), [&] { ran = true; });
  const auto start = RunLoop::Clock::now();
  // runFor pumps for the whole 30 ms, running the queued task along the way, and reports TimedOut
  // because no stop came.
  EXPECT_EQ(RunLoop::main().runFor(30ms), RunLoop::Result::TimedOut);
  EXPECT_GE(RunLoop::Clock::now() - start, 30ms);
  EXPECT_TRUE(ran);
}

TEST(RunLoop, StopEndsRunAfterTheCurrentTaskAndLeavesTheRestQueued) {
  std::vector<int> order;
  async(mainQueue(), [&] {
    order.push_back(1);
    // A stop from inside a task ends the pump once this task returns, and task 2 stays queued.
    RunLoop::main().stop();
  });
  async(mainQueue(), [&] { order.push_back(2); });
  EXPECT_EQ(RunLoop::main().runFor(5s), RunLoop::Result::Stopped);
  EXPECT_EQ(order, std::vector<int>{1});
  drainMain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, AStopSentBeforeTheLoopRunsIsKeptForTheNextRun) {
  std::thread([] { RunLoop::main().stop(); }).join();
  EXPECT_EQ(RunLoop::main().runFor(5s), RunLoop::Result::Stopped);
  // One stop ends one pump, so this runFor runs its full 5 ms.
  EXPECT_EQ(RunLoop::main().runFor(5ms), RunLoop::Result::TimedOut) << "the stop is used up";
}

TEST(RunLoop, RunOnceRunsWhatIsQueuedButNotWhatThoseTasksPost) {
  std::vector<std::string> order;
  async(mainQueue(), [&] {
    order.push_back("a");
    async(mainQueue(), [&] { order.push_back("posted by a"); });
  });
  async(mainQueue(), [&] { order.push_back("b"); });
  // runOnce returns how many tasks it ran: the two queued when it began. The task that "a" posts
  // waits for the next call.
  EXPECT_EQ(RunLoop::main().runOnce(), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(RunLoop::main().runOnce(), 1u);
  // With nothing queued, runOnce waits up to 5 ms and returns 0.
  EXPECT_EQ(RunLoop::main().runOnce(5ms), 0u);
}

TEST(RunLoop, RunOnceWaitsForATaskOrAStop) {
  std::thread poster([] {
    std::this_thread::sleep_for(10ms);
    async(mainQueue(), [] {});
  });
  auto start = RunLoop::Clock::now();
  EXPECT_EQ(RunLoop::main().runOnce(5s), 1u);
  // Well under the five-second limit, so it was the posted task that woke runOnce and not the
  // timeout.
  EXPECT_LT(RunLoop::Clock::now() - start, 4s);
  poster.join();

  // A stop sent before runOnce() begins to wait does not wake it, so the
  // stopper keeps sending until runOnce() returns.
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    while (!returned) {
      std::this_thread::sleep_for(5ms);
      RunLoop::main().stop();
    }
  });
  start = RunLoop::Clock::now();
  EXPECT_EQ(RunLoop::main().runOnce(5s), 0u);
  EXPECT_LT(RunLoop::Clock::now() - start, 4s) << "stop() must wake the loop";
  returned = true;
  stopper.join();
  // The stopper may have sent one more stop after runOnce returned; it must not end a later test's
  // pump.
  RunLoop::main().runFor(0ms);  // Uses up the stop.
}

TEST(RunLoop, ANestedPumpContinuesInFifoOrder) {
  std::vector<std::string> order;
  async(mainQueue(), [&] {
    order.push_back("1 begins");
    // The nested runOnce runs tasks 2 and 3, queued behind task 1, before task 1 goes on.
    RunLoop::main().runOnce();
    order.push_back("1 ends");
  });
  async(mainQueue(), [&] { order.push_back("2"); });
  async(mainQueue(), [&] { order.push_back("3"); });
  drainMain();
  EXPECT_EQ(order, (std::vector<std::string>{"1 begins", "2", "3", "1 ends"}));
}

TEST(RunLoopDeathTest, PumpingOffTheMainThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { RunLoop::main().runOnce(); }).join(),
               "RunLoop::runOnce called off the main thread");
}

TEST(MainLoopSupport, RunMainUntilPumpsUntilThePredicateHolds) {
  int steps = 0;
  async(mainQueue(), [&] {
    ++steps;
    // The second step is posted by the first, so runMainUntil has to keep pumping past one batch.
    async(mainQueue(), [&] { ++steps; });
  });
  EXPECT_TRUE(runMainUntil([&] { return steps == 2; }));
}

TEST(MainLoopSupport, RunMainUntilFailsTheTestOnTimeOutInsteadOfHanging) {
  // With a 20 ms limit and a predicate that never holds, runMainUntil records a nonfatal failure
  // and returns false. EXPECT_NONFATAL_FAILURE catches that failure so that this test passes.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(calm::test::runMainUntil([] { return false; }, 20ms)),
                          "did not hold within 20 ms");
}

}  // namespace
}  // namespace platform::dispatch
