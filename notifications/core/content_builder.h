// The system content of every request the module makes, built from the
// script layer's notification dictionary (and its trigger dictionary, when
// it has one).
//
// The user info is "data" plus two keys that carry the script dictionaries
// inside the request, so the lists, the events and the rolling scheduler find
// them again: "__chimely_notification" (always; the whole notification as
// passed) and "__chimely_trigger" (only with a trigger). Both replace a key of
// the same name from "data".
//
// Only "categoryId", "launchImageName" and "critical" are tested for null. A
// value of another type than the one a key takes ("ios" or "data" that is not
// a dictionary, a "sound" that is not a string, a "badgeCount" that is not a
// number, "attachments" that is not an array) counts as absent.
//
// Threads: any; shares no state. Blocks the calling thread while web media
// among the attachments are downloaded.
#pragma once

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_sound.h"

namespace ChimelyCore {

// The user-info keys every request of the module carries.
inline constexpr const char* kNotificationUserInfoKey = "__chimely_notification";
inline constexpr const char* kTriggerUserInfoKey = "__chimely_trigger";

using platform::Value;

// Never null. `trigger` nil: a content without "__chimely_trigger".
platform::UNMutableNotificationContentPtr buildNotificationContent(const Value& notification,
                                                                   const Value& withTrigger = {});

// The sound rules on their own: the critical rules when "critical" is
// present and not null, else the plain ones. Null for no sound.
platform::UNNotificationSoundPtr notificationSoundFromIos(const Value& ios);

}  // namespace ChimelyCore
