// Errors the simulated device reports for what a person or a test asks of
// it: a notification that is not there, an action its category does not
// offer, a payload that is not a push payload.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/error.h"

namespace platform::device {

inline constexpr const char* kDeviceErrorDomain = "CalmDeviceErrorDomain";

inline constexpr std::int64_t kDeviceNoSuchNotification = 1;
inline constexpr std::int64_t kDeviceNoSuchAction = 2;
inline constexpr std::int64_t kDeviceBadPayload = 3;
inline constexpr std::int64_t kDeviceStateNotStored = 4;
inline constexpr std::int64_t kDeviceClockNotMovable = 5;
inline constexpr std::int64_t kDeviceBadSetting = 6;
// Another process has the device (device_lock.h), or its lock cannot be read.
inline constexpr std::int64_t kDeviceInUse = 7;

inline ErrorPtr makeDeviceError(std::int64_t code, const std::string& description) {
  return makeError(kDeviceErrorDomain, code, description);
}

}  // namespace platform::device
