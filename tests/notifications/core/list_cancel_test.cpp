#include "notifications/core/list_cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "notifications/core/notification_parsing.h"
#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

class ListCancel : public RollingFixture {
 protected:
  // The lists answer on the centre's thread.
  static Value list(void (*operation)(ChimelyCore::ListCompletion)) {
    struct State {
      std::mutex mutex;
      std::atomic<bool> done{false};
      platform::ErrorPtr error;
      Value items;
    };
    auto state = std::make_shared<State>();
    operation([state](platform::ErrorPtr error, Value items) {
      std::lock_guard lock(state->mutex);
      state->error = std::move(error);
      state->items = std::move(items);
      state->done = true;
    });
    runMainUntil([&] { return state->done.load(); });
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->error, nullptr);
    return state->items;
  }
  static Value displayed() { return list(ChimelyCore::getDisplayedNotifications); }
  static Value triggers() { return list(ChimelyCore::getTriggerNotifications); }
  static Value triggerIds() { return list(ChimelyCore::getTriggerNotificationIds); }

  // A request with `userInfo`: delivered at once, or pending for a year.
  void add(const std::string& identifier, const Value& userInfo, bool deliverNow) {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    content->setTitle("Title of " + identifier);
    content->setUserInfo(userInfo);
    platform::UNNotificationTriggerPtr trigger;
    if (!deliverNow) {
      trigger = platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(365 * 86400.0,
                                                                                     false);
    }
    addPending(
        platform::UNNotificationRequest::requestWithIdentifier(identifier, content, trigger));
  }
  static Value userInfoWith(const Value& notification, const Value& trigger = Value()) {
    Value userInfo = Value::dict({{"__chimely_notification", notification}});
    userInfo.set("__chimely_trigger", trigger);
    return userInfo;
  }
};

TEST_F(ListCancel, EmptyCentreAndStoreGiveEmptyLists) {
  EXPECT_EQ(displayed(), Value::list());
  EXPECT_EQ(triggers(), Value::list());
  EXPECT_EQ(triggerIds(), Value::list());
}

TEST_F(ListCancel, TriggerListsShowEachRollingTriggerOnceUnderItsPublicId) {
  const Value daily = notification("daily");
  const Value dailyTrig = dailyTrigger();
  ASSERT_EQ(create(daily, dailyTrig), nullptr);
  ASSERT_GT(pendingOccurrencesOf("daily").size(), 1u);
  // Same identifier as the record key: reported from the record only.
  add("daily", userInfoWith(notification("daily", "Plain")), false);
  // The rolling prefix without a parsable public id is an ordinary request here.
  const Value junk = Value::dict({{"id", "junk"}});
  add("__chimely_rolling__junk", userInfoWith(junk), false);
  // Another component's request carries neither key.
  add("foreign", Value::dict({{"k", 1}}), false);
  const Value plain = notification("plain");
  const Value plainTrigger = Value::dict({{"type", 1}, {"interval", 3}, {"timeUnit", "DAYS"}});
  add("plain", userInfoWith(plain, plainTrigger), false);

  EXPECT_EQ(triggers(),
            Value::list({Value::dict({{"notification", daily}, {"trigger", dailyTrig}}),
                         Value::dict({{"notification", junk}}), Value::dict(),
                         Value::dict({{"notification", plain}, {"trigger", plainTrigger}})}));
  EXPECT_EQ(triggerIds(), Value::list({"daily", "__chimely_rolling__junk", "foreign", "plain"}));

  // The record outlives its occurrences: still listed in both, once.
  center_->removeAllPendingNotificationRequests();
  EXPECT_EQ(triggers(),
            Value::list({Value::dict({{"notification", daily}, {"trigger", dailyTrig}})}));
  EXPECT_EQ(triggerIds(), Value::list({"daily"}));
}

