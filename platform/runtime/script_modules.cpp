/*
 * Connects script calls to native modules. ModuleHost loads a module on its first lookup, and
 * describe() gives the script its id and method names. call() then takes those two indices, checks
 * the arguments, converts them to Values and runs the method. A promise method gets two native
 * blocks that share one PendingPromise; the first block to claim it settles the promise on the
 * main thread. Errors reach the script through the exception out-parameter, with undefined as the
 * result.
 */
#include "platform/runtime/script_modules.h"

#include <atomic>
#include <cmath>
#include <exception>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/log.h"
#include "platform/runtime/script_turn.h"
#include "platform/runtime/script_values.h"

namespace platform::runtime {
namespace {

using script::ScriptString;

// Runs at once when already on the main thread, so a block called there settles within the call;
// from any other thread the task waits in the main queue.
void onMainThread(dispatch::Task task) {
  if (dispatch::isMainThread()) {
    task();
  } else {
    dispatch::async(dispatch::mainQueue(), std::move(task));
  }
}

// The two settling functions of one script promise. The native blocks share
// it; whichever block claims it first settles the promise, on the main thread.
// The functions stay protected from the collector until the promise is
// settled or the last block is gone.
class PendingPromise {
 public:
  PendingPromise(JSGlobalContextRef ctx, JSObjectRef resolve, JSObjectRef reject)
      : ctx_(ctx), resolve_(resolve), reject_(reject) {
    // Protected so that the collector keeps both functions while native code holds them, which may
    // be long after the call has returned.
    JSValueProtect(ctx_, resolve_);
    JSValueProtect(ctx_, reject_);
  }

  ~PendingPromise() {
    // Settling nulls resolve_, so only an unsettled promise unprotects here, and nothing is
    // unprotected twice.
    if (!resolve_) return;
    // Never settled. The last block may go on any thread; the collector may
    // only be told on the main one.
    onMainThread([ctx = ctx_, resolve = resolve_, reject = reject_] {
      JSValueUnprotect(ctx, resolve);
      JSValueUnprotect(ctx, reject);
    });
  }

  PendingPromise(const PendingPromise&) = delete;
  PendingPromise& operator=(const PendingPromise&) = delete;

  // True for the first caller only.
  bool claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  // Main thread. `makeArgument` makes the script value to settle with.
  template <typename F>
  void settle(bool fulfilled, F&& makeArgument) {
    JSValueRef stopped = turn::operation([&] {
      JSValueRef argument = makeArgument();
      JSObjectRef settle = fulfilled ? resolve_ : reject_;
      JSValueRef exception = nullptr;
      JSObjectCallAsFunction(ctx_, settle, nullptr, 1, &argument, &exception);
      // Both functions are released after either one has run, since the promise cannot be settled
      // again.
      JSValueUnprotect(ctx_, resolve_);
      JSValueUnprotect(ctx_, reject_);
      resolve_ = reject_ = nullptr;
    });
    // A non-null answer from turn::operation is logged as the script having been stopped.
    if (stopped)
      log("ScriptRuntime: stopped the script after a settled promise as the application ends");
  }

  JSGlobalContextRef context() const { return ctx_; }

