/*
 * Tests how ChimelyCore rebalances rolling timestamp triggers. Each stored trigger keeps a window
 * of pending occurrences in the notification centre, and these windows share the centre's capacity
 * with other pending requests. The Rebalance fixture builds on RollingFixture, whose create,
 * topUp, cancel and clock helpers drive ChimelyCore, and injects write failures on two places: the
 * defaults directory, which refuses only the records, and the centre's directory, which refuses
 * the centre's own file. The failure tests check that the centre, the stored records and the
 * delegate holder's pending events all end as they were before the failed operation.
 * pendingIdsOnDisk checks what a relaunch would read.
 */
#include "notifications/core/rebalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

#include "notifications/core/list_cancel.h"
#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "tests/notifications/core/rolling_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

class Rebalance : public RollingFixture {
 protected:
  // Both injected failures are cleared before the base teardown, so a failure injected in one test
  // cannot reach the next.
  void TearDown() override {
    platform::setWriteFailureForTesting(preferences(), 0);
    platform::setWriteFailureForTesting(system(), 0);
    RollingFixture::TearDown();
  }
  // Where the defaults live: a full disk there refuses the records alone.
  std::filesystem::path preferences() const { return device_.path("Library/Preferences"); }
  // Where the centre keeps its file: a full disk there refuses the centre.
  std::filesystem::path system() const { return device_.path("system"); }
  // The pending identifiers a relaunch would find.
  std::vector<std::string> pendingIdsOnDisk() const {
    // A separate read-only centre over the same root sees only what was written to disk, not what
    // center_ holds in memory.
    auto fresh = std::make_shared<platform::UNUserNotificationCenter>(
        device_.root(), platform::UNUserNotificationCenter::Access::ReadOnly);
    std::vector<std::string> ids;
    for (const auto& request : ChimelyCore::pendingNotificationRequests(fresh)) {
      ids.push_back(request->identifier());
    }
    return ids;
  }
  // Adds a non-rolling request one hour ahead. Tests use it to occupy an id, or a place in the
  // centre, that a rolling trigger may want.
  void addPlain(const std::string& id, const std::string& title = "plain") {
    auto content = std::make_shared<platform::UNMutableNotificationContent>();
    content->setTitle(title);
    addPending(platform::UNNotificationRequest::requestWithIdentifier(
        id, content,
        platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600, false)));
  }
  // Writes records straight into the store with empty scheduledIds, so nothing is pending for them
  // until a top-up schedules their windows.
  void storeTriggers(const std::vector<std::string>& ids) {
    Value records;
    for (const std::string& id : ids) {
      records.set(id, Value::dict({{"publicId", id},
                                   {"notification", notification(id)},
                                   {"trigger", dailyTrigger()},
                                   {"scheduledIds", Value::list()},
                                   {"createdAtMs", nowMs()}}));
    }
    ChimelyCoreUtil::setRollingTimestampTriggers(records);
  }
  // Returns "" when no pending request has the identifier, so a missing request and an empty title
  // look the same.
  std::string titleOf(const std::string& identifier) const {
    for (const auto& request : pending()) {
      if (request->identifier() == identifier) return request->content()->title();
    }
    return "";
  }
};