TEST_F(ListCancel, DisplayedListReportsPublicIdsAndReadsForeignNotificationsBack) {
  const Value daily = notification("daily");
  const Value dailyTrig = dailyTrigger(kHourMs);
  ASSERT_EQ(create(daily, dailyTrig), nullptr);
  advance(3600 + 1);
  // Dated when it fell due, not when the clock was looked at.
  const double firstDeliveryMs = static_cast<double>(dailyTrig["timestamp"].int64Value());
  // An occurrence whose stored dictionary lacks the id still reports it.
  const Value occurrenceId = ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(
      Value("weekly"), Value(nowMs() + kDayMs));
  add(occurrenceId.string(), userInfoWith(Value::dict({{"title", "Weekly"}})), true);
  add("__chimely_rolling__junk", Value::dict(), true);
  add("foreign", Value::dict({{"k", 1}}), true);

  const Value items = displayed();
  ASSERT_EQ(items.count(), 3u) << items.description();

  const Value& rolled = items.at(0);
  EXPECT_EQ(rolled["id"], Value("daily"));
  EXPECT_EQ(rolled["notification"], daily);
  EXPECT_EQ(rolled["trigger"], dailyTrig);
  EXPECT_EQ(rolled["date"].doubleValue(), firstDeliveryMs);

  EXPECT_EQ(items.at(1)["id"], Value("weekly"));
  EXPECT_EQ(items.at(1)["notification"], Value::dict({{"title", "Weekly"}, {"id", "weekly"}}));

  const Value& foreign = items.at(2);
  EXPECT_EQ(foreign["id"], Value("foreign"));
  EXPECT_EQ(foreign["notification"],
            ChimelyCoreUtil::parseUNNotificationRequest(*delivered().back()->request()));
  EXPECT_EQ(foreign["notification"]["title"], Value("Title of foreign"));
  EXPECT_FALSE(foreign.dictionary().contains(Value("trigger")));
}

struct CancelAllCase {
  std::int64_t type;
  bool removesDisplayed;
  bool removesPending;
};

class CancelAll : public ListCancel, public ::testing::WithParamInterface<CancelAllCase> {};

TEST_P(CancelAll, RemovesWhatTheTypeNames) {
  const CancelAllCase c = GetParam();
  ASSERT_EQ(create(notification("daily"), dailyTrigger()), nullptr);
  add("foreign", Value::dict(), false);
  add("shown", Value::dict(), true);
  const std::size_t pendingBefore = pending().size();

  std::atomic<bool> done{false};
  ChimelyCore::cancelAllNotifications(c.type, [&](platform::ErrorPtr error) {
    EXPECT_EQ(error, nullptr);
    done = true;
  });
  // Only the pending side waits for the rolling queue and the main queue.
  EXPECT_EQ(done.load(), !c.removesPending);
  runMainUntil([&] { return done.load(); });

  EXPECT_EQ(delivered().size(), c.removesDisplayed ? 0u : 1u);
  EXPECT_EQ(pending().size(), c.removesPending ? 0u : pendingBefore);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers().dictionary().contains(Value("daily")),
            !c.removesPending);
}

INSTANTIATE_TEST_SUITE_P(
    Types, CancelAll,
    ::testing::Values(CancelAllCase{0, true, true}, CancelAllCase{1, true, false},
                      CancelAllCase{2, false, true}, CancelAllCase{5, false, false},
                      CancelAllCase{-1, false, false}),
    [](const ::testing::TestParamInfo<CancelAllCase>& info) {
      const std::int64_t type = info.param.type;
      return type < 0 ? "TypeMinus" + std::to_string(-type) : "Type" + std::to_string(type);
    });

TEST_F(ListCancel, CancelsByIdRemoveRollingTriggers) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_EQ(create(notification(id), dailyTrigger()), nullptr);
  bool done = false;
  ChimelyCore::cancelNotification(Value("a"), ChimelyCore::NotificationTypeTrigger,
                                  [&](platform::ErrorPtr) { done = true; });
  runMainUntil([&] { return done; });
  done = false;
  ChimelyCore::cancelAllNotificationsWithIds(ChimelyCore::NotificationTypeAll, Value::list({"b"}),
                                             [&](platform::ErrorPtr) { done = true; });
  runMainUntil([&] { return done; });
  EXPECT_EQ(triggerIds(), Value::list({"c"}));
  EXPECT_TRUE(pendingOccurrencesOf("a").empty());
  EXPECT_TRUE(pendingOccurrencesOf("b").empty());
}

class RecordingDelegate : public ChimelyCoreDelegate {
 public:
  bool respondsTo(Method) const override { return true; }
  void didReceiveChimelyCoreEvent(const Value& event) override { events.push_back(event); }
  std::vector<Value> events;
};

TEST_F(ListCancel, TheCoreDelegateReceivesBufferedEvents) {
  const Value event = Value::dict({{"type", 3}, {"detail", Value::dict()}});
  ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(event);
  auto delegate = std::make_shared<RecordingDelegate>();
  ChimelyCore::setCoreDelegate(delegate);
  EXPECT_EQ(delegate->events, std::vector<Value>{event});
  ChimelyCore::setCoreDelegate(nullptr);
  EXPECT_EQ(ChimelyCoreDelegateHolder::instance()->delegate(), nullptr);
}

}  // namespace
}  // namespace calm::test
