/*
 * Starts a script application. It asks the delegate for a file URL, evaluates that file in the
 * shared ScriptRuntime and runs the named application. It then gives the window a
 * RootViewController that records whether that run got going. Each failed step is logged and stops
 * the run, but the window is still presented.
 */
#include "platform/runtime/react_native_factory.h"

#include "platform/foundation/log.h"
#include "platform/runtime/native_module.h"
#include "platform/runtime/script_runtime.h"

namespace platform::runtime {

// Nothing in it: the delegate is handed one and may ignore it.
class Bridge {};

AppDependencyProvider::AppDependencyProvider()
    : moduleNames_(ModuleRegistry::shared().moduleNames()) {}

std::optional<Url> DefaultReactNativeFactoryDelegate::bundleURL() const { return std::nullopt; }

std::optional<Url> DefaultReactNativeFactoryDelegate::sourceURLForBridge(const Bridge*) const {
  return bundleURL();
}

ReactNativeFactory::ReactNativeFactory(std::shared_ptr<DefaultReactNativeFactoryDelegate> delegate)
    : delegate_(std::move(delegate)) {}

namespace {

// Evaluates the script and runs the application; false on the first failure
// (logged).
bool runScriptApplication(const DefaultReactNativeFactoryDelegate* delegate,
                          const std::string& moduleName, const Value& initialProperties) {
  const Bridge bridge;
  // A null delegate counts as having no URL.
  const std::optional<Url> url = delegate ? delegate->sourceURLForBridge(&bridge) : std::nullopt;
  if (!url) {
    log("ReactNativeFactory: no script URL for \"%@\"; nothing to run", moduleName);
    return false;
  }
  // A URL that is not a file URL is refused rather than fetched, so only a local path reaches
  // evaluateFile.
  if (!url->isFileURL()) {
    log("ReactNativeFactory: cannot load the script from %@: only file URLs are read",
        url->absoluteString());
    return false;
  }
  ScriptRuntime& runtime = ScriptRuntime::shared();
  if (!runtime.evaluateFile(url->filePath())) {
    log("ReactNativeFactory: the script %@ did not load; \"%@\" does not run",
        url->absoluteString(), moduleName);
    return false;
  }
  if (!runtime.hasApplication(moduleName)) {
    log("ReactNativeFactory: the script registered no application \"%@\"", moduleName);
    return false;
  }
  return runtime.runApplication(moduleName, initialProperties);
}

}  // namespace

void ReactNativeFactory::startReactNativeWithModuleName(const std::string& moduleName,
                                                        const std::shared_ptr<UIWindow>& window,
                                                        const Value& launchOptions) {
  // Anything but a dictionary, nil included, becomes an empty dictionary, so the application is
  // always given a dictionary of properties.
  const Value initialProperties = launchOptions.isDictionary() ? launchOptions : Value::dict();
  // The script runs before the window is checked, so a null window still starts the application
  // but shows nothing.
  const bool running = runScriptApplication(delegate_.get(), moduleName, initialProperties);
  if (!window) {
    log("ReactNativeFactory: no window to show \"%@\" in", moduleName);
    return;
  }
  window->setRootViewController(
      std::make_shared<RootViewController>(moduleName, initialProperties, running));
  window->makeKeyAndVisible();
}

}  // namespace platform::runtime
