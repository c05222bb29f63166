// The centre's state file: the grouped writes of its changes, and the reading
// at creation (and again while it cannot be read).
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/fire_dates.h"
#include "platform/usernotifications/request_rules.h"
#include "platform/usernotifications/state_codec.h"
#include "platform/usernotifications/state_json.h"
#include "platform/usernotifications/user_notification_center.h"

namespace platform {
namespace {

// Written into every state document as its "version".
constexpr int kStateVersion = 2;

}  // namespace

// Moves the permission an older state file kept into the device's settings record, unless the
// application never asked or the device already holds a record; a status outside 1 to 4 is not
// moved.
void UNUserNotificationCenter::migrateAuthorization(const Value& authorization) {
  if (!authorization["requested"].boolValue() || deviceAuthorizationRecord(deviceRoot_)) return;
  const std::int64_t status = authorization["status"].int64Value();
  if (status <= 0 || status > 4) return;
  ErrorPtr error;
  if (!recordDeviceAuthorization(
          deviceRoot_, static_cast<UNAuthorizationStatus>(status),
          static_cast<UNAuthorizationOptions>(authorization["options"].int64Value()), &error)) {
    log("UNUserNotificationCenter: could not move the permission to %@: %@",
        deviceNotificationSettingsFile(deviceRoot_).string(), error->localizedDescription());
    // The next write of the state must not drop the only record of it.
    unmovedAuthorization_ = authorization;
  }
}

// The authorization is written only while it could not be moved, so a moved one leaves the file at
// the next write.
Value UNUserNotificationCenter::stateDocument(const Stored& state, const Value& authorization) {
  Array pendingItems;
  pendingItems.reserve(state.pending.size());
  for (const Pending& p : state.pending) {
    pendingItems.push_back(Value::dict({{"request", un_codec::encodeRequest(*p.request)},
                                        {"fireDate", p.fireDate},
                                        {"sequence", static_cast<std::int64_t>(p.sequence)},
                                        {"after", p.after},
                                        {"zone", p.zone}}));
  }
  Array deliveredItems;
  deliveredItems.reserve(state.delivered.size());
  for (const auto& n : state.delivered) deliveredItems.push_back(un_codec::encodeNotification(*n));
  Array categoryItems;
  for (const auto& c : state.categories) categoryItems.push_back(un_codec::encodeCategory(*c));
  Value document = Value::dict({{"version", kStateVersion},
                                {"pending", Value(std::move(pendingItems))},
                                {"delivered", Value(std::move(deliveredItems))},
                                {"categories", Value(std::move(categoryItems))},
                                {"badge", state.badge}});
  if (!authorization.isNil()) document.set("authorization", authorization);
  return document;
}

// A snapshot of what a write would hold, and what memory returns to when a write fails.
UNUserNotificationCenter::Stored UNUserNotificationCenter::storedLocked() const {
  return {pending_, delivered_, categories_, badge_};
}

// What was just loaded becomes what the disk is taken to hold.
void UNUserNotificationCenter::reloadLocked() {
  loadLocked();
  stored_ = storedLocked();
}

// --- Group commit ---

UNUserNotificationCenter::WriteOutcome UNUserNotificationCenter::changedAnswered() {
  // The outcome stays null unless the write fails; the caller must read it only after the commit.
  answered_.push_back(std::make_shared<ErrorPtr>());
  changed_ = true;
  queueCommit();
  return answered_.back();
}

// The redo reapplies this change if the write fails and memory returns to the stored state.
void UNUserNotificationCenter::changed(std::function<void()> redo) {
  unanswered_.push_back(std::move(redo));
  changed_ = true;
  queueCommit();
}

void UNUserNotificationCenter::afterCommit(dispatch::Task task) {
  // With nothing written, queued or waiting, running at once keeps the order; otherwise the task
  // waits behind the commit.
  if (!commitQueued_ && !changed_ && afterCommit_.empty()) {
    task();
    return;
  }
  afterCommit_.push_back(std::move(task));
  queueCommit();
}

void UNUserNotificationCenter::queueCommit() {
  // At most one commit is queued at a time; changes made before it runs share its write.
  if (commitQueued_) return;
  commitQueued_ = true;
  // Behind the tasks queued already: whatever they change goes into the same
  // write.
  dispatch::async(queue_, [self = shared_from_this()] { self->commit(); });
}

void UNUserNotificationCenter::commit() {
  // While these tasks run, commitQueued_ is still set, so their changes and queued tasks only
  // accumulate; the line after clearing it queues the next commit for them.
  writeIfChanged();
  // What these tasks do waits for the next commit, so no completion runs
  // before one handed over earlier.
  std::vector<dispatch::Task> tasks = std::exchange(afterCommit_, {});
  for (dispatch::Task& task : tasks) task();
  commitQueued_ = false;
  if (changed_ || !afterCommit_.empty()) queueCommit();
}

void UNUserNotificationCenter::writeIfChanged() {
  // changed_ is cleared before the write, so a change made during it asks for another.
  if (!changed_) return;
  changed_ = false;
  Stored state;
  ErrorPtr error;
  bool replaced = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never over a file that was not read: it may hold everything.
    error = readError_;
    state = storedLocked();
  }
  // With read-only access nothing is written, yet memory is taken as stored and the answers hold
  // no error.
  if (!error && access_ == Access::ReadWrite) {
    // An older file's permission moves at the first write it can, and until
    // then stays in the file.
    if (!unmovedAuthorization_.isNil()) {
      // Taken out before the move: a failure puts it back through migrateAuthorization, so it is
      // written again, and a success leaves it nil so the file drops it.
      const Value authorization = std::exchange(unmovedAuthorization_, Value());
      migrateAuthorization(authorization);
    }
    std::string why;
    std::optional<std::string> text =
        state_json::write(stateDocument(state, unmovedAuthorization_), &why, lastStateSize_ + 4096);
    if (!text) {
      error = makeError(json::kErrorDomain, json::kWriteErrorCode,
                        format("Could not encode the state for %@: %@", stateFile_.string(), why));
    } else if (FileManager::defaultManager().createDirectory(stateFile_.parent_path(), true,
                                                             &error) &&
               keepUndecodableEntriesAside(&error)) {
      // replaced tells whether the file now holds the new text even when a later step failed.
      writeFileDurably(stateFile_, *text, &error, &replaced);
      if (replaced) lastStateSize_ = text->size();
    }
  }
  std::vector<WriteOutcome> answered = std::exchange(answered_, {});
  // Each reread is paired with how many redos must have run before it.
  const auto rereads = std::exchange(rereads_, {});
  if (error) {
    log("UNUserNotificationCenter: could not write %@: %@", stateFile_.string(),
        error->localizedDescription());
    for (const WriteOutcome& outcome : answered) *outcome = error;
  }
  // A file that took the new state but could not be flushed holds it all the
  // same: memory follows the file, and only the answers tell of the failure.
  if (!error || replaced) {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_ = std::move(state);
    unanswered_.clear();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Back to what the disk holds, with what nobody was told about made again,
  // and each answer read where it was asked.
  pending_ = stored_.pending;
  delivered_ = stored_.delivered;
  categories_ = stored_.categories;
  badge_ = stored_.badge;
  auto reread = rereads.begin();
  // For example, with three redos and rereads paired with 0 and 2: the first reread, the first and
  // second redos, the second reread, then the third redo. unanswered_ is kept, so a later failed
  // write replays these again.
  for (std::size_t made = 0;; ++made) {
    for (; reread != rereads.end() && reread->first == made; ++reread) reread->second();
    if (made == unanswered_.size()) break;
    unanswered_[made]();
  }
}

// --- Reading ---

bool UNUserNotificationCenter::stateReadableOnQueue() {
  // Each call retries the read while it has failed, so the state becomes usable once the file can
  // be read.
  std::lock_guard<std::mutex> lock(mutex_);
  if (readError_) reloadLocked();
  return !readError_;
}

// A state read error comes first; otherwise the device settings error, logged once per distinct
// message and logged again if it returns after clearing.
ErrorPtr UNUserNotificationCenter::readErrorOnQueue() {
  if (!stateReadableOnQueue()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return readError_;
  }
  ErrorPtr error = deviceSettingsReadError(deviceRoot_);
  const std::string said = error ? error->localizedDescription() : std::string();
  if (error && said != settingsFailureLogged_) {
    log("UNUserNotificationCenter: the notification settings cannot be read (%@); until they "
        "can, nothing falls due and permission requests fail",
        said);
  }
  settingsFailureLogged_ = said;
  return error;
}

// Reports without retrying any read, so it may run off the queue.
ErrorPtr UNUserNotificationCenter::readError() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readError_) return readError_;
  }
  return deviceSettingsReadError(deviceRoot_);
}

