// Asking the user for notification permission and reading what the user
// allows, in the script layer's form.
//
//   settings  {"authorizationStatus": -1 not determined, 0 denied,
//              1 authorised, 2 provisional (-1 for anything else),
//              "ios": {"alert", "badge", "sound", "carPlay", "lockScreen",
//                      "notificationCenter", "announcement", "criticalAlert"
//                      (each a setting number), "showPreviews" (1 always,
//                      2 when authenticated, 0 never, else -1),
//                      "inAppNotificationSettings" (1 or 0),
//                      "authorizationStatus" (as at the top)}}
//
// Threads: call on any thread (the module calls on the main queue); the
// permission request re-chains the centre delegate on the calling thread.
// Both completions run on the centre's thread that answers, without a hop to
// the main queue.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_settings.h"

namespace ChimelyCore {

// The error (null when there is none) and the settings dictionary (nil on an
// error).
using SettingsCompletion = std::function<void(platform::ErrorPtr, platform::Value)>;

// The authorisation options that `permissions` asks for: each of "alert",
// "badge", "sound", "inAppNotificationSettings", "provisional", "carPlay" and
// "criticalAlert" whose value equals true (a number equal to 1 counts too).
platform::UNAuthorizationOptions authorizationOptions(const platform::Value& permissions);

// Takes the centre delegate's role back, then asks the centre for the options
// of `permissions`, even for none. A failed request completes with the
// centre's error and no settings; any other answer, a refusal included,
// completes with the settings read afterwards.
void requestPermission(const platform::Value& permissions, SettingsCompletion block);

// Always completes with no error and the settings dictionary.
void getNotificationSettings(SettingsCompletion block);

// The settings dictionary for what the centre reports.
platform::Value settingsDictionary(const platform::UNNotificationSettings& settings);

}  // namespace ChimelyCore

namespace ChimelyCoreUtil {

// 1 enabled, 0 disabled, -1 not supported or anything else.
std::int64_t numberForUNNotificationSetting(platform::UNNotificationSetting setting);

}  // namespace ChimelyCoreUtil
