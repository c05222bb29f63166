// UNUserNotificationCenterDelegate: the object the centre asks how to show a
// notification in the foreground and tells what the user did with one.
//
// Every method is optional: a delegate overrides the ones it implements and
// says so through respondsTo(); the centre calls only those. The default
// bodies complete at once (no presentation options), so a stray call is
// harmless.
//
// Threads: the centre calls every method on its delivery queue
// (UNUserNotificationCenter::kDeliveryQueueLabel), never holding a lock. The
// completion handlers may be called from any thread, at once or later; a
// second call is ignored.
#pragma once

#include <functional>
#include <memory>

#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/notification_response.h"
#include "platform/usernotifications/notification_settings.h"

namespace platform {

class UNUserNotificationCenter;

class UNUserNotificationCenterDelegate {
 public:
  enum class Selector {
    WillPresentNotification,
    DidReceiveNotificationResponse,
    OpenSettingsForNotification,
  };

  virtual ~UNUserNotificationCenterDelegate() = default;

  virtual bool respondsTo(Selector selector) const {
    (void)selector;
    return false;
  }

  // A notification arrives while the application is active; the options
  // decide whether and how it is shown (list, banner or alert put it in the
  // delivered list).
  virtual void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>& center,
      const UNNotificationPtr& notification,
      std::function<void(UNNotificationPresentationOptions)> completionHandler) {
    (void)center;
    (void)notification;
    completionHandler(UNNotificationPresentationOptionNone);
  }

  virtual void didReceiveNotificationResponse(
      const std::shared_ptr<UNUserNotificationCenter>& center,
      const UNNotificationResponsePtr& response, std::function<void()> completionHandler) {
    (void)center;
    (void)response;
    completionHandler();
  }

  // The user asked, from the system's settings, for the application's own
  // notification settings; `notification` is null when none was involved.
  virtual void openSettingsForNotification(const std::shared_ptr<UNUserNotificationCenter>& center,
                                           const UNNotificationPtr& notification) {
    (void)center;
    (void)notification;
  }
};

}  // namespace platform
