/*
 * Answers the script layer's list and cancel calls by combining the system notification centre
 * with the rolling trigger records. Cancels by id pass straight to the rolling scheduler.
 * cancelAllNotifications splits by type: it removes delivered notifications directly, and does
 * pending removal on the rolling timestamp queue only after the records are cleared. The three
 * list calls ask the centre asynchronously. Inside its reply, they map rolling occurrences back to
 * public ids and read the stored records, so each rolling trigger is listed once under its public
 * id.
 */
#include "notifications/core/list_cancel.h"

#include <string>
#include <unordered_set>

#include "notifications/core/notification_parsing.h"
#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_operations.h"

namespace ChimelyCore {

namespace {

using platform::UNNotificationPtr;
using platform::UNNotificationRequestPtr;
using platform::UNUserNotificationCenter;

CenterPtr currentCenter() { return UNUserNotificationCenter::currentNotificationCenter(); }

// A value that is neither All nor Displayed, nor All nor Trigger, falls in neither set.
// cancelAllNotifications then removes nothing and still completes with null.
bool includesDisplayed(std::int64_t type) {
  return type == NotificationTypeAll || type == NotificationTypeDisplayed;
}
bool includesPending(std::int64_t type) {
  return type == NotificationTypeAll || type == NotificationTypeTrigger;
}

// Builds one displayed item from the notification and trigger dictionaries stored in the request's
// user info. It parses a fallback when no notification dictionary is stored, and puts the rolling
// public id into the notification's "id".
Value displayedItem(const UNNotificationPtr& notification, const Value& publicId) {
  const UNNotificationRequestPtr& request = notification->request();
  const Value& userInfo = request->content()->userInfo();
  Value item = Value::dict(
      {{"id", publicId}, {"date", ChimelyCoreUtil::convertToTimestamp(notification->date())}});
  item.set("notification", userInfo[kNotificationUserInfoKey]);
  item.set("trigger", userInfo[kTriggerUserInfoKey]);
  // A remote or another component's notification has no stored dictionary.
  if (!item["notification"]) {
    item.set("notification", ChimelyCoreUtil::parseUNNotificationRequest(*request));
  }
  // The stored dictionary of an occurrence may predate its public id; the
  // script layer knows the notification only by that id.
  const Value rollingPublicId = rollingPublicIdForRequest(request);
  // A stored value that is not a dictionary is passed on unchanged rather than given an id.
  if (rollingPublicId && item["notification"].isDictionary()) {
    Value notificationWithId = item["notification"];
    notificationWithId.set("id", rollingPublicId);
    item.set("notification", std::move(notificationWithId));
  }
  return item;
}

}  // namespace

void setCoreDelegate(const std::shared_ptr<ChimelyCoreDelegate>& delegate) {
  ChimelyCoreDelegateHolder::instance()->setDelegate(delegate);
}

void cancelNotification(const Value& id, std::int64_t notificationType, Completion block) {
  cancelRollingNotification(id, notificationType, std::move(block));
}

void cancelAllNotificationsWithIds(std::int64_t notificationType, const Value& ids,
                                   Completion block) {
  // The argument order differs: cancelRollingNotificationsWithIds takes the ids first.
  cancelRollingNotificationsWithIds(ids, notificationType, std::move(block));
}

void cancelAllNotifications(std::int64_t notificationType, Completion block) {
  const CenterPtr center = currentCenter();
  // For type Displayed, only delivered notifications are removed, on the calling thread. An
  // unknown type skips both removals and still completes with null.
  if (!includesPending(notificationType)) {
    if (includesDisplayed(notificationType)) center->removeAllDeliveredNotifications();
    if (block) block(nullptr);
    return;
  }
  // On the rolling queue, so no rebalance queued earlier re-adds occurrences
  // after the removal, and none queued later sees the old records.
  platform::dispatch::async(rollingTimestampQueue(), [center, notificationType,
                                                      block = std::move(block)] {
    // The records go first: records that stay (a full disk, a file that
    // cannot be read) would bring the occurrences back at the next top-up, so
    // then nothing is removed, the delivered notifications included.
    ErrorPtr writeError;
    // On failure, writeError carries the store's error to the completion, and nothing below runs.
    if (!ChimelyCoreUtil::clearRollingTimestampTriggerRecords(&writeError)) {
      if (block) resolveBlock(block, writeError);
      return;
    }
    center->removeAllPendingNotificationRequests();
    // Delivered notifications go only for type All here; type Trigger leaves shown notifications
    // in place.
    if (includesDisplayed(notificationType)) center->removeAllDeliveredNotifications();
    if (block) resolveBlock(block, nullptr);
  });
}

void getDisplayedNotifications(ListCompletion block) {
  currentCenter()->getDeliveredNotifications(
      [block = std::move(block)](std::vector<UNNotificationPtr> delivered) {
        Value items = Value::list();
        for (const UNNotificationPtr& notification : delivered) {
          // A delivered entry without a request cannot be described, so it is skipped.
          if (!notification || !notification->request()) continue;
          const Value publicId = publicIdentifierForRequest(notification->request());
          if (!publicId) continue;
          items.append(displayedItem(notification, publicId));
        }
        if (block) block(nullptr, std::move(items));
      });
}

void getTriggerNotifications(ListCompletion block) {
  currentCenter()->getPendingNotificationRequests(
      [block = std::move(block)](std::vector<UNNotificationRequestPtr> pending) {
        ErrorPtr readError;
        const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
        // A read error fails the whole list with an empty Value, even though the pending requests
        // were already fetched.
        if (readError) {
          if (block) block(readError, Value());
          return;
        }
        Value items = Value::list();
        std::unordered_set<std::string> recordKeys;
        for (const auto& [key, record] : records.dictionary()) {
          const Value& notification = record[ChimelyCoreUtil::RollingRecordKey::kNotification];
          const Value& trigger = record[ChimelyCoreUtil::RollingRecordKey::kTrigger];
          // A record whose key is not a string, or whose notification or trigger is not a
          // dictionary, is skipped and its key is not remembered. A pending request with that
          // identifier is then listed from its user info instead.
          if (!key.isString() || !notification.isDictionary() || !trigger.isDictionary()) continue;
          items.append(Value::dict({{"notification", notification}, {"trigger", trigger}}));
          recordKeys.insert(key.string());
        }
        for (const UNNotificationRequestPtr& request : pending) {
          if (!request) continue;
          const Value identifier(request->identifier());
          // Skipped are any rolling occurrence, known by its internal identifier, and any request
          // whose identifier is already a record key. So a rolling trigger appears only through
          // its record.
          if (ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(identifier) ||
              recordKeys.count(request->identifier()) != 0) {
            continue;
          }
          const Value& userInfo = request->content()->userInfo();
          Value item = Value::dict();
          // A request made outside the rolling store is described by the dictionaries stored in
          // its own user info.
          item.set("notification", userInfo[kNotificationUserInfoKey]);
          item.set("trigger", userInfo[kTriggerUserInfoKey]);
          items.append(std::move(item));
        }
        if (block) block(nullptr, std::move(items));
      });
}

void getTriggerNotificationIds(ListCompletion block) {
  currentCenter()->getPendingNotificationRequests(
      [block = std::move(block)](std::vector<UNNotificationRequestPtr> pending) {
        // Keeps first-seen order and drops repeats: three occurrences of public id "a" plus a
        // record "a" give a single "a".
        OrderedStringSet ids;
        for (const UNNotificationRequestPtr& request : pending) {
          if (!request) continue;
          const Value identifier(request->identifier());
          const Value publicId =
              ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(identifier);
          // Each occurrence is reported under its public id, and any other request under its own
          // identifier.
          addString(publicId ? publicId : identifier, ids);
        }
        ErrorPtr readError;
        // The records are read after the pending ids, so their keys come last. A read error
        // discards the ids gathered so far and fails the list.
        const Value records = ChimelyCoreUtil::getRollingTimestampTriggers(&readError);
        if (readError) {
          if (block) block(readError, Value());
          return;
        }
        for (const auto& entry : records.dictionary()) addString(entry.first, ids);
        Value list = Value::list();
        for (const std::string& id : ids) list.append(Value(id));
        if (block) block(nullptr, std::move(list));
      });
}

}  // namespace ChimelyCore
