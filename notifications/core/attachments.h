// Attachment dictionaries of the script layer ("ios" / "attachments") turned
// into the system's notification attachments.
//
// An attachment dictionary: "id" (string), "url" (a medium string, see
// media.h), and the options "typeHint", "thumbnailHidden",
// "thumbnailClippingRect" ({"x", "y", "width", "height"}) and "thumbnailTime".
// An entry that cannot be resolved or that the system refuses is logged and
// left out; a value of the wrong type counts as absent ("id", a clipping
// rectangle that is not a dictionary, a member that is not a number) or makes
// the entry unresolvable (a "url" that is not a string, an entry that is not a
// dictionary). One array logs its first ten such lines, those of its
// downloads included, and then one line counting the rest.
//
// Threads: any; web media are downloaded on the calling thread, one entry
// after another. Nothing here holds state.
#pragma once

#include <vector>

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_attachment.h"

namespace ChimelyCoreUtil {

using platform::Value;

// In input order, failures left out; empty when `array` is not an array.
std::vector<platform::UNNotificationAttachmentPtr> notificationAttachmentsFromDictionaryArray(
    const Value& array);

// Null (logged) when the entry does not resolve or is refused.
platform::UNNotificationAttachmentPtr attachmentFromDictionary(const Value& attachment);

// Only the options whose keys are present, whatever their values.
Value attachmentOptionsFromDictionary(const Value& attachment);

// The platform's dictionary form of a rectangle: {"X", "Y", "Width", "Height"}.
Value rectDictionaryRepresentation(double x, double y, double width, double height);

}  // namespace ChimelyCoreUtil