TEST_F(Rebalance, QuotaWorkedExamples) {
  // The quotas are listed for the triggers in sorted order. Going by the table, all pending
  // requests share 60 places and one trigger gets at most 32. Example: 4 others leave 56 places,
  // and 56 / 3 = 18 remainder 2, so the first two sorted ids get 19 and the last gets 18. With 57
  // others and four triggers, 3 places cannot give each trigger one, so the budget fails.
  struct Case {
    int others;
    std::vector<std::string> triggers;
    std::vector<std::size_t> quotas;  // empty: the budget fails
  } cases[] = {
      {4, {"A", "B", "C"}, {19, 19, 18}},
      {0, {"A"}, {32}},
      {0, {"A", "B"}, {30, 30}},
      {0, {"a", "b", "c", "d", "e", "f", "g"}, {9, 9, 9, 9, 8, 8, 8}},
      {57, {"A", "B", "C"}, {1, 1, 1}},
      {57, {"A", "B", "C", "D"}, {}},
      {60, {"A"}, {}},
      {59, {"A"}, {1}},
      // Public ids sort by character value: upper case before lower case.
      {0, {"b", "B", "a"}, {20, 20, 20}},
      {1, {"b", "B", "a"}, {20, 20, 19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.others << " others, " << c.triggers.size()
                                      << " triggers");
    // Each case starts from an empty centre. storeTriggers then replaces the records with only
    // this case's triggers.
    center_->removeAllPendingNotificationRequests();
    addOtherPending(c.others);
    storeTriggers(c.triggers);
    const platform::ErrorPtr error = topUp();

    // Sorted with std::sort, which compares by character value: {"b","B","a"} becomes "B","a","b".
    // With one other request, 59 / 3 = 19 remainder 1... but only 59 places remain, giving 20, 20,
    // 19.
    std::vector<std::string> sorted = c.triggers;
    std::sort(sorted.begin(), sorted.end());
    if (c.quotas.empty()) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain(), "app.chimely.core");
      EXPECT_EQ(error->code(), 2);
      EXPECT_EQ(error->localizedDescription(),
                "ChimelyCore: iOS rolling timestamp trigger budget cannot allocate one occurrence "
                "per active trigger.");
      // A failed budget schedules nothing: only the other requests stay pending, and the first
      // trigger records no scheduled ids.
      EXPECT_EQ(pending().size(), static_cast<std::size_t>(c.others));
      EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()[sorted[0]]["scheduledIds"].count(),
                0u);
      continue;
    }
    ASSERT_EQ(error, nullptr) << error->localizedDescription();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      EXPECT_EQ(pendingOccurrencesOf(sorted[i]).size(), c.quotas[i]) << sorted[i];
    }
  }
}

TEST_F(Rebalance, TheWindowSlidesForwardAfterDeliveries) {
  // A daily trigger whose first occurrence is an hour from now. Alone it gets the full window of
  // 32.
  ASSERT_EQ(create(notification("daily"), dailyTrigger(kHourMs)), nullptr);
  const std::vector<std::string> before = pendingOccurrencesOf("daily");
  ASSERT_EQ(before.size(), 32u);

  // Occurrences fall at 1h, 1d+1h, 2d+1h and 3d+1h. Advancing 3 days and 1 hour fires all four and
  // leaves 28 pending.
  advance(3 * 86400 + 3600);  // the first four occurrences fire
  EXPECT_EQ(delivered().size(), 4u);
  const std::vector<std::string> stillPending = pendingOccurrencesOf("daily");
  ASSERT_EQ(stillPending.size(), 28u);

  ASSERT_EQ(topUp(), nullptr);
  const std::vector<std::string> after = pendingOccurrencesOf("daily");
  ASSERT_EQ(after.size(), 32u);
  // The top-up keeps the 28 that are still pending, in the same order, and appends four after
  // them.
  EXPECT_TRUE(std::equal(stillPending.begin(), stillPending.end(), after.begin()));
  const std::int64_t oldEnd = ChimelyCoreUtil::rollingPartsFromInternalNotificationId(
                                  Value(before.back()))["occurrenceMs"]
                                  .int64Value();
  // The appended ids sit at indexes 28 to 31. Their occurrences fall 1, 2, 3 and 4 days after the
  // last occurrence of the first window.
  for (std::size_t i = 28; i < 32; ++i) {
    const std::int64_t ms =
        ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(after[i]))["occurrenceMs"]
            .int64Value();
    EXPECT_EQ(ms, oldEnd + static_cast<std::int64_t>(i - 27) * kDayMs);
  }
  // The stored record follows the centre: 32 scheduled ids, the last one equal to the last pending
  // id, and lastScheduledOccurrenceMs taken from that id.
  const Value record = ChimelyCoreUtil::getRollingTimestampTriggers()["daily"];
  EXPECT_EQ(record["scheduledIds"].count(), 32u);
  EXPECT_EQ(record["scheduledIds"].at(31), Value(after.back()));
  EXPECT_EQ(record["lastScheduledOccurrenceMs"],
            ChimelyCoreUtil::rollingPartsFromInternalNotificationId(Value(after.back()))
                ["occurrenceMs"]);
}

