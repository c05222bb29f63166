// UNNotificationContent: what a notification shows and carries; and
// UNMutableNotificationContent, the same with setters, which is what callers
// build.
//
// A mutable copy (mutableCopy()) is an independent copy of the same kind:
// changing it never changes the original, and a content updated from a
// send-message intent stays one. A request keeps its own immutable copy of
// the content it was made with.
//
// Defaults follow the platform: empty strings, an empty user-info dictionary,
// no badge, no sound, no attachments, the active interruption level.
//
// Threads: a content is a plain value: build it on one thread; once shared as
// const (in a request) it is only read, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_attachment.h"
#include "platform/usernotifications/notification_sound.h"

namespace platform {

enum class UNNotificationInterruptionLevel : int {
  Passive = 0,
  Active = 1,
  TimeSensitive = 2,
  Critical = 3,
};

class UNNotificationContent;
class UNMutableNotificationContent;
using UNNotificationContentPtr = std::shared_ptr<const UNNotificationContent>;
using UNMutableNotificationContentPtr = std::shared_ptr<UNMutableNotificationContent>;

class UNNotificationContent {
 public:
  UNNotificationContent() = default;
  virtual ~UNNotificationContent() = default;

  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  const std::string& body() const { return body_; }
  // Always a dictionary.
  const Value& userInfo() const { return userInfo_; }
  const std::optional<std::int64_t>& badge() const { return badge_; }
  const std::string& categoryIdentifier() const { return categoryIdentifier_; }
  const std::string& launchImageName() const { return launchImageName_; }
  UNNotificationInterruptionLevel interruptionLevel() const { return interruptionLevel_; }
  // nullptr: silent.
  const UNNotificationSoundPtr& sound() const { return sound_; }
  const std::string& threadIdentifier() const { return threadIdentifier_; }
  const std::optional<std::string>& targetContentIdentifier() const {
    return targetContentIdentifier_;
  }
  const std::vector<UNNotificationAttachmentPtr>& attachments() const { return attachments_; }

  virtual UNMutableNotificationContentPtr mutableCopy() const;

 protected:
  std::string title_;
  std::string subtitle_;
  std::string body_;
  Value userInfo_ = Value::dict();
  std::optional<std::int64_t> badge_;
  std::string categoryIdentifier_;
  std::string launchImageName_;
  UNNotificationInterruptionLevel interruptionLevel_ = UNNotificationInterruptionLevel::Active;
  UNNotificationSoundPtr sound_;
  std::string threadIdentifier_;
  std::optional<std::string> targetContentIdentifier_;
  std::vector<UNNotificationAttachmentPtr> attachments_;
};

class UNMutableNotificationContent : public UNNotificationContent {
 public:
  UNMutableNotificationContent() = default;
  explicit UNMutableNotificationContent(const UNNotificationContent& other)
      : UNNotificationContent(other) {}

  void setTitle(std::string title) { title_ = std::move(title); }
  void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
  void setBody(std::string body) { body_ = std::move(body); }
  // A value that is not a dictionary becomes the empty dictionary.
  void setUserInfo(Value userInfo);
  void setBadge(std::optional<std::int64_t> badge) { badge_ = badge; }
  void setCategoryIdentifier(std::string identifier) {
    categoryIdentifier_ = std::move(identifier);
  }
  void setLaunchImageName(std::string name) { launchImageName_ = std::move(name); }
  void setInterruptionLevel(UNNotificationInterruptionLevel level) { interruptionLevel_ = level; }
  void setSound(UNNotificationSoundPtr sound) { sound_ = std::move(sound); }
  void setThreadIdentifier(std::string identifier) { threadIdentifier_ = std::move(identifier); }
  void setTargetContentIdentifier(std::optional<std::string> identifier) {
    targetContentIdentifier_ = std::move(identifier);
  }
  // Null entries are dropped.
  void setAttachments(std::vector<UNNotificationAttachmentPtr> attachments);
};

}  // namespace platform
