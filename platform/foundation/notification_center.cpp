/*
 * Delivers named notifications to observer callbacks. Registrations live in a list under `mutex_`;
 * a post copies the matching ones under the lock and calls them after releasing it, so an observer
 * may add, remove or post from its callback without deadlocking. Removal erases the registration
 * and sets its `removed` flag, which a post that already copied it checks before each call.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Registration {
  std::uint64_t id;
  std::string name;
  Observer observer;
  // Set under the centre's lock, read by a post that copied the list earlier.
  std::atomic<bool> removed{false};
};

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  // One shared instance, created on first use.
  static const auto center = std::make_shared<NotificationCenter>();
  return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard lock(mutex_);
  auto registration = std::make_shared<Registration>();
  // Each registration takes a fresh id from nextId_, so a stale token cannot match a later
  // registration.
  registration->id = nextId_++;
  registration->name = std::move(name);
  registration->observer = std::move(observer);
  registrations_.push_back(registration);
  return ObserverToken(registration->id);
}

void NotificationCenter::removeObserver(ObserverToken token) {
  if (!token) return;
  std::shared_ptr<Registration> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r->id == token.id_; });
    // An unknown or already-removed token is ignored, so removing twice does nothing.
    if (it == registrations_.end()) return;
    removed = *it;
    removed->removed = true;
    registrations_.erase(it);
  }
  // `removed` is released here, outside the lock: the observer's captures may
  // do anything in their destructors, including calling the centre.
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object,
                              Value userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->name == notification.name) matching.push_back(r);
    }
  }
  for (const auto& r : matching) {
    // Observers run in registration order; one added during this post is not in the copy and is
    // not called, and one removed before its turn is skipped.
    if (!r->removed) r->observer(notification);
  }
}

}  // namespace platform
