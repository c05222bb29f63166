/*
 * Keeps the application's notification authorisation on disk as a small JSON dictionary with an
 * answer entry and a record entry, and reports status and per-feature settings from it. Every
 * reader goes through readSettings, which drops entries that do not decode. Every writer goes
 * through changeSettings, which reads, applies a change function and writes back while holding one
 * process-wide lock, so two changes in the same process never lose each other's entries.
 * deviceAuthorizationStatus combines the two entries: the record says whether the application has
 * asked, and the answer says which status to report.
 */
#include "platform/usernotifications/device_settings.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/request_rules.h"

namespace platform {
namespace {

// The two top-level keys of the settings dictionary; readers, writers and withoutUndecodable must
// agree on them, or entries already on disk stop being seen.
constexpr const char* kAnswerKey = "authorizationAnswer";
constexpr const char* kRecordKey = "authorization";

// The statuses statusFromName can decode; a status absent here would make isRecord reject any
// record holding it, and readers would then drop that record.
constexpr UNAuthorizationStatus kStatuses[] = {
    UNAuthorizationStatus::NotDetermined, UNAuthorizationStatus::Denied,
    UNAuthorizationStatus::Authorized, UNAuthorizationStatus::Provisional,
    UNAuthorizationStatus::Ephemeral};

// Read-change-write of the file happens under this lock, so the answer that
// `sim` sets and the record that a request writes never undo each other.
std::mutex& fileMutex() {
  // Allocated once and never destroyed, so a call made while static objects are being torn down
  // still finds a live mutex.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

// Compares against the names authorizationStatusName produces, so every encoded status reads back;
// a non-string or unknown name gives nullopt.
std::optional<UNAuthorizationStatus> statusFromName(const Value& name) {
  if (!name.isString()) return std::nullopt;
  for (UNAuthorizationStatus status : kStatuses) {
    if (name.string() == authorizationStatusName(status)) return status;
  }
  return std::nullopt;
}

// Whether `record` is one that recordDeviceAuthorization() writes.
bool isRecord(const Value& record) {
  // A record needs a dictionary with a decodable status.
  if (!record.isDictionary() || !statusFromName(record["status"])) return false;
  const Value& options = record["options"];
  // A record without options is still accepted.
  if (options.isNil()) return true;
  const std::optional<std::int64_t> bits = un_rules::integerOf(options);
  // Options must be an integer from 0 to the largest UNAuthorizationOptions value, so the later
  // cast to that type cannot wrap; -1, for example, is rejected.
  return bits && *bits >= 0 && *bits <= std::numeric_limits<UNAuthorizationOptions>::max();
}

// `settings` without the entries the device would not have written (an
// answer it does not know, a record it cannot read); *leftOut names them.
Value withoutUndecodable(Value settings, std::string* leftOut) {
  // Cleared first, so the caller sees only the names from this read.
  leftOut->clear();
  auto leaveOut = [&](const char* key) {
    settings.remove(key);
    // Joins the names with commas; when both entries are dropped this gives "authorizationAnswer,
    // authorization".
    if (!leftOut->empty()) *leftOut += ", ";
    *leftOut += key;
  };
  // An absent answer is kept; absence means the default answer, not a bad entry.
  const Value& answer = settings[kAnswerKey];
  // An answer that is not a string, or is a string outside the four answer names, is dropped.
  if (!answer.isNil() && !(answer.isString() && authorizationAnswerFromName(answer.string()))) {
    leaveOut(kAnswerKey);
  }
  if (const Value& record = settings[kRecordKey]; !record.isNil() && !isRecord(record)) {
    leaveOut(kRecordKey);
  }
  return settings;
}

// Says once per process what a settings file leaves out; under fileMutex().
void reportLeftOut(const std::filesystem::path& path, const std::string& leftOut) {
  // Allocated once and never destroyed. Every caller holds fileMutex(), so the set needs no lock
  // of its own. The key is the path plus the list of dropped entries, so a file whose bad entries
  // change is reported again.
  static std::set<std::string>* const reported = new std::set<std::string>;
  // insert reports false for a key already present, which means this file and list were logged
  // before.
  if (!reported->insert(path.string() + '\n' + leftOut).second) return;
  log("Device settings: %@ holds what cannot be read, left out: %@; a copy of the file is kept "
      "aside before a change replaces it",
      path.string(), leftOut);
}

// The stored settings: an empty dictionary when there is no file, or when it
// is corrupt (*corrupt says why); nullopt with *error set when the file
// cannot be read. Entries that do not decode are left out (*leftOut names
// them).
std::optional<Value> readSettings(const std::filesystem::path& deviceRoot, ErrorPtr* error,
                                  std::string* corrupt = nullptr, std::string* leftOut = nullptr) {
  const auto path = deviceNotificationSettingsFile(deviceRoot);
  Bytes bytes;
  // Three outcomes: a missing file, a failed read and a successful read each take their own path
  // below.
  switch (readWholeFile(path, &bytes, error)) {
    case FileRead::Missing:
      // A missing file reads as an empty dictionary, so readers get the defaults and the next
      // change creates the file.
      return Value::dict();
    case FileRead::Failed:
      // A failed read gives nullopt rather than defaults, so changeSettings can refuse to
      // overwrite a file it could not see.
      return std::nullopt;
    case FileRead::Read:
      break;
  }
  ErrorPtr parseError;
  Value settings = json::read(bytes, &parseError);
  // Only a dictionary counts as settings; well-formed JSON of another kind, such as an array, is
  // treated as corrupt.
  if (settings.isDictionary()) {
    std::string undecodable;
    settings = withoutUndecodable(std::move(settings), &undecodable);
    if (!undecodable.empty()) reportLeftOut(path, undecodable);
    if (leftOut) *leftOut = std::move(undecodable);
    return settings;
  }
  // The reason is the parser's message when parsing failed, or fixed text when the JSON parsed but
  // is not a dictionary.
  if (corrupt) {
    *corrupt = parseError ? parseError->localizedDescription() : "it does not hold a dictionary";
  }
  // A corrupt file also reads as an empty dictionary; only changeSettings, through *corrupt,
  // learns that it was corrupt.
  return Value::dict();
}

// What the readers answer from: a file that cannot be read counts as none,
// the defaults; the writers refuse to replace it.
Value settingsOrDefaults(const std::filesystem::path& deviceRoot) {
  // Takes no error out: a failed read becomes the empty dictionary, so readers answer the same
  // defaults as for a missing file.
  return readSettings(deviceRoot, nullptr).value_or(Value::dict());
}

bool writeSettings(const std::filesystem::path& deviceRoot, const Value& settings,
                   ErrorPtr* error) {
  const auto path = deviceNotificationSettingsFile(deviceRoot);
  // Creates the parent directory first, so the first write under a fresh device root can succeed.
  if (!FileManager::defaultManager().createDirectory(path.parent_path(), true, error)) return false;
  auto text = json::write(settings, error);
  // Fails if the dictionary cannot be serialised or the durable write fails, with *error set by
  // whichever step failed.
  return text && writeFileDurably(path, *text, error);
}

bool changeSettings(const std::filesystem::path& deviceRoot,
                    const std::function<void(Value&)>& change, ErrorPtr* error) {
  // Held across the read, the change and the write, so no other change in this process can slip
  // between them.
  std::lock_guard lock(fileMutex());
  std::string corrupt;
  std::string leftOut;
  ErrorPtr readError;
  std::optional<Value> settings = readSettings(deviceRoot, &readError, &corrupt, &leftOut);
  if (!settings) {
    // Replacing a file nobody could read might throw away the answer and the
    // record it holds.
    if (error) *error = readError;
    return false;
  }
  const auto path = deviceNotificationSettingsFile(deviceRoot);
  // Entries the write is about to drop are copied aside first; if the copy fails, the change fails
  // and the file stays as it was.
  if (!keepLeftOutEntriesAside(path, leftOut, "Device settings: ", error)) return false;
  // A corrupt file is moved aside before being replaced; if the move fails, that is only logged
  // and the change still overwrites the file.
  if (!corrupt.empty()) {
    ErrorPtr moveError;
    if (auto aside = moveCorruptFileAside(path, &moveError)) {
      log("Device settings: %@ is corrupt (%@); moved it to %@ and started from defaults",
          path.string(), corrupt, aside->string());
    } else {
      log("Device settings: %@ is corrupt (%@) and cannot be moved aside (%@); it is replaced",
          path.string(), corrupt, moveError->localizedDescription());
    }
  }
  // The change works on the decoded dictionary, so entries it does not touch are written back
  // unchanged.
  change(*settings);
  return writeSettings(deviceRoot, *settings, error);
}

// Maps an answer to the status it gives. Error maps to no status and returns NotDetermined;
// deviceAuthorizationStatus uses the recorded status for Error, and presetDeviceAuthorization
// never encodes it.
UNAuthorizationStatus statusForAnswer(UNAuthorizationAnswer answer) {
  switch (answer) {
    case UNAuthorizationAnswer::Granted:
      return UNAuthorizationStatus::Authorized;
    case UNAuthorizationAnswer::Denied:
      return UNAuthorizationStatus::Denied;
    case UNAuthorizationAnswer::Provisional:
      return UNAuthorizationStatus::Provisional;
    case UNAuthorizationAnswer::Error:
      break;
  }
  return UNAuthorizationStatus::NotDetermined;
}

// Options are stored as a 64-bit integer, which is the form isRecord checks when the record is
// read back.
Value encodeRecord(const UNAuthorizationRecord& record) {
  return Value::dict({{"status", authorizationStatusName(record.status)},
                      {"options", static_cast<std::int64_t>(record.options)}});
}

}  // namespace

// These names are both written to the file and parsed back by authorizationAnswerFromName, so
// renaming one makes existing files' answers unreadable.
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
  // Reached only for a value outside the enum.
  return "granted";
}

// Inverts authorizationAnswerName by trying each answer in turn; the comparison is exact and
// case-sensitive.
std::optional<UNAuthorizationAnswer> authorizationAnswerFromName(std::string_view name) {
  for (auto answer : {UNAuthorizationAnswer::Granted, UNAuthorizationAnswer::Denied,
                      UNAuthorizationAnswer::Provisional, UNAuthorizationAnswer::Error}) {
    if (name == authorizationAnswerName(answer)) return answer;
  }
  return std::nullopt;
}

const char* authorizationStatusName(UNAuthorizationStatus status) {
  switch (status) {
    case UNAuthorizationStatus::NotDetermined:
      return "notDetermined";
    case UNAuthorizationStatus::Denied:
      return "denied";
    case UNAuthorizationStatus::Authorized:
      return "authorized";
    case UNAuthorizationStatus::Provisional:
      return "provisional";
    case UNAuthorizationStatus::Ephemeral:
      return "ephemeral";
  }
  return "notDetermined";
}

// Every reader and writer derives the file's location from this one function.
std::filesystem::path deviceNotificationSettingsFile(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "notification_settings.json";
}

UNAuthorizationAnswer deviceAuthorizationAnswer(const std::filesystem::path& deviceRoot) {
  std::lock_guard lock(fileMutex());
  // An answer that matches no name gives Granted, the same default as a missing file.
  return authorizationAnswerFromName(settingsOrDefaults(deviceRoot)[kAnswerKey].string())
      .value_or(UNAuthorizationAnswer::Granted);
}

bool setDeviceAuthorizationAnswer(const std::filesystem::path& deviceRoot,
                                  UNAuthorizationAnswer answer, ErrorPtr* error) {
  // Goes through changeSettings, so the recorded authorisation in the same file is kept.
  return changeSettings(
      deviceRoot, [&](Value& s) { s.set(kAnswerKey, authorizationAnswerName(answer)); }, error);
}

ErrorPtr deviceSettingsReadError(const std::filesystem::path& deviceRoot) {
  std::lock_guard lock(fileMutex());
  ErrorPtr error;
  // Only an unreadable file yields an error; a missing or corrupt file reads as a dictionary and
  // gives null.
  return readSettings(deviceRoot, &error) ? nullptr : error;
}

UNAuthorizationAnswer deviceAuthorizationAnswer() {
  return deviceAuthorizationAnswer(environment::deviceRoot());
}

bool setDeviceAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error) {
  return setDeviceAuthorizationAnswer(environment::deviceRoot(), answer, error);
}

