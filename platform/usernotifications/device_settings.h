// The device's notification settings: how the user answers, or has set in
// the system's settings, the application's request for permission. They live
// in their own file, <device>/system/notification_settings.json
// ({"authorizationAnswer": "granted"}), so that `sim` can switch the answer
// from outside while the application runs; the centre reads the file each
// time it needs the answer. No file, or an unreadable one, means "granted".
//
// - granted:     the request is granted; the status is authorised.
// - denied:      the request is refused without error; the status is denied.
// - provisional: the request is granted quietly; the status is provisional.
// - error:       the request fails with an error and changes nothing.
// Once the application has asked, the status follows the answer, as when the
// user flips the switch in the system's settings.
//
// Threads: any. Writes are atomic and durable; concurrent writers of one
// device must serialise themselves (the last one wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/usernotifications/notification_settings.h"

namespace platform {

enum class UNAuthorizationAnswer { Granted, Denied, Provisional, Error };

const char* authorizationAnswerName(UNAuthorizationAnswer answer);
// "granted", "denied", "provisional" or "error"; nullopt for anything else.
std::optional<UNAuthorizationAnswer> authorizationAnswerFromName(std::string_view name);

std::filesystem::path deviceNotificationSettingsFile(const std::filesystem::path& deviceRoot);

UNAuthorizationAnswer deviceAuthorizationAnswer(const std::filesystem::path& deviceRoot);
bool setDeviceAuthorizationAnswer(const std::filesystem::path& deviceRoot,
                                  UNAuthorizationAnswer answer, ErrorPtr* error = nullptr);
// The same for the current device (environment::deviceRoot()).
UNAuthorizationAnswer deviceAuthorizationAnswer();
bool setDeviceAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error = nullptr);

// What the system reports for an authorisation status and the options the
// application asked for. Not determined: nothing is supported yet. Denied:
// everything is off. Authorised: each option asked for is on, the others off;
// lock screen, notification centre and time-sensitive delivery are on, with
// banners when alerts are on. Provisional: delivered quietly to the
// notification centre only. Previews always show.
UNNotificationSettings notificationSettingsFor(UNAuthorizationStatus status,
                                               UNAuthorizationOptions options);

}  // namespace platform
