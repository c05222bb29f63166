/*
 * Drives showing and scheduling of notifications end to end against the simulated notification
 * centre that RollingFixture provides. Each helper wraps one ChimelyCore call in run, which waits
 * on the main loop for the completion and records the error together with how many events the
 * delegate holder had queued at that moment. Tests compare the queued events with bodies built by
 * eventOf, and compare the centre's delivered and pending requests with the ids they used. Before
 * each test the application state is set to Background, and after it the injected disk write
 * failure is cleared, so state set by one test does not reach the next.
 */
#include "notifications/core/show_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "notifications/core/application_object.h"
#include "notifications/core/events.h"
#include "notifications/core/record_store.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/intents/intent_settings.h"
#include "platform/uikit/application.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::UIApplicationState;
using platform::Value;

class ShowSchedule : public RollingFixture {
 protected:
  // What one call reported; error is null when the call succeeded.
  struct Outcome {
    platform::ErrorPtr error;
    // Events the holder had when the completion ran.
    std::size_t eventsAtCompletion = 0;
  };

  // Background is the default, and in that state a displayed notification raises a delivered
  // event; tests that need another state set it themselves.
  void SetUp() override {
    RollingFixture::SetUp();
    setState(UIApplicationState::Background);
  }
  void TearDown() override {
    // Setting the failure back to 0 undoes the ENOSPC that the refusal test injects under the
    // system directory, so neither the fixture's teardown nor a later test has its writes fail.
    platform::setWriteFailureForTesting(device_.path("system"), 0);
    RollingFixture::TearDown();
  }

  static void setState(UIApplicationState state) {
    platform::UIApplication::sharedApplication()->setApplicationState(state);
  }

  // Completions come on the centre's thread or the main queue; the main queue
  // is drained afterwards so an event queued behind the completion has run.
  Outcome run(const std::function<void(ChimelyCore::Completion)>& operation) {
    // The completion shares this state through a shared_ptr, so it stays alive whichever thread
    // runs the completion. The mutex orders the completion's writes before the read below, and
    // done is atomic because the wait loop polls it without taking the lock.
    struct State {
      std::mutex mutex;
      std::atomic<bool> done{false};
      Outcome outcome;
    };
    auto state = std::make_shared<State>();
    // The event count is taken inside the completion, so it shows whether the event was queued
    // before the completion ran or only after it.
    operation([state](platform::ErrorPtr error) {
      std::lock_guard lock(state->mutex);
      state->outcome.error = std::move(error);
      state->outcome.eventsAtCompletion =
          ChimelyCoreDelegateHolder::instance()->pendingEvents().size();
      state->done = true;
    });
    runMainUntil([&] { return state->done.load(); }, std::chrono::seconds(20));
    drainMain();
    std::lock_guard lock(state->mutex);
    return state->outcome;
  }
  Outcome display(const Value& notification) {
    return run([&](ChimelyCore::Completion done) {
      ChimelyCore::displayNotification(notification, std::move(done));
    });
  }
  Outcome schedule(const Value& notification, const Value& trigger) {
    return run([&](ChimelyCore::Completion done) {
      ChimelyCore::createTriggerNotification(notification, trigger, std::move(done));
    });
  }

  static platform::Array events() { return ChimelyCoreDelegateHolder::instance()->pendingEvents(); }
  static void clearEvents() { ChimelyCoreDelegateHolder::instance()->setPendingEvents({}); }

  // The event's detail carries the notification as given, except that remote is forced to false.
  // The argument is taken by value, so the caller's dictionary keeps its own remote flag.
  static Value detailOf(Value notification) {
    notification.set("remote", false);
    return notification;
  }
  // Builds the exact body the core is expected to queue, so a whole-value comparison with events()
  // checks type and detail together.
  static Value eventOf(ChimelyCore::EventType type, const Value& notification) {
    return ChimelyCore::eventBody(type, Value::dict({{"notification", detailOf(notification)}}));
  }