TEST_F(Rebalance, RecreatingRefreshesOnlyThatTrigger) {
  ASSERT_EQ(create(notification("A", "first"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("B", "other"), dailyTrigger()), nullptr);
  const auto pendingBefore = pending();
  // Two triggers share 60 places, so each holds 30.
  ASSERT_EQ(pendingOccurrencesOf("A").size(), 30u);

  ASSERT_EQ(create(notification("A", "second"), dailyTrigger()), nullptr);
  for (const std::string& id : pendingOccurrencesOf("A")) EXPECT_EQ(titleOf(id), "second");
  // B's requests were left alone: the very same objects are pending.
  std::set<const platform::UNNotificationRequest*> beforeB, afterB;
  for (const auto& r : pendingBefore)
    if (r->identifier().find("__B__") != std::string::npos) beforeB.insert(r.get());
  for (const auto& r : pending())
    if (r->identifier().find("__B__") != std::string::npos) afterB.insert(r.get());
  EXPECT_EQ(beforeB.size(), 30u);
  EXPECT_EQ(beforeB, afterB);
}

TEST_F(Rebalance, APlainRequestUnderThePublicIdIsReplacedAndNotCounted) {
  // 59 others plus the plain "A" would fill 60 places. Because the plain request is replaced
  // rather than counted, A still gets one occurrence.
  addOtherPending(59);
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  addPending(platform::UNNotificationRequest::requestWithIdentifier(
      "A", content, platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(60, false)));
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  const std::vector<std::string> ids = pendingIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "A"), 0);
  EXPECT_EQ(pendingOccurrencesOf("A").size(), 1u);
}

TEST_F(Rebalance, AFailedAdditionRollsBack) {
  // B alone holds 32. Adding A would shrink B to 30, which is what the failed plan has to undo.
  ASSERT_EQ(create(notification("B"), dailyTrigger()), nullptr);
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  content->setTitle("plain");
  addPending(platform::UNNotificationRequest::requestWithIdentifier(
      "A", content, platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(60, false)));
  const Value storedBefore = ChimelyCoreUtil::getRollingTimestampTriggers();

  const Value trigger = dailyTrigger(2 * kHourMs);
  // The third occurrence of A: first at now + 2h, then daily, so the third is two days later.
  // Refusing it fails A's creation part-way.
  const Value third = ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(
      "A", Value(nowMs() + 2 * kHourMs + 2 * kDayMs));
  auto refusal = platform::makeError("UNErrorDomain", 1401, "The centre refused it.");
  center_->setAddFailureForIdentifierForTesting(third.string(), refusal);

  const platform::ErrorPtr error = create(notification("A"), trigger);
  ASSERT_NE(error, nullptr);
  // The centre's own error object is passed on unchanged, not wrapped in a new error.
  EXPECT_EQ(error, refusal);
  EXPECT_TRUE(pendingOccurrencesOf("A").empty());
  const std::vector<std::string> ids = pendingIds();
  // The plain request that A's creation replaced is pending again, with its old title.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "A"), 1);  // restored
  EXPECT_EQ(titleOf("A"), "plain");
  EXPECT_EQ(pendingOccurrencesOf("B").size(), 32u);  // B's quota shrank only in the failed plan
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers(), storedBefore);
  // Only B's creation reached the holder.
  EXPECT_EQ(ChimelyCoreDelegateHolder::instance()->pendingEvents().size(), 1u);
}

