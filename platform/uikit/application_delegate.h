// UIApplicationDelegate: what the application tells the object that the
// program hands to UIApplicationMain, and the keys of its launch options.
//
// Every method has a default body, so a delegate overrides only what it
// needs; the class itself is never instantiated on its own.
//
// Threads: the application calls every method on the main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/uikit/responder.h"

namespace platform {

class UIApplication;
class UIWindow;

// The launch options are a dictionary keyed by these names (strings), with
// values of any kind; a launch without options passes nil.
using UIApplicationLaunchOptionsKey = std::string;
// The payload of the remote notification whose tap launched the application.
inline constexpr const char* kLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
// The URL the application was opened with.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

// The application notifications beside the two that notification_center.h
// names (did finish launching, did become active).
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";

class UIApplicationDelegate : public UIResponder {
 public:
  ~UIApplicationDelegate() override = default;

  // application:didFinishLaunchingWithOptions:. `launchOptions` is a
  // dictionary or nil. The answer is kept by the platform but changes nothing
  // here, as on the real system for an ordinary launch.
  virtual bool didFinishLaunchingWithOptions(UIApplication& application,
                                             const Value& launchOptions);
  // application:didRegisterForRemoteNotificationsWithDeviceToken:.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                                const Bytes& deviceToken);

  virtual void applicationDidBecomeActive(UIApplication& application);
  virtual void applicationWillResignActive(UIApplication& application);
  virtual void applicationDidEnterBackground(UIApplication& application);
  virtual void applicationWillEnterForeground(UIApplication& application);
  virtual void applicationWillTerminate(UIApplication& application);

  // The window property; a delegate without a window answers none.
  virtual std::shared_ptr<UIWindow> window() const;
  virtual void setWindow(std::shared_ptr<UIWindow> window);

 protected:
  UIApplicationDelegate() = default;
};

}  // namespace platform