std::optional<UNAuthorizationRecord> deviceAuthorizationRecord(
    const std::filesystem::path& deviceRoot) {
  Value record;
  {
    // The lock covers only reading the file; the copied entry is decoded after the lock is
    // released.
    std::lock_guard lock(fileMutex());
    record = settingsOrDefaults(deviceRoot)[kRecordKey];
  }
  const auto status = statusFromName(record["status"]);
  // A record without a readable status, or one that says NotDetermined, counts the same as never
  // having asked.
  if (!status || *status == UNAuthorizationStatus::NotDetermined) return std::nullopt;
  // isRecord has already limited the options to the range of UNAuthorizationOptions, so this cast
  // keeps their value.
  return UNAuthorizationRecord{*status,
                               static_cast<UNAuthorizationOptions>(record["options"].int64Value())};
}

// For example, a record saying Authorized with answer Denied reports Denied, while the same record
// with answer Error reports Authorized.
UNAuthorizationStatus deviceAuthorizationStatus(const std::filesystem::path& deviceRoot) {
  const auto record = deviceAuthorizationRecord(deviceRoot);
  if (!record) return UNAuthorizationStatus::NotDetermined;
  const UNAuthorizationAnswer answer = deviceAuthorizationAnswer(deviceRoot);
  return answer == UNAuthorizationAnswer::Error ? record->status : statusForAnswer(answer);
}

