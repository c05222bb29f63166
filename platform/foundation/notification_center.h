// NotificationCenter: application notifications inside the process, the role
// NSNotificationCenter plays (not the user-notification centre).
//
// post() calls the observers of the name synchronously on the posting thread,
// in the order they were added, without holding the centre's lock: an
// observer may add or remove observers, or post, from inside its call. The
// observers called are those registered when the post began, less any removed
// before their turn came; an observer added during a post first hears the
// next one. An exception thrown by an observer reaches the poster and ends
// that post.
//
// Threads: every method on any thread. removeObserver() does not wait for a
// call already running on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";

struct Notification {
  std::string name;
  // The sender, or null; the centre never looks inside it.
  std::shared_ptr<void> object;
  Value userInfo;
};

// Identifies one registration; a default token identifies none.
class ObserverToken {
 public:
  ObserverToken() = default;
  explicit operator bool() const { return id_ != 0; }
  bool operator==(const ObserverToken&) const = default;

 private:
  friend class NotificationCenter;
  explicit ObserverToken(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  static std::shared_ptr<NotificationCenter> defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes `name` from any sender.
  ObserverToken addObserver(std::string name, Observer observer);
  // Unknown or already removed tokens are ignored.
  void removeObserver(ObserverToken token);

  void post(const std::string& name, std::shared_ptr<void> object = nullptr,
            Value userInfo = Value());
  void post(const Notification& notification);

 private:
  struct Registration;

  std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
