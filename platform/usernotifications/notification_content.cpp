/*
 * Copies a content into a new mutable one and keeps the two setter rules: user info stays a
 * dictionary, and attachment lists hold no null pointers.
 */
#include "platform/usernotifications/notification_content.h"

#include <algorithm>

namespace platform {

UNMutableNotificationContentPtr UNNotificationContent::mutableCopy() const {
  return std::make_shared<UNMutableNotificationContent>(*this);
}

void UNMutableNotificationContent::setUserInfo(Value userInfo) {
  userInfo_ = userInfo.isDictionary() ? std::move(userInfo) : Value::dict();
}

void UNMutableNotificationContent::setAttachments(
    std::vector<UNNotificationAttachmentPtr> attachments) {
  std::erase(attachments, nullptr);
  attachments_ = std::move(attachments);
}

}  // namespace platform
