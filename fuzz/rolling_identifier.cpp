// The internal identifier of a rolling occurrence.
//
// Parsing any string never fails, and what parses rebuilds into an identifier
// that parses the same. Building from a public id and an occurrence, then
// parsing, gives back that public id and occurrence. The first 8 bytes are the
// occurrence, the rest the public id; the whole input is also parsed, alone
// and after the prefix.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support.h"
#include "notifications/core/rolling_model.h"
#include "platform/foundation/utf8.h"

using platform::Value;
namespace model = ChimelyCoreUtil;

namespace {

void parseAndRebuild(const std::string& identifier) {
  const Value parts = model::rollingPartsFromInternalNotificationId(Value(identifier));
  calm::fuzz::check(model::isRollingInternalNotificationId(Value(identifier)) == bool(parts),
                    "the test agrees with the parse");
  if (!parts) return;
  calm::fuzz::check(parts.count() == 2 && parts["publicId"].isNonEmptyString() &&
                        parts["occurrenceMs"].isInteger() &&
                        parts["occurrenceMs"].int64Value() >= 1,
                    "parsed parts are a public id and a positive occurrence");
  calm::fuzz::check(
      model::rollingPublicIdFromInternalNotificationId(Value(identifier)) == parts["publicId"],
      "the public id is the parsed one");
  const Value rebuilt =
      model::rollingInternalNotificationIdForPublicId(parts["publicId"], parts["occurrenceMs"]);
  if (!rebuilt) {
    // Only a public id that is not text (bytes outside UTF-8) has no identifier.
    calm::fuzz::check(!platform::isValidUtf8(parts["publicId"].string()),
                      "a parsed public id builds again");
    return;
  }
  // The occurrence passes through a double on the way in, as every strict
  // integer does: beyond 2^53 it comes back as the nearest one a double holds.
  const Value reparsed = model::rollingPartsFromInternalNotificationId(rebuilt);
  calm::fuzz::check(reparsed["publicId"] == parts["publicId"] &&
                        reparsed["occurrenceMs"] == model::rollingIntegerNumberFromObject(
                                                        parts["occurrenceMs"], false, false),
                    "the rebuilt identifier parses the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(calm::fuzz::text(data, size));
  parseAndRebuild(input);
  parseAndRebuild("__chimely_rolling__" + input);
  if (size < 8) return 0;

  std::int64_t occurrence = 0;
  std::memcpy(&occurrence, data, sizeof occurrence);
  const Value publicId(input.substr(8));
  const Value occurrenceMs(occurrence);
  const Value identifier = model::rollingInternalNotificationIdForPublicId(publicId, occurrenceMs);
  const bool buildable =
      occurrence >= 1 && publicId.isNonEmptyString() && platform::isValidUtf8(publicId.string());
  calm::fuzz::check(bool(identifier) == buildable,
                    "an identifier exists exactly for a text id and a positive occurrence");
  if (!identifier) return 0;
  const Value parts = model::rollingPartsFromInternalNotificationId(identifier);
  calm::fuzz::check(parts["publicId"] == publicId, "the public id comes back");
  calm::fuzz::check(
      parts["occurrenceMs"] == model::rollingIntegerNumberFromObject(occurrenceMs, false, false),
      "the occurrence comes back");
  return 0;
}
