/*
 * Looks the shared application up by class name once per process, leaving it null inside an app
 * extension or when the class or its selector is missing.
 */
#include "notifications/core/application_object.h"

#include "platform/dispatch/once.h"
#include "platform/foundation/bundle.h"
#include "platform/uikit/runtime_class.h"

namespace ChimelyCoreUtil {

bool isAppExtension() { return platform::isRunningInAppExtension(); }

std::shared_ptr<platform::UIApplication> chimelyUIApplication() {
  static platform::dispatch::OnceFlag lookedUp;
  // Never destroyed: any queue may ask while the process exits.
  static auto* const application = new std::shared_ptr<platform::UIApplication>;
  platform::dispatch::once(lookedUp, [] {
    if (isAppExtension()) return;
    const platform::RuntimeClassPtr applicationClass = platform::NSClassFromString("UIApplication");
    if (!applicationClass || !applicationClass->respondsToClassSelector("sharedApplication")) {
      return;
    }
    *application = std::dynamic_pointer_cast<platform::UIApplication>(
        applicationClass->performClassSelector("sharedApplication"));
  });
  // Hands out a copy of the kept pointer, so callers share ownership of the application.
  return *application;
}

}  // namespace ChimelyCoreUtil
