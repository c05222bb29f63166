/*
 * Tests the lifecycle functions that move the shared UIApplication between states. Each test
 * checks, through a LifecycleRecorder, the order of delegate calls and notifications and the
 * application state at each one. Events are recorded as "name@state". SetUp installs a
 * RecordingDelegate wired to the fixture's recorder, and TearDown removes it again, because the
 * application object outlives each test.
 */
#include "platform/uikit/application_lifecycle.h"

#include <gtest/gtest.h>

#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform {
namespace {

using testing::LifecycleRecorder;
using testing::RecordingDelegate;
using Events = std::vector<std::string>;

class ApplicationLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The delegate reports into recorder_, so both share the fixture's lifetime.
    delegate_ = std::make_shared<RecordingDelegate>(&recorder_);
    application_->setDelegate(delegate_);
  }
  // Clearing the delegate matters: the shared application would otherwise keep a delegate that
  // points at a recorder destroyed with this fixture.
  void TearDown() override { application_->setDelegate(nullptr); }

  std::shared_ptr<UIApplication> application_ = UIApplication::sharedApplication();
  LifecycleRecorder recorder_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(ApplicationLifecycle, LaunchTellsTheDelegateThenPostsWithTheOptions) {
  const Value options = Value::dict({{kLaunchOptionsURLKey, "calm://open"}});
  // Launch runs in the inactive state; the delegate hears each step before the matching
  // notification is posted.
  EXPECT_TRUE(lifecycle::launchIntoForeground(application_, options));
  EXPECT_EQ(recorder_.events, (Events{"delegate.didFinishLaunching@inactive",
                                      "UIApplicationDidFinishLaunchingNotification@inactive",
                                      "delegate.didBecomeActive@active",
                                      "UIApplicationDidBecomeActiveNotification@active"}));
  EXPECT_EQ(delegate_->launchOptions, options);
  // The notification's object is the application itself, compared as shared_ptr<void> because that
  // is how the recorder keeps it.
  EXPECT_EQ(recorder_.lastObject, std::shared_ptr<void>(application_));
}

TEST_F(ApplicationLifecycle, LaunchWithoutOptionsPassesNil) {
  // With a nil Value for options, the delegate receives nil and the notification's userInfo is nil
  // too.
  lifecycle::finishLaunching(application_, Value());
  EXPECT_TRUE(delegate_->launchOptions.isNil());
  EXPECT_TRUE(recorder_.lastUserInfo.isNil());
}

TEST_F(ApplicationLifecycle, BackgroundAndBackKeepTheSystemsOrder) {
  lifecycle::launchIntoForeground(application_, Value());
  // Clearing after the launch leaves only the transitions under test in the comparison.
  recorder_.events.clear();

  lifecycle::resignActive(application_);
  lifecycle::enterBackground(application_);
  lifecycle::enterForeground(application_);
  lifecycle::becomeActive(application_);
  EXPECT_EQ(recorder_.events, (Events{"delegate.willResignActive@active",
                                      "UIApplicationWillResignActiveNotification@active",
                                      "delegate.didEnterBackground@background",
                                      "UIApplicationDidEnterBackgroundNotification@background",
                                      "delegate.willEnterForeground@background",
                                      "UIApplicationWillEnterForegroundNotification@background",
                                      "delegate.didBecomeActive@active",
                                      "UIApplicationDidBecomeActiveNotification@active"}));
}

TEST_F(ApplicationLifecycle, TerminateWalksDownFromWhereverItIs) {
  lifecycle::launchIntoForeground(application_, Value());
  recorder_.events.clear();
  // From active, terminate first resigns and enters the background, then sends willTerminate while
  // in the background.
  lifecycle::terminate(application_);
  EXPECT_EQ(recorder_.events, (Events{"delegate.willResignActive@active",
                                      "UIApplicationWillResignActiveNotification@active",
                                      "delegate.didEnterBackground@background",
                                      "UIApplicationDidEnterBackgroundNotification@background",
                                      "delegate.willTerminate@background",
                                      "UIApplicationWillTerminateNotification@background"}));

  recorder_.events.clear();
  // A second terminate finds the application already in the background, so only the willTerminate
  // pair repeats.
  lifecycle::terminate(application_);
  EXPECT_EQ(recorder_.events, (Events{"delegate.willTerminate@background",
                                      "UIApplicationWillTerminateNotification@background"}));
}

TEST_F(ApplicationLifecycle, WorksWithoutADelegate) {
  // Replaces the delegate SetUp installed; launching still succeeds, and only the two
  // notifications are recorded.
  application_->setDelegate(nullptr);
  EXPECT_TRUE(lifecycle::launchIntoForeground(application_, Value()));
  EXPECT_EQ(recorder_.events, (Events{"UIApplicationDidFinishLaunchingNotification@inactive",
                                      "UIApplicationDidBecomeActiveNotification@active"}));
}

}  // namespace
}  // namespace platform
