/*
 * Keeps key/value defaults in memory, backed by one JSON file that is rewritten durably on every
 * change. Each key is held twice: values_ holds the decoded Value readers get, and encoded_ holds
 * the tagged JSON written back. Both are filled by parse() and changed together once a write has
 * replaced the file. A read failure is kept in readError_, retried by readError() and change(),
 * and refuses changes until the file reads. A file that reads but does not parse is moved aside,
 * and the defaults start empty. standard() shares one instance per device root.
 */
#include "platform/foundation/user_defaults.h"

#include <cmath>
#include <optional>

#include "platform/foundation/bundle.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"

namespace platform {
namespace {

// Process-wide state behind standard(), guarded by its own mutex.
struct Standard {
  std::mutex mutex;
  std::shared_ptr<UserDefaults> instance;
  std::filesystem::path deviceRoot;
};

Standard& standardState() {
  // Never destroyed: the rolling queue may still write while the process exits.
  static Standard* const state = new Standard;
  return *state;
}

std::filesystem::path standardFile(const std::filesystem::path& deviceRoot) {
  // The path is the device root, then Library/Preferences, then the main bundle identifier
  // followed by .plist.json.
  return deviceRoot / "Library" / "Preferences" /
         (std::string(Bundle::kMainBundleIdentifier) + ".plist.json");
}

// Each value sits one level deep in the file, under its key.
constexpr int kMaxValueDepth = json::kMaxJsonDepth - 1;

// Holds the same keys in both dictionaries: values decoded, and encoded exactly as read from the
// file.
struct Stored {
  Dictionary values;
  Dictionary encoded;
};

// The stored defaults in `text`, or nullopt with *why set.
std::optional<Stored> parse(const Bytes& text, std::string* why) {
  ErrorPtr error;
  Value json = json::read(text, &error);
  // A top-level JSON null is refused in the same way as unreadable text.
  if (error || json.isNil()) {
    *why = error ? error->localizedDescription() : "not JSON";
    return std::nullopt;
  }
  if (!json.isDictionary()) {
    *why = "the file does not hold a dictionary";
    return std::nullopt;
  }
  Stored stored;
  for (const auto& [key, item] : json.dictionary()) {
    auto decoded = tagged_json::decode(item, why);
    // One entry that cannot be decoded rejects the whole file, so the file is moved aside rather
    // than loaded in part.
    if (!decoded) return std::nullopt;
    stored.values.set(key, std::move(*decoded));
    stored.encoded.set(key, item);
  }
  return stored;
}

void moveAside(const std::filesystem::path& file, const std::string& why) {
  ErrorPtr error;
  if (auto aside = moveCorruptFileAside(file, &error)) {
    log("UserDefaults: %@ is corrupt (%@); moved it to %@ and started empty", file.string(), why,
        aside->string());
  } else {
    log("UserDefaults: %@ is corrupt (%@) and cannot be moved aside (%@); started empty",
        file.string(), why, error->localizedDescription());
  }
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  Standard& state = standardState();
  std::lock_guard lock(state.mutex);
  std::filesystem::path root = environment::deviceRoot();
  // The device root is read on every call. When it changes, a new instance for the new file
  // replaces the shared one; callers holding the old instance keep it.
  if (!state.instance || state.deviceRoot != root) {
    state.instance = std::make_shared<UserDefaults>(standardFile(root));
    state.deviceRoot = root;
  }
  return state.instance;
}

void UserDefaults::resetStandardForTesting() {
  Standard& state = standardState();
  std::shared_ptr<UserDefaults> old;
  // old is declared before the lock, so the replaced instance is destroyed after state.mutex is
  // released.
  std::lock_guard lock(state.mutex);
  old = std::move(state.instance);
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  removeStaleTemporaryFiles(file_);
  std::lock_guard lock(mutex_);
  readLocked();
}

void UserDefaults::readLocked() {
  Bytes contents;
  ErrorPtr error;
  switch (readWholeFile(file_, &contents, &error)) {
    // A missing file means empty defaults, not an error.
    case FileRead::Missing:
      readError_ = nullptr;
      return;
    case FileRead::Failed:
      // Said once, not at every retry.
      if (!readError_ || readError_->localizedDescription() != error->localizedDescription()) {
        // Logs only when the description differs from the error already kept.
        log("UserDefaults: the defaults cannot be read (%@); the file is left as it is, and until "
            "it can be read the defaults answer empty and refuse every change",
            error->localizedDescription());
      }
      readError_ = std::move(error);
      return;
    case FileRead::Read:
      readError_ = nullptr;
      break;
  }
  std::string why;
  auto values = parse(contents, &why);
  if (!values) {
    // values_ and encoded_ are left untouched, so the defaults stay empty.
    moveAside(file_, why);
    return;
  }
  values_ = std::move(values->values);
  encoded_ = std::move(values->encoded);
}

ErrorPtr UserDefaults::readError() {
  std::lock_guard lock(mutex_);
  // While in error the file is read again, so once it becomes readable the error clears and its
  // values load.
  if (readError_) readLocked();
  return readError_;
}

bool UserDefaults::write(const Dictionary& encoded, ErrorPtr* error, bool* replaced) {
  *replaced = false;
  auto text = json::write(Value(encoded), error);
  if (!text) return false;
  if (!FileManager::defaultManager().createDirectory(file_.parent_path(), true, error)) {
    return false;
  }
  // replaced can be true even when false is returned; change() relies on this so that memory
  // follows what the file now holds.
  return writeFileDurably(file_, *text, error, replaced);
}

bool UserDefaults::change(const std::string& key, Value value, ErrorPtr* error) {
  ErrorPtr failure;
  {
    std::lock_guard lock(mutex_);
    if (readError_) readLocked();
    // Replacing a file that was never read could destroy all it holds.
    if (readError_) failure = readError_;
    // Only the changed value is encoded; the others go back to the file in
    // the form they were read or written in, so one key can never stop the
    // writes of the rest.
    Dictionary encoded = encoded_;
    if (failure) {
    } else if (value.isNil()) {
      // removeObject() arrives here with a nil Value.
      encoded.remove(key);
    } else if (std::string why; auto json = tagged_json::encode(value, &why, kMaxValueDepth)) {
      encoded.set(key, std::move(*json));
    } else {
      // Also reached when the value nests deeper than kMaxValueDepth.
      failure = makeError(file_error::kDomain, file_error::kWriteUnknown,
                          "The value of " + key + " cannot be stored: " + why + ".");
    }
    bool replaced = false;
    const bool written = !failure && write(encoded, &failure, &replaced);
    // Memory is updated only when the file was replaced. A failed write that replaced nothing
    // leaves both dictionaries as they were.
    if (replaced) {
      values_.set(key, std::move(value));
      encoded_ = std::move(encoded);
    }
    // On failure the lock is released before logging and reporting.
    if (written) return true;
  }
  // failure is set on every path that reaches this line.
  log("UserDefaults: could not store %@ in %@: %@", key, file_.string(),
      failure->localizedDescription());
  if (error) *error = failure;
  return false;
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.get(key);
}

bool UserDefaults::setObject(Value value, const std::string& key, ErrorPtr* error) {
  return change(key, std::move(value), error);
}

bool UserDefaults::removeObject(const std::string& key, ErrorPtr* error) {
  return change(key, Value(), error);
}

bool UserDefaults::boolForKey(const std::string& key) const {
  return objectForKey(key).boolValue();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  return objectForKey(key).int64Value();
}

double UserDefaults::doubleForKey(const std::string& key) const {
  return objectForKey(key).doubleValue();
}

std::string UserDefaults::stringForKey(const std::string& key) const {
  return objectForKey(key).string();
}

// Returns a copy of the decoded values taken under the lock.
Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return Value(values_);
}

}  // namespace platform
