#include "notifications/core/rolling_operations.h"

#include "notifications/core/events.h"
#include "notifications/core/rebalance.h"
#include "notifications/core/record_store.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/log.h"

namespace ChimelyCore {

namespace {

using platform::UNUserNotificationCenter;

bool isCancelType(std::int64_t type) { return static_cast<std::uint64_t>(type) < 3; }
bool includesDisplayed(std::int64_t type) {
  return type == NotificationTypeAll || type == NotificationTypeDisplayed;
}
bool includesPending(std::int64_t type) {
  return type == NotificationTypeAll || type == NotificationTypeTrigger;
}

// The windows give up a place for `request`: rebalanced with it counted among
// the other pending requests. True when they did (a failure is logged and
// changed nothing), with *undo saying how to take that back.
bool makeRoomForRequest(const platform::UNNotificationRequestPtr& request, const Value& records,
                        const CenterPtr& center, RebalanceUndo* undo) {
  const std::int64_t nowMs = currentTimestampMs();
  std::vector<platform::UNNotificationRequestPtr> pending = pendingNotificationRequests(center);
  // It replaces a pending request of its identifier rather than take a
  // place of its own.
  std::erase_if(pending, [&](const platform::UNNotificationRequestPtr& other) {
    return other->identifier() == request->identifier();
  });
  pending.push_back(request);
  ErrorPtr error;
  const bool rebalanced = rebalanceRollingTimestampTriggerRecords(records, center, pending, nowMs,
                                                                  Value(), Value(), &error, undo);
  if (error) {
    platform::log("ChimelyCore: Failed to top up rolling timestamp triggers after %@: %@",
                  std::string("scheduling a notification"), error);
  }
  return rebalanced;
}

// The windows take back the place they gave up for a request that did not
// come, so that a scheduling that fails leaves them as they were: the centre
// puts back what that rebalance changed, which holds whatever the disk
// answers, and the store gets `records`, as read before, again.
void giveBackRoomOfRequest(const Value& records, const RebalanceUndo& undo,
                           const CenterPtr& center) {
  undoRollingRebalance(undo, center);
  // The defaults log a refused write; the records then tell of fewer
  // occurrences than are pending, which the next top-up takes as it finds.
  ChimelyCoreUtil::setRollingTimestampTriggers(records);
}

// Adds `request` on the main queue and waits for the centre's answer, which
// goes to `completionHandler` on the centre's thread; with `holdRefusal` a
// refusal is returned instead, for the caller to answer.
ErrorPtr addRequestAndWait(const platform::UNNotificationRequestPtr& request,
                           const CenterPtr& center, const Completion& completionHandler,
                           bool holdRefusal) {
  struct Outcome {
    platform::dispatch::Semaphore added{0};
    ErrorPtr refused;
  };
  auto outcome = std::make_shared<Outcome>();
  platform::dispatch::async(
      platform::dispatch::mainQueue(), [request, center, completionHandler, outcome, holdRefusal] {
        center->addNotificationRequest(request,
                                       [completionHandler, outcome, holdRefusal](ErrorPtr error) {
                                         if (error && holdRefusal) {
                                           outcome->refused = std::move(error);
                                           outcome->added.signal();
                                           return;
                                         }
                                         // Released first: the completion is the caller's and may
                                         // take its time.
                                         outcome->added.signal();
                                         if (completionHandler) completionHandler(std::move(error));
                                       });
      });
  outcome->added.wait();
  return outcome->refused;
}

}  // namespace

void topUpRollingTimestampTriggersWithCompletion(Completion completion) {
  platform::dispatch::async(rollingTimestampQueue(), [completion = std::move(completion)] {
    const CenterPtr center = UNUserNotificationCenter::currentNotificationCenter();
    const std::int64_t nowMs = currentTimestampMs();
    ErrorPtr error;
    const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&error);
    if (error) {
      if (completion) resolveBlock(completion, error);
      return;
    }
    const auto pending = pendingNotificationRequests(center);
    rebalanceRollingTimestampTriggerRecords(records, center, pending, nowMs, Value(), Value(),
                                            &error);
    if (completion) resolveBlock(completion, error);
  });
}

void createRollingTriggerNotification(const Value& notification, const Value& trigger,
                                      const Value& notificationDetail, const CenterPtr& center,
                                      Completion block) {
  platform::dispatch::async(rollingTimestampQueue(), [notification, trigger, notificationDetail,
                                                      center, block = std::move(block)] {
    const Value publicId = rollingPublicIdForNotification(notification);
    if (!publicId) {
      resolveBlock(block, rollingTimestampErrorWithCode(1, RollingMessage::kRequiresNotificationId));
      return;
    }
    ErrorPtr readError;
    Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
    if (readError) {
      resolveBlock(block, readError);
      return;
    }
    const auto pending = pendingNotificationRequests(center);
    const std::int64_t nowMs = currentTimestampMs();
    records.set(publicId, Value::dict({{"publicId", publicId},
                                       {"notification", notification},
                                       {"trigger", trigger},
                                       {"scheduledIds", Value::list()},
                                       {"createdAtMs", nowMs}}));
    ErrorPtr error;
    if (!rebalanceRollingTimestampTriggerRecords(records, center, pending, nowMs, publicId,
                                                 publicId, &error)) {
      resolveBlock(block, error);
      return;
    }
    platform::dispatch::async(platform::dispatch::mainQueue(), [notificationDetail, block] {
      ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(
          eventBody(EventTriggerCreated, Value::dict({{kEventNotificationKey, notificationDetail}})));
      block(nullptr);
    });
  });
}