// The create would replace a plain request under its id; on a full disk it
// fails, and the plain request stays, in memory and on disk, also once
// the disk takes the next write.
TEST_F(Rebalance, ACreateTheDiskRefusesLeavesThePlainRequestItWouldReplace) {
  addPlain("A");
  // ENOSPC on the centre's directory: every write of the centre's file fails until it is cleared.
  platform::setWriteFailureForTesting(system(), ENOSPC);
  const platform::ErrorPtr error = create(notification("A"), dailyTrigger());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::file_error::kDomain);
  EXPECT_EQ(error->code(), platform::file_error::kWriteOutOfSpace);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(titleOf("A"), "plain");
  // The failed create stores no record for A.
  EXPECT_TRUE(ChimelyCoreUtil::getRollingTimestampTriggers().dictionary().empty());

  platform::setWriteFailureForTesting(system(), 0);
  // Adding one request makes the centre write again. The file must then hold the plain "A", so a
  // failed create never left it removed on disk.
  addOtherPending(1);
  EXPECT_EQ(pendingIdsOnDisk(), (std::vector<std::string>{"A", "other-0"}));
  EXPECT_TRUE(ChimelyCoreDelegateHolder::instance()->pendingEvents().empty());
}

// The disk takes the removal of the plain request that a create would
// replace, then refuses the rest: the create fails, and what its removal
// took is back, in memory at once and on disk with the next write it takes.
TEST_F(Rebalance, WhatAFailedCreateRemovedComesBackWhateverTheDiskAnswers) {
  const struct {
    const char* name;
    platform::WriteFailureAt at;
    // BeforeWriting with room 1 lets exactly one write through, the removal of X, then refuses the
    // next. AfterRename with room 0 refuses at once, after the rename step.
    std::size_t room;  // Writes the disk still takes.
  } cases[] = {{"full after the removal", platform::WriteFailureAt::BeforeWriting, 1},
               {"no write flushed", platform::WriteFailureAt::AfterRename, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    center_->removeAllPendingNotificationRequests();
    // One request on each side of X, so the checks also show that X returns to its old place in
    // the order.
    addOtherPending(1, "before-");
    addPlain("X");
    addOtherPending(1, "after-");
    platform::setWriteFailureForTesting(system(), ENOSPC, c.at, c.room);
    ASSERT_NE(create(notification("X"), dailyTrigger()), nullptr);
    const std::vector<std::string> kept{"before-0", "X", "after-0"};
    EXPECT_EQ(pendingIds(), kept);
    EXPECT_EQ(titleOf("X"), "plain");
    EXPECT_TRUE(ChimelyCoreUtil::getRollingTimestampTriggers().dictionary().empty());

    platform::setWriteFailureForTesting(system(), 0);
    // Removing an unknown id still writes the centre's file, which shows whether the in-memory
    // restore reaches the disk once writes succeed.
    center_->removePendingNotificationRequestsWithIdentifiers({"nothing"});
    EXPECT_EQ(pendingIdsOnDisk(), kept);
    EXPECT_TRUE(ChimelyCoreDelegateHolder::instance()->pendingEvents().empty());
  }
}

// A re-create whose addition is refused gives the occurrences it replaced
// their old content back, as a refused store does.
TEST_F(Rebalance, ARecreateWithARefusedAdditionKeepsTheOldContent) {
  ASSERT_EQ(create(notification("A", "first"), dailyTrigger()), nullptr);
  const std::vector<std::string> before = pendingOccurrencesOf("A");
  ASSERT_EQ(before.size(), 32u);
  auto refusal = platform::makeError("UNErrorDomain", 1401, "The centre refused it.");
  // Refusing the last of the 32 occurrences makes the re-create fail after the earlier ones were
  // already replaced.
  center_->setAddFailureForIdentifierForTesting(before.back(), refusal);

  EXPECT_EQ(create(notification("A", "second"), dailyTrigger()), refusal);
  // The same 32 ids stay pending, and each keeps the "first" title.
  EXPECT_EQ(pendingOccurrencesOf("A"), before);
  for (const std::string& id : pendingOccurrencesOf("A")) EXPECT_EQ(titleOf(id), "first") << id;
}

// Scheduling a plain request makes the windows give up a place first; when
// the centre then refuses the request, they take it back.
TEST_F(Rebalance, ARefusedPlainRequestGivesTheWindowsTheirPlacesBack) {
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("B"), dailyTrigger()), nullptr);
  // Two triggers at 30 each fill all 60 places, so a plain request can be added only if a window
  // gives up a place.
  ASSERT_EQ(pendingOccurrencesOf("A").size(), 30u);
  const std::vector<std::string> before = pendingOccurrencesOf("B");
  ASSERT_EQ(before.size(), 30u);
  auto refusal = platform::makeError("UNErrorDomain", 1401, "The centre refused it.");
  center_->setAddFailureForIdentifierForTesting("plain", refusal);

  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  const auto request = platform::UNNotificationRequest::requestWithIdentifier(
      "plain", content,
      platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600, false));
  // runToCompletion waits for the completion and returns its error, which must be the centre's
  // refusal object itself.
  EXPECT_EQ(runToCompletion([&](ChimelyCore::Completion done) {
              ChimelyCore::addNotificationRequestBesideRollingTriggers(request, center_,
                                                                       std::move(done));
            }),
            refusal);
  EXPECT_EQ(pendingOccurrencesOf("A").size(), 30u);
  // B, the window that gave up a place, has its old ids again, in the centre and in its record.
  EXPECT_EQ(pendingOccurrencesOf("B"), before);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()["B"]["scheduledIds"].count(), 30u);
}

