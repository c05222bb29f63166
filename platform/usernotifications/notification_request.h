// UNNotificationRequest: a notification the application asks the system to
// deliver: an identifier, the content, and a trigger (none: deliver now).
// UNNotification: a request as delivered, with the date of its delivery.
//
// The request keeps its own immutable copy of the content, so a caller may
// go on changing the mutable content it built.
//
// Threads: immutable values; any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_trigger.h"

namespace platform {

class UNNotificationRequest;
using UNNotificationRequestPtr = std::shared_ptr<const UNNotificationRequest>;

class UNNotificationRequest {
 public:
  // A null content counts as an empty one.
  static UNNotificationRequestPtr requestWithIdentifier(std::string identifier,
                                                        const UNNotificationContentPtr& content,
                                                        UNNotificationTriggerPtr trigger);

  UNNotificationRequest(std::string identifier, UNNotificationContentPtr content,
                        UNNotificationTriggerPtr trigger);

  const std::string& identifier() const { return identifier_; }
  // Never null.
  const UNNotificationContentPtr& content() const { return content_; }
  // Null for a request delivered at once.
  const UNNotificationTriggerPtr& trigger() const { return trigger_; }

 private:
  std::string identifier_;
  UNNotificationContentPtr content_;
  UNNotificationTriggerPtr trigger_;
};

class UNNotification;
using UNNotificationPtr = std::shared_ptr<const UNNotification>;

class UNNotification {
 public:
  UNNotification(double date, UNNotificationRequestPtr request)
      : date_(date), request_(std::move(request)) {}

  // Seconds since 1970.
  double date() const { return date_; }
  const UNNotificationRequestPtr& request() const { return request_; }

 private:
  double date_;
  UNNotificationRequestPtr request_;
};

}  // namespace platform
