// ReactNativeDelegate: tells the script runtime where the script bundle lies,
// always the resource "main" of type "jsbundle" in the main bundle. There is
// no other source of the script: no development server is ever asked.
//
// Threads: main thread, as the runtime asks.
#pragma once

#include <optional>

#include "platform/foundation/url.h"
#include "platform/runtime/react_native_factory.h"

class ReactNativeDelegate : public platform::runtime::DefaultReactNativeFactoryDelegate {
 public:
  static constexpr const char* kBundleResourceName = "main";
  static constexpr const char* kBundleResourceType = "jsbundle";

  ReactNativeDelegate() = default;

  // The URL of main.jsbundle in the main bundle; none when it is missing.
  std::optional<platform::Url> bundleURL() const override;
  // Sends bundleURL() to this object, so a subclass that overrides bundleURL()
  // changes this answer too. The bridge is not consulted.
  std::optional<platform::Url> sourceURLForBridge(
      const platform::runtime::Bridge* bridge) const override;
};
