// The stored form of the centre's objects: requests (with their content and
// trigger), delivered notifications and categories as Values, and back. The
// centre writes them into its state file through tagged JSON, so data and
// date values in a user info survive.
//
// Decoding is defensive: the file may have been edited by hand or by an
// older build. A malformed entry decodes to null and the caller skips it.
//
// Threads: pure functions; any thread.
#pragma once

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_category.h"
#include "platform/usernotifications/notification_request.h"

namespace platform::un_codec {

Value encodeRequest(const UNNotificationRequest& request);
UNNotificationRequestPtr decodeRequest(const Value& value);

Value encodeNotification(const UNNotification& notification);
UNNotificationPtr decodeNotification(const Value& value);

Value encodeCategory(const UNNotificationCategory& category);
UNNotificationCategoryPtr decodeCategory(const Value& value);

}  // namespace platform::un_codec
