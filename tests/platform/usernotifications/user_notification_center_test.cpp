/*
 * Tests the behaviour of UNUserNotificationCenter as seen through the CenterTest fixture: one
 * center per device; adding, replacing, refusing and capping pending requests; removals;
 * categories; authorization and settings; and the badge count. The calls are asynchronous, while
 * helpers such as add, pending and Answer::get return what the completion delivered, so each test
 * reads as sequential code. Time comes from the fixture's manual clock, and each refusal is
 * checked by its domain and code.
 */
#include "platform/usernotifications/user_notification_center.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "platform/foundation/environment.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::Answer;
using calm::test::CenterTest;

// The current center belongs to the current device. Creating a second TempDevice switches it, so
// the call stops returning the fixture's center.
TEST_F(CenterTest, CurrentCentreIsOnePerDevice) {
  EXPECT_EQ(UNUserNotificationCenter::currentNotificationCenter(), center_);
  calm::test::TempDevice other;
  EXPECT_NE(UNUserNotificationCenter::currentNotificationCenter(), center_);
}

// Re-adding "a" keeps a single entry, listed after "b", with the new title and the 900 s trigger.
TEST_F(CenterTest, AddingAPendingIdentifierReplacesIt) {
  ASSERT_EQ(add(request("a", in(600), "old")), nullptr);
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  ASSERT_EQ(add(request("a", in(900), "new")), nullptr);

  auto requests = pending();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->identifier(), "b");
  EXPECT_EQ(requests[1]->identifier(), "a");
  EXPECT_EQ(requests[1]->content()->title(), "new");
}

// A one-shot calendar date already past is accepted without error. It still replaces the earlier
// request named past, and it is never pending or delivered, even after the clock runs on 400 days.
TEST_F(CenterTest, ACalendarDateThatNeverComesIsAcceptedAndNeverPending) {
  ASSERT_EQ(add(request("past", in(600))), nullptr);
  // 2024-06-01 11:00 UTC, an hour before now.
  ErrorPtr error =
      add(request("past", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                              {.year = 2024, .month = 6, .day = 1, .hour = 11}, false)));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(pending().empty());  // the earlier request of that identifier is replaced too
  clock_->advance(86400 * 400);
  deliverDue();
  EXPECT_TRUE(delivered().empty());
}

// The rows mark the boundaries. A one-shot interval must be above zero: 1 is taken, while 0 and -5
// are not. A repeating one needs at least 60 seconds: 60 is taken, 59.9 is not. NaN is refused.
// Each refusal is InvalidNoDate, and its text mentions the interval.
TEST_F(CenterTest, RefusesIntervalsThatNeverFireOrRepeatTooFast) {
  struct Case {
    double interval;
    bool repeats;
    bool accepted;
  };
  const Case cases[] = {
      {0, false, false},
      {-5, false, false},
      {-5, true, false},
      {59.9, true, false},
      {60, true, true},
      {1, false, true},
      {std::numeric_limits<double>::quiet_NaN(), false, false},
  };
  for (const Case& c : cases) {
    ErrorPtr error = add(request("t", in(c.interval, c.repeats)));
    if (c.accepted) {
      EXPECT_EQ(error, nullptr) << c.interval << " repeats " << c.repeats;
      continue;
    }
    ASSERT_NE(error, nullptr) << c.interval << " repeats " << c.repeats;
    EXPECT_EQ(error->domain(), UNErrorDomain);
    EXPECT_EQ(error->code(), UNErrorCodeNotificationInvalidNoDate);
    EXPECT_NE(error->localizedDescription().find("interval"), std::string::npos);
  }
}

// The state file holds nothing these calls would refuse (request_rules.h):
// a request without an identifier, and date components no calendar has.
TEST_F(CenterTest, RefusesRequestsNoCalendarOrIdentifierCanPlace) {
  // The triggers repeat, so a date being in the past is never why a row is refused.
  auto at = [](DateComponents components) {
    return UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(components, true);
  };
  const struct {
    const char* name;
    UNNotificationRequestPtr request;
    std::int64_t code;  // 0: taken
  } cases[] = {
      {"no identifier", request("", in(600)), UNErrorCodeNotificationInvalidNoContent},
      {"month 13", request("m", at({.month = 13})), UNErrorCodeNotificationInvalidNoDate},
      {"hour 24", request("h", at({.hour = 24})), UNErrorCodeNotificationInvalidNoDate},
      {"weekday 0", request("w", at({.weekday = 0})), UNErrorCodeNotificationInvalidNoDate},
      {"February 30", request("f", at({.month = 2, .day = 30})), 0},
  };
  // February 30 is accepted with no error, like the past date above, but never becomes pending.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error = add(c.request);
    if (c.code == 0) {
      EXPECT_EQ(error, nullptr);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), UNErrorDomain);
    EXPECT_EQ(error->code(), c.code);
  }
  EXPECT_TRUE(pending().empty()) << "February 30 never comes";
}

