// ScriptRuntime: the process's one script context, on JavaScriptCore.
//
// Made on first use, on the main thread, with the prelude evaluated (what a
// script application expects to find: AppRegistry, NativeModules,
// TurboModuleRegistry, NativeEventEmitter, console, timers on the main run
// loop, queueMicrotask, Platform). Used only on the main thread; the main run
// loop drives its timers and its promise jobs.
//
// The script sees the device, not the host: Date.now() and new Date() follow
// the device clock (platform::now(), which a test may hold in a ManualClock),
// and local time the device's time zone (environment::timeZone(), as it is
// when the context is made: JavaScriptCore reads TZ).
//
// A script exception never ends the process: it is logged with the file, the
// line and the message, and the call that met it answers false. So are
// exceptions in timers, event listeners and microtasks, and promise
// rejections that nothing handles.
//
// Each call below, each timer and each settled promise is one operation: the
// microtasks that it leaves run when it returns, before anything else the
// main queue runs. The tasks that the main queue runs back to back share one
// entry into the engine (script_turn.h). Once the application has been told
// to end by a signal, a script that still runs is stopped, microtasks that
// queue one another without end too; the call that ran it answers as its
// script did, and the log says what was stopped.
//
// The context lives until the process ends.
//
// Threads: main thread only (elsewhere the calls log and fail).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/value.h"

namespace platform::runtime {

class NativeModule;

// The runtime's test whether the code runs inside an app extension: the
// foundation's one test, so the runtime and the notification core agree.
inline bool runningInAppExtension() { return isRunningInAppExtension(); }

class ScriptRuntime {
 public:
  static ScriptRuntime& shared();

  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Evaluates `source`, reported as `sourceURL` in messages. False after an
  // exception (logged).
  bool evaluateScript(const std::string& source, const std::string& sourceURL);
  // Reads and evaluates a file. False when it cannot be read (logged) or
  // throws.
  bool evaluateFile(const std::filesystem::path& file);
  // Evaluates `source` and answers its completion value as a Value; nullopt
  // after an exception or for a value with no Value form (both logged).
  std::optional<Value> evaluateValue(const std::string& source, const std::string& sourceURL);

  // Whether a script registered an application of that name.
  bool hasApplication(const std::string& name) const;
  // Calls the registered application's factory, then runs the component it
  // answers with `initialProperties` (a dictionary; nil becomes {}). False,
  // logged, when there is no such application or it throws.
  bool runApplication(const std::string& name, const Value& initialProperties);

  // Delivers one event to the script listeners of `name` (NativeEventEmitter).
  // Used by EventEmitter, which also brings the call to the main thread.
  void emitEvent(const std::string& name, const Value& body);

  // The instance of the module registered under `name`, made as a script
  // lookup would make it; null when there is none.
  std::shared_ptr<NativeModule> module(const std::string& name);

  // The native timers that the script's timers hold now: one for each
  // timer waiting to fire, none for a cleared one. For tests.
  std::size_t pendingTimerCount() const;

  // The runtime if it has been made; null before (no script can listen then).
  static ScriptRuntime* existing();

 private:
  ScriptRuntime();
  ~ScriptRuntime();
  struct Impl;
  Impl* impl_;
};

}  // namespace platform::runtime
