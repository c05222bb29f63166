// Tagged JSON: a Value of any kind as a value JSON can hold, and back, for
// files that must give back exactly what was stored (user defaults, saved
// state).
//
//   data        {"$data": "<base64>"}
//   date        {"$date": <seconds since 1970>}
//   dictionary  each key that starts with "$" gets one more "$" in front, so
//               {"$date": 1} is written {"$$date": 1} and reads back as itself
//
// Everything else (null, booleans, integers, reals, strings, arrays) is
// written as it is. Encoding refuses a dictionary key that is not a string
// and a JSON form nesting more than `maxDepth` containers (a tag counts as
// one), so that whatever is written can be read back. Nesting is counted as
// json counts it, on the JSON form: decoding then encoding gives a form as
// deep as the one read, so what was read can always be written again.
// Decoding refuses a broken tag; a key with a single "$" that is not a tag is
// kept as it is.
//
// Threads: any.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json.h"
#include "platform/foundation/value.h"

namespace platform::tagged_json {

// The nesting encode() accepts by default: room is left for a file that holds
// encoded values inside a few levels of its own.
inline constexpr int kMaxTaggedDepth = json::kMaxJsonDepth - 8;

// The JSON-ready form, or nullopt with *why set. A caller that writes the form
// as a whole document passes json::kMaxJsonDepth, one that puts it n levels
// deep in its document kMaxJsonDepth - n.
std::optional<Value> encode(const Value& value, std::string* why = nullptr,
                            int maxDepth = kMaxTaggedDepth);
// The original value, or nullopt with *why set.
std::optional<Value> decode(const Value& json, std::string* why = nullptr);

// A tag that a file adds for itself beside "$data" and "$date": a dictionary
// whose only key is `name` stands for what `decode` makes of that key's value
// (nullopt with *why set refuses the file).
struct FileTag {
  std::string_view name;
  std::function<std::optional<Value>(const Value& item, std::string* why)> decode;
};
// As decode(), with `tag` recognised too, for a form found `depth` containers
// deep in its document.
std::optional<Value> decode(const Value& json, const FileTag& tag, int depth,
                            std::string* why = nullptr);

std::string base64Encode(const Bytes& bytes);
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace platform::tagged_json
