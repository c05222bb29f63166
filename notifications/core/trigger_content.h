// The content of a trigger notification: the built content, combined with the
// communication intent when the notification carries communication info.
//
// Threads: the caller's: the rolling queue when the rebalance plans a trigger,
// a global queue when a plain trigger notification is scheduled.
#pragma once

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_content.h"

namespace ChimelyCore {

platform::UNMutableNotificationContentPtr triggerNotificationContentForNotification(
    const platform::Value& notification, const platform::Value& trigger);

}  // namespace ChimelyCore
