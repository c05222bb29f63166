/*
 * Tests the core's list calls (displayed notifications, triggers, trigger ids) and its cancel
 * calls against the simulated notification centre and rolling-trigger record store that
 * RollingFixture provides. ListCancel turns each asynchronous list call into a plain return value
 * by pumping the main loop until the completion has run. It also adds ordinary pending or
 * delivered requests next to the rolling ones. The cancel tests are parameterised by notification
 * type and by entry point. The full-disk cases make preference writes fail, check that a failed
 * cancel changes nothing, then check that a later successful cancel survives a defaults reload and
 * a top-up.
 */
#include "notifications/core/list_cancel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>

#include "notifications/core/notification_parsing.h"
#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

// Adds synchronous list helpers and a request builder to RollingFixture; every test in this file
// shares the centre, clock and record store it inherits.
class ListCancel : public RollingFixture {
 protected:
  // The lists answer on the centre's thread.
  static Value list(void (*operation)(ChimelyCore::ListCompletion)) {
    // The completion holds State through a shared_ptr, so if it runs after list has returned, it
    // still writes into live memory rather than into a dead stack frame.
    struct State {
      std::mutex mutex;
      // Atomic because runMainUntil polls it without the mutex while the completion sets it on the
      // centre's thread.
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
    // The predicate captures by reference, which is fine because it never outlives this call;
    // state itself is shared with the completion.
    runMainUntil([&] { return state->done.load(); });
    // Taking the lock orders these reads after the completion's writes of error and items.
    std::lock_guard lock(state->mutex);
    // A non-null error fails the test, but items are still returned, so the caller's own
    // comparison also runs and reports.
    EXPECT_EQ(state->error, nullptr);
    return state->items;
  }
  static Value displayed() { return list(ChimelyCore::getDisplayedNotifications); }
  static Value triggers() { return list(ChimelyCore::getTriggerNotifications); }
  static Value triggerIds() { return list(ChimelyCore::getTriggerNotificationIds); }

  // A request with `userInfo`: delivered at once, or pending for a year.
  void add(const std::string& identifier, const Value& userInfo, bool deliverNow) {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    // The title carries the identifier so that the displayed test can read "Title of foreign"
    // back.
    content->setTitle("Title of " + identifier);
    content->setUserInfo(userInfo);
    platform::UNNotificationTriggerPtr trigger;
    if (!deliverNow) {
      // 365 days of 86400 seconds each, not repeating, so the request stays pending for the whole
      // test.
      trigger = platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(365 * 86400.0,
                                                                                     false);
    }
    addPending(
        platform::UNNotificationRequest::requestWithIdentifier(identifier, content, trigger));
  }
  // Builds the userInfo the core puts on its own requests: the notification under
  // "__chimely_notification" and the trigger under "__chimely_trigger".
  static Value userInfoWith(const Value& notification, const Value& trigger = Value()) {
    Value userInfo = Value::dict({{"__chimely_notification", notification}});
    userInfo.set("__chimely_trigger", trigger);
    return userInfo;
  }
};

// With no centre requests and no records, each list completes with an empty list and no error.
TEST_F(ListCancel, EmptyCentreAndStoreGiveEmptyLists) {
  EXPECT_EQ(displayed(), Value::list());
  EXPECT_EQ(triggers(), Value::list());
  EXPECT_EQ(triggerIds(), Value::list());
}

// Expected result: the "daily" record comes first with its notification and trigger. The junk
// request shows only its notification, because its userInfo trigger is left default. "foreign"
// gives an empty dictionary, since it carries neither key, and "plain" gives both.
TEST_F(ListCancel, TriggerListsShowEachRollingTriggerOnceUnderItsPublicId) {
  const Value daily = notification("daily");
  const Value dailyTrig = dailyTrigger();
  ASSERT_EQ(create(daily, dailyTrig), nullptr);
  // Proves there are several occurrences, so the single "daily" entry in the lists below shows
  // they are collapsed into one.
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

  // The expected order is the record followed by the ordinary requests in the order they were
  // added.
  EXPECT_EQ(triggers(),
            Value::list({Value::dict({{"notification", daily}, {"trigger", dailyTrig}}),
                         Value::dict({{"notification", junk}}), Value::dict(),
                         Value::dict({{"notification", plain}, {"trigger", plainTrigger}})}));
  // Every request id appears exactly once, including "foreign", whose trigger entry is empty.
  EXPECT_EQ(triggerIds(), Value::list({"daily", "__chimely_rolling__junk", "foreign", "plain"}));

  // The record outlives its occurrences: still listed in both, once.
  center_->removeAllPendingNotificationRequests();
  // The three ordinary requests were pending and are now gone, so only the record-backed entry is
  // left.
  EXPECT_EQ(triggers(),
            Value::list({Value::dict({{"notification", daily}, {"trigger", dailyTrig}})}));
  EXPECT_EQ(triggerIds(), Value::list({"daily"}));
}

TEST_F(ListCancel, DisplayedListReportsPublicIdsAndReadsForeignNotificationsBack) {
  const Value daily = notification("daily");
  const Value dailyTrig = dailyTrigger(kHourMs);
  ASSERT_EQ(create(daily, dailyTrig), nullptr);
  // Moves the clock one second past an hour so the first occurrence of "daily" has been delivered.
  advance(3600 + 1);
  // Dated when it fell due, not when the clock was looked at.
  const double firstDeliveryMs = static_cast<double>(dailyTrig["timestamp"].int64Value());
  // An occurrence whose stored dictionary lacks the id still reports it.
  const Value occurrenceId = ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(
      Value("weekly"), Value(nowMs() + kDayMs));
  // Delivered at once; its stored notification has only a title, and the list is expected to add
  // "id": "weekly".
  add(occurrenceId.string(), userInfoWith(Value::dict({{"title", "Weekly"}})), true);
  add("__chimely_rolling__junk", Value::dict(), true);
  add("foreign", Value::dict({{"k", 1}}), true);

  const Value items = displayed();
  // Three items: "daily", "weekly" and "foreign". The junk request, which has an empty userInfo,
  // is not reported at all.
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
  // A foreign notification is parsed from its own request; it was added last, so it is the last
  // delivered one.
  EXPECT_EQ(foreign["notification"],
            ChimelyCoreUtil::parseUNNotificationRequest(*delivered().back()->request()));
  EXPECT_EQ(foreign["notification"]["title"], Value("Title of foreign"));
  // Notifications without core userInfo get no "trigger" key at all, not even an empty one.
  EXPECT_FALSE(foreign.dictionary().contains(Value("trigger")));
}

// A type passed to cancelAllNotifications and which sides of the centre it is expected to clear.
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
  // Counts the "daily" occurrences plus "foreign"; "shown" is delivered, not pending.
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
  // The "daily" record is removed only together with the pending side.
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
      // Test names may hold only letters, digits and underscores, so -1 becomes "TypeMinus1".
      return type < 0 ? "TypeMinus" + std::to_string(-type) : "Type" + std::to_string(type);
    });