// A refused add leaves the request already pending under that identifier untouched; a repeating
// interval of 10 s is below the 60 s minimum.
TEST_F(CenterTest, RefusalLeavesThePendingRequestOfThatIdentifierAlone) {
  ASSERT_EQ(add(request("a", in(600), "kept")), nullptr);
  ASSERT_NE(add(request("a", in(10, true))), nullptr);
  auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->content()->title(), "kept");
}

// The testing hook makes adds of one identifier fail with the given error, returned as that same
// ErrorPtr. Setting it to nullptr restores normal adds.
TEST_F(CenterTest, AddFailureHookRefusesOneIdentifier) {
  auto refusal = makeError("TestDomain", 7, "refused");
  center_->setAddFailureForIdentifierForTesting("bad", refusal);
  EXPECT_EQ(add(request("bad", in(600))), refusal);
  EXPECT_EQ(add(request("good", in(600))), nullptr);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"good"});

  center_->setAddFailureForIdentifierForTesting("bad", nullptr);
  EXPECT_EQ(add(request("bad", in(600))), nullptr);
}

// An infinite number cannot go into the state file, so the add is refused and nothing becomes
// pending.
TEST_F(CenterTest, RefusesAUserInfoThatCannotBeStored) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setUserInfo(Value::dict({{"x", std::numeric_limits<double>::infinity()}}));
  ErrorPtr error = add(UNNotificationRequest::requestWithIdentifier("x", content, in(600)));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(pending().empty());
}

// Adds 70 requests one minute apart in a shuffled order with a fixed seed, so the run repeats
// exactly. Only the 64 soonest stay, whatever order they came in.
TEST_F(CenterTest, KeepsTheSixtyFourThatFireSoonest) {
  // 70 requests firing 1..70 minutes from now, added in shuffled order.
  std::vector<int> minutes(70);
  for (int i = 0; i < 70; ++i) minutes[i] = i + 1;
  std::shuffle(minutes.begin(), minutes.end(), std::mt19937(42));
  for (int m : minutes) ASSERT_EQ(add(request("m" + std::to_string(m), in(m * 60.0))), nullptr);

  auto ids = pendingIds();
  ASSERT_EQ(ids.size(), UNUserNotificationCenter::kMaxPendingRequests);
  for (int m = 1; m <= 64; ++m) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), "m" + std::to_string(m)), ids.end()) << m;
  }

  // A later one is dropped silently; a sooner one pushes out the latest.
  EXPECT_EQ(add(request("late", in(3600 * 5))), nullptr);
  EXPECT_EQ(add(request("soon", in(30))), nullptr);
  ids = pendingIds();
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "late"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "soon"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "m64"), 0);
}

// A null trigger delivers at once, so d1 to d3 are delivered. Each removal call looks only at its
// own list: d1 given to the pending call and p1 given to the delivered call change nothing, and
// unknown identifiers are ignored.
TEST_F(CenterTest, RemovesPendingAndDeliveredByIdentifierOrAll) {
  for (const char* id : {"p1", "p2", "p3"}) ASSERT_EQ(add(request(id, in(600))), nullptr);
  for (const char* id : {"d1", "d2", "d3"}) ASSERT_EQ(add(request(id, nullptr)), nullptr);

  center_->removePendingNotificationRequestsWithIdentifiers({"p2", "unknown", "d1"});
  center_->removeDeliveredNotificationsWithIdentifiers({"d2", "p1"});
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"p1", "p3"}));
  EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"d1", "d3"}));

  center_->removeAllPendingNotificationRequests();
  center_->removeAllDeliveredNotifications();
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(delivered().empty());
}

