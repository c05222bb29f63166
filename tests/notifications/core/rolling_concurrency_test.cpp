/*
 * Submits creates, top-ups and cancels from several threads at once, then pumps the main loop
 * until every completion has fired. It then checks that the stored records and the centre's
 * pending requests agree in both directions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

class RollingConcurrency : public RollingFixture {};

// Creates, top-ups and cancels submitted from several threads at once end with
// the centre and the store agreeing: every scheduled id of every record is
// pending, and every pending rolling request belongs to a record.
TEST_F(RollingConcurrency, OperationsFromManyThreadsLeaveCentreAndStoreAgreeing) {
  // Four threads each submit six operations, 24 in all.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 6;
  std::atomic<int> completions{0};
  std::atomic<int> submitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Because of i % 3, each thread creates ids "-0" and "-1" twice each, and its third and
        // sixth operations are a top-up or a cancel.
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 3);
        auto done = [&](platform::ErrorPtr) { ++completions; };
        // Counted before the call, so the wait below compares against every submission.
        ++submitted;
        switch (i % 3) {
          case 0:
          case 1: {
            Value detail = notification(id);
            detail.set("remote", false);
            ChimelyCore::createRollingTriggerNotification(notification(id), dailyTrigger(), detail,
                                                          center_, done);
            break;
          }
          default:
            // Even threads top up. Odd threads cancel their own "-0" record with type 2.
            if (t % 2 == 0) {
              ChimelyCore::topUpRollingTimestampTriggersWithCompletion(done);
            } else {
              ChimelyCore::cancelRollingNotification(Value("t" + std::to_string(t) + "-0"), 2,
                                                     done);
            }
        }
      }
    });
  }
  // Threads are joined first. Completions may be delivered on the main loop, so that loop has to
  // run for the counts to meet.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(runMainUntil([&] { return completions.load() == submitted.load(); },
                           std::chrono::seconds(60)));

  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  std::set<std::string> pendingSet;
  for (const auto& request : pending()) pendingSet.insert(request->identifier());
  for (const auto& [publicId, record] : records.dictionary()) {
    for (const Value& id : record["scheduledIds"].array()) {
      // Every scheduled id of every stored record must be pending in the centre.
      EXPECT_TRUE(pendingSet.count(id.string())) << id.string();
    }
  }
  for (const std::string& id : pendingSet) {
    // Every pending id must decode to the public id of a stored record, so no orphaned rolling
    // request remains.
    const Value publicId = ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(Value(id));
    ASSERT_TRUE(publicId) << id;
    EXPECT_TRUE(records.dictionary().contains(publicId)) << id;
  }
  EXPECT_LE(pendingSet.size(), 60u);
  // Thread 1's last operation on "t1-0" is a cancel. The test expects that record gone, so it
  // relies on one thread's operations taking effect in the order they were submitted.
  EXPECT_FALSE(records.dictionary().contains("t1-0"));
}

}  // namespace
}  // namespace calm::test