// The disk takes the windows' giving up of a place for a plain request, then
// fills: the request is refused, and the place goes back to the window in
// memory at once, and on disk once there is room.
TEST_F(Rebalance, APlaceGivenUpForARequestTheDiskRefusesComesBackWhateverTheDiskAnswers) {
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("B"), dailyTrigger()), nullptr);
  const std::vector<std::string> before = pendingIds();
  ASSERT_EQ(pendingOccurrencesOf("B").size(), 30u);

  // The single write that succeeds is B giving up its place. The write that adds the plain request
  // is refused.
  platform::setWriteFailureForTesting(system(), ENOSPC, platform::WriteFailureAt::BeforeWriting, 1);
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  const auto request = platform::UNNotificationRequest::requestWithIdentifier(
      "plain", content,
      platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600, false));
  const platform::ErrorPtr refused = runToCompletion([&](ChimelyCore::Completion done) {
    ChimelyCore::addNotificationRequestBesideRollingTriggers(request, center_, std::move(done));
  });
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->code(), platform::file_error::kWriteOutOfSpace);
  // B's place comes back in memory right away: the pending ids equal those before.
  EXPECT_EQ(pendingIds(), before);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()["B"]["scheduledIds"].count(), 30u);

  platform::setWriteFailureForTesting(system(), 0);
  // This removal triggers a write once room returns, and the file must then show B's restored
  // place.
  center_->removePendingNotificationRequestsWithIdentifiers({"nothing"});
  EXPECT_EQ(pendingIdsOnDisk(), before);
}

TEST_F(Rebalance, RecordsThatDoNotPersistFailWithCode3) {
  // Failing the defaults write refuses only the records; the centre's file can still be written.
  platform::setWriteFailureForTesting(preferences(), ENOSPC);
  const platform::ErrorPtr error = create(notification("A"), dailyTrigger());
  platform::setWriteFailureForTesting(preferences(), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "app.chimely.core");
  EXPECT_EQ(error->code(), 3);
  EXPECT_EQ(error->localizedDescription(),
            "ChimelyCore: Failed to persist rolling timestamp trigger records after rebalance.");
  // When the records cannot persist, A's occurrences are rolled back out of the centre and no
  // creation event is sent.
  EXPECT_TRUE(pendingOccurrencesOf("A").empty());
  EXPECT_TRUE(ChimelyCoreDelegateHolder::instance()->pendingEvents().empty());
}

