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
// the file and the cause, and nothing is moved or written. An entry that does
// not decode (a clock offset that is not a number, a waiting response whose
// notification cannot be read) is left out and logged, and the first save
// keeps a copy of the file aside (durable_file.h, keepCopyAside()) before it
// replaces the file without it.
//
// Threads: a plain value; load() and save() on any thread. Two processes
// saving one device at the same moment: the last rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

  static std::filesystem::path file(const std::filesystem::path& deviceRoot);

  // The stored state, or defaults (with a fresh device token) when there is
  // no file or a corrupt one, which is moved aside first. Clears the
  // temporary files a crash left beside the file. nullopt with *error set
  // when the file cannot be read.
  static std::optional<DeviceState> load(const std::filesystem::path& deviceRoot,
                                         ErrorPtr* error = nullptr);
  // The same, for a reader that must change nothing: a corrupt file is only
  // reported in the log.
  static std::optional<DeviceState> read(const std::filesystem::path& deviceRoot,
                                         ErrorPtr* error = nullptr);
  // Fails, storing nothing, when the copy of a file with entries left out
  // cannot be kept.
  bool save(const std::filesystem::path& deviceRoot, ErrorPtr* error = nullptr);
};

}  // namespace platform::device
