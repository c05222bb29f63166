/*
 * Implements the rolling model: strict integer reading of trigger fields, the repeat step through
 * the calendar, the list of upcoming occurrences, and the building and parsing of one occurrence's
 * identifier. Every numeric field goes through rollingIntegerNumberFromObject first. The
 * occurrence list first steps the first timestamp past now, then collects up to maxCount further
 * steps. Parsing an identifier undoes building it, giving back the public id and the occurrence.
 */
#include "notifications/core/rolling_model.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/calendar.h"
#include "platform/foundation/log.h"
#include "platform/foundation/percent_encoding.h"

namespace ChimelyCoreUtil {

namespace {

// 2^63 as a double, one past the signed 64-bit maximum; the comparisons against it are exact, and
// the maximum itself converts to this same double.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The occurrence time of a date: milliseconds, rounded half away from zero.
std::int64_t occurrenceMsOfDate(double date) {
  // A date beyond the signed 64-bit range saturates rather than reach a cast that would overflow:
  // 1.5e16 seconds gives 1.5e19 ms, which is at least 2^63, so the answer is the maximum.
  const double ms = std::round(date * 1000.0);
  if (ms >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// "type" is a strict, non-negative integer equal to 0.
bool isTimestampType(const Value& trigger) {
  const Value type = rollingIntegerNumberFromObject(trigger["type"], false, true);
  return type && type.int64Value() == 0;
}

bool parseDecimal(const std::string& digits, std::int64_t& out) {
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // Keeps value * 10 + d within the maximum: "9223372036854775808" is refused at its last digit.
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
  }
  out = value;
  return true;
}

}  // namespace

Value rollingIntegerNumberFromObject(const Value& object, bool allowNegative, bool allowZero) {
  // A boolean is refused even where it would read as a number.
  if (!object.isNumber() || object.isBoolean()) return Value();
  const double d = object.doubleValue();
  if (!std::isfinite(d)) return Value();
  if (d == 0 && !allowZero) return Value();
  if (d < 0 && !allowNegative) return Value();
  // Exactly 2^63 gets past this check and becomes the maximum below; -2^63 casts exactly to the
  // minimum.
  if (d < -kTwoTo63 || d > kTwoTo63) return Value();
  if (d != std::floor(d)) return Value();
  if (d >= kTwoTo63) return Value(std::numeric_limits<std::int64_t>::max());
  return Value(static_cast<std::int64_t>(d));
}

bool isSupportedRollingRepeatFrequency(std::int64_t frequency) {
  // The unsigned cast turns negatives into huge values, so this single comparison accepts only 0
  // to 3; -1 becomes 2^64 - 1 and fails.
  return static_cast<std::uint64_t>(frequency) <= 3;
}

bool isRollingTimestampTrigger(const Value& trigger) {
  if (!trigger.isDictionary() || !isTimestampType(trigger)) return false;
  if (!rollingIntegerNumberFromObject(trigger["timestamp"], false, false)) return false;

  const Value& frequencyObject = trigger["repeatFrequency"];
  if (frequencyObject.isNil()) return false;
  const Value frequency = rollingIntegerNumberFromObject(frequencyObject, true, true);
  if (!frequency || frequency.int64Value() == -1 ||
      !isSupportedRollingRepeatFrequency(frequency.int64Value())) {
    return false;
  }

  const Value& interval = trigger["repeatInterval"];
  return interval.isNil() || rollingIntegerNumberFromObject(interval, false, false);
}

std::int64_t rollingRepeatIntervalFromTrigger(const Value& trigger) {
  const Value interval = rollingIntegerNumberFromObject(trigger["repeatInterval"], false, false);
  // An absent, zero, negative or non-integer interval steps one unit at a time.
  return interval ? interval.int64Value() : 1;
}

namespace {

std::optional<double> dateByAddingRepeatFrequency(const platform::Calendar& calendar,
                                                  std::int64_t frequency, std::int64_t interval,
                                                  double date) {
  using Unit = platform::Calendar::Unit;
  Unit unit;
  switch (frequency) {
    case 0:
      unit = Unit::Hour;
      break;
    case 1:
      unit = Unit::Day;
      break;
    case 2:
      unit = Unit::WeekOfYear;
      break;
    case 3:
      unit = Unit::Month;
      break;
    default:
      return std::nullopt;
  }
  return calendar.dateByAddingUnit(unit, interval, date);
}

}  // namespace

std::optional<double> rollingDateByAddingRepeatFrequency(std::int64_t frequency,
                                                         std::int64_t interval, double date) {
  if (!isSupportedRollingRepeatFrequency(frequency)) return std::nullopt;
  return dateByAddingRepeatFrequency(platform::Calendar::current(), frequency, interval, date);
}

Value rollingTimestampOccurrencesFromTrigger(const Value& trigger, const Value& nowMs,
                                             std::int64_t maxCount) {
  Value occurrences = Value(platform::Array());
  // A maxCount below 1 or a non-timestamp trigger answers an empty list.
  if (maxCount < 1 || !trigger.isDictionary() || !isTimestampType(trigger)) return occurrences;

  const Value timestamp = rollingIntegerNumberFromObject(trigger["timestamp"], false, false);
  const Value now = rollingIntegerNumberFromObject(nowMs, false, true);
  const Value frequencyValue = rollingIntegerNumberFromObject(trigger["repeatFrequency"], true, true);
  if (!timestamp || !now || !frequencyValue) return occurrences;
  const std::int64_t frequency = frequencyValue.int64Value();
  if (frequency == -1 || !isSupportedRollingRepeatFrequency(frequency)) return occurrences;

  const std::int64_t interval = rollingRepeatIntervalFromTrigger(trigger);
  const std::int64_t nowValue = now.int64Value();
  double current = static_cast<double>(timestamp.int64Value()) / 1000.0;
  // The current calendar of this call, taken once: the catch-up takes one
  // step per elapsed period, and each step should cost the calendar's
  // arithmetic alone.
  const platform::Calendar calendar = platform::Calendar::current();

  // Catch-up: stops at the first occurrence strictly after now. With a timestamp of 1000 ms,
  // hourly, and now at 3600500 ms, 1000 is not after now, so one step gives 3601000 ms and the
  // walk stops there.
  while (occurrenceMsOfDate(current) <= nowValue) {
    const std::optional<double> next =
        dateByAddingRepeatFrequency(calendar, frequency, interval, current);
    // A step that fails or does not move forward ends the walk with an empty list, so the loop
    // cannot spin forever.
    if (!next || !(*next > current)) return occurrences;
    current = *next;
  }

  platform::Array& out = occurrences.mutableArray();
  // The reservation is capped at 64, so a huge maxCount does not allocate up front.
  out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(maxCount, 64)));
  while (true) {
    out.emplace_back(occurrenceMsOfDate(current));
    if (static_cast<std::int64_t>(out.size()) >= maxCount) break;
    const std::optional<double> next =
        dateByAddingRepeatFrequency(calendar, frequency, interval, current);
    // A stalled step ends the list with the occurrences gathered so far.
    if (!next || !(*next > current)) break;
    current = *next;
  }
  return occurrences;
}

