// Errors of the notification centre: the domain and the codes it reports.
//
// The codes keep the platform's numbering so that a code seen in a log reads
// the same as on a phone.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/error.h"

namespace platform {

inline constexpr const char* UNErrorDomain = "UNErrorDomain";

inline constexpr std::int64_t UNErrorCodeNotificationsNotAllowed = 1;
inline constexpr std::int64_t UNErrorCodeAttachmentInvalidURL = 100;
inline constexpr std::int64_t UNErrorCodeAttachmentUnrecognizedType = 101;
inline constexpr std::int64_t UNErrorCodeAttachmentInvalidFileSize = 102;
inline constexpr std::int64_t UNErrorCodeNotificationInvalidNoDate = 1400;
inline constexpr std::int64_t UNErrorCodeNotificationInvalidNoContent = 1401;
inline constexpr std::int64_t UNErrorCodeBadgeInputInvalid = 1600;

// A call that the device's operating-system version does not offer
// (NSFeatureUnsupportedError of the Cocoa domain).
inline constexpr const char* UNFeatureUnsupportedErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t UNFeatureUnsupportedErrorCode = 3328;

inline ErrorPtr makeUNError(std::int64_t code, const std::string& description) {
  return makeError(UNErrorDomain, code, description);
}

}  // namespace platform