 private:
  JSGlobalContextRef ctx_;
  JSObjectRef resolve_;
  JSObjectRef reject_;
  std::atomic<bool> claimed_{false};
};

JSValueRef makeRejection(JSContextRef ctx, const std::string& code, const std::string& message,
                         const ErrorPtr& error) {
  JSValueRef text = script::makeString(ctx, message);
  JSObjectRef object = JSObjectMakeError(ctx, 1, &text, nullptr);
  script::setProperty(ctx, object, "code", script::makeString(ctx, code));
  if (error) {
    script::setProperty(ctx, object, "domain", script::makeString(ctx, error->domain()));
    script::setProperty(ctx, object, "nativeCode",
                        JSValueMakeNumber(ctx, static_cast<double>(error->code())));
    script::setProperty(ctx, object, "userInfo", script::toScript(ctx, error->userInfo()));
  }
  return object;
}

std::pair<PromiseResolveBlock, PromiseRejectBlock> settlingBlocks(
    const std::shared_ptr<PendingPromise>& pending) {
  PromiseResolveBlock resolve = [pending](const Value& result) {
    // The atomic exchange in claim() lets exactly one block through even when blocks race on
    // several threads. Claiming happens before posting, so a later call is dropped even while the
    // first is still waiting to settle.
    if (!pending->claim()) return;
    // The task holds result by value and keeps pending alive until it has settled, whatever
    // becomes of the caller's arguments.
    onMainThread([pending, result] {
      pending->settle(true, [&] { return script::toScript(pending->context(), result); });
    });
  };
  PromiseRejectBlock reject = [pending](const std::string& code, const std::string& message,
                                        ErrorPtr error) {
    if (!pending->claim()) return;
    onMainThread([pending, code, message, error] {
      pending->settle(false,
                      [&] { return makeRejection(pending->context(), code, message, error); });
    });
  };
  return {std::move(resolve), std::move(reject)};
}

// What a script would call the kind of `value`, for messages.
std::string typeName(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "a boolean";
    case kJSTypeNumber:
      return "a number";
    case kJSTypeString:
      return "a string";
    case kJSTypeSymbol:
      return "a symbol";
    case kJSTypeBigInt:
      return "a BigInt";
    case kJSTypeObject:
      // JSValueGetType reports functions as objects, so they are told apart here, and a message
      // reads "not a function" instead of "not an object".
      return JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr)) ? "a function"
                                                                           : "an object";
  }
  return "a value";
}

std::string plural(std::size_t n, const char* word) {
  // plural(1, "argument") gives "1 argument"; plural(2, "argument") gives "2 arguments".
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  // The script's own TypeError is used so that the error passes instanceof TypeError; when
  // TypeError is missing, not an object, or fails to construct, a plain Error carries the message.
  JSValueRef constructor = script::property(ctx, global, "TypeError");
  JSValueRef text = script::makeString(ctx, message);
  if (JSValueIsObject(ctx, constructor)) {
    JSObjectRef error = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, constructor, nullptr),
                                                  1, &text, nullptr);
    if (error) return error;
  }
  return JSObjectMakeError(ctx, 1, &text, nullptr);
}

NativeModulePtr ModuleHost::instance(const std::string& name) {
  const int index = load(name);
  return index < 0 ? nullptr : loaded_[index].instance;
}

int ModuleHost::load(const std::string& name) {
  // A loaded module is found at once. A failed load is not cached, so the next lookup runs the
  // factory again.
  if (auto it = byName_.find(name); it != byName_.end()) return it->second;
  const ModuleRegistry::Entry* entry = ModuleRegistry::shared().entry(name);
  if (!entry) return -1;
  NativeModulePtr instance;
  try {
    instance = entry->factory();
  } catch (const std::exception& e) {
    log("ScriptRuntime: making module %@ failed: %@", name, e.what());
  }
  if (!instance) {
    log("ScriptRuntime: module %@ (class %@) could not be made", name, entry->className);
    return -1;
  }
  const std::string reported = instance->moduleName();
  // A differing name is only logged; the module still loads under the registered name.
  if (!reported.empty() && reported != name) {
    log("ScriptRuntime: module class %@ reports the name \"%@\" but is registered as \"%@\"",
        entry->className, reported, name);
  }
  std::shared_ptr<ModuleBinding> binding =
      instance->getTurboModule(ModuleBindingParams{name, instance});
  if (!binding) {
    log("ScriptRuntime: module %@ has no typed interface", name);
    return -1;
  }
  // The index becomes the module's id. Entries are only appended, so the id stays valid for the
  // host's life.
  loaded_.push_back(Loaded{name, std::move(instance), std::move(binding)});
  const int index = static_cast<int>(loaded_.size() - 1);
  byName_.emplace(name, index);
  return index;
}

JSValueRef ModuleHost::describe(const std::string& name) {
  const int index = load(name);
  if (index < 0) return JSValueMakeNull(ctx_);
  JSObjectRef spec = JSObjectMake(ctx_, nullptr, nullptr);
  // The id and the position of each method name are what call() takes back as moduleId and
  // methodIndex.
  script::setProperty(ctx_, spec, "id", JSValueMakeNumber(ctx_, index));
  JSObjectRef methods = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
  unsigned i = 0;
  for (const ModuleBinding::Method& method : loaded_[index].binding->methods()) {
    JSObjectSetPropertyAtIndex(ctx_, methods, i++, script::makeString(ctx_, method.name), nullptr);
  }
  script::setProperty(ctx_, spec, "methods", methods);
  return spec;
}