TEST_F(CenterTest, SettingCategoriesReplacesTheWholeSet) {
  auto reply = UNTextInputNotificationAction::actionWithIdentifier(
      "reply", "Reply", UNNotificationActionOptionForeground, "Send", std::nullopt);
  center_->setNotificationCategories(
      {UNNotificationCategory::categoryWithIdentifier("old", {}, {}, 0)});
  // The second call drops old entirely, and the answer lists a before b although b was given
  // first.
  center_->setNotificationCategories(
      {UNNotificationCategory::categoryWithIdentifier(
           "b", {reply}, {"INSendMessageIntentIdentifier"}, "hidden", std::nullopt, 1),
       UNNotificationCategory::categoryWithIdentifier("a", {}, {}, 0)});

  Answer<std::vector<UNNotificationCategoryPtr>> answer;
  center_->getNotificationCategories(answer.handler());
  auto categories = answer.get();
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0]->identifier(), "a");
  EXPECT_EQ(categories[1]->identifier(), "b");
  EXPECT_EQ(categories[1]->hiddenPreviewsBodyPlaceholder(), "hidden");
  // The action comes back as the same pointer that was set.
  EXPECT_EQ(categories[1]->actions().at(0), reply);

  // An empty set clears every category.
  center_->setNotificationCategories({});
  Answer<std::vector<UNNotificationCategoryPtr>> empty;
  center_->getNotificationCategories(empty.handler());
  EXPECT_TRUE(empty.get().empty());
}

// The two arguments of the requestAuthorization completion in one value, so Answer can carry them.
struct AuthorizationResult {
  bool granted = false;
  ErrorPtr error;
};

class AuthorizationTest : public CenterTest {
 protected:
  // These tests are about asking.
  void SetUp() override {
    CenterTest::SetUp();
    // Clears any permission the fixture device starts with, so each test begins with nothing
    // asked.
    device_.forgetPermission();
  }

  // Blocks until the completion runs, then returns its two arguments as an AuthorizationResult.
  AuthorizationResult requestAuthorization(UNAuthorizationOptions options) {
    Answer<AuthorizationResult> answer;
    auto handler = answer.handler();
    center_->requestAuthorization(options, [handler](bool granted, ErrorPtr error) {
      handler({granted, std::move(error)});
    });
    return answer.get();
  }
  UNNotificationSettingsPtr settings() {
    Answer<UNNotificationSettingsPtr> answer;
    center_->getNotificationSettings(answer.handler());
    return answer.get();
  }
};

TEST_F(AuthorizationTest, TheDeviceAnswerDecidesGrantErrorAndStatus) {
  struct Case {
    UNAuthorizationAnswer answer;
    bool granted;
    bool error;
    UNAuthorizationStatus status;
  };
  const Case cases[] = {
      {UNAuthorizationAnswer::Granted, true, false, UNAuthorizationStatus::Authorized},
      {UNAuthorizationAnswer::Denied, false, false, UNAuthorizationStatus::Denied},
      {UNAuthorizationAnswer::Provisional, true, false, UNAuthorizationStatus::Provisional},
      {UNAuthorizationAnswer::Error, false, true, UNAuthorizationStatus::NotDetermined},
  };
  // Each row makes a fresh device with nothing asked and takes that device's center, so the status
  // is NotDetermined before the request whatever answer is set. An Error answer is not granted,
  // fails with NotificationsNotAllowed and leaves the status NotDetermined; Provisional counts as
  // granted.
  for (const Case& c : cases) {
    // A fresh device: nothing asked yet.
    calm::test::TempDevice device(calm::test::TempDevice::Permission::NotAsked);
    center_ = UNUserNotificationCenter::currentNotificationCenter();
    ASSERT_TRUE(setDeviceAuthorizationAnswer(c.answer));
    EXPECT_EQ(settings()->authorizationStatus, UNAuthorizationStatus::NotDetermined);

    AuthorizationResult result = requestAuthorization(UNAuthorizationOptionAlert);
    EXPECT_EQ(result.granted, c.granted) << authorizationAnswerName(c.answer);
    ASSERT_EQ(result.error != nullptr, c.error) << authorizationAnswerName(c.answer);
    if (result.error) {
      EXPECT_EQ(result.error->code(), UNErrorCodeNotificationsNotAllowed);
    }
    EXPECT_EQ(settings()->authorizationStatus, c.status) << authorizationAnswerName(c.answer);
  }
}

