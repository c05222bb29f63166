// The notification centre's state file: any bytes into the document, the
// document back out, and each of its entries through the centre's decoder.
//
// Whatever reads must write again (its shared strings once more, or in place
// where sharing would pass the bound on what they add) and read back as the
// same document; a refusal always says why. The bound is the default one
// scaled down, so that inputs of a few kilobytes reach it.
//
// An entry that decodes is one the centre's calls would take: its request
// passes their rules, and it encodes into a form that decodes to the same
// form again, as a write and the next launch would make it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "platform/usernotifications/request_rules.h"
#include "platform/usernotifications/state_codec.h"
#include "platform/usernotifications/state_json.h"

using platform::Bytes;
using platform::Value;
namespace state_json = platform::state_json;
namespace un_codec = platform::un_codec;

namespace {

// Where a request lies in the file: in its entry of a list of the document.
constexpr int kRequestDepth = 3;

void checkRequest(const platform::UNNotificationRequest& request) {
  calm::fuzz::check(platform::un_rules::requestRefusal(request) == nullptr,
                    "a decoded request is one the centre takes");
  const Value encoded = un_codec::encodeRequest(request);
  calm::fuzz::check(state_json::isWritable(encoded, kRequestDepth),
                    "a decoded request can be written");
  const auto again = un_codec::decodeRequest(encoded);
  calm::fuzz::check(again && un_codec::encodeRequest(*again) == encoded,
                    "a decoded request decodes again as written");
}

void checkEntries(const Value& document) {
  for (const Value& item : document["pending"].array()) {
    if (auto request = un_codec::decodeRequest(item["request"])) checkRequest(*request);
  }
  for (const Value& item : document["delivered"].array()) {
    if (auto notification = un_codec::decodeNotification(item)) {
      checkRequest(*notification->request());
      const Value encoded = un_codec::encodeNotification(*notification);
      const auto again = un_codec::decodeNotification(encoded);
      calm::fuzz::check(again && un_codec::encodeNotification(*again) == encoded,
                        "a delivered notification decodes again as written");
    }
  }
  for (const Value& item : document["categories"].array()) {
    if (auto category = un_codec::decodeCategory(item)) {
      const Value encoded = un_codec::encodeCategory(*category);
      const auto again = un_codec::decodeCategory(encoded);
      calm::fuzz::check(again && un_codec::encodeCategory(*again) == encoded,
                        "a category decodes again as written");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const state_json::ExpansionLimit limit{.factor = 4, .floor = 4096, .cap = 1 << 20};
  std::string why;
  const auto document = state_json::read(Bytes(data, data + size), &why, limit);
  if (!document) {
    calm::fuzz::check(!why.empty(), "a refusal says why");
    return 0;
  }
  checkEntries(*document);
  // A "strings" entry of the document's own cannot be told from the table.
  if (document->dictionary().contains(Value("strings"))) return 0;
  const auto written = state_json::write(*document, &why, 0, limit);
  calm::fuzz::check(written.has_value(), "what was read can be written back");
  const auto again = state_json::read(Bytes(written->begin(), written->end()), &why, limit);
  calm::fuzz::check(again.has_value() && *again == *document,
                    "what was written reads back as the same document");
  return 0;
}
