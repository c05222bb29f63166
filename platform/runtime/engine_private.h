// The engine functions that JavaScriptCore exports from its library but
// declares only in its private headers. Internal to platform/runtime.
//
// Their declarations are written by hand in engine_private.cpp, and only
// there: nothing in the public headers ties them to the library the build
// finds. So the build links that file against the library at configure time
// and refuses an engine that lacks one of them, or whose series they were
// not checked against (cmake/CalmEngineCheck.cmake), and every binary that
// links the runtime binds the engine at start, so an engine swapped in later
// that lacks one ends the start with the loader's message instead of failing
// at the first call. A new private function goes into engine_private.cpp
// behind a function here; declared anywhere else, the check cannot see it.
//
// Threads: the context's thread (the main thread), as the engine requires.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace platform::runtime::engine {

// Called on the script's thread once a script has run for `limit` seconds of
// processor time in one entry; answering true ends the script, uncatchably.
// It is asked once per limit: a script that may go on needs the limit set
// again.
using ShouldTerminate = bool (*)(JSContextRef ctx, void* context);
void setExecutionTimeLimit(JSContextGroupRef group, double limit, ShouldTerminate callback,
                           void* context);

// Holds the context's lock across many calls; the lock is recursive.
void lock(JSContextRef ctx);
void unlock(JSContextRef ctx);

// Runs the promise jobs that are due, as the engine's own shell does for its
// scripts; run inside an entry, they share the entry's time limit. Needs the
// lock.
void drainMicrotasks(JSContextRef ctx);

// The function the engine calls for a promise rejected with no handler by
// the end of a microtask checkpoint.
void setUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                   JSValueRef* exception);

// The object a proxy stands for (a Proxy's target, or what the global
// object's own proxy holds), or null for any other object. Takes the
// engine's lock and runs no script.
JSObjectRef proxyTarget(JSObjectRef object);

}  // namespace platform::runtime::engine
