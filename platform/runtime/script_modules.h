// The native-module side of the script context: module objects made at their
// first lookup and script calls into their method tables. Internal to
// platform/runtime; ScriptRuntime owns the one ModuleHost.
//
// A call checks and converts its arguments before the method runs, refusing
// a wrong count, a number parameter given something else, or an argument
// without a Value form with a TypeError that names the module, the method and
// the argument. All the arguments of one call share one conversion budget
// (script_values.h). A promise method gets resolve and
// reject blocks that may be called on any thread, any number of times: the
// first call wins and settles the promise on the main thread (at once when it
// is made there, else through the main queue); every later call is ignored.
//
// Threads: main thread only, except the resolve and reject blocks (any).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/native_module.h"
#include "platform/runtime/script_values.h"

namespace platform::runtime {

class ModuleHost {
 public:
  // Made with the context, before any script runs: the value reader keeps
  // the built-ins it relies on from then.
  explicit ModuleHost(JSGlobalContextRef ctx) : ctx_(ctx), reader_(ctx) {}

  // Script values of this context into Values.
  const script::ValueReader& reader() const { return reader_; }

  // The instance of the module registered under `name`, made on first use;
  // null when there is none or it cannot be made (logged).
  NativeModulePtr instance(const std::string& name);
  // The module's description for the prelude, {id, methods: [names]}, or
  // null when there is no such module.
  JSValueRef describe(const std::string& name);
  // Runs method `methodIndex` of loaded module `moduleId` with the script
  // array `arguments`. Sets *exception and answers undefined when refused.
  JSValueRef call(double moduleId, double methodIndex, JSValueRef arguments, JSValueRef* exception);

 private:
  struct Loaded {
    std::string name;
    NativeModulePtr instance;
    std::shared_ptr<ModuleBinding> binding;
  };
  // Index into loaded_, or -1.
  int load(const std::string& name);

  JSGlobalContextRef ctx_;
  script::ValueReader reader_;
  std::deque<Loaded> loaded_;  // A deque: a call in progress keeps its references.
  std::map<std::string, int> byName_;
};

// A script TypeError with `message`.
JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message);

}  // namespace platform::runtime
