/*
 * Turns a trigger dictionary into a system trigger. A "type" of 0 gives a calendar trigger from
 * "timestamp" and "repeatFrequency", and a type of 1 gives a repeating interval trigger from
 * "interval" and "timeUnit". Values are read leniently: nil reads as zero, numbers as themselves,
 * and strings by their leading numeric prefix, so "12abc" reads as 12. Any other value, or a
 * reading outside the accepted set, is logged through the format messages and yields null.
 */
#include "notifications/core/system_triggers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/calendar.h"
#include "platform/foundation/log.h"

namespace ChimelyCoreUtil {

namespace {

// These are format strings for platform::log: %ld receives the integer that was read, and %@ the
// raw value as given.
constexpr const char* kUnknownTypeMessage =
    "ChimelyCore: Failed to parse trigger with unknown trigger type: %ld";
constexpr const char* kUnknownRepeatFrequencyMessage =
    "ChimelyCore: Failed to parse TimestampTrigger with unknown repeatFrequency: %ld";
constexpr const char* kUnknownTimeUnitMessage =
    "ChimelyCore: Failed to parse IntervalTrigger with unknown timeUnit: %@";
constexpr const char* kUnreadableTimestampMessage =
    "ChimelyCore: Failed to parse TimestampTrigger with unreadable timestamp: %@";
constexpr const char* kUnreadableIntervalMessage =
    "ChimelyCore: Failed to parse IntervalTrigger with unreadable interval: %@";

constexpr std::int64_t kTimestampTriggerType = 0;
constexpr std::int64_t kIntervalTriggerType = 1;

// The cast keeps bytes above 127 from reaching isspace as negative values.
std::string_view skipLeadingSpace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  return text;
}

// The integer a numeric string starts with, as the platform reads one:
// leading space, an optional sign, digits; 0 without digits; saturated at the
// ends of the range.
std::int64_t integerFromString(std::string_view text) {
  text = skipLeadingSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Negative input may reach 2^63, so "-9223372036854775808" gives the minimum, while positive
  // input stops at the maximum.
  std::uint64_t magnitude = 0;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // This tests magnitude*10+digit > limit without overflowing. At magnitude 922337203685477580,
    // digit 7 still fits and gives the maximum, but digit 8 saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negating 2^63 as a signed value would overflow, so the minimum is returned directly.
  if (magnitude == std::uint64_t{1} << 63) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// The decimal number a numeric string starts with (digits, a fraction, an
// exponent); 0 without one; infinite past the range of a double.
double doubleFromString(std::string_view text) {
  text = skipLeadingSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto digitsFrom = [&](std::size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at;
  };
  std::size_t end = digitsFrom(0);
  // "5." and ".5" both count as a number, but "." alone or "-" reads as 0.
  bool hasDigits = end > 0;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fractionEnd = digitsFrom(end + 1);
    hasDigits = hasDigits || fractionEnd > end + 1;
    end = fractionEnd;
  }
  if (!hasDigits) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t at = end + 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // The exponent is taken only when it has digits, so "5e" and "5e+" read as 5.
    if (const std::size_t exponentEnd = digitsFrom(at); exponentEnd > at) end = exponentEnd;
  }
  double value = 0;
  // The sign was already removed, because from_chars does not accept a leading '+'. The end index
  // bounds the parse, so ptr is not needed.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity; too small a fraction gives zero.
    const std::string_view digits = text.substr(0, end);
    const std::size_t e = digits.find_first_of("eE");
    // A negative exponent marks underflow, so "1e-400" gives 0 while "1e400" gives infinity.
    const bool tiny = e != std::string_view::npos && digits.substr(e + 1).starts_with('-');
    value = tiny ? 0 : std::numeric_limits<double>::infinity();
  }
  (void)ptr;
  return negative ? -value : value;
}

// nil reads as 0; a number or a numeric string as its value; anything else
// cannot be read.
std::optional<std::int64_t> integerReading(const Value& value) {
  // Because nil reads as 0, a dictionary without "type" becomes a timestamp trigger, and one
  // without "repeatFrequency" gets frequency 0.
  if (value.isNil()) return 0;
  if (value.isNumber()) return value.int64Value();
  if (value.isString()) return integerFromString(value.string());
  return std::nullopt;
}

std::optional<double> doubleReading(const Value& value) {
  if (value.isNil()) return 0.0;
  if (value.isNumber()) return value.doubleValue();
  if (value.isString()) return doubleFromString(value.string());
  return std::nullopt;
}

