/*
 * Runs the service extension end to end on a test device. The device's extension hook forwards to
 * populateNotificationContent, a mutable push carries chimely_options as a JSON string, and the
 * delivered notification is found by the identifier the push reported. The title and threadId come
 * from the options, the body from the raw push, and the rebuilt userInfo stores that identifier
 * under __chimely_notification.id. TearDown clears the hook so later device tests see pushes
 * unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "notifications/extension/extension_helper.h"
#include "platform/foundation/json.h"
#include "tests/platform/device/device_fixture.h"

namespace platform::device {
namespace {

class ExtensionOnDevice : public testing::DeviceTest {
 protected:
  void TearDown() override { Device::setServiceExtension(nullptr); }
};

TEST_F(ExtensionOnDevice, AMutablePushIsShownAsItsOptionsDescribe) {
  Device::setServiceExtension([](UNNotificationRequestPtr request,
                                 UNMutableNotificationContentPtr content,
                                 std::function<void(UNNotificationContentPtr)> handler) {
    ChimelyExtensionHelper::populateNotificationContent(request, content, std::move(handler));
  });
  const Value payload = json::read(std::string_view(
      R"({"aps": {"alert": {"title": "Raw", "body": "Raw body"}, "mutable-content": 1},
          "chimely_options": "{\"title\": \"Rebuilt\", \"ios\": {\"threadId\": \"t\"}}"})"));
  std::atomic<bool> done{false};
  std::string identifier;
  device_->push(payload, [&](ErrorPtr error, std::string id) {
    EXPECT_FALSE(error);
    identifier = std::move(id);
    done = true;
  });
  // Push completion and the delivered-notification listing both call back through the main loop,
  // so the test pumps it until each flag is set.
  ASSERT_TRUE(calm::test::runMainUntil([&] { return done.load(); }));

  std::atomic<bool> listed{false};
  UNNotificationPtr shown;
  center()->getDeliveredNotifications([&](std::vector<UNNotificationPtr> list) {
    for (auto& n : list) {
      if (n->request()->identifier() == identifier) shown = n;
    }
    listed = true;
  });
  ASSERT_TRUE(calm::test::runMainUntil([&] { return listed.load(); }));
  ASSERT_TRUE(shown);
  const auto& content = shown->request()->content();
  EXPECT_EQ(content->title(), "Rebuilt");
  EXPECT_EQ(content->body(), "Raw body");
  EXPECT_EQ(content->threadIdentifier(), "t");
  EXPECT_EQ(content->userInfo()["__chimely_notification"]["id"], Value(identifier));
}

}  // namespace
}  // namespace platform::device
