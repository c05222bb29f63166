// JSON reading and writing with the platform's rules, over nlohmann-json.
//
// Writing: top-level array or dictionary (unless fragments are allowed);
// dictionary keys must be strings; only null, booleans, numbers, strings,
// arrays and dictionaries; NaN and infinities fail with an error. Output is
// compact.
// Nesting: reading and writing both accept at most kMaxJsonDepth containers
// open at once (scalars are not a level), so what is read can be written back
// and hostile input cannot exhaust the stack.
// Reading: a top-level scalar is refused unless fragments are allowed; bytes
// after the value, a NUL included, are an error.
// Integers that fit a signed 64-bit integer read as integers, others as reals.
//
// Threads: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::json {

inline constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kReadErrorCode = 3840;
inline constexpr int kWriteErrorCode = 3851;
inline constexpr int kMaxJsonDepth = 512;

struct Options {
  bool allowFragments = false;
};

// Compact JSON text, or nullopt with *error set.
std::optional<std::string> write(const Value& value, ErrorPtr* error = nullptr,
                                 Options options = {});
// Whether write() would accept the value.
bool isValidObject(const Value& value, Options options = {});

// The parsed value, or nil with *error set.
Value read(std::string_view text, ErrorPtr* error = nullptr, Options options = {});
Value read(const Bytes& data, ErrorPtr* error = nullptr, Options options = {});

}  // namespace platform::json