// A top-up's write is refused after the window has slid: the centre goes back
// to the window the store describes, and slides once there is room.
TEST_F(Rebalance, ATopUpWhoseRecordsAreRefusedPutsTheCentreBack) {
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  // Two days pass, so two occurrences fire and 30 remain pending.
  advance(2 * 86400.0);
  const std::vector<std::string> before = pendingOccurrencesOf("A");
  ASSERT_EQ(before.size(), 30u);
  const Value storedBefore = ChimelyCoreUtil::getRollingTimestampTriggers();

  platform::setWriteFailureForTesting(preferences(), ENOSPC);
  const platform::ErrorPtr error = topUp();
  platform::setWriteFailureForTesting(preferences(), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "app.chimely.core");
  EXPECT_EQ(error->code(), 3);
  EXPECT_EQ(pendingOccurrencesOf("A"), before);
  // Resetting the defaults drops any in-memory copy, so the next read comes from disk and shows
  // that the old records were kept.
  platform::UserDefaults::resetStandardForTesting();
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers(), storedBefore);

  // Once writes succeed, the same top-up slides the window to 32.
  ASSERT_EQ(topUp(), nullptr);
  EXPECT_EQ(pendingOccurrencesOf("A").size(), 32u);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()["A"]["scheduledIds"].count(), 32u);
}

// The store keeps the old record when a re-create's write fails; the centre
// must not go on with occurrences the store knows nothing of.
TEST_F(Rebalance, ARecreateWhoseRecordDoesNotPersistFailsAndRollsBack) {
  const struct {
    const char* name;
    std::int64_t firstOffsetMs;  // Of the re-created trigger.
  } cases[] = {{"same times, new content", kHourMs}, {"new times", 2 * kHourMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The centre, the records and the holder's events are cleared so that each case begins with
    // nothing stored.
    center_->removeAllPendingNotificationRequests();
    ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
    ChimelyCoreDelegateHolder::instance()->setPendingEvents({});
    ASSERT_EQ(create(notification("A", "first"), dailyTrigger(kHourMs)), nullptr);
    const std::vector<std::string> before = pendingOccurrencesOf("A");
    const Value storedBefore = ChimelyCoreUtil::getRollingTimestampTriggers();

    platform::setWriteFailureForTesting(preferences(), ENOSPC);
    const platform::ErrorPtr error =
        create(notification("A", "second"), dailyTrigger(c.firstOffsetMs));
    platform::setWriteFailureForTesting(preferences(), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "app.chimely.core");
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers(), storedBefore);
    EXPECT_EQ(pendingOccurrencesOf("A"), before);
    for (const std::string& id : pendingOccurrencesOf("A")) EXPECT_EQ(titleOf(id), "first");
    // The single event is from the first, successful create; the failed re-create adds none.
    EXPECT_EQ(ChimelyCoreDelegateHolder::instance()->pendingEvents().size(), 1u);

    // The next top-up carries on with what the store holds.
    ASSERT_EQ(topUp(), nullptr);
    EXPECT_EQ(pendingOccurrencesOf("A"), before);
    for (const std::string& id : pendingOccurrencesOf("A")) EXPECT_EQ(titleOf(id), "first");
  }
}

TEST_F(Rebalance, CreateWithoutAUsableIdChangesNothing) {
  addOtherPending(2);
  // A null, an empty string and a number are each rejected with code 1.
  for (const Value& id : {Value(), Value(""), Value(5)}) {
    Value n = notification("x");
    n.set("id", id);
    const platform::ErrorPtr error = create(n, dailyTrigger());
    ASSERT_NE(error, nullptr) << id;
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(),
              "ChimelyCore: Rolling timestamp trigger requires a notification id.");
  }
  EXPECT_EQ(pending().size(), 2u);
  // No records key is written, not even an empty map.
  EXPECT_TRUE(platform::UserDefaults::standard()
                  ->objectForKey(ChimelyCoreUtil::kRollingTimestampTriggersKey)
                  .isNil());
}