// Covers a single-id cancel with the trigger type and a list cancel with the all type; only "c"
// should remain.
TEST_F(ListCancel, CancelsByIdRemoveRollingTriggers) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_EQ(create(notification(id), dailyTrigger()), nullptr);
  bool done = false;
  ChimelyCore::cancelNotification(Value("a"), ChimelyCore::NotificationTypeTrigger,
                                  [&](platform::ErrorPtr) { done = true; });
  // The error is ignored here; only the completion firing matters before the next step.
  runMainUntil([&] { return done; });
  done = false;
  ChimelyCore::cancelAllNotificationsWithIds(ChimelyCore::NotificationTypeAll, Value::list({"b"}),
                                             [&](platform::ErrorPtr) { done = true; });
  runMainUntil([&] { return done; });
  EXPECT_EQ(triggerIds(), Value::list({"c"}));
  EXPECT_TRUE(pendingOccurrencesOf("a").empty());
  EXPECT_TRUE(pendingOccurrencesOf("b").empty());
}

// The defaults' disk is full; the centre's is not.
struct FullDiskCancelCase {
  const char* name;
  std::function<void(ChimelyCore::Completion)> cancel;
  std::vector<std::string> cancelled;  // the rolling triggers it ends
};
// Lets gtest print a case by its name instead of dumping the raw bytes of its std::function.
void PrintTo(const FullDiskCancelCase& c, std::ostream* os) { *os << c.name; }

class CancelOnAFullDisk : public ListCancel,
                          public ::testing::WithParamInterface<FullDiskCancelCase> {
 protected:
  // Clears the forced write failure before the base teardown, so no later write in this or the
  // next test fails.
  void TearDown() override {
    platform::setWriteFailureForTesting(preferences(), 0);
    ListCancel::TearDown();
  }
  // The user defaults live under this directory of the test device, so failing writes here fills
  // only the defaults' disk.
  std::filesystem::path preferences() const { return device_.path("Library/Preferences"); }
  std::vector<std::string> deliveredIds() const {
    std::vector<std::string> ids;
    for (const auto& n : delivered()) ids.push_back(n->request()->identifier());
    return ids;
  }
};

