#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_device.h"

namespace platform {
namespace {

using calm::test::TempDevice;

// Eight threads write their own keys and one shared key while reading every
// thread's keys. Each reader must see either nothing yet or a value some
// writer stored, each writer its own last write, and a relaunch everything.
TEST(UserDefaultsConcurrency, ReadersAndWritersFromEightThreads) {
  TempDevice device;
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  auto defaults = UserDefaults::standard();
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "thread-" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        if (!defaults->setObject(Value::dict({{"i", i}, {"t", t}}), own)) ++failures;
        if (defaults->objectForKey(own)["i"].int64Value() != i) ++failures;
        if (!defaults->setObject(t, "shared")) ++failures;

        Value other =
            UserDefaults::standard()->objectForKey("thread-" + std::to_string((t + 1) % kThreads));
        if (!other.isNil() && (other["i"].int64Value() < 0 || other["i"].int64Value() >= kWrites)) {
          ++failures;
        }
        Value all = defaults->dictionaryRepresentation();
        std::int64_t shared = all["shared"].int64Value();
        if (!all["shared"].isInteger() || shared < 0 || shared >= kThreads) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  UserDefaults::resetStandardForTesting();
  auto reloaded = UserDefaults::standard();
  EXPECT_NE(reloaded, defaults);
  EXPECT_EQ(reloaded->dictionaryRepresentation(), defaults->dictionaryRepresentation());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(reloaded->objectForKey("thread-" + std::to_string(t))["i"], Value(kWrites - 1));
  }
}

}  // namespace
}  // namespace platform
