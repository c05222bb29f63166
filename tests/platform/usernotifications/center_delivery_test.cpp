/*
 * Tests how UNUserNotificationCenter delivers requests. It covers ordering by due date,
 * presentation through the delegate in the foreground, and immediate and push triggers. It also
 * covers repeating and calendar triggers across missed time and daylight saving, the effect of
 * permission on what is shown, badges, and responses. The CenterTest fixture supplies center_, a
 * settable clock_, and helpers to add requests, deliver what is due and list pending and delivered
 * requests. setActive switches between foreground and background. RecordingDelegate answers every
 * presentation with fixed options and keeps what it saw under a mutex, so the test thread can read
 * it while callbacks run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/device_settings.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::Answer;
using calm::test::CenterTest;
using calm::test::kJuneFirstNoon;
using Selector = UNUserNotificationCenterDelegate::Selector;

// Answers every presentation with fixed options and records what it saw.
class RecordingDelegate : public UNUserNotificationCenterDelegate {
 public:
  explicit RecordingDelegate(UNNotificationPresentationOptions options) : options_(options) {}

  bool respondsTo(Selector selector) const override {
    // Claims every selector except OpenSettingsForNotification.
    return selector != Selector::OpenSettingsForNotification;
  }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>&, const UNNotificationPtr& notification,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      presented_.push_back(notification->request()->identifier());
    }
    // The completion is called after the lock is released.
    done(options_);
  }
  void didReceiveNotificationResponse(const std::shared_ptr<UNUserNotificationCenter>&,
                                      const UNNotificationResponsePtr& response,
                                      std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      responses_.push_back(response);
    }
    done();
  }

  std::vector<std::string> presented() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers never hold the lock while they inspect the list.
    return presented_;
  }
  std::vector<UNNotificationResponsePtr> responses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
  }

 private:
  const UNNotificationPresentationOptions options_;
  // Mutable so the const accessors can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> presented_;
  std::vector<UNNotificationResponsePtr> responses_;
};

TEST_F(CenterTest, InTheBackgroundDueRequestsGoStraightToTheListInDateOrder) {
  // In the background the delegate is never asked, even though its options would list the
  // notification.
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  ASSERT_EQ(add(request("third", in(300))), nullptr);
  ASSERT_EQ(add(request("first", in(100))), nullptr);
  ASSERT_EQ(add(request("later", in(900))), nullptr);
  ASSERT_EQ(add(request("second", in(200))), nullptr);

  // After 300 s the requests due at 100, 200 and 300 are due, and the one at 900 stays pending;
  // they are listed by due date, not by the order they were added.
  clock_->advance(300);
  deliverDue();

  auto list = delivered();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->request()->identifier(), "first");
  // The date is the scheduled time, kJuneFirstNoon + 100, not the moment deliverDue ran.
  EXPECT_EQ(list[0]->date(), kJuneFirstNoon + 100);
  EXPECT_EQ(list[1]->request()->identifier(), "second");
  EXPECT_EQ(list[2]->request()->identifier(), "third");
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"later"});
  EXPECT_TRUE(delegate->presented().empty());
}

TEST_F(CenterTest, InTheForegroundTheDelegateDecidesWhetherItIsListed) {
  struct Case {
    UNNotificationPresentationOptions options;
    bool listed;
  };
  // Sound or badge alone do not list a notification; List, Banner or Alert each do.
  const Case cases[] = {
      {UNNotificationPresentationOptionNone, false},
      {UNNotificationPresentationOptionSound | UNNotificationPresentationOptionBadge, false},
      {UNNotificationPresentationOptionList, true},
      {UNNotificationPresentationOptionBanner, true},
      {UNNotificationPresentationOptionAlert, true},
  };
  setActive(true);
  for (const Case& c : cases) {
    auto delegate = std::make_shared<RecordingDelegate>(c.options);
    center_->setDelegate(delegate);
    // Clearing between cases makes the count reflect only the current case.
    center_->removeAllDeliveredNotifications();
    ASSERT_EQ(add(request("r", in(60))), nullptr);
    clock_->advance(60);
    deliverDue();

    EXPECT_EQ(delegate->presented(), std::vector<std::string>{"r"}) << c.options;
    EXPECT_EQ(deliveredIds().size(), c.listed ? 1u : 0u) << c.options;
    // Whether or not it is listed, the request leaves the pending set.
    EXPECT_TRUE(pending().empty()) << c.options;
  }
}

TEST_F(CenterTest, ADelegateThatWentAwayIsNotCalledAndNothingIsShown) {
  setActive(true);
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  // The center does not keep the delegate alive: once the last reference here is dropped,
  // delegate() answers null.
  delegate.reset();
  EXPECT_EQ(center_->delegate(), nullptr);

  ASSERT_EQ(add(request("r", in(60))), nullptr);
  clock_->advance(60);
  deliverDue();
  // In the foreground, with no delegate to ask, nothing is listed, but the request still leaves
  // the pending set.
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(pending().empty());
}

TEST_F(CenterTest, ADelegateThatDoesNotAnswerPresentationShowsNothing) {
  setActive(true);
  // A base delegate answers no selector, so a foreground delivery is never listed.
  auto silent = std::make_shared<UNUserNotificationCenterDelegate>();
  center_->setDelegate(silent);
  ASSERT_EQ(add(request("r", nullptr)), nullptr);
  deliverDue();
  EXPECT_TRUE(delivered().empty());
}

// Shown only once it is stored: a request the disk refused was never shown.
TEST_F(CenterTest, InTheForegroundARequestShownAtOnceIsPresentedOnceStored) {
  setActive(true);
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  // Writes under the device's system path fail with ENOSPC until the error is set back to 0.
  setWriteFailureForTesting(device_.path("system"), ENOSPC);
  EXPECT_NE(add(request("refused", nullptr)), nullptr);
  setWriteFailureForTesting(device_.path("system"), 0);
  ASSERT_EQ(add(request("stored", nullptr)), nullptr);
  deliverDue();
  // The refused request never reaches the delegate; only the stored one is presented.
  EXPECT_EQ(delegate->presented(), std::vector<std::string>{"stored"});
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"stored"});
}

TEST_F(CenterTest, RequestsWithoutTriggerOrWithPushTriggerAreDeliveredAtOnce) {
  ASSERT_EQ(add(request("now", nullptr)), nullptr);
  // A push trigger is delivered at once, like a request with no trigger.
  ASSERT_EQ(add(request("push", UNPushNotificationTrigger::trigger())), nullptr);
  EXPECT_TRUE(pending().empty());
  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  // An immediate delivery is dated at the clock's current time.
  EXPECT_EQ(list[0]->date(), kJuneFirstNoon);
}

TEST_F(CenterTest, ARedeliveredIdentifierReplacesTheListedOne) {
  ASSERT_EQ(add(request("same", nullptr, "one")), nullptr);
  ASSERT_EQ(add(request("other", nullptr)), nullptr);
  // Adding "same" again replaces its entry instead of adding one: two entries remain, and the
  // later one carries the new title.
  ASSERT_EQ(add(request("same", nullptr, "two")), nullptr);
  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->request()->content()->title(), "two");
}

TEST_F(CenterTest, RepeatingIntervalMovesOnByItsInterval) {
  ASSERT_EQ(add(request("tick", in(120, true))), nullptr);
  // At 119 s the first occurrence, due at 120 s, is one second away.
  clock_->advance(119);
  deliverDue();
  EXPECT_TRUE(delivered().empty());

  // Time is now 119 + 1 + 240 + 30 = 390 s, so the occurrences at 120, 240 and 360 are all due.
  clock_->advance(1 + 2 * 120 + 30);  // three occurrences due: shown once, the latest
  setActive(true);
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  deliverDue();
  EXPECT_EQ(delegate->presented().size(), 1u);
  auto list = delivered();
  ASSERT_EQ(list.size(), 1u);
  // The single entry is dated at the latest occurrence, 360 s.
  EXPECT_EQ(list[0]->date(), kJuneFirstNoon + 360);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"tick"});
  Answer<std::vector<std::pair<std::string, double>>> dates;
  center_->getPendingFireDates(dates.handler());
  // The next occurrence after 390 s is 480 s, one interval after the one shown.
  EXPECT_EQ(dates.get().at(0).second, kJuneFirstNoon + 480);
}

TEST_F(CenterTest, ADailyCalendarTriggerKeepsItsWallClockAcrossDaylightSaving) {
  // Calendar components are matched in New York local time, so the fixed UTC instants below fall
  // at 07:30 there.
  environment::setTimeZone("America/New_York");
  struct Case {
    double start;
    std::vector<double> fires;  // 07:30 local on three days around a change
  };
  // Between successive fires the gap is 82800 s (23 h) across the spring change and 90000 s (25 h)
  // across the autumn one, then 86400 s.
  const Case cases[] = {
      // Clocks go forward on 2024-03-10: 12:30 UTC, then 11:30 UTC.
      {1709917200, {1709987400, 1710070200, 1710156600}},
      // Clocks go back on 2024-11-03: 11:30 UTC, then 12:30 UTC.
      {1730476800, {1730547000, 1730637000, 1730723400}},
  };
  for (const Case& c : cases) {
    // Each case gets a new TempDevice and a center fetched after it, so only this case's daily
    // request is pending at the end.
    calm::test::TempDevice device;
    center_ = UNUserNotificationCenter::currentNotificationCenter();
    clock_->set(c.start);
    ASSERT_EQ(add(request("daily", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                                       {.hour = 7, .minute = 30}, true))),
              nullptr);
    for (double fire : c.fires) {
      // One second early, nothing new may appear.
      clock_->set(fire - 1);
      deliverDue();
      auto before = delivered();
      clock_->set(fire);
      deliverDue();
      auto after = delivered();
      // Each fire replaces the listed entry, so there is only ever one.
      ASSERT_EQ(after.size(), 1u) << fire;
      EXPECT_EQ(after[0]->date(), fire);
      // Anything listed before the fire must be an earlier day's occurrence, not this one shown
      // early.
      EXPECT_TRUE(before.empty() || before[0]->date() < fire - 1) << fire;
    }
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"daily"});
  }
}

TEST_F(CenterTest, AnImmediateDeliveryNeverTakesAPendingPlace) {
  std::vector<std::string> waiting;
  // 64 requests, each due an hour or more from now, fill the pending set.
  for (int i = 0; i < 64; ++i) {
    waiting.push_back("later-" + std::to_string(i));
    ASSERT_EQ(add(request(waiting.back(), in(3600 + i))), nullptr);
  }
  ASSERT_EQ(add(request("now", nullptr)), nullptr);
  ASSERT_EQ(add(request("push", UNPushNotificationTrigger::trigger())), nullptr);
  // Delivering two requests at once leaves all 64 pending requests in place.
  EXPECT_EQ(pendingIds(), waiting);
  EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"now", "push"}));
}

TEST_F(CenterTest, AfterMissedOccurrencesARequestShowsOnceWithItsLatest) {
  // The device was off: a daily 07:00 reminder missed 100 days, an hourly one
  // ten years; each shows once, with its latest occurrence, and waits for the
  // first after now.
  ASSERT_EQ(add(request("daily", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                                     {.hour = 7, .minute = 0}, true))),
            nullptr);
  ASSERT_EQ(add(request("hourly", UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                                      {.minute = 15}, true))),
            nullptr);
  constexpr double kDay = 86400;
  const double now = kJuneFirstNoon + 3652 * kDay + 1800;  // 12:30
  clock_->set(now);
  deliverDue();
  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->request()->identifier(), "daily");
  EXPECT_EQ(list[0]->date(), now - 1800 - 5 * 3600);  // 07:00 today
  EXPECT_EQ(list[1]->request()->identifier(), "hourly");
  EXPECT_EQ(list[1]->date(), now - 900);  // 12:15
  Answer<std::vector<std::pair<std::string, double>>> dates;
  center_->getPendingFireDates(dates.handler());
  // The next daily fire is 07:00 tomorrow; the next hourly one is 13:15, which is 2700 s after
  // 12:30.
  EXPECT_EQ(dates.get(), (std::vector<std::pair<std::string, double>>{
                             {"daily", now - 1800 - 5 * 3600 + kDay}, {"hourly", now + 2700}}));
}

TEST_F(CenterTest, WhatIsShownFollowsThePermission) {
  struct Case {
    const char* name;
    std::optional<UNAuthorizationAnswer> answer;  // nullopt: never asked
    UNAuthorizationOptions options;
    bool listed;
    bool badged;
  };
  // Every option needed to list, badge and sound.
  constexpr UNAuthorizationOptions kAll =
      UNAuthorizationOptionAlert | UNAuthorizationOptionBadge | UNAuthorizationOptionSound;
  // Provisional lists but never badges; granted with Badge lists and badges; granted with Alert
  // alone lists only.
  const Case cases[] = {
      {"never asked", std::nullopt, kAll, false, false},
      {"denied", UNAuthorizationAnswer::Denied, kAll, false, false},
      {"provisional", UNAuthorizationAnswer::Provisional, kAll, true, false},
      {"granted", UNAuthorizationAnswer::Granted, kAll, true, true},
      {"granted without badges", UNAuthorizationAnswer::Granted, UNAuthorizationOptionAlert, true,
       false},
  };
  for (const Case& c : cases) {
    for (bool active : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (active ? " in the foreground" : " in the background"));
      calm::test::TempDevice device;
      // The answer is preset on the new device before the center is fetched; nullopt stands for a
      // device that was never asked.
      ASSERT_TRUE(presetDeviceAuthorization(device.root(), c.answer, c.options));
      center_ = UNUserNotificationCenter::currentNotificationCenter();
      setActive(active);
      auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList |
                                                          UNNotificationPresentationOptionBadge);
      center_->setDelegate(delegate);
      auto content = std::make_shared<UNMutableNotificationContent>();
      content->setTitle("Badged");
      content->setBadge(3);
      ASSERT_EQ(add(UNNotificationRequest::requestWithIdentifier("now", content, nullptr)),
                nullptr);
      ASSERT_EQ(add(request("soon", in(60))), nullptr);
      ASSERT_EQ(add(request("later", in(3600))), nullptr);
      clock_->advance(60);
      deliverDue();
      // Requests are taken whatever the permission, and wait their turn.
      EXPECT_EQ(pendingIds(), std::vector<std::string>{"later"});
      EXPECT_EQ(deliveredIds(),
                c.listed ? (std::vector<std::string>{"now", "soon"}) : std::vector<std::string>{});
      // The content's badge of 3 reaches the center only when badges are allowed.
      EXPECT_EQ(center_->badgeCount(), c.badged ? 3 : 0);
      // The delegate is asked only in the foreground and only when listing is allowed, once each
      // for "now" and "soon".
      EXPECT_EQ(delegate->presented().size(), active && c.listed ? 2u : 0u);
      // The clock is reset because this iteration moved it 60 s.
      clock_->set(kJuneFirstNoon);
    }
  }
}

TEST_F(CenterTest, AContentBadgeBecomesTheBadgeOnDelivery) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setBadge(4);
  ASSERT_EQ(add(UNNotificationRequest::requestWithIdentifier("b", content, nullptr)), nullptr);
  // In the background, the content's badge becomes the center's badge on delivery.
  EXPECT_EQ(center_->badgeCount(), 4);

  // In the foreground only when the delegate asks for the badge.
  setActive(true);
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  // The same content object, now with badge 9, is added under a new identifier.
  content->setBadge(9);
  ASSERT_EQ(add(UNNotificationRequest::requestWithIdentifier("c", content, nullptr)), nullptr);
  deliverDue();
  // The delegate asked only for List, so the foreground delivery leaves the badge at 4.
  EXPECT_EQ(center_->badgeCount(), 4);
}

TEST_F(CenterTest, AResponseReachesTheDelegateAndTakesTheNotificationOffTheList) {
  auto delegate = std::make_shared<RecordingDelegate>(UNNotificationPresentationOptionList);
  center_->setDelegate(delegate);
  ASSERT_EQ(add(request("a", nullptr)), nullptr);
  ASSERT_EQ(add(request("b", nullptr)), nullptr);
  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);

  dispatch::Semaphore done;
  center_->deliverResponse(
      std::make_shared<UNTextInputNotificationResponse>(list[0], "reply", "on my way"),
      [done](ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        done.signal();
      });
  // The response is answered through the completion; the wait is bounded by kAnswerTimeout.
  ASSERT_TRUE(done.wait(calm::test::kAnswerTimeout));

  auto responses = delegate->responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]->actionIdentifier(), "reply");
  auto* text = dynamic_cast<const UNTextInputNotificationResponse*>(responses[0].get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->userText(), "on my way");
  // The notification that was answered leaves the delivered list; "b" stays.
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"b"});
}

TEST_F(CenterTest, AResponseWithoutADelegateStillCompletes) {
  ASSERT_EQ(add(request("a", nullptr)), nullptr);
  dispatch::Semaphore done;
  // A dismiss response with no delegate still completes and still takes the notification off the
  // list.
  center_->deliverResponse(std::make_shared<UNNotificationResponse>(
                               delivered().at(0), UNNotificationDismissActionIdentifier),
                           [done](ErrorPtr) { done.signal(); });
  EXPECT_TRUE(done.wait(calm::test::kAnswerTimeout));
  EXPECT_TRUE(delivered().empty());
}

}  // namespace
}  // namespace platform
