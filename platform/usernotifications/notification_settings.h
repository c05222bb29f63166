// UNNotificationSettings: what the user allows the application, as the
// centre reports it; and the option bits the application asks for.
//
// Threads: an immutable value; any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

using UNAuthorizationOptions = std::uint32_t;
// Authorization option bits, each a distinct power of two, combined with |; e.g. Badge | Sound |
// Alert is 7.
inline constexpr UNAuthorizationOptions UNAuthorizationOptionNone = 0;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionBadge = 1;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionSound = 2;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionAlert = 4;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionCarPlay = 8;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionCriticalAlert = 16;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionProvidesAppNotificationSettings = 32;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionProvisional = 64;

// How a notification is shown while the application is in the foreground,
// as the centre's delegate answers it.
using UNNotificationPresentationOptions = std::uint32_t;
// Presentation bits combine the same way; e.g. Banner | List | Sound is 26.
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionNone = 0;
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionBadge = 1;
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionSound = 2;
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionAlert = 4;
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionList = 8;
inline constexpr UNNotificationPresentationOptions UNNotificationPresentationOptionBanner = 16;

// The explicit values fix each status's integer, so a static_cast to or from int always maps to
// the same status.
enum class UNAuthorizationStatus : int {
  NotDetermined = 0,
  Denied = 1,
  Authorized = 2,
  Provisional = 3,
  Ephemeral = 4,
};

// NotSupported is the value that every per-feature setting below starts from.
enum class UNNotificationSetting : int { NotSupported = 0, Disabled = 1, Enabled = 2 };

enum class UNShowPreviewsSetting : int { Always = 0, WhenAuthenticated = 1, Never = 2 };

enum class UNAlertStyle : int { None = 0, Banner = 1, Alert = 2 };

// A default-constructed value describes an application whose authorization is NotDetermined: every
// feature is NotSupported, there is no alert style, and previews are always shown.
struct UNNotificationSettings {
  UNAuthorizationStatus authorizationStatus = UNAuthorizationStatus::NotDetermined;
  UNNotificationSetting soundSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting badgeSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting alertSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting notificationCenterSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting lockScreenSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting carPlaySetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting criticalAlertSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting announcementSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting timeSensitiveSetting = UNNotificationSetting::NotSupported;
  UNAlertStyle alertStyle = UNAlertStyle::None;
  UNShowPreviewsSetting showPreviewsSetting = UNShowPreviewsSetting::Always;
  bool providesAppNotificationSettings = false;

  // The defaulted comparison compares all thirteen fields in declaration order, so two reports are
  // equal only when every field matches.
  bool operator==(const UNNotificationSettings&) const = default;
};

using UNNotificationSettingsPtr = std::shared_ptr<const UNNotificationSettings>;

}  // namespace platform
