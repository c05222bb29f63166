#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"

namespace platform {
namespace {

// Threads add, post and remove at once; an observer that is never removed
// hears every post, and the removed ones do no harm.
TEST(NotificationCenterConcurrency, AddPostAndRemoveFromManyThreads) {
  NotificationCenter center;
  std::atomic<int> steadyHeard{0};
  center.addObserver("tick", [&](const Notification&) { ++steadyHeard; });

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto counter = std::make_shared<std::atomic<int>>(0);
        ObserverToken token =
            center.addObserver("tick", [counter](const Notification&) { ++*counter; });
        center.post("tick");
        center.removeObserver(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(steadyHeard.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace platform
