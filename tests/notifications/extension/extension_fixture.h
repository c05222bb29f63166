// Shared set-up of the service-extension tests: a fresh device, a loopback
// server for attachment downloads, captured log lines, and a handler that
// records every content handed back and the thread it came on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notifications/extension/extension_helper.h"
#include "platform/foundation/log.h"
#include "platform/intents/intent_settings.h"
#include "platform/usernotifications/notification_content.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_device.h"

namespace calm::test {

inline std::string pngBody() { return std::string("\x89PNG\r\n\x1A\n", 8) + "pixels"; }

class HandedBack {
 public:
  ChimelyCoreExtensionHelper::ContentHandler handler() {
    return [this](platform::UNNotificationContentPtr content) {
      std::lock_guard lock(mutex_);
      contents_.push_back(std::move(content));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Waits for the first content; null (and a test failure) on time-out.
  platform::UNNotificationContentPtr wait(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !contents_.empty(); })) {
      ADD_FAILURE() << "no content was handed back";
      return nullptr;
    }
    return contents_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return contents_.size();
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return threads_.empty() ? std::thread::id() : threads_.front();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::UNNotificationContentPtr> contents_;
  std::vector<std::thread::id> threads_;
};

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetIntentSettingsForTesting(); }
  void TearDown() override { platform::resetIntentSettingsForTesting(); }

  // A content as a push brings it: a title, a body and the payload.
  static platform::UNMutableNotificationContentPtr incoming(platform::Value options,
                                                            std::string title = "Push title",
                                                            std::string body = "Push body") {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    content->setTitle(std::move(title));
    content->setBody(std::move(body));
    platform::Value userInfo = platform::Value::dict({{"aps", platform::Value::dict()}});
    userInfo.set("chimely_options", std::move(options));
    content->setUserInfo(std::move(userInfo));
    return content;
  }

  // The options the rebuilt content carries.
  static platform::Value carried(const platform::UNNotificationContentPtr& content) {
    return content ? content->userInfo()["__chimely_notification"] : platform::Value();
  }

  TempDevice device;
  LoopbackHttpServer server;
  platform::LogCapture logs;
  HandedBack handedBack;
};

}  // namespace calm::test
