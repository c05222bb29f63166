/*
 * Tests the simulated device's handling of notification actions. Each test delivers scheduled
 * notifications by advancing the manual clock, performs a tap, action, reply or dismiss, and waits
 * on the main loop for the centre delegate to record the response. Responses to a notification
 * tapped while nothing runs are stored and handed to the next launch once, even if clearing them
 * cannot be written. The app is brought forward only for a tap or a foreground action. Requests
 * for a notification or action that is not offered are refused with a device error code and change
 * nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/device/device.h"
#include "platform/device/device_error.h"
#include "platform/foundation/durable_file.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

using platform::testing::RecordingDelegate;
using testing::DeviceTest;
using testing::RecordingCenterDelegate;

class DeviceActions : public DeviceTest {
 protected:
  // Two categories are set: "reminder" offers snooze, a foreground open and a text reply, and asks
  // for custom dismiss; "quiet" offers no actions and no options.
  void SetUp() override {
    DeviceTest::SetUp();
    center()->setDelegate(centerDelegate_);
    center()->setNotificationCategories({
        UNNotificationCategory::categoryWithIdentifier(
            "reminder",
            {UNNotificationAction::actionWithIdentifier("snooze", "Snooze", 0),
             UNNotificationAction::actionWithIdentifier("open", "Open",
                                                        UNNotificationActionOptionForeground),
             UNTextInputNotificationAction::actionWithIdentifier("answer", "Answer", 0, "Send",
                                                                 "Say something")},
            {}, UNNotificationCategoryOptionCustomDismissAction),
        UNNotificationCategory::categoryWithIdentifier("quiet", {}, {}, 0),
    });
  }

  // A notification delivered while nothing runs.
  void deliver(const std::string& identifier, const std::string& category = "reminder") {
    // Scheduled 60 s ahead, then the clock advances 60 s, so the notification is delivered by the
    // clock alone.
    schedule(identifier, 60, category);
    advance(60);
  }

  std::vector<RecordingCenterDelegate::Heard> waitForResponses(std::size_t count) {
    // Returns everything heard so far, which may be more than count; the EXPECT only records a
    // timeout.
    EXPECT_TRUE(calm::test::runMainUntil([&] { return centerDelegate_->heard().size() >= count; }));
    return centerDelegate_->heard();
  }

  std::shared_ptr<RecordingCenterDelegate> centerDelegate_ =
      std::make_shared<RecordingCenterDelegate>();
};

TEST_F(DeviceActions, ATapWhileNotRunningLaunchesWithThatResponse) {
  deliver("morning");
  // perform returns the action's error, so ASSERT_FALSE means the tap was accepted.
  ASSERT_FALSE(perform([&](auto done) { device_->tap("morning", done); }));
  EXPECT_TRUE(deliveredIdentifiers().empty()) << "an opened notification leaves the list";
  EXPECT_TRUE(centerDelegate_->heard().empty()) << "nothing runs to hear it";

  // The next launch, as a new process would make it, with fresh objects.
  UNUserNotificationCenter::resetCurrentForTesting();
  auto relaunched = Device::open(temp_.root());
  relaunched->install(clock_);
  relaunched->notificationCenter()->setDelegate(centerDelegate_);
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(relaunched->launch(delegate));
  EXPECT_TRUE(delegate->launchOptions.isNil()) << "a local notification adds no launch option";

  auto heard = waitForResponses(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].response->notification()->request()->identifier(), "morning");
  EXPECT_EQ(heard[0].response->actionIdentifier(), UNNotificationDefaultActionIdentifier);
  // The stored response is heard while the app is already active.
  EXPECT_EQ(heard[0].state, UIApplicationState::Active);

  // Handed over once: a later launch hears nothing again.
  relaunched->terminate();
  // A separate open and launch of the same root reads back the stored state; the unchanged count
  // after draining shows the response was not stored again.
  ASSERT_TRUE(Device::open(temp_.root())->launch(std::make_shared<RecordingDelegate>()));
  calm::test::drainMain();
  EXPECT_EQ(centerDelegate_->heard().size(), 1u);
}

// A launch whose device file refuses to let go of the waiting responses has
// handed them over all the same: they are gone in memory, also when the
// device reads its file again for its next launch, and from the file with
// the first later save that it takes.
TEST_F(DeviceActions, AResponseIsHandedOverOnceAlsoWhenItsClearingCannotBeWritten) {
  const std::filesystem::path file = DeviceState::file(temp_.root());
  // Reads pendingResponses from the device's in-memory state through an asynchronous snapshot,
  // waiting on the main loop for it.
  auto waitingInMemory = [this] {
    std::atomic<bool> done{false};
    Value waiting;
    device_->snapshot([&](Value state) {
      waiting = state["pendingResponses"];
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return waiting.count();
  };
  const struct {
    const char* name;
    bool laterSave;  // Else the same device launches again, the file still refusing.
  } cases[] = {{"a later save", true}, {"a launch of the same device", false}};
  // Each case reopens the device from the same root; centerDelegate_ is shared, so counts are
  // taken relative to heardBefore.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UNUserNotificationCenter::resetCurrentForTesting();
    device_ = Device::open(temp_.root());
    device_->install(clock_);
    center()->setDelegate(centerDelegate_);
    const std::size_t heardBefore = centerDelegate_->heard().size();
    // Distinct identifiers keep the second case's response apart from the first's.
    const std::string id = std::string("morning-") + (c.laterSave ? "a" : "b");
    deliver(id);
    ASSERT_FALSE(perform([&](auto done) { device_->tap(id, done); }));

    // Every write of the device file now fails with ENOSPC, including the one launch makes when it
    // clears the waiting responses.
    setWriteFailureForTesting(file, ENOSPC);
    ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
    ASSERT_EQ(waitForResponses(heardBefore + 1).size(), heardBefore + 1);
    EXPECT_EQ(waitingInMemory(), 0u);
    device_->terminate();
    if (c.laterSave) {
      // The failure is lifted before the next save, so that save is the first one that can reach
      // the file.
      setWriteFailureForTesting(file, 0);
      ASSERT_TRUE(device_->setSystemVersion("15.4"));
      // Reading the file back, not memory, shows the cleared list was written.
      EXPECT_EQ(DeviceState::read(temp_.root())->pendingResponses.count(), 0u);
    } else {
      // A second launch with the file still failing must not bring back the response the failed
      // write left on disk.
      ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
      EXPECT_EQ(waitingInMemory(), 0u);
      device_->terminate();
      // Lifted, so later cases and teardown can write again.
      setWriteFailureForTesting(file, 0);
    }
    calm::test::drainMain();
    // However the file ended up, the response was heard exactly once per case.
    EXPECT_EQ(centerDelegate_->heard().size(), heardBefore + 1);
  }
}

TEST_F(DeviceActions, OpeningFromTheBackgroundBringsTheApplicationForwardFirst) {
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  device_->enterBackground();
  deliver("evening");
  ASSERT_FALSE(perform([&](auto done) { device_->tap("evening", done); }));
  auto heard = waitForResponses(1);
  // The tap brings the app forward before the delegate hears the response.
  EXPECT_EQ(heard[0].state, UIApplicationState::Active);

  // An action without the foreground option is handled where the app is.
  device_->enterBackground();
  deliver("night");
  // Snooze has no foreground option, so the app stays in the background while the delegate hears
  // it.
  ASSERT_FALSE(perform([&](auto done) { device_->chooseAction("night", "snooze", done); }));
  heard = waitForResponses(2);
  EXPECT_EQ(heard[1].response->actionIdentifier(), "snooze");
  EXPECT_EQ(heard[1].state, UIApplicationState::Background);
}

TEST_F(DeviceActions, AReplyCarriesItsText) {
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  deliver("question");
  ASSERT_FALSE(
      perform([&](auto done) { device_->reply("question", "answer", "on my way", done); }));
  auto heard = waitForResponses(1);
  // A reply arrives as a text-input response; a plain response would make the cast null.
  auto* text = dynamic_cast<const UNTextInputNotificationResponse*>(heard[0].response.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->actionIdentifier(), "answer");
  EXPECT_EQ(text->userText(), "on my way");
}

TEST_F(DeviceActions, DismissIsReportedOnlyWhenTheCategoryAsksForIt) {
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  deliver("told", "reminder");
  deliver("untold", "quiet");
  // "quiet" has no custom-dismiss option, so dismissing it removes it without a response; of the
  // two dismissals, only "told" is heard.
  ASSERT_FALSE(perform([&](auto done) { device_->dismiss("untold", done); }));
  ASSERT_FALSE(perform([&](auto done) { device_->dismiss("told", done); }));
  auto heard = waitForResponses(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].response->notification()->request()->identifier(), "told");
  EXPECT_EQ(heard[0].response->actionIdentifier(), UNNotificationDismissActionIdentifier);
  EXPECT_TRUE(deliveredIdentifiers().empty());
}

TEST_F(DeviceActions, ShortFormsStandForTheSystemActionsUnlessTheCategoryHasThem) {
  // Replaces both categories with "own", whose action is itself named "dismiss", to show that a
  // category's own action wins over the short form.
  center()->setNotificationCategories({UNNotificationCategory::categoryWithIdentifier(
      "own", {UNNotificationAction::actionWithIdentifier("dismiss", "Dismiss", 0)}, {},
      UNNotificationCategoryOptionCustomDismissAction)});
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  // An empty category offers no actions, so "default" can only be the short form of the system
  // default action.
  deliver("opened", "");
  deliver("cleared", "own");
  deliver("own-action", "own");
  ASSERT_FALSE(perform([&](auto done) { device_->chooseAction("opened", "default", done); }));
  ASSERT_FALSE(perform([&](auto done) {
    device_->chooseAction("cleared", UNNotificationDismissActionIdentifier, done);
  }));
  ASSERT_FALSE(perform([&](auto done) { device_->chooseAction("own-action", "dismiss", done); }));
  // Heard in the order performed, so the indices match the three calls above.
  auto heard = waitForResponses(3);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].response->actionIdentifier(), UNNotificationDefaultActionIdentifier);
  EXPECT_EQ(heard[1].response->actionIdentifier(), UNNotificationDismissActionIdentifier);
  EXPECT_EQ(heard[2].response->actionIdentifier(), "dismiss") << "the category's own action";
}

TEST_F(DeviceActions, RefusesWhatTheNotificationDoesNotOffer) {
  deliver("offer");
  deliver("plain", "");
  // Each case names the error code its refusal must carry; text given to a non-text action or to a
  // tap is refused as well.
  const struct {
    const char* identifier;
    const char* action;
    std::optional<std::string> text;
    std::int64_t code;
  } cases[] = {
      {"nobody", UNNotificationDefaultActionIdentifier, std::nullopt, kDeviceNoSuchNotification},
      {"offer", "fly", std::nullopt, kDeviceNoSuchAction},
      {"offer", "snooze", "text for a plain action", kDeviceNoSuchAction},
      {"offer", UNNotificationDefaultActionIdentifier, "text for a tap", kDeviceNoSuchAction},
      {"plain", "snooze", std::nullopt, kDeviceNoSuchAction},
  };
  for (const auto& c : cases) {
    ErrorPtr error =
        perform([&](auto done) { device_->respond(c.identifier, c.action, c.text, done); });
    ASSERT_TRUE(error) << c.identifier << " / " << c.action;
    EXPECT_EQ(error->code(), c.code) << error->localizedDescription();
  }
  // The list still holds both notifications in delivery order, so no refused request removed one.
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"offer", "plain"}))
      << "a refused action changed nothing";
}

}  // namespace
}  // namespace platform::device
