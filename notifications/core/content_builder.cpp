/*
 * Turns the script notification dictionary into mutable system content. Title, subtitle and body
 * come from the top level, and the options come from "ios". The user info carries the script
 * dictionaries themselves, and notificationSoundFromIos() picks the sound. The sound follows one
 * of two rule sets, chosen by whether "critical" is a number. Attachments come from the attachment
 * converter unless the notification is marked remote.
 */
#include "notifications/core/content_builder.h"

#include <optional>
#include <string>

#include "notifications/core/attachments.h"

namespace ChimelyCore {

namespace {

constexpr const char* kDefaultSoundName = "default";

// The string under `key`, when there is one.
std::optional<std::string> stringFor(const Value& dictionary, const char* key) {
  const Value& value = dictionary[key];
  if (!value.isString()) return std::nullopt;
  return value.string();
}

std::optional<platform::UNNotificationInterruptionLevel> interruptionLevelFor(
    const std::string& name) {
  using Level = platform::UNNotificationInterruptionLevel;
  if (name == "passive") return Level::Passive;
  if (name == "active") return Level::Active;
  if (name == "timeSensitive") return Level::TimeSensitive;
  if (name == "critical") return Level::Critical;
  return std::nullopt;
}

// With "critical" present, even as false, there is always a sound. For example, {"critical":
// false} without "sound" gives the default sound, where the plain rules would give none.
// {"critical": true, "sound": "alarm.caf", "criticalVolume": 0.5} gives
// criticalSoundNamed("alarm.caf", 0.5).
platform::UNNotificationSoundPtr criticalRulesSound(const Value& ios) {
  using platform::UNNotificationSound;
  const bool critical = ios["critical"].boolValue();
  const std::string name = stringFor(ios, "sound").value_or(kDefaultSoundName);
  const Value& volume = ios["criticalVolume"];
  // A volume that is not a number selects the variants without a volume.
  const bool hasVolume = volume.isNumber();
  const float level = static_cast<float>(volume.doubleValue());
  if (name == kDefaultSoundName) {
    if (!critical) return UNNotificationSound::defaultSound();
    return hasVolume ? UNNotificationSound::defaultCriticalSoundWithAudioVolume(level)
                     : UNNotificationSound::defaultCriticalSound();
  }
  if (!critical) return UNNotificationSound::soundNamed(name);
  return hasVolume ? UNNotificationSound::criticalSoundNamed(name, level)
                   : UNNotificationSound::criticalSoundNamed(name);
}

platform::UNNotificationSoundPtr plainRulesSound(const Value& ios) {
  const std::optional<std::string> name = stringFor(ios, "sound");
  if (!name) return nullptr;
  if (*name == kDefaultSoundName) return platform::UNNotificationSound::defaultSound();
  return platform::UNNotificationSound::soundNamed(*name);
}

}  // namespace

platform::UNNotificationSoundPtr notificationSoundFromIos(const Value& ios) {
  // Null, like any value that is not a boolean or number, leaves "critical"
  // out and the plain rules apply.
  if (ios["critical"].isNumber()) return criticalRulesSound(ios);
  return plainRulesSound(ios);
}

platform::UNMutableNotificationContentPtr buildNotificationContent(const Value& notification,
                                                                   const Value& withTrigger) {
  const Value& ios = notification["ios"];
  auto content = std::make_shared<platform::UNMutableNotificationContent>();

  if (auto title = stringFor(notification, "title")) content->setTitle(*title);
  if (auto subtitle = stringFor(notification, "subtitle")) content->setSubtitle(*subtitle);
  if (auto body = stringFor(notification, "body")) content->setBody(*body);

  const Value& data = notification["data"];
  // "data" is the base and the module keys are set after it, so those keys win over same-named
  // keys in "data".
  Value userInfo = data.isDictionary() ? data : Value::dict();
  userInfo.set(kNotificationUserInfoKey, notification);
  if (withTrigger) userInfo.set(kTriggerUserInfoKey, withTrigger);
  content->setUserInfo(std::move(userInfo));

  // Only a number sets the badge; 0 is set like any other count.
  if (const Value& badge = ios["badgeCount"]; badge.isNumber()) {
    content->setBadge(badge.int64Value());
  }
  // stringFor() leaves out null along with every other non-string.
  if (auto category = stringFor(ios, "categoryId")) content->setCategoryIdentifier(*category);
  if (auto launchImage = stringFor(ios, "launchImageName")) {
    content->setLaunchImageName(*launchImage);
  }
  // A name outside the four known levels leaves the interruption level unset instead of failing.
  if (auto levelName = stringFor(ios, "interruptionLevel")) {
    if (auto level = interruptionLevelFor(*levelName)) content->setInterruptionLevel(*level);
  }
  if (platform::UNNotificationSoundPtr sound = notificationSoundFromIos(ios)) {
    content->setSound(std::move(sound));
  }
  if (auto thread = stringFor(ios, "threadId")) content->setThreadIdentifier(*thread);
  if (auto target = stringFor(ios, "targetContentId")) {
    content->setTargetContentIdentifier(*target);
  }

  const Value& attachments = ios["attachments"];
  // A notification whose "remote" is true gets no attachments from here, even with an
  // "attachments" array.
  if (attachments.isArray() && !notification["remote"].boolValue()) {
    content->setAttachments(
        ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(attachments));
  }
  return content;
}

}  // namespace ChimelyCore