  // Identifiers of the centre's delivered notifications in the order delivered() gives them; the
  // tests look at the last one.
  std::vector<std::string> deliveredIds() const {
    std::vector<std::string> ids;
    for (const auto& notification : delivered())
      ids.push_back(notification->request()->identifier());
    return ids;
  }
};

TEST_F(ShowSchedule, DisplayReportsDeliveryUnlessTheApplicationIsActive) {
  const struct {
    UIApplicationState state;
    bool delivers;
  } cases[] = {{UIApplicationState::Active, false},
               {UIApplicationState::Inactive, true},
               {UIApplicationState::Background, true}};
  // Events are cleared for each case so the count covers only that case's display, and each id
  // carries the state's name so every case adds a distinct request.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toString(c.state));
    clearEvents();
    setState(c.state);
    const Value shown = notification(std::string("now-") + platform::toString(c.state));
    EXPECT_EQ(display(shown).error, nullptr);
    const auto ids = deliveredIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), shown["id"].string());
    // The centre delivers the notification in all three states, but only Inactive and Background
    // queue exactly one delivered event; Active queues none.
    if (c.delivers) {
      ASSERT_EQ(events().size(), 1u);
      EXPECT_EQ(events()[0], eventOf(ChimelyCore::EventDelivered, shown));
    } else {
      EXPECT_TRUE(events().empty());
    }
  }
}

TEST_F(ShowSchedule, EventsSayNotRemoteButTheRequestKeepsTheCallersDictionary) {
  // The caller marks the notification remote and adds data. The event must still say remote false,
  // while the request's userInfo keeps the caller's dictionary unchanged, with remote true and
  // data included.
  Value shown = notification("pushed-looking");
  shown.set("remote", true);
  shown.set("data", Value::dict({{"k", "v"}}));
  ASSERT_EQ(display(shown).error, nullptr);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["detail"]["notification"]["remote"], Value(false));
  const auto list = delivered();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->request()->content()->userInfo()["__chimely_notification"], shown);
}

// The centre's refusal, its own or the disk's, passes through unchanged, and
// nothing was shown, scheduled or announced.
TEST_F(ShowSchedule, TheCentresRefusalPassesThroughWithoutAnEvent) {
  // In the disk-full case the error's description is expected to contain this state file path.
  const std::string stateFile =
      platform::UNUserNotificationCenter::stateFile(device_.root()).string();
  const struct {
    const char* name;
    std::function<void()> refuse;
    const char* domain;
    std::int64_t code;
    std::string said;
  } refusals[] = {
      {"the centre says no",
       [&] {
         // Only the id "refused" fails, and both operations below use that id.
         center_->setAddFailureForIdentifierForTesting(
             "refused", platform::makeError("UNErrorDomain", 1401, "The centre said no"));
       },
       "UNErrorDomain", 1401, "The centre said no"},
      {"the disk is full",
       [&] {
         // The centre's own refusal is cleared first, so this case gets as far as the disk write
         // and fails there with ENOSPC.
         center_->setAddFailureForIdentifierForTesting("refused", nullptr);
         platform::setWriteFailureForTesting(device_.path("system"), ENOSPC);
       },
       platform::file_error::kDomain, platform::file_error::kWriteOutOfSpace, stateFile},
  };
  const struct {
    const char* name;
    std::function<Outcome()> operation;
  } operations[] = {
      {"display", [&] { return display(notification("refused")); }},
      {"schedule",
       [&] {
         return schedule(notification("refused"),
                         Value::dict({{"type", 1}, {"interval", 2}, {"timeUnit", "HOURS"}}));
       }},
  };
  // Refusals form the outer loop: the second refusal is set up only after both operations have run
  // under the first.
  for (const auto& refusal : refusals) {
    refusal.refuse();
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " when " + refusal.name);
      const Outcome outcome = op.operation();
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain(), refusal.domain);
      EXPECT_EQ(outcome.error->code(), refusal.code);
      EXPECT_NE(outcome.error->localizedDescription().find(refusal.said), std::string::npos)
          << outcome.error->localizedDescription();
      // A refused call queues no event. The checks after the loop show that nothing reached
      // delivered or pending under either refusal.
      EXPECT_TRUE(events().empty());
    }
  }
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(pending().empty());
}

