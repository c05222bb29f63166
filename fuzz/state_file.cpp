// The notification centre's state file: any bytes into the document, and
// the document back out.
//
// Whatever reads must write again (its shared strings once more) and read
// back as the same document; a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "platform/usernotifications/state_json.h"

using platform::Bytes;
using platform::Value;
namespace state_json = platform::state_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  const auto document = state_json::read(Bytes(data, data + size), &why);
  if (!document) {
    calm::fuzz::check(!why.empty(), "a refusal says why");
    return 0;
  }
  // A "strings" entry of the document's own cannot be told from the table.
  if (document->dictionary().contains(Value("strings"))) return 0;
  const auto written = state_json::write(*document, &why);
  calm::fuzz::check(written.has_value(), "what was read can be written back");
  const auto again = state_json::read(Bytes(written->begin(), written->end()), &why);
  calm::fuzz::check(again.has_value() && *again == *document,
                    "what was written reads back as the same document");
  return 0;
}
