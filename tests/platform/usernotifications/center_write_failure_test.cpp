// A write that the disk refuses: what was answered is refused and undone,
// what had no answer stays and reaches the disk with a later write.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/usernotifications/state_json.h"
#include "tests/platform/usernotifications/center_fixture.h"

namespace platform {
namespace {

using calm::test::Answer;
namespace fs = std::filesystem;

// What a centre holds, as far as these tests look.
struct Held {
  std::vector<std::string> pending;  // identifier:title
  std::vector<std::string> delivered;
  std::vector<std::string> categories;
  std::int64_t badge = 0;

  bool operator==(const Held&) const = default;
};

void PrintTo(const Held& held, std::ostream* os) {
  *os << "pending " << ::testing::PrintToString(held.pending) << " delivered "
      << ::testing::PrintToString(held.delivered) << " categories "
      << ::testing::PrintToString(held.categories) << " badge " << held.badge;
}

// CenterTest lifts the failures these tests inject.
class CenterWriteFailure : public calm::test::CenterTest {
 protected:
  fs::path systemDirectory() const { return device_.path("system"); }
  fs::path stateFile() const { return UNUserNotificationCenter::stateFile(device_.root()); }
  void fillDisk() { setWriteFailureForTesting(systemDirectory(), ENOSPC); }
  void makeRoom() { setWriteFailureForTesting(systemDirectory(), 0); }

  static Held held(UNUserNotificationCenter& center) {
    Held held;
    Answer<std::vector<UNNotificationRequestPtr>> pending;
    center.getPendingNotificationRequests(pending.handler());
    for (const auto& r : pending.get()) {
      held.pending.push_back(r->identifier() + ":" + r->content()->title());
    }
    Answer<std::vector<UNNotificationPtr>> delivered;
    center.getDeliveredNotifications(delivered.handler());
    for (const auto& n : delivered.get()) held.delivered.push_back(n->request()->identifier());
    Answer<std::vector<UNNotificationCategoryPtr>> categories;
    center.getNotificationCategories(categories.handler());
    for (const auto& c : categories.get()) held.categories.push_back(c->identifier());
    held.badge = center.badgeCount();
    return held;
  }
  Held inMemory() { return held(*center_); }
  // What a relaunch would find.
  Held onDisk() {
    auto fresh = std::make_shared<UNUserNotificationCenter>(device_.root());
    return held(*fresh);
  }

  ErrorPtr setBadge(std::int64_t count) {
    Answer<ErrorPtr> answer;
    center_->setBadgeCount(count, answer.handler());
    return answer.get();
  }

  // The file's error: the Cocoa domain, the cause, and the file it concerns.
  void expectOutOfSpace(const ErrorPtr& error) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), file_error::kDomain);
    EXPECT_EQ(error->code(), file_error::kWriteOutOfSpace);
    const std::string said = error->localizedDescription();
    EXPECT_NE(said.find(stateFile().string()), std::string::npos) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  }
};

// A full pending set (the cap), a delivered notification and a badge, so that
// an addition can replace, push another out, or be shown at once.
TEST_F(CenterWriteFailure, AnAnsweredChangeWhoseWriteFailsIsRefusedAndLeavesNothing) {
  const struct {
    const char* name;
    std::function<ErrorPtr()> call;
  } cases[] = {
      {"a new request that pushes the latest out", [&] { return add(request("soon", in(30))); }},
      {"a request that replaces a pending one", [&] { return add(request("m5", in(90), "new")); }},
      {"a request shown at once", [&] { return add(request("now", nullptr)); }},
      {"the badge", [&] { return setBadge(5); }},
  };
  Answer<ErrorPtr> last;
  for (int m = 1; m <= 64; ++m) {
    center_->addNotificationRequest(request("m" + std::to_string(m), in(m * 60.0), "old"),
                                    m == 64 ? last.handler() : nullptr);
  }
  ASSERT_EQ(last.get(), nullptr);
  ASSERT_EQ(add(request("shown", nullptr)), nullptr);
  ASSERT_EQ(setBadge(2), nullptr);
  const Held before = inMemory();
  ASSERT_EQ(before.pending.size(), 64u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fillDisk();
    expectOutOfSpace(c.call());
    EXPECT_EQ(inMemory(), before);
    EXPECT_EQ(onDisk(), before);
    makeRoom();
  }

  // Nothing was taken for corrupt, and the same calls go through now.
  for (const auto& c : cases) EXPECT_EQ(c.call(), nullptr) << c.name;
  const Held after = inMemory();
  EXPECT_EQ(onDisk(), after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after.badge, 5);
  EXPECT_EQ(after.delivered, (std::vector<std::string>{"shown", "now"}));
}

