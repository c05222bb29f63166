/*
 * Rebuilds the script layer's notification dictionary from a system request.
 * parseUNNotificationRequest starts from parseUNNotificationContent, then adds the identifier and,
 * for a push-triggered request, a "remote" dictionary. Last, it replaces "data" with the user info
 * filtered by isStrippedUserInfoKey.
 */
#include "notifications/core/notification_parsing.h"

#include <string>

namespace ChimelyCoreUtil {

namespace {

bool isStrippedUserInfoKey(const Value& key) {
  if (!key.isString()) return true;
  const std::string& name = key.string();
  return name == "aps" || name.starts_with("gcm.") || name.starts_with("google.") ||
         name.starts_with("chimely") || name.starts_with("fcm");
}

// {"messageId", "senderId", "mutableContent", "contentAvailable"}, each from
// its payload key when that is there.
Value remoteFromUserInfo(const Value& userInfo) {
  Value remote = Value::dict();
  remote.set("messageId", userInfo["gcm.message_id"]);
  remote.set("senderId", userInfo["google.c.sender.id"]);
  // The aps fields are read only when the aps entry is present; missing ones stay out of the
  // dictionary.
  if (const Value& aps = userInfo["aps"]) {
    remote.set("mutableContent", aps["mutable-content"]);
    remote.set("contentAvailable", aps["content-available"]);
  }
  return remote;
}

}  // namespace

Value parseUNNotificationContent(const platform::UNNotificationContent& content) {
  Value result = Value::dict();
  Value ios = Value::dict();

  result.set("data", content.userInfo());
  result.set("title", content.title());
  result.set("subtitle", content.subtitle());
  result.set("body", content.body());

  // Badge and target content id are optional and are set only when present; the other ios fields
  // are set as given.
  if (content.badge()) ios.set("badgeCount", *content.badge());
  ios.set("categoryId", content.categoryIdentifier());
  ios.set("launchImageName", content.launchImageName());
  ios.set("threadId", content.threadIdentifier());
  if (content.targetContentIdentifier()) {
    ios.set("targetContentId", *content.targetContentIdentifier());
  }
  result.set("ios", std::move(ios));
  return result;
}

Value parseUNNotificationRequest(const platform::UNNotificationRequest& request) {
  const Value& userInfo = request.content()->userInfo();
  Value result = parseUNNotificationContent(*request.content());
  result.set("id", request.identifier());
  // Only a push trigger gets the "remote" dictionary; local triggers leave it out.
  if (dynamic_cast<const platform::UNPushNotificationTrigger*>(request.trigger().get())) {
    result.set("remote", remoteFromUserInfo(userInfo));
  }
  // Set last, overwriting the unfiltered user info that parseUNNotificationContent put in "data".
  result.set("data", parseDataFromUserInfo(userInfo));
  return result;
}

Value parseDataFromUserInfo(const Value& userInfo) {
  Value data = Value::dict();
  for (const auto& [key, value] : userInfo.dictionary()) {
    if (!isStrippedUserInfoKey(key)) data.set(key, value);
  }
  return data;
}

// For example, 1.5 seconds gives 1500.0.
Value convertToTimestamp(double date) { return Value(date * 1000.0); }

}  // namespace ChimelyCoreUtil