namespace {

// What a load left out, counted for the log: "2 pending requests, the badge".
class LeftOut {
 public:
  // A linear search keeps the lists in the order they were first met.
  void entry(const char* list) {
    for (auto& [name, count] : counts_) {
      if (name == list) {
        ++count;
        return;
      }
    }
    counts_.emplace_back(list, 1);
  }
  void whole(const std::string& what) { wholes_.push_back(what); }
  bool empty() const { return counts_.empty() && wholes_.empty(); }
  std::string describe() const {
    std::string text;
    auto add = [&text](const std::string& part) {
      if (!text.empty()) text += ", ";
      text += part;
    };
    // For example, "2 of the pending requests, the badge, which is not a count".
    for (const auto& [list, count] : counts_) add(std::to_string(count) + " of " + list);
    for (const std::string& what : wholes_) add(what);
    return text;
  }

 private:
  // In the order the file holds them.
  std::vector<std::pair<std::string, std::size_t>> counts_;
  std::vector<std::string> wholes_;
};

// The list under `key`: empty when it is missing, and when it is not a list
// (noted in *leftOut).
const Array& listOf(const Value& state, const char* key, LeftOut* leftOut) {
  // A static empty list, so the returned reference stays valid after the call.
  static const Array kNone;
  const Value& list = state[key];
  if (list.isArray()) return list.array();
  // A missing list is silent; only one of another type is noted.
  if (!list.isNil()) leftOut->whole(std::string("the ") + key + " list, which is not a list");
  return kNone;
}

// Whether `authorization` is what an older file kept of the permission
// (nil: nothing): whether the application asked, and if so the status
// (denied, authorized, provisional or ephemeral) and the options.
bool isOlderAuthorization(const Value& authorization) {
  if (authorization.isNil()) return true;
  const Value& requested = authorization["requested"];
  if (!authorization.isDictionary() || !(requested.isNil() || requested.isBoolean())) return false;
  // An application that never asked is accepted whatever the other fields hold.
  if (!requested.boolValue()) return true;
  const std::optional<std::int64_t> status = un_rules::integerOf(authorization["status"]);
  const Value& options = authorization["options"];
  const std::optional<std::int64_t> bits = un_rules::integerOf(options);
  return status && *status >= 1 && *status <= 4 &&
         (options.isNil() ||
          (bits && *bits >= 0 && *bits <= std::numeric_limits<UNAuthorizationOptions>::max()));
}

}  // namespace