// The device's side asks for an answer where it must say whether a change
// was stored: a removal, a response or a delivery pass whose write fails is
// then refused and undone, in memory and on disk, like an addition.
TEST_F(CenterWriteFailure, ARemovalResponseOrPassThatAsksForAnAnswerIsUndoneWhenRefused) {
  auto response = [&](const std::string& identifier) {
    for (const auto& n : delivered()) {
      if (n->request()->identifier() == identifier) {
        return std::make_shared<UNNotificationResponse>(n, UNNotificationDefaultActionIdentifier);
      }
    }
    return std::shared_ptr<UNNotificationResponse>();
  };
  const struct {
    const char* name;
    std::function<ErrorPtr()> call;
  } cases[] = {
      {"a pending removal",
       [&] {
         Answer<ErrorPtr> answer;
         center_->removePendingNotificationRequestsWithIdentifiers({"a"}, answer.handler());
         return answer.get();
       }},
      {"a response",
       [&] {
         Answer<ErrorPtr> answer;
         center_->deliverResponse(response("shown"), answer.handler());
         return answer.get();
       }},
      {"a delivered removal",
       [&] {
         Answer<ErrorPtr> answer;
         center_->removeDeliveredNotificationsWithIdentifiers({"shown"}, answer.handler());
         return answer.get();
       }},
      {"a delivery pass",
       [&] {
         Answer<std::pair<std::vector<UNNotificationPtr>, ErrorPtr>> answer;
         center_->deliverDueNotificationsAndReport(
             [handler = answer.handler()](std::vector<UNNotificationPtr> due, ErrorPtr error) {
               handler({std::move(due), std::move(error)});
             });
         auto [due, error] = answer.get();
         EXPECT_EQ(due.size(), 1u);
         return error;
       }},
  };
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  ASSERT_EQ(add(request("due", in(60))), nullptr);
  ASSERT_EQ(add(request("shown", nullptr)), nullptr);
  clock_->advance(120);
  const Held before = inMemory();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fillDisk();
    expectOutOfSpace(c.call());
    EXPECT_EQ(inMemory(), before);
    EXPECT_EQ(onDisk(), before);
    makeRoom();
  }
  for (const auto& c : cases) EXPECT_EQ(c.call(), nullptr) << c.name;
  const Held after{{}, {"due"}, {}, 0};
  EXPECT_EQ(inMemory(), after);
  EXPECT_EQ(onDisk(), after);
}

