// Script dictionaries read back from system requests that the module did not
// make (remote notifications, other components' local ones), and the
// milliseconds the script layer uses for dates.
//
// "data" leaves out the push service's and this module's own user-info keys,
// compared case-sensitively: "aps" exactly, and every key that begins with
// "gcm.", "google.", "chimely" or "fcm". "__chimely_notification" and
// "__chimely_trigger" stay. A key that is not a string has no script form and
// is left out as well.
//
// Threads: any; shares no state.
#pragma once

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_request.h"

namespace ChimelyCoreUtil {

using platform::Value;

// "id", the texts, "data" (stripped), "ios", and "remote" for a request that
// came with the push trigger.
Value parseUNNotificationRequest(const platform::UNNotificationRequest& request);

// "title", "subtitle", "body", "data" (the whole user info) and "ios".
Value parseUNNotificationContent(const platform::UNNotificationContent& content);

Value parseDataFromUserInfo(const Value& userInfo);

// Seconds since 1970 times 1000, as a real, unrounded.
Value convertToTimestamp(double date);

}  // namespace ChimelyCoreUtil
