#include <gtest/gtest.h>

#include <thread>

#include "platform/device/device.h"
#include "platform/device/device_error.h"
#include "platform/device/push_payload.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

using platform::testing::RecordingDelegate;
using testing::DeviceTest;

Value payload(const char* text) {
  ErrorPtr error;
  Value value = json::read(std::string_view(text), &error);
  EXPECT_FALSE(error) << text;
  return value;
}

TEST(PushPayload, TheApsDictionaryGivesTheContent) {
  const Value p = payload(R"({"aps": {"alert": {"title": "T", "subtitle": "S", "body": "B"},
      "badge": 4, "sound": {"critical": 1, "name": "bell.caf", "volume": 0.5},
      "category": "reminder", "thread-id": "chat", "target-content-id": "room",
      "interruption-level": "time-sensitive"}, "extra": [1, 2]})");
  auto content = contentFromPushPayload(p);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->title(), "T");
  EXPECT_EQ(content->subtitle(), "S");
  EXPECT_EQ(content->body(), "B");
  EXPECT_EQ(content->badge(), 4);
  ASSERT_TRUE(content->sound());
  EXPECT_EQ(*content->sound(), *UNNotificationSound::criticalSoundNamed("bell.caf", 0.5f));
  EXPECT_EQ(content->categoryIdentifier(), "reminder");
  EXPECT_EQ(content->threadIdentifier(), "chat");
  EXPECT_EQ(content->targetContentIdentifier(), "room");
  EXPECT_EQ(content->interruptionLevel(), UNNotificationInterruptionLevel::TimeSensitive);
  EXPECT_EQ(content->userInfo(), p) << "the whole payload is the user info";
  EXPECT_FALSE(pushPayloadIsMutable(p));
}

TEST(PushPayload, ShortFormsAndWrongTypes) {
  auto content = contentFromPushPayload(payload(
      R"({"aps": {"alert": "Just a body", "sound": "default", "badge": "7",
                  "category": 3, "interruption-level": "loud", "mutable-content": 1}})"));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->body(), "Just a body");
  EXPECT_EQ(*content->sound(), *UNNotificationSound::defaultSound());
  EXPECT_FALSE(content->badge()) << "a badge must be a number";
  EXPECT_EQ(content->categoryIdentifier(), "");
  EXPECT_EQ(content->interruptionLevel(), UNNotificationInterruptionLevel::Active);
  EXPECT_TRUE(pushPayloadIsMutable(payload(R"({"aps": {"mutable-content": 1}})")));
  EXPECT_FALSE(pushPayloadIsMutable(payload(R"({"aps": {"mutable-content": 0}})")));
  EXPECT_FALSE(pushPayloadIsMutable(payload(R"({"aps": {"mutable-content": "1"}})")));

  for (const char* bad : {R"([1])", R"({"alert": "no aps"})", R"({"aps": "not an object"})"}) {
    ErrorPtr error;
    EXPECT_FALSE(contentFromPushPayload(payload(bad), &error)) << bad;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDeviceBadPayload);
  }
}

class DevicePush : public DeviceTest {
 protected:
  void TearDown() override { Device::setServiceExtension(nullptr); }

