// The model under the rolling scheduler: which trigger dictionaries it serves,
// their repeat step and upcoming occurrences, the identifier of one occurrence's
// one-shot request, and the scheduler's sizing constants.
//
// Nothing here holds state, logs or fails loudly: bad input gives false, nil or
// an empty list, and the callers decide what a refusal means.
//
// Threads: any. Dates are seconds since 1970; occurrence times are milliseconds
// since 1970 in integer Values.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/value.h"

namespace ChimelyCoreUtil {

using platform::Value;

inline constexpr const char* kRollingIdentifierPrefix = "__chimely_rolling__";
inline constexpr const char* kRollingIdentifierSeparator = "__";
// Characters a public id keeps unescaped: RFC 3986's unreserved set less the
// underscore, so an encoded id never holds "_" (it becomes %5F) and the last
// "__" of an identifier is always the separator.
inline constexpr const char* kRollingPublicIdAllowedCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.~";
inline constexpr const char* kRollingPartsPublicIdKey = "publicId";
inline constexpr const char* kRollingPartsOccurrenceKey = "occurrenceMs";

// A number that is not a boolean, finite, whole and within the signed 64-bit
// range (2^63 itself is let through as the largest signed value), optionally
// refusing zero and negatives. Answers an integer Value, or nil.
Value rollingIntegerNumberFromObject(const Value& object, bool allowNegative, bool allowZero);

// A timestamp trigger with a supported repeat frequency and usable fields.
bool isRollingTimestampTrigger(const Value& trigger);
bool isSupportedRollingRepeatFrequency(std::int64_t frequency);
// "repeatInterval" when it is a positive strict integer, else 1.
std::int64_t rollingRepeatIntervalFromTrigger(const Value& trigger);

// The date `interval` units of the frequency (0 hours, 1 days, 2 weeks of
// year, 3 months) after `date`, in the current calendar.
std::optional<double> rollingDateByAddingRepeatFrequency(std::int64_t frequency,
                                                         std::int64_t interval, double date);

// Up to maxCount occurrence times after nowMs, increasing, walking one step at
// a time from the trigger's first timestamp.
Value rollingTimestampOccurrencesFromTrigger(const Value& trigger, const Value& nowMs,
                                             std::int64_t maxCount);

// "__chimely_rolling__" + percent-encoded public id + "__" + occurrence.
Value rollingInternalNotificationIdForPublicId(const Value& publicId, const Value& occurrenceMs);
// {"publicId": ..., "occurrenceMs": ...} for an identifier made above, else nil.
Value rollingPartsFromInternalNotificationId(const Value& identifier);
Value rollingPublicIdFromInternalNotificationId(const Value& identifier);
bool isRollingInternalNotificationId(const Value& identifier);

// Pending system requests the scheduler plans with, other requests included.
constexpr std::int64_t rollingPendingBudget() { return 60; }
// Most pending occurrences one rolling trigger is given.
constexpr std::int64_t rollingTargetPerTrigger() { return 32; }

}  // namespace ChimelyCoreUtil
