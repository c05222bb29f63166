// Native values as JSON text, for the engine's own parser to turn into script
// values in one call. JSON.parse defines every key and element as an own data
// property of a fresh plain object or array, which is what toScript() must
// make; and it does so far faster than building the value one engine call at
// a time. Internal to platform/runtime.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform::runtime::script {

// JSON text that parses to the value toScript() makes of `value` (nil and
// null as null, dates as milliseconds, data as an array of byte values), or
// nullopt where the text would differ or JSON has none: a number that is not
// finite, a string that is not well-formed UTF-8, a dictionary key that is
// not a string, or containers nested more than `maxDepth` deep. The text is
// UTF-8 and holds no NUL.
std::optional<std::string> literalText(const Value& value, std::size_t maxDepth);

}  // namespace platform::runtime::script