Value rollingInternalNotificationIdForPublicId(const Value& publicId, const Value& occurrenceMs) {
  if (!publicId.isNonEmptyString()) return Value();
  const Value occurrence = rollingIntegerNumberFromObject(occurrenceMs, false, false);
  if (!occurrence) return Value();
  const std::optional<std::string> encoded =
      platform::percentEncode(publicId.string(), kRollingPublicIdAllowedCharacters);
  // An id whose encoding is empty, or that cannot be encoded, gets no identifier.
  if (!encoded || encoded->empty()) return Value();
  // Put together as it is: the message formatter shortens long text.
  return Value(std::string(kRollingIdentifierPrefix) + *encoded + kRollingIdentifierSeparator +
               std::to_string(occurrence.int64Value()));
}

Value rollingPartsFromInternalNotificationId(const Value& identifier) {
  if (!identifier.isString()) return Value();
  const std::string& text = identifier.string();
  const std::string_view prefix = kRollingIdentifierPrefix;
  if (text.compare(0, prefix.size(), prefix) != 0) return Value();

  const std::string rest = text.substr(prefix.size());
  // The last "__" is the separator, because an encoded id holds no "_". A separator at position 0
  // means the encoded part is empty.
  const std::size_t separator = rest.rfind(kRollingIdentifierSeparator);
  if (separator == std::string::npos || separator == 0) return Value();

  const std::string encoded = rest.substr(0, separator);
  // Skips the two characters of the separator.
  const std::string digits = rest.substr(separator + 2);
  std::int64_t occurrence = 0;
  // The round trip through to_string refuses leading zeros and signs, so each occurrence has
  // exactly one identifier: "0042" parses to 42, but "42" differs from "0042".
  if (!parseDecimal(digits, occurrence) || occurrence < 1 ||
      std::to_string(occurrence) != digits) {
    return Value();
  }

  const std::optional<std::string> publicId = platform::percentDecode(encoded);
  // An encoding that does not decode, or that decodes to an empty id, is not an identifier of this
  // scheduler.
  if (!publicId || publicId->empty()) return Value();
  return Value::dict({{kRollingPartsPublicIdKey, *publicId},
                      {kRollingPartsOccurrenceKey, Value(occurrence)}});
}

Value rollingPublicIdFromInternalNotificationId(const Value& identifier) {
  return rollingPartsFromInternalNotificationId(identifier)[kRollingPartsPublicIdKey];
}

bool isRollingInternalNotificationId(const Value& identifier) {
  // A successful parse always answers a dictionary, so a non-nil result means the identifier is
  // valid.
  return !rollingPartsFromInternalNotificationId(identifier).isNil();
}

}  // namespace ChimelyCoreUtil
