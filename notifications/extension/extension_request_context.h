// One remote notification on its way through the service extension: the
// system's content handler, the content to hand back (replaced as it is
// rebuilt) and whether it has been handed back. Every path of the flow ends in
// deliverNotification(), which calls the handler at most once; after that the
// context holds neither the handler nor the content, and a late attachment
// changes nothing.
//
// Threads: populateNotificationContentWithRequest(), processCommunicationData()
// and handleAttachmentsAndDeliverNotificaiton() run on the extension's calling
// thread; the attachment completion and the delivery after a download run on
// the download session's callback queue. deliverNotification() and the
// accessors may run on any thread: the context's own lock guards its state,
// and the handler is always called after the lock is released.
#pragma once

#include <memory>
#include <mutex>

#include "notifications/extension/core_extension_helper.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_request.h"

class ChimelyCoreExtensionRequestContext
    : public std::enable_shared_from_this<ChimelyCoreExtensionRequestContext> {
 public:
  ChimelyCoreExtensionRequestContext(std::shared_ptr<ChimelyCoreExtensionHelper> helper,
                                     platform::UNMutableNotificationContentPtr content,
                                     ChimelyCoreExtensionHelper::ContentHandler contentHandler);
  ChimelyCoreExtensionRequestContext(const ChimelyCoreExtensionRequestContext&) = delete;
  ChimelyCoreExtensionRequestContext& operator=(const ChimelyCoreExtensionRequestContext&) = delete;

  // `request` may be null.
  void populateNotificationContentWithRequest(const platform::UNNotificationRequestPtr& request);
  // Applies the communication intent of "ios" / "communicationInfo", if any,
  // then runs the attachment step.
  void processCommunicationData(const platform::Value& options);
  // Loads at most one attachment (the first of "ios" / "attachments", else
  // "image"), then delivers.
  void handleAttachmentsAndDeliverNotificaiton(const platform::Value& options);
  void deliverNotification();

  const std::shared_ptr<ChimelyCoreExtensionHelper>& helper() const { return helper_; }
  platform::UNMutableNotificationContentPtr modifiedContent() const;
  bool hasContentHandler() const;
  bool notificationDelivered() const;

 private:
  void setModifiedContent(platform::UNMutableNotificationContentPtr content);

  const std::shared_ptr<ChimelyCoreExtensionHelper> helper_;

  mutable std::recursive_mutex mutex_;
  ChimelyCoreExtensionHelper::ContentHandler contentHandler_;
  platform::UNMutableNotificationContentPtr modifiedContent_;
  bool notificationDelivered_ = false;
};