// One write takes every change made until then: when it fails, the answered
// ones of it fail and are undone, the others are kept, and go out with the
// next write that the disk takes.
TEST_F(CenterWriteFailure, ChangesWithoutAnAnswerStayAndReachTheDiskOnceThereIsRoom) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  ASSERT_EQ(add(request("due", in(60))), nullptr);
  ASSERT_EQ(add(request("read", nullptr)), nullptr);
  ASSERT_EQ(setBadge(1), nullptr);
  const Held before = inMemory();
  clock_->advance(120);
  fillDisk();

  // Everything below shares one write.
  dispatch::Semaphore release = holdQueue();
  Answer<ErrorPtr> added;
  center_->addNotificationRequest(request("new", in(900)), added.handler());
  Answer<std::vector<UNNotificationRequestPtr>> listed;
  center_->getPendingNotificationRequests(listed.handler());
  Answer<ErrorPtr> badge;
  center_->setBadgeCount(7, badge.handler());
  center_->setNotificationCategories(
      {UNNotificationCategory::categoryWithIdentifier("reply", {}, {}, 0)});
  dispatch::Semaphore delivered(0);
  center_->deliverDueNotifications([delivered] { delivered.signal(); });
  // A removal returns once its write is done, so it is asked from elsewhere.
  std::thread removals([&] {
    center_->removePendingNotificationRequestsWithIdentifiers({"a"});
    center_->removeDeliveredNotificationsWithIdentifiers({"read"});
  });
  release.signal();
  removals.join();

  expectOutOfSpace(added.get());
  expectOutOfSpace(badge.get());
  // The list shared the failed write: it tells of no request that was undone.
  std::vector<std::string> listedIds;
  for (const auto& r : listed.get()) listedIds.push_back(r->identifier());
  EXPECT_EQ(listedIds, (std::vector<std::string>{"a", "due"}));
  ASSERT_TRUE(delivered.wait(calm::test::kAnswerTimeout));
  const Held kept{{}, {"due"}, {"reply"}, 1};
  EXPECT_EQ(inMemory(), kept);
  EXPECT_EQ(onDisk(), before);

  // Each later write carries them until the disk takes one.
  EXPECT_NE(add(request("b", in(600))), nullptr);
  EXPECT_EQ(inMemory(), kept);
  makeRoom();
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  const Held stored{{"b:b"}, {"due"}, {"reply"}, 1};
  EXPECT_EQ(inMemory(), stored);
  EXPECT_EQ(onDisk(), stored);
}

// What an operation took from the pending set comes back when it fails,
// also on a disk that refuses the put-back: at its old place and with its
// fire date, in place of what replaced it, never over a request of its
// identifier added since, and only into a free place.
TEST_F(CenterWriteFailure, APutBackHoldsWhateverTheDiskAnswersAndTakesOnlyAFreePlace) {
  for (const char* id : {"a", "b", "c", "e"}) ASSERT_EQ(add(request(id, in(600))), nullptr);
  clock_->advance(60);
  auto datesNow = [this] {
    Answer<std::vector<std::pair<std::string, double>>> dates;
    center_->getPendingFireDates(dates.handler());
    return dates.get();
  };
  const auto datesBefore = datesNow();
  auto take = [this](std::vector<std::string> ids, std::vector<std::string> replacing) {
    Answer<std::pair<ErrorPtr, UNUserNotificationCenter::PutBack>> answer;
    center_->takePendingNotificationRequestsWithIdentifiers(
        std::move(ids), std::move(replacing),
        [handler = answer.handler()](ErrorPtr error, UNUserNotificationCenter::PutBack taken) {
          handler({std::move(error), std::move(taken)});
        });
    auto [error, taken] = answer.get();
    EXPECT_EQ(error, nullptr);
    return taken;
  };
  UNUserNotificationCenter::PutBack taken = take({"b", "e"}, {"c"});
  ASSERT_EQ(add(request("c", in(900), "new")), nullptr);
  ASSERT_EQ(add(request("e", in(900), "again")), nullptr);
  ASSERT_EQ(add(request("d", in(900))), nullptr);
  const Held onDiskBefore = onDisk();

  fillDisk();
  center_->putBack(taken, {"c", "d"});
  const Held restored{{"a:a", "b:b", "c:c", "e:again"}, {}, {}, 0};
  EXPECT_EQ(inMemory(), restored);
  EXPECT_EQ(onDisk(), onDiskBefore);
  auto dates = datesNow();
  dates.pop_back();  // e, added since
  EXPECT_EQ(dates, std::vector(datesBefore.begin(), datesBefore.begin() + 3));

  makeRoom();
  center_->removePendingNotificationRequestsWithIdentifiers({"nothing"});
  EXPECT_EQ(onDisk(), restored);

  // A full set: what came in since keeps its place.
  center_->removeAllPendingNotificationRequests();
  for (std::size_t i = 0; i < UNUserNotificationCenter::kMaxPendingRequests; ++i) {
    ASSERT_EQ(add(request("r" + std::to_string(i), in(600 + i))), nullptr);
  }
  taken = take({"r0"}, {});
  ASSERT_EQ(add(request("late", in(86400))), nullptr);
  center_->putBack(taken, {});
  const std::vector<std::string> ids = pendingIds();
  EXPECT_EQ(ids.size(), UNUserNotificationCenter::kMaxPendingRequests);
  EXPECT_EQ(ids.front(), "r1");
  EXPECT_EQ(ids.back(), "late");
}