// The units of `date` that a repeat frequency matches; nullopt for an
// unknown frequency.
std::optional<platform::DateComponents> matchedUnits(std::int64_t frequency,
                                                     const platform::DateComponents& date) {
  // -1 matches the full date once; 0 matches minute and second, so it fires each hour; 1 adds the
  // hour, firing each day; 2 adds the weekday, firing each week.
  switch (frequency) {
    case -1:
      return platform::DateComponents{.year = date.year,
                                      .month = date.month,
                                      .day = date.day,
                                      .hour = date.hour,
                                      .minute = date.minute,
                                      .second = date.second};
    case 0:
      return platform::DateComponents{.minute = date.minute, .second = date.second};
    case 1:
      return platform::DateComponents{
          .hour = date.hour, .minute = date.minute, .second = date.second};
    case 2:
      return platform::DateComponents{
          .hour = date.hour, .minute = date.minute, .second = date.second, .weekday = date.weekday};
    // timestampTriggerFromDictionary has already logged and refused other values, so no log is
    // written here.
    default:
      return std::nullopt;
  }
}

std::optional<double> secondsPerTimeUnit(const Value& timeUnit) {
  if (!timeUnit.isString()) return std::nullopt;
  const std::string& unit = timeUnit.string();
  // A unit multiplies the interval: 2 with "HOURS" gives 7200 seconds.
  if (unit == "SECONDS") return 1;
  if (unit == "MINUTES") return 60;
  if (unit == "HOURS") return 3600;
  if (unit == "DAYS") return 86400;
  return std::nullopt;
}

}  // namespace

platform::UNNotificationTriggerPtr triggerFromDictionary(const Value& trigger) {
  if (!trigger.isDictionary()) {
    // A non-dictionary trigger is logged with the unknown-type message, printed as the value
    // itself.
    platform::log(kUnknownTypeMessage, trigger);
    return nullptr;
  }
  const Value& typeValue = trigger["type"];
  // An unreadable type is nullopt, which equals neither type constant, so it falls through to the
  // log below.
  const std::optional<std::int64_t> type = integerReading(typeValue);
  if (type == kTimestampTriggerType) return timestampTriggerFromDictionary(trigger);
  if (type == kIntervalTriggerType) return intervalTriggerFromDictionary(trigger);
  // An unreadable value prints as itself, a readable one as the integer read.
  if (type) {
    platform::log(kUnknownTypeMessage, static_cast<long long>(*type));
  } else {
    platform::log(kUnknownTypeMessage, typeValue);
  }
  return nullptr;
}

std::shared_ptr<const platform::UNCalendarNotificationTrigger> timestampTriggerFromDictionary(
    const Value& trigger) {
  const Value& frequencyValue = trigger["repeatFrequency"];
  const std::optional<std::int64_t> frequency = integerReading(frequencyValue);
  if (!frequency) {
    platform::log(kUnknownRepeatFrequencyMessage, frequencyValue);
    return nullptr;
  }
  // The range check is separate from the reading, so the log shows the integer that was read
  // rather than the raw value.
  if (*frequency < -1 || *frequency > 2) {
    platform::log(kUnknownRepeatFrequencyMessage, static_cast<long long>(*frequency));
    return nullptr;
  }

  const Value& timestampValue = trigger["timestamp"];
  const std::optional<double> timestampMs = doubleReading(timestampValue);
  // The milliseconds are cut toward zero: -1500 ms is one second before 1970.
  const double date =
      timestampMs ? std::trunc(*timestampMs / 1000.0) : std::numeric_limits<double>::quiet_NaN();
  const platform::DateComponents components = platform::Calendar::current().components(date);
  if (!components.year) {
    platform::log(kUnreadableTimestampMessage, timestampValue);
    return nullptr;
  }
  const std::optional<platform::DateComponents> matching = matchedUnits(*frequency, components);
  if (!matching) return nullptr;
  // Only frequency -1 gives a non-repeating trigger.
  return platform::UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
      *matching, *frequency != -1);
}

std::shared_ptr<const platform::UNTimeIntervalNotificationTrigger> intervalTriggerFromDictionary(
    const Value& trigger) {
  const Value& intervalValue = trigger["interval"];
  const std::optional<double> interval = doubleReading(intervalValue);
  if (!interval) {
    platform::log(kUnreadableIntervalMessage, intervalValue);
    return nullptr;
  }
  const Value& timeUnit = trigger["timeUnit"];
  const std::optional<double> unitSeconds = secondsPerTimeUnit(timeUnit);
  if (!unitSeconds) {
    platform::log(kUnknownTimeUnitMessage, timeUnit);
    return nullptr;
  }
  // Interval triggers always repeat. For example, 15 "MINUTES" fires every 900 seconds.
  return platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(
      *interval * *unitSeconds, true);
}

}  // namespace ChimelyCoreUtil
