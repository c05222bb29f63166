// What every fuzz target shares: one temporary device for the process, a
// loud failure that libFuzzer records as a crash, the splitting of an input
// into parts, and the guard that keeps every download on this machine.
//
// Threads: the fuzzer's thread (the process's main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace calm::fuzz {

// Aborts with the message when `condition` fails, so the input is kept as a
// crash artifact.
void check(bool condition, std::string_view what);

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `input` cut at each "\n--\n"; always at least `count` parts (missing ones
// are empty), the last holding the rest.
std::vector<std::string_view> split(std::string_view input, std::size_t count);

// The device the targets run on, made on first use: a temporary directory,
// a manual clock at a fixed moment, UTC. Every URL that is not on the
// loopback goes to a closed loopback port (no lookup, no traffic leaves).
const std::filesystem::path& deviceRoot();

// Forgets the standard defaults and removes their file, as a fresh install.
void resetDefaults();

// Every regular file under the device, relative to it.
std::vector<std::string> deviceFiles();

// Empties the caches and temporary directories of the device.
void clearCachesAndTmp();

// Whether `path` (relative to the device) lies in its caches or temporary
// directory.
bool inCachesOrTmp(const std::string& relative);

// The value the bytes stand for: JSON (data and dates through the tagged
// forms "$data" and "$date"), or the text itself as a string.
platform::Value valueFromBytes(std::string_view bytes);

}  // namespace calm::fuzz
