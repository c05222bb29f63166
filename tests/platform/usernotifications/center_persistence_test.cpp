#include <gtest/gtest.h>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::Answer;
using calm::test::CenterTest;
using calm::test::kJuneFirstNoon;

TEST_F(CenterTest, EverythingSurvivesARelaunch) {
  auto image = device_.writeFile("Library/Caches/a.png", "\x89PNG\r\n\x1A\n....");
  ErrorPtr error;
  auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
      "img", Url::fileURL(image),
      Value::dict({{UNNotificationAttachmentOptionsThumbnailHiddenKey, true}}), &error);
  ASSERT_NE(attachment, nullptr);

  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setTitle("Title");
  content->setSubtitle("Sub");
  content->setBody("Body");
  content->setUserInfo(Value::dict({{"blob", Value::data({1, 2, 3})},
                                    {"when", Value::date(12.5)},
                                    {"$tricky", Value::list({1, "two", Value::null()})}}));
  content->setBadge(3);
  content->setCategoryIdentifier("cat");
  content->setLaunchImageName("launch");
  content->setInterruptionLevel(UNNotificationInterruptionLevel::TimeSensitive);
  content->setSound(UNNotificationSound::criticalSoundNamed("bell.caf", 0.25f));
  content->setThreadIdentifier("thread");
  content->setTargetContentIdentifier("target");
  content->setAttachments({attachment});
  ASSERT_EQ(add(UNNotificationRequest::requestWithIdentifier(
                "full", content,
                UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                    {.hour = 8, .weekday = 2}, true))),
            nullptr);
  ASSERT_EQ(add(request("interval", in(3600, true))), nullptr);
  ASSERT_EQ(add(request("shown", nullptr)), nullptr);
  center_->setNotificationCategories({UNNotificationCategory::categoryWithIdentifier(
      "cat",
      {UNNotificationAction::actionWithIdentifier("open", "Open",
                                                  UNNotificationActionOptionForeground),
       UNTextInputNotificationAction::actionWithIdentifier("reply", "Reply", 0, std::nullopt,
                                                           "Say")},
      {"INStartCallIntentIdentifier"}, std::nullopt, "%u more", 3)});
  Answer<ErrorPtr> badge;
  center_->setBadgeCount(7, badge.handler());
  ASSERT_EQ(badge.get(), nullptr);

  relaunch();

  auto requests = pending();
  ASSERT_EQ(requests.size(), 2u);
  const auto& stored = *requests[0]->content();
  EXPECT_EQ(requests[0]->identifier(), "full");
  EXPECT_EQ(stored.title(), "Title");
  EXPECT_EQ(stored.subtitle(), "Sub");
  EXPECT_EQ(stored.body(), "Body");
  EXPECT_EQ(stored.userInfo(), content->userInfo());
  EXPECT_TRUE(stored.userInfo()["blob"].isData());
  EXPECT_EQ(stored.badge(), 3);
  EXPECT_EQ(stored.categoryIdentifier(), "cat");
  EXPECT_EQ(stored.launchImageName(), "launch");
  EXPECT_EQ(stored.interruptionLevel(), UNNotificationInterruptionLevel::TimeSensitive);
  ASSERT_NE(stored.sound(), nullptr);
  EXPECT_EQ(*stored.sound(), *content->sound());
  EXPECT_EQ(stored.threadIdentifier(), "thread");
  EXPECT_EQ(stored.targetContentIdentifier(), "target");
  ASSERT_EQ(stored.attachments().size(), 1u);
  EXPECT_EQ(stored.attachments()[0]->identifier(), "img");
  EXPECT_EQ(stored.attachments()[0]->url(), Url::fileURL(image));
  EXPECT_EQ(stored.attachments()[0]->type(), "public.png");
  EXPECT_EQ(stored.attachments()[0]->options(), attachment->options());

  auto* calendar = dynamic_cast<const UNCalendarNotificationTrigger*>(requests[0]->trigger().get());
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->dateComponents(), (DateComponents{.hour = 8, .weekday = 2}));
  EXPECT_TRUE(calendar->repeats());
  auto* interval =
      dynamic_cast<const UNTimeIntervalNotificationTrigger*>(requests[1]->trigger().get());
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(interval->timeInterval(), 3600);

  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"shown"});
  EXPECT_EQ(center_->badgeCount(), 7);

  Answer<std::vector<UNNotificationCategoryPtr>> categories;
  center_->getNotificationCategories(categories.handler());
  auto list = categories.get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->categorySummaryFormat(), "%u more");
  EXPECT_EQ(list[0]->hiddenPreviewsBodyPlaceholder(), std::nullopt);
  EXPECT_EQ(list[0]->options(), 3u);
  EXPECT_EQ(list[0]->intentIdentifiers(), std::vector<std::string>{"INStartCallIntentIdentifier"});
  ASSERT_EQ(list[0]->actions().size(), 2u);
  EXPECT_EQ(list[0]->actions()[0]->options(), UNNotificationActionOptionForeground);
  auto* reply = dynamic_cast<const UNTextInputNotificationAction*>(list[0]->actions()[1].get());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->textInputButtonTitle(), std::nullopt);
  EXPECT_EQ(reply->textInputPlaceholder(), "Say");
}

