// A notification centre on a fresh device with a manual clock, and blocking
// helpers that wait (bounded) for the centre's answers.
//
// Threads: the fixture and its helpers on the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/semaphore.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/un_error.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace calm::test {

// Bounds every wait in the helpers below, so a centre that never answers fails the test after five
// seconds instead of hanging it.
inline constexpr std::chrono::seconds kAnswerTimeout{5};
// 2024-06-01 12:00:00 UTC.
inline constexpr double kJuneFirstNoon = 1717243200;

// Waits for the value a centre call hands to its completion.
template <typename T>
class Answer {
 public:
  // The handler may outlive the Answer (a centre that answers after a time-out).
  std::function<void(T)> handler() {
    // The lambda copies the shared_ptr, not this Answer, so the State it writes into stays alive
    // for as long as any copy of the handler does.
    return [state = state_](T value) {
      {
        // The value is stored before the semaphore is signalled, so once get()'s wait succeeds the
        // optional is set; get() takes the same mutex before reading it.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->value = std::move(value);
      }
      state->done.signal();
    };
  }
  // Blocks until the handler has run or kAnswerTimeout passes. On a timeout it records a non-fatal
  // failure and returns a value-initialised T, so a test goes on and fails on its own checks.
  T get() {
    const bool answered = state_->done.wait(kAnswerTimeout);
    EXPECT_TRUE(answered) << "the centre did not answer";
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Only the answered path dereferences the optional. After a timeout it may still be empty, so
    // T{} is returned without touching it.
    return answered ? std::move(*state_->value) : T{};
  }

 private:
  // Heap state shared by one Answer and every handler it hands out. Each Answer makes its own, so
  // answers to different calls never mix.
  struct State {
    platform::dispatch::Semaphore done;
    std::mutex mutex;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each test gets a centre whose process-wide clock is a ManualClock and whose time zone is UTC.
// TearDown puts back the clock, the zone and the system version that were there before.
class CenterTest : public ::testing::Test {
 protected:
  // The environment is saved before it is changed so TearDown can restore it. The current centre
  // is reset before it is fetched, so a test never starts with the centre the previous test used.
  void SetUp() override {
    previousClock_ = platform::environment::clock();
    previousZone_ = platform::environment::timeZone();
    // Saved although SetUp leaves it as it is, so a test that changes the system version is undone
    // in TearDown.
    previousVersion_ = platform::environment::systemVersion();
    platform::environment::setClock(clock_);
    platform::environment::setTimeZone("UTC");
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
  }

  // Write failures are cleared first. The last step of a test may have injected one, and the next
  // test's first write would otherwise fail.
  void TearDown() override {
    // A test that made the disk refuse writes gives the next one its room.
    platform::setWriteFailureForTesting(device_.path("system"), 0);
    // The settings file has its own injected failure, so it is cleared separately from the
    // directory.
    platform::setWriteFailureForTesting(platform::deviceNotificationSettingsFile(device_.root()),
                                        0);
    // The fixture drops its own reference before the current centre is reset.
    center_.reset();
    // The provider is set through a static call, so one left by setActive would carry over into
    // the next test without this.
    platform::UNUserNotificationCenter::setApplicationStateProvider(nullptr);
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    platform::environment::setClock(previousClock_);
    platform::environment::setTimeZone(previousZone_);
    platform::environment::setSystemVersion(previousVersion_);
  }

  // As a relaunch: a new centre reads what the old one left.
  void relaunch() {
    // Without the reset, currentNotificationCenter would hand back the same centre and the
    // relaunch would not have to read anything back.
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
  }

  // When no title is given, the identifier becomes the title. A null trigger is passed straight
  // through; the tests use one for a request that should be shown at once.
  static platform::UNNotificationRequestPtr request(const std::string& identifier,
                                                    platform::UNNotificationTriggerPtr trigger,
                                                    const std::string& title = "") {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    content->setTitle(title.empty() ? identifier : title);
    return platform::UNNotificationRequest::requestWithIdentifier(identifier, content,
                                                                  std::move(trigger));
  }

  // Builds a time-interval trigger. The tests then advance clock_ past the interval instead of
  // waiting in real time.
  static platform::UNNotificationTriggerPtr in(double seconds, bool repeats = false) {
    return platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(seconds, repeats);
  }

  // Returns the error the centre passes to the completion, or null on success, which is what the
  // tests compare with nullptr.
  platform::ErrorPtr add(const platform::UNNotificationRequestPtr& r) {
    Answer<platform::ErrorPtr> answer;
    center_->addNotificationRequest(r, answer.handler());
    return answer.get();
  }

  std::vector<platform::UNNotificationRequestPtr> pending() {
    Answer<std::vector<platform::UNNotificationRequestPtr>> answer;
    center_->getPendingNotificationRequests(answer.handler());
    return answer.get();
  }

  // Identifiers come back in the order the centre lists its requests, and the tests compare these
  // lists exactly.
  std::vector<std::string> pendingIds() {
    std::vector<std::string> ids;
    for (const auto& r : pending()) ids.push_back(r->identifier());
    return ids;
  }

  std::vector<platform::UNNotificationPtr> delivered() {
    Answer<std::vector<platform::UNNotificationPtr>> answer;
    center_->getDeliveredNotifications(answer.handler());
    return answer.get();
  }

  std::vector<std::string> deliveredIds() {
    std::vector<std::string> ids;
    for (const auto& n : delivered()) ids.push_back(n->request()->identifier());
    return ids;
  }

  // Runs one delivery pass at the current clock_ time and blocks until the centre reports it
  // finished, so the delivered and pending lists can be checked right after.
  void deliverDue() {
    platform::dispatch::Semaphore done;
    center_->deliverDueNotifications([done] { done.signal(); });
    EXPECT_TRUE(done.wait(kAnswerTimeout)) << "delivery did not finish";
  }

  // Holds the centre's queue until the answer is signalled, so that what is
  // asked meanwhile shares one write.
  platform::dispatch::Semaphore holdQueue() {
    // Both semaphores start at zero, so each wait blocks until its matching signal.
    platform::dispatch::Semaphore busy(0);
    platform::dispatch::Semaphore release(0);
    // This completion runs on the centre's queue and stops there: busy tells the test it has
    // started, and release, handed back to the caller, lets it finish.
    center_->getPendingNotificationRequests([busy, release](auto) {
      busy.signal();
      release.wait();
    });
    // Waiting here means the queue is blocked before the caller asks for anything. Otherwise the
    // first calls could run on their own instead of queuing behind the held one.
    EXPECT_TRUE(busy.wait(kAnswerTimeout)) << "the centre's queue was not reached";
    // The caller must signal this, or the centre's queue stays blocked into TearDown.
    return release;
  }

  // Installs a provider that always returns the given value. TearDown clears it.
  void setActive(bool active) {
    platform::UNUserNotificationCenter::setApplicationStateProvider([active] { return active; });
  }

  // A fresh device directory for each test. Its root is where the tests find the centre's state
  // file and the settings file.
  TempDevice device_;
  // Starts at kJuneFirstNoon and moves only when a test calls advance or set, so fire and delivery
  // dates can be checked as exact numbers.
  std::shared_ptr<platform::ManualClock> clock_ =
      std::make_shared<platform::ManualClock>(kJuneFirstNoon);
  std::shared_ptr<platform::UNUserNotificationCenter> center_;

 private:
  // Values from before SetUp, put back by TearDown.
  std::shared_ptr<platform::Clock> previousClock_;
  std::string previousZone_;
  std::string previousVersion_;
};

}  // namespace calm::test
