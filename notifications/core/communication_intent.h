// The send-message intent that makes a notification a communication
// notification, built from "ios" / "communicationInfo":
//
//   "sender"         {"id", "displayName", "avatar" (a medium string)}
//   "groupName"      present: a group conversation; the recipients are the
//                    sender and a stand-in person "placeholderId"
//   "groupAvatar"    a URL string, parsed only (never downloaded or looked up)
//   "body", "conversationId"
//
// A value of another type than the string a key takes counts as absent; a
// missing "sender" gives a sender with no handle value, name or image. An
// avatar that resolves to nothing, or a group avatar that does not parse,
// gives no image.
//
// Threads: any; shares no state. A web avatar blocks the calling thread while
// it downloads (up to 25 seconds).
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "platform/intents/send_message_intent.h"

namespace ChimelyCoreUtil {

using platform::Value;

inline constexpr const char* kPlaceholderRecipientHandle = "placeholderId";

// Never null.
std::shared_ptr<platform::INSendMessageIntent> generateSenderIntentForCommunicationNotification(
    const Value& communicationInfo);

}  // namespace ChimelyCoreUtil
