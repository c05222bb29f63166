/*
 * Checks that once() runs its callable a single time when eight threads reach it together, that
 * each caller then reads the value written inside it, and that a call ending in an exception
 * leaves the flag unset for the next call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/once.h"

namespace platform::dispatch {
namespace {

TEST(Once, RunsOnceUnderConcurrentFirstCallsAndEveryCallerSeesTheResult) {
  constexpr int kThreads = 8;
  OnceFlag flag;
  std::atomic<int> calls{0};
  int value = 0;  // Written inside once() only; read by every caller after it.
  std::atomic<int> ready{0};
  std::vector<int> seen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread counts itself in and yields until all eight have, so their first calls to
      // once() start together.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      once(flag, [&] {
        ++calls;
        std::this_thread::yield();
        value = 7;
      });
      seen[t] = value;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  for (int v : seen) EXPECT_EQ(v, 7);
}

TEST(Once, AThrowingCallLeavesTheFlagForTheNextCall) {
  OnceFlag flag;
  EXPECT_THROW(once(flag, [] { throw std::runtime_error("first"); }), std::runtime_error);
  int calls = 0;
  once(flag, [&] { ++calls; });
  once(flag, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::dispatch
