/*
 * Holds the process's one JavaScriptCore context and the native functions its prelude calls. The
 * constructor sets the time zone, makes the context and its ModuleHost, publishes them in gContext
 * and gRuntime, makes the main run loop's passes turns, and evaluates the prelude, which is called
 * with the global object and an object of native functions and answers the hooks object. Each
 * public method first checks for the main thread, then calls into the engine inside
 * Context::operate, so the promise jobs it leaves run before it returns. Script timers become
 * main-queue timers held in Context::timers by script id, with a generation so a later timer under
 * the same id is never taken for an earlier one.
 */
#include "platform/runtime/script_runtime.h"

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/runtime/engine_private.h"
#include "platform/runtime/script_modules.h"
#include "platform/runtime/script_turn.h"
#include "platform/runtime/script_values.h"

namespace platform::runtime {

// The prelude's text, embedded at build time (prelude.js).
extern const char* const kPreludeSource;

namespace {

using script::ScriptString;

// Set by the constructor and cleared by the destructor; existing() answers it.
ScriptRuntime* gRuntime = nullptr;
struct Context;
// The live context, for the native functions the prelude calls.
Context* gContext = nullptr;

// Every public entry calls this first, so a call off the main thread logs its name and touches no
// engine state.
bool requireMainThread(const char* call) {
  if (dispatch::isMainThread()) return true;
  log("ScriptRuntime: %s called off the main thread; refused", call);
  return false;
}

// "file:line: message" for the log. JavaScriptCore puts the place on Error
// objects; a thrown primitive only has the file it came from.
void reportException(JSContextRef ctx, JSValueRef exception, const std::string& fallbackFile,
                     const char* what = "uncaught exception") {
  std::string file = fallbackFile;
  std::string line = "?";
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    JSValueRef url = script::property(ctx, object, "sourceURL");
    if (JSValueIsString(ctx, url)) file = script::toUtf8(ctx, url);
    JSValueRef number = script::property(ctx, object, "line");
    // The finiteness test comes before the cast because converting a NaN or infinite double to
    // long long is undefined.
    if (JSValueIsNumber(ctx, number) && std::isfinite(JSValueToNumber(ctx, number, nullptr))) {
      line = std::to_string(static_cast<long long>(JSValueToNumber(ctx, number, nullptr)));
    }
  }
  // A thrown primitive from a call with no fallback file, such as a hook, is shown as "(script)".
  if (file.empty()) file = "(script)";
  // An exception made by stopping a script as the application ends gets a line of its own, not the
  // generic message.
  if (turn::isTermination(ctx, exception)) {
    log("ScriptRuntime: stopped the script at %@ as the application ends", file);
    return;
  }
  log("ScriptRuntime: %s at %@:%@: %@", what, file, line, script::toUtf8(ctx, exception));
}

// A missing argument reads as empty text, and below as NaN, so callers test the value rather than
// argc.
std::string argumentText(JSContextRef ctx, std::size_t argc, const JSValueRef argv[],
                         std::size_t index) {
  return index < argc ? script::toUtf8(ctx, argv[index]) : std::string();
}

double argumentNumber(JSContextRef ctx, std::size_t argc, const JSValueRef argv[],
                      std::size_t index) {
  return index < argc ? JSValueToNumber(ctx, argv[index], nullptr) : NAN;
}

// The process's one context, the prelude's hooks and the loaded modules.
struct Context {
  JSGlobalContextRef ctx = nullptr;
  // Protected in startPrelude and unprotected in the destructor.
  JSObjectRef hooks = nullptr;  // what the prelude answered; protected
  // The hook functions, looked up once (events come by the thousand); the
  // protected hooks object keeps them alive.
  std::map<std::string, JSObjectRef, std::less<>> hookFunctions;
  std::unique_ptr<ModuleHost> modules;
  // The native timer of each script timer that waits to fire, by the
  // script's timer id; a cleared timer withdraws its own. The generation
  // tells a timer from a later one under the same id (an interval's next).
  struct HeldTimer {
    dispatch::AfterTicket ticket;
    std::uint64_t generation = 0;
  };
  // Keyed by the script's numeric id as given; ids are never rounded.
  std::unordered_map<double, HeldTimer> timers;
  std::uint64_t timerGenerations = 0;

  // Runs `work`, which calls into the engine, as one operation
  // (script_turn.h). The promise jobs after it are the work's too: when they
  // are stopped, the log says so against `where`.
  template <typename F>
  void operate(const std::string& where, F&& work) {
    if (JSValueRef stopped = turn::operation(work)) reportException(ctx, stopped, where);
  }