TEST_F(AuthorizationTest, SettingsReflectTheOptionsAskedFor) {
  // Before any request, the settings equal a default-constructed UNNotificationSettings.
  EXPECT_EQ(*settings(), UNNotificationSettings{});  // nothing asked: nothing supported

  // Asking for alert and sound enables those, plus the lock screen and the notification center.
  // Badge and critical alert stay disabled because they were not asked for.
  requestAuthorization(UNAuthorizationOptionAlert | UNAuthorizationOptionSound |
                       UNAuthorizationOptionProvidesAppNotificationSettings);
  auto s = settings();
  EXPECT_EQ(s->authorizationStatus, UNAuthorizationStatus::Authorized);
  EXPECT_EQ(s->alertSetting, UNNotificationSetting::Enabled);
  EXPECT_EQ(s->soundSetting, UNNotificationSetting::Enabled);
  EXPECT_EQ(s->badgeSetting, UNNotificationSetting::Disabled);
  EXPECT_EQ(s->criticalAlertSetting, UNNotificationSetting::Disabled);
  EXPECT_EQ(s->lockScreenSetting, UNNotificationSetting::Enabled);
  EXPECT_EQ(s->notificationCenterSetting, UNNotificationSetting::Enabled);
  EXPECT_EQ(s->alertStyle, UNAlertStyle::Banner);
  EXPECT_TRUE(s->providesAppNotificationSettings);

  // A later request adds to what was asked.
  requestAuthorization(UNAuthorizationOptionBadge);
  // Options add up: badge is now on and alert is still on.
  EXPECT_EQ(settings()->badgeSetting, UNNotificationSetting::Enabled);
  EXPECT_EQ(settings()->alertSetting, UNNotificationSetting::Enabled);
}

TEST_F(AuthorizationTest, StatusFollowsTheDeviceOnceAsked) {
  requestAuthorization(UNAuthorizationOptionAlert);
  // The user switches notifications off in the system's settings, as `sim
  // permission denied` does from another process.
  ASSERT_TRUE(setDeviceAuthorizationAnswer(UNAuthorizationAnswer::Denied));
  // Once the device answer is Denied, the status and the settings of each kind follow it without a
  // new request.
  auto s = settings();
  EXPECT_EQ(s->authorizationStatus, UNAuthorizationStatus::Denied);
  EXPECT_EQ(s->alertSetting, UNNotificationSetting::Disabled);
  EXPECT_EQ(s->notificationCenterSetting, UNNotificationSetting::Disabled);

  // An error answer keeps what was last decided.
  ASSERT_TRUE(setDeviceAuthorizationAnswer(UNAuthorizationAnswer::Provisional));
  requestAuthorization(UNAuthorizationOptionAlert);
  ASSERT_TRUE(setDeviceAuthorizationAnswer(UNAuthorizationAnswer::Error));
  // After a request answered with Provisional, an Error answer leaves that status in place.
  EXPECT_EQ(settings()->authorizationStatus, UNAuthorizationStatus::Provisional);
}

TEST_F(CenterTest, BadgeCountIsACallOfIOS16) {
  struct Case {
    const char* version;
    bool supported;
  };
  // The rows run in order. 15.7 is below 16.0, so the call fails with
  // UNFeatureUnsupportedErrorCode, its text names 16.0, and the count stays 0. 16.0 and 17.2 both
  // store 5.
  for (const Case& c : {Case{"15.7", false}, Case{"16.0", true}, Case{"17.2", true}}) {
    environment::setSystemVersion(c.version);
    EXPECT_EQ(UNUserNotificationCenter::supportsBadgeCount(), c.supported) << c.version;
    Answer<ErrorPtr> answer;
    center_->setBadgeCount(c.supported ? 5 : 9, answer.handler());
    ErrorPtr error = answer.get();
    if (c.supported) {
      EXPECT_EQ(error, nullptr) << c.version;
      EXPECT_EQ(center_->badgeCount(), 5);
    } else {
      ASSERT_NE(error, nullptr) << c.version;
      EXPECT_EQ(error->code(), UNFeatureUnsupportedErrorCode);
      EXPECT_NE(error->localizedDescription().find("16.0"), std::string::npos);
      EXPECT_EQ(center_->badgeCount(), 0);
    }
  }

  // Runs under the version the last row left. -3 is refused with BadgeInputInvalid and the count
  // keeps its 5.
  Answer<ErrorPtr> negative;
  center_->setBadgeCount(-3, negative.handler());
  ErrorPtr error = negative.get();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), UNErrorCodeBadgeInputInvalid);
  EXPECT_EQ(center_->badgeCount(), 5);

  Answer<ErrorPtr> clear;
  // Zero is a valid count and clears the badge.
  center_->setBadgeCount(0, clear.handler());
  EXPECT_EQ(clear.get(), nullptr);
  EXPECT_EQ(center_->badgeCount(), 0);
}

}  // namespace
}  // namespace platform
