/*
 * Builds requests that hold their content as const. The factory copies the content through
 * mutableCopy(), and the constructor puts an empty content in place of a null one, so content()
 * never returns null.
 */
#include "platform/usernotifications/notification_request.h"

namespace platform {

UNNotificationRequestPtr UNNotificationRequest::requestWithIdentifier(
    std::string identifier, const UNNotificationContentPtr& content,
    UNNotificationTriggerPtr trigger) {
  // The request holds a copy of its own that nobody can change.
  UNNotificationContentPtr copy =
      content ? UNNotificationContentPtr(content->mutableCopy())
              : std::make_shared<const UNNotificationContent>();
  return std::make_shared<const UNNotificationRequest>(std::move(identifier), std::move(copy),
                                                       std::move(trigger));
}

// Unlike the factory, the constructor stores the given content pointer without making a copy.
UNNotificationRequest::UNNotificationRequest(std::string identifier,
                                             UNNotificationContentPtr content,
                                             UNNotificationTriggerPtr trigger)
    : identifier_(std::move(identifier)),
      content_(content ? std::move(content) : std::make_shared<const UNNotificationContent>()),
      trigger_(std::move(trigger)) {}

}  // namespace platform
