#include "notifications/core/record_store.h"

#include <cmath>

#include "notifications/core/rolling_model.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/user_defaults.h"

namespace ChimelyCoreUtil {

namespace {

Value positiveStrictInteger(const Value& v) { return rollingIntegerNumberFromObject(v, false, false); }

}  // namespace

Value getRollingTimestampTriggers() {
  const Value stored = platform::UserDefaults::standard()->objectForKey(kRollingTimestampTriggersKey);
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

void setRollingTimestampTriggers(const Value& records) {
  auto defaults = platform::UserDefaults::standard();
  const Value sanitized = rollingSanitizedTimestampTriggerRecords(records, true);
  if (sanitized.count() == 0) {
    defaults->removeObject(kRollingTimestampTriggersKey);
    return;
  }
  const std::optional<std::string> text = platform::json::write(sanitized);
  if (!text) {
    defaults->removeObject(kRollingTimestampTriggersKey);
    return;
  }
  defaults->setObject(Value::data(platform::Bytes(text->begin(), text->end())),
                      kRollingTimestampTriggersKey);
}

void removeRollingTimestampTriggerRecordForPublicId(const Value& publicId) {
  if (!publicId.isNonEmptyString()) return;
  Value records = getRollingTimestampTriggers();
  records.remove(publicId);
  setRollingTimestampTriggers(records);
}

void clearRollingTimestampTriggerRecords() {
  platform::UserDefaults::standard()->removeObject(kRollingTimestampTriggersKey);
}

Value rollingSanitizedTimestampTriggerRecords(const Value& records, bool defaultMissingCreatedAt) {
  Value out = Value(platform::Dictionary());
  if (!records.isDictionary()) return out;
  for (const auto& [key, record] : records.dictionary()) {
    if (!key.isNonEmptyString()) continue;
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
  if (!id.isNonEmptyString()) return Value();

  Value notification = rollingJSONObjectFromObject(record[K::kNotification]);
  Value trigger = rollingJSONObjectFromObject(record[K::kTrigger]);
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
    if (identifier.isNonEmptyString()) scheduled.push_back(identifier);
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
  switch (object.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
      return Value::null();
    case Value::Kind::String:
      return object;
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return std::isfinite(object.doubleValue()) ? object : Value();
    case Value::Kind::Array: {
      platform::Array out;
      out.reserve(object.array().size());
      for (const Value& item : object.array()) {
        if (Value safe = rollingJSONObjectFromObject(item)) out.push_back(std::move(safe));
      }
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: {
      platform::Dictionary out;
      for (const auto& [key, value] : object.dictionary()) {
        if (!key.isString()) continue;
        if (Value safe = rollingJSONObjectFromObject(value)) out.set(key, std::move(safe));
      }
      return Value(std::move(out));
    }
    default:
      return Value();
  }
}

std::int64_t rollingCurrentTimestampMs() {
  return static_cast<std::int64_t>(std::round(platform::now() * 1000.0));
}

}  // namespace ChimelyCoreUtil
