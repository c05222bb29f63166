// Updating a notification content with a send-message intent, which makes it
// a communication notification: the system then shows it as a message from
// the intent's sender (or from its group), with their image.
//
// The update lives with the intents, above the notification content, because
// the intent is what provides it; the content knows nothing of intents.
//
// Threads: any thread; the content and the intent are only read.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/error.h"
#include "platform/intents/send_message_intent.h"
#include "platform/usernotifications/notification_content.h"

namespace platform {

// What a device that refuses content updates reports, in UNErrorDomain: the
// platform's "content-providing object not allowed".
inline constexpr std::int64_t kContentUpdateRefusedErrorCode = 1500;

// A content updated with a send-message intent: everything of the content it
// came from, plus the intent it communicates. It is mutable, so a caller can
// go on changing it; its copies (mutableCopy(), a request's copy) keep the
// intent.
class CommunicationNotificationContent final : public UNMutableNotificationContent {
 public:
  CommunicationNotificationContent(const UNNotificationContent& content,
                                   std::shared_ptr<const INSendMessageIntent> intent);

  UNMutableNotificationContentPtr mutableCopy() const override;

  // Never nullptr.
  const std::shared_ptr<const INSendMessageIntent>& communicationIntent() const { return intent_; }

 private:
  std::shared_ptr<const INSendMessageIntent> intent_;
};

// A new content: `content` updated with `provider`, whose fields and images
// are taken as they are now. `content` itself is not changed. Gives nullptr
// and sets *error (when given) when the device refuses content updates
// (intent_settings.h); on success *error is set to nullptr.
std::shared_ptr<UNNotificationContent> contentByUpdatingWithProvider(
    const UNNotificationContent& content, const INSendMessageIntent& provider, ErrorPtr* error);

}  // namespace platform
