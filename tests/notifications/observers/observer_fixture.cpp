#include "tests/notifications/observers/observer_fixture.h"

#include <atomic>
#include <cmath>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_requests.h"
#include "platform/foundation/error.h"
#include "tests/support/main_loop.h"

namespace calm::test {

using platform::Value;

void RecordingCoreDelegate::didReceiveChimelyCoreEvent(const Value& event) {
  // The lock is needed because core events may arrive on any thread.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

std::vector<Value> RecordingCoreDelegate::events() const {
  // Returns a copy made under the lock, so the caller can read it while more events arrive.
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void OtherCenterDelegate::willPresentNotification(
    const std::shared_ptr<platform::UNUserNotificationCenter>& /*center*/,
    const platform::UNNotificationPtr& /*notification*/,
    std::function<void(platform::UNNotificationPresentationOptions)> handler) {
  ++presentations;
  // With handlerCalls_ 0 the handler is never called, and with 2 it is called twice, which lets
  // tests see how the module copes with a missing or repeated completion.
  for (int i = 0; i < handlerCalls_; ++i) handler(options);
}

void OtherCenterDelegate::didReceiveNotificationResponse(
    const std::shared_ptr<platform::UNUserNotificationCenter>& /*center*/,
    const platform::UNNotificationResponsePtr& /*response*/, std::function<void()> handler) {
  ++responses;
  for (int i = 0; i < handlerCalls_; ++i) handler();
}

void OtherCenterDelegate::openSettingsForNotification(
    const std::shared_ptr<platform::UNUserNotificationCenter>& /*center*/,
    const platform::UNNotificationPtr& /*notification*/) {
  ++settingsOpened;
}

void ObserverFixture::SetUp() {
  // The time zone and clock are set before the singletons are touched, so any date the module
  // computes during a test uses the manual clock in UTC.
  platform::environment::setTimeZone("UTC");
  clock_ = std::make_shared<platform::ManualClock>(kStart);
  platform::environment::setClock(clock_);
  center_ = platform::UNUserNotificationCenter::currentNotificationCenter();

  // The singletons live for the process; start each test from their first state.
  delegate_ = ChimelyCoreUNUserNotificationCenter::instance();
  // Each of these fields survives between tests on the shared instance, so every one is written
  // back explicitly.
  delegate_->setShouldHandleRemoteNotifications(true);
  delegate_->setInitialNotificationGathered(false);
  delegate_->setOriginalDelegate({});
  delegate_->refreshOriginalDelegateSelectorFlags();
  delegate_->setInitialNotification(Value());
  delegate_->setInitialNotificationBlock(nullptr);
  delegate_->setNotificationOpenedAppID(Value());
  // Pending events are cleared before the recorder is installed, so events left pending by an
  // earlier test do not show up in this test's events.
  ChimelyCoreDelegateHolder::instance()->setPendingEvents({});
  ChimelyCoreDelegateHolder::instance()->setDelegate(events_);
}

void ObserverFixture::TearDown() {
  // Settling comes first, so no queued top-up runs after the delegate, the centre and the clock
  // are gone.
  settleTopUps();
  ChimelyCoreDelegateHolder::instance()->setDelegate(nullptr);
  center_->setDelegate({});
  center_.reset();
  // Resets the current centre, so the next test's currentNotificationCenter returns a fresh one.
  platform::UNUserNotificationCenter::resetCurrentForTesting();
  platform::environment::setClock(nullptr);
}

platform::UNNotificationPtr ObserverFixture::notificationWith(const std::string& identifier,
                                                              const Value& userInfo) {
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  content->setTitle("Title");
  content->setUserInfo(userInfo);
  // The notification is dated kStart and its request has no trigger.
  return std::make_shared<platform::UNNotification>(
      kStart, platform::UNNotificationRequest::requestWithIdentifier(identifier, content, nullptr));
}

platform::UNNotificationPtr ObserverFixture::moduleNotification(const Value& n,
                                                                const std::string& identifier) {
  // Wraps n under the module's user-info key, which is how the delegate recognises its own
  // notifications.
  return notificationWith(identifier, Value::dict({{ChimelyCore::kNotificationUserInfoKey, n}}));
}

std::optional<platform::UNNotificationPresentationOptions> ObserverFixture::present(
    const platform::UNNotificationPtr& notification) {
  // The answer stays empty if the handler is not called before willPresentNotification returns.
  std::optional<platform::UNNotificationPresentationOptions> answer;
  delegate_->willPresentNotification(
      center_, notification,
      [&answer](platform::UNNotificationPresentationOptions options) { answer = options; });
  return answer;
}

int ObserverFixture::respond(const platform::UNNotificationPtr& notification,
                             const std::string& action, const std::optional<std::string>& text) {
  platform::UNNotificationResponsePtr response;
  // Text turns the response into a text-input response; without it the response is a plain one.
  if (text) {
    response =
        std::make_shared<platform::UNTextInputNotificationResponse>(notification, action, *text);
  } else {
    response = std::make_shared<platform::UNNotificationResponse>(notification, action);
  }
  int calls = 0;
  delegate_->didReceiveNotificationResponse(center_, response, [&calls] { ++calls; });
  return calls;
}

void ObserverFixture::storeRecordWhoseTopUpFails(const std::string& publicId) {
  // With the clock at kStart, firstMs is kStart × 1000 + 3,600,000.
  const std::int64_t firstMs = nowMs() + kHourMs;
  ChimelyCoreUtil::setRollingTimestampTriggers(Value::dict(
      {{publicId,
        Value::dict({{"publicId", publicId},
                     {"notification", Value::dict({{"id", publicId}, {"title", "Daily"}})},
                     {"trigger",
                      Value::dict({{"type", 0}, {"timestamp", firstMs}, {"repeatFrequency", 1}})},
                     {"scheduledIds", Value::list()},
                     {"createdAtMs", nowMs()}})}}));
  // Derives the same identifier the module gives the record's first occurrence, so the refusal
  // below hits exactly that request.
  const Value identifier =
      ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(Value(publicId), Value(firstMs));
  // The refusal's domain and code are the ones that appear in the logged failure message the
  // lifecycle test matches.
  center_->setAddFailureForIdentifierForTesting(
      identifier.string(), platform::makeError("UNErrorDomain", 1400, "Refused for the test"));
}

void ObserverFixture::settleTopUps() {
  // The rolling queue waits for the main queue while it adds requests, so
  // the main loop keeps running while we wait for it.
  auto idle = std::make_shared<std::atomic<bool>>(false);
  // The marker is queued behind the work already on the rolling queue, so idle turns true only
  // once the queue reaches it.
  platform::dispatch::async(ChimelyCore::rollingTimestampQueue(), [idle] { idle->store(true); });
  // The main loop is pumped while waiting, because the rolling queue blocks on the main queue when
  // it adds requests; a plain wait would deadlock.
  runMainUntil([idle] { return idle->load(); }, std::chrono::seconds(20));
  // Runs the completions the rolling work posted to the main queue after it finished.
  drainMain();
}

std::int64_t ObserverFixture::nowMs() const {
  // Converts clock seconds to whole milliseconds by rounding, so 1.0004 s gives 1000 and 1.0006 s
  // gives 1001.
  return static_cast<std::int64_t>(std::llround(clock_->now() * 1000.0));
}

}  // namespace calm::test
