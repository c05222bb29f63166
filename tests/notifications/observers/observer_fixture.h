// A device for the observers' tests: a temporary device directory, a manual
// clock in UTC, the device's notification centre, the module's centre
// delegate and lifecycle observer reset to their state at creation, and core
// events recorded from the delegate holder.
//
// Threads: the test's main thread; the helpers pump the main run loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notifications/observers/center_delegate.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace calm::test {

// Records every core event; events may arrive on any thread.
class RecordingCoreDelegate : public ChimelyCoreDelegate {
 public:
  bool respondsTo(Method) const override { return true; }
  void didReceiveChimelyCoreEvent(const platform::Value& event) override;
  std::vector<platform::Value> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Value> events_;
};

// Another component's centre delegate: answers the selectors it is given and
// calls each handler `handlerCalls` times.
class OtherCenterDelegate : public platform::UNUserNotificationCenterDelegate {
 public:
  explicit OtherCenterDelegate(std::set<Selector> answers, int handlerCalls = 1)
      : answers_(std::move(answers)), handlerCalls_(handlerCalls) {}

  bool respondsTo(Selector selector) const override { return answers_.count(selector) > 0; }
  void setAnswers(std::set<Selector> answers) { answers_ = std::move(answers); }
  void willPresentNotification(
      const std::shared_ptr<platform::UNUserNotificationCenter>& center,
      const platform::UNNotificationPtr& notification,
      std::function<void(platform::UNNotificationPresentationOptions)> handler) override;
  void didReceiveNotificationResponse(
      const std::shared_ptr<platform::UNUserNotificationCenter>& center,
      const platform::UNNotificationResponsePtr& response, std::function<void()> handler) override;
  void openSettingsForNotification(
      const std::shared_ptr<platform::UNUserNotificationCenter>& center,
      const platform::UNNotificationPtr& notification) override;

  std::atomic<int> presentations{0};
  std::atomic<int> responses{0};
  std::atomic<int> settingsOpened{0};
  // What it answers a presentation with.
  platform::UNNotificationPresentationOptions options = 2;

 private:
  std::set<Selector> answers_;
  int handlerCalls_;
};

class ObserverFixture : public ::testing::Test {
 protected:
  // 2026-01-01 00:00:00 UTC.
  static constexpr double kStart = 1767225600.0;
  static constexpr std::int64_t kHourMs = 3600 * 1000;

  void SetUp() override;
  void TearDown() override;

  // A delivered notification whose request has `userInfo`.
  static platform::UNNotificationPtr notificationWith(const std::string& identifier,
                                                      const platform::Value& userInfo);
  // One of the module's: `n` under "__chimely_notification".
  static platform::UNNotificationPtr moduleNotification(const platform::Value& n,
                                                        const std::string& identifier = "req");

  // Runs the delegate's presentation; the options its handler got, if called.
  std::optional<platform::UNNotificationPresentationOptions> present(
      const platform::UNNotificationPtr& notification);
  // Runs the delegate's response handling; how often its handler was called.
  int respond(const platform::UNNotificationPtr& notification, const std::string& action,
              const std::optional<std::string>& text = std::nullopt);

  // Stores a daily rolling record for `publicId`, first due an hour from now,
  // and makes the centre refuse its first occurrence, so a top-up fails.
  void storeRecordWhoseTopUpFails(const std::string& publicId);
  // Lets the rolling queue finish and runs the completions it posted.
  void settleTopUps();

  std::vector<platform::Value> events() const { return events_->events(); }
  std::int64_t nowMs() const;

  TempDevice device_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
  std::shared_ptr<ChimelyCoreUNUserNotificationCenter> delegate_;
  std::shared_ptr<RecordingCoreDelegate> events_ = std::make_shared<RecordingCoreDelegate>();
};

}  // namespace calm::test