// The phone's answer to a permission request that cannot be recorded is no
// answer: the request fails, and the application has still not asked.
TEST_F(CenterWriteFailure, APermissionThatCannotBeRecordedFailsTheRequest) {
  device_.forgetPermission();
  const fs::path settings = deviceNotificationSettingsFile(device_.root());
  const std::string stored = device_.readFile(fs::relative(settings, device_.root()));
  setWriteFailureForTesting(settings, EIO);
  auto ask = [&] {
    Answer<std::pair<bool, ErrorPtr>> answer;
    center_->requestAuthorization(UNAuthorizationOptionAlert,
                                  [handler = answer.handler()](bool granted, ErrorPtr error) {
                                    handler({granted, std::move(error)});
                                  });
    return answer.get();
  };
  auto status = [&] {
    Answer<UNNotificationSettingsPtr> answer;
    center_->getNotificationSettings(answer.handler());
    return answer.get()->authorizationStatus;
  };

  const auto [granted, error] = ask();
  EXPECT_FALSE(granted);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), file_error::kDomain);
  const std::string said = error->localizedDescription();
  EXPECT_NE(said.find(settings.string()), std::string::npos) << said;
  EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
  EXPECT_EQ(status(), UNAuthorizationStatus::NotDetermined);
  EXPECT_EQ(deviceAuthorizationStatus(device_.root()), UNAuthorizationStatus::NotDetermined);
  EXPECT_EQ(device_.readFile(fs::relative(settings, device_.root())), stored);

  setWriteFailureForTesting(settings, 0);
  const auto [grantedNow, errorNow] = ask();
  EXPECT_TRUE(grantedNow);
  EXPECT_EQ(errorNow, nullptr);
  EXPECT_EQ(status(), UNAuthorizationStatus::Authorized);
}

// An older state file kept the permission; while the settings file refuses
// it, the state file goes on keeping it.
TEST_F(CenterWriteFailure, AnOlderPermissionThatCannotMoveIsNotLost) {
  device_.forgetPermission();
  const fs::path settings = deviceNotificationSettingsFile(device_.root());
  device_.writeFile(fs::relative(stateFile(), device_.root()),
                    R"({"version": 1, "pending": [], "delivered": [], "categories": [],
                        "badge": 0, "authorization":
                        {"requested": true, "status": 3, "options": 7}})");
  setWriteFailureForTesting(settings, EIO);
  relaunch();
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  EXPECT_FALSE(deviceAuthorizationRecord(device_.root()).has_value());

  setWriteFailureForTesting(settings, 0);
  relaunch();
  ASSERT_EQ(add(request("b", in(600))), nullptr);
  const auto record = deviceAuthorizationRecord(device_.root());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, UNAuthorizationStatus::Provisional);
  EXPECT_EQ(record->options, 7u);
  const auto state = state_json::read(*FileManager::defaultManager().contentsAtPath(stateFile()));
  ASSERT_TRUE(state);
  EXPECT_FALSE((*state)["authorization"].isDictionary());
}

// The new file took the old one's place before its flush failed: the
// answers still tell of the failure, but nothing is undone, so memory holds
// what the file holds, and a relaunch finds the same.
TEST_F(CenterWriteFailure, AWriteThatFailsOnlyAfterTheRenameUndoesNothing) {
  ASSERT_EQ(add(request("a", in(600))), nullptr);
  setWriteFailureForTesting(systemDirectory(), EIO, WriteFailureAt::AfterRename);
  EXPECT_NE(add(request("b", in(900))), nullptr);
  EXPECT_NE(setBadge(4), nullptr);
  center_->removePendingNotificationRequestsWithIdentifiers({"a"});
  const Held held{{"b:b"}, {}, {}, 4};
  EXPECT_EQ(inMemory(), held);
  EXPECT_EQ(onDisk(), held);
  makeRoom();
  relaunch();
  EXPECT_EQ(inMemory(), held);
}

}  // namespace
}  // namespace platform
