/*
 * Turns a permissions dictionary from the script layer into authorisation option bits, asks the
 * notification centre for them, and reports the centre's settings as a dictionary of small integer
 * codes. requestPermission first takes back the centre delegate's role. If the centre answers
 * without an error, it goes on into getNotificationSettings, so both entry points end in
 * settingsDictionary. The enum helpers map each platform enum to fixed codes, with -1 for any case
 * they do not list. Nothing is kept between calls; each completion is carried inside the centre's
 * callbacks.
 */
#include "notifications/core/permission.h"

#include <array>
#include <memory>
#include <utility>

#include "notifications/observers/center_delegate.h"
#include "platform/usernotifications/user_notification_center.h"

namespace ChimelyCore {

using platform::UNAuthorizationOptions;
using platform::Value;

namespace {

// Pairs a script-layer key with the single option bit it turns on.
struct PermissionKey {
  const char* key;
  UNAuthorizationOptions option;
};

// Adding a key means raising the size along with the entries.
constexpr std::array<PermissionKey, 7> kPermissionKeys{{
    {"alert", platform::UNAuthorizationOptionAlert},
    {"badge", platform::UNAuthorizationOptionBadge},
    {"sound", platform::UNAuthorizationOptionSound},
    {"inAppNotificationSettings", platform::UNAuthorizationOptionProvidesAppNotificationSettings},
    {"provisional", platform::UNAuthorizationOptionProvisional},
    {"carPlay", platform::UNAuthorizationOptionCarPlay},
    {"criticalAlert", platform::UNAuthorizationOptionCriticalAlert},
}};

// NotDetermined and any unlisted status both give -1, so a caller cannot tell them apart.
std::int64_t authorizationStatusNumber(platform::UNAuthorizationStatus status) {
  switch (status) {
    case platform::UNAuthorizationStatus::NotDetermined:
      return -1;
    case platform::UNAuthorizationStatus::Denied:
      return 0;
    case platform::UNAuthorizationStatus::Authorized:
      return 1;
    case platform::UNAuthorizationStatus::Provisional:
      return 2;
    default:
      return -1;
  }
}

// Never is 0 and WhenAuthenticated is 2, so the codes do not follow the enum's order.
std::int64_t showPreviewsNumber(platform::UNShowPreviewsSetting setting) {
  switch (setting) {
    case platform::UNShowPreviewsSetting::Always:
      return 1;
    case platform::UNShowPreviewsSetting::WhenAuthenticated:
      return 2;
    case platform::UNShowPreviewsSetting::Never:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

UNAuthorizationOptions authorizationOptions(const Value& permissions) {
  // Starting from None means a dictionary holding none of the keys asks for no options at all. For
  // example, {"alert": true, "sound": 1} gives Alert|Sound.
  UNAuthorizationOptions options = platform::UNAuthorizationOptionNone;
  // Equality with true is the numeric comparison of Value, so 1 and 1.0 count
  // while "yes" or 2 do not.
  for (const PermissionKey& entry : kPermissionKeys) {
    if (permissions[entry.key] == Value(true)) options |= entry.option;
  }
  return options;
}

void requestPermission(const Value& permissions, SettingsCompletion block) {
  // This runs before the request and on the calling thread, not inside the centre's callback.
  ChimelyCoreUNUserNotificationCenter::instance()->rechainUserNotificationCenterDelegate();
  const UNAuthorizationOptions options = authorizationOptions(permissions);
  platform::UNUserNotificationCenter::currentNotificationCenter()->requestAuthorization(
      options, [block = std::move(block)](bool /*granted*/, platform::ErrorPtr error) {
        if (error) {
          if (block) block(std::move(error), Value());
          return;
        }
        // The lambda is not mutable, so the captured block is const and is copied into this call.
        getNotificationSettings(block);
      });
}

void getNotificationSettings(SettingsCompletion block) {
  platform::UNUserNotificationCenter::currentNotificationCenter()->getNotificationSettings(
      [block = std::move(block)](platform::UNNotificationSettingsPtr settings) {
        // With no block, the settings are still read but nothing is reported.
        if (!block) return;
        // A null settings pointer is reported as default-constructed settings, not as an error.
        block(nullptr,
              settingsDictionary(settings ? *settings : platform::UNNotificationSettings{}));
      });
}

Value settingsDictionary(const platform::UNNotificationSettings& settings) {
  using ChimelyCoreUtil::numberForUNNotificationSetting;
  // This is computed once and written at both levels, so the two values always agree.
  const std::int64_t status = authorizationStatusNumber(settings.authorizationStatus);
  Value ios = Value::dict({
      {"alert", numberForUNNotificationSetting(settings.alertSetting)},
      {"badge", numberForUNNotificationSetting(settings.badgeSetting)},
      {"sound", numberForUNNotificationSetting(settings.soundSetting)},
      {"carPlay", numberForUNNotificationSetting(settings.carPlaySetting)},
      {"lockScreen", numberForUNNotificationSetting(settings.lockScreenSetting)},
      {"notificationCenter", numberForUNNotificationSetting(settings.notificationCenterSetting)},
      {"announcement", numberForUNNotificationSetting(settings.announcementSetting)},
      {"criticalAlert", numberForUNNotificationSetting(settings.criticalAlertSetting)},
      {"showPreviews", showPreviewsNumber(settings.showPreviewsSetting)},
      {"inAppNotificationSettings", settings.providesAppNotificationSettings ? 1 : 0},
      {"authorizationStatus", status},
  });
  return Value::dict({{"authorizationStatus", status}, {"ios", std::move(ios)}});
}

}  // namespace ChimelyCore

namespace ChimelyCoreUtil {

// settingsDictionary uses this for every per-feature setting.
std::int64_t numberForUNNotificationSetting(platform::UNNotificationSetting setting) {
  switch (setting) {
    case platform::UNNotificationSetting::Enabled:
      return 1;
    case platform::UNNotificationSetting::Disabled:
      return 0;
    default:
      return -1;
  }
}

}  // namespace ChimelyCoreUtil
