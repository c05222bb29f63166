// ScriptRuntime: the process's one script context, on JavaScriptCore.
//
// Made on first use, on the main thread, with the prelude evaluated (what a
// script application expects to find: AppRegistry, NativeModules,
// TurboModuleRegistry, NativeEventEmitter, console, timers on the main run
// loop, queueMicrotask, Platform). Used only on the main thread; the main run
// loop drives its timers and its promise jobs.
//
// A script exception never ends the process: it is logged with the file, the
// line and the message, and the call that met it answers false.
//
// Threads: main thread only (elsewhere the calls log and fail).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/value.h"

namespace platform::runtime {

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

  // Whether a script registered an application of that name.
  bool hasApplication(const std::string& name) const;
  // Calls the registered application's factory, then runs the component it
  // answers with `initialProperties` (a dictionary; nil becomes {}). False,
  // logged, when there is no such application or it throws.
  bool runApplication(const std::string& name, const Value& initialProperties);

 private:
  ScriptRuntime();
  ~ScriptRuntime();
  struct Impl;
  Impl* impl_;
};

}  // namespace platform::runtime
