// The text of the centre's state file: tagged JSON (tagged_json.h) written
// straight from the values, with long strings kept once.
//
// Every occurrence of a rolling reminder carries the same title and body, and
// its user info carries the notification again, so a long body would be
// stored twice per pending request. Here each string of kShareFrom bytes or
// more is written once, in a top-level array "strings" of the document, and
// stands where it occurs as {"$string": <index>}. The "$" key cannot be met
// by accident: a dictionary key of the values that starts with "$" is
// written with one more "$", as tagged JSON does. A document without
// "strings" is plain tagged JSON, as the centre wrote it before, and reads
// the same.
//
// Shared strings make a long string cheap to repeat, so a small file could
// stand for an enormous state: one 4 MB string behind a thousand references
// is 4 GB of text once read. Reading therefore bounds what the references
// add (ExpansionLimit): their strings together may come to kMinExpansionBytes
// whatever the file's size (a full window of reminders, and a long list of
// delivered ones, repeating a long body), or kExpansionFactor times the
// file's size if that is more, and never more than kMaxExpansionBytes. The
// count is kept as the references are decoded, so a file past the bound is
// refused before its memory is spent, as a file that does not parse is.
// Writing keeps within the same bound: a state whose sharing would pass it
// is written with every string in place, which costs the file its size but
// always reads back.
//
// Writing streams the text without building a copy of the values, so one
// write costs one pass over the state. It refuses what tagged JSON refuses
// (a dictionary key that is not a string, NaN or an infinity, nesting past
// json::kMaxJsonDepth, a tag counting as a level) and text that is not UTF-8;
// then nothing is written. A long string as deep as a reference cannot go is
// written in place, so whatever was read can be written again.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform::state_json {

inline constexpr std::size_t kShareFrom = 1024;
inline constexpr std::size_t kExpansionFactor = 32;
inline constexpr std::size_t kMinExpansionBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxExpansionBytes = std::size_t{256} << 20;

struct ExpansionLimit {
  std::size_t factor = kExpansionFactor;
  std::size_t floor = kMinExpansionBytes;
  std::size_t cap = kMaxExpansionBytes;

  // How many bytes the references of a file of `fileSize` bytes may add.
  std::size_t allowedFor(std::size_t fileSize) const;
};

// The compact text of `document`, a dictionary without a "strings" entry of
// its own; nullopt with *why set. `expectedSize` (the size of the last
// write, say) spares the text its growing.
std::optional<std::string> write(const Value& document, std::string* why = nullptr,
                                 std::size_t expectedSize = 0, const ExpansionLimit& limit = {});

// Whether `value` can be written `depth` containers deep in a document, and
// why not: what write() would say of it, without the text.
bool isWritable(const Value& value, int depth, std::string* why = nullptr);

// The document in `text` with its shared strings in place and its tags
// decoded; nullopt with *why set for text that is not such a document.
std::optional<Value> read(const Bytes& text, std::string* why = nullptr,
                          const ExpansionLimit& limit = {});

}  // namespace platform::state_json
