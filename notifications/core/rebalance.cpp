#include "notifications/core/rebalance.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/trigger_content.h"
#include "platform/dispatch/group.h"
#include "platform/foundation/utf8.h"

namespace ChimelyCore {

namespace {

using platform::UNNotificationRequestPtr;

ErrorPtr fail(ErrorPtr* slot, std::int64_t code, const char* message) {
  ErrorPtr error = rollingTimestampErrorWithCode(code, message);
  if (slot) *slot = error;
  return error;
}

std::vector<std::string> toVector(const std::unordered_set<std::string>& set) {
  return std::vector<std::string>(set.begin(), set.end());
}

}  // namespace

std::optional<std::vector<RebalanceState>> rollingRebalanceStatesFromRecords(
    const Value& records, std::int64_t nowMs, const Value& requiredPublicId, ErrorPtr* error) {
  std::vector<RebalanceState> states;
  bool requiredSeen = false;
  for (const auto& [key, record] : records.dictionary()) {
    if (!key.isNonEmptyString()) continue;
    const bool required = requiredPublicId.isString() && key == requiredPublicId;
    requiredSeen = requiredSeen || required;

    const Value& notification = record["notification"];
    const Value& trigger = record["trigger"];
    if (!notification.isDictionary() || !trigger.isDictionary() ||
        !ChimelyCoreUtil::isRollingTimestampTrigger(trigger)) {
      if (required) {
        fail(error, 1, RollingMessage::kRequiresValidRecord);
        return std::nullopt;
      }
      continue;
    }

    const Value first =
        ChimelyCoreUtil::rollingTimestampOccurrencesFromTrigger(trigger, Value(nowMs), 1).at(0);
    if (!first || !ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(key, first)) {
      if (required) {
        fail(error, 1, RollingMessage::kNoFutureOccurrences);
        return std::nullopt;
      }
      continue;
    }

    RebalanceState state;
    state.publicId = key;
    state.notification = notification;
    state.trigger = trigger;
    const Value& created = record["createdAtMs"];
    state.createdAtMs = created.isNumber() ? created : Value(nowMs);
    states.push_back(std::move(state));
  }
  if (requiredPublicId && !requiredSeen) {
    fail(error, 1, RollingMessage::kRecordNotFound);
    return std::nullopt;
  }
  std::sort(states.begin(), states.end(), [](const RebalanceState& a, const RebalanceState& b) {
    return compareRollingRebalanceState(a, b) < 0;
  });
  return states;
}

int compareRollingRebalanceState(const RebalanceState& a, const RebalanceState& b) {
  return platform::compareUtf16(a.publicId.string(), b.publicId.string());
}

void dealRollingRebalanceQuotas(std::vector<RebalanceState>& states, std::int64_t freePlaces) {
  const std::int64_t target = ChimelyCoreUtil::rollingTargetPerTrigger();
  for (RebalanceState& state : states) state.quota = 1;
  freePlaces -= static_cast<std::int64_t>(states.size());
  while (freePlaces > 0) {
    bool gave = false;
    for (RebalanceState& state : states) {
      if (freePlaces <= 0) return;
      if (state.quota < target) {
        ++state.quota;
        --freePlaces;
        gave = true;
      }
    }
    if (!gave) return;
  }
}

bool prepareRollingRebalanceDesiredSchedulesForStates(std::vector<RebalanceState>& states,
                                                      std::int64_t nowMs, ErrorPtr* error) {
  for (RebalanceState& state : states) {
    const Value occurrences = ChimelyCoreUtil::rollingTimestampOccurrencesFromTrigger(
        state.trigger, Value(nowMs), state.quota);
    if (occurrences.count() == 0) {
      fail(error, 1, RollingMessage::kNoFutureOccurrences);
      return false;
    }

    const platform::UNMutableNotificationContentPtr content =
        triggerNotificationContentForNotification(state.notification, state.trigger);
    Value last;
    for (const Value& occurrence : occurrences.array()) {
      if (static_cast<std::int64_t>(state.desiredIds.size()) >= state.quota) break;
      ErrorPtr requestError;
      UNNotificationRequestPtr request =
          rollingNotificationRequestForPublicId(state.publicId, occurrence, *content, &requestError);
      if (!request) {
        if (error) *error = requestError;
        return false;
      }
      if (state.desiredIds.insert(request->identifier())) {
        state.desiredRequests[request->identifier()] = std::move(request);
        last = occurrence;
      }
    }

    platform::Array scheduledIds;
    for (const std::string& id : state.desiredIds) scheduledIds.emplace_back(id);
    state.updatedRecord = Value::dict({{"publicId", state.publicId},
                                       {"notification", state.notification},
                                       {"trigger", state.trigger},
                                       {"scheduledIds", Value(std::move(scheduledIds))},
                                       {"lastScheduledOccurrenceMs", last},
                                       {"createdAtMs", state.createdAtMs}});
  }
  return true;
}

ErrorPtr scheduleRollingNotificationRequests(const std::vector<UNNotificationRequestPtr>& requests,
                                             const CenterPtr& center,
                                             std::unordered_set<std::string>* successfulIdentifiers) {
  if (requests.empty()) return nullptr;

  struct Outcome {
    std::mutex lock;
    ErrorPtr firstError;
    std::unordered_set<std::string> successful;
  };
  auto outcome = std::make_shared<Outcome>();
  platform::dispatch::Group group;
  for (std::size_t i = 0; i < requests.size(); ++i) group.enter();

  platform::dispatch::async(platform::dispatch::mainQueue(), [requests, center, outcome, group] {
    for (const UNNotificationRequestPtr& request : requests) {
      center->addNotificationRequest(
          request, [outcome, group, identifier = request->identifier()](ErrorPtr error) mutable {
            {
              std::lock_guard<std::mutex> lock(outcome->lock);
              if (error) {
                if (!outcome->firstError) outcome->firstError = std::move(error);
              } else {
                outcome->successful.insert(identifier);
              }
            }
            group.leave();
          });
    }
  });
  group.wait();

  std::lock_guard<std::mutex> lock(outcome->lock);
  if (successfulIdentifiers) *successfulIdentifiers = outcome->successful;
  return outcome->firstError;
}

void undoRollingRebalance(const RebalanceUndo& undo, const CenterPtr& center) {
  if (undo.taken.empty() && undo.added.empty()) return;
  center->putBack(undo.taken, undo.added);
}

bool rebalanceRollingTimestampTriggerRecords(
    const Value& records, const CenterPtr& center,
    const std::vector<UNNotificationRequestPtr>& pendingRequests, std::int64_t nowMs,
    const Value& refreshPublicId, const Value& requiredPublicId, ErrorPtr* error,
    RebalanceUndo* undo) {
  // 1. The active triggers.
  std::optional<std::vector<RebalanceState>> maybeStates =
      rollingRebalanceStatesFromRecords(records, nowMs, requiredPublicId, error);
  if (!maybeStates) return false;
  std::vector<RebalanceState>& states = *maybeStates;

  // 2. What is pending: the scheduler's own, the refreshed id's plain request,
  // and everything else, which alone counts against the budget.
  std::unordered_map<std::string, UNNotificationRequestPtr> pendingById;
  std::unordered_set<std::string> allPending;
  OrderedStringSet rollingPending;
  OrderedStringSet refreshPending;
  std::int64_t otherPending = 0;
  for (const UNNotificationRequestPtr& request : pendingRequests) {
    const std::string& id = request->identifier();
    if (id.empty()) continue;
    pendingById[id] = request;
    allPending.insert(id);
    if (isPotentialRollingInternalNotificationId(Value(id))) {
      rollingPending.insert(id);
    } else if (refreshPublicId.isString() && id == refreshPublicId.string()) {
      refreshPending.insert(id);
    } else {
      ++otherPending;
    }
  }

  // 3, 4. Budget and quotas.
  const std::int64_t freePlaces =
      std::max<std::int64_t>(0, ChimelyCoreUtil::rollingPendingBudget() - otherPending);
  if (static_cast<std::int64_t>(states.size()) > freePlaces) {
    fail(error, 2, RollingMessage::kBudgetExhausted);
    return false;
  }
  dealRollingRebalanceQuotas(states, freePlaces);

  // 5. Planning.
  if (!prepareRollingRebalanceDesiredSchedulesForStates(states, nowMs, error)) return false;

  // 6. Everything wanted, and the records to keep.
  std::unordered_set<std::string> desired;
  Value updatedRecords = Value(platform::Dictionary());
  for (const RebalanceState& state : states) {
    desired.insert(state.desiredIds.begin(), state.desiredIds.end());
    updatedRecords.set(state.publicId, state.updatedRecord);
  }
  if (requiredPublicId && !updatedRecords.dictionary().contains(requiredPublicId)) {
    fail(error, 1, RollingMessage::kNoFutureOccurrences);
    return false;
  }

  // 7. Removals: stale occurrences, then the refreshed id's plain request.
  std::vector<std::string> removal;
  for (const std::string& id : rollingPending) {
    if (!desired.count(id)) removal.push_back(id);
  }
  removal.insert(removal.end(), refreshPending.begin(), refreshPending.end());

  // 8. Additions: what is missing, every occurrence of the refreshed trigger
  // so that the pending ones take its current content, and any occurrence
  // pending with a trigger other than the one planned for it (an earlier
  // release's, on the wall clock). Adding under a pending identifier replaces
  // that request in the centre, so the occurrence is never left unscheduled
  // and takes no further place in the budget.
  std::vector<UNNotificationRequestPtr> additions;
  std::unordered_set<std::string> newIdentifiers;
  for (const RebalanceState& state : states) {
    const bool refreshed = refreshPublicId.isString() && state.publicId == refreshPublicId;
    for (const std::string& id : state.desiredIds) {
      if (!allPending.count(id)) {
        additions.push_back(state.desiredRequests.at(id));
        newIdentifiers.insert(id);
      } else if (refreshed || !rollingRequestTriggerIsPlannedForItsOccurrence(pendingById.at(id))) {
        additions.push_back(state.desiredRequests.at(id));
      }
    }
  }

  // 9, 10. Change the centre. The removal is answered, so that a refused one
  // is undone at once and the run fails having changed nothing; one kept in
  // memory would go out with a later write, whatever the run answered. It
  // also keeps what it took, and what the additions are about to replace,
  // for putting back.
  std::vector<std::string> replacing;
  for (const UNNotificationRequestPtr& request : additions) {
    if (!newIdentifiers.count(request->identifier())) replacing.push_back(request->identifier());
  }
  RebalanceUndo taken;
  if (ErrorPtr removeError =
          takeRollingPendingRequestsForIdsAndWait(removal, replacing, center, &taken.taken)) {
    // A removal that the file took, though its flush failed, stands: it goes
    // back as well.
    undoRollingRebalance(taken, center);
    if (error) *error = removeError;
    return false;
  }
  std::unordered_set<std::string> successful;
  ErrorPtr addError = scheduleRollingNotificationRequests(additions, center, &successful);

  // 12. Persist. The defaults log the file and the cause of a refused write.
  if (!addError && ChimelyCoreUtil::setRollingTimestampTriggers(updatedRecords)) {
    if (undo) {
      for (const UNNotificationRequestPtr& request : additions) {
        taken.added.push_back(request->identifier());
      }
      *undo = std::move(taken);
    }
    return true;
  }

  // 11, and a refused store: the centre goes back to what the store holds
  // (a refused write leaves the old document). The new occurrences leave,
  // the removed requests return, and those that an addition replaced (the
  // refreshed trigger's, an earlier release's) get their old content back:
  // a run that answers failure leaves the centre as it found it, and the
  // next top-up carries on from a store that knows what the centre holds.
  taken.added = toVector(successful);
  undoRollingRebalance(taken, center);
  if (addError) {
    if (error) *error = addError;
  } else {
    fail(error, 3, RollingMessage::kNotPersisted);
  }
  return false;
}

}  // namespace ChimelyCore
