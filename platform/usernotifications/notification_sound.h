// UNNotificationSound: the sound a notification plays: the system's default
// sound, or a sound file of the application by name; either may be critical
// (played even when the device is muted), with an optional volume.
//
// Threads: an immutable value; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class UNNotificationSound;
using UNNotificationSoundPtr = std::shared_ptr<const UNNotificationSound>;

class UNNotificationSound {
 public:
  static UNNotificationSoundPtr defaultSound();
  static UNNotificationSoundPtr defaultCriticalSound();
  static UNNotificationSoundPtr defaultCriticalSoundWithAudioVolume(float volume);
  static UNNotificationSoundPtr soundNamed(std::string name);
  static UNNotificationSoundPtr criticalSoundNamed(std::string name);
  static UNNotificationSoundPtr criticalSoundNamed(std::string name, float volume);

  // Any combination, as read back from storage. The volume is clamped to 0..1.
  UNNotificationSound(std::optional<std::string> name, bool critical, std::optional<float> volume);

  // No name: the system's default sound.
  bool isDefault() const { return !name_.has_value(); }
  const std::optional<std::string>& name() const { return name_; }
  bool isCritical() const { return critical_; }
  // Only critical sounds carry a volume.
  std::optional<float> volume() const { return volume_; }

  bool operator==(const UNNotificationSound&) const = default;

 private:
  std::optional<std::string> name_;
  bool critical_;
  std::optional<float> volume_;
};

}  // namespace platform
