// The script runtime's factory and its delegate: how a host starts a script
// application.
//
// The host makes a delegate (a subclass of DefaultReactNativeFactoryDelegate),
// a factory with it, and gives the delegate a dependency provider. The start
// operation then asks the delegate where the script is
// (sourceURLForBridge(), whose default sends bundleURL() to the delegate
// itself, so a subclass that overrides only bundleURL() is asked there),
// evaluates the script in the process's script context, runs the application
// that the script registered under the given name with the launch options as
// its initial properties, and presents it in the window (the window gets a root
// view and becomes key and visible).
//
// Every failure on the way (no URL, an unreadable file, a script exception, no
// application of that name) is logged and ends the running of the script; the
// window is presented all the same (where the real runtime would show its
// error screen) and the process goes on.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/uikit/runtime_class.h"
#include "platform/uikit/window.h"

namespace platform::runtime {

// The runtime object that asks for the script's URL; nothing of it is public.
class Bridge;

// The generated list of native modules and views the application links in.
class AppDependencyProvider {
 public:
  AppDependencyProvider();
  // The names of the registered native modules, in registration order.
  const std::vector<std::string>& moduleNames() const { return moduleNames_; }

 private:
  std::vector<std::string> moduleNames_;
};

class DefaultReactNativeFactoryDelegate : public RuntimeObject {
 public:
  DefaultReactNativeFactoryDelegate() = default;
  ~DefaultReactNativeFactoryDelegate() override = default;

  // Where the script is; none in the base.
  virtual std::optional<Url> bundleURL() const;
  // Asked by the start operation; sends bundleURL() to this object.
  virtual std::optional<Url> sourceURLForBridge(const Bridge* bridge) const;

  std::shared_ptr<AppDependencyProvider> dependencyProvider() const { return dependencyProvider_; }
  void setDependencyProvider(std::shared_ptr<AppDependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

 private:
  std::shared_ptr<AppDependencyProvider> dependencyProvider_;
};

// What the start operation puts in the window: the script application's root,
// with what it was started with and whether it is running.
class RootViewController : public UIResponder {
 public:
  RootViewController(std::string moduleName, Value initialProperties, bool running)
      : moduleName_(std::move(moduleName)),
        initialProperties_(std::move(initialProperties)),
        running_(running) {}

  const std::string& moduleName() const { return moduleName_; }
  const Value& initialProperties() const { return initialProperties_; }
  // False when the start failed on the way (see the log).
  bool isRunning() const { return running_; }

 private:
  std::string moduleName_;
  Value initialProperties_;
  bool running_;
};

class ReactNativeFactory : public RuntimeObject {
 public:
  explicit ReactNativeFactory(std::shared_ptr<DefaultReactNativeFactoryDelegate> delegate);

  const std::shared_ptr<DefaultReactNativeFactoryDelegate>& delegate() const { return delegate_; }

  // `launchOptions`: a dictionary (keys of any kind, given to the script as
  // strings) or nil (the application gets {}).
  void startReactNativeWithModuleName(const std::string& moduleName,
                                      const std::shared_ptr<UIWindow>& window,
                                      const Value& launchOptions);

 private:
  std::shared_ptr<DefaultReactNativeFactoryDelegate> delegate_;
};

}  // namespace platform::runtime
