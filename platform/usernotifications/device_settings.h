// The device's notification settings for the application: how the user
// answers its request for permission, and what the system has on record once
// it has asked. They live in their own file,
// <device>/system/notification_settings.json:
//
//   {"authorizationAnswer": "granted",
//    "authorization": {"status": "authorized", "options": 7}}
//
// so that `sim` can switch the answer from outside, and the centre reads the
// file each time it needs the status. No "authorization" entry means the
// application has not asked yet (status not determined), whatever the answer
// says; no file means the answer "granted" and no record.
//
// A file that does not parse is corrupt: the readers answer as if there were
// none, and the next change moves it aside (".corrupt-...", logged) and
// starts from the defaults. A file that cannot be read (permission, an I/O
// error) is not corrupt: the readers answer the defaults as well, but every
// change fails with the error naming the file and the cause and replaces
// nothing; deviceSettingsReadError() tells callers that must not go on
// without the file. An entry the device would not have written (an answer
// other than the four below, a record whose status or options cannot be
// read) is left out by the readers, said once per process in the log, and
// the next change keeps a copy of the file aside (durable_file.h) before it
// replaces the file without it; a change whose copy cannot be kept fails.
// A change that fails once the new file is in place (its flush) is in the
// file all the same, and the readers answer from it.
//
// - granted:     the request is granted; the status is authorised.
// - denied:      the request is refused without error; the status is denied.
// - provisional: the request is granted quietly; the status is provisional.
// - error:       the request fails with an error and changes nothing.
// Once the application has asked, the status follows the answer, as when the
// user flips the switch in the system's settings (an "error" answer then
// leaves the recorded status as it was).
//
// Threads: any. Writes are atomic and durable, and serialised within the
// process; writers in two processes must not overlap (the simulated device
// keeps `sim` and a running application apart).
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
// "notDetermined", "denied", "authorized", "provisional" or "ephemeral".
const char* authorizationStatusName(UNAuthorizationStatus status);

// What the system has on record after the application asked.
struct UNAuthorizationRecord {
  UNAuthorizationStatus status = UNAuthorizationStatus::NotDetermined;
  UNAuthorizationOptions options = UNAuthorizationOptionNone;
};

std::filesystem::path deviceNotificationSettingsFile(const std::filesystem::path& deviceRoot);

// Why the settings file cannot be read; null when it can, or is missing.
ErrorPtr deviceSettingsReadError(const std::filesystem::path& deviceRoot);

UNAuthorizationAnswer deviceAuthorizationAnswer(const std::filesystem::path& deviceRoot);
bool setDeviceAuthorizationAnswer(const std::filesystem::path& deviceRoot,
                                  UNAuthorizationAnswer answer, ErrorPtr* error = nullptr);
// The same for the current device (environment::deviceRoot()).
UNAuthorizationAnswer deviceAuthorizationAnswer();
bool setDeviceAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error = nullptr);

// nullopt while the application has never asked.
std::optional<UNAuthorizationRecord> deviceAuthorizationRecord(
    const std::filesystem::path& deviceRoot);
// The status the centre reports now: not determined before the first
// request, else the one the answer gives (the recorded one for "error").
UNAuthorizationStatus deviceAuthorizationStatus(const std::filesystem::path& deviceRoot);
// The application asked for `options` and the answer gave `status`; the
// options add to those asked for before.
bool recordDeviceAuthorization(const std::filesystem::path& deviceRoot,
                               UNAuthorizationStatus status, UNAuthorizationOptions options,
                               ErrorPtr* error = nullptr);
// As if the application had asked for `options` earlier and the user had
// answered `answer` (not "error"): what a test or a person sets up to skip
// the question. nullopt forgets the record, as a fresh install.
bool presetDeviceAuthorization(const std::filesystem::path& deviceRoot,
                               std::optional<UNAuthorizationAnswer> answer,
                               UNAuthorizationOptions options = UNAuthorizationOptionAlert |
                                                                UNAuthorizationOptionBadge |
                                                                UNAuthorizationOptionSound,
                               ErrorPtr* error = nullptr);

// What the system reports for an authorisation status and the options the
// application asked for. Not determined: nothing is supported yet. Denied:
// everything is off. Authorised: each option asked for is on, the others off;
// lock screen, notification centre and time-sensitive delivery are on, with
// banners when alerts are on. Provisional: delivered quietly to the
// notification centre only. Previews always show.
UNNotificationSettings notificationSettingsFor(UNAuthorizationStatus status,
                                               UNAuthorizationOptions options);

}  // namespace platform
