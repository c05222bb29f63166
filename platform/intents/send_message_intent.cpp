/*
 * Constructs an INSendMessageIntent by moving each argument into its field. It reports the
 * send-message constant as its identifier. Parameter images come from the INIntent base, which
 * starts with none.
 */
#include "platform/intents/send_message_intent.h"

#include <utility>

#include "platform/intents/intent_identifiers.h"

namespace platform {

INSendMessageIntent::INSendMessageIntent(std::vector<INPerson> recipients,
                                         INOutgoingMessageType outgoingMessageType,
                                         std::optional<std::string> content,
                                         std::optional<INSpeakableString> speakableGroupName,
                                         std::optional<std::string> conversationIdentifier,
                                         std::optional<std::string> serviceName,
                                         std::optional<INPerson> sender)
    : recipients_(std::move(recipients)),
      outgoingMessageType_(outgoingMessageType),
      content_(std::move(content)),
      speakableGroupName_(std::move(speakableGroupName)),
      conversationIdentifier_(std::move(conversationIdentifier)),
      serviceName_(std::move(serviceName)),
      sender_(std::move(sender)) {}

// Returns the shared constant itself, so no string is built per call.
const char* INSendMessageIntent::intentIdentifier() const { return INSendMessageIntentIdentifier; }

}  // namespace platform
