/*
 * Builds sound values. Each factory fixes the name and the critical flag, then calls the
 * constructor, which keeps a volume only for critical sounds, clamped to 0..1.
 */
#include "platform/usernotifications/notification_sound.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

std::optional<float> clampedVolume(std::optional<float> volume) {
  if (!volume) return std::nullopt;
  if (std::isnan(*volume)) return 0.0f;
  return std::clamp(*volume, 0.0f, 1.0f);
}

}  // namespace

UNNotificationSound::UNNotificationSound(std::optional<std::string> name, bool critical,
                                         std::optional<float> volume)
    : name_(std::move(name)),
      critical_(critical),
      volume_(critical ? clampedVolume(volume) : std::nullopt) {}

UNNotificationSoundPtr UNNotificationSound::defaultSound() {
  return std::make_shared<const UNNotificationSound>(std::nullopt, false, std::nullopt);
}

UNNotificationSoundPtr UNNotificationSound::defaultCriticalSound() {
  return std::make_shared<const UNNotificationSound>(std::nullopt, true, std::nullopt);
}

UNNotificationSoundPtr UNNotificationSound::defaultCriticalSoundWithAudioVolume(float volume) {
  return std::make_shared<const UNNotificationSound>(std::nullopt, true, volume);
}

UNNotificationSoundPtr UNNotificationSound::soundNamed(std::string name) {
  return std::make_shared<const UNNotificationSound>(std::move(name), false, std::nullopt);
}

UNNotificationSoundPtr UNNotificationSound::criticalSoundNamed(std::string name) {
  return std::make_shared<const UNNotificationSound>(std::move(name), true, std::nullopt);
}

UNNotificationSoundPtr UNNotificationSound::criticalSoundNamed(std::string name, float volume) {
  return std::make_shared<const UNNotificationSound>(std::move(name), true, volume);
}

}  // namespace platform