// An empty id would name a request that can never be listed or cancelled by
// id. The refusal comes before the content is built: a communication
// notification donates nothing.
TEST_F(ShowSchedule, ANotificationWithoutANonEmptyStringIdIsRefusedBeforeItsContent) {
  const Value interval = Value::dict({{"type", 1}, {"interval", 2}, {"timeUnit", "HOURS"}});
  // The donation count is reset so the final check counts only this test. The communicationInfo
  // sender below would lead to a donation if the content were ever built.
  platform::resetIntentSettingsForTesting();
  // Three ways to lack a non-empty string id: a Value() with nothing in it, the number 42 and the
  // empty string. Each is set onto an otherwise complete notification.
  for (const Value& id : {Value(), Value(42), Value("")}) {
    SCOPED_TRACE(id.description());
    Value bad = Value::dict(
        {{"title", "Bad id"},
         {"ios", Value::dict({{"communicationInfo",
                               Value::dict({{"sender", Value::dict({{"id", "ann"}})}})}})}});
    bad.set("id", id);
    // Both calls run while the braced list is built, display first, and the loop checks their
    // outcomes only afterwards.
    for (const Outcome& outcome : {display(bad), schedule(bad, interval)}) {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain(), "app.chimely.core");
      EXPECT_EQ(outcome.error->code(), 1);
      // Every case fails the same way: domain app.chimely.core, code 1 and the shared message.
      EXPECT_EQ(outcome.error->localizedDescription(), ChimelyCore::kRequiresStringIdMessage);
    }
  }
  EXPECT_EQ(platform::donationRequestCountForTesting(), 0u);
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ShowSchedule, OtherTriggersBecomeOneSystemRequestUnderTheId) {
  // A one-off timestamp (repeatFrequency -1) and an interval trigger are not rolled. Each becomes
  // a single pending request named by the notification id, with the trigger dictionary stored in
  // its userInfo.
  const struct {
    const char* name;
    Value trigger;
  } cases[] = {
      {"once",
       Value::dict({{"type", 0}, {"timestamp", nowMs() + kHourMs}, {"repeatFrequency", -1}})},
      {"interval", Value::dict({{"type", 1}, {"interval", 2}, {"timeUnit", "HOURS"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearEvents();
    const Value scheduled = notification(c.name);
    const Outcome outcome = schedule(scheduled, c.trigger);
    EXPECT_EQ(outcome.error, nullptr);
    // The event is raised before the completion runs.
    EXPECT_EQ(outcome.eventsAtCompletion, 1u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], eventOf(ChimelyCore::EventTriggerCreated, scheduled));
    const auto requests = pending();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()->identifier(), c.name);
    EXPECT_NE(requests.back()->trigger(), nullptr);
    EXPECT_EQ(requests.back()->content()->userInfo()["__chimely_trigger"], c.trigger);
  }
  // Both requests stay pending in the order they were scheduled, and neither left a rolling
  // record.
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"once", "interval"}));
  EXPECT_TRUE(ChimelyCoreUtil::getRollingTimestampTriggers().dictionary().empty());
}

TEST_F(ShowSchedule, RepeatingTimestampTriggersRoll) {
  // dailyTrigger is the fixture's repeating timestamp. It is expanded into several occurrences,
  // and every pending request belongs to daily. It produces one trigger-created event and a
  // rolling record that keeps the notification as given.
  const Value daily = notification("daily");
  EXPECT_EQ(schedule(daily, dailyTrigger()).error, nullptr);
  EXPECT_EQ(pendingOccurrencesOf("daily").size(), pending().size());
  EXPECT_GT(pending().size(), 1u);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], eventOf(ChimelyCore::EventTriggerCreated, daily));
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()["daily"]["notification"], daily);
}

