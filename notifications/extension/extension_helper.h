// The entry points that a notification service extension calls with each
// remote notification it receives: they rebuild the content from the
// payload's "chimely_options" and hand it back, once, through the handler.
// Nothing inside the application calls them.
//
// Threads: any; called on the thread on which the system hands the extension
// its request. Without an attachment to download the handler runs on that
// thread before the call returns; with one, later on the download's queue.
#pragma once

#include "notifications/extension/core_extension_helper.h"

namespace ChimelyExtensionHelper {

// `request` may be null: the options then get no "id" from it.
void populateNotificationContent(const platform::UNNotificationRequestPtr& request,
                                 const platform::UNMutableNotificationContentPtr& withContent,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler);

void populateNotificationContent(const platform::UNMutableNotificationContentPtr& content,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler);

}  // namespace ChimelyExtensionHelper
