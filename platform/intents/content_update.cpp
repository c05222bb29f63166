/*
 * Turns a notification content plus a send-message intent into a CommunicationNotificationContent,
 * which copies the content and holds its own copy of the intent. When the device's content-update
 * switch is set, nothing is built and an error is reported instead. Copies made with mutableCopy
 * share that one const intent.
 */
#include "platform/intents/content_update.h"

#include <utility>

#include "platform/intents/intent_settings.h"
#include "platform/usernotifications/un_error.h"

namespace platform {

CommunicationNotificationContent::CommunicationNotificationContent(
    const UNNotificationContent& content, std::shared_ptr<const INSendMessageIntent> intent)
    : UNMutableNotificationContent(content), intent_(std::move(intent)) {}

std::shared_ptr<UNNotificationContent> contentByUpdatingWithProvider(
    const UNNotificationContent& content, const INSendMessageIntent& provider, ErrorPtr* error) {
  if (contentUpdateFailsForTesting()) {
    if (error) {
      *error = makeUNError(kContentUpdateRefusedErrorCode,
                           "The notification content could not be updated with the intent.");
    }
    return nullptr;
  }
  if (error) *error = nullptr;
  // A copy, so that images the caller sets on its intent later do not reach
  // a content already updated.
  return std::make_shared<CommunicationNotificationContent>(
      content, std::make_shared<INSendMessageIntent>(provider));
}

UNMutableNotificationContentPtr CommunicationNotificationContent::mutableCopy() const {
  // Sharing the pointer is enough: the intent is const, so no copy can change it for another.
  return std::make_shared<CommunicationNotificationContent>(*this, intent_);
}

}  // namespace platform
