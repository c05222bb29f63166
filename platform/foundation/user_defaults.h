// UserDefaults: the application's persistent key-value store.
//
// The standard defaults live in one JSON file,
//   <device>/Library/Preferences/<main bundle id>.plist.json
// (app.calmtidebell.plist.json), an object from each key to its encoded value.
// Values keep their kind through the file: data is written as
// {"$data": "<base64>"}, a date as {"$date": <seconds since 1970>}, and a key
// of an ordinary dictionary that starts with "$" gets one more "$" in front,
// so a dictionary that happens to look like a tag reads back as itself.
// Booleans stay booleans, integers stay integers and reals stay reals.
//
// Every change is on disk before the call returns (see durable_file.h). A
// change that cannot be written is logged, reported by the return value and
// not applied: what a reader sees is always what the file holds. So a change
// whose file took its place but could not be flushed after (the close or the
// directory flush failed) is applied although it is reported. A value JSON
// cannot hold (NaN, infinity, a dictionary key that is not a string) cannot be
// written either, and fails the same way.
//
// Nesting: a value may nest as deep as the file can hold it (one level less
// than a JSON document, a data or date tag counting as a level), and whatever
// the file held when it was read can be written back.
//
// Opening clears the temporary files that a write cut off by a crash left
// beside the file (see durable_file.h).
//
// A file that was read whole but does not hold defaults (not JSON, not an
// object, a broken tag) is corrupt: it is renamed aside to
// "<file>.corrupt-<seconds since 1970>", the move is logged, and the defaults
// start empty. A file that cannot be read at all (permission, an I/O error)
// is not corrupt and may hold everything: it stays where it is, untouched,
// the failure is logged with the file and the cause, the defaults answer as
// empty, and every change fails with that error rather than replace a file
// nobody has read. Each change, and readError(), tries the file again, so the
// defaults carry on once it can be read.
//
// Threads: every method on any thread. One mutex guards the values; reads are
// answered from memory, writes hold the mutex until the file is replaced, so
// the file changes in the order the changes were made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

class UserDefaults {
 public:
  // The device's standard defaults, loaded on first use. A new instance is
  // made when the device directory has changed since.
  static std::shared_ptr<UserDefaults> standard();
  // Forgets the standard instance, so that the next standard() reads the file
  // again, as a relaunch would.
  static void resetStandardForTesting();

  // Reads `file`; see above for a file that cannot be read.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // nil when the key is absent.
  Value objectForKey(const std::string& key) const;
  // A nil value removes the key. Returns whether the change reached the disk;
  // when it did not, the failure was logged, *error (when given) says why,
  // and nothing changed unless the file holds the change (see above).
  bool setObject(Value value, const std::string& key, ErrorPtr* error = nullptr);
  bool removeObject(const std::string& key, ErrorPtr* error = nullptr);

  // Typed readings of objectForKey(); 0, false or "" for a missing key or a
  // value of another kind.
  bool boolForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;

  // Every key and value, as a dictionary.
  Value dictionaryRepresentation() const;

  // Null once the file has been read (or there is none); otherwise why it
  // cannot be read, after one more try. While it is set the defaults answer
  // as empty and refuse every change.
  ErrorPtr readError();

  // Every change is already durable; kept for callers that ask.
  bool synchronize() { return true; }

  const std::filesystem::path& filePath() const { return file_; }

 private:
  // Reads the file into the values; sets readError_ when it cannot be read.
  void readLocked();
  // *replaced: whether the file holds `encoded` now, also on a failure.
  bool write(const Dictionary& encoded, ErrorPtr* error, bool* replaced);
  bool change(const std::string& key, Value value, ErrorPtr* error);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Dictionary values_;
  // The file's form of each value, as read or last written.
  Dictionary encoded_;
  ErrorPtr readError_;
};

}  // namespace platform