TEST_F(CenterTest, ACalendarTriggersTimeZoneSurvivesARelaunch) {
  const DateComponents components{.year = 2030, .month = 1, .day = 2, .hour = 3, .timeZone = "UTC"};
  ASSERT_EQ(
      add(UNNotificationRequest::requestWithIdentifier(
          "pinned", std::make_shared<UNMutableNotificationContent>(),
          UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(components, false))),
      nullptr);
  relaunch();
  auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  auto* calendar = dynamic_cast<const UNCalendarNotificationTrigger*>(requests[0]->trigger().get());
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->dateComponents(), components);
}

TEST_F(CenterTest, WhatFellDueWhileNotRunningIsDeliveredAtTheNextLaunch) {
  ASSERT_EQ(add(request("soon", in(600))), nullptr);
  ASSERT_EQ(add(request("hourly", in(3600, true))), nullptr);
  ASSERT_EQ(add(request("tomorrow", in(86400))), nullptr);
  setActive(true);  // the application was active when it was last seen

  UNUserNotificationCenter::resetCurrentForTesting();  // the application stops
  center_.reset();
  clock_->advance(3 * 3600 + 1);

  // Relaunched in the background: the device catches up before the
  // application becomes active.
  setActive(false);
  center_ = UNUserNotificationCenter::currentNotificationCenter();
  deliverDue();

  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->request()->identifier(), "soon");
  EXPECT_EQ(list[0]->date(), kJuneFirstNoon + 600);
  EXPECT_EQ(list[1]->request()->identifier(), "hourly");
  EXPECT_EQ(list[1]->date(), kJuneFirstNoon + 3 * 3600);
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"hourly", "tomorrow"}));

  // Nothing is delivered twice after another relaunch.
  relaunch();
  deliverDue();
  EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(CenterTest, ACorruptStateFileIsSetAsideAndTheCentreStartsEmpty) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  device_.writeFile(std::filesystem::relative(file, device_.root()), "{ not json");

  LogCapture log;
  relaunch();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(log.countContaining("is corrupt"), 1u);
  auto names = FileManager::defaultManager().contentsOfDirectory(file.parent_path());
  ASSERT_TRUE(names);
  EXPECT_EQ(
      std::count_if(names->begin(), names->end(),
                    [](const std::string& n) { return n.find(".corrupt-") != std::string::npos; }),
      1);

  // The next change writes a good file again.
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  relaunch();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"b"});
}

// The system keeps a removal once it is asked, even if the application dies
// the moment after: the change is on disk when the call returns.
TEST_F(CenterTest, ARemovalIsOnDiskWhenTheCallReturns) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  const auto relative = std::filesystem::relative(file, device_.root());
  auto pendingOnDisk = [&] {
    std::vector<std::string> ids;
    const Value state = json::read(device_.readFile(relative));
    for (const Value& item : state["pending"].array()) {
      ids.push_back(item["request"]["identifier"].string());
    }
    return ids;
  };
  ASSERT_EQ(pendingOnDisk(), (std::vector<std::string>{"a", "b"}));

  center_->removePendingNotificationRequestsWithIdentifiers({"a"});
  EXPECT_EQ(pendingOnDisk(), std::vector<std::string>{"b"});
  center_->removeAllPendingNotificationRequests();
  EXPECT_EQ(pendingOnDisk(), std::vector<std::string>{});
}

TEST_F(CenterTest, OpeningClearsTemporaryFilesThatACrashLeftBehind) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  const auto relative = std::filesystem::relative(file, device_.root());
  device_.writeFile(relative.string() + ".tmp-Xy34Zw", "{\"version\": 1, \"pend");
  device_.writeFile(relative.string() + ".tmp-000000", "");

  relaunch();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"a"});
  auto names = FileManager::defaultManager().contentsOfDirectory(file.parent_path());
  ASSERT_TRUE(names);
  EXPECT_EQ(
      std::count_if(names->begin(), names->end(),
                    [](const std::string& n) { return n.find(".tmp-") != std::string::npos; }),
      0);
}

}  // namespace
}  // namespace platform
