/*
 * Checks `after`, which runs a task on a queue once a delay has passed. A task runs on its own
 * queue and not before its delay, an earlier deadline overtakes a later one, and zero delays keep
 * the order they were submitted in. A pending timer holds its queue and its captures until it
 * fires or `cancelAfter` withdraws it by its ticket. Each wait has a five-second limit, or goes
 * through runMainUntil, so a task that never fires fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "tests/support/main_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(After, FiresOnItsQueueNoEarlierThanTheDelay) {
  auto queue = createSerialQueue("com.calm.test.after");
  Semaphore fired;
  bool onQueue = false;
  Clock::time_point firedAt;
  const auto start = Clock::now();
  after(queue, 20ms, [&] {
    firedAt = Clock::now();
    onQueue = queue->isCurrent();
    fired.signal();
  });
  ASSERT_TRUE(fired.wait(5s));
  EXPECT_GE(firedAt - start, 20ms);
  EXPECT_TRUE(onQueue);
}

TEST(After, AnEarlierDeadlineSubmittedLaterFiresFirst) {
  auto queue = createSerialQueue("com.calm.test.after-order");
  // Shared, not on the stack: the late timer fires after the test has ended.
  auto lateFired = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  // Submitted first with ten seconds to go: a queue that ran timers in submission order would hold
  // the early task behind this one, and the five-second wait below would fail.
  after(queue, 10s, [lateFired] { *lateFired = true; });
  Semaphore earlyFired;
  bool lateFiredFirst = true;
  after(queue, 5ms, [&, lateFired] {
    lateFiredFirst = *lateFired;
    earlyFired.signal();
  });
  // Had submitting taken ten seconds, the late timer could rightly fire first.
  ASSERT_LT(Clock::now() - start, 10s);
  ASSERT_TRUE(earlyFired.wait(5s));
  EXPECT_FALSE(lateFiredFirst);
}

TEST(After, ZeroDelayKeepsSubmissionOrder) {
  auto queue = createSerialQueue("com.calm.test.after-zero");
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) after(queue, 0ms, [&order, i] { order.push_back(i); });
  // Zero-delay tasks are submitted at once, as the last test shows, so an empty sync queued behind
  // them returns only after all five have run.
  sync(queue, [] {});
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(After, OnTheMainQueueFiresOnlyWhenPumpedAndNotBeforeTheDelay) {
  bool fired = false;
  Clock::time_point firedAt;
  const auto start = Clock::now();
  after(mainQueue(), 5ms, [&] {
    fired = true;
    firedAt = Clock::now();
  });
  // Four times the delay, so a timer that ran main-queue tasks off the pump would have fired by
  // now.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fired) << "fired without the main loop being pumped";
  EXPECT_TRUE(calm::test::runMainUntil([&] { return fired; }));
  EXPECT_GE(firedAt - start, 5ms);
}

TEST(After, KeepsItsQueueAliveUntilItFires) {
  auto queue = createSerialQueue("com.calm.test.after-alive");
  std::weak_ptr<Queue> weak = queue;
  Semaphore fired;
  after(queue, 10ms, [fired] { fired.signal(); });
  // The pending timer is left as the queue's only owner, and `weak` staying unexpired shows that
  // it holds the queue.
  queue.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE(fired.wait(5s));
}

TEST(After, AWithdrawnTaskNeverRunsAndIsReleasedAtOnce) {
  auto queue = createSerialQueue("com.calm.test.after-cancel");
  std::weak_ptr<Queue> weakQueue = queue;
  auto captured = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<std::atomic<bool>> weakCaptured = captured;
  const AfterTicket ticket = after(queue, 10s, [captured] { *captured = true; });
  // With ten seconds to go, the pending task is now the only holder of `captured` and of the
  // queue.
  captured.reset();
  queue.reset();
  ASSERT_FALSE(weakCaptured.expired()) << "held until its deadline";
  // Withdrawing must destroy the task, and its hold on the queue, at once rather than at the
  // deadline.
  EXPECT_TRUE(cancelAfter(ticket));
  EXPECT_TRUE(weakCaptured.expired()) << "the task's captures outlived the withdrawal";
  EXPECT_TRUE(weakQueue.expired()) << "the queue outlived the withdrawal";
  EXPECT_FALSE(cancelAfter(ticket)) << "withdrawn twice";
  EXPECT_FALSE(cancelAfter(AfterTicket{})) << "a ticket that names nothing";
}

TEST(After, ATaskThatHasFiredCannotBeWithdrawnAndOthersStillFire) {
  auto queue = createSerialQueue("com.calm.test.after-cancel-fired");
  Semaphore fired;
  const AfterTicket first = after(queue, 1ms, [fired] { fired.signal(); });
  // Withdrawing the one behind it leaves this one alone.
  const AfterTicket withdrawn = after(queue, 10s, [] { ADD_FAILURE() << "a withdrawn task ran"; });
  ASSERT_TRUE(cancelAfter(withdrawn));
  ASSERT_TRUE(fired.wait(5s));
  EXPECT_FALSE(cancelAfter(first));
  // A zero-delay task goes onto the queue at once, so its ticket has no pending timer to withdraw.
  EXPECT_FALSE(cancelAfter(after(queue, 0ms, [] {}))) << "a task submitted at once";
  // Waits for the zero-delay task, so nothing is left running on the queue when the test ends.
  sync(queue, [] {});
}

}  // namespace
}  // namespace platform::dispatch
