/*
 * Reads, checks and writes the device's own state file. `parse` turns tagged JSON into a
 * `DeviceState` one entry at a time with the `is…` checks, keeping defaults for missing entries
 * and naming bad ones in `undecodable`. `readFile` chooses between defaults, failure and the
 * parsed state. Through `load` it also clears stale temporary files and moves a corrupt file
 * aside; through `read` it changes nothing on disk. `save` writes the fields back and first keeps
 * a copy of a file whose entries were left out, then clears `undecodable` and writes durably.
 */
#include "platform/device/device_state.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/device/device_error.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"
#include "platform/usernotifications/request_rules.h"
#include "platform/usernotifications/state_codec.h"

namespace platform::device {
namespace {

// Written into every saved file; `parse` never reads it back.
constexpr int kStateVersion = 1;
constexpr std::size_t kDeviceTokenLength = 32;

Bytes freshDeviceToken() {
  std::random_device random;
  Bytes token(kDeviceTokenLength);
  // Each byte is the low eight bits of one `random_device` draw, 32 draws per token.
  for (auto& byte : token) byte = static_cast<std::uint8_t>(random() & 0xFF);
  return token;
}

}  // namespace

bool DeviceState::isClockOffset(double seconds) {
  // The bound holds either way: -8e12 and 8e12 pass, 8.000001e12 and NaN do not.
  return std::isfinite(seconds) && std::fabs(seconds) <= kMaxClockOffsetSeconds;
}

bool DeviceState::isTimeZone(const std::string& olsonId) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool isSystemId = false;
  // ICU reports `isSystemId` only for ids in its zone database, so an id it can parse only as a
  // custom offset is refused even though `status` succeeds.
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(olsonId), canonical, isSystemId,
                                status);
  return U_SUCCESS(status) && isSystemId;
}

bool DeviceState::isSystemVersion(const std::string& version) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= version.size()) {
    std::size_t digits = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3) return false;
    ++parts;
    // The end of the string after a part ends the scan before any separator is looked for.
    if (i == version.size()) break;
    if (version[i] != '.') return false;
    ++i;
  }
  return parts == 2 || parts == 3;
}

// Zero, negatives, NaN and infinities are all refused.
bool DeviceState::isScreenLength(double length) { return std::isfinite(length) && length > 0; }

// Each entry of `entries` removes at most one element of `kept`, the last one equal to it. An
// entry given twice removes two copies, and an entry not found is skipped.
Value DeviceState::responsesWithout(const Value& responses, const Value& entries) {
  Array kept = responses.array();
  for (const Value& entry : entries.array()) {
    auto last = std::find(kept.rbegin(), kept.rend(), entry);
    // `prev(last.base())` is the forward iterator to the same element the reverse iterator points
    // at.
    if (last != kept.rend()) kept.erase(std::prev(last.base()));
  }
  return Value(std::move(kept));
}

std::filesystem::path DeviceState::file(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "device.json";
}

