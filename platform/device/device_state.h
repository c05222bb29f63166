// What the simulated device keeps about itself in <device>/system/device.json:
// the clock offset, the settings (time zone, operating-system version,
// screen), the device token, the icon badge number as the application last
// set it, and the user's responses that wait for the next launch of the
// application. The notification centre keeps its own file beside it.
//
// The file is tagged JSON (data and dates survive), replaced atomically and
// durably on every save. A file that was read whole but does not parse is
// corrupt: it is moved aside under another name, reported in the log, and
// the device starts from defaults. A file that cannot be read (permission, an
// I/O error) is not corrupt: opening the device fails with the error naming
// the file and the cause, and nothing is moved or written. An entry decodes
// only into what the device's own calls take (the rules below, which its
// setters apply too); one that does not (a clock offset that is not a number
// or past kMaxClockOffsetSeconds, an unknown time zone, a badge that is not a
// whole number, a waiting response whose notification the centre would not
// take) is left out and logged, and the first save keeps a copy of the file
// aside (durable_file.h, keepCopyAside()) before it replaces the file
// without it.
//
// Threads: a plain value; load() and save() on any thread. Two processes
// saving one device at the same moment: the last rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::device {

struct DeviceState {
  // Seconds added to real time when no other clock is installed.
  double clockOffset = 0;
  // Unset: the process's own (environment.h defaults).
  std::optional<std::string> timeZone;
  std::optional<std::string> systemVersion;
  double screenWidth = 390;
  double screenHeight = 844;
  double screenScale = 3;
  Bytes deviceToken;
  // The number the application last gave its icon badge, and the number
  // the centre showed then (see Device::iconBadgeNumber()).
  std::int64_t applicationBadge = 0;
  std::int64_t applicationBadgeShown = 0;
  // Each {"notification": <encoded UNNotification>, "actionIdentifier": s,
  // "userText": s (text-input responses only)}, oldest first.
  Value pendingResponses = Value::list();
  // What load() left out of the file, until save() has kept a copy of it;
  // empty when nothing was.
  std::string undecodable;

  // How far the clock may run from real time, either way: some 250,000
  // years, so that the device's time stays within what a script's Date
  // holds (8.64e15 ms from 1970), and its milliseconds far within 64 bits.
  static constexpr double kMaxClockOffsetSeconds = 8e12;
  static constexpr const char* kClockOffsetRefusal =
      "The clock cannot run more than 8e12 seconds (some 250,000 years) from real time";

  // What the device takes, in its calls as in its file.
  static bool isClockOffset(double seconds);
  // A zone the system knows by its Olson id (America/New_York).
  static bool isTimeZone(const std::string& olsonId);
  // "major.minor" or "major.minor.patch", each part one to three digits.
  static bool isSystemVersion(const std::string& version);
  // A side or the scale of the screen: finite and above 0.
  static bool isScreenLength(double length);

  static std::filesystem::path file(const std::filesystem::path& deviceRoot);
  // `responses` (a pendingResponses list) without the last entry equal to
  // each of `entries`.
  static Value responsesWithout(const Value& responses, const Value& entries);

  // The stored state, or defaults (with a fresh device token) when there is
  // no file or a corrupt one, which is moved aside first. Clears the
  // temporary files a crash left beside the file. nullopt with *error set
  // when the file cannot be read. What it leaves out is logged unless it is
  // `reported`, what a reading of this process logged before (the
  // `undecodable` of the state read then).
  static std::optional<DeviceState> load(const std::filesystem::path& deviceRoot,
                                         ErrorPtr* error = nullptr, std::string_view reported = {});
  // The same, for a reader that must change nothing: a corrupt file is only
  // reported in the log.
  static std::optional<DeviceState> read(const std::filesystem::path& deviceRoot,
                                         ErrorPtr* error = nullptr);
  // Fails, storing nothing, when the copy of a file with entries left out
  // cannot be kept. *replaced, when given, says whether the file holds this
  // state now, which it also does when only the flush after the rename
  // failed (durable_file.h).
  bool save(const std::filesystem::path& deviceRoot, ErrorPtr* error = nullptr,
            bool* replaced = nullptr);
};

}  // namespace platform::device
