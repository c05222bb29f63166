/*
 * Runs one remote notification through the service extension in a fixed order: read
 * "chimely_options" and fill in its defaults, rebuild the content, apply a communication intent,
 * load at most one attachment, then deliver. Each step hands on to the next, and every exit, early
 * or late, ends in deliverNotification(). The recursive mutex guards the handler, the content and
 * the delivered flag, because the download callback can touch them from another thread.
 * setModifiedContent() ignores new content once delivery has happened.
 */
#include "notifications/extension/extension_request_context.h"

#include <utility>

#include "notifications/core/communication_intent.h"
#include "notifications/core/content_builder.h"
#include "platform/foundation/log.h"
#include "platform/intents/content_update.h"
#include "platform/intents/interaction.h"

using platform::Value;

ChimelyCoreExtensionRequestContext::ChimelyCoreExtensionRequestContext(
    std::shared_ptr<ChimelyCoreExtensionHelper> helper,
    platform::UNMutableNotificationContentPtr content,
    ChimelyCoreExtensionHelper::ContentHandler contentHandler)
    : helper_(std::move(helper)),
      contentHandler_(std::move(contentHandler)),
      modifiedContent_(std::move(content)) {}

platform::UNMutableNotificationContentPtr ChimelyCoreExtensionRequestContext::modifiedContent()
    const {
  std::lock_guard lock(mutex_);
  return modifiedContent_;
}

bool ChimelyCoreExtensionRequestContext::hasContentHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(contentHandler_);
}

bool ChimelyCoreExtensionRequestContext::notificationDelivered() const {
  std::lock_guard lock(mutex_);
  return notificationDelivered_;
}

void ChimelyCoreExtensionRequestContext::setModifiedContent(
    platform::UNMutableNotificationContentPtr content) {
  std::lock_guard lock(mutex_);
  if (!notificationDelivered_) modifiedContent_ = std::move(content);
}

void ChimelyCoreExtensionRequestContext::populateNotificationContentWithRequest(
    const platform::UNNotificationRequestPtr& request) {
  // The content is read through the locked accessor. Null content, or no options key in its
  // userInfo, delivers the incoming content unchanged.
  const platform::UNMutableNotificationContentPtr incoming = modifiedContent();
  const Value raw =
      incoming ? incoming->userInfo()[ChimelyCoreExtensionHelper::kOptionsKey] : Value();
  if (!incoming || raw.isNil()) {
    deliverNotification();
    return;
  }
  Value options = helper_->parseChimelyOptions(raw);
  // Options with nothing in them deliver the incoming content unchanged, just as unusable options
  // do.
  if (options.count() == 0) {
    deliverNotification();
    return;
  }

  // Only absent keys are filled in. A title is filled only when the incoming title is non-empty,
  // but a body is filled even when it is empty. For example, options {"title":"Hi"} with incoming
  // body "Yo" gain remote true, data {}, body "Yo", and the request's id.
  options.set("remote", true);
  if (options["data"].isNil()) options.set("data", Value::dict());
  if (request && options["id"].isNil()) options.set("id", request->identifier());
  if (options["title"].isNil() && !incoming->title().empty()) {
    options.set("title", incoming->title());
  }
  if (options["body"].isNil()) options.set("body", incoming->body());

  // The rebuilt content must be stored before the communication step, because that step reads it
  // back.
  setModifiedContent(ChimelyCore::buildNotificationContent(options));
  processCommunicationData(options);
}

void ChimelyCoreExtensionRequestContext::processCommunicationData(const Value& options) {
  const Value& ios = options["ios"];
  // Only absence is checked here, so a communicationInfo of any kind goes on to build an intent.
  if (ios.isNil() || ios["communicationInfo"].isNil()) {
    handleAttachmentsAndDeliverNotificaiton(options);
    return;
  }
  Value communicationInfo = ios["communicationInfo"];
  // The options' body, filled above from the incoming content when it was missing, replaces any
  // body inside communicationInfo.
  communicationInfo.set("body", options["body"]);
  const auto intent =
      ChimelyCoreUtil::generateSenderIntentForCommunicationNotification(communicationInfo);
  platform::INInteraction interaction(intent, nullptr);
  interaction.setDirection(platform::INInteractionDirection::incoming);

  const platform::UNMutableNotificationContentPtr content = modifiedContent();
  platform::ErrorPtr error;
  const auto updated =
      content ? platform::contentByUpdatingWithProvider(*content, *intent, &error) : nullptr;
  // Null content or a failed update is logged, and the flow goes on with the content as built.
  if (!updated) {
    platform::log("ChimelyCoreExtensionHelper: Could not update notification content: %@", error);
    handleAttachmentsAndDeliverNotificaiton(options);
    return;
  }

  platform::log("ChimelyCoreExtensionHelper: Processing communication notification");
  // The attachment step runs before the donation starts. Without an attachment the handler has
  // therefore already been called by the time the donation begins.
  setModifiedContent(updated->mutableCopy());
  handleAttachmentsAndDeliverNotificaiton(options);
  interaction.donateInteractionWithCompletion([](platform::ErrorPtr donationError) {
    if (!donationError) return;
    platform::log(
        "ChimelyCoreExtensionHelper: Could not donate interaction for communication "
        "notification: %@",
        donationError);
  });
}

void ChimelyCoreExtensionRequestContext::handleAttachmentsAndDeliverNotificaiton(
    const Value& options) {
  // A first element that is not a dictionary (or an empty one) describes
  // nothing to download, so "image" gets its turn.
  Value description;
  const Value& attachments = options["ios"]["attachments"];
  // Only the first element is ever considered.
  if (attachments.isArray() && attachments.count() > 0 && attachments.at(0).isDictionary()) {
    description = attachments.at(0);
  }
  const Value& image = options["image"];
  // The "image" fallback needs a string of at least two UTF-16 units; a one-character "a" is
  // ignored.
  if (description.count() == 0 && image.isString() && image.utf16Length() >= 2) {
    description = Value::dict({{"url", image}});
  }
  if (description.count() == 0) {
    deliverNotification();
    return;
  }

  helper_->loadAttachment(
      description, [self = shared_from_this()](platform::UNNotificationAttachmentPtr attachment) {
        if (attachment) {
          std::lock_guard lock(self->mutex_);
          if (!self->notificationDelivered_ && self->modifiedContent_) {
            self->modifiedContent_->setAttachments({attachment});
          }
        }
        self->deliverNotification();
      });
}

void ChimelyCoreExtensionRequestContext::deliverNotification() {
  ChimelyCoreExtensionHelper::ContentHandler handler;
  platform::UNMutableNotificationContentPtr content;
  {
    std::lock_guard lock(mutex_);
    // A repeated call, or a call after the handler is gone, returns here, so the handler runs at
    // most once.
    if (notificationDelivered_ || !contentHandler_) return;
    handler = std::move(contentHandler_);
    content = std::move(modifiedContent_);
    contentHandler_ = nullptr;
    modifiedContent_ = nullptr;
    notificationDelivered_ = true;
  }
  // The handler runs after the lock is released. If there was no content, the delivered flag is
  // still set but the handler is not called.
  if (handler && content) handler(content);
}
