// The rolling scheduler's support layer: its serial queue, its errors and
// clock, completions handed back to the main queue, synchronous access to the
// centre's lists, the rules that tell the scheduler's requests and their public
// ids, and the one-shot request of one occurrence.
//
// Threads: rollingTimestampQueue() and the pure helpers on any thread.
// pendingNotificationRequests() and deliveredNotifications() block until the
// centre answers: call them only on the rolling queue, never on the main
// queue. resolveBlock() always runs the completion later on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "notifications/core/content_builder.h"
#include "notifications/core/ordered_string_set.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/user_notification_center.h"

namespace ChimelyCore {

using platform::ErrorPtr;
using platform::Value;
using CenterPtr = std::shared_ptr<platform::UNUserNotificationCenter>;
using Completion = std::function<void(ErrorPtr)>;

inline constexpr const char* kRollingTimestampQueueLabel = "app.chimely.core.rollingTimestamp";
inline constexpr const char* kRollingErrorDomain = "app.chimely.core";

inline constexpr const char* kRollingPublicIdUserInfoKey = "chimely_rolling_public_id";
inline constexpr const char* kRollingOccurrenceMsUserInfoKey = "chimely_rolling_occurrence_ms";
inline constexpr const char* kRollingInternalIdUserInfoKey = "chimely_rolling_internal_id";

namespace RollingMessage {
inline constexpr const char* kRequiresNotificationId =
    "ChimelyCore: Rolling timestamp trigger requires a notification id.";
inline constexpr const char* kIdentifierFailed =
    "ChimelyCore: Failed to create rolling timestamp notification identifier.";
inline constexpr const char* kRequiresValidRecord =
    "ChimelyCore: Rolling timestamp trigger requires a valid notification and trigger record.";
inline constexpr const char* kRecordNotFound =
    "ChimelyCore: Rolling timestamp trigger record was not found for rebalance.";
inline constexpr const char* kNoFutureOccurrences =
    "ChimelyCore: Rolling timestamp trigger did not produce any future occurrences.";
inline constexpr const char* kBudgetExhausted =
    "ChimelyCore: iOS rolling timestamp trigger budget cannot allocate one occurrence per active "
    "trigger.";
inline constexpr const char* kNotPersisted =
    "ChimelyCore: Failed to persist rolling timestamp trigger records after rebalance.";
}  // namespace RollingMessage

// The one serial queue of every read-change-write of the rolling records.
platform::dispatch::QueuePtr rollingTimestampQueue();

ErrorPtr rollingTimestampErrorWithCode(std::int64_t code, const std::string& message);

// Now in whole milliseconds since 1970, rounded half away from zero.
std::int64_t currentTimestampMs();

// Runs `block(error)` later on the main queue, also when called there.
void resolveBlock(Completion block, ErrorPtr error);

// The centre's lists, waiting for its answer (never null entries).
std::vector<platform::UNNotificationRequestPtr> pendingNotificationRequests(
    const CenterPtr& center);
std::vector<platform::UNNotificationPtr> deliveredNotifications(const CenterPtr& center);

// "id" of a notification dictionary when it is a non-empty string, else nil.
Value rollingPublicIdForNotification(const Value& notification);
// A string that begins with "__chimely_rolling__", parsed or not.
bool isPotentialRollingInternalNotificationId(const Value& identifier);
// The public id of a rolling request: from its identifier, or for prefixed
// identifiers from its user info. nil otherwise.
Value rollingPublicIdForRequest(const platform::UNNotificationRequestPtr& request);
// The id a request is reported under: its rolling public id, else its own
// identifier unless that carries the rolling prefix. nil otherwise.
Value publicIdentifierForRequest(const platform::UNNotificationRequestPtr& request);

// Adds `object` when it is a non-empty string.
void addString(const Value& object, OrderedStringSet& set);

// The record's "scheduledIds", then every pending identifier that is the
// public id or parses as one of its occurrences.
OrderedStringSet rollingIdentifiersForPublicId(
    const Value& publicId, const std::vector<platform::UNNotificationRequestPtr>& pendingRequests,
    const Value& record);
// The same over delivered notifications, matching by rollingPublicIdForRequest.
OrderedStringSet rollingDeliveredIdentifiersForPublicId(
    const Value& publicId, const std::vector<platform::UNNotificationPtr>& deliveredNotifications,
    const Value& record);
std::unordered_set<std::string> pendingIdentifierSetFromRequests(
    const std::vector<platform::UNNotificationRequestPtr>& requests);

// A non-repeating calendar trigger at the occurrence's whole second: its year
// to second in the current calendar, with that calendar's zone, so it fires
// at the instant the identifier names and stays there when the device's zone
// changes. An occurrence whose wall time happens twice (the repeated hour of
// an autumn change) is written in UTC instead, so it fires at its own instant
// and not at the first one.
//
// After a zone change the pending occurrences keep the instants planned in
// the old zone; the next top-up plans in the new zone's calendar and only
// after now, so an identifier already delivered is never planned again.
// Hours are absolute, so an hourly series is the same in every zone. A daily,
// weekly or monthly one walks the new zone's days from its first timestamp
// and keeps that timestamp's wall time there: 07:00 in New York in June comes
// at 20:00 in Tokyo, as before the trip. When the old zone's daylight-saving
// offset now differs from the one at the first timestamp, the new series lies
// an hour from the old one; a top-up that falls between an old occurrence and
// the new one an hour later shows that day's reminder twice.
std::shared_ptr<const platform::UNCalendarNotificationTrigger> rollingOneShotTriggerForOccurrenceMs(
    std::int64_t occurrenceMs);
// Whether a pending request under an occurrence's identifier carries the
// trigger that rollingOneShotTriggerForOccurrenceMs() writes for that
// occurrence in the zone the trigger names, and so fires once, at the instant
// the identifier names. False for anything else: an identifier that does not
// parse, a trigger that repeats or is not a calendar one, components that
// name another instant, and components without a zone, which earlier releases
// wrote and which follow the wall clock across a zone change. A top-up
// replaces such a request under the same identifier.
bool rollingRequestTriggerIsPlannedForItsOccurrence(
    const platform::UNNotificationRequestPtr& request);
// A copy of `content` whose user info also names the occurrence.
platform::UNMutableNotificationContentPtr rollingContentFromContent(
    const platform::UNNotificationContent& content, const Value& publicId,
    const Value& occurrenceMs, const Value& internalId);
// The one-shot request of one occurrence, or null with a code-1 error.
platform::UNNotificationRequestPtr rollingNotificationRequestForPublicId(
    const Value& publicId, const Value& occurrenceMs,
    const platform::UNNotificationContent& content, ErrorPtr* error);
// Asks the centre to remove them; nothing when the list is empty. The
// removal has no answer: should its write fail it stays in memory and goes
// out with a later write.
void removeRollingPendingRequestsForIds(const std::vector<std::string>& identifiers,
                                        const CenterPtr& center);
// The same as an answered removal, waiting for the centre's answer (the
// rolling queue only): null once it is on disk, or the file's error. For an
// operation that answers failure, which must leave every request where it
// was: *taken receives what the removal took, with the pending requests of
// `replacing` as they are now, for the centre's putBack() should the
// operation fail later (or the removal stand although it was answered with
// an error, see UNUserNotificationCenter). Nothing is asked when both lists
// are empty.
ErrorPtr takeRollingPendingRequestsForIdsAndWait(
    const std::vector<std::string>& identifiers, const std::vector<std::string>& replacing,
    const CenterPtr& center, platform::UNUserNotificationCenter::PutBack* taken);

}  // namespace ChimelyCore
