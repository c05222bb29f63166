/*
 * Checks Group as a count of outstanding work. Each task sent with the group counts until it has
 * run, enter and leave raise and lower the count by hand, and wait blocks until the count is zero
 * or a time limit passes. notify runs a task once on a queue when the count next reaches zero. A
 * group copied into another thread acts on the same count, and a leave with no matching enter
 * aborts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/group.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "tests/support/main_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(Group, WaitReturnsOnceEveryTaskHasRun) {
  Group group;
  std::atomic<int> ran{0};
  auto serial = createSerialQueue("com.calm.test.group");
  for (int i = 0; i < 20; ++i) {
    // Odd i go to the serial queue and even i to the default global queue, so one group spans both
    // kinds.
    async(group, i % 2 ? serial : globalQueue(), [&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  }
  ASSERT_TRUE(group.wait(5s));
  EXPECT_EQ(ran, 20);
}

TEST(Group, WaitTimesOutWhileEnteredAndSucceedsAfterLeave) {
  Group group;
  // A zero limit only looks at the count: the result is true when nothing is entered.
  EXPECT_TRUE(group.wait(0ms)) << "an empty group is done";
  group.enter();
  group.enter();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.wait(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  group.leave();
  // Two enters and one leave leave the count at 1, so the group is still not done.
  EXPECT_FALSE(group.wait(0ms));
  // The lambda's copy leaves on another thread and brings the shared count to 0.
  std::thread([group]() mutable { group.leave(); }).join();
  EXPECT_TRUE(group.wait(0ms));
}

TEST(Group, UntimedWaitEndsWhenAnotherThreadLeaves) {
  Group group;
  group.enter();
  std::thread leaver([group]() mutable {
    std::this_thread::sleep_for(5ms);
    group.leave();
  });
  EXPECT_TRUE(group.wait());
  leaver.join();
}

TEST(Group, NotifyRunsOnItsQueueAfterTheLastLeave) {
  Group group;
  group.enter();
  bool notified = false;
  bool onMain = false;
  group.notify(mainQueue(), [&] {
    notified = true;
    onMain = isMainThread();
  });
  // Runs every queued main task, and the notification must not be among them while the count is 1.
  calm::test::drainMain();
  EXPECT_FALSE(notified) << "notified while the group was still entered";

  std::thread([group]() mutable { group.leave(); }).join();
  EXPECT_TRUE(calm::test::runMainUntil([&] { return notified; }));
  EXPECT_TRUE(onMain);
}

TEST(Group, NotifyOnAnEmptyGroupRunsAtOnceAndOnlyOnce) {
  Group group;
  std::atomic<int> notified{0};
  Semaphore done;
  group.notify(globalQueue(), [&] {
    ++notified;
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));
  group.enter();
  group.leave();
  // Reaching zero a second time must not run the notification that has already run.
  EXPECT_FALSE(done.wait(10ms)) << "a notification runs once, then is forgotten";
  EXPECT_EQ(notified, 1);
}

TEST(GroupDeathTest, LeaveWithoutEnterAborts) {
  // A threadsafe death test re-executes the test binary to run only the dying statement, instead
  // of forking a process that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Group().leave(), "Group::leave without a matching enter");
}

}  // namespace
}  // namespace platform::dispatch
