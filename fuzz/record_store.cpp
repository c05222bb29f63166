// The rolling trigger records read from whatever bytes the defaults hold.
//
// The first byte chooses where the rest goes: under the records' key as data
// (as the store writes it), or as the whole defaults file. Reading never
// fails; what was read writes back and reads again as itself; the other keys
// of the defaults stay writable and survive; removing a record removes only it.
#include "notifications/core/record_store.h"

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/support.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/user_defaults.h"

using platform::UserDefaults;
using platform::Value;
namespace store = ChimelyCoreUtil;

namespace {

void writeDefaultsFile(std::string_view contents) {
  const auto file = UserDefaults::standard()->filePath();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
  UserDefaults::resetStandardForTesting();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calm::fuzz::deviceRoot();
  calm::fuzz::resetDefaults();
  if (size == 0) return 0;
  const std::string_view bytes = calm::fuzz::text(data + 1, size - 1);
  if (data[0] & 1) {
    writeDefaultsFile(bytes);
  } else {
    calm::fuzz::check(UserDefaults::standard()->setObject(
                          Value::data(platform::Bytes(bytes.begin(), bytes.end())),
                          store::kRollingTimestampTriggersKey),
                      "the defaults store any data");
  }
  const Value others = UserDefaults::standard()->dictionaryRepresentation();

  const Value records = store::getRollingTimestampTriggers();
  calm::fuzz::check(records.isDictionary(), "a read answers a map");
  calm::fuzz::check(platform::json::write(records).has_value(), "sanitised records serialise");
  calm::fuzz::check(store::rollingSanitizedTimestampTriggerRecords(records, true) == records,
                    "sanitising is stable");

  store::setRollingTimestampTriggers(records);
  UserDefaults::resetStandardForTesting();
  calm::fuzz::check(store::getRollingTimestampTriggers() == records,
                    "what was read writes back and reads again as itself");

  calm::fuzz::check(UserDefaults::standard()->setObject(1, "app.fuzz.other"),
                    "another key can still be written");
  UserDefaults::resetStandardForTesting();
  for (const auto& [key, value] : others.dictionary()) {
    if (key == Value(store::kRollingTimestampTriggersKey)) continue;
    calm::fuzz::check(UserDefaults::standard()->objectForKey(key.string()) == value,
                      "the other keys survive");
  }

  if (records.count() > 0) {
    const Value first = records.dictionary().begin()->first;
    store::removeRollingTimestampTriggerRecordForPublicId(first);
    const Value rest = store::getRollingTimestampTriggers();
    calm::fuzz::check(rest.count() + 1 == records.count() && !rest[first],
                      "a removal removes that record only");
  }
  return 0;
}
