#include "notifications/core/record_store.h"

#include <cmath>
#include <limits>

#include "notifications/core/rolling_model.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/utf8.h"

namespace ChimelyCoreUtil {

namespace {

// The document nests map, record, then the notification or trigger: what a
// record holds under those keys may use the levels that are left.
constexpr int kRecordValueDepth = platform::json::kMaxJsonDepth - 2;

Value positiveStrictInteger(const Value& v) {
  return rollingIntegerNumberFromObject(v, false, false);
}

// Text the JSON writer accepts: a string or key that is not UTF-8 would make
// the whole document unwritable.
bool isWritableString(const Value& v) { return v.isString() && platform::isValidUtf8(v.string()); }

bool isWritableId(const Value& v) { return v.isNonEmptyString() && isWritableString(v); }

// `levels` is how many containers deep the value may still nest; a container
// with none left is dropped like any other value JSON cannot hold there.
Value jsonSafe(const Value& object, int levels) {
  switch (object.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
      return Value::null();
    case Value::Kind::String:
      return isWritableString(object) ? object : Value();
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return std::isfinite(object.doubleValue()) ? object : Value();
    case Value::Kind::Array: {
      if (levels < 1) return Value();
      platform::Array out;
      out.reserve(object.array().size());
      for (const Value& item : object.array()) {
        if (Value safe = jsonSafe(item, levels - 1)) out.push_back(std::move(safe));
      }
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: {
      if (levels < 1) return Value();
      platform::Dictionary out;
      for (const auto& [key, value] : object.dictionary()) {
        if (!isWritableString(key)) continue;
        if (Value safe = jsonSafe(value, levels - 1)) out.set(key, std::move(safe));
      }
      return Value(std::move(out));
    }
    default:
      return Value();
  }
}

// Puts `value` (nil removes the key) in the defaults. The defaults hold in
// memory what their file holds, so a value equal to the stored one is on disk
// already: writing it again could only fail, on a full disk, for no change.
// A file that cannot be read is never taken as holding nothing; the defaults
// refuse the change with its error.
bool storeRecordsValue(Value value, platform::ErrorPtr* error) {
  const auto defaults = platform::UserDefaults::standard();
  if (!defaults->readError() && defaults->objectForKey(kRollingTimestampTriggersKey) == value) {
    return true;
  }
  return defaults->setObject(std::move(value), kRollingTimestampTriggersKey, error);
}

}  // namespace

Value getRollingTimestampTriggers() { return getRollingTimestampTriggers(nullptr); }

Value getRollingTimestampTriggers(platform::ErrorPtr* readError) {
  const auto defaults = platform::UserDefaults::standard();
  if (readError) {
    *readError = defaults->readError();
    if (*readError) return Value(platform::Dictionary());
  }
  const Value stored = defaults->objectForKey(kRollingTimestampTriggersKey);
  Value map;
  if (stored.isData()) {
    platform::ErrorPtr error;
    map = platform::json::read(stored.bytes(), &error);
    if (error || !map.isDictionary()) return Value(platform::Dictionary());
  } else if (stored.isDictionary()) {
    map = stored;
  } else {
    return Value(platform::Dictionary());
  }
  return rollingSanitizedTimestampTriggerRecords(map, true);
}

bool setRollingTimestampTriggers(const Value& records, platform::ErrorPtr* error) {
  const Value sanitized = rollingSanitizedTimestampTriggerRecords(records, true);
  if (sanitized.count() == 0) return storeRecordsValue(Value(), error);
  // Sanitised records always serialise; should that ever fail, the stored
  // records stay as they are rather than be lost, and the caller hears of it.
  platform::ErrorPtr serialiseError;
  const std::optional<std::string> text = platform::json::write(sanitized, &serialiseError);
  if (!text) {
    platform::log(
        "ChimelyCore: Could not serialise the rolling trigger records; the stored "
        "records are kept: %@",
        serialiseError);
    if (error) *error = serialiseError;
    return false;
  }
  return storeRecordsValue(Value::data(platform::Bytes(text->begin(), text->end())), error);
}

bool removeRollingTimestampTriggerRecordForPublicId(const Value& publicId,
                                                    platform::ErrorPtr* error) {
  return removeRollingTimestampTriggerRecordsForPublicIds(Value::list({publicId}), error);
}

bool removeRollingTimestampTriggerRecordsForPublicIds(const Value& publicIds,
                                                      platform::ErrorPtr* error) {
  std::vector<Value> removed;
  for (const Value& id : publicIds.array()) {
    if (id.isNonEmptyString()) removed.push_back(id);
  }
  if (removed.empty()) return true;
  Value records = getRollingTimestampTriggers();
  for (const Value& id : removed) records.remove(id);
  return setRollingTimestampTriggers(records, error);
}

bool clearRollingTimestampTriggerRecords(platform::ErrorPtr* error) {
  return storeRecordsValue(Value(), error);
}

Value rollingSanitizedTimestampTriggerRecords(const Value& records, bool defaultMissingCreatedAt) {
  Value out = Value(platform::Dictionary());
  if (!records.isDictionary()) return out;
  for (const auto& [key, record] : records.dictionary()) {
    if (!isWritableId(key)) continue;
    Value sanitized = rollingSanitizedTimestampTriggerRecord(record, key, defaultMissingCreatedAt);
    if (sanitized) out.set(key, std::move(sanitized));
  }
  return out;
}

Value rollingSanitizedTimestampTriggerRecord(const Value& record, const Value& publicId,
                                             bool defaultMissingCreatedAt) {
  namespace K = RollingRecordKey;
  if (!record.isDictionary()) return Value();
  const Value& id = publicId.isNonEmptyString() ? publicId : record[K::kPublicId];
  if (!isWritableId(id)) return Value();

  Value notification = jsonSafe(record[K::kNotification], kRecordValueDepth);
  Value trigger = jsonSafe(record[K::kTrigger], kRecordValueDepth);
  if (!notification.isDictionary() || !trigger.isDictionary() ||
      !isRollingTimestampTrigger(trigger)) {
    return Value();
  }

  Value out = Value::dict({{K::kPublicId, id},
                           {K::kNotification, std::move(notification)},
                           {K::kTrigger, std::move(trigger)}});

  if (Value last = positiveStrictInteger(record[K::kLastScheduledOccurrenceMs])) {
    out.set(K::kLastScheduledOccurrenceMs, std::move(last));
  }

  platform::Array scheduled;
  for (const Value& identifier : record[K::kScheduledIds].array()) {
    if (isWritableId(identifier)) scheduled.push_back(identifier);
  }
  out.set(K::kScheduledIds, Value(std::move(scheduled)));

  if (Value created = positiveStrictInteger(record[K::kCreatedAtMs])) {
    out.set(K::kCreatedAtMs, std::move(created));
  } else if (defaultMissingCreatedAt) {
    out.set(K::kCreatedAtMs, Value(rollingCurrentTimestampMs()));
  }
  return out;
}

Value rollingJSONObjectFromObject(const Value& object) {
  return jsonSafe(object, platform::json::kMaxJsonDepth);
}

std::int64_t rollingCurrentTimestampMs() {
  // The device keeps its clock far inside 64-bit milliseconds; a clock of
  // some other making is held to their ends rather than wrapped.
  const double ms = std::round(platform::now() * 1000.0);
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace ChimelyCoreUtil
