#include "platform/device/device_state.h"

#include <cmath>
#include <ctime>
#include <random>

#include "platform/device/device_error.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"

namespace platform::device {
namespace {

constexpr int kStateVersion = 1;
constexpr std::size_t kDeviceTokenLength = 32;

Bytes freshDeviceToken() {
  std::random_device random;
  Bytes token(kDeviceTokenLength);
  for (auto& byte : token) byte = static_cast<std::uint8_t>(random() & 0xFF);
  return token;
}

double positiveOr(const Value& value, double fallback) {
  return value.isNumber() && std::isfinite(value.doubleValue()) && value.doubleValue() > 0
             ? value.doubleValue()
             : fallback;
}

}  // namespace

std::filesystem::path DeviceState::file(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "device.json";
}

DeviceState DeviceState::load(const std::filesystem::path& deviceRoot) {
  DeviceState state;
  const auto path = file(deviceRoot);
  auto& files = FileManager::defaultManager();
  if (!files.fileExists(path)) {
    state.deviceToken = freshDeviceToken();
    return state;
  }
  ErrorPtr error;
  std::string why;
  std::optional<Value> stored;
  if (auto bytes = files.contentsAtPath(path, &error)) {
    Value json = json::read(*bytes, &error);
    if (json.isDictionary()) stored = tagged_json::decode(json, &why);
    if (stored && !stored->isDictionary()) stored.reset();
  }
  if (!stored) {
    const std::string aside =
        path.string() + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    files.removeItem(aside);
    files.moveItem(path, aside);
    log("Device: %@ could not be read (%@); moved it to %@ and started from defaults",
        path.string(), error ? error->localizedDescription() : why, aside);
    state.deviceToken = freshDeviceToken();
    return state;
  }
  const Value& s = *stored;
  if (s["clockOffset"].isNumber() && std::isfinite(s["clockOffset"].doubleValue())) {
    state.clockOffset = s["clockOffset"].doubleValue();
  }
  if (s["timeZone"].isNonEmptyString()) state.timeZone = s["timeZone"].string();
  if (s["systemVersion"].isNonEmptyString()) state.systemVersion = s["systemVersion"].string();
  state.screenWidth = positiveOr(s["screen"]["width"], state.screenWidth);
  state.screenHeight = positiveOr(s["screen"]["height"], state.screenHeight);
  state.screenScale = positiveOr(s["screen"]["scale"], state.screenScale);
  state.deviceToken = s["deviceToken"].isData() && !s["deviceToken"].bytes().empty()
                          ? s["deviceToken"].bytes()
                          : freshDeviceToken();
  state.applicationBadge = s["applicationBadge"]["number"].int64Value();
  state.applicationBadgeShown = s["applicationBadge"]["shown"].int64Value();
  if (s["pendingResponses"].isArray()) state.pendingResponses = s["pendingResponses"];
  return state;
}

bool DeviceState::save(const std::filesystem::path& deviceRoot, ErrorPtr* error) const {
  Value s = Value::dict({
      {"version", kStateVersion},
      {"clockOffset", clockOffset},
      {"screen",
       Value::dict({{"width", screenWidth}, {"height", screenHeight}, {"scale", screenScale}})},
      {"deviceToken", Value::data(deviceToken)},
      {"applicationBadge",
       Value::dict({{"number", applicationBadge}, {"shown", applicationBadgeShown}})},
      {"pendingResponses", pendingResponses},
  });
  if (timeZone) s.set("timeZone", *timeZone);
  if (systemVersion) s.set("systemVersion", *systemVersion);

  std::string why;
  auto encoded = tagged_json::encode(s, &why);
  if (!encoded) {
    if (error)
      *error = makeDeviceError(kDeviceStateNotStored, "The device state cannot be stored: " + why);
    return false;
  }
  auto text = json::write(*encoded, error);
  if (!text) return false;
  const auto path = file(deviceRoot);
  return FileManager::defaultManager().createDirectory(path.parent_path(), true, error) &&
         writeFileDurably(path, *text, error);
}

}  // namespace platform::device
