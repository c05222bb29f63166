/*
 * Drives the notification center from several threads and queues through the CenterTest fixture,
 * with its device, manual clock and helpers. The tests check where completions and delegate calls
 * run: on the center's queue or its delivery queue, and on a thread other than the caller's. They
 * also check that concurrent additions are neither lost nor reported done before they reach the
 * state file, read back through state_json. Finally, a delegate may be swapped, released, or
 * answer later from its own thread while deliveries run. Completions signal a dispatch::Semaphore,
 * and every wait on it is bounded by kAnswerTimeout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/foundation/file_manager.h"
#include "platform/usernotifications/state_json.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::CenterTest;
using calm::test::kAnswerTimeout;

// Where code ran: its thread and the label of its current dispatch queue.
struct Where {
  std::thread::id thread;
  std::string queue;
};

Where here() { return {std::this_thread::get_id(), dispatch::currentQueueLabel()}; }

// Makes the six asynchronous calls twice: from the test thread, then inside a serial queue of the
// test's own. Every completion must arrive on kQueueLabel and on a thread other than the one that
// made the call.
TEST_F(CenterTest, CompletionsRunOnTheCentresQueueNeverTheCallers) {
  auto caller = dispatch::createSerialQueue("test.caller");
  for (bool fromQueue : {false, true}) {
    std::vector<Where> callers(6);
    std::vector<Where> answers(6);
    dispatch::Semaphore done;
    auto calls = [&] {
      // All six slots record the same caller, the thread making every call, so each answer can be
      // compared by its own index.
      for (Where& w : callers) w = here();
      center_->addNotificationRequest(request("a", in(600)), [&](ErrorPtr) {
        answers[0] = here();
        done.signal();
      });
      center_->getPendingNotificationRequests([&](auto) {
        answers[1] = here();
        done.signal();
      });
      center_->getDeliveredNotifications([&](auto) {
        answers[2] = here();
        done.signal();
      });
      center_->getNotificationSettings([&](auto) {
        answers[3] = here();
        done.signal();
      });
      center_->requestAuthorization(UNAuthorizationOptionAlert, [&](bool, ErrorPtr) {
        answers[4] = here();
        done.signal();
      });
      center_->setBadgeCount(1, [&](ErrorPtr) {
        answers[5] = here();
        done.signal();
      });
    };
    if (fromQueue) {
      // dispatch::sync runs calls on the caller queue and blocks until they return; the
      // completions must still come from the center's queue.
      dispatch::sync(caller, calls);
    } else {
      calls();
    }
    // Waits for six signals, one per completion, before reading the answers those completions
    // wrote.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(done.wait(kAnswerTimeout));
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(answers[i].queue, UNUserNotificationCenter::kQueueLabel) << i;
      EXPECT_NE(answers[i].thread, callers[i].thread) << i;
    }
  }
}

// Presents by waiting for the centre's pending list, as a caller on another
// queue waits for it: the delegate runs where such a wait cannot deadlock.
class WaitingDelegate : public UNUserNotificationCenterDelegate {
 public:
  bool respondsTo(Selector s) const override { return s == Selector::WillPresentNotification; }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>& center, const UNNotificationPtr&,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    queue = dispatch::currentQueueLabel();
    dispatch::Semaphore listed;
    // Calls back into the center and blocks for its answer. If this ran where the center's
    // completion must also run, the completion could not start, the wait would time out, and
    // waited would stay false.
    center->getPendingNotificationRequests([listed](auto) { listed.signal(); });
    waited = listed.wait(kAnswerTimeout);
    done(UNNotificationPresentationOptionList);
  }
  std::string queue;
  bool waited = false;
};

// The request fires one second ahead. Advancing the manual clock by 1 and calling deliverDue makes
// it due and delivers it through the delegate.
TEST_F(CenterTest, TheDelegateRunsOnTheDeliveryQueueAndMayWaitForTheCentre) {
  setActive(true);
  auto delegate = std::make_shared<WaitingDelegate>();
  center_->setDelegate(delegate);
  ASSERT_EQ(add(request("r", in(1))), nullptr);
  clock_->advance(1);
  deliverDue();
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"r"});
  EXPECT_EQ(delegate->queue, UNUserNotificationCenter::kDeliveryQueueLabel);
  EXPECT_TRUE(delegate->waited);
}

TEST_F(CenterTest, AddsFromManyThreadsAllLand) {
  constexpr int kThreads = 8;
  // Eight threads each add eight distinct identifiers named t<thread>-<i>, interleaved with reads
  // of the pending list. All 64 must succeed and be pending. 64 is also kMaxPendingRequests, so
  // the cap drops none.
  constexpr int kEach = 8;  // 64 in all: none is dropped
  std::atomic<int> failures{0};
  dispatch::Semaphore done;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        center_->addNotificationRequest(
            request("t" + std::to_string(t) + "-" + std::to_string(i), in(60.0 + i)),
            [&](ErrorPtr error) {
              if (error) ++failures;
              done.signal();
            });
        center_->getPendingNotificationRequests([](auto) {});
      }
    });
  }
  // Joining shows only that every call was made; the loop below then waits for all 64 completions.
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_TRUE(done.wait(kAnswerTimeout));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pending().size(), static_cast<std::size_t>(kThreads * kEach));
}

// Reads the state file from disk without going through the center and lists the identifiers under
// pending. A missing or unreadable file gives an empty list.
std::vector<std::string> pendingOnDisk(const std::filesystem::path& file) {
  std::vector<std::string> ids;
  auto bytes = FileManager::defaultManager().contentsAtPath(file);
  const auto state = bytes ? state_json::read(*bytes) : std::nullopt;
  if (!state) return ids;
  for (const Value& item : (*state)["pending"].array()) {
    ids.push_back(item["request"]["identifier"].string());
  }
  return ids;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// However the writes are grouped, each change is on disk before its caller
// hears that it is done: an addition when its completion runs, a removal when
// the call returns.
TEST_F(CenterTest, ChangesFromManyThreadsAreOnDiskWhenTheyAreAnswered) {
  // Each thread adds 12 requests and waits for all its completions, then removes its six
  // even-numbered ones. Each completion checks that the file already holds its id. After the
  // remove call returns, the file must no longer hold the removed ones, and after the relaunch 4 ×
  // 12 / 2 = 24 remain.
  constexpr int kThreads = 4;
  constexpr int kEach = 12;
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  std::atomic<int> answeredEarly{0};
  std::atomic<int> removedLate{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      dispatch::Semaphore added;
      std::vector<std::string> even;
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (i % 2 == 0) even.push_back(id);
        // id is captured by value because the loop's string is gone before the completion runs.
        center_->addNotificationRequest(request(id, in(600.0 + i)), [&, id, added](ErrorPtr) {
          if (!has(pendingOnDisk(file), id)) ++answeredEarly;
          added.signal();
        });
      }
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(added.wait(kAnswerTimeout));
      center_->removePendingNotificationRequestsWithIdentifiers(even);
      const auto onDisk = pendingOnDisk(file);
      for (const std::string& id : even) removedLate += has(onDisk, id);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answeredEarly.load(), 0);
  EXPECT_EQ(removedLate.load(), 0);
  relaunch();
  EXPECT_EQ(pending().size(), static_cast<std::size_t>(kThreads * kEach / 2));
}

// Counts presentations and answers each one at once with List.
class CountingDelegate : public UNUserNotificationCenterDelegate {
 public:
  bool respondsTo(Selector s) const override { return s == Selector::WillPresentNotification; }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>&, const UNNotificationPtr&,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    ++calls;
    done(UNNotificationPresentationOptionList);
  }
  std::atomic<int> calls{0};
};

// A swapper thread installs a new delegate on every turn while 50 requests are delivered, so the
// previous delegate may be released at any moment. The count is only bounded above, because how
// the swaps fall against the deliveries varies from run to run.
TEST_F(CenterTest, TheDelegateMayBeReplacedOrReleasedWhileDeliveriesRun) {
  setActive(true);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      auto delegate = std::make_shared<CountingDelegate>();
      center_->setDelegate(delegate);
      std::this_thread::yield();
    }  // each delegate is released here, perhaps mid-delivery
  });
  for (int i = 0; i < 50; ++i) {
    // A null trigger makes the request due at once.
    ASSERT_EQ(add(request("r" + std::to_string(i), nullptr)), nullptr);
  }
  deliverDue();
  stop = true;
  swapper.join();
  EXPECT_LE(delivered().size(), 50u);
}

class LateDelegate : public UNUserNotificationCenterDelegate {
 public:
  // Joins every answering thread before the delegate is destroyed, so no thread outlives the
  // object that holds it.
  ~LateDelegate() override {
    for (auto& thread : threads_) thread.join();
  }
  bool respondsTo(Selector s) const override { return s == Selector::WillPresentNotification; }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>&, const UNNotificationPtr&,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    // Answers from a new thread after willPresentNotification has returned, and calls done twice;
    // only the first answer may take effect.
    threads_.emplace_back([done] {
      done(UNNotificationPresentationOptionBanner);
      done(UNNotificationPresentationOptionNone);  // a second call is ignored
    });
  }

 private:
  std::vector<std::thread> threads_;  // touched only on the delivery queue and at the end
};

// Two requests fall due after one second. Both must be delivered, even though each presentation
// completes later on a thread the center does not own.
TEST_F(CenterTest, ADelegateThatCompletesLaterFromAnotherThreadIsHeard) {
  setActive(true);
  auto delegate = std::make_shared<LateDelegate>();
  center_->setDelegate(delegate);
  ASSERT_EQ(add(request("a", in(1))), nullptr);
  ASSERT_EQ(add(request("b", in(1))), nullptr);
  clock_->advance(1);
  deliverDue();
  EXPECT_EQ(delivered().size(), 2u);
}

}  // namespace
}  // namespace platform
