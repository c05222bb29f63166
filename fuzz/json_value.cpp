// JSON text into a Value and back out, and the tagged form the files use.
//
// Whatever reads must write back and read again as the same value; whatever
// decodes from the tagged form must encode again within the reader's bound;
// describing any of it (the log's %@) never fails.
#include <cstddef>
#include <cstdint>

#include "fuzz/support.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"

using platform::ErrorPtr;
using platform::Value;
namespace json = platform::json;
namespace tagged_json = platform::tagged_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = calm::fuzz::text(data, size);
  for (const bool fragments : {false, true}) {
    const json::Options options{.allowFragments = fragments};
    ErrorPtr error;
    const Value value = json::read(input, &error, options);
    if (value.isNil()) {
      calm::fuzz::check(error != nullptr, "a refusal comes with an error");
      continue;
    }
    const auto written = json::write(value, &error, options);
    calm::fuzz::check(written.has_value(), "what was read can be written back");
    calm::fuzz::check(json::read(*written, nullptr, options) == value,
                      "what was written reads back as the same value");

    std::string why;
    const auto decoded = tagged_json::decode(value, &why);
    if (!decoded) continue;
    (void)platform::format("%@ %ld %lld %u %d %f", *decoded, *decoded, *decoded, *decoded, *decoded,
                           *decoded);
    const auto encoded = tagged_json::encode(*decoded, &why, json::kMaxJsonDepth);
    calm::fuzz::check(encoded.has_value(), "what was decoded encodes again");
    const auto text = json::write(*encoded, &error, {.allowFragments = true});
    calm::fuzz::check(text.has_value(), "the encoded form writes as JSON");
    const auto again = tagged_json::decode(json::read(*text, nullptr, {.allowFragments = true}));
    calm::fuzz::check(again.has_value() && *again == *decoded,
                      "the tagged form gives back what was encoded");
  }
  return 0;
}
