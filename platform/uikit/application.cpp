/*
 * Implements the shared application object: the badge number is kept in memory until a store with
 * both functions is set, the delegate is held under the mutex, and a registration hands its token
 * to the delegate later, on the main queue. Store functions and the provider are copied out under
 * the lock and called after it is released, so a callback that calls back into the application
 * does not block on the non-recursive mutex.
 */
#include "platform/uikit/application.h"

#include "platform/dispatch/queue.h"
#include "platform/uikit/application_delegate.h"

namespace platform {
namespace {

// Used when no provider is set; it builds the same 32 bytes on every call, so every such
// registration hears one token.
Bytes fallbackDeviceToken() {
  Bytes token(32);
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xC0 + i);
  return token;
}

}  // namespace

const char* toString(UIApplicationState state) {
  switch (state) {
    case UIApplicationState::Active:
      return "active";
    case UIApplicationState::Inactive:
      return "inactive";
    case UIApplicationState::Background:
      return "background";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "unknown";
}

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  // A function-local static is made once, on the first call, even with threads racing; every
  // caller then shares it for the rest of the process.
  static const auto application = std::make_shared<UIApplication>(Passkey{});
  return application;
}

std::int64_t UIApplication::applicationIconBadgeNumber() const {
  std::function<std::int64_t()> get;
  {
    std::lock_guard lock(mutex_);
    // A store with only one of its two functions counts as none, so the in-memory number answers.
    if (!badgeStore_.get || !badgeStore_.set) return badge_;
    get = badgeStore_.get;
  }
  // Called outside the lock so that the store may call back into the application.
  return get();
}

ErrorPtr UIApplication::setApplicationIconBadgeNumber(std::int64_t number) {
  std::function<ErrorPtr(std::int64_t)> set;
  {
    std::lock_guard lock(mutex_);
    if (!badgeStore_.get || !badgeStore_.set) {
      badge_ = number;
      return nullptr;
    }
    set = badgeStore_.set;
  }
  // The store's error is returned as it is; badge_ is not touched in either case.
  return set(number);
}

void UIApplication::setBadgeStore(BadgeStore store) {
  std::lock_guard lock(mutex_);
  badgeStore_ = std::move(store);
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
  std::shared_ptr<UIApplicationDelegate> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(delegate_, std::move(delegate));
  }
  // `previous` goes away here, outside the lock.
}

void UIApplication::registerForRemoteNotifications() {
  DeviceTokenProvider provider;
  {
    std::lock_guard lock(mutex_);
    provider = tokenProvider_;
  }
  // Set before the token arrives, so isRegisteredForRemoteNotifications answers true as soon as
  // this returns, before the delegate hears anything.
  registered_.store(true);
  // The real system answers after a round trip to its push service, never
  // within the call; the main queue gives the same shape.
  dispatch::async(dispatch::mainQueue(), [provider = std::move(provider)] {
    auto application = sharedApplication();
    // The provider was copied at registration, so a later setDeviceTokenProvider does not change
    // the token of a registration already pending.
    Bytes token = provider ? provider() : fallbackDeviceToken();
    // The delegate is looked up when the block runs, so one set after the registration still gets
    // the token.
    if (auto delegate = application->delegate()) {
      delegate->didRegisterForRemoteNotificationsWithDeviceToken(*application, token);
    }
  });
}

void UIApplication::setDeviceTokenProvider(DeviceTokenProvider provider) {
  std::lock_guard lock(mutex_);
  tokenProvider_ = std::move(provider);
}

}  // namespace platform
