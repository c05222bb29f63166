/*
 * Drives the notification-centre delegate through the fixture's fake centre and checks what it
 * does with presentations, responses, settings requests and re-chains. Module notifications are
 * answered by the delegate itself and turned into events. Foreign ones go to the displaced
 * original delegate when its capability bits say it answers, or fall back to a default. Tests
 * install a fake delegate with setDelegate and then call rechainUserNotificationCenterDelegate,
 * because the original delegate and its bits are taken at a re-chain. The fixture helpers present,
 * respond, events and settleTopUps carry every call and observation.
 */
#include "notifications/observers/center_delegate.h"

#include <gtest/gtest.h>

#include "notifications/core/events.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_requests.h"
#include "platform/foundation/log.h"
#include "tests/notifications/observers/observer_fixture.h"

namespace calm::test {
namespace {

using platform::UNNotificationDefaultActionIdentifier;
using platform::UNNotificationDismissActionIdentifier;
using platform::Value;
using Selector = platform::UNUserNotificationCenterDelegate::Selector;
using Self = ChimelyCoreUNUserNotificationCenter;

// Every selector the delegate can forward; a fake answering all of them sets every capability bit,
// which reads back as 7 further down.
const std::set<Selector> kAllSelectors = {Selector::WillPresentNotification,
                                          Selector::DidReceiveNotificationResponse,
                                          Selector::OpenSettingsForNotification};

class CenterDelegate : public ObserverFixture {};

// Wraps the flags as the module's ios.foregroundPresentationOptions so each case only spells out
// the flags dictionary.
Value withOptions(Value options) {
  return Value::dict(
      {{"id", "n1"},
       {"ios", Value::dict({{"foregroundPresentationOptions", std::move(options)}})}});
}

TEST_F(CenterDelegate, ForegroundOptionsOfModuleNotifications) {
  struct Case {
    const char* name;
    Value n;
    platform::UNNotificationPresentationOptions expected;
  };
  // A missing or wrongly typed ios or options entry gives 0. List alone gives 8, and sound 1 with
  // banner 0.5 gives 18 because both numbers are truthy. Alert on its own gives 24, the same as
  // banner and list together; an explicit true banner replaces that expansion, while a false list
  // does not. Null and strings never count as true.
  const Case cases[] = {
      {"no ios", Value::dict({{"id", "n1"}}), 0},
      {"no options", Value::dict({{"id", "n1"}, {"ios", Value::dict()}}), 0},
      {"ios not a dictionary", Value::dict({{"id", "n1"}, {"ios", "alert"}}), 0},
      {"options not a dictionary", withOptions(Value::list({"alert"})), 0},
      {"alert alone", withOptions(Value::dict({{"alert", true}})), 24},
      {"alert with banner", withOptions(Value::dict({{"alert", true}, {"banner", true}})), 16},
      {"list alone", withOptions(Value::dict({{"list", true}})), 8},
      {"all four",
       withOptions(
           Value::dict({{"badge", true}, {"sound", true}, {"banner", true}, {"list", true}})),
       27},
      {"numbers count as flags", withOptions(Value::dict({{"sound", 1}, {"banner", 0.5}})), 18},
      {"false list keeps alert", withOptions(Value::dict({{"alert", 1}, {"list", false}})), 24},
      {"null and strings read false",
       withOptions(Value::dict({{"badge", Value::null()}, {"sound", "true"}, {"alert", "yes"}})),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before present so the check below proves exactly one delivered event per
    // notification, including those whose options read as 0.
    const size_t before = events().size();
    EXPECT_EQ(present(moduleNotification(c.n)), c.expected);
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), ChimelyCore::eventBody(ChimelyCore::EventDelivered,
                                                      Value::dict({{"notification", c.n}})));
  }
}

TEST_F(CenterDelegate, ForeignPresentationGoesToOriginalDelegateOrShowsEverything) {
  const auto foreign = notificationWith("other", Value::dict({{"k", "v"}}));
  // With no original delegate a foreign notification is shown with the all-four mask 27.
  EXPECT_EQ(present(foreign), 27u);

  auto deaf = std::make_shared<OtherCenterDelegate>(std::set<Selector>{});
  center_->setDelegate(deaf);
  delegate_->rechainUserNotificationCenterDelegate();
  // A delegate that answers no selector is skipped: the same mask, and it is never called.
  EXPECT_EQ(present(foreign), 27u);
  EXPECT_EQ(deaf->presentations, 0);

  // It calls the handler twice; the system's handler hears the first call only.
  auto other = std::make_shared<OtherCenterDelegate>(kAllSelectors, /*handlerCalls=*/2);
  center_->setDelegate(other);
  delegate_->rechainUserNotificationCenterDelegate();
  int calls = 0;
  delegate_->willPresentNotification(center_, foreign,
                                     [&](platform::UNNotificationPresentationOptions options) {
                                       ++calls;
                                       EXPECT_EQ(options, other->options);
                                     });
  EXPECT_EQ(other->presentations, 1);
  EXPECT_EQ(calls, 1);
  // A forwarded presentation of a foreign notification records no event.
  EXPECT_TRUE(events().empty());
}

TEST_F(CenterDelegate, RechainKeepsOnlyTheLastDisplacedDelegate) {
  // An empty centre: installed, nothing to forward to.
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(center_->delegate(), delegate_);
  EXPECT_EQ(delegate_->originalDelegate(), nullptr);
  // Without an original delegate every capability bit is clear.
  EXPECT_EQ(Self::originalDelegateRespondsTo(), 0);

  auto first =
      std::make_shared<OtherCenterDelegate>(std::set<Selector>{Selector::WillPresentNotification});
  center_->setDelegate(first);
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(center_->delegate(), delegate_);
  EXPECT_EQ(delegate_->originalDelegate(), first);
  // The bits mirror the selectors the displaced delegate answered at the moment of the re-chain.
  EXPECT_EQ(Self::originalDelegateRespondsTo(), Self::RespondsToWillPresent);

  // Already the delegate: the answers are asked again, nothing else changes.
  first->setAnswers({Selector::OpenSettingsForNotification});
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(delegate_->originalDelegate(), first);
  EXPECT_EQ(Self::originalDelegateRespondsTo(), Self::RespondsToOpenSettings);

  auto second = std::make_shared<OtherCenterDelegate>(kAllSelectors);
  center_->setDelegate(second);
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(delegate_->originalDelegate(), second);
  // Answering all three selectors of kAllSelectors gives 7.
  EXPECT_EQ(Self::originalDelegateRespondsTo(), 7);
  // first was displaced by second, so nothing in the delegate keeps it alive and dropping the
  // test's reference expires it.
  const std::weak_ptr<OtherCenterDelegate> firstWeak = first;
  first.reset();
  EXPECT_TRUE(firstWeak.expired());

  // Held weakly: once it is gone the bits clear at the next re-chain.
  second.reset();
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(delegate_->originalDelegate(), nullptr);
  EXPECT_EQ(Self::originalDelegateRespondsTo(), 0);
}

TEST_F(CenterDelegate, PressesBecomeEventsAndTheInitialNotification) {
  struct Case {
    const char* name;
    std::string action;
    std::optional<std::string> text;
    ChimelyCore::EventType type;
    Value detail;
  };
  const Value n = Value::dict({{"id", "n1"}, {"title", "Hello"}});
  // The default action becomes a pressed event with press id default; any other identifier becomes
  // an action press under that id, and a reply text is added as input. In every case the stored
  // initial notification equals the event detail and the opened id is the notification's id.
  const Case cases[] = {
      {"default action", UNNotificationDefaultActionIdentifier, std::nullopt,
       ChimelyCore::EventPressed,
       Value::dict({{"notification", n}, {"pressAction", Value::dict({{"id", "default"}})}})},
      {"category action", "snooze", std::nullopt, ChimelyCore::EventActionPressed,
       Value::dict({{"notification", n}, {"pressAction", Value::dict({{"id", "snooze"}})}})},
      {"text reply", "reply", std::string("on my way"), ChimelyCore::EventActionPressed,
       Value::dict({{"notification", n},
                    {"pressAction", Value::dict({{"id", "reply"}})},
                    {"input", "on my way"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(respond(moduleNotification(n), c.action, c.text), 1);
    EXPECT_EQ(events().back(), ChimelyCore::eventBody(c.type, c.detail));
    EXPECT_EQ(delegate_->initialNotification(), c.detail);
    EXPECT_EQ(delegate_->notificationOpenedAppID(), Value("n1"));
  }
}

TEST_F(CenterDelegate, DismissSetsOpenedIdButKeepsInitialNotification) {
  const Value earlier = Value::dict({{"notification", Value::dict({{"id", "old"}})}});
  // An earlier initial notification is seeded to show that a dismiss leaves it in place.
  delegate_->setInitialNotification(earlier);
  const Value n = Value::dict({{"id", "n2"}});
  // A dismiss reports a dismissed event with no pressAction, yet still records n2 as the opened
  // id.
  EXPECT_EQ(respond(moduleNotification(n), UNNotificationDismissActionIdentifier), 1);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], ChimelyCore::eventBody(ChimelyCore::EventDismissed,
                                                Value::dict({{"notification", n}})));
  EXPECT_EQ(delegate_->notificationOpenedAppID(), Value("n2"));
  EXPECT_EQ(delegate_->initialNotification(), earlier);
}

TEST_F(CenterDelegate, ForeignResponses) {
  const auto foreign =
      notificationWith("remote-1", Value::dict({{"aps", Value::dict()}, {"orderId", 7}}));
  // A stale opened id shows that a foreign response clears it rather than leaving it.
  delegate_->setNotificationOpenedAppID("stale");

  // Parsed and reported, but it opened none of the module's notifications.
  EXPECT_EQ(respond(foreign, UNNotificationDefaultActionIdentifier), 1);
  ASSERT_EQ(events().size(), 1u);
  const Value& detail = events()[0]["detail"];
  EXPECT_EQ(events()[0]["type"], Value(ChimelyCore::EventPressed));
  EXPECT_EQ(detail["notification"]["id"], Value("remote-1"));
  // The aps key is dropped from the reported data while orderId survives.
  EXPECT_EQ(detail["notification"]["data"], Value::dict({{"orderId", 7}}));
  EXPECT_EQ(delegate_->initialNotification(), detail);
  EXPECT_FALSE(delegate_->notificationOpenedAppID());

  // Without remote handling the handler only completes.
  delegate_->setShouldHandleRemoteNotifications(false);
  EXPECT_EQ(respond(foreign, UNNotificationDefaultActionIdentifier), 1);
  EXPECT_EQ(events().size(), 1u);

  // An original delegate that takes responses gets them, whatever the setting;
  // its second call of the handler goes nowhere.
  for (bool handleRemote : {false, true}) {
    SCOPED_TRACE(handleRemote);
    delegate_->setShouldHandleRemoteNotifications(handleRemote);
    auto other = std::make_shared<OtherCenterDelegate>(kAllSelectors, /*handlerCalls=*/2);
    center_->setDelegate(other);
    delegate_->rechainUserNotificationCenterDelegate();
    // Still 1 although other calls its handler twice: only the first call reaches the system's
    // completion handler.
    EXPECT_EQ(respond(foreign, UNNotificationDefaultActionIdentifier), 1);
    EXPECT_EQ(other->responses, 1);
    EXPECT_EQ(events().size(), 1u);
  }
}

TEST_F(CenterDelegate, ModuleResponsesAreNotForwarded) {
  auto other = std::make_shared<OtherCenterDelegate>(kAllSelectors);
  center_->setDelegate(other);
  delegate_->rechainUserNotificationCenterDelegate();
  // Even with an original delegate that answers everything, module notifications stay with this
  // delegate: both calls produce events and other sees neither.
  EXPECT_EQ(respond(moduleNotification(Value::dict({{"id", "n1"}})), "open"), 1);
  // 0 because this module payload carries no presentation options.
  EXPECT_EQ(present(moduleNotification(Value::dict({{"id", "n1"}}))), 0u);
  EXPECT_EQ(other->responses, 0);
  EXPECT_EQ(other->presentations, 0);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(CenterDelegate, InitialNotificationIsAnsweredOnceAfterLaunch) {
  int answers = 0;
  Value answered = Value("unset");
  const auto request = [&] {
    delegate_->setInitialNotificationBlock([&](platform::ErrorPtr error, Value result) {
      EXPECT_EQ(error, nullptr);
      ++answers;
      answered = std::move(result);
    });
    delegate_->getInitialNotification();
  };
  EXPECT_EQ(respond(moduleNotification(Value::dict({{"id", "n1"}})),
                    UNNotificationDefaultActionIdentifier),
            1);
  const Value detail = delegate_->initialNotification();

  request();  // Still launching: it waits.
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(delegate_->initialNotificationBlock());

  // Once gathering is marked done, a fresh get answers the waiting block with the stored detail,
  // then clears the block and the stored notification but keeps the opened id.
  delegate_->markInitialNotificationGathered();
  delegate_->getInitialNotification();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answered, detail);
  EXPECT_FALSE(delegate_->initialNotificationBlock());
  EXPECT_FALSE(delegate_->initialNotification());
  EXPECT_EQ(delegate_->notificationOpenedAppID(), Value("n1"));

  // A later request finds nothing stored and is answered at once with a falsy value.
  request();
  EXPECT_EQ(answers, 2);
  EXPECT_FALSE(answered);
}

TEST_F(CenterDelegate, ForeignPressLeavesInitialNotificationUnanswered) {
  // Gathering is already done, so a get would answer at once if anything deliverable were stored.
  delegate_->markInitialNotificationGathered();
  EXPECT_EQ(
      respond(notificationWith("foreign", Value::dict()), UNNotificationDefaultActionIdentifier),
      1);
  const Value stored = delegate_->initialNotification();
  ASSERT_TRUE(stored);

  Value answered = Value("unset");
  delegate_->setInitialNotificationBlock(
      [&](platform::ErrorPtr, Value result) { answered = std::move(result); });
  delegate_->getInitialNotification();
  // The stored detail came from a foreign press, so answered ends falsy and that detail stays
  // stored.
  EXPECT_FALSE(answered);
  EXPECT_EQ(delegate_->initialNotification(), stored);
}

TEST_F(CenterDelegate, OpenSettingsOnlyReachesAnOriginalDelegateThatAnswers) {
  const auto notification = notificationWith("x", Value::dict());
  delegate_->openSettingsForNotification(center_, notification);  // Nobody to tell.

  auto deaf = std::make_shared<OtherCenterDelegate>(std::set<Selector>{
      Selector::WillPresentNotification, Selector::DidReceiveNotificationResponse});
  center_->setDelegate(deaf);
  delegate_->rechainUserNotificationCenterDelegate();
  // deaf answers the other two selectors but not settings, so it is not called.
  delegate_->openSettingsForNotification(center_, notification);
  EXPECT_EQ(deaf->settingsOpened, 0);

  auto other = std::make_shared<OtherCenterDelegate>(kAllSelectors);
  center_->setDelegate(other);
  delegate_->rechainUserNotificationCenterDelegate();
  // Forwarded even with a null notification.
  delegate_->openSettingsForNotification(center_, nullptr);
  EXPECT_EQ(other->settingsOpened, 1);
}

TEST_F(CenterDelegate, RecognisesRollingRequests) {
  // repeatFrequency is what makes this trigger rolling; the one-shot case below is the same
  // trigger without it.
  const Value rollingTrigger =
      Value::dict({{"type", 0}, {"timestamp", nowMs() + kHourMs}, {"repeatFrequency", 1}});
  // An internal id derived from a public id and timestamp is recognised from the identifier alone,
  // with empty user info.
  const Value internalId = ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(
      Value("daily"), Value(nowMs() + kHourMs));
  struct Case {
    const char* name;
    std::string identifier;
    Value userInfo;
    bool rolling;
  };
  const Case cases[] = {
      {"internal identifier", internalId.string(), Value::dict(), true},
      {"rolling trigger in user info", "daily",
       Value::dict({{ChimelyCore::kTriggerUserInfoKey, rollingTrigger}}), true},
      {"one-shot trigger", "once",
       Value::dict({{ChimelyCore::kTriggerUserInfoKey,
                     Value::dict({{"type", 0}, {"timestamp", nowMs() + kHourMs}})}}),
       false},
      {"interval trigger", "every",
       Value::dict({{ChimelyCore::kTriggerUserInfoKey,
                     Value::dict({{"type", 1}, {"interval", 5}, {"timeUnit", "MINUTES"}})}}),
       false},
      {"plain", "plain", Value::dict(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Self::isRollingTimestampNotificationRequest(
                  notificationWith(c.identifier, c.userInfo)->request()),
              c.rolling);
  }
  EXPECT_FALSE(Self::isRollingTimestampNotificationRequest(nullptr));
}

TEST_F(CenterDelegate, RollingPresentationsAndResponsesTopUpAndLogFailures) {
  // The stored record for daily is made to fail its top-up, so every attempted top-up shows up as
  // one log line.
  storeRecordWhoseTopUpFails("daily");
  const Value n = Value::dict({{"id", "daily"}});
  const Value rollingTrigger =
      Value::dict({{"type", 0}, {"timestamp", nowMs() + kHourMs}, {"repeatFrequency", 1}});
  const auto rolling = notificationWith(
      "daily-request", Value::dict({{ChimelyCore::kNotificationUserInfoKey, n},
                                    {ChimelyCore::kTriggerUserInfoKey, rollingTrigger}}));
  platform::LogCapture log;
  // Each failure is logged as this prefix, then what started the top-up, then the error
  // description.
  const std::string prefix = "ChimelyCore: Failed to top up rolling timestamp triggers after ";

  present(moduleNotification(n));  // Not a rolling request: no top-up.
  // The log is read after settleTopUps so that a top-up started by the preceding call has had its
  // chance to log.
  settleTopUps();
  EXPECT_EQ(log.countContaining(prefix), 0u);

  present(rolling);
  settleTopUps();
  ASSERT_EQ(log.countContaining(prefix), 1u);
  // Built from an error with the same domain, code and message, so the logged description must
  // match exactly.
  const std::string refusal =
      platform::makeError("UNErrorDomain", 1400, "Refused for the test")->description();
  EXPECT_TRUE(log.contains(prefix + "foreground delivery: " + refusal)) << log.lines().back();

  // Dismiss and custom actions both top up, tagged as a notification response.
  for (const char* action : {UNNotificationDismissActionIdentifier, "snooze"}) {
    SCOPED_TRACE(action);
    log.clear();
    respond(rolling, action);
    settleTopUps();
    EXPECT_TRUE(log.contains(prefix + "notification response: " + refusal));
  }
}

}  // namespace
}  // namespace calm::test
