/*
 * Builds a send-message intent from the communication dictionary. The sender person comes from
 * "sender". Only when "groupName" is a string is the message a group one, with the sender and a
 * second person under kPlaceholderRecipientHandle as recipients. The body, conversation id and
 * group name go into the intent, with the sender as its sender.
 */
#include "notifications/core/communication_intent.h"

#include <optional>
#include <string>
#include <vector>

#include "notifications/core/media.h"
#include "platform/foundation/url.h"
#include "platform/intents/image.h"
#include "platform/intents/person.h"
#include "platform/intents/speakable_string.h"

namespace ChimelyCoreUtil {

namespace {

std::optional<std::string> stringFor(const Value& dictionary, const char* key) {
  const Value& value = dictionary[key];
  if (!value.isString()) return std::nullopt;
  return value.string();
}

}  // namespace

std::shared_ptr<platform::INSendMessageIntent> generateSenderIntentForCommunicationNotification(
    const Value& communicationInfo) {
  using platform::INImage;
  using platform::INPerson;
  using platform::INPersonHandle;
  using platform::INPersonHandleType;

  const Value& sender = communicationInfo["sender"];
  const INPersonHandle senderHandle(stringFor(sender, "id"), INPersonHandleType::unknown);
  const std::optional<std::string> displayName = stringFor(sender, "displayName");

  platform::INImagePtr avatar;
  // Any present avatar value goes to getURLFromString(), which decides how it resolves; without
  // one the sender has no image.
  if (const Value& avatarString = sender["avatar"]) {
    avatar = INImage::imageWithURL(getURLFromString(avatarString));
  }
  const INPerson senderPerson(senderHandle, displayName, avatar, std::nullopt, std::nullopt);

  std::vector<INPerson> recipients;
  std::optional<platform::INSpeakableString> groupName;
  if (const std::optional<std::string> name = stringFor(communicationInfo, "groupName")) {
    groupName.emplace(*name);
    const INPersonHandle placeholderHandle(std::string(kPlaceholderRecipientHandle),
                                           INPersonHandleType::unknown);
    // The second recipient reuses the sender's name and avatar. Without a group name the
    // recipients stay empty and the group name stays unset.
    recipients = {senderPerson,
                  INPerson(placeholderHandle, displayName, avatar, std::nullopt, std::nullopt)};
  }

  auto intent = std::make_shared<platform::INSendMessageIntent>(
      std::move(recipients), platform::INOutgoingMessageType::outgoingMessageText,
      stringFor(communicationInfo, "body"), std::move(groupName),
      stringFor(communicationInfo, "conversationId"), std::nullopt, senderPerson);

  // The group avatar is attached to the speakable group-name parameter, not to the sender.
  if (const std::optional<std::string> groupAvatar = stringFor(communicationInfo, "groupAvatar")) {
    intent->setImage(INImage::imageWithURL(platform::Url::fromString(*groupAvatar)),
                     platform::INSendMessageIntent::kSpeakableGroupNameParameter);
  }
  return intent;
}

}  // namespace ChimelyCoreUtil