TEST_P(CancelOnAFullDisk, RejectsAndChangesNothingThenSucceedsOnceThereIsRoom) {
  const FullDiskCancelCase& c = GetParam();
  ASSERT_EQ(create(notification("a"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("b"), dailyTrigger()), nullptr);
  add("plain", Value::dict(), false);
  // Both records now have a delivered first occurrence, which a cancel of type 0 would otherwise
  // remove.
  advance(3600);  // the first occurrences of both are shown
  const std::vector<std::string> pendingBefore = pendingIds();
  const std::vector<std::string> deliveredBefore = deliveredIds();
  ASSERT_EQ(deliveredBefore.size(), 2u);
  const Value recordsBefore = ChimelyCoreUtil::getRollingTimestampTriggers();

  platform::setWriteFailureForTesting(preferences(), ENOSPC);
  // Returns the error the cancel's completion reports.
  const platform::ErrorPtr error = runToCompletion(c.cancel);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::file_error::kDomain);
  EXPECT_EQ(error->code(), platform::file_error::kWriteOutOfSpace);
  // Neither the centre nor the in-memory records changed, so nothing was removed ahead of the
  // failed write.
  EXPECT_EQ(pendingIds(), pendingBefore);
  EXPECT_EQ(deliveredIds(), deliveredBefore);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers(), recordsBefore);
  platform::UserDefaults::resetStandardForTesting();  // as a relaunch reads the file
  // The file on disk also still holds the old records.
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers(), recordsBefore);

  platform::setWriteFailureForTesting(preferences(), 0);
  // The same call succeeds once writes no longer fail.
  ASSERT_EQ(runToCompletion(c.cancel), nullptr);
  // A top-up after a relaunch does not bring back what was cancelled.
  platform::UserDefaults::resetStandardForTesting();
  // The top-up reads records afresh from disk, so a cancelled id would come back here only if its
  // removal had not been stored.
  ASSERT_EQ(topUp(), nullptr);
  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  for (const char* id : {"a", "b"}) {
    // An id not in the cancelled list must keep both its record and its pending occurrences.
    const bool cancelled = std::count(c.cancelled.begin(), c.cancelled.end(), id) > 0;
    EXPECT_EQ(records[id].isNil(), cancelled) << id;
    EXPECT_EQ(pendingOccurrencesOf(id).empty(), cancelled) << id;
  }
}

// Each entry point is run with type 0 and type 2; the trigger-only type must also persist the
// record removal.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, CancelOnAFullDisk,
    ::testing::Values(
        FullDiskCancelCase{"CancelNotification",
                           [](auto done) { ChimelyCore::cancelNotification("a", 0, done); },
                           {"a"}},
        FullDiskCancelCase{"CancelTriggerNotification",
                           [](auto done) { ChimelyCore::cancelNotification("a", 2, done); },
                           {"a"}},
        FullDiskCancelCase{"CancelAllNotificationsWithIds",
                           [](auto done) {
                             ChimelyCore::cancelAllNotificationsWithIds(0, Value::list({"a", "b"}),
                                                                        done);
                           },
                           {"a", "b"}},
        FullDiskCancelCase{"CancelTriggerNotificationsWithIds",
                           [](auto done) {
                             ChimelyCore::cancelAllNotificationsWithIds(2, Value::list({"b"}), done);
                           },
                           {"b"}},
        FullDiskCancelCase{"CancelAllNotifications",
                           [](auto done) { ChimelyCore::cancelAllNotifications(0, done); },
                           {"a", "b"}},
        FullDiskCancelCase{"CancelTriggerNotifications",
                           [](auto done) { ChimelyCore::cancelAllNotifications(2, done); },
                           {"a", "b"}}),
    [](const ::testing::TestParamInfo<FullDiskCancelCase>& info) { return info.param.name; });

// A delegate that claims to respond to every method and keeps each event it receives, in order.
class RecordingDelegate : public ChimelyCoreDelegate {
 public:
  bool respondsTo(Method) const override { return true; }
  void didReceiveChimelyCoreEvent(const Value& event) override { events.push_back(event); }
  std::vector<Value> events;
};

// An event sent to the holder before any delegate is set reaches the delegate as soon as
// setCoreDelegate attaches it.
TEST_F(ListCancel, TheCoreDelegateReceivesBufferedEvents) {
  const Value event = Value::dict({{"type", 3}, {"detail", Value::dict()}});
  ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(event);
  auto delegate = std::make_shared<RecordingDelegate>();
  ChimelyCore::setCoreDelegate(delegate);
  EXPECT_EQ(delegate->events, std::vector<Value>{event});
  ChimelyCore::setCoreDelegate(nullptr);
  // Setting nullptr detaches the delegate from the holder.
  EXPECT_EQ(ChimelyCoreDelegateHolder::instance()->delegate(), nullptr);
}

}  // namespace
}  // namespace calm::test
