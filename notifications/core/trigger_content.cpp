/*
 * Builds a trigger notification's content with buildNotificationContent and, when the
 * notification's "ios" value holds a "communicationInfo" dictionary, makes a sender intent from
 * it, donates it as an incoming interaction and returns a mutable copy of the content updated with
 * that intent. If the update fails, the built content is returned unchanged.
 */
#include "notifications/core/trigger_content.h"

#include "notifications/core/communication_intent.h"
#include "notifications/core/content_builder.h"
#include "platform/foundation/log.h"
#include "platform/intents/content_update.h"
#include "platform/intents/interaction.h"

namespace ChimelyCore {

using platform::Value;

platform::UNMutableNotificationContentPtr triggerNotificationContentForNotification(
    const Value& notification, const Value& trigger) {
  platform::UNMutableNotificationContentPtr content =
      buildNotificationContent(notification, trigger);
  // Anything but a dictionary counts as no communication info.
  const Value& communicationInfo = notification["ios"]["communicationInfo"];
  if (!communicationInfo.isDictionary()) return content;

  auto intent =
      ChimelyCoreUtil::generateSenderIntentForCommunicationNotification(communicationInfo);
  platform::INInteraction interaction(intent, nullptr);
  interaction.setDirection(platform::INInteractionDirection::incoming);
  // The donation only logs its outcome; the content update below does not wait for it to finish.
  interaction.donateInteractionWithCompletion([](platform::ErrorPtr error) {
    if (error) {
      platform::log("ChimelyCore: Could not donate interaction for communication notification: %@",
                    error);
    }
  });

  platform::ErrorPtr error;
  std::shared_ptr<platform::UNNotificationContent> updated =
      platform::contentByUpdatingWithProvider(*content, *intent, &error);
  if (error) {
    platform::log(
        "ChimelyCore: Could not update notification content with communication intent: %@", error);
    return content;
  }
  // A null update without an error also falls back to the built content.
  return updated ? updated->mutableCopy() : content;
}

}  // namespace ChimelyCore
