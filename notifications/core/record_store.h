// The rolling trigger records: one record per rolling trigger, all of them kept
// as one compact JSON document (data) in the standard user defaults, so the
// rolling window survives restarts.
//
// A record, after sanitising, holds exactly "publicId", "notification",
// "trigger", "scheduledIds", "createdAtMs" and optionally
// "lastScheduledOccurrenceMs". Every read and every write sanitises: unreadable
// data reads as an empty map, invalid records are dropped. Only a defaults
// file that cannot be read at all is told apart, for the operations that must
// not go on without it.
//
// Sanitised records always serialise: besides what JSON has no form for
// (dates, data, NaN, keys that are not strings), sanitising drops text that is
// not UTF-8 (a record under such a public id, too) and nesting deeper than the
// document can hold. No write failure removes the stored records: a write that
// cannot happen (a full disk, an I/O error, a defaults file that cannot be
// read) leaves the store as it was, and the writer answers false with the
// defaults' file error (domain, file and cause), so that no caller takes a
// change that is not on disk for done. A write that would store what is
// already stored does not touch the disk, and succeeds on a full one.
//
// Threads: any; the store has no lock of its own. Every change runs on the
// rolling queue, which keeps changes from interleaving; readers elsewhere see
// the old or the new document since each read and write is one call on the
// user defaults.
#pragma once

#include <cstdint>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace ChimelyCoreUtil {

using platform::Value;

inline constexpr const char* kRollingTimestampTriggersKey =
    "app.chimely.core.rollingTimestampTriggers.v1";

namespace RollingRecordKey {
inline constexpr const char* kPublicId = "publicId";
inline constexpr const char* kNotification = "notification";
inline constexpr const char* kTrigger = "trigger";
inline constexpr const char* kScheduledIds = "scheduledIds";
inline constexpr const char* kCreatedAtMs = "createdAtMs";
inline constexpr const char* kLastScheduledOccurrenceMs = "lastScheduledOccurrenceMs";
}  // namespace RollingRecordKey

// public id -> sanitised record; empty when nothing usable is stored.
Value getRollingTimestampTriggers();
// The same, with *readError set (and the map empty) when the defaults file
// cannot be read at all: the records may all be in it, so an operation that
// goes by them must fail with this error rather than take the empty map for
// what is stored.
Value getRollingTimestampTriggers(platform::ErrorPtr* readError);
// The writers answer whether the change is on disk; when it is not, nothing
// changed and *error (when given) says why.
//
// Replaces the whole store with the sanitised map; removes the key when
// nothing is left.
bool setRollingTimestampTriggers(const Value& records, platform::ErrorPtr* error = nullptr);
// Reads the store, deletes the record of each public id (absent ones are
// fine) and writes the rest back in one write, so either every record goes or
// none. Ids that are not non-empty strings are ignored; without any, nothing
// is read or written.
bool removeRollingTimestampTriggerRecordForPublicId(const Value& publicId,
                                                    platform::ErrorPtr* error = nullptr);
bool removeRollingTimestampTriggerRecordsForPublicIds(const Value& publicIds,
                                                      platform::ErrorPtr* error = nullptr);
bool clearRollingTimestampTriggerRecords(platform::ErrorPtr* error = nullptr);

Value rollingSanitizedTimestampTriggerRecords(const Value& records, bool defaultMissingCreatedAt);
// A sanitised record, or nil.
Value rollingSanitizedTimestampTriggerRecord(const Value& record, const Value& publicId,
                                             bool defaultMissingCreatedAt);
// The value with everything JSON cannot hold left out; nil when the value
// itself is dropped. Absent becomes null. The result always writes as a
// JSON document of its own (strings are UTF-8, nesting within the bound).
Value rollingJSONObjectFromObject(const Value& object);
// Now, in milliseconds since 1970, rounded half away from zero.
std::int64_t rollingCurrentTimestampMs();

}  // namespace ChimelyCoreUtil
