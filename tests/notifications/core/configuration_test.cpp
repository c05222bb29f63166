/*
 * Tests ChimelyCore's configuration calls against the process-wide centre delegate. Each test
 * takes the current notification centre and clears the delegate's launch flag. Before each call it
 * lets another delegate take over the centre, so every check shows the call reinstalling the
 * ChimelyCore delegate and keeping the displaced one as originalDelegate. setNotificationConfig
 * reads ios.handleRemoteNotifications, and getInitialNotification holds requests until launch
 * gathering ends.
 */
#include "notifications/core/configuration.h"

#include <gtest/gtest.h>

#include <memory>

#include "notifications/observers/center_delegate.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/notifications/core/answer_recorder.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::Value;

class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
    centerDelegate_ = ChimelyCoreUNUserNotificationCenter::instance();
    // The delegate lives for the process; each test starts before launch.
    centerDelegate_->setInitialNotificationGathered(false);
  }
  void TearDown() override {
    center_.reset();
    // Dropping the test's reference before the reset lets the next test's SetUp start from a reset
    // centre.
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }

  // Another component takes the centre delegate's role.
  void displaceCentreDelegate() {
    center_->setDelegate(other_);
    // On failure, ASSERT_NE here ends only this helper; the calling test carries on.
    ASSERT_NE(center_->delegate(), centerDelegate_);
  }

  TempDevice device_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
  std::shared_ptr<ChimelyCoreUNUserNotificationCenter> centerDelegate_;
  std::shared_ptr<platform::UNUserNotificationCenterDelegate> other_ =
      std::make_shared<platform::UNUserNotificationCenterDelegate>();
};

TEST_F(Configuration, HandleRemoteNotificationsIsReadWhenPresentAndTheDelegateReinstalled) {
  const struct {
    Value config;
    bool handleRemote;
  } steps[] = {
      {Value::dict({{"ios", Value::dict({{"handleRemoteNotifications", false}})}}), false},
      {Value::dict(), false},
      {Value::dict({{"ios", Value::dict()}}), false},
      {Value::dict({{"ios", Value::dict({{"handleRemoteNotifications", 2}})}}), true},
      {Value::dict({{"handleRemoteNotifications", false}}), true},
      {Value::dict({{"ios", Value::dict({{"handleRemoteNotifications", 0.0}})}}), false},
      {Value::dict({{"ios", "handleRemoteNotifications"}}), false},
      {Value::dict({{"ios", Value::dict({{"handleRemoteNotifications", true}})}}), true},
  };
  // Before any configuration the delegate handles remote notifications.
  EXPECT_TRUE(centerDelegate_->shouldHandleRemoteNotifications());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.config.description());
    displaceCentreDelegate();
    AnswerRecorder<platform::ErrorPtr> done;
    ChimelyCore::setNotificationConfig(step.config, done.callback());
    // The callback runs during the call, so no waiting is needed.
    ASSERT_TRUE(done.answered()) << "completes before returning";
    EXPECT_EQ(std::get<0>(done.wait()), nullptr);
    EXPECT_EQ(centerDelegate_->shouldHandleRemoteNotifications(), step.handleRemote);
    EXPECT_EQ(center_->delegate(), centerDelegate_);
    EXPECT_EQ(centerDelegate_->originalDelegate(), other_);
  }
}

TEST_F(Configuration, InitialNotificationWaitsForLaunchAndOnlyTheLastRequestIsAnswered) {
  const Value detail = Value::dict({{"notification", Value::dict({{"id", "n1"}})}});
  centerDelegate_->setInitialNotification(detail);
  centerDelegate_->setNotificationOpenedAppID(Value("n1"));
  displaceCentreDelegate();

  AnswerRecorder<platform::ErrorPtr, Value> replaced;
  AnswerRecorder<platform::ErrorPtr, Value> last;
  ChimelyCore::getInitialNotification(replaced.callback());
  ChimelyCore::getInitialNotification(last.callback());
  // Even a request that is not yet answered reinstalls the delegate.
  EXPECT_EQ(center_->delegate(), centerDelegate_);
  EXPECT_FALSE(last.answered()) << "launch has not finished";

  centerDelegate_->markInitialNotificationGathered();
  // Once gathering is marked, the delegate's own getInitialNotification answers the pending
  // request; the earlier request was replaced by the second and gets no answer.
  centerDelegate_->getInitialNotification();
  EXPECT_EQ(last.calls(), 1);
  const auto [error, initial] = last.wait();
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(initial, detail);
  EXPECT_EQ(replaced.calls(), 0);

  // Handed out once: after launch the next request is answered at once, with nil.
  AnswerRecorder<platform::ErrorPtr, Value> again;
  ChimelyCore::getInitialNotification(again.callback());
  ASSERT_TRUE(again.answered());
  const auto [againError, againInitial] = again.wait();
  EXPECT_EQ(againError, nullptr);
  EXPECT_TRUE(againInitial.isNil());
}

}  // namespace
}  // namespace calm::test