  // Calls hooks[name](args...) within an operation. Null after an exception
  // (logged).
  JSValueRef callHook(std::string_view name, std::initializer_list<JSValueRef> args) {
    // The transparent comparator lets a string_view find a std::string key without building one.
    auto hook = hookFunctions.find(name);
    if (hook == hookFunctions.end()) return nullptr;
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(ctx, hook->second, nullptr, args.size(), args.begin(), &exception);
    if (exception) {
      // The empty fallback means only an Error's own sourceURL gives a file here.
      reportException(ctx, exception, "");
      return nullptr;
    }
    return result;
  }

  // Within an operation.
  JSValueRef evaluate(const std::string& source, const std::string& sourceURL) {
    ScriptString text(source);
    ScriptString url(sourceURL);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx, text, nullptr, url, 1, &exception);
    if (exception) {
      reportException(ctx, exception, sourceURL);
      return nullptr;
    }
    return result;
  }

  void addFunction(JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback fn) {
    ScriptString fnName(name);
    script::setProperty(ctx, object, name, JSObjectMakeFunctionWithCallback(ctx, fnName, fn));
  }

  JSObjectRef makeNativeHalf();
  void startPrelude();
};

// --- the native half the prelude calls --------------------------------------

JSValueRef nativeLog(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                     const JSValueRef argv[], JSValueRef*) {
  const std::string level = argumentText(ctx, argc, argv, 0);
  const std::string text = argumentText(ctx, argc, argv, 1);
  log("[js:%@] %@", level, text);
  return JSValueMakeUndefined(ctx);
}

JSValueRef nativeReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                             const JSValueRef argv[], JSValueRef*) {
  // The optional second argument replaces "uncaught exception" as the label the log uses.
  const std::string what = argc > 1 ? argumentText(ctx, argc, argv, 1) : "uncaught exception";
  reportException(ctx, argc > 0 ? argv[0] : JSValueMakeUndefined(ctx), "", what.c_str());
  return JSValueMakeUndefined(ctx);
}

JSValueRef nativeNow(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[],
                     JSValueRef*) {
  // Scaled by 1000, so Date.now() and new Date() read the device clock, which a test may hold
  // still.
  return JSValueMakeNumber(ctx, platform::now() * 1000.0);
}

