// The centre's state file: what it writes after each change and reads back
// at creation.
#include <algorithm>
#include <cmath>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"
#include "platform/foundation/uuid.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/fire_dates.h"
#include "platform/usernotifications/state_codec.h"
#include "platform/usernotifications/user_notification_center.h"

namespace platform {
namespace {

constexpr int kStateVersion = 1;

}  // namespace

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
  }
}

Value UNUserNotificationCenter::snapshotLocked() const {
  Value pending = Value::list();
  for (const Pending& p : pending_) {
    pending.append(Value::dict({{"request", un_codec::encodeRequest(*p.request)},
                                {"fireDate", p.fireDate},
                                {"sequence", static_cast<std::int64_t>(p.sequence)},
                                {"after", p.after},
                                {"zone", p.zone}}));
  }
  Value delivered = Value::list();
  for (const auto& n : delivered_) delivered.append(un_codec::encodeNotification(*n));
  Value categories = Value::list();
  for (const auto& c : categories_) categories.append(un_codec::encodeCategory(*c));
  return Value::dict({{"version", kStateVersion},
                      {"pending", pending},
                      {"delivered", delivered},
                      {"categories", categories},
                      {"badge", badge_}});
}

void UNUserNotificationCenter::persist() {
  Value snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = snapshotLocked();
  }
  std::string why;
  auto encoded = tagged_json::encode(snapshot, &why, json::kMaxJsonDepth);
  ErrorPtr error;
  std::optional<std::string> text;
  if (encoded) text = json::write(*encoded, &error);
  if (!text) {
    log("UNUserNotificationCenter: could not encode the state for %@: %@", stateFile_.string(),
        error ? error->localizedDescription() : why);
    return;
  }
  if (!FileManager::defaultManager().createDirectory(stateFile_.parent_path(), true, &error) ||
      !writeFileDurably(stateFile_, *text, &error)) {
    log("UNUserNotificationCenter: could not write %@: %@", stateFile_.string(),
        error->localizedDescription());
  }
}

void UNUserNotificationCenter::load() {
  removeStaleTemporaryFiles(stateFile_);
  auto& files = FileManager::defaultManager();
  if (!files.fileExists(stateFile_)) return;
  ErrorPtr error;
  std::string why;
  std::optional<Value> state;
  if (auto bytes = files.contentsAtPath(stateFile_, &error)) {
    Value json = json::read(*bytes, &error);
    if (json.isDictionary()) state = tagged_json::decode(json, &why);
  }
  if (!state) {
    // Kept aside so that a bad file is not silently overwritten by the next change.
    const std::string aside = stateFile_.string() + ".corrupt-" +
                              std::to_string(static_cast<long long>(std::floor(now()))) + "-" +
                              uuidString().substr(0, 8);
    files.moveItem(stateFile_, aside);
    log("UNUserNotificationCenter: %@ could not be read (%@); moved it to %@ and started empty",
        stateFile_.string(), error ? error->localizedDescription() : why, aside);
    return;
  }
  for (const Value& item : (*state)["pending"].array()) {
    UNNotificationRequestPtr request = un_codec::decodeRequest(item["request"]);
    if (!request || !item["fireDate"].isNumber()) continue;
    const auto sequence =
        static_cast<std::uint64_t>(std::max<std::int64_t>(item["sequence"].int64Value(), 0));
    const double fireDate = item["fireDate"].doubleValue();
    // A file from before the wall clock was followed: its dates were made in
    // the zone the device has now, and the fire date itself keeps its place.
    const double after = item["after"].isNumber() ? item["after"].doubleValue() : fireDate - 1;
    std::string zone;
    if (fire_dates::followsWallClock(*request)) {
      zone = item["zone"].isNonEmptyString() ? item["zone"].string() : environment::timeZone();
    }
    pending_.push_back({request, fireDate, sequence, after, zone});
    nextSequence_ = std::max(nextSequence_, sequence + 1);
  }
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.sequence < b.sequence; });
  for (const Value& item : (*state)["delivered"].array()) {
    if (auto n = un_codec::decodeNotification(item)) delivered_.push_back(n);
  }
  for (const Value& item : (*state)["categories"].array()) {
    if (auto c = un_codec::decodeCategory(item)) categories_.push_back(c);
  }
  migrateAuthorization((*state)["authorization"]);
  badge_ = std::max<std::int64_t>((*state)["badge"].int64Value(), 0);
}

}  // namespace platform