namespace {

// A response as Device keeps it for the next launch: the notification as the
// centre would take it, the action, and the text of a text-input one.
bool isWaitingResponse(const Value& entry) {
  // The notification must decode through the centre's codec. Both `userText` and
  // `opensApplication` may be absent, but if present they must have the right type.
  if (!entry.isDictionary() || !entry["actionIdentifier"].isString()) return false;
  const Value& text = entry["userText"];
  const Value& opens = entry["opensApplication"];
  return (text.isNil() || text.isString()) && (opens.isNil() || opens.isBoolean()) &&
         un_codec::decodeNotification(entry["notification"]) != nullptr;
}

// The state in `bytes`, or nullopt with *why set.
std::optional<DeviceState> parse(const Bytes& bytes, std::string* why) {
  ErrorPtr error;
  Value json = json::read(bytes, &error);
  std::optional<Value> stored;
  // Tagged decoding runs only on a dictionary and fills `why` when it fails.
  if (json.isDictionary()) stored = tagged_json::decode(json, why);
  if (!stored || !stored->isDictionary()) {
    // A JSON reading error takes precedence. The generic text covers a top level that parsed but
    // is not a dictionary; this relies on `why` starting empty.
    if (error) *why = error->localizedDescription();
    if (why->empty()) *why = "it does not hold a dictionary";
    return std::nullopt;
  }
  DeviceState state;
  const Value& s = *stored;
  std::vector<std::string> leftOut;
  // A missing entry takes its default; one that is there must be readable.
  auto readable = [&leftOut](const Value& entry, const std::string& name, bool good) {
    if (entry.isNil() || good) return !entry.isNil();
    leftOut.push_back(name);
    return false;
  };
  // `*offset` is only used after `readable` returned true, and that needs `offset` to hold a
  // value.
  const std::optional<double> offset = un_rules::finiteNumberOf(s["clockOffset"]);
  if (readable(s["clockOffset"], "clockOffset", offset && DeviceState::isClockOffset(*offset))) {
    state.clockOffset = *offset;
  }
  if (readable(s["timeZone"], "timeZone",
               s["timeZone"].isString() && DeviceState::isTimeZone(s["timeZone"].string()))) {
    state.timeZone = s["timeZone"].string();
  }
  if (readable(s["systemVersion"], "systemVersion",
               s["systemVersion"].isString() &&
                   DeviceState::isSystemVersion(s["systemVersion"].string()))) {
    state.systemVersion = s["systemVersion"].string();
  }
  if (readable(s["screen"], "screen", s["screen"].isDictionary())) {
    // Width, height and scale are each judged alone: a bad height is noted as "screen height" and
    // keeps 844, while a good width and scale still load.
    for (auto [key, into] :
         {std::pair{"width", &state.screenWidth}, std::pair{"height", &state.screenHeight},
          std::pair{"scale", &state.screenScale}}) {
      const Value& side = s["screen"][key];
      const std::optional<double> length = un_rules::finiteNumberOf(side);
      if (readable(side, std::string("screen ") + key,
                   length && DeviceState::isScreenLength(*length))) {
        *into = *length;
      }
    }
  }
  const Value& token = s["deviceToken"];
  // A missing, bad or empty token is replaced by a fresh one. Only a present one that is not
  // non-empty data is noted.
  state.deviceToken = readable(token, "deviceToken", token.isData() && !token.bytes().empty())
                          ? token.bytes()
                          : freshDeviceToken();
  const Value& badge = s["applicationBadge"];
  if (readable(badge, "applicationBadge", badge.isDictionary())) {
    // The application may set any number (-1 hides the badge); the centre
    // shows a count.
    for (auto [key, lowest, into] :
         {std::tuple{"number", std::numeric_limits<std::int64_t>::min(), &state.applicationBadge},
          std::tuple{"shown", std::int64_t{0}, &state.applicationBadgeShown}}) {
      const Value& number = badge[key];
      const std::optional<std::int64_t> count = un_rules::integerOf(number);
      if (readable(number, std::string("applicationBadge ") + key, count && *count >= lowest)) {
        *into = *count;
      }
    }
  }
  const Value& responses = s["pendingResponses"];
  if (readable(responses, "pendingResponses", responses.isArray())) {
    // Good responses are kept in their order. Bad ones are only counted, giving a note such as "2
    // of the pendingResponses".
    std::size_t unreadable = 0;
    for (const Value& entry : responses.array()) {
      if (isWaitingResponse(entry)) {
        state.pendingResponses.append(entry);
      } else {
        ++unreadable;
      }
    }
    if (unreadable > 0) {
      leftOut.push_back(std::to_string(unreadable) + " of the pendingResponses");
    }
  }
  // The notes are joined with ", ", for example "timeZone, screen width".
  for (const std::string& what : leftOut) {
    if (!state.undecodable.empty()) state.undecodable += ", ";
    state.undecodable += what;
  }
  return state;
}

DeviceState defaults() {
  DeviceState state;
  // Unlike a default-constructed `DeviceState`, this one has a token.
  state.deviceToken = freshDeviceToken();
  return state;
}

// `Changing` is `load`, which may clean up and move files; `Looking` is `read`, which leaves the
// disk as it is.
enum class Reading { Changing, Looking };

std::optional<DeviceState> readFile(const std::filesystem::path& deviceRoot, Reading reading,
                                    ErrorPtr* error, std::string_view reported = {}) {
  const auto path = DeviceState::file(deviceRoot);
  if (reading == Reading::Changing) removeStaleTemporaryFiles(path);
  Bytes bytes;
  // A missing file is no error and gives defaults. `Failed` returns nullopt with `*error` as
  // `readWholeFile` set it.
  switch (readWholeFile(path, &bytes, error)) {
    case FileRead::Missing:
      return defaults();
    case FileRead::Failed:
      return std::nullopt;
    case FileRead::Read:
      break;
  }
  std::string why;
  if (auto state = parse(bytes, &why)) {
    if (!state->undecodable.empty()) {
      // A reader logs the left-out entries on every reading and clears them, so nothing asks for a
      // copy to be kept.
      if (reading == Reading::Looking) {
        log("Device: %@ holds what cannot be read, shown without it: %@", path.string(),
            state->undecodable);
        state->undecodable.clear();
      } else if (state->undecodable != reported) {
        log("Device: %@ holds what cannot be read, left out: %@; a copy of the file is kept "
            "aside before a save replaces it",
            path.string(), state->undecodable);
      }
    }
    return state;
  }
  if (reading == Reading::Looking) {
    log("Device: %@ is corrupt (%@); shown with the defaults and left as it is", path.string(),
        why);
    return defaults();
  }
  ErrorPtr moveError;
  // The corrupt file is replaced by defaults whether or not it could be moved; only the log line
  // differs.
  if (auto aside = moveCorruptFileAside(path, &moveError)) {
    log("Device: %@ is corrupt (%@); moved it to %@ and started from defaults", path.string(), why,
        aside->string());
  } else {
    log("Device: %@ is corrupt (%@) and cannot be moved aside (%@); started from defaults",
        path.string(), why, moveError->localizedDescription());
  }
  return defaults();
}

}  // namespace

