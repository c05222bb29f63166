// Reading a remote notification's payload the way the system does before it
// shows it: the "aps" dictionary gives the content, the whole payload becomes
// the user info.
//
//   "alert": a string (the body) or {"title", "subtitle", "body"}
//   "badge": a number; "sound": "default", a file name, or {"critical": 1,
//   "name": ..., "volume": 0..1}; "category", "thread-id",
//   "target-content-id"; "interruption-level": "passive", "active",
//   "time-sensitive" or "critical"; "mutable-content": 1 sends it through
//   the service extension first.
//
// Keys of the wrong type are left out, as the system ignores them.
//
// A payload whose "aps" holds "content-available": 1 and nothing to show (no
// alert, badge or sound) is a background push: the system wakes the
// application with it and shows nothing, so it never reaches the
// notification centre.
//
// Threads: pure functions; any thread.
#pragma once

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_content.h"

namespace platform::device {

// Null with *error set when the payload is not a dictionary with an "aps"
// dictionary.
UNMutableNotificationContentPtr contentFromPushPayload(const Value& payload,
                                                       ErrorPtr* error = nullptr);
bool pushPayloadIsMutable(const Value& payload);
bool pushPayloadIsSilent(const Value& payload);

}  // namespace platform::device
