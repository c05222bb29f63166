// Core events: what the notification core reports to the script layer. Every
// event body is a dictionary with exactly "type" and "detail".
//
// Threads: plain values and constants; any thread.
#pragma once

#include <cstdint>

#include "platform/foundation/value.h"

namespace ChimelyCore {

enum EventType : std::int64_t {
  EventDismissed = 0,
  EventPressed = 1,
  EventActionPressed = 2,
  EventDelivered = 3,
  EventTriggerCreated = 7,
};

inline constexpr const char* kEventTypeKey = "type";
inline constexpr const char* kEventDetailKey = "detail";
inline constexpr const char* kEventNotificationKey = "notification";
inline constexpr const char* kEventPressActionKey = "pressAction";
inline constexpr const char* kEventInputKey = "input";

// {"type": type, "detail": detail}.
inline platform::Value eventBody(EventType type, platform::Value detail) {
  return platform::Value::dict(
      {{kEventTypeKey, static_cast<std::int64_t>(type)}, {kEventDetailKey, std::move(detail)}});
}

// The operation form of a notification in an event: the caller's dictionary
// with "remote" set to false.
inline platform::Value operationFormOfNotification(platform::Value notification) {
  notification.set("remote", false);
  return notification;
}

}  // namespace ChimelyCore
