// AppDelegate: the application delegate of Calmtidebell. When launching has
// finished it starts the script application "Calmtidebell" in a new window,
// configures the cloud services, puts the audio session into playback and
// registers for remote notifications, then answers YES whatever happened on
// the way. It calls nothing of the notification module, which installs itself.
//
// The window, the factory delegate and the factory are made at launch and kept
// for the life of the process. The device token that the registration brings
// is dropped: never stored, logged or passed on.
//
// Threads: main thread, as the application calls it. The host starts no
// threads, queues or timers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/react_native_delegate.h"
#include "platform/runtime/react_native_factory.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/window.h"

class AppDelegate : public platform::UIApplicationDelegate {
 public:
  // The runtime name the entry point hands to UIApplicationMain.
  static constexpr const char* kRuntimeClassName = "Calmtidebell.AppDelegate";
  static constexpr const char* kScriptApplicationName = "Calmtidebell";

  // The launch options as the platform types them: entries keyed by
  // LaunchOptionsKey, in the order given.
  using LaunchOptions =
      std::vector<std::pair<platform::UIApplicationLaunchOptionsKey, platform::Value>>;

  AppDelegate() = default;

  std::shared_ptr<platform::UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::UIWindow> window) override {
    window_ = std::move(window);
  }
  std::shared_ptr<ReactNativeDelegate> reactNativeDelegate() const { return reactNativeDelegate_; }
  void setReactNativeDelegate(std::shared_ptr<ReactNativeDelegate> delegate) {
    reactNativeDelegate_ = std::move(delegate);
  }
  std::shared_ptr<platform::runtime::ReactNativeFactory> reactNativeFactory() const {
    return reactNativeFactory_;
  }
  void setReactNativeFactory(std::shared_ptr<platform::runtime::ReactNativeFactory> factory) {
    reactNativeFactory_ = std::move(factory);
  }

  bool didFinishLaunchingWithOptions(platform::UIApplication& application,
                                     const platform::Value& launchOptions) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication& application,
                                                        const platform::Bytes& deviceToken) override;

  // The platform's dictionary taken as LaunchOptionsKey entries; none for
  // nil. Entries whose key is not a string have no LaunchOptionsKey form and
  // are left out.
  static std::optional<LaunchOptions> bridgeLaunchOptions(const platform::Value& launchOptions);
  // The same entries as a dictionary keyed by any value, for the runtime;
  // nil for none.
  static platform::Value anyHashableLaunchOptions(const std::optional<LaunchOptions>& options);

 private:
  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<ReactNativeDelegate> reactNativeDelegate_;
  std::shared_ptr<platform::runtime::ReactNativeFactory> reactNativeFactory_;
};
