// RuntimeTestModule: a native module for the runtime's tests, registered at
// load like a real one. It answers every kind of method and keeps what the
// script sent it, so a test can look from both sides. What it kept is
// forgotten before every test.
//
// Threads: main thread, except the kept promise blocks (any).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/event_emitter.h"
#include "platform/runtime/script_runtime.h"

namespace calm::test {

class RuntimeTestModule : public platform::runtime::EventEmitter {
 public:
  static constexpr const char* kName = "RuntimeTestModule";

  std::vector<std::string> supportedEvents() const override { return {"tick", "tock"}; }
  void startObserving() override { ++starts; }
  void stopObserving() override { ++stops; }

  std::shared_ptr<platform::runtime::ModuleBinding> getTurboModule(
      const platform::runtime::ModuleBindingParams& params) override;

  // The instance the script runtime made (making it if no script has yet).
  static std::shared_ptr<RuntimeTestModule> fromRuntime();

  int starts = 0;
  int stops = 0;
  std::vector<platform::Value> recorded;  // what record() received
  // The blocks of the last hold() call.
  platform::runtime::PromiseResolveBlock heldResolve;
  platform::runtime::PromiseRejectBlock heldReject;
};

// Evaluates `expression` and answers its value; fails the test when it throws.
platform::Value evaluate(const std::string& expression);

}  // namespace calm::test