TEST_F(Rebalance, CreateSendsTheEventBeforeCompleting) {
  Value n = notification("A");
  ASSERT_EQ(create(n, dailyTrigger()), nullptr);
  const platform::Array events = ChimelyCoreDelegateHolder::instance()->pendingEvents();
  ASSERT_EQ(events.size(), 1u);
  // The expected event carries the notification with "remote" set to false, under type 7.
  n.set("remote", false);
  EXPECT_EQ(events[0], Value::dict({{"type", 7}, {"detail", Value::dict({{"notification", n}})}}));
}

TEST_F(Rebalance, RequiredTriggerErrors) {
  // A trigger whose only occurrence has passed: nothing in the future.
  Value past = Value::dict({{"type", 0}, {"timestamp", 1}, {"repeatFrequency", 1}});
  struct Case {
    Value records;
    const char* message;
  } cases[] = {
      {Value::dict(), "ChimelyCore: Rolling timestamp trigger record was not found for rebalance."},
      {Value::dict({{"A", Value::dict({{"notification", "x"}, {"trigger", dailyTrigger()}})}}),
       "ChimelyCore: Rolling timestamp trigger requires a valid notification and trigger record."},
  };
  for (const auto& c : cases) {
    platform::ErrorPtr error;
    // The same id is passed twice. Only the records map differs between the cases.
    EXPECT_FALSE(ChimelyCore::rebalanceRollingTimestampTriggerRecords(
        c.records, center_, {}, nowMs(), Value("A"), Value("A"), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), c.message);
  }
  (void)past;
}

TEST_F(Rebalance, TopUpWithoutValidRecordsClearsTheScheduler) {
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  addOtherPending(1);
  Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  // Clearing the records leaves the trigger with nothing valid, so the top-up removes its 32
  // occurrences and keeps only the plain request.
  ChimelyCoreUtil::clearRollingTimestampTriggerRecords();
  ASSERT_EQ(topUp(), nullptr);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"other-0"});
  // A top-up that ends with no records removes the records key instead of writing an empty map.
  EXPECT_TRUE(platform::UserDefaults::standard()
                  ->objectForKey(ChimelyCoreUtil::kRollingTimestampTriggersKey)
                  .isNil());
}

// A defaults file that cannot be read may hold every record: no operation
// takes the empty map it reads as for what is stored, or a top-up would clear
// every window and a create would write over the records.
TEST_F(Rebalance, ADefaultsFileThatCannotBeReadFailsEachOperationAndChangesNothing) {
  namespace fs = std::filesystem;
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("B"), dailyTrigger()), nullptr);
  const std::vector<std::string> before = pendingIds();
  // Two triggers at 30 each.
  ASSERT_EQ(before.size(), 60u);
  // As at a launch that finds a directory where the file should be.
  const fs::path file = platform::UserDefaults::standard()->filePath();
  // Puts a directory where the defaults file was expected, so reading it fails.
  // resetStandardForTesting then makes the next access read the path again.
  fs::rename(file, file.string() + ".away");
  fs::create_directory(file);
  platform::UserDefaults::resetStandardForTesting();

  // Each failure must name the file, so the error shows which path could not be read.
  auto failsNamingTheFile = [&](const platform::ErrorPtr& error) {
    EXPECT_TRUE(error && error->localizedDescription().find(file.string()) != std::string::npos)
        << (error ? error->localizedDescription() : "no error");
  };
  failsNamingTheFile(topUp());
  failsNamingTheFile(create(notification("C"), dailyTrigger()));
  failsNamingTheFile(cancel(Value("A"), 0));
  failsNamingTheFile(cancelMany(Value::list({"A", "B"}), 2));
  std::atomic<bool> listed{false};
  platform::ErrorPtr listError;
  // Lists asynchronously and completes on the main loop, so the test runs that loop until the
  // callback has set listed.
  ChimelyCore::getTriggerNotificationIds([&](platform::ErrorPtr error, Value) {
    listError = std::move(error);
    listed = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return listed.load(); }));
  failsNamingTheFile(listError);
  EXPECT_EQ(pendingIds(), before);
  // The directory is still there: a failed read leaves the path as it was.
  EXPECT_TRUE(fs::is_directory(file)) << "nothing is moved aside";

  fs::remove(file);
  // With the file back, a top-up succeeds and finds both records, so nothing was lost while the
  // file could not be read.
  fs::rename(file.string() + ".away", file);
  ASSERT_EQ(topUp(), nullptr);
  EXPECT_EQ(pendingIds(), before);
  EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers().count(), 2u);
}

