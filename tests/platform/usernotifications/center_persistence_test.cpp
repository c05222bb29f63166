/*
 * Tests that the notification centre's state comes back whole after a relaunch, and that
 * deliveries missed while it was stopped are made up for once. Most tests write a state file under
 * the device root by hand, relaunch, and compare what the centre then reports. A file that cannot
 * be parsed is set aside whole and the centre starts empty. Entries that do not decode are left
 * out, and the file is copied aside as a ".corrupt-" file before the first write that drops them.
 * Other tests cover files that cannot be read at all, the settings file, the version 1 format,
 * long strings stored once, removals that are on disk when the call returns, leftover temporary
 * files, and queued changes joined into one durable write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/state_json.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::Answer;
using calm::test::CenterTest;
using calm::test::kJuneFirstNoon;
namespace fs = std::filesystem;

// Counts set-aside copies by the ".corrupt-" marker in their names. Tests compare a count before
// and after, or clear the directory first, so copies left by an earlier loop case do not disturb
// the result.
std::size_t corruptFilesIn(const fs::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // The comparison yields 0 or 1, which is added directly to the count.
    count += entry.path().filename().string().find(".corrupt-") != std::string::npos;
  }
  return count;
}

// Sets every content field, a calendar trigger, an interval trigger, a request with no trigger, a
// category with both kinds of action, and the badge. After a relaunch it checks that each one is
// read back from disk.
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
  // The "$tricky" key begins with "$", like the tags the state file uses for its own values, such
  // as "$string" and "$data". Comparing the whole userInfo shows such a key is not read back as a
  // tag.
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
  // With no trigger the request is shown at once, so after the relaunch it is found among the
  // delivered notifications, not the pending ones.
  ASSERT_EQ(add(request("shown", nullptr)), nullptr);
  center_->setNotificationCategories({UNNotificationCategory::categoryWithIdentifier(
      "cat",
      {UNNotificationAction::actionWithIdentifier("open", "Open",
                                                  UNNotificationActionOptionForeground),
       UNTextInputNotificationAction::actionWithIdentifier("reply", "Reply", 0, std::nullopt,
                                                           "Say")},
      {"INStartCallIntentIdentifier"}, std::nullopt, "%u more", 3)});
  Answer<ErrorPtr> badge;
  // The application badge, 7, is kept apart from the content's badge of 3, and both are checked
  // after the relaunch.
  center_->setBadgeCount(7, badge.handler());
  ASSERT_EQ(badge.get(), nullptr);

  relaunch();

  auto requests = pending();
  // Two requests, not three: "shown" has no trigger and was delivered. "full" comes first, in the
  // order the requests were added.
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
  // The test never sets a type on the attachment, yet "public.png" is still expected after the
  // relaunch.
  EXPECT_EQ(stored.attachments()[0]->type(), "public.png");
  EXPECT_EQ(stored.attachments()[0]->options(), attachment->options());

  // The dynamic_cast checks that the trigger comes back as the same subclass, not only with the
  // same fields.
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
  // Passed as nullopt when the category was made, and it must stay nullopt, not become an empty
  // string, after the round trip.
  EXPECT_EQ(list[0]->hiddenPreviewsBodyPlaceholder(), std::nullopt);
  EXPECT_EQ(list[0]->options(), 3u);
  EXPECT_EQ(list[0]->intentIdentifiers(), std::vector<std::string>{"INStartCallIntentIdentifier"});
  ASSERT_EQ(list[0]->actions().size(), 2u);
  EXPECT_EQ(list[0]->actions()[0]->options(), UNNotificationActionOptionForeground);
  auto* reply = dynamic_cast<const UNTextInputNotificationAction*>(list[0]->actions()[1].get());
  ASSERT_NE(reply, nullptr);
  // The button title was also given as nullopt, while the placeholder "Say" was set. The check
  // shows the two optionals are stored independently.
  EXPECT_EQ(reply->textInputButtonTitle(), std::nullopt);
  EXPECT_EQ(reply->textInputPlaceholder(), "Say");
}

TEST_F(CenterTest, ACalendarTriggersTimeZoneSurvivesARelaunch) {
  // The components carry their own time zone. The whole struct is compared after the relaunch, so
  // a zone that was dropped or replaced by the environment's would fail the check.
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
  // All three are scheduled at noon: "soon" at +600, "hourly" at +3600 and every hour after,
  // "tomorrow" at +86400.
  ASSERT_EQ(add(request("soon", in(600))), nullptr);
  ASSERT_EQ(add(request("hourly", in(3600, true))), nullptr);
  ASSERT_EQ(add(request("tomorrow", in(86400))), nullptr);
  setActive(true);  // the application was active when it was last seen

  // The current centre is reset and the fixture's reference dropped, so no centre is running while
  // the clock moves on.
  UNUserNotificationCenter::resetCurrentForTesting();  // the application stops
  center_.reset();
  // 10801 seconds: past "soon" and past three "hourly" occurrences at 3600, 7200 and 10800, but
  // short of "tomorrow".
  clock_->advance(3 * 3600 + 1);

  // Relaunched in the background: the device catches up before the
  // application becomes active.
  setActive(false);
  // Fetched only after the provider says inactive, so loading takes place while the application
  // counts as in the background.
  center_ = UNUserNotificationCenter::currentNotificationCenter();
  deliverDue();

  auto list = delivered();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->request()->identifier(), "soon");
  // The delivery date is when the request fell due, noon + 600, not the relaunch time.
  EXPECT_EQ(list[0]->date(), kJuneFirstNoon + 600);
  EXPECT_EQ(list[1]->request()->identifier(), "hourly");
  // Three missed hourly occurrences give one delivery, dated the last of them at 3 * 3600, one
  // second before the clock's time.
  EXPECT_EQ(list[1]->date(), kJuneFirstNoon + 3 * 3600);
  // "soon" is gone, "hourly" stays pending for its next occurrence, and "tomorrow" has not fallen
  // due.
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"hourly", "tomorrow"}));

  // Nothing is delivered twice after another relaunch.
  relaunch();
  // A second pass after another load finds nothing new: what was delivered was saved together with
  // the advanced next fire date.
  deliverDue();
  EXPECT_EQ(delivered().size(), 2u);
}

// A file whose delivered entries all show one shared string: far more once
// read than a file of its size may hold.
std::string expandingStateFile() {
  // One 64 KiB string, stored once in the file's "strings" list.
  const std::string shared(64 * 1024, 'x');
  std::string text = R"({"version": 2, "strings": [")" + shared + R"("], "delivered": [)";
  // Each entry refers to string 0 three times. The 400 entries therefore decode to 1200 copies of
  // 64 KiB, about 75 MiB, from a file of well under 200 KB.
  for (int i = 0; i < 400; ++i) {
    text += std::string(i ? "," : "") + R"({"date": 1717243200, "request": {"identifier": "d)" +
            std::to_string(i) +
            R"(", "content": {"title": {"$string": 0}, "subtitle": {"$string": 0},
            "body": {"$string": 0}}}})";
  }
  return text + "]}";
}

TEST_F(CenterTest, ACorruptStateFileIsSetAsideAndTheCentreStartsEmpty) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{ not json"},
      {"expands past its size", expandingStateFile()},
  };
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid addition first creates the state file and its directory, so each case then
    // overwrites a real file.
    ASSERT_EQ(add(request("a", in(600))), nullptr);
    device_.writeFile(std::filesystem::relative(file, device_.root()), c.text);
    // The loop runs twice in one directory, so the count is taken before each case and compared
    // with it afterwards.
    const std::size_t asideBefore = corruptFilesIn(file.parent_path());

    LogCapture log;
    relaunch();
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(delivered().empty());
    // Exactly one log line: a corrupt file is reported once at load, not on every later call.
    EXPECT_EQ(log.countContaining("is corrupt"), 1u);
    EXPECT_EQ(corruptFilesIn(file.parent_path()), asideBefore + 1);

    // The next change writes a good file again.
    ASSERT_EQ(add(request("b", in(600))), nullptr);
    relaunch();
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"b"});
    // Clears "b" so the next case starts from a single fresh addition.
    center_->removeAllPendingNotificationRequests();
  }
}

// Entries that do not decode are left out and said to be; the first write
// that replaces the file without them keeps a copy of it first, and only
// that one.
TEST_F(CenterTest, EntriesThatDoNotDecodeAreKeptAsideBeforeAWriteLosesThem) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // The identifier argument carries its own key and trailing comma, so passing "" leaves the
  // identifier key out altogether.
  auto pendingEntry = [](const std::string& identifier, const std::string& fireDate) {
    return R"({"request": {)" + identifier +
           R"("content": {"title": "T"},
           "trigger": {"type": "timeInterval", "timeInterval": 600, "repeats": false}},
           "fireDate": )" +
           fireDate + R"(, "sequence": 1, "after": 1717243200, "zone": ""})";
  };
  // Broken here: the second pending entry (its fire date is a string), the third (no identifier),
  // the delivered entry (no request), the category (no identifier) and the badge (a string). That
  // gives the counts of 2, 1 and 1 and the badge in the log check below.
  const std::string text =
      R"({"version": 2, "pending": [)" + pendingEntry(R"("identifier": "kept",)", "1717243800") +
      "," + pendingEntry(R"("identifier": "string-date",)", R"("1717243800")") + "," +
      pendingEntry("", "1717243800") +
      R"(], "delivered": [{"date": 1717243200}], "categories": [{"actions": []}],
        "badge": "3"})";
  device_.writeFile(fs::relative(file, device_.root()), text);

  LogCapture log;
  relaunch();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(log.countContaining("left out: 2 of the pending requests, 1 of the delivered "
                                "notifications, 1 of the categories, the badge"),
            1u);
  // Loading alone writes nothing, so the original file is still on disk and no copy is needed yet.
  EXPECT_EQ(corruptFilesIn(file.parent_path()), 0u) << "nothing is lost before a write";

  ASSERT_EQ(add(request("new", in(900))), nullptr);
  // The first write, which would lose the broken entries, copies the original file aside first.
  EXPECT_EQ(corruptFilesIn(file.parent_path()), 1u);
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().find(".corrupt-") == std::string::npos) continue;
    // The copy must be byte for byte the text written by hand, so whatever was in the bad entries
    // can still be recovered.
    EXPECT_EQ(device_.readFile(fs::relative(entry.path(), device_.root())), text);
  }
  ASSERT_EQ(add(request("later", in(1200))), nullptr);
  // The file now holds only entries that decode, so the second write makes no further copy.
  EXPECT_EQ(corruptFilesIn(file.parent_path()), 1u);
  relaunch();
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"kept", "new", "later"}));
}

// Entries of the state file in its own form, for the tests that write one.
std::string requestEntry(const std::string& identifier, const std::string& trigger,
                         const std::string& content = R"({"title": "T"})") {
  // Builds a request entry in the state file's form. The content defaults to just a title, and the
  // trigger is inserted as raw JSON.
  return R"({"identifier": ")" + identifier + R"(", "content": )" + content + R"(, "trigger": )" +
         trigger + "}";
}
// Ten minutes, with no "repeats" key.
const std::string kInTenMinutes = R"({"type": "timeInterval", "timeInterval": 600})";
// The default fire date 1717243800 is kJuneFirstNoon + 600, matching kInTenMinutes from noon.
std::string pendingEntry(const std::string& request,
                         const std::string& rest = R"("fireDate": 1717243800, "sequence": 1)") {
  return R"({"request": )" + request + ", " + rest + "}";
}
std::string stateFileWith(const std::string& pending, const std::string& delivered = "",
                          const std::string& categories = "") {
  // A version 2 file with no badge key. Empty arguments give empty lists.
  return R"({"version": 2, "pending": [)" + pending + R"(], "delivered": [)" + delivered +
         R"(], "categories": [)" + categories + "]}";
}

// An entry decodes only into what the centre's own calls take; anything else
// is left out and kept aside as an entry that cannot be read is, its
// attachments and actions with it.
TEST_F(CenterTest, AnEntryDecodesOnlyIntoWhatTheCentreWouldTake) {
  // Each case puts one bad entry, in one list, beside a good pending request, a good delivered
  // notification and a good category. Only the bad entry may be dropped.
  const std::string good = pendingEntry(requestEntry("good", kInTenMinutes));
  const std::string goodCategory = R"({"identifier": "good", "actions": []})";
  auto withTrigger = [](const std::string& trigger) {
    return pendingEntry(requestEntry("bad", trigger));
  };
  auto withContent = [](const std::string& content) {
    return pendingEntry(requestEntry("bad", kInTenMinutes, content));
  };
  struct Case {
    const char* name;
    std::string pending, delivered, category;
  };
  // These helpers place a case's entry in the pending, delivered or category list and leave the
  // other two empty.
  auto inPending = [](const char* name, std::string entry) { return Case{name, entry, "", ""}; };
  auto inDelivered = [](const char* name, std::string entry) { return Case{name, "", entry, ""}; };
  auto inCategories = [](const char* name, std::string entry) { return Case{name, "", "", entry}; };
  const Case cases[] = {
      inPending("a repeating interval of 0",
                withTrigger(R"({"type": "timeInterval", "timeInterval": 0, "repeats": true})")),
      inPending(
          "a repeating interval of 1e-310",
          withTrigger(R"({"type": "timeInterval", "timeInterval": 1e-310, "repeats": true})")),
      inPending("an interval of -60",
                withTrigger(R"({"type": "timeInterval", "timeInterval": -60})")),
      inPending("a repeating interval under a minute",
                withTrigger(R"({"type": "timeInterval", "timeInterval": 30, "repeats": true})")),
      inPending("repeats that is not a boolean",
                withTrigger(R"({"type": "timeInterval", "timeInterval": 600, "repeats": 1})")),
      inPending("an hour of 24",
                withTrigger(R"({"type": "calendar", "dateComponents": {"hour": 24}})")),
      inPending("a month of 13",
                withTrigger(R"({"type": "calendar", "dateComponents": {"month": 13}})")),
      inPending("a minute with a fraction",
                withTrigger(R"({"type": "calendar", "dateComponents": {"minute": 7.5}})")),
      inPending("an empty identifier", pendingEntry(requestEntry("", kInTenMinutes))),
      inPending("a title that is not text", withContent(R"({"title": 5})")),
      inPending("a badge with a fraction", withContent(R"({"badge": 2.5})")),
      inPending("a badge that is a boolean", withContent(R"({"badge": true})")),
      inPending("an interruption level past critical", withContent(R"({"interruptionLevel": 7})")),
      inPending("a sound that is not one", withContent(R"({"sound": "bell"})")),
      inPending(
          "an attachment at a web address",
          withContent(R"({"attachments": [{"identifier": "a", "url": "https://example.com/a.png",
                   "type": "public.png"}]})")),
      inPending("an attachment of a type the system does not show",
                withContent(R"({"attachments": [{"identifier": "a", "url": "file:///tmp/a.txt",
                   "type": "public.plain-text"}]})")),
      inPending("a fire date that is a boolean",
                pendingEntry(requestEntry("bad", kInTenMinutes), R"("fireDate": true)")),
      inPending("a negative sequence", pendingEntry(requestEntry("bad", kInTenMinutes),
                                                    R"("fireDate": 1717243800, "sequence": -1)")),
      inPending("a zone that is not text",
                pendingEntry(
                    requestEntry("bad", R"({"type": "calendar", "dateComponents": {"hour": 7}})"),
                    R"("fireDate": 1717243800, "zone": 5)")),
      inDelivered(
          "a delivered request the centre would refuse",
          R"({"date": 1717243200, "request": )" +
              requestEntry("bad",
                           R"({"type": "timeInterval", "timeInterval": 0, "repeats": true})") +
              "}"),
      inDelivered("a delivery date that is a boolean",
                  R"({"date": false, "request": )" + requestEntry("bad", kInTenMinutes) + "}"),
      inCategories(
          "an action that cannot be read",
          R"({"identifier": "bad", "actions": [{"identifier": "open", "title": "Open"}, 5]})"),
      inCategories(
          "action options past 32 bits",
          R"({"identifier": "bad", "actions": [{"identifier": "open", "options": 4294967296}]})"),
      inCategories("an intent identifier that is not text",
                   R"({"identifier": "bad", "intentIdentifiers": ["INSendMessageIntent", 5]})"),
  };

  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so exactly one aside copy is expected after its
    // first write.
    fs::remove_all(file.parent_path());
    // The good entries always come first, and each case's bad entry is appended after a comma only
    // to its own list.
    const std::string text =
        stateFileWith(good + (c.pending.empty() ? "" : "," + c.pending),
                      R"({"date": 1717243200, "request": )" + requestEntry("good", kInTenMinutes) +
                          "}" + (c.delivered.empty() ? "" : "," + c.delivered),
                      goodCategory + (c.category.empty() ? "" : "," + c.category));
    device_.writeFile(fs::relative(file, device_.root()), text);
    LogCapture log;
    relaunch();
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"good"});
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"good"});
    Answer<std::vector<UNNotificationCategoryPtr>> categories;
    center_->getNotificationCategories(categories.handler());
    const auto kept = categories.get();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->identifier(), "good");
    // "1 of the" matches whichever list held the bad entry, and the line is logged once.
    EXPECT_EQ(log.countContaining("left out: 1 of the"), 1u);

    ASSERT_EQ(add(request("new", in(900))), nullptr);
    ASSERT_EQ(corruptFilesIn(file.parent_path()), 1u);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().find(".corrupt-") == std::string::npos) continue;
      // The aside copy is the hand-written text unchanged, bad entry included.
      EXPECT_EQ(device_.readFile(fs::relative(entry.path(), device_.root())), text);
    }
  }
}

// What a file written by the centre holds still reads whole, however little
// of it is there; a badge that is not a count, and an older permission that
// cannot be read, are left out.
TEST_F(CenterTest, WhatTheCentreWroteStillDecodes) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // A critical sound with a volume of 1e300 and a badge of 3.0 are accepted in this form and
  // brought within range, not dropped.
  device_.writeFile(fs::relative(file, device_.root()),
                    stateFileWith(pendingEntry(requestEntry(
                        "loud", kInTenMinutes,
                        R"({"sound": {"critical": true, "volume": 1e300}, "badge": 3.0})"))));
  relaunch();
  const auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_NE(requests[0]->content()->sound(), nullptr);
  // The volume comes back as 1.0.
  EXPECT_EQ(requests[0]->content()->sound()->volume(), 1.0f);
  // 3.0 is a whole number, so it is read as the count 3.
  EXPECT_EQ(requests[0]->content()->badge(), 3);

  device_.writeFile(
      fs::relative(file, device_.root()),
      R"({"version": 1, "badge": -3, "authorization": {"requested": true, "status": 9}})");
  LogCapture log;
  relaunch();
  // With the stored badge left out, the badge count reads 0.
  EXPECT_EQ(center_->badgeCount(), 0);
  EXPECT_EQ(log.countContaining("left out: the authorization, which cannot be read, the badge, "
                                "which is not a count"),
            1u);
}

// The settings file holds what the device writes: an answer it knows, a
// record it can read. Anything else is left out, said once, and kept aside
// before the next change replaces the file.
TEST_F(CenterTest, EntriesOfTheSettingsFileThatDoNotDecodeAreLeftOutAndKeptAside) {
  const fs::path file = deviceNotificationSettingsFile(device_.root());
  // "maybe" is not an answer the device writes, and an options value of -1 makes the authorization
  // record unreadable.
  const std::string text =
      R"({"authorizationAnswer": "maybe", "authorization": {"status": "authorized", "options": -1}})";
  device_.writeFile(fs::relative(file, device_.root()), text);
  LogCapture log;
  // With the unknown answer left out, the answer reads as Granted.
  EXPECT_EQ(deviceAuthorizationAnswer(device_.root()), UNAuthorizationAnswer::Granted);
  EXPECT_FALSE(deviceAuthorizationRecord(device_.root()));
  // With no readable record, the status is NotDetermined.
  EXPECT_EQ(deviceAuthorizationStatus(device_.root()), UNAuthorizationStatus::NotDetermined);
  EXPECT_EQ(log.countContaining("left out: authorizationAnswer, authorization"), 1u);
  EXPECT_EQ(corruptFilesIn(file.parent_path()), 0u) << "nothing is lost before a change";

  // A change rewrites the settings file. The check below shows the replaced file holds only the
  // new answer, and the original is copied aside first.
  ASSERT_TRUE(setDeviceAuthorizationAnswer(device_.root(), UNAuthorizationAnswer::Denied));
  EXPECT_EQ(json::read(device_.readFile(fs::relative(file, device_.root()))),
            Value::dict({{"authorizationAnswer", "denied"}}));
  ASSERT_EQ(corruptFilesIn(file.parent_path()), 1u);
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().find(".corrupt-") == std::string::npos) continue;
    EXPECT_EQ(device_.readFile(fs::relative(entry.path(), device_.root())), text);
  }
}

// A stored repeating interval of 0 would give a fire date of NaN at the first
// delivery, and then no write of the centre could encode its state again.
TEST_F(CenterTest, AStoredIntervalTheCentreWouldRefuseCannotStopItsWrites) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // Three stored values for a repeating interval that the centre refuses, all due at the default
  // fire date of noon + 600.
  for (const char* interval : {"0", "1e-310", "-60"}) {
    SCOPED_TRACE(interval);
    fs::remove_all(file.parent_path());
    device_.writeFile(fs::relative(file, device_.root()),
                      stateFileWith(pendingEntry(requestEntry(
                          "fast", R"({"type": "timeInterval", "timeInterval": )" +
                                      std::string(interval) + R"(, "repeats": true})"))));
    relaunch();
    // Advancing an hour puts the stored fire date well in the past.
    clock_->advance(3600);
    deliverDue();
    // The second pass would reach any repeat the first pass had scheduled. Nothing is delivered in
    // either, because the entry was left out at load.
    deliverDue();
    EXPECT_TRUE(deliveredIds().empty());
    // This write must succeed. The new state is encoded without the dropped entry.
    EXPECT_EQ(add(request("later", in(600))), nullptr);
    relaunch();
    // After the relaunch only "later" is pending: the refused entry did not return.
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"later"});
  }
}

// Each launch that finds an entry it cannot read keeps a copy before its
// first write; on a full disk that write fails and the next launch finds
// the same file. One copy of it is kept, however many launches try.
TEST_F(CenterTest, ACopyAsideIsKeptOnceHoweverManyLaunchesFailToWrite) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // One good and one bad entry: an interval of 0 is refused even without repeats.
  const std::string text = stateFileWith(
      pendingEntry(requestEntry("good", kInTenMinutes)) + "," +
      pendingEntry(requestEntry("bad", R"({"type": "timeInterval", "timeInterval": 0})")));
  device_.writeFile(fs::relative(file, device_.root()), text);
  for (int launch = 0; launch < 3; ++launch) {
    relaunch();
    // The failure is injected after the relaunch, so the load reads normally and only the write
    // fails.
    setWriteFailureForTesting(device_.path("system"), ENOSPC);
    // The failed write returns an error. Each launch still meets the same bad entry and attempts
    // its own copy aside.
    EXPECT_NE(add(request("new", in(900))), nullptr);
    setWriteFailureForTesting(device_.path("system"), 0);
  }
  relaunch();
  // The first write that succeeds still finds just one aside copy from the three failed launches
  // and this one.
  ASSERT_EQ(add(request("new", in(900))), nullptr);
  EXPECT_EQ(corruptFilesIn(file.parent_path()), 1u);
  relaunch();
  // "new" appears once. The three failed additions were not kept, and the bad entry is gone.
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"good", "new"}));
}

// The system keeps a removal once it is asked, even if the application dies
// the moment after: the change is on disk when the call returns.
TEST_F(CenterTest, ARemovalIsOnDiskWhenTheCallReturns) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  const auto relative = std::filesystem::relative(file, device_.root());
  // Parses the file directly, bypassing the centre, so it shows only what has reached the disk.
  auto pendingOnDisk = [&] {
    std::vector<std::string> ids;
    const Value state = json::read(device_.readFile(relative));
    for (const Value& item : state["pending"].array()) {
      ids.push_back(item["request"]["identifier"].string());
    }
    return ids;
  };
  ASSERT_EQ(pendingOnDisk(), (std::vector<std::string>{"a", "b"}));

  // Removals take no completion, so the file is read immediately after the call returns.
  center_->removePendingNotificationRequestsWithIdentifiers({"a"});
  EXPECT_EQ(pendingOnDisk(), std::vector<std::string>{"b"});
  center_->removeAllPendingNotificationRequests();
  EXPECT_EQ(pendingOnDisk(), std::vector<std::string>{});
}

TEST_F(CenterTest, OpeningClearsTemporaryFilesThatACrashLeftBehind) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  const auto relative = std::filesystem::relative(file, device_.root());
  // Leftover temporary files, some truncated and one empty, beside the state file and under
  // system/.
  device_.writeFile(relative.string() + ".tmp-Xy34Zw", "{\"version\": 1, \"pend");
  device_.writeFile(relative.string() + ".tmp-000000", "");
  device_.writeFile("system/notification_settings.json.tmp-Ab12Cd", "{\"authoriz");

  relaunch();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"a"});
  // Any name in the state file's directory containing ".tmp-" fails the count below.
  auto names = FileManager::defaultManager().contentsOfDirectory(file.parent_path());
  ASSERT_TRUE(names);
  EXPECT_EQ(
      std::count_if(names->begin(), names->end(),
                    [](const std::string& n) { return n.find(".tmp-") != std::string::npos; }),
      0);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A file that cannot be read is not corrupt and may hold everything: it is
// neither set aside nor written over, every change fails, and the next call
// after it can be read again finds what it holds.
TEST_F(CenterTest, AStateFileThatCannotBeReadIsLeftAloneAndEveryChangeFails) {
  // Each case makes the state file unreadable in a different way, and each expects its own error
  // text.
  const struct {
    const char* name;
    int injected;  // 0: a directory stands where the file should be
    const char* cause;
  } cases[] = {
      {"a directory in its place", 0, "Is a directory"},
      {"no permission", EACCES, "Permission denied"},
  };
  const fs::path file = UNUserNotificationCenter::stateFile(device_.root());
  const fs::path relative = fs::relative(file, device_.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so each case begins with only "a" and "b".
    center_->removeAllPendingNotificationRequests();
    ASSERT_EQ(add(request("a", in(600))), nullptr);
    ASSERT_EQ(add(request("b", in(900))), nullptr);
    // The bytes as written, to check later that the unreadable file was never overwritten.
    const std::string stored = device_.readFile(relative);
    if (c.injected) {
      setReadFailureForTesting(file, c.injected);
    } else {
      // The real file is moved out of the way and a directory holding one file is put at its path.
      fs::rename(file, file.string() + ".away");
      device_.writeFile(relative / "inside", "kept");
    }
    LogCapture log;
    relaunch();

    // Nothing is listed while the file cannot be read, but the data is not treated as gone.
    EXPECT_TRUE(pending().empty());
    const ErrorPtr error = add(request("c", in(600)));
    ASSERT_NE(error, nullptr);
    const std::string said = error->localizedDescription();
    // The error names both the file's path and the system's reason for the failure.
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    Answer<ErrorPtr> badge;
    center_->setBadgeCount(3, badge.handler());
    EXPECT_NE(badge.get(), nullptr);
    // These calls take no completion. They must not write over the unreadable file, which is
    // checked below.
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
    center_->setNotificationCategories(
        {UNNotificationCategory::categoryWithIdentifier("c", {}, {}, 0)});
    // An hour on, "a" and "b" would be due, yet this pass must not deliver or write anything.
    clock_->advance(3600);
    deliverDue();
    // The centre keeps the read error, and it matches what the failed addition reported.
    EXPECT_EQ(center_->readError()->localizedDescription(), said);
    EXPECT_EQ(log.countContaining("cannot be read"), 1u) << "said once, not at every call";
    // An unreadable file is not corrupt, so nothing is set aside.
    EXPECT_EQ(corruptFilesIn(file.parent_path()), 0u);

    if (c.injected) {
      // The stored bytes are unchanged by all the calls above.
      EXPECT_EQ(device_.readFile(relative), stored);
      setReadFailureForTesting(file, 0);
    } else {
      EXPECT_EQ(device_.readFile(relative / "inside"), "kept");
      fs::remove_all(file);
      fs::rename(file.string() + ".away", file);
    }
    // Once the file is readable again, this same centre, with no relaunch, lists what the file
    // holds.
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(center_->readError(), nullptr);
    // Writing works again, and "c" joins the restored entries.
    ASSERT_EQ(add(request("c", in(1200))), nullptr);
    relaunch();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"a", "b", "c"}));
    // Each case advanced the clock by an hour; resetting to noon makes the second case start from
    // the same time.
    clock_->set(kJuneFirstNoon);
  }
}

// While the permission cannot be read nothing is shown or lost: what falls
// due waits, a permission request fails, and the settings are not replaced.
TEST_F(CenterTest, ASettingsFileThatCannotBeReadHoldsDeliveriesAndPermissionRequests) {
  ASSERT_EQ(add(request("soon", in(60))), nullptr);
  const fs::path settings = deviceNotificationSettingsFile(device_.root());
  const fs::path relative = fs::relative(settings, device_.root());
  const std::string stored = device_.readFile(relative);
  // The settings file is made unreadable after "soon" was added, so only permission reads fail
  // from here on.
  setReadFailureForTesting(settings, EIO);

  Answer<ErrorPtr> asked;
  // The completion's two arguments are reduced to the error alone, so an Answer<ErrorPtr> can wait
  // for it.
  center_->requestAuthorization(UNAuthorizationOptionAlert,
                                [handler = asked.handler()](bool, ErrorPtr e) { handler(e); });
  const ErrorPtr error = asked.get();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->localizedDescription().find(settings.string()), std::string::npos);
  // A request with no trigger cannot wait for the permission, so it fails instead of being queued.
  EXPECT_NE(add(request("now", nullptr)), nullptr) << "shown now or never";
  // "soon" fell due at +60, and the clock now stands at +120.
  clock_->advance(120);
  deliverDue();
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"soon"});
  // The settings file is not replaced while it cannot be read.
  EXPECT_EQ(device_.readFile(relative), stored);

  setReadFailureForTesting(settings, 0);
  deliverDue();
  // As soon as the settings file reads again, the next pass delivers what was waiting.
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"soon"});
}

// Every occurrence of a reminder carries the same long body, and its user
// info the notification again: the file keeps such text once.
TEST_F(CenterTest, ALongTextIsStoredOnceHoweverManyRequestsCarryIt) {
  // The text holds quotes, a backslash and control characters. Doubling its 24 bytes 13 times
  // gives 196608 bytes, the first size of at least 100 KiB.
  std::string body = "Breathe \"in\"\\out\n\t\x01 \xE2\x9B\xB5 ";
  while (body.size() < 100 * 1024) body += body;
  std::vector<UNNotificationRequestPtr> added;
  for (int i = 0; i < 32; ++i) {
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setTitle("Read");
    content->setBody(body);
    content->setUserInfo(Value::dict(
        {{"notification", Value::dict({{"body", body}})}, {"$string", 0}, {"occurrence", i}}));
    added.push_back(UNNotificationRequest::requestWithIdentifier("r" + std::to_string(i), content,
                                                                 in(600.0 + i)));
    ASSERT_EQ(add(added.back()), nullptr);
  }
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // The text appears 64 times, twice in each of 32 requests, yet the file must stay under two
  // copies of it, so it is stored once.
  EXPECT_LT(fs::file_size(file), 2 * body.size());

  relaunch();
  auto requests = pending();
  ASSERT_EQ(requests.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(requests[i]->content()->body(), body);
    EXPECT_EQ(requests[i]->content()->userInfo(), added[i]->content()->userInfo());
  }
}

// A file from before long strings were shared reads as it always did.
TEST_F(CenterTest, AVersion1StateFileStillReads) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // A version 1 file: "$$string" stands for the user key "$string", "$data" holds base64 that must
  // read back as the bytes {1, 2}, and "$date" marks a date.
  device_.writeFile(fs::relative(file, device_.root()), R"({"version": 1, "pending": [{
      "request": {"identifier": "old", "content": {"title": "Old", "body": "Kept",
        "userInfo": {"$$string": 1, "blob": {"$data": "AQI="}, "when": {"$date": 12.5}}},
        "trigger": {"type": "timeInterval", "timeInterval": 600, "repeats": false}},
      "fireDate": 1717243800, "sequence": 1, "after": 1717243200, "zone": ""}],
    "delivered": [], "categories": [], "badge": 2})");
  relaunch();
  auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->content()->body(), "Kept");
  EXPECT_EQ(
      requests[0]->content()->userInfo(),
      Value::dict({{"$string", 1}, {"blob", Value::data({1, 2})}, {"when", Value::date(12.5)}}));
  EXPECT_EQ(center_->badgeCount(), 2);
}

// Reads the state file the same way the centre does, so shared strings are resolved. A missing or
// unparsable file gives an empty list rather than a failure.
std::vector<std::string> pendingOnDisk(const fs::path& file) {
  std::vector<std::string> ids;
  auto bytes = FileManager::defaultManager().contentsAtPath(file);
  if (!bytes) return ids;
  const auto state = state_json::read(*bytes);
  if (!state) return ids;
  for (const Value& item : (*state)["pending"].array()) {
    ids.push_back(item["request"]["identifier"].string());
  }
  return ids;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What queues while the centre is busy goes to the disk in one write, and
// each answer, a list's as an addition's, comes once what it tells is there.
TEST_F(CenterTest, RequestsThatArriveTogetherReachTheDiskInOneWrite) {
  const auto file = UNUserNotificationCenter::stateFile(device_.root());
  // The queue stays blocked until release is signalled, so every call below queues behind the held
  // request.
  dispatch::Semaphore release = holdQueue();

  // Baseline of durable syncs, so only the writes made by this batch are counted.
  const std::uint64_t syncsBefore = durableSyncCount();
  constexpr int kCount = 32;
  std::atomic<int> answered{0};
  std::atomic<int> answeredBeforeOnDisk{0};
  std::vector<std::string> listed;
  bool listedOnDisk = false;
  dispatch::Semaphore done(0);
  for (int i = 0; i < kCount; ++i) {
    const std::string id = "r" + std::to_string(i);
    // Each completion checks the disk at the moment it is answered. The addition must already be
    // there.
    center_->addNotificationRequest(request(id, in(600.0 + i)), [&, id](ErrorPtr error) {
      EXPECT_EQ(error, nullptr);
      if (!contains(pendingOnDisk(file), id)) ++answeredBeforeOnDisk;
      ++answered;
      done.signal();
    });
    // When i is 16, the list request is queued after the additions r0 to r16.
    if (i == kCount / 2) {
      // The list must show exactly those 17 requests, and every one of them must already be on
      // disk when it is answered.
      center_->getPendingNotificationRequests([&](std::vector<UNNotificationRequestPtr> list) {
        const auto onDisk = pendingOnDisk(file);
        listedOnDisk = true;
        for (const auto& r : list) {
          listed.push_back(r->identifier());
          listedOnDisk = listedOnDisk && contains(onDisk, r->identifier());
        }
        done.signal();
      });
    }
  }
  release.signal();
  // kCount + 1 signals are awaited: one for each addition and one for the list.
  for (int i = 0; i <= kCount; ++i) ASSERT_TRUE(done.wait(calm::test::kAnswerTimeout));

  // Two syncs, one for the file and one for its directory, means all 32 additions were saved in a
  // single write.
  EXPECT_EQ(durableSyncCount() - syncsBefore, 2u) << "one write: the file and its directory";
  EXPECT_EQ(answeredBeforeOnDisk.load(), 0);
  // 16 + 1 = 17: the list saw exactly the additions queued before it.
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kCount / 2 + 1));
  EXPECT_TRUE(listedOnDisk);
  EXPECT_EQ(pendingOnDisk(file).size(), static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace platform
