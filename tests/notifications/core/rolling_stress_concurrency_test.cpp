// Many operations of every kind from 8 threads on one device, through the
// core's public operations, then the window's invariants.
//
// Each thread owns two rolling ids and one plain id and runs its operations
// one after another, waiting for each completion, so the last acknowledged
// operation on an id says what must hold at the end; the threads themselves
// run at once. The count is kept small for CI (CALM_STRESS_OPERATIONS, default
// 240, sets it; 10000 for a long run).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "notifications/core/badge.h"
#include "notifications/core/categories.h"
#include "notifications/core/list_cancel.h"
#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/show_schedule.h"
#include "platform/dispatch/semaphore.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::ErrorPtr;
using platform::Value;

constexpr int kThreads = 8;

// A missing, non-numeric or non-positive value falls back to 240.
int operationCount() {
  const char* text = std::getenv("CALM_STRESS_OPERATIONS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 240;
}

class RollingStress : public RollingFixture {
 protected:
  // Runs `start` and waits for the completion it is handed; the main thread
  // pumps the main queue meanwhile. Answers the completion's error.
  static ErrorPtr await(const std::function<void(std::function<void(ErrorPtr)>)>& start) {
    // The result slot is shared so the completion can write it from whatever thread it runs on. A
    // false from wait means the 120 s ran out, and the test goes on with whatever the slot holds.
    platform::dispatch::Semaphore done(0);
    auto result = std::make_shared<ErrorPtr>();
    start([done, result](ErrorPtr error) {
      *result = std::move(error);
      done.signal();
    });
    EXPECT_TRUE(done.wait(std::chrono::seconds(120))) << "an operation never completed";
    return *result;
  }

  // Calls on the main queue what must be called there.
  static std::function<void(std::function<void(ErrorPtr)>)> onMain(
      std::function<void(std::function<void(ErrorPtr)>)> call) {
    // Posts the call to the main queue. It runs only while the main thread pumps that queue inside
    // runMainUntil, and the worker meanwhile blocks in await.
    return [call = std::move(call)](std::function<void(ErrorPtr)> done) {
      platform::dispatch::async(platform::dispatch::mainQueue(),
                                [call, done = std::move(done)] { call(done); });
    };
  }

  Value plainTrigger() const {
    // Type 1 is not a rolling trigger, so this schedules an ordinary notification.
    return Value::dict({{"type", 1}, {"interval", 3600}, {"timeUnit", "SECONDS"}});
  }

  // Covers all four accepted frequencies, a first occurrence 1 to 48 hours ahead, and intervals 1
  // to 3.
  Value rollingTrigger(std::mt19937& random) const {
    const int frequency = static_cast<int>(random() % 4);
    return Value::dict(
        {{"type", 0},
         {"timestamp", nowMs() + static_cast<std::int64_t>(random() % 48 + 1) * kHourMs},
         {"repeatFrequency", frequency},
         {"repeatInterval", static_cast<int>(random() % 3 + 1)}});
  }
};

TEST_F(RollingStress, MixedOperationsFromEightThreadsKeepTheWindowWhole) {
  // 240 operations over 8 threads gives 30 each; any remainder is dropped.
  const int perThread = operationCount() / kThreads;
  std::mutex mutex;
  std::map<std::string, bool> rollingExpected;  // public id -> a create was the last word
  std::vector<std::string> failures;
  std::atomic<int> finished{0};

  auto worker = [&](int t) {
    // A fixed seed per thread makes each thread's sequence of choices repeatable, though the
    // interleaving is not.
    std::mt19937 random(1000 + t);
    const std::string rolling[] = {"r" + std::to_string(t) + "-0", "r" + std::to_string(t) + "-1"};
    const std::string plain = "p" + std::to_string(t);
    std::map<std::string, bool> mine;
    auto fail = [&](const std::string& what, const ErrorPtr& error) {
      std::lock_guard lock(mutex);
      failures.push_back(what + ": " + error->localizedDescription());
    };
    for (int i = 0; i < perThread; ++i) {
      const std::string& id = rolling[random() % 2];
      // Values 0 and 1 create, 2 to 7 pick one kind each, and 8 and 9 fall to the badge default.
      switch (random() % 10) {
        case 0:
        case 1: {  // create or re-create a rolling trigger
          const Value n = notification(id, "take " + std::to_string(i));
          const Value trigger = rollingTrigger(random);
          if (ErrorPtr e = await(onMain([n, trigger](auto done) {
                ChimelyCore::createTriggerNotification(n, trigger, done);
              }))) {
            fail("create " + id, e);
          } else {
            // Only an acknowledged create makes the id expected to be present.
            mine[id] = true;
          }
          break;
        }
        case 2: {  // a plain scheduled notification
          const Value n = notification(plain);
          const Value trigger = plainTrigger();
          if (ErrorPtr e = await(onMain([n, trigger](auto done) {
                ChimelyCore::createTriggerNotification(n, trigger, done);
              }))) {
            fail("schedule " + plain, e);
          }
          break;
        }
        case 3: {  // cancel by id, any type
          const std::int64_t type = random() % 3;
          // Targets the plain id about a third of the time.
          const std::string target = random() % 3 ? id : plain;
          await([&](auto done) { ChimelyCore::cancelNotification(Value(target), type, done); });
          // A cancel of displayed notifications only leaves pending occurrences and the record, so
          // it does not change the expectation.
          if (target == id && type != ChimelyCore::NotificationTypeDisplayed) mine[id] = false;
          break;
        }
        case 4: {  // cancel several ids by type
          const std::int64_t type = random() % 3;
          await([&](auto done) {
            ChimelyCore::cancelAllNotificationsWithIds(
                type, Value::list({rolling[0], rolling[1], plain}), done);
          });
          if (type != ChimelyCore::NotificationTypeDisplayed) {
            mine[rolling[0]] = mine[rolling[1]] = false;
          }
          break;
        }
        case 5: {  // the lists
          Value lists[3];
          platform::dispatch::Semaphore listed(0);
          // All three getters start at once; the semaphore is waited three times, once per answer,
          // before `lists` goes out of scope.
          auto keep = [&, listed](int which) {
            return [&lists, listed, which](ErrorPtr, Value v) {
              lists[which] = std::move(v);
              listed.signal();
            };
          };
          ChimelyCore::getTriggerNotifications(keep(0));
          ChimelyCore::getTriggerNotificationIds(keep(1));
          ChimelyCore::getDisplayedNotifications(keep(2));
          for (int k = 0; k < 3; ++k) EXPECT_TRUE(listed.wait(std::chrono::seconds(60)));
          for (const Value& list : lists) EXPECT_TRUE(list.isArray());
          break;
        }
        case 6:
          if (ErrorPtr e = await([](auto done) {
                ChimelyCore::topUpRollingTimestampTriggersWithCompletion(done);
              })) {
            fail("top-up", e);
          }
          break;
        case 7: {  // categories: replace, then read
          // Category ids are per thread, so threads replace categories with different sets.
          const Value categories = Value::list({Value::dict(
              {{"id", "c" + std::to_string(t)},
               {"actions", Value::list({Value::dict({{"id", "a"}, {"title", "A"}})})}})});
          await([&](auto done) { ChimelyCore::setNotificationCategories(categories, done); });
          platform::dispatch::Semaphore read(0);
          ChimelyCore::getNotificationCategories([read](ErrorPtr, Value) { read.signal(); });
          EXPECT_TRUE(read.wait(std::chrono::seconds(60)));
          break;
        }
        default: {  // the badge
          await([&](auto done) { ChimelyCore::incrementBadgeCount(1, done); });
          platform::dispatch::Semaphore read(0);
          ChimelyCore::getBadgeCount([read](ErrorPtr, std::int64_t) { read.signal(); });
          EXPECT_TRUE(read.wait(std::chrono::seconds(60)));
          break;
        }
      }
    }
    // Each thread's ids are its own, so merging with insert never meets a key already set by
    // another thread.
    std::lock_guard lock(mutex);
    rollingExpected.insert(mine.begin(), mine.end());
    ++finished;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  // The main thread must pump here, because creates and completions run on the main queue;
  // blocking in join first would stall every worker.
  ASSERT_TRUE(runMainUntil([&] { return finished.load() == kThreads; }, std::chrono::minutes(30)));
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // A final top-up before the window is checked.
  ASSERT_EQ(topUp(), nullptr);

  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  const auto requests = pending();
  // The whole device's pending count must stay within this bound after all the operations.
  EXPECT_LE(requests.size(), 64u);
  for (const auto& [id, created] : rollingExpected) {
    const std::size_t occurrences = pendingOccurrencesOf(id).size();
    // An id whose last acknowledged operation was a create keeps its record and between 1 and 32
    // pending occurrences.
    if (created) {
      EXPECT_TRUE(records[id]) << id << " was acknowledged and has no record";
      EXPECT_GE(occurrences, 1u) << id;
      EXPECT_LE(occurrences, 32u) << id;
    } else {
      EXPECT_FALSE(records[id]) << id << " was cancelled and has a record";
      EXPECT_EQ(occurrences, 0u) << id;
    }
  }
  // No pending occurrence may outlive its record: every request that parses as rolling must belong
  // to a stored id.
  for (const auto& request : requests) {
    const Value publicId =
        ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(Value(request->identifier()));
    if (publicId) {
      EXPECT_TRUE(records[publicId]) << request->identifier() << " has no record";
    }
  }
}

}  // namespace
}  // namespace calm::test
