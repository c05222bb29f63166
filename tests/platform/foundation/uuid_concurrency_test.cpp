/*
 * Checks that uuidString gives distinct values when called from several threads at once. Each
 * thread writes only to its own vector, so no locking is needed, and the set at the end merges all
 * of them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/uuid.h"

namespace platform {
namespace {

// Threads started together must not draw the same sequence.
TEST(UuidConcurrency, ThreadsDrawDistinctIdentifiers) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(uuidString());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  // Eight threads times 500 draws is 4000, so the set reaches 4000 only if no value repeats within
  // or across threads.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace platform