bool recordDeviceAuthorization(const std::filesystem::path& deviceRoot,
                               UNAuthorizationStatus status, UNAuthorizationOptions options,
                               ErrorPtr* error) {
  return changeSettings(
      deviceRoot,
      [&](Value& s) {
        // Options accumulate over requests while the status is replaced: options 0b011 before and
        // 0b100 asked now are stored as 0b111.
        const auto before =
            static_cast<UNAuthorizationOptions>(s[kRecordKey]["options"].int64Value());
        s.set(kRecordKey, encodeRecord({status, before | options}));
      },
      error);
}

bool presetDeviceAuthorization(const std::filesystem::path& deviceRoot,
                               std::optional<UNAuthorizationAnswer> answer,
                               UNAuthorizationOptions options, ErrorPtr* error) {
  return changeSettings(
      deviceRoot,
      [&](Value& s) {
        // With no answer, or with Error, the record is removed so the application counts as never
        // having asked; nullopt also leaves the stored answer as it was.
        if (!answer || *answer == UNAuthorizationAnswer::Error) {
          s.remove(kRecordKey);
          if (answer) s.set(kAnswerKey, authorizationAnswerName(*answer));
          return;
        }
        s.set(kAnswerKey, authorizationAnswerName(*answer));
        // The preset record replaces any options asked for before instead of adding to them.
        s.set(kRecordKey, encodeRecord({statusForAnswer(*answer), options}));
      },
      error);
}

