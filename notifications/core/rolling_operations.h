// The operations that change the rolling scheduler: create a rolling trigger
// notification, top every window up, cancel one id or several.
//
// Threads: each call returns at once and does its work in one task on the
// rolling queue, so they run one at a time in submission order. Completions
// run on the main queue, except the immediate one of a cancel with a
// notification type outside 0 to 2, which runs on the calling thread.
#pragma once

#include <cstdint>

#include "notifications/core/rolling_requests.h"

namespace ChimelyCore {

// Notification types of the cancels.
enum NotificationType : std::int64_t {
  NotificationTypeAll = 0,
  NotificationTypeDisplayed = 1,
  NotificationTypeTrigger = 2,
};

// Rebalances every stored trigger. `completion` (may be empty) receives the
// rebalance's error or null.
void topUpRollingTimestampTriggersWithCompletion(Completion completion);

// Stores the record of `notification` with `trigger` and rebalances with it
// refreshed and required. On success the trigger-created event carrying
// `notificationDetail` reaches the delegate holder before `block(nullptr)`.
void createRollingTriggerNotification(const Value& notification, const Value& trigger,
                                      const Value& notificationDetail, const CenterPtr& center,
                                      Completion block);

// Removes the delivered (types 0, 1) and pending (types 0, 2) notifications of
// `publicId` and, for the pending side, its record. The completion always
// receives null.
void cancelRollingNotification(const Value& publicId, std::int64_t notificationType,
                               Completion block);
void cancelRollingNotificationsWithIds(const Value& ids, std::int64_t notificationType,
                                       Completion block);

}  // namespace ChimelyCore