JSValueRef ModuleHost::call(double moduleId, double methodIndex, JSValueRef arguments,
                            JSValueRef* exception) {
  JSValueRef undefined = JSValueMakeUndefined(ctx_);
  // Both comparisons are false for NaN, so a NaN id is refused. A fractional id in range is
  // truncated below, so 1.5 selects module 1.
  if (!(moduleId >= 0 && moduleId < loaded_.size()) || !JSValueIsArray(ctx_, arguments)) {
    *exception = makeTypeError(ctx_, "not a native module call");
    return undefined;
  }
  const Loaded& module = loaded_[static_cast<std::size_t>(moduleId)];
  const auto& methods = module.binding->methods();
  if (!(methodIndex >= 0 && methodIndex < methods.size())) {
    *exception = makeTypeError(ctx_, module.name + ": no such method");
    return undefined;
  }
  const ModuleBinding::Method& method = methods[static_cast<std::size_t>(methodIndex)];
  const std::string qualified = module.name + "." + method.name;

  JSObjectRef list = JSValueToObject(ctx_, arguments, nullptr);
  const auto given = static_cast<std::size_t>(
      JSValueToNumber(ctx_, script::property(ctx_, list, "length"), nullptr));
  // A method with argumentCount 2 that is called with one argument throws "Clock.now: expected 2
  // arguments, got 1".
  if (given != method.argumentCount) {
    *exception =
        makeTypeError(ctx_, qualified + ": expected " + plural(method.argumentCount, "argument") +
                                ", got " + std::to_string(given));
    return undefined;
  }
  const auto argument = [&](std::size_t i) {
    return JSObjectGetPropertyAtIndex(ctx_, list, static_cast<unsigned>(i), nullptr);
  };
  const auto argumentName = [&](std::size_t i) {
    return qualified + ": argument " + std::to_string(i + 1);
  };
  // Every Number parameter is checked before any argument is converted, so a wrong kind is
  // reported without reading the other arguments.
  for (std::size_t i = 0; i < given && i < method.parameters.size(); ++i) {
    if (method.parameters[i] == ParameterKind::Number && !JSValueIsNumber(ctx_, argument(i))) {
      *exception = makeTypeError(
          ctx_, argumentName(i) + " must be a number, not " + typeName(ctx_, argument(i)));
      return undefined;
    }
  }
  Array values;
  values.reserve(given);
  // One budget spans all the arguments, so the limit applies to the call as a whole and not to
  // each argument.
  script::Budget budget;
  for (std::size_t i = 0; i < given; ++i) {
    script::Refusal refusal;
    std::optional<Value> value = reader_.read(argument(i), budget, &refusal);
    if (!value) {
      *exception = refusal.exception
                       ? refusal.exception
                       : makeTypeError(ctx_, argumentName(i) +
                                                 " cannot cross to native code: " + refusal.reason);
      return undefined;
    }
    values.push_back(std::move(*value));
  }

  JSValueRef result = undefined;
  try {
    switch (method.kind) {
      case MethodKind::Promise: {
        JSObjectRef resolve = nullptr;
        JSObjectRef reject = nullptr;
        JSObjectRef promise = JSObjectMakeDeferredPromise(ctx_, &resolve, &reject, exception);
        // When the engine cannot make the promise, its exception is already set through the
        // out-parameter.
        if (!promise) return undefined;
        auto [resolveBlock, rejectBlock] =
            settlingBlocks(std::make_shared<PendingPromise>(ctx_, resolve, reject));
        method.invoke(values, std::move(resolveBlock), std::move(rejectBlock));
        result = promise;
        break;
      }
      case MethodKind::Void:
        // Void methods get empty blocks and their answer is dropped, so the script receives
        // undefined.
        method.invoke(values, nullptr, nullptr);
        break;
      case MethodKind::Sync:
        result = script::toScript(ctx_, method.invoke(values, nullptr, nullptr));
        break;
    }
  } catch (const std::exception& e) {
    // A C++ exception from the method becomes a plain Error, not a TypeError, whose message names
    // the method, as in "Clock.now: native code failed: …".
    JSValueRef text = script::makeString(ctx_, qualified + ": native code failed: " + e.what());
    *exception = JSObjectMakeError(ctx_, 1, &text, nullptr);
    return undefined;
  }
  return result;
}

}  // namespace platform::runtime