JSValueRef nativeScheduleTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                               const JSValueRef argv[], JSValueRef*) {
  Context* impl = gContext;
  const double id = argumentNumber(ctx, argc, argv, 0);
  const double ms = argumentNumber(ctx, argc, argv, 1);
  // A non-finite id is ignored, since it could never be found again to clear.
  if (!impl || !std::isfinite(id)) return JSValueMakeUndefined(ctx);
  // A negative, NaN or infinite delay fires as soon as possible; 2.5 ms becomes 2500 microseconds.
  const auto delay = std::chrono::microseconds(
      static_cast<long long>(std::isfinite(ms) && ms > 0 ? ms * 1000.0 : 0.0));
  // Each scheduling takes a fresh generation from one counter shared by all ids.
  const std::uint64_t generation = ++impl->timerGenerations;
  const dispatch::AfterTicket ticket =
      dispatch::after(dispatch::mainQueue(), delay, [id, generation] {
        Context* impl = gContext;
        if (!impl) return;
        auto held = impl->timers.find(id);
        // An entry under this id with a different generation belongs to a later timer and stays in
        // place.
        if (held != impl->timers.end() && held->second.generation == generation) {
          impl->timers.erase(held);
        }
        // The entry is erased before the hook runs, so an interval that schedules its next firing
        // under the same id inside timerFired keeps that new entry.
        impl->operate("",
                      [&] { impl->callHook("timerFired", {JSValueMakeNumber(impl->ctx, id)}); });
      });
  auto [held, added] = impl->timers.try_emplace(id, Context::HeldTimer{ticket, generation});
  // Scheduling an id that is still waiting cancels the earlier native timer, so each id holds at
  // most one.
  if (!added) {
    dispatch::cancelAfter(held->second.ticket);
    held->second = {ticket, generation};
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef nativeCancelTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                             const JSValueRef argv[], JSValueRef*) {
  Context* impl = gContext;
  if (!impl) return JSValueMakeUndefined(ctx);
  // A missing id argument gives NaN, which equals no key, so nothing is cancelled.
  auto held = impl->timers.find(argumentNumber(ctx, argc, argv, 0));
  if (held != impl->timers.end()) {
    dispatch::cancelAfter(held->second.ticket);
    impl->timers.erase(held);
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef nativeModuleSpec(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                            const JSValueRef argv[], JSValueRef*) {
  Context* impl = gContext;
  // A non-string name answers null, which the prelude takes as no such module.
  if (!impl || argc < 1 || !JSValueIsString(ctx, argv[0])) return JSValueMakeNull(ctx);
  return impl->modules->describe(script::toUtf8(ctx, argv[0]));
}

JSValueRef nativeCallModule(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
  Context* impl = gContext;
  // With fewer than three arguments the call answers undefined and sets no exception.
  if (!impl || argc < 3) return JSValueMakeUndefined(ctx);
  return impl->modules->call(argumentNumber(ctx, argc, argv, 0), argumentNumber(ctx, argc, argv, 1),
                             argv[2], exception);
}

JSObjectRef Context::makeNativeHalf() {
  JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
  addFunction(native, "log", nativeLog);
  addFunction(native, "reportError", nativeReportError);
  addFunction(native, "now", nativeNow);
  addFunction(native, "scheduleTimer", nativeScheduleTimer);
  addFunction(native, "cancelTimer", nativeCancelTimer);
  addFunction(native, "moduleSpec", nativeModuleSpec);
  addFunction(native, "callModule", nativeCallModule);
  script::setProperty(ctx, native, "systemVersion",
                      script::makeString(ctx, environment::systemVersion()));
  return native;
}

void Context::startPrelude() {
  // The prelude's source must evaluate to a function; a failure leaves hooks null, so every hook
  // call answers null.
  JSValueRef prelude = evaluate(kPreludeSource, "calm-runtime-prelude.js");
  if (!prelude || !JSValueIsObject(ctx, prelude)) {
    log("ScriptRuntime: the prelude did not load; scripts run without it");
    return;
  }
  // The prelude receives the global object to install its globals on and the native half to reach
  // these functions.
  JSValueRef args[] = {JSContextGetGlobalObject(ctx), makeNativeHalf()};
  JSValueRef exception = nullptr;
  JSValueRef answered = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, prelude, nullptr), nullptr,
                                               2, args, &exception);
  if (exception || !JSValueIsObject(ctx, answered)) {
    if (exception) reportException(ctx, exception, "calm-runtime-prelude.js");
    log("ScriptRuntime: the prelude did not start; scripts run without it");
    return;
  }
  hooks = JSValueToObject(ctx, answered, nullptr);
  JSValueProtect(ctx, hooks);
  // Only these four names are cached, and only when they are functions; callHook answers null for
  // any other.
  for (const char* name : {"emit", "timerFired", "hasApplication", "runApplication"}) {
    JSValueRef hook = script::property(ctx, hooks, name);
    if (JSValueIsObject(ctx, hook) &&
        JSObjectIsFunction(ctx, JSValueToObject(ctx, hook, nullptr))) {
      hookFunctions.emplace(name, JSValueToObject(ctx, hook, nullptr));
    }
  }

  JSValueRef onRejection = script::property(ctx, hooks, "unhandledRejection");
  // The prelude's rejection handler is handed to the engine for promise rejections nothing
  // handles.
  engine::setUnhandledRejectionCallback(ctx, JSValueToObject(ctx, onRejection, nullptr), nullptr);
}

}  // namespace

// Impl adds nothing to Context, so impl_ can be stored in gContext as a Context pointer.
struct ScriptRuntime::Impl : Context {};

ScriptRuntime& ScriptRuntime::shared() {
  // Never destroyed: timers and events may still arrive while the process
  // exits, and the engine has no orderly end to offer them.
  static ScriptRuntime* runtime = new ScriptRuntime;
  return *runtime;
}

ScriptRuntime* ScriptRuntime::existing() { return gRuntime; }

ScriptRuntime::ScriptRuntime() : impl_(new Impl) {
  // Construction goes on off the main thread, but turn::start is skipped, so operations then run
  // their work with no turn or job draining.
  if (!dispatch::isMainThread()) {
    log("ScriptRuntime: made off the main thread; scripts will not run");
  }
  // JavaScriptCore takes local time from TZ, not from ICU's default zone, and
  // reads it as it makes the context's date cache.
  ::setenv("TZ", environment::timeZone().c_str(), 1);
  ::tzset();

  impl_->ctx = JSGlobalContextCreate(nullptr);
  impl_->modules = std::make_unique<ModuleHost>(impl_->ctx);
  // Published before the prelude runs, because the native functions it calls during start-up read
  // gContext.
  gContext = impl_;
  gRuntime = this;
  if (dispatch::isMainThread()) turn::start(impl_->ctx);
  // Run as an operation so promise jobs the prelude queues run at once and a stopped prelude is
  // logged against its file.
  impl_->operate("calm-runtime-prelude.js", [this] { impl_->startPrelude(); });
}

