// Putting a notification in front of the user: showing it now, or scheduling
// it for later. Repeating timestamp triggers that the rolling model accepts go
// to the rolling scheduler; every other trigger becomes one system request
// under the notification's "id".
//
// Both operations first take the centre delegate's role back, then build the
// content off the main queue (it may download attachments), add the request
// on the main queue, and complete once. The events carry the caller's
// notification with "remote" set to false.
//
// A plain request is added through the rolling queue: while rolling triggers
// exist their windows first give up a place for it (rolling_operations.h),
// since the centre keeps only the 64 requests that fire soonest and would
// otherwise silently drop the new request or a rolling occurrence.
//
// A notification whose "id" is not a non-empty string cannot name its system
// request (an empty one could never be listed or cancelled by id): the
// operation completes with a code-1 error of the core's domain
// (kRequiresStringIdMessage) before any content is built (no download, no
// donation) and adds nothing. A plain trigger that the system reading refuses
// still completes with no error, as it schedules nothing either way. The
// rolling path reports its own error for a missing id.
//
// Threads: call both on the main queue; they return at once. Content is built
// on the global queue of default priority; a plain request then waits its turn
// on the rolling queue and is added on the main queue. The completion runs on the centre's
// thread that reports the addition; without an addition (no system trigger,
// no id, the rolling path) on the main queue. The delivered event of a shown
// notification follows on the main queue, possibly after the completion; the
// trigger-created event of a scheduled one precedes its completion.
#pragma once

#include "notifications/core/rolling_requests.h"

namespace ChimelyCore {

// An empty id is refused with the same message as a missing one: callers
// may match on it, and an empty string is no id either.
inline constexpr const char* kRequiresStringIdMessage =
    "ChimelyCore: Notification requires a string id.";

// Shows `notification` at once. `block` receives the centre's error or null.
// Unless the application is active (then the centre delegate reports the
// presentation), a successful addition is followed by EventDelivered.
void displayNotification(const Value& notification, Completion block);

// Schedules `notification` with `trigger`. A trigger the system reading
// refuses schedules nothing and completes with null.
void createTriggerNotification(const Value& notification, const Value& trigger, Completion block);

}  // namespace ChimelyCore
