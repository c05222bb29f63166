// Native modules: C++ classes that the script layer reaches by name.
//
// A module class registers itself when it is loaded (a static
// ModuleRegistration in its own translation unit, in a library that is linked
// whole). Scripts find it under its module name: the one given at registration,
// or the class name when that is empty. The registry makes no instance to ask
// for the name, since registration runs before main and a module's
// constructor may reach for singletons that are not ready then; an instance
// that later reports a different non-empty moduleName() is logged. The
// runtime makes the one instance of a module the first time a script looks it
// up (NativeModules.<name>, TurboModuleRegistry.get), on the main thread, and
// keeps it for the life of the script context (the process).
//
// Script calls reach the module through its typed interface: a table of
// methods (name, argument count, result kind, the kinds of its parameters)
// that the module builds when the runtime asks for it. The runtime converts
// the script arguments into Values (script_values.h) and refuses, with a
// TypeError that names the method and the argument and before the method
// runs: a call with the wrong number of arguments, a number parameter given
// anything but a script number (null and undefined included), and an
// argument that has no Value form or would take the call past its budget.
// Any other parameter takes what comes: a missing dictionary, array or
// string arrives as null. It then runs the method on the module's method
// queue (the main queue here: the only one the runtime offers).
//
// Promise methods get a resolve and a reject callback. They may be called from
// any thread, any number of times: the first call settles the promise, on the
// main thread (the call posts there), and every later call of either is
// ignored.
//
// Threads: registration on any thread (normally before main runs); lookup,
// creation and method calls on the main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::runtime {

// Settles a promise with a value (nil and null both reach the script as null).
using PromiseResolveBlock = std::function<void(const Value& result)>;
// Rejects a promise. The script sees an Error whose message is `message` and
// whose `code` is `code`; an attached error adds its `domain`, its code as
// `nativeCode` and its user info as `userInfo`.
using PromiseRejectBlock =
    std::function<void(const std::string& code, const std::string& message, ErrorPtr error)>;

// What the runtime checks of one argument before the call.
enum class ParameterKind {
  Any,     // any value with a Value form
  Number,  // a script number (NaN and the infinities too); arrives as a real
};

enum class MethodKind {
  Promise,  // returns a promise; the method gets resolve and reject
  Void,     // returns undefined; resolve and reject are empty
  Sync,     // returns the Value the method answers, at once
};

class NativeModule;

// What the runtime hands a module when it asks for its typed interface.
struct ModuleBindingParams {
  std::string moduleName;
  std::weak_ptr<NativeModule> instance;
};

// The typed interface of one module: its script methods.
class ModuleBinding {
 public:
  // Runs one script call. `arguments` holds exactly `argumentCount` Values.
  // For a Sync method the answer is the script's result; otherwise it is
  // ignored.
  using Invoke = std::function<Value(const Array& arguments, PromiseResolveBlock resolve,
                                     PromiseRejectBlock reject)>;
  struct Method {
    std::string name;
    std::size_t argumentCount;
    MethodKind kind;
    Invoke invoke;
    // By position; parameters beyond the list are Any.
    std::vector<ParameterKind> parameters = {};
  };

  ModuleBinding(ModuleBindingParams params, std::vector<Method> methods);
  virtual ~ModuleBinding() = default;

  const std::string& moduleName() const { return params_.moduleName; }
  const std::vector<Method>& methods() const { return methods_; }
  // Null when there is no method of that name.
  const Method* method(const std::string& name) const;

 private:
  ModuleBindingParams params_;
  std::vector<Method> methods_;
};

class NativeModule : public std::enable_shared_from_this<NativeModule> {
 public:
  virtual ~NativeModule() = default;

  // The name the module reports; empty means "find me under my class name".
  // It must agree with the name given at registration.
  virtual std::string moduleName() const { return ""; }
  // Whether the module must be made on the main queue. The runtime makes
  // every module there, so this only documents the module's need.
  virtual bool requiresMainQueueSetup() const { return false; }
  // The typed interface, made anew at each request.
  virtual std::shared_ptr<ModuleBinding> getTurboModule(const ModuleBindingParams& params) = 0;

 protected:
  NativeModule() = default;
};

using NativeModulePtr = std::shared_ptr<NativeModule>;

// The modules this process knows, by the name the script layer uses.
class ModuleRegistry {
 public:
  using Factory = std::function<NativeModulePtr()>;
  struct Entry {
    std::string name;       // what scripts look up
    std::string className;  // the class that registered it
    Factory factory;
  };

  static ModuleRegistry& shared();

  // Registers the class `className` whose instances `factory` makes, under
  // `moduleName`, or `className` when that is empty. A second class under a
  // name that is taken is refused and logged.
  bool registerModuleClass(const std::string& className, Factory factory,
                           const std::string& moduleName = "");
  // Null when no module has that name. The entry lives as long as the process.
  const Entry* entry(const std::string& name) const;
  std::vector<std::string> moduleNames() const;

 private:
  ModuleRegistry() = default;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // A deque, so entry() pointers stay valid.
};

// Registers a module class when its translation unit is loaded:
//   static const platform::runtime::ModuleRegistration<ChimelyApiModule>
//       kRegistration("ChimelyApiModule");
// A module whose moduleName() is not empty passes the same name as the second
// argument.
template <typename T>
class ModuleRegistration {
 public:
  explicit ModuleRegistration(const std::string& className, const std::string& moduleName = "") {
    ModuleRegistry::shared().registerModuleClass(
        className, [] { return std::make_shared<T>(); }, moduleName);
  }
};

}  // namespace platform::runtime
