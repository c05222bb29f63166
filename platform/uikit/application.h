// UIApplication: the one application object of the process, its state, its
// icon badge number and its registration for remote notifications.
//
// The state and the badge belong to the system: the lifecycle transitions
// (application_lifecycle.h) and the simulated device change them; the
// application reads them. The object is made on first use, so code that runs
// before UIApplicationMain (a test, the device, a class looked up by name)
// reaches the same object that UIApplicationMain later launches.
//
// Threads: applicationState(), the badge and the device hooks on any thread;
// delegate(), setDelegate() and registerForRemoteNotifications() on the main
// thread. The delegate hears of its token on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/uikit/responder.h"

namespace platform {

class UIApplicationDelegate;

enum class UIApplicationState {
  Active = 0,
  Inactive = 1,
  Background = 2,
};

const char* toString(UIApplicationState state);

class UIApplication : public UIResponder {
  struct Passkey {};

 public:
  // Where the icon badge number is kept. The device points it at the badge
  // its notification centre keeps, so that the application path and the
  // centre path of setting the badge change one number. `set` answers null
  // once the number is stored, or why it is not, and then the number stays.
  struct BadgeStore {
    std::function<std::int64_t()> get;
    std::function<ErrorPtr(std::int64_t)> set;
  };
  // Answers the device token for a registration.
  using DeviceTokenProvider = std::function<Bytes()>;

  static std::shared_ptr<UIApplication> sharedApplication();

  explicit UIApplication(Passkey) {}
  UIApplication(const UIApplication&) = delete;
  UIApplication& operator=(const UIApplication&) = delete;

  // Inactive until the application first becomes active.
  UIApplicationState applicationState() const { return state_.load(); }
  // For the lifecycle transitions and the device.
  void setApplicationState(UIApplicationState state) { state_.store(state); }

  std::int64_t applicationIconBadgeNumber() const;
  // The phone's setter answers nothing; this one answers the store's error
  // (null once stored), which callers that must not report a badge that was
  // refused read.
  ErrorPtr setApplicationIconBadgeNumber(std::int64_t number);
  // An empty store (either function missing) keeps the number in memory.
  void setBadgeStore(BadgeStore store);

  std::shared_ptr<UIApplicationDelegate> delegate() const;
  // The application keeps its delegate for as long as it has it.
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

  // Asks the system for a device token. The delegate's
  // didRegisterForRemoteNotificationsWithDeviceToken follows on the main
  // queue, with the delegate the application has at that time.
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return registered_.load(); }
  // The device's answer; without one every registration gets the same
  // 32-byte token.
  void setDeviceTokenProvider(DeviceTokenProvider provider);

 private:
  std::atomic<UIApplicationState> state_{UIApplicationState::Inactive};
  std::atomic<bool> registered_{false};

  mutable std::mutex mutex_;
  std::int64_t badge_ = 0;
  BadgeStore badgeStore_;
  DeviceTokenProvider tokenProvider_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
};

}  // namespace platform
