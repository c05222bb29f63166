/*
 * Exercises serial queues under concurrency: tasks from several submitting threads run one at a
 * time in each submitter's order, on a worker thread that reports the queue as current, and
 * pending tasks keep a queue alive after its last reference goes. sync() is checked to wait for
 * earlier tasks, hold later ones back, pass exceptions through and nest across queues, and a sync
 * back onto a serial queue already on the calling chain must abort with a deadlock message rather
 * than hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, KeepsEachSubmittersOrderAndRunsOneTaskAtATime) {
  constexpr int kSubmitters = 4;
  constexpr int kTasksEach = 300;
  auto queue = createSerialQueue("com.calm.test.order");
  std::atomic<bool> running{false};
  std::atomic<int> overlaps{0};
  // Written by the tasks without a lock: only a serial queue keeps this
  // race-free, and ThreadSanitizer checks that it does.
  std::vector<std::pair<int, int>> ran;
  Group group;

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kTasksEach; ++i) {
        async(group, queue, [&, s, i] {
          // exchange(true) reports whether another task was still marked running when this one
          // began, which would mean two tasks overlapped.
          if (running.exchange(true)) ++overlaps;
          ran.emplace_back(s, i);
          running = false;
        });
      }
    });
  }
  for (auto& t : submitters) t.join();
  // The group finishes only when all 1200 tasks have run, so ran is complete before it is read
  // below.
  ASSERT_TRUE(group.wait(5s));

  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kSubmitters * kTasksEach));
  std::vector<int> next(kSubmitters, 0);
  // Tasks from different submitters may interleave, but each submitter's indices must appear as 0,
  // 1, 2 and so on in turn.
  for (auto [s, i] : ran) EXPECT_EQ(i, next[s]++) << "submitter " << s;
}

TEST(SerialQueue, RunsOnAWorkerThreadThatKnowsTheQueue) {
  auto queue = createSerialQueue("com.calm.test.label");
  EXPECT_EQ(queue->label(), "com.calm.test.label");
  EXPECT_FALSE(queue->isCurrent());

  std::thread::id taskThread;
  std::string label;
  bool current = false, onMain = true, mainCurrent = true;
  Semaphore done;
  async(queue, [&] {
    taskThread = std::this_thread::get_id();
    label = currentQueueLabel();
    current = queue->isCurrent();
    onMain = isMainThread();
    // A serial queue's worker must not be taken for the main thread or the main queue.
    mainCurrent = mainQueue()->isCurrent();
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));

  EXPECT_NE(taskThread, std::this_thread::get_id());
  EXPECT_EQ(label, "com.calm.test.label");
  EXPECT_TRUE(current);
  EXPECT_FALSE(onMain);
  EXPECT_FALSE(mainCurrent);
  EXPECT_FALSE(createSerialQueue("com.calm.test.other")->isCurrent());
}

TEST(SerialQueue, PendingTasksRunAfterTheLastReferenceIsDropped) {
  auto queue = createSerialQueue("com.calm.test.dropped");
  Semaphore gate, finished;
  // count is shared-owned and captured by each task, so it stays valid whatever happens to the
  // queue.
  auto count = std::make_shared<std::atomic<int>>(0);
  // This first task blocks the queue on gate, so the ten tasks behind it are still pending when
  // the reference is dropped.
  async(queue, [gate] { gate.wait(); });
  for (int i = 0; i < 10; ++i) {
    async(queue, [count, finished] {
      if (++*count == 10) finished.signal();
    });
  }
  std::weak_ptr<Queue> weak = queue;
  queue.reset();
  EXPECT_FALSE(weak.expired()) << "the queue must live while tasks are pending";
  gate.signal();
  ASSERT_TRUE(finished.wait(5s));
  EXPECT_EQ(*count, 10);
}

TEST(SerialQueue, SyncWaitsForEarlierTasksAndRunsOnTheQueue) {
  auto queue = createSerialQueue("com.calm.test.sync");
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    async(queue, [&order, i] {
      std::this_thread::sleep_for(1ms);
      order.push_back(i);
    });
  }
  bool current = false;
  std::string label;
  sync(queue, [&] {
    order.push_back(3);
    current = queue->isCurrent();
    label = currentQueueLabel();
  });
  // No wait here: sync returned, so everything before it and in it is done.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(current);
  EXPECT_EQ(label, "com.calm.test.sync");
  EXPECT_FALSE(queue->isCurrent()) << "the scope must end with the sync";
}

TEST(SerialQueue, SyncKeepsTasksBehindItWaiting) {
  auto queue = createSerialQueue("com.calm.test.sync-holds");
  std::atomic<bool> syncStarted{false}, inSync{false};
  std::atomic<bool> laterRanDuringSync{false};
  Semaphore laterDone;
  std::thread other([&] {
    // Queued while the sync below holds the queue (or, on a slow machine, after).
    while (!syncStarted) std::this_thread::yield();
    async(queue, [&] {
      // inSync is true only inside the sync body, so a task seen running then would have overtaken
      // the sync.
      if (inSync) laterRanDuringSync = true;
      laterDone.signal();
    });
  });
  sync(queue, [&] {
    inSync = true;
    syncStarted = true;
    // The sleep holds the queue long enough for the other thread's async to be submitted during it
    // in most runs.
    std::this_thread::sleep_for(20ms);
    inSync = false;
  });
  other.join();
  ASSERT_TRUE(laterDone.wait(5s));
  EXPECT_FALSE(laterRanDuringSync);
}

TEST(SerialQueue, SyncPassesTheTasksExceptionToTheCaller) {
  auto queue = createSerialQueue("com.calm.test.throw");
  EXPECT_THROW(sync(queue, [] { throw std::runtime_error("boom"); }), std::runtime_error);
  bool ranAfter = false;
  sync(queue, [&] { ranAfter = true; });
  EXPECT_TRUE(ranAfter) << "the queue must keep working after a throwing sync";
}

TEST(SerialQueue, NestedSyncsOnDifferentQueuesComplete) {
  auto outer = createSerialQueue("com.calm.test.outer");
  auto inner = createSerialQueue("com.calm.test.inner");
  std::string innerLabel;
  bool outerStillCurrent = false;
  sync(outer, [&] {
    sync(inner, [&] {
      innerLabel = currentQueueLabel();
      outerStillCurrent = outer->isCurrent();
    });
  });
  EXPECT_EQ(innerLabel, "com.calm.test.inner");
  // Nesting onto a different queue keeps the outer queue current along this chain of syncs, as the
  // inner task sees it.
  EXPECT_TRUE(outerStillCurrent);
}

// Each case would deadlock if sync() queued its task behind the one waiting.
struct DeadlockingSync {
  // Shown as the case name in test names and failure output.
  const char* name;
  // Runs the deadlocking calls inside the death-test child.
  void (*run)();
  // Regular expression that the child's dying output must match.
  const char* message;
};

void PrintTo(const DeadlockingSync& c, std::ostream* os) { *os << c.name; }

class SerialQueueDeathTest : public ::testing::TestWithParam<DeadlockingSync> {
 protected:
  // The threadsafe style runs each death test in a freshly started copy of the test binary rather
  // than a plain fork, which is unreliable once a process has started threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SerialQueueDeathTest, AbortsWithAMessageInsteadOfHanging) {
  EXPECT_DEATH(GetParam().run(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialQueueDeathTest,
    ::testing::Values(
        DeadlockingSync{"SyncOntoItselfFromSync",
                        [] {
                          auto q = createSerialQueue("com.calm.test.self");
                          sync(q, [&] { sync(q, [] {}); });
                        },
                        "sync onto serial queue 'com.calm.test.self'.*deadlock"},
        DeadlockingSync{"SyncOntoItselfFromAsync",
                        [] {
                          auto q = createSerialQueue("com.calm.test.self-async");
                          async(q, [q] { sync(q, [] {}); });
                          // The async task is what aborts; this wait only keeps the child alive
                          // for up to 5 s until it does.
                          Semaphore().wait(5s);
                        },
                        "sync onto serial queue 'com.calm.test.self-async'.*deadlock"},
        DeadlockingSync{"SyncBackOntoAnOuterQueue",
                        [] {
                          auto a = createSerialQueue("com.calm.test.a");
                          auto b = createSerialQueue("com.calm.test.b");
                          // a is held by the outer sync when the innermost sync asks for it
                          // through b, so the check must see the whole chain, not just the current
                          // queue.
                          sync(a, [&] { sync(b, [&] { sync(a, [] {}); }); });
                        },
                        "sync onto serial queue 'com.calm.test.a'.*deadlock"},
        DeadlockingSync{"SyncBackThroughAGlobalQueue",
                        [] {
                          auto a = createSerialQueue("com.calm.test.via-global");
                          // The same holds when the path back to a passes through the global
                          // queue.
                          sync(a, [&] { sync(globalQueue(), [&] { sync(a, [] {}); }); });
                        },
                        "sync onto serial queue 'com.calm.test.via-global'.*deadlock"}),
    [](const ::testing::TestParamInfo<DeadlockingSync>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::dispatch
