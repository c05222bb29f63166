/*
 * Points the script runtime at the bundled main.jsbundle resource; the bridge variant simply
 * forwards to bundleURL.
 */
#include "app/react_native_delegate.h"

#include "platform/foundation/bundle.h"

std::optional<platform::Url> ReactNativeDelegate::bundleURL() const {
  return platform::Bundle::main().urlForResource(kBundleResourceName, kBundleResourceType);
}

std::optional<platform::Url> ReactNativeDelegate::sourceURLForBridge(
    const platform::runtime::Bridge*) const {
  return bundleURL();
}