TEST_F(Rebalance, CancelByType) {
  struct Case {
    std::int64_t type;
    // Going by the table: type 0 removes the delivered notification, the pending occurrences and
    // the record. 1 removes only the delivered one, and 2 removes pending and record. 3 and -1
    // remove nothing and complete before the call returns.
    bool deliveredGone, pendingGone, recordGone, synchronous;
  } cases[] = {
      {0, true, true, true, false},   {1, true, false, false, false},
      {2, false, true, true, false},  {3, false, false, false, true},
      {-1, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
    ASSERT_EQ(create(notification("A"), dailyTrigger(kHourMs)), nullptr);
    // One hour in, the first occurrence fires: one is delivered and 31 stay pending.
    advance(3600);
    ASSERT_EQ(delivered().size(), 1u);
    ASSERT_EQ(pendingOccurrencesOf("A").size(), 31u);

    if (c.synchronous) {
      bool called = false;
      ChimelyCore::cancelRollingNotification(Value("A"), c.type, [&](platform::ErrorPtr e) {
        EXPECT_EQ(e, nullptr);
        called = true;
      });
      EXPECT_TRUE(called);
    } else {
      EXPECT_EQ(cancel(Value("A"), c.type), nullptr);
    }
    EXPECT_EQ(delivered().empty(), c.deliveredGone);
    EXPECT_EQ(pendingOccurrencesOf("A").empty(), c.pendingGone);
    EXPECT_EQ(ChimelyCoreUtil::getRollingTimestampTriggers()["A"].isNil(), c.recordGone);
    // Puts the fake clock back at the start, so the next case sees its first occurrence fire at
    // the same time.
    clock_->set(kStart);
  }
}

TEST_F(Rebalance, CancelSeveralIdsHandlesEachOnce) {
  ASSERT_EQ(create(notification("A"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("B"), dailyTrigger()), nullptr);
  ASSERT_EQ(create(notification("C"), dailyTrigger()), nullptr);
  addOtherPending(1, "plain-");
  // The repeated "A" is handled once, and "" and 5 are skipped without an error. "plain-0" is a
  // plain request, and it is removed as well.
  EXPECT_EQ(cancelMany(Value::list({"A", "A", "", 5, "B", "plain-0"}), 0), nullptr);
  EXPECT_TRUE(pendingOccurrencesOf("A").empty());
  EXPECT_TRUE(pendingOccurrencesOf("B").empty());
  // Three triggers shared 60 places at 20 each, and the remaining window does not grow until the
  // next top-up.
  EXPECT_EQ(pendingOccurrencesOf("C").size(), 20u);  // its window grows at the next top-up only
  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  EXPECT_EQ(records.dictionary().keys(), std::vector<Value>{Value("C")});
  EXPECT_EQ(pending().size(), 20u);

  // An empty list completes without an error.
  EXPECT_EQ(cancelMany(Value::list(), 0), nullptr);
  ASSERT_EQ(topUp(), nullptr);
  EXPECT_EQ(pendingOccurrencesOf("C").size(), 32u);
}

}  // namespace
}  // namespace calm::test