std::optional<DeviceState> DeviceState::load(const std::filesystem::path& deviceRoot,
                                             ErrorPtr* error, std::string_view reported) {
  return readFile(deviceRoot, Reading::Changing, error, reported);
}

std::optional<DeviceState> DeviceState::read(const std::filesystem::path& deviceRoot,
                                             ErrorPtr* error) {
  return readFile(deviceRoot, Reading::Looking, error);
}

bool DeviceState::save(const std::filesystem::path& deviceRoot, ErrorPtr* error, bool* replaced) {
  // Cleared first, so every failure path below leaves `*replaced` false unless the durable write
  // sets it.
  if (replaced) *replaced = false;
  Value s = Value::dict({
      {"version", kStateVersion},
      {"clockOffset", clockOffset},
      {"screen",
       Value::dict({{"width", screenWidth}, {"height", screenHeight}, {"scale", screenScale}})},
      {"deviceToken", Value::data(deviceToken)},
      {"applicationBadge",
       Value::dict({{"number", applicationBadge}, {"shown", applicationBadgeShown}})},
      {"pendingResponses", pendingResponses},
  });
  // Unset optional fields are left out of the file, so they load back as nullopt.
  if (timeZone) s.set("timeZone", *timeZone);
  if (systemVersion) s.set("systemVersion", *systemVersion);

  std::string why;
  // Tagged encoding keeps the token as data; if it fails, nothing is written and a
  // `kDeviceStateNotStored` error is set.
  auto encoded = tagged_json::encode(s, &why);
  if (!encoded) {
    if (error)
      *error = makeDeviceError(kDeviceStateNotStored, "The device state cannot be stored: " + why);
    return false;
  }
  auto text = json::write(*encoded, error);
  if (!text) return false;
  const auto path = file(deviceRoot);
  // Creates the file's parent directory before anything is written into it.
  if (!FileManager::defaultManager().createDirectory(path.parent_path(), true, error)) {
    return false;
  }
  // The copy comes before `undecodable` is cleared, so a failed copy stores nothing and keeps the
  // note for another try. Once the copy exists, the note is cleared even if the write below fails.
  if (!keepLeftOutEntriesAside(path, undecodable, "Device: ", error)) return false;
  undecodable.clear();
  return writeFileDurably(path, *text, error, replaced);
}

}  // namespace platform::device
