// The notification centre's state file: any bytes into the document, and
// the document back out.
//
// Whatever reads must write again (its shared strings once more, or in place
// where sharing would pass the bound on what they add) and read back as the
// same document; a refusal always says why. The bound is the default one
// scaled down, so that inputs of a few kilobytes reach it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "platform/usernotifications/state_json.h"

using platform::Bytes;
using platform::Value;
namespace state_json = platform::state_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const state_json::ExpansionLimit limit{.factor = 4, .floor = 4096, .cap = 1 << 20};
  std::string why;
  const auto document = state_json::read(Bytes(data, data + size), &why, limit);
  if (!document) {
    calm::fuzz::check(!why.empty(), "a refusal says why");
    return 0;
  }
  // A "strings" entry of the document's own cannot be told from the table.
  if (document->dictionary().contains(Value("strings"))) return 0;
  const auto written = state_json::write(*document, &why, 0, limit);
  calm::fuzz::check(written.has_value(), "what was read can be written back");
  const auto again = state_json::read(Bytes(written->begin(), written->end()), &why, limit);
  calm::fuzz::check(again.has_value() && *again == *document,
                    "what was written reads back as the same document");
  return 0;
}
