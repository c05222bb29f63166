#include "platform/usernotifications/device_settings.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"

namespace platform {
namespace {

constexpr const char* kAnswerKey = "authorizationAnswer";

}  // namespace

const char* authorizationAnswerName(UNAuthorizationAnswer answer) {
  switch (answer) {
    case UNAuthorizationAnswer::Granted:
      return "granted";
    case UNAuthorizationAnswer::Denied:
      return "denied";
    case UNAuthorizationAnswer::Provisional:
      return "provisional";
    case UNAuthorizationAnswer::Error:
      return "error";
  }
  return "granted";
}

std::optional<UNAuthorizationAnswer> authorizationAnswerFromName(std::string_view name) {
  for (auto answer : {UNAuthorizationAnswer::Granted, UNAuthorizationAnswer::Denied,
                      UNAuthorizationAnswer::Provisional, UNAuthorizationAnswer::Error}) {
    if (name == authorizationAnswerName(answer)) return answer;
  }
  return std::nullopt;
}

std::filesystem::path deviceNotificationSettingsFile(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "notification_settings.json";
}

UNAuthorizationAnswer deviceAuthorizationAnswer(const std::filesystem::path& deviceRoot) {
  const auto path = deviceNotificationSettingsFile(deviceRoot);
  auto& files = FileManager::defaultManager();
  if (!files.fileExists(path)) return UNAuthorizationAnswer::Granted;
  auto bytes = files.contentsAtPath(path);
  if (!bytes) return UNAuthorizationAnswer::Granted;
  Value settings = json::read(*bytes);
  return authorizationAnswerFromName(settings[kAnswerKey].string())
      .value_or(UNAuthorizationAnswer::Granted);
}

bool setDeviceAuthorizationAnswer(const std::filesystem::path& deviceRoot,
                                  UNAuthorizationAnswer answer, ErrorPtr* error) {
  const auto path = deviceNotificationSettingsFile(deviceRoot);
  if (!FileManager::defaultManager().createDirectory(path.parent_path(), true, error)) return false;
  auto text = json::write(Value::dict({{kAnswerKey, authorizationAnswerName(answer)}}), error);
  return text && writeFileDurably(path, *text, error);
}

UNAuthorizationAnswer deviceAuthorizationAnswer() {
  return deviceAuthorizationAnswer(environment::deviceRoot());
}

bool setDeviceAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error) {
  return setDeviceAuthorizationAnswer(environment::deviceRoot(), answer, error);
}

UNNotificationSettings notificationSettingsFor(UNAuthorizationStatus status,
                                               UNAuthorizationOptions options) {
  using S = UNNotificationSetting;
  UNNotificationSettings settings;
  settings.authorizationStatus = status;
  settings.providesAppNotificationSettings =
      (options & UNAuthorizationOptionProvidesAppNotificationSettings) != 0;
  if (status == UNAuthorizationStatus::NotDetermined) return settings;

  const bool authorized =
      status == UNAuthorizationStatus::Authorized || status == UNAuthorizationStatus::Ephemeral;
  auto asked = [&](UNAuthorizationOptions option) {
    return authorized && (options & option) ? S::Enabled : S::Disabled;
  };
  settings.alertSetting = asked(UNAuthorizationOptionAlert);
  settings.badgeSetting = asked(UNAuthorizationOptionBadge);
  settings.soundSetting = asked(UNAuthorizationOptionSound);
  settings.carPlaySetting = asked(UNAuthorizationOptionCarPlay);
  settings.criticalAlertSetting = asked(UNAuthorizationOptionCriticalAlert);
  settings.announcementSetting = S::Disabled;
  settings.lockScreenSetting = authorized ? S::Enabled : S::Disabled;
  settings.timeSensitiveSetting = authorized ? S::Enabled : S::Disabled;
  settings.notificationCenterSetting =
      authorized || status == UNAuthorizationStatus::Provisional ? S::Enabled : S::Disabled;
  settings.alertStyle =
      settings.alertSetting == S::Enabled ? UNAlertStyle::Banner : UNAlertStyle::None;
  return settings;
}

}  // namespace platform
