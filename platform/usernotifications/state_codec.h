// The stored form of the centre's objects: requests (with their content and
// trigger), delivered notifications and categories as Values, and back. The
// centre writes them into its state file through tagged JSON, so data and
// date values in a user info survive.
//
// Decoding is defensive: the file may have been edited by hand or by an
// older build, and what it holds is input like a call's arguments. An entry
// decodes only into what the centre's own calls take (request_rules.h); a
// field of another kind than the one written, a number out of its range (an
// interval of 0, an hour of 24, option bits past 32), an attachment or an
// action that cannot be read make the whole entry decode to null, and the
// caller leaves it out, with a copy of the file kept aside. A missing field
// takes its default.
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