std::optional<UNUserNotificationCenter::Pending> UNUserNotificationCenter::decodePending(
    const Value& item) {
  // An entry whose request does not decode or whose fire date is not a finite number is dropped.
  UNNotificationRequestPtr request = un_codec::decodeRequest(item["request"]);
  const std::optional<double> fireDate = un_rules::finiteNumberOf(item["fireDate"]);
  if (!request || !fireDate) return std::nullopt;
  // A missing sequence reads as 0; a negative or non-integer one drops the entry.
  std::uint64_t sequence = 0;
  if (const Value& stored = item["sequence"]; !stored.isNil()) {
    const std::optional<std::int64_t> number = un_rules::integerOf(stored);
    if (!number || *number < 0) return std::nullopt;
    sequence = static_cast<std::uint64_t>(*number);
  }
  // A file from before the wall clock was followed: its dates were made in
  // the zone the device has now, and the fire date itself keeps its place.
  double after = *fireDate - 1;
  if (const Value& stored = item["after"]; !stored.isNil()) {
    const std::optional<double> date = un_rules::finiteNumberOf(stored);
    if (!date) return std::nullopt;
    after = *date;
  }
  const Value& zone = item["zone"];
  if (!zone.isNil() && !zone.isString()) return std::nullopt;
  std::string wallClockZone;
  // Only requests that follow the wall clock carry a zone: the stored one, or the device's current
  // zone when none is stored.
  if (fire_dates::followsWallClock(*request)) {
    wallClockZone = zone.isNonEmptyString() ? zone.string() : environment::timeZone();
  }
  return Pending{std::move(request), *fireDate, sequence, after, std::move(wallClockZone)};
}