UNNotificationSettings notificationSettingsFor(UNAuthorizationStatus status,
                                               UNAuthorizationOptions options) {
  using S = UNNotificationSetting;
  UNNotificationSettings settings;
  settings.authorizationStatus = status;
  // Set before the early return, so it follows the option even while the status is not determined.
  settings.providesAppNotificationSettings =
      (options & UNAuthorizationOptionProvidesAppNotificationSettings) != 0;
  // For a status that is not determined, the remaining fields keep the values
  // UNNotificationSettings starts with.
  if (status == UNAuthorizationStatus::NotDetermined) return settings;

  // Ephemeral is treated like Authorized for every setting below.
  const bool authorized =
      status == UNAuthorizationStatus::Authorized || status == UNAuthorizationStatus::Ephemeral;
  auto asked = [&](UNAuthorizationOptions option) {
    // An option is enabled only when authorised and asked for: Authorized with alert and sound
    // enables alert and sound but disables badge; Denied and Provisional disable all of them.
    return authorized && (options & option) ? S::Enabled : S::Disabled;
  };
  settings.alertSetting = asked(UNAuthorizationOptionAlert);
  settings.badgeSetting = asked(UNAuthorizationOptionBadge);
  settings.soundSetting = asked(UNAuthorizationOptionSound);
  settings.carPlaySetting = asked(UNAuthorizationOptionCarPlay);
  settings.criticalAlertSetting = asked(UNAuthorizationOptionCriticalAlert);
  // Announcements are disabled whatever the status and options.
  settings.announcementSetting = S::Disabled;
  settings.lockScreenSetting = authorized ? S::Enabled : S::Disabled;
  settings.timeSensitiveSetting = authorized ? S::Enabled : S::Disabled;
  // The notification centre is the one place a provisional status still delivers to.
  settings.notificationCenterSetting =
      authorized || status == UNAuthorizationStatus::Provisional ? S::Enabled : S::Disabled;
  // Banners depend on the alert setting computed above, so this line must stay after it.
  settings.alertStyle =
      settings.alertSetting == S::Enabled ? UNAlertStyle::Banner : UNAlertStyle::None;
  return settings;
}

}  // namespace platform
