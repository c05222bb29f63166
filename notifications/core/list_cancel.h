// What the script layer sees of the scheduled and shown notifications, and
// how it takes them away. The lists merge the centre with the rolling trigger
// records: a rolling trigger appears once, under its public id, never as its
// occurrences' internal identifiers.
//
//   displayed item  {"id", "date" (ms since 1970), "notification", "trigger"}
//   trigger item    {"notification", "trigger"}
// A key whose value is missing is left out. The lists never report an error.
//
// Threads: any calling thread (the module calls on the main queue).
// setCoreDelegate() runs on the calling thread. The lists call their
// completion on the centre's thread that answers, and read the records
// directly, so a list made during a rebalance sees the records before or after
// its write. cancelAllNotifications() of a type with a pending side runs on
// the rolling queue after the rolling work queued before it and completes on
// the main queue; of the displayed type it removes on the calling thread and
// completes before returning. The cancels by id are the rolling scheduler's
// (rolling_operations.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "notifications/core/rolling_requests.h"
#include "notifications/observers/delegate_holder.h"

namespace ChimelyCore {

// The error (always null here) and an array.
using ListCompletion = std::function<void(ErrorPtr, Value)>;

// Makes `delegate` (held weakly; may be null) the receiver of core events;
// one that takes them receives the events buffered so far.
void setCoreDelegate(const std::shared_ptr<ChimelyCoreDelegate>& delegate);

void cancelNotification(const Value& id, std::int64_t notificationType, Completion block);
void cancelAllNotificationsWithIds(std::int64_t notificationType, const Value& ids,
                                   Completion block);
// Type 0 or 1: every delivered notification of the application. Type 0 or 2:
// every pending request of the application, not only the module's, and the
// whole rolling store. Any other type removes nothing. Completes with null, or
// for a type with a pending side with the error of a store that cannot be
// cleared (a defaults file that cannot be read or written), and then nothing
// is removed.
void cancelAllNotifications(std::int64_t notificationType, Completion block);

// Displayed items, in the centre's order; a notification with no public
// identifier is left out.
void getDisplayedNotifications(ListCompletion block);
// Trigger items: the rolling records first, then the other pending requests.
void getTriggerNotifications(ListCompletion block);
// Public ids: those of the pending requests first, then the record keys not
// yet listed; no repeats, no empty strings.
void getTriggerNotificationIds(ListCompletion block);
// Both trigger lists fail with the error of a defaults file that cannot be
// read: a list without the records would leave out what they keep.

}  // namespace ChimelyCore
