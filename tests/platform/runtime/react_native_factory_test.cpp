/*
 * Tests that ReactNativeFactory starts a registered script application in a new window, passing
 * the launch options to it as its properties. It also checks that each failure on the way is
 * logged exactly once while the window still becomes key, with a root view controller that is not
 * running. Every test goes through start(), which builds a factory around a BundleDelegate holding
 * the bundle URL and starts it into a fresh window. The last test checks that the default delegate
 * has no URL and no dependency provider until one is set.
 */
#include "platform/runtime/react_native_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::LogCapture;
using platform::Url;
using platform::Value;
using platform::runtime::AppDependencyProvider;
using platform::runtime::DefaultReactNativeFactoryDelegate;
using platform::runtime::ReactNativeFactory;
using platform::runtime::RootViewController;

// Overrides only bundleURL(): the base's sourceURLForBridge() must find it.
class BundleDelegate : public DefaultReactNativeFactoryDelegate {
 public:
  explicit BundleDelegate(std::optional<Url> url) : url_(std::move(url)) {}
  std::optional<Url> bundleURL() const override { return url_; }

 private:
  // An empty optional means no bundle URL at all, which the factory reports as "no script URL".
  std::optional<Url> url_;
};

// Keeps the window the factory started into. root() is null when the window has no root view
// controller or it is not a RootViewController, so tests assert it before using it.
struct Started {
  std::shared_ptr<platform::UIWindow> window = std::make_shared<platform::UIWindow>();
  std::shared_ptr<RootViewController> root() const {
    return std::dynamic_pointer_cast<RootViewController>(window->rootViewController());
  }
};

// The factory is destroyed when start returns, so the checks see only what it left in the returned
// window. launchOptions defaults to an empty Value.
Started start(std::optional<Url> url, const std::string& name, const Value& launchOptions = {}) {
  ReactNativeFactory factory(std::make_shared<BundleDelegate>(std::move(url)));
  Started started;
  factory.startReactNativeWithModuleName(name, started.window, launchOptions);
  return started;
}

TEST(ReactNativeFactory, RunsTheRegisteredApplicationWithTheLaunchOptionsAndShowsIt) {
  TempDevice device;
  // The factory function pushes 'factory' and returns the component, which pushes the properties
  // it receives. The expected array therefore holds the factory entry first, then the options.
  const auto bundle = device.writeFile("Calmtidebell.app/main.jsbundle", R"(
    globalThis.launched = [];
    AppRegistry.registerComponent('Calmtidebell', () => {
      launched.push('factory');
      return (props) => launched.push(props);
    });
  )");
  platform::Dictionary options;
  options.set(Value("UIApplicationLaunchOptionsURLKey"), Value("calm://open"));
  // A non-string key crosses as its string form. JSON.stringify lists integer-like keys first, so
  // "3" comes before the URL key even though it was set second.
  options.set(Value(3), Value(true));
  const Started started = start(Url::fileURL(bundle), "Calmtidebell", Value(options));

  EXPECT_EQ(evaluate("JSON.stringify(launched)"),
            Value(R"(["factory",{"3":true,"UIApplicationLaunchOptionsURLKey":"calm://open"}])"));
  // Even on success, the window must be shown and made key.
  EXPECT_TRUE(started.window->isKeyWindow());
  EXPECT_FALSE(started.window->isHidden());
  ASSERT_TRUE(started.root());
  EXPECT_TRUE(started.root()->isRunning());
  EXPECT_EQ(started.root()->moduleName(), "Calmtidebell");
}

TEST(ReactNativeFactory, EachFailureIsLoggedAndTheWindowIsShownAllTheSame) {
  TempDevice device;
  const auto throwing =
      device.writeFile("app/throws.jsbundle", "var ok = 1;\nthrow new Error('boom');\n");
  const auto other = device.writeFile("app/other.jsbundle",
                                      "AppRegistry.registerComponent('Other', () => () => {});");
  // Writing a file inside app/dir.jsbundle makes that path a directory, so reading it as a script
  // fails.
  device.writeFile("app/dir.jsbundle/inner", "");
  // A name no test registers: the process keeps every registration.
  const std::string name = "Unstarted";
  struct Case {
    const char* what;
    std::optional<Url> url;
    std::string expected;
  };
  // The directory case matches only the start of the message. Every other case matches its full
  // reason.
  const Case cases[] = {
      {"no URL", std::nullopt,
       "ReactNativeFactory: no script URL for \"" + name + "\"; nothing to run"},
      {"missing file", Url::fileURL(device.path("app/missing.jsbundle")),
       "ScriptRuntime: cannot read the script " + device.path("app/missing.jsbundle").string()},
      {"a directory", Url::fileURL(device.path("app/dir.jsbundle")),
       "ScriptRuntime: cannot read the script"},
      {"not a file URL", Url::fromString("https://example.invalid/main.jsbundle"),
       "ReactNativeFactory: cannot load the script from https://example.invalid/main.jsbundle"},
      {"exception", Url::fileURL(throwing),
       "ScriptRuntime: uncaught exception at " + throwing.string() + ":2: Error: boom"},
      {"unknown application", Url::fileURL(other),
       "ReactNativeFactory: the script registered no application \"" + name + "\""},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 covers only this case's start.
    LogCapture capture;
    const Started started = start(c.url, name);
    EXPECT_EQ(capture.countContaining(c.expected), 1u) << c.what;
    EXPECT_TRUE(started.window->isKeyWindow()) << c.what;
    ASSERT_TRUE(started.root()) << c.what;
    // Every failure leaves the root view controller in place but not running.
    EXPECT_FALSE(started.root()->isRunning()) << c.what;
  }
}

TEST(ReactNativeFactory, TheDefaultDelegateHasNoURLAndTheProviderListsTheModules) {
  DefaultReactNativeFactoryDelegate delegate;
  EXPECT_FALSE(delegate.bundleURL());
  // The default sourceURLForBridge finds no bundle URL either, so it answers nothing.
  EXPECT_FALSE(delegate.sourceURLForBridge(nullptr));
  EXPECT_FALSE(delegate.dependencyProvider());
  delegate.setDependencyProvider(std::make_shared<AppDependencyProvider>());
  const auto& names = delegate.dependencyProvider()->moduleNames();
  // Once a provider is set, its module names must include the test module.
  EXPECT_NE(std::find(names.begin(), names.end(), RuntimeTestModule::kName), names.end());
}

}  // namespace
}  // namespace calm::test