void addNotificationRequestBesideRollingTriggers(const platform::UNNotificationRequestPtr& request,
                                                 const CenterPtr& center,
                                                 Completion completionHandler) {
  platform::dispatch::async(
      rollingTimestampQueue(), [request, center, completionHandler = std::move(completionHandler)] {
        ErrorPtr readError;
        const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
        if (readError) {
          if (completionHandler) completionHandler(readError);
          return;
        }
        // A request under a rolling identifier would count as the scheduler's
        // own; it is left to the centre.
        RebalanceUndo undo;
        const bool madeRoom =
            records.count() > 0 &&
            !isPotentialRollingInternalNotificationId(Value(request->identifier())) &&
            makeRoomForRequest(request, records, center, &undo);
        // A refusal is answered once the windows have their places back.
        const ErrorPtr refused =
            addRequestAndWait(request, center, completionHandler, /*holdRefusal=*/madeRoom);
        if (!refused) return;
        giveBackRoomOfRequest(records, undo, center);
        if (completionHandler) completionHandler(refused);
      });
}

void cancelRollingNotification(const Value& publicId, std::int64_t notificationType,
                               Completion block) {
  const CenterPtr center = UNUserNotificationCenter::currentNotificationCenter();
  if (!isCancelType(notificationType)) {
    block(nullptr);
    return;
  }
  platform::dispatch::async(rollingTimestampQueue(), [publicId, notificationType, center,
                                                      block = std::move(block)] {
    ErrorPtr readError;
    const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
    if (readError) {
      resolveBlock(block, readError);
      return;
    }
    const Value& record = records[publicId];
    // The record goes before the centre changes: a record that stays would
    // bring the occurrences back at the next top-up, while occurrences left
    // without a record are removed by it.
    if (record && includesPending(notificationType)) {
      ErrorPtr writeError;
      if (!ChimelyCoreUtil::removeRollingTimestampTriggerRecordForPublicId(publicId, &writeError)) {
        resolveBlock(block, writeError);
        return;
      }
    }
    if (includesDisplayed(notificationType)) {
      OrderedStringSet ids =
          rollingDeliveredIdentifiersForPublicId(publicId, deliveredNotifications(center), record);
      addString(publicId, ids);
      if (!ids.empty()) center->removeDeliveredNotificationsWithIdentifiers(ids.items());
    }
    if (includesPending(notificationType)) {
      OrderedStringSet ids =
          rollingIdentifiersForPublicId(publicId, pendingNotificationRequests(center), record);
      addString(publicId, ids);
      removeRollingPendingRequestsForIds(ids.items(), center);
    }
    resolveBlock(block, nullptr);
  });
}

void cancelRollingNotificationsWithIds(const Value& ids, std::int64_t notificationType,
                                       Completion block) {
  const CenterPtr center = UNUserNotificationCenter::currentNotificationCenter();
  OrderedStringSet publicIds;
  for (const Value& id : ids.array()) addString(id, publicIds);
  if (!isCancelType(notificationType)) {
    block(nullptr);
    return;
  }
  platform::dispatch::async(rollingTimestampQueue(), [publicIds = std::move(publicIds),
                                                      notificationType, center,
                                                      block = std::move(block)] {
    ErrorPtr readError;
    const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
    if (readError) {
      resolveBlock(block, readError);
      return;
    }
    const auto delivered = includesDisplayed(notificationType)
                               ? deliveredNotifications(center)
                               : std::vector<platform::UNNotificationPtr>();
    const auto pending = includesPending(notificationType)
                             ? pendingNotificationRequests(center)
                             : std::vector<platform::UNNotificationRequestPtr>();

    // Every record in one write, before the centre changes (see above): a
    // refusal leaves all of them, and the centre, as they were.
    if (includesPending(notificationType)) {
      Value withRecords = Value::list();
      for (const std::string& id : publicIds) {
        if (records[Value(id)]) withRecords.append(Value(id));
      }
      ErrorPtr writeError;
      if (!ChimelyCoreUtil::removeRollingTimestampTriggerRecordsForPublicIds(withRecords,
                                                                             &writeError)) {
        resolveBlock(block, writeError);
        return;
      }
    }

    OrderedStringSet deliveredIds;
    OrderedStringSet pendingIds;
    for (const std::string& id : publicIds) {
      const Value publicId(id);
      const Value& record = records[publicId];
      if (includesDisplayed(notificationType)) {
        for (const std::string& found :
             rollingDeliveredIdentifiersForPublicId(publicId, delivered, record)) {
          deliveredIds.insert(found);
        }
        deliveredIds.insert(id);
      }
      if (includesPending(notificationType)) {
        for (const std::string& found : rollingIdentifiersForPublicId(publicId, pending, record)) {
          pendingIds.insert(found);
        }
        pendingIds.insert(id);
      }
    }
    if (!deliveredIds.empty()) center->removeDeliveredNotificationsWithIdentifiers(deliveredIds.items());
    removeRollingPendingRequestsForIds(pendingIds.items(), center);
    resolveBlock(block, nullptr);
  });
}

}  // namespace ChimelyCore
