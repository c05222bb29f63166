/*
 * Builds notification content from a payload's "aps" dictionary, with helpers for its sound and
 * interruption level. Two predicates tell whether a payload goes through the service extension and
 * whether it is a background push.
 */
#include "platform/device/push_payload.h"

#include "platform/device/device_error.h"

namespace platform::device {
namespace {

UNNotificationSoundPtr soundFrom(const Value& sound) {
  if (sound.isString()) {
    // An empty string means no sound; "default" means the default sound; any other string is a
    // sound file name.
    if (sound.string().empty()) return nullptr;
    return sound.string() == "default" ? UNNotificationSound::defaultSound()
                                       : UNNotificationSound::soundNamed(sound.string());
  }
  // A missing sound, or one of any other type, gives no sound.
  if (!sound.isDictionary()) return nullptr;
  const bool critical = sound["critical"].isNumber() && sound["critical"].boolValue();
  const Value& name = sound["name"];
  // A name of "default" or an empty name counts as no name.
  const bool named = name.isNonEmptyString() && name.string() != "default";
  const bool hasVolume = sound["volume"].isNumber();
  const float volume = static_cast<float>(sound["volume"].doubleValue());
  // Without a nonzero numeric "critical", the volume is ignored and the sound is named or default.
  if (!critical) {
    return named ? UNNotificationSound::soundNamed(name.string())
                 : UNNotificationSound::defaultSound();
  }
  if (named) {
    return hasVolume ? UNNotificationSound::criticalSoundNamed(name.string(), volume)
                     : UNNotificationSound::criticalSoundNamed(name.string());
  }
  return hasVolume ? UNNotificationSound::defaultCriticalSoundWithAudioVolume(volume)
                   : UNNotificationSound::defaultCriticalSound();
}

// An unknown name gives nullopt, so the content keeps its own level.
std::optional<UNNotificationInterruptionLevel> levelFrom(const Value& level) {
  if (!level.isString()) return std::nullopt;
  const std::string& name = level.string();
  if (name == "passive") return UNNotificationInterruptionLevel::Passive;
  if (name == "active") return UNNotificationInterruptionLevel::Active;
  if (name == "time-sensitive") return UNNotificationInterruptionLevel::TimeSensitive;
  if (name == "critical") return UNNotificationInterruptionLevel::Critical;
  return std::nullopt;
}

}  // namespace

UNMutableNotificationContentPtr contentFromPushPayload(const Value& payload, ErrorPtr* error) {
  if (!payload.isDictionary() || !payload["aps"].isDictionary()) {
    if (error) {
      *error = makeDeviceError(kDeviceBadPayload,
                               "A push payload is a JSON object with an \"aps\" object");
    }
    return nullptr;
  }
  const Value& aps = payload["aps"];
  auto content = std::make_shared<UNMutableNotificationContent>();
  const Value& alert = aps["alert"];
  if (alert.isString()) {
    content->setBody(alert.string());
  } else if (alert.isDictionary()) {
    if (alert["title"].isString()) content->setTitle(alert["title"].string());
    if (alert["subtitle"].isString()) content->setSubtitle(alert["subtitle"].string());
    if (alert["body"].isString()) content->setBody(alert["body"].string());
  }
  // A boolean is refused even where it counts as a number, so `true` never becomes a badge.
  if (aps["badge"].isNumber() && !aps["badge"].isBoolean()) {
    content->setBadge(aps["badge"].int64Value());
  }
  content->setSound(soundFrom(aps["sound"]));
  if (aps["category"].isString()) content->setCategoryIdentifier(aps["category"].string());
  if (aps["thread-id"].isString()) content->setThreadIdentifier(aps["thread-id"].string());
  if (aps["target-content-id"].isString()) {
    content->setTargetContentIdentifier(aps["target-content-id"].string());
  }
  if (auto level = levelFrom(aps["interruption-level"])) content->setInterruptionLevel(*level);
  // The user info holds the whole payload, "aps" included.
  content->setUserInfo(payload);
  return content;
}

bool pushPayloadIsMutable(const Value& payload) {
  const Value& flag = payload["aps"]["mutable-content"];
  // Only a number equal to 1 counts; 2, "1" or a missing flag do not.
  return flag.isNumber() && flag.doubleValue() == 1;
}

bool pushPayloadIsSilent(const Value& payload) {
  const Value& aps = payload["aps"];
  const Value& available = aps["content-available"];
  if (!available.isNumber() || available.doubleValue() != 1) return false;
  // Silence needs the three keys absent: an alert of the wrong type, though ignored for content,
  // still makes the push shown.
  return aps["alert"].isNil() && aps["badge"].isNil() && aps["sound"].isNil();
}

}  // namespace platform::device
