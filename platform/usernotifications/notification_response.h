// UNNotificationResponse: what the user did with a delivered notification:
// the action's identifier (a category action's, or one of the two system
// identifiers below) and the notification. UNTextInputNotificationResponse
// adds the text typed into a text-input action.
//
// Threads: immutable values; any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/usernotifications/notification_request.h"

namespace platform {

// The user opened the notification.
inline constexpr const char* UNNotificationDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";
// The user dismissed it (reported only for a category with the custom-dismiss
// option).
inline constexpr const char* UNNotificationDismissActionIdentifier =
    "com.apple.UNNotificationDismissActionIdentifier";

class UNNotificationResponse {
 public:
  UNNotificationResponse(UNNotificationPtr notification, std::string actionIdentifier)
      : notification_(std::move(notification)), actionIdentifier_(std::move(actionIdentifier)) {}
  virtual ~UNNotificationResponse() = default;

  const UNNotificationPtr& notification() const { return notification_; }
  const std::string& actionIdentifier() const { return actionIdentifier_; }

 private:
  UNNotificationPtr notification_;
  std::string actionIdentifier_;
};

using UNNotificationResponsePtr = std::shared_ptr<const UNNotificationResponse>;

class UNTextInputNotificationResponse final : public UNNotificationResponse {
 public:
  UNTextInputNotificationResponse(UNNotificationPtr notification, std::string actionIdentifier,
                                  std::string userText)
      : UNNotificationResponse(std::move(notification), std::move(actionIdentifier)),
        userText_(std::move(userText)) {}

  const std::string& userText() const { return userText_; }

 private:
  std::string userText_;
};

}  // namespace platform