void UNUserNotificationCenter::loadLocked() {
  // Cleared first, so a missing, failed or corrupt read leaves the centre empty.
  pending_.clear();
  delivered_.clear();
  categories_.clear();
  badge_ = 0;
  undecodable_.clear();
  Bytes bytes;
  ErrorPtr error;
  switch (readWholeFile(stateFile_, &bytes, &error)) {
    case FileRead::Missing:
      // A missing file is an empty state that can be written.
      readError_ = nullptr;
      return;
    case FileRead::Failed:
      // Logged only when the message changes, so repeated retries do not repeat it.
      if (!readError_ || readError_->localizedDescription() != error->localizedDescription()) {
        log(access_ == Access::ReadOnly
                ? "UNUserNotificationCenter: the state cannot be read (%@)"
                : "UNUserNotificationCenter: the state cannot be read (%@); the file is left as it "
                  "is, and until it can be read the centre answers empty and refuses every change",
            error->localizedDescription());
      }
      // While set, writes are refused and stateReadableOnQueue retries the read.
      readError_ = std::move(error);
      return;
    case FileRead::Read:
      readError_ = nullptr;
      break;
  }
  std::string why;
  std::optional<Value> state = state_json::read(bytes, &why);
  // A corrupt file leaves no read error: the centre runs empty. With write access the file is
  // moved aside first, so the next write does not destroy it.
  if (!state) {
    if (access_ == Access::ReadOnly) {
      log("UNUserNotificationCenter: %@ is corrupt (%@); shown as empty and left as it is",
          stateFile_.string(), why);
      return;
    }
    ErrorPtr moveError;
    if (auto aside = moveCorruptFileAside(stateFile_, &moveError)) {
      log("UNUserNotificationCenter: %@ is corrupt (%@); moved it to %@ and started empty",
          stateFile_.string(), why, aside->string());
    } else {
      log("UNUserNotificationCenter: %@ is corrupt (%@) and cannot be moved aside (%@); started "
          "empty",
          stateFile_.string(), why, moveError->localizedDescription());
    }
    return;
  }
  LeftOut leftOut;
  for (const Value& item : listOf(*state, "pending", &leftOut)) {
    if (auto entry = decodePending(item)) {
      pending_.push_back(std::move(*entry));
      // nextSequence_ only grows, staying past every loaded sequence so new requests never reuse
      // one.
      nextSequence_ = std::max(nextSequence_, pending_.back().sequence + 1);
    } else {
      leftOut.entry("the pending requests");
    }
  }
  // Stable, so entries with equal sequences, such as those that had none stored, keep their file
  // order.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.sequence < b.sequence; });
  for (const Value& item : listOf(*state, "delivered", &leftOut)) {
    if (auto n = un_codec::decodeNotification(item)) {
      delivered_.push_back(n);
    } else {
      leftOut.entry("the delivered notifications");
    }
  }
  for (const Value& item : listOf(*state, "categories", &leftOut)) {
    if (auto c = un_codec::decodeCategory(item)) {
      categories_.push_back(c);
    } else {
      leftOut.entry("the categories");
    }
  }
  // A nil authorization passes and migrates nothing, since it was not requested.
  if (const Value& authorization = (*state)["authorization"];
      !isOlderAuthorization(authorization)) {
    leftOut.whole("the authorization, which cannot be read");
  } else if (access_ == Access::ReadWrite) {
    migrateAuthorization(authorization);
  }
  if (const Value& badge = (*state)["badge"]; !badge.isNil()) {
    const std::optional<std::int64_t> count = un_rules::integerOf(badge);
    // A count the rules refuse is noted as not a count and the badge stays zero.
    if (count && !un_rules::badgeCountRefusal(*count)) {
      badge_ = *count;
    } else {
      leftOut.whole("the badge, which is not a count");
    }
  }
  if (leftOut.empty()) return;
  // Read-only access only logs; nothing is kept aside, since nothing will be written.
  if (access_ == Access::ReadOnly) {
    log("UNUserNotificationCenter: %@ holds what cannot be read, shown without it: %@",
        stateFile_.string(), leftOut.describe());
    return;
  }
  // While set, the next write first keeps a copy of the file that holds these entries.
  undecodable_ = leftOut.describe();
  log("UNUserNotificationCenter: %@ holds what cannot be read, left out: %@; a copy of the file "
      "is kept aside before a write replaces it",
      stateFile_.string(), undecodable_);
}

bool UNUserNotificationCenter::keepUndecodableEntriesAside(ErrorPtr* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failure here returns false, so the caller's write does not replace the file.
  if (!keepLeftOutEntriesAside(stateFile_, undecodable_, "UNUserNotificationCenter: ", error)) {
    return false;
  }
  // Cleared after one copy, so later writes of the same load keep no further copies.
  undecodable_.clear();
  return true;
}

}  // namespace platform
