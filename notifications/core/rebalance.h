// The rolling-window rebalance: from the rolling trigger records, the centre's
// pending requests and one "now", deal the pending-request budget out among the
// active rolling triggers, plan each one's next occurrences, remove the stale
// one-shot requests, add the missing ones and write the records back.
//
// A run that fails leaves the centre as it found it. Its removal is an
// answered one, so a refused removal fails the run before anything else has
// changed; a refused addition or a store that refuses the records has the
// centre put back what the run took (UNUserNotificationCenter::putBack()):
// the new occurrences leave, the removed requests return with their places
// and what an addition replaced gets its old content back. The put-back holds
// in memory whatever the disk answers, and reaches the disk with the first
// later write it takes, so a disk that filled between two of the run's
// writes loses nothing either.
//
// Threads: rebalanceRollingTimestampTriggerRecords() runs on the rolling queue
// only: it waits for the main queue while the additions are made there. The
// pure companions run anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "notifications/core/ordered_string_set.h"
#include "notifications/core/rolling_requests.h"

namespace ChimelyCore {

// The working state of one active rolling trigger during one run.
struct RebalanceState {
  Value publicId;
  Value notification;
  Value trigger;
  Value createdAtMs;
  std::int64_t quota = 0;
  OrderedStringSet desiredIds;
  std::unordered_map<std::string, platform::UNNotificationRequestPtr> desiredRequests;
  Value updatedRecord;
};

// What a run that succeeded changed in the centre, for an operation that
// fails after it: what it took (removed or replaced) and the identifiers it
// added.
struct RebalanceUndo {
  platform::UNUserNotificationCenter::PutBack taken;
  std::vector<std::string> added;
};

// True on success; false with *error set (when given) on failure. `records`
// maps public ids to records; refreshPublicId and requiredPublicId are strings
// or nil. On success *undo, when given, says how to take the run back.
bool rebalanceRollingTimestampTriggerRecords(
    const Value& records, const CenterPtr& center,
    const std::vector<platform::UNNotificationRequestPtr>& pendingRequests, std::int64_t nowMs,
    const Value& refreshPublicId, const Value& requiredPublicId, ErrorPtr* error,
    RebalanceUndo* undo = nullptr);

// The states of the active triggers, sorted by public id; nullopt with *error.
std::optional<std::vector<RebalanceState>> rollingRebalanceStatesFromRecords(
    const Value& records, std::int64_t nowMs, const Value& requiredPublicId, ErrorPtr* error);
// <0, 0, >0 as a's public id sorts before, with or after b's, by UTF-16 code
// unit as the platform compares strings.
int compareRollingRebalanceState(const RebalanceState& a, const RebalanceState& b);
// Sets every state's quota (1 to 32) from `freePlaces`; the lowest public ids
// take the remainder.
void dealRollingRebalanceQuotas(std::vector<RebalanceState>& states, std::int64_t freePlaces);
bool prepareRollingRebalanceDesiredSchedulesForStates(std::vector<RebalanceState>& states,
                                                      std::int64_t nowMs, ErrorPtr* error);
// Adds every request in one main-queue task and waits for all completions.
// Returns the first error reported; collects the identifiers that were added.
ErrorPtr scheduleRollingNotificationRequests(
    const std::vector<platform::UNNotificationRequestPtr>& requests, const CenterPtr& center,
    std::unordered_set<std::string>* successfulIdentifiers);
// Puts the centre back as it was before a run (see RebalanceUndo); returns
// once that is written or waits in the centre's memory for a later write.
void undoRollingRebalance(const RebalanceUndo& undo, const CenterPtr& center);

}  // namespace ChimelyCore
