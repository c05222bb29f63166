// JsRunDevice: the simulator's controls as a native module, for the script
// tests that jsrun runs. The harness wraps it as the global `device`.
//
//   advance(duration)               moves the clock ("2d", "90m", or seconds)
//                                   and resolves once what fell due is decided
//   setPermission(answer)           granted | denied | provisional | error
//   tap(id) / dismiss(id)           what the user does with a delivered one
//   action(id, actionId, text|null) chooses an action, or replies with text
//   push(payload)                   a remote notification; resolves its id
//   state()                         the device as `sim state` prints it
//   activate() / resign() / background()   lifecycle transitions
//   setTimeZone(id)                 the device's Olson time zone
//   print(line), finish(passed, failed)    the harness's own output
//
// Threads: the methods run on the main queue, the module's method queue; the
// device's completions settle the promises from the centre's threads.
#pragma once

#include <functional>
#include <memory>

#include "platform/device/device.h"
#include "platform/runtime/native_module.h"

class JsRunDevice final : public platform::runtime::NativeModule {
 public:
  static constexpr const char* kClassName = "JsRunDevice";
  // Told once the harness has run every test of the file.
  using FinishHandler = std::function<void(int passed, int failed)>;

  static void setFinishHandler(FinishHandler handler);

  std::shared_ptr<platform::runtime::ModuleBinding> getTurboModule(
      const platform::runtime::ModuleBindingParams& params) override;
};
