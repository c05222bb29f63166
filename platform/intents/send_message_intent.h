// INSendMessageIntent: a message sent to some recipients. A notification
// content updated with one becomes a communication notification, shown as a
// message from its sender (or from its group, when it has a group name).
//
// Attachments are left out: no message here carries any.
//
// Threads: see intent.h; the fields never change after construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/intents/intent.h"
#include "platform/intents/person.h"
#include "platform/intents/speakable_string.h"

namespace platform {

// The platform's numbering.
enum class INOutgoingMessageType : std::int64_t {
  unknown = 0,
  outgoingMessageText = 1,
  outgoingMessageAudio = 2,
};

class INSendMessageIntent final : public INIntent {
 public:
  // The parameter name under which a group conversation's image is set.
  static constexpr const char* kSpeakableGroupNameParameter = "speakableGroupName";

  INSendMessageIntent(std::vector<INPerson> recipients, INOutgoingMessageType outgoingMessageType,
                      std::optional<std::string> content,
                      std::optional<INSpeakableString> speakableGroupName,
                      std::optional<std::string> conversationIdentifier,
                      std::optional<std::string> serviceName, std::optional<INPerson> sender);

  const char* intentIdentifier() const override;

  // Empty when there are none.
  const std::vector<INPerson>& recipients() const { return recipients_; }
  INOutgoingMessageType outgoingMessageType() const { return outgoingMessageType_; }
  const std::optional<std::string>& content() const { return content_; }
  const std::optional<INSpeakableString>& speakableGroupName() const { return speakableGroupName_; }
  const std::optional<std::string>& conversationIdentifier() const {
    return conversationIdentifier_;
  }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  const std::optional<INPerson>& sender() const { return sender_; }

 private:
  std::vector<INPerson> recipients_;
  INOutgoingMessageType outgoingMessageType_;
  std::optional<std::string> content_;
  std::optional<INSpeakableString> speakableGroupName_;
  std::optional<std::string> conversationIdentifier_;
  std::optional<std::string> serviceName_;
  std::optional<INPerson> sender_;
};

}  // namespace platform
