/*
 * Tests the lifecycle observer, which the module's load hook has already registered with the
 * default notification centre. Posting did-finish-launching answers a waiting initial-notification
 * request and then makes the module's delegate the notification centre's delegate. Posting
 * did-become-active takes the centre back from another delegate, keeps that one as the original,
 * and tops up rolling triggers, logging any failure. Repeated observe() calls add no second
 * registration.
 */
#include "notifications/observers/lifecycle_observer.h"

#include <gtest/gtest.h>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "tests/notifications/observers/observer_fixture.h"

namespace calm::test {
namespace {

using platform::Value;
using Selector = platform::UNUserNotificationCenterDelegate::Selector;

class Lifecycle : public ObserverFixture {
 protected:
  // The base SetUp runs first because it resets the singletons that these tests read.
  void SetUp() override {
    ObserverFixture::SetUp();
    // The load hook has already observed; the instance is reached for the
    // tests of observe() itself.
    observer_ = ChimelyCoreNSNotificationCenter::instance();
  }
  // Posts synchronously on the default centre, so the observer's handlers run before post returns;
  // rolling top-ups still need settleTopUps.
  static void post(const char* name) { platform::NotificationCenter::defaultCenter()->post(name); }

  std::shared_ptr<ChimelyCoreNSNotificationCenter> observer_;
};

TEST_F(Lifecycle, LaunchAnswersTheWaitingRequestThenInstallsTheCentreDelegate) {
  EXPECT_EQ(observer_, ChimelyCoreNSNotificationCenter::instance());
  // The opened ID matches the initial notification's "id", so the stored detail is what the
  // waiting request receives.
  delegate_->setNotificationOpenedAppID("n1");
  const Value detail = Value::dict({{"notification", Value::dict({{"id", "n1"}})},
                                    {"pressAction", Value::dict({{"id", "default"}})}});
  delegate_->setInitialNotification(detail);

  int earlierAnswers = 0;
  // This first block is replaced before launch, so the count of 0 at the end shows that only the
  // latest block is answered.
  delegate_->setInitialNotificationBlock([&](platform::ErrorPtr, Value) { ++earlierAnswers; });
  delegate_->getInitialNotification();
  std::vector<Value> answers;
  // It starts true, so the later false can only come from the block seeing no delegate installed.
  bool delegateInstalledWhenAnswered = true;
  delegate_->setInitialNotificationBlock([&](platform::ErrorPtr error, Value result) {
    EXPECT_EQ(error, nullptr);
    answers.push_back(result);
    delegateInstalledWhenAnswered = center_->delegate() == delegate_;
  });
  // Before launch the request only waits: nothing is answered and no delegate is set.
  delegate_->getInitialNotification();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(center_->delegate(), nullptr);

  post(platform::kApplicationDidFinishLaunchingNotification);
  EXPECT_TRUE(delegate_->initialNotificationGathered());
  EXPECT_EQ(earlierAnswers, 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], detail);
  EXPECT_FALSE(delegateInstalledWhenAnswered);
  // No script code has called the module, yet it is the centre's delegate.
  EXPECT_EQ(center_->delegate(), delegate_);
  // The block is cleared once it has been answered.
  EXPECT_FALSE(delegate_->initialNotificationBlock());
}

TEST_F(Lifecycle, BecomingActiveTakesTheCentreBackAndTopsUp) {
  post(platform::kApplicationDidFinishLaunchingNotification);
  auto other = std::make_shared<OtherCenterDelegate>(
      std::set<Selector>{Selector::DidReceiveNotificationResponse});
  // This delegate answers only the response selector, so after the takeover the original-delegate
  // flags must equal RespondsToDidReceiveResponse alone.
  center_->setDelegate(other);  // Another component, while in the background.
  storeRecordWhoseTopUpFails("daily");
  platform::LogCapture log;

  post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(center_->delegate(), delegate_);
  EXPECT_EQ(delegate_->originalDelegate(), other);
  EXPECT_EQ(ChimelyCoreUNUserNotificationCenter::originalDelegateRespondsTo(),
            ChimelyCoreUNUserNotificationCenter::RespondsToDidReceiveResponse);
  // The top-up runs on the rolling queue, so its failure is logged only after settling.
  settleTopUps();
  EXPECT_EQ(
      log.countContaining("ChimelyCore: Failed to top up rolling timestamp triggers after app "
                          "became active: Error Domain=UNErrorDomain Code=1400"),
      1u)
      << (log.lines().empty() ? "" : log.lines().back());
}

// The load hook has already observed once, so two more calls would give three log lines if each
// call registered again.
TEST_F(Lifecycle, ObservingAgainRegistersNothingMore) {
  observer_->observe();
  observer_->observe();
  storeRecordWhoseTopUpFails("daily");
  platform::LogCapture log;
  post(platform::kApplicationDidBecomeActiveNotification);
  settleTopUps();
  EXPECT_EQ(log.countContaining("after app became active"), 1u);
}

// No record is stored here, so nothing can fail; the centre is still reclaimed.
TEST_F(Lifecycle, SuccessfulTopUpLogsNothing) {
  platform::LogCapture log;
  post(platform::kApplicationDidBecomeActiveNotification);
  settleTopUps();
  EXPECT_EQ(log.countContaining("ChimelyCore: Failed"), 0u);
  EXPECT_EQ(center_->delegate(), delegate_);
}

}  // namespace
}  // namespace calm::test