  std::string push(const char* text) {
    std::atomic<bool> done{false};
    std::string identifier;
    ErrorPtr error;
    device_->push(payload(text), [&](ErrorPtr e, std::string id) {
      error = e;
      identifier = std::move(id);
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    EXPECT_FALSE(error) << error->localizedDescription();
    return identifier;
  }

  UNNotificationPtr delivered(const std::string& identifier) {
    std::atomic<bool> done{false};
    UNNotificationPtr found;
    center()->getDeliveredNotifications([&](std::vector<UNNotificationPtr> list) {
      for (auto& n : list) {
        if (n->request()->identifier() == identifier) found = n;
      }
      done = true;
    });
    EXPECT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
    return found;
  }
};

TEST_F(DevicePush, APushIsDeliveredAtOnceWithAPushTrigger) {
  bool extensionCalled = false;
  Device::setServiceExtension([&](auto, auto, auto handler) {
    extensionCalled = true;
    handler(nullptr);
  });
  const std::string id = push(R"({"aps": {"alert": {"title": "Hello"}}})");
  auto notification = delivered(id);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->request()->content()->title(), "Hello");
  EXPECT_TRUE(
      dynamic_cast<const UNPushNotificationTrigger*>(notification->request()->trigger().get()));
  EXPECT_FALSE(extensionCalled) << "only mutable content goes through the extension";
}

TEST_F(DevicePush, ABackgroundPushIsNotShownOrListed) {
  const std::string silent = push(R"({"aps": {"content-available": 1}, "sync": "inbox"})");
  EXPECT_FALSE(silent.empty());
  EXPECT_FALSE(delivered(silent));
  // With something to show it is an ordinary notification.
  const std::string shown = push(R"({"aps": {"content-available": 1, "alert": "New mail"}})");
  EXPECT_TRUE(delivered(shown));
  EXPECT_TRUE(pushPayloadIsSilent(payload(R"({"aps": {"content-available": 1}})")));
  for (const char* loud : {R"({"aps": {"content-available": 1, "badge": 2}})",
                           R"({"aps": {"content-available": 1, "sound": "default"}})",
                           R"({"aps": {"content-available": 0}})", R"({"aps": {}})"}) {
    EXPECT_FALSE(pushPayloadIsSilent(payload(loud))) << loud;
  }
}

TEST_F(DevicePush, MutableContentGoesThroughTheServiceExtension) {
  std::string seenIdentifier;
  Device::setServiceExtension(
      [&](UNNotificationRequestPtr request, UNMutableNotificationContentPtr content, auto handler) {
        seenIdentifier = request->identifier();
        content->setTitle(content->title() + ", changed");
        handler(content);
      });
  const std::string id = push(R"({"aps": {"alert": {"title": "Hello"}, "mutable-content": 1}})");
  EXPECT_EQ(seenIdentifier, id);
  ASSERT_TRUE(delivered(id));
  EXPECT_EQ(delivered(id)->request()->content()->title(), "Hello, changed");
}

TEST_F(DevicePush, AnExtensionThatDoesNotAnswerInTimeLeavesTheContentAsItCame) {
  Device::setServiceExtensionTimeLimitForTesting(std::chrono::milliseconds(20));
  std::function<void(UNNotificationContentPtr)> late;
  Device::setServiceExtension([&](auto, UNMutableNotificationContentPtr content, auto handler) {
    content->setTitle("too late");
    late = [handler, content](UNNotificationContentPtr) { handler(content); };
  });
  platform::LogCapture logs;
  const std::string id = push(R"({"aps": {"alert": {"title": "Hello"}, "mutable-content": 1}})");
  ASSERT_TRUE(delivered(id));
  EXPECT_EQ(delivered(id)->request()->content()->title(), "Hello");
  EXPECT_EQ(logs.countContaining("did not hand back its content"), 1u);
  ASSERT_TRUE(late);
  late(nullptr);
  calm::test::drainMain();
  EXPECT_EQ(delivered(id)->request()->content()->title(), "Hello") << "a late answer counted";
}

TEST_F(DevicePush, ABadPayloadIsRefused) {
  std::atomic<bool> done{false};
  ErrorPtr error;
  std::thread::id answeredOn;
  device_->push(payload(R"({"alert": "no aps"})"), [&](ErrorPtr e, std::string) {
    error = e;
    answeredOn = std::this_thread::get_id();
    done = true;
  });
  // Not within the call: the answer comes on another thread, whenever that
  // runs, so where it ran says so and timing does not.
  ASSERT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));
  EXPECT_NE(answeredOn, std::this_thread::get_id()) << "completed within the call";
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kDeviceBadPayload);
}

TEST_F(DevicePush, OpeningAPushLaunchesWithItsPayload) {
  const std::string id = push(R"({"aps": {"alert": "Open me"}, "room": "kitchen"})");
  ASSERT_FALSE(perform([&](auto done) { device_->tap(id, done); }));
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(device_->launch(delegate));
  EXPECT_EQ(delegate->launchOptions[kLaunchOptionsRemoteNotificationKey]["room"], Value("kitchen"));
}

}  // namespace
}  // namespace platform::device
