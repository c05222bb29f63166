// What the module asks of the centre delegate on the script layer's behalf:
// its one configuration switch, and which notification opened the
// application.
//
// Threads: call on the main queue (the module does), as the centre delegate's
// re-chaining expects. setNotificationConfig() completes before returning.
// getInitialNotification() completes on the calling thread when launch has
// finished, otherwise on the thread that delivers the launch notification.
#pragma once

#include <functional>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace ChimelyCore {

// The error (always null) and the initial notification's detail, or nil.
using InitialNotificationCompletion = std::function<void(platform::ErrorPtr, platform::Value)>;

// Reads config["ios"]["handleRemoteNotifications"], when present, as a
// boolean (a number is true when not zero) into the centre delegate's
// shouldHandleRemoteNotifications; then takes the centre delegate's role
// back. Completes with null.
void setNotificationConfig(const platform::Value& config,
                           std::function<void(platform::ErrorPtr)> block);

// Takes the centre delegate's role back and waits for the centre delegate's
// answer: a copy of the detail of the notification that opened the
// application (handed out once), or nil. A completion still waiting from an
// earlier call is replaced and never answered.
void getInitialNotification(InitialNotificationCompletion block);

}  // namespace ChimelyCore
