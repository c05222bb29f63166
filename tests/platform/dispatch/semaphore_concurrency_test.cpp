/*
 * Exercises Semaphore directly and beside a serial queue: taking an initial count, timed waits
 * that fail without taking anything, a signal that hands a plain write to its waiter, exact
 * counting under four producers and four consumers, and a signal sent after its waiter has gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, WaitTakesTheInitialCountThenTimesOut) {
  Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.wait(0ms));
  EXPECT_TRUE(semaphore.wait(0ms));
  const auto start = std::chrono::steady_clock::now();
  // Both counts are taken, so this wait must run out its full 20 ms and return false.
  EXPECT_FALSE(semaphore.wait(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(0ms)) << "a failed wait must not take a count";
}

TEST(Semaphore, SignalFromAnotherThreadWakesTheWaiter) {
  Semaphore semaphore;
  int value = 0;  // Published by the signal.
  std::thread signaller([&] {
    std::this_thread::sleep_for(5ms);
    value = 42;
    semaphore.signal();
  });
  EXPECT_TRUE(semaphore.wait());
  EXPECT_EQ(value, 42);
  signaller.join();
}

TEST(Semaphore, CountsEverySignalAcrossManyThreads) {
  constexpr int kProducers = 4;
  constexpr int kSignalsEach = 200;
  Semaphore semaphore;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSignalsEach; ++i) semaphore.signal();
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kSignalsEach; ++i) {
        // A wait that times out is not counted, so any lost signal shows up as a shortfall in
        // taken.
        if (semaphore.wait(5s)) ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, kProducers * kSignalsEach);
  EXPECT_FALSE(semaphore.wait(0ms)) << "no count may be left over";
}

TEST(Semaphore, ALateSignalAfterATimedOutWaitIsHarmless) {
  auto queue = createSerialQueue("com.calm.test.late-signal");
  Semaphore gate;
  {
    Semaphore reply;
    async(queue, [gate, reply] {
      gate.wait();
      reply.signal();  // The waiter below has given up and gone by now.
    });
    // The task is still parked on gate, so this wait times out and the local reply leaves scope
    // before the task signals its captured copy.
    EXPECT_FALSE(reply.wait(1ms));
  }
  gate.signal();
  sync(queue, [] {});
}

}  // namespace
}  // namespace platform::dispatch