ScriptRuntime::~ScriptRuntime() {
  // Cleared first: a main-queue timer block that still fires finds no context and returns.
  gContext = nullptr;
  gRuntime = nullptr;
  if (impl_->hooks) JSValueUnprotect(impl_->ctx, impl_->hooks);
  // The module host, whose value reader holds protected values of the context, goes before the
  // context is released.
  impl_->modules.reset();
  JSGlobalContextRelease(impl_->ctx);
  delete impl_;
}

bool ScriptRuntime::evaluateScript(const std::string& source, const std::string& sourceURL) {
  if (!requireMainThread("evaluateScript")) return false;
  bool evaluated = false;
  // evaluate answers null after a logged exception, which becomes false here.
  impl_->operate(sourceURL, [&] { evaluated = impl_->evaluate(source, sourceURL) != nullptr; });
  return evaluated;
}

std::optional<Value> ScriptRuntime::evaluateValue(const std::string& source,
                                                  const std::string& sourceURL) {
  if (!requireMainThread("evaluateValue")) return std::nullopt;
  std::optional<Value> value;
  impl_->operate(sourceURL, [&] {
    JSValueRef result = impl_->evaluate(source, sourceURL);
    if (!result) return;
    script::Refusal refusal;
    // The one-argument read gives the value a fresh default budget of its own.
    value = impl_->modules->reader().read(result, &refusal);
    if (!value) {
      if (refusal.exception) {
        reportException(impl_->ctx, refusal.exception, sourceURL);
      } else {
        log("ScriptRuntime: the value of %@ has no native form: %@", sourceURL, refusal.reason);
      }
    }
  });
  return value;
}

bool ScriptRuntime::evaluateFile(const std::filesystem::path& file) {
  if (!requireMainThread("evaluateFile")) return false;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream contents;
  if (in) contents << in.rdbuf();
  std::error_code ec;
  // The stream is tested after reading; a directory can open as a stream yet is no script, and
  // is_regular_file refuses it, reporting errors through ec instead of throwing.
  if (!in || !std::filesystem::is_regular_file(file, ec)) {
    log("ScriptRuntime: cannot read the script %@", file.string());
    return false;
  }
  return evaluateScript(contents.str(), file.string());
}

bool ScriptRuntime::hasApplication(const std::string& name) const {
  if (!requireMainThread("hasApplication")) return false;
  bool has = false;
  impl_->operate("", [&] {
    JSValueRef answer = impl_->callHook("hasApplication", {script::makeString(impl_->ctx, name)});
    // The hook's answer counts by script truthiness; a missing hook or an exception counts as
    // false.
    has = answer && JSValueToBoolean(impl_->ctx, answer);
  });
  return has;
}

bool ScriptRuntime::runApplication(const std::string& name, const Value& initialProperties) {
  if (!requireMainThread("runApplication")) return false;
  // The check runs as its own operation, with its jobs drained, before the application's factory
  // is called.
  if (!hasApplication(name)) {
    log("ScriptRuntime: no application registered as \"%@\"", name);
    return false;
  }
  // Any value that is not a dictionary, null included, is replaced by an empty dictionary.
  const Value props = initialProperties.isDictionary() ? initialProperties : Value::dict();
  bool ran = false;
  impl_->operate("", [&] {
    // True whenever the hook answered without throwing, whatever it answered.
    ran = impl_->callHook("runApplication", {script::makeString(impl_->ctx, name),
                                             script::toScript(impl_->ctx, props)}) != nullptr;
  });
  return ran;
}

void ScriptRuntime::emitEvent(const std::string& name, const Value& body) {
  if (!requireMainThread("emitEvent")) return;
  impl_->operate("", [&] {
    impl_->callHook("emit",
                    {script::makeString(impl_->ctx, name), script::toScript(impl_->ctx, body)});
  });
}

std::size_t ScriptRuntime::pendingTimerCount() const {
  if (!requireMainThread("pendingTimerCount")) return 0;
  // Counts entries, one per script timer waiting to fire; a fired or cleared timer has already
  // removed its own.
  return impl_->timers.size();
}

std::shared_ptr<NativeModule> ScriptRuntime::module(const std::string& name) {
  if (!requireMainThread("module")) return nullptr;
  return impl_->modules->instance(name);
}

}  // namespace platform::runtime