// The centre keeps only the 64 requests that fire soonest. Plain requests
// scheduled while the rolling windows fill the budget, all at once, each
// take a place from the windows before they are added, so none is pushed
// out and no rolling occurrence either.
TEST_F(ShowSchedule, PlainRequestsBesideFullRollingWindowsAllStayPending) {
  // The two daily windows take 60 places between them, four short of the centre's 64.
  ASSERT_EQ(schedule(notification("A"), dailyTrigger()).error, nullptr);
  ASSERT_EQ(schedule(notification("B"), dailyTrigger()).error, nullptr);
  ASSERT_EQ(pending().size(), 60u);

  constexpr int kPlain = 6;
  std::atomic<int> succeeded{0};
  std::atomic<int> completed{0};
  // All six calls are started without waiting, so they overlap. The counters are atomic because
  // the completions may run on the centre's thread.
  for (int i = 0; i < kPlain; ++i) {
    // Later than the windows' last occurrences: the first to go if too many.
    const Value trigger = Value::dict({{"type", 1}, {"interval", 60 + i}, {"timeUnit", "DAYS"}});
    ChimelyCore::createTriggerNotification(notification("plain-" + std::to_string(i)), trigger,
                                           [&](platform::ErrorPtr error) {
                                             if (!error) ++succeeded;
                                             ++completed;
                                           });
  }
  ASSERT_TRUE(runMainUntil([&] { return completed.load() == kPlain; }, std::chrono::seconds(20)));
  EXPECT_EQ(succeeded.load(), kPlain);

  const std::vector<std::string> ids = pendingIds();
  // Each plain request is pending exactly once.
  for (int i = 0; i < kPlain; ++i) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "plain-" + std::to_string(i)), 1) << i;
  }
  EXPECT_LE(ids.size(), 64u);
  // After the six plain requests, each window holds 27 occurrences, 60 in all with the plain ones.
  // Each record's scheduledIds lists 27 ids as well, so the records and the centre agree.
  EXPECT_EQ(pendingOccurrencesOf("A").size(), 27u);
  EXPECT_EQ(pendingOccurrencesOf("B").size(), 27u);
  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  EXPECT_EQ(records["A"]["scheduledIds"].count(), 27u);
  EXPECT_EQ(records["B"]["scheduledIds"].count(), 27u);
}

TEST_F(ShowSchedule, AnUnreadableTriggerSchedulesNothingAndSucceeds) {
  // The cases are an unknown type, a time unit the reader does not accept, and a repeatFrequency
  // outside its known values. Each one still completes without an error.
  const Value unreadable[] = {
      Value::dict({{"type", 2}, {"timestamp", nowMs() + kHourMs}}),
      Value::dict({{"type", 1}, {"interval", 2}, {"timeUnit", "WEEKS"}}),
      Value::dict({{"type", 0}, {"timestamp", nowMs() + kHourMs}, {"repeatFrequency", 7}}),
  };
  for (const Value& trigger : unreadable) {
    SCOPED_TRACE(trigger.description());
    EXPECT_EQ(schedule(notification("never"), trigger).error, nullptr);
  }
  // Nothing reached the centre and no event was queued for any of them.
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ShowSchedule, TheApplicationObjectIsLookedUpOnceByName) {
  // chimelyUIApplication returns the process's shared application here, and the same pointer on a
  // second call.
  const auto first = ChimelyCoreUtil::chimelyUIApplication();
  EXPECT_EQ(first, platform::UIApplication::sharedApplication());
  EXPECT_EQ(ChimelyCoreUtil::chimelyUIApplication(), first);
}

}  // namespace
}  // namespace calm::test
