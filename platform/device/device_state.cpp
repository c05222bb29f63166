#include "platform/device/device_state.h"

#include <cmath>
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

namespace {

// The state in `bytes`, or nullopt with *why set.
std::optional<DeviceState> parse(const Bytes& bytes, std::string* why) {
  ErrorPtr error;
  Value json = json::read(bytes, &error);
  std::optional<Value> stored;
  if (json.isDictionary()) stored = tagged_json::decode(json, why);
  if (!stored || !stored->isDictionary()) {
    if (error) *why = error->localizedDescription();
    if (why->empty()) *why = "it does not hold a dictionary";
    return std::nullopt;
  }
  DeviceState state;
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

DeviceState defaults() {
  DeviceState state;
  state.deviceToken = freshDeviceToken();
  return state;
}

enum class Reading { Changing, Looking };

std::optional<DeviceState> readFile(const std::filesystem::path& deviceRoot, Reading reading,
                                    ErrorPtr* error) {
  const auto path = DeviceState::file(deviceRoot);
  if (reading == Reading::Changing) removeStaleTemporaryFiles(path);
  Bytes bytes;
  switch (readWholeFile(path, &bytes, error)) {
    case FileRead::Missing:
      return defaults();
    case FileRead::Failed:
      return std::nullopt;
    case FileRead::Read:
      break;
  }
  std::string why;
  if (auto state = parse(bytes, &why)) return state;
  if (reading == Reading::Looking) {
    log("Device: %@ is corrupt (%@); shown with the defaults and left as it is", path.string(),
        why);
    return defaults();
  }
  ErrorPtr moveError;
  if (auto aside = moveCorruptFileAside(path, &moveError)) {
    log("Device: %@ is corrupt (%@); moved it to %@ and started from defaults", path.string(), why,
        aside->string());
  } else {
    log("Device: %@ is corrupt (%@) and cannot be moved aside (%@); started from defaults",
        path.string(), why, moveError->localizedDescription());
  }
  return defaults();
}

}  // namespace

std::optional<DeviceState> DeviceState::load(const std::filesystem::path& deviceRoot,
                                             ErrorPtr* error) {
  return readFile(deviceRoot, Reading::Changing, error);
}

std::optional<DeviceState> DeviceState::read(const std::filesystem::path& deviceRoot,
                                             ErrorPtr* error) {
  return readFile(deviceRoot, Reading::Looking, error);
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
