#include "notifications/core/application_object.h"

#include "platform/dispatch/once.h"
#include "platform/uikit/runtime_class.h"

namespace ChimelyCoreUtil {

namespace {

// The process is taken to be the application itself until the core has its
// app-extension test; that test belongs here, in front of the lookup, and
// nowhere else: without an application object nothing else needs to ask.
bool processIsAppExtension() { return false; }

}  // namespace

std::shared_ptr<platform::UIApplication> chimelyUIApplication() {
  static platform::dispatch::OnceFlag lookedUp;
  static std::shared_ptr<platform::UIApplication> application;
  platform::dispatch::once(lookedUp, [] {
    if (processIsAppExtension()) return;
    const platform::RuntimeClassPtr applicationClass = platform::NSClassFromString("UIApplication");
    if (!applicationClass || !applicationClass->respondsToClassSelector("sharedApplication")) {
      return;
    }
    application = std::dynamic_pointer_cast<platform::UIApplication>(
        applicationClass->performClassSelector("sharedApplication"));
  });
  return application;
}

}  // namespace ChimelyCoreUtil
