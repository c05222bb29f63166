/*
 * Sets up one temporary device per process for the fuzz targets and supplies the tools around it:
 * a check that aborts with its message, a splitter for multi-part inputs, listing and clearing of
 * the device's files, and a reader from bytes to a Value. The device is built inside deviceRoot on
 * its first call, after the proxy variables point at a closed loopback port and the clock and time
 * zone are fixed. resetDefaults, deviceFiles and clearCachesAndTmp each call deviceRoot, so any of
 * them sets the device up.
 */
#include "fuzz/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/tagged_json.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_device.h"

namespace calm::fuzz {

namespace fs = std::filesystem;

void check(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::vector<std::string_view> split(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  // Stops one cut short of `count`, so the last part keeps the rest with its separators:
  // "a\n--\nb\n--\nc" with count 2 gives "a" and "b\n--\nc".
  while (parts.size() + 1 < count) {
    const std::size_t at = input.find("\n--\n");
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 4);
  }
  parts.push_back(input);
  // Pads with empty views but never drops parts, so count 0 still yields one part.
  parts.resize(std::max(parts.size(), count));
  return parts;
}

const fs::path& deviceRoot() {
  static const fs::path root = [] {
    // Defence in depth behind the targets' own rewriting of addresses: a
    // URL for any other host goes to the discard port of the loopback, where
    // nothing listens, and is never looked up.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
    // Static, so the directory outlives the lambda and lasts for the process.
    static calm::test::TempDevice device;
    // 2026-03-02 09:00:00 UTC.
    platform::environment::setClock(std::make_shared<platform::ManualClock>(1772442000.0));
    platform::environment::setTimeZone("UTC");
    return device.root();
  }();
  return root;
}

void resetDefaults() {
  platform::UserDefaults::resetStandardForTesting();
  std::error_code ec;
  // The error code keeps a missing directory from throwing.
  fs::remove_all(deviceRoot() / "Library" / "Preferences", ec);
}

std::vector<std::string> deviceFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(deviceRoot(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Lexically: a download may move a file away while the list is taken.
    if (it->is_regular_file(ec)) {
      files.push_back(it->path().lexically_relative(deviceRoot()).string());
    }
  }
  return files;
}

void clearCachesAndTmp() {
  std::error_code ec;
  for (const char* dir : {"Library/Caches", "tmp"}) {
    for (auto it = fs::directory_iterator(deviceRoot() / dir, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      fs::remove_all(it->path(), ec);
    }
  }
}

bool inCachesOrTmp(const std::string& relative) {
  const fs::path path = fs::path(relative).lexically_normal();
  auto under = [&](const fs::path& dir) {
    // Compares whole components after normalising, so "tmpfile" is not under "tmp" while
    // "x/../tmp/f" is.
    auto [end, _] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return end == dir.end();
  };
  return under("Library/Caches") || under("tmp");
}

platform::Value valueFromBytes(std::string_view bytes) {
  platform::Value json = platform::json::read(bytes, nullptr, {.allowFragments = true});
  // Bytes that are not JSON come back as the text itself.
  if (json.isNil()) return platform::Value(std::string(bytes));
  auto decoded = platform::tagged_json::decode(json);
  return decoded ? *decoded : json;
}

}  // namespace calm::fuzz
