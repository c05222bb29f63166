/*
 * Checks the four shared global queues, one per Priority. Each one runs tasks at the same time on
 * threads other than the main thread, reports itself as current while a task runs, and is the same
 * object on every call. A suite with a parameter repeats the first two checks at every priority.
 * The remaining tests check the distinct labels, the Default queue given when no priority is
 * named, and that sync onto a global queue finishes even when every pool thread is blocked in one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "platform/dispatch/group.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

class GlobalQueueByPriority : public ::testing::TestWithParam<Priority> {};

TEST_P(GlobalQueueByPriority, RunsTasksConcurrently) {
  // Each task waits for the other to start: both finish only if they overlap.
  Semaphore firstStarted, secondStarted;
  std::atomic<int> met{0};
  Group group;
  auto queue = globalQueue(GetParam());
  async(group, queue, [&] {
    firstStarted.signal();
    // `met` counts each task that saw the other start. A queue that ran these tasks one at a time
    // would leave it at 1, with the first task waiting out its five seconds.
    if (secondStarted.wait(5s)) ++met;
  });
  async(group, queue, [&] {
    secondStarted.signal();
    if (firstStarted.wait(5s)) ++met;
  });
  ASSERT_TRUE(group.wait(10s));
  EXPECT_EQ(met, 2);
}

TEST_P(GlobalQueueByPriority, TasksRunOffTheMainThreadOnTheirQueue) {
  auto queue = globalQueue(GetParam());
  // The same priority gives the same queue, so `queue->isCurrent()` inside the task tests the very
  // queue it was sent to.
  EXPECT_EQ(queue, globalQueue(GetParam()));
  bool onMain = true, current = false, mainCurrent = true;
  std::string label;
  Semaphore done;
  async(queue, [&] {
    onMain = isMainThread();
    current = queue->isCurrent();
    mainCurrent = mainQueue()->isCurrent();
    label = currentQueueLabel();
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(current);
  EXPECT_FALSE(mainCurrent);
  EXPECT_EQ(label, queue->label());
  // Back on the main thread, outside any task, the global queue is not current.
  EXPECT_FALSE(queue->isCurrent());
}

// The name generator gives each instance a readable suffix, as in
// AllPriorities/GlobalQueueByPriority.RunsTasksConcurrently/High.
INSTANTIATE_TEST_SUITE_P(AllPriorities, GlobalQueueByPriority,
                         ::testing::Values(Priority::High, Priority::Default, Priority::Low,
                                           Priority::Background),
                         [](const ::testing::TestParamInfo<Priority>& info) {
                           switch (info.param) {
                             case Priority::High:
                               return "High";
                             case Priority::Default:
                               return "Default";
                             case Priority::Low:
                               return "Low";
                             case Priority::Background:
                               return "Background";
                           }
                           // Reached only by a value outside the four enumerators, so that every
                           // path of the lambda returns a name.
                           return "Unknown";
                         });

TEST(GlobalQueue, EachPriorityIsItsOwnQueue) {
  std::set<std::string> labels;
  for (auto p : {Priority::High, Priority::Default, Priority::Low, Priority::Background}) {
    EXPECT_FALSE(globalQueue(p)->label().empty());
    labels.insert(globalQueue(p)->label());
  }
  // Four distinct labels show four queues rather than one queue shared under several priorities.
  EXPECT_EQ(labels.size(), 4u);
  EXPECT_EQ(globalQueue(), globalQueue(Priority::Default));
}

TEST(GlobalQueue, SyncFromEveryPoolThreadAtOnceDoesNotDeadlock) {
  // More tasks than pool threads, each blocking in sync() at the same time: a
  // sync that needed a free pool thread would never finish.
  const int tasks = 2 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  Group group;
  for (int i = 0; i < tasks; ++i) {
    async(group, globalQueue(), [&] {
      sync(globalQueue(Priority::High), [&] {
        ++inside;
        std::this_thread::sleep_for(2ms);
      });
      ++finished;
    });
  }
  ASSERT_TRUE(group.wait(10s));
  EXPECT_EQ(finished, tasks);
  // `inside` reaching `tasks` shows that every inner sync body ran, and not only that the outer
  // tasks returned.
  EXPECT_EQ(inside, tasks);
}

TEST(GlobalQueue, SyncRunsInlineOnTheGlobalQueue) {
  std::string label;
  bool current = false;
  sync(globalQueue(Priority::Low), [&] {
    label = currentQueueLabel();
    current = globalQueue(Priority::Low)->isCurrent();
  });
  // Inside the sync, the main thread carries the Low queue's label.
  EXPECT_EQ(label, globalQueue(Priority::Low)->label());
  EXPECT_TRUE(current);
  EXPECT_EQ(currentQueueLabel(), kMainQueueLabel) << "the inline scope must end with the sync";
}

}  // namespace
}  // namespace platform::dispatch
