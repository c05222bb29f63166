// The operations that change the rolling scheduler: create a rolling trigger
// notification, top every window up, cancel one id or several.
//
// Threads: each call returns at once and does its work in one task on the
// rolling queue, so they run one at a time in submission order. Completions
// run on the main queue, except the immediate one of a cancel with a
// notification type outside 0 to 2, which runs on the calling thread, and the
// centre's own completion of addNotificationRequestBesideRollingTriggers().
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
// rebalance's error or null. Every operation here fails at once, changing
// nothing, with the error of a defaults file that cannot be read.
void topUpRollingTimestampTriggersWithCompletion(Completion completion);

// Stores the record of `notification` with `trigger` and rebalances with it
// refreshed and required. On success the trigger-created event carrying
// `notificationDetail` reaches the delegate holder before `block(nullptr)`.
void createRollingTriggerNotification(const Value& notification, const Value& trigger,
                                      const Value& notificationDetail, const CenterPtr& center,
                                      Completion block);

// Adds `request`, which is not one of the scheduler's (a plainly scheduled
// notification), without letting the centre's 64-soonest rule push it or a
// rolling occurrence out. While rolling triggers exist the windows first give
// up a place: they are rebalanced with the request counted among the other
// pending requests (a failure is logged, and the request is added all the
// same). The request is then added on the main queue, and the rolling queue
// waits for the centre's answer, so the next rebalance sees it pending.
// `completionHandler` is the centre's completion of the addition and runs on
// the centre's thread; when the records cannot be read it runs on the
// rolling queue instead, with that error, and nothing is added. When the
// centre refuses a request for which the windows gave up a place, they take
// it back before the refusal is answered, on the rolling queue: the centre
// puts back what their rebalance changed (which holds whatever the disk
// answers) and the records are stored as they were, so that a scheduling
// that failed leaves them as they were.
void addNotificationRequestBesideRollingTriggers(const platform::UNNotificationRequestPtr& request,
                                                 const CenterPtr& center,
                                                 Completion completionHandler);

// Removes the delivered (types 0, 1) and pending (types 0, 2) notifications of
// `publicId` and, for the pending side, its record. The completion receives
// null, or the error of a defaults file that cannot be read or of a record
// removal that cannot be written, and then nothing was removed. Several ids
// remove their records in one write.
void cancelRollingNotification(const Value& publicId, std::int64_t notificationType,
                               Completion block);
void cancelRollingNotificationsWithIds(const Value& ids, std::int64_t notificationType,
                                       Completion block);

}  // namespace ChimelyCore
