// How native code enters the script engine: in turns. Internal to
// platform/runtime.
//
// A turn is one entry into the engine. Inside it, native code makes its calls
// into the engine as operations; whenever an operation ends with no script
// left on the stack, the promise jobs that are due run, still inside the turn.
// Each pass of the main run loop (the tasks it runs back to back) is one
// turn, and an operation made outside any pass opens a turn of its own.
//
// Why turns: the engine's check whether the application is ending counts
// processor time per entry, and it reads the thread's processor clock at
// every entry. Jobs that the engine ran each in an entry of its own started
// the count again, so an endless chain of jobs was never stopped; and every
// event, timer and settled promise paid for an entry of its own.
//
// The check itself: once the application has been told to end by a signal,
// script that is still running (in an operation or its jobs) is stopped within
// kTerminationCheckSeconds of processor time.
//
// Threads: main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <type_traits>
#include <utility>

namespace platform::runtime::turn {

// A callable borrowed for the length of one call.
class Work {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Work>>>
  Work(F& f)  // NOLINT: made from lambdas in place
      : object_(&f), call_([](void* object) { (*static_cast<F*>(object))(); }) {}
  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

// Once, with the context: arms the check and makes the main run loop's
// passes turns.
void start(JSGlobalContextRef ctx);

// Runs `work`, whose engine calls form one operation, in the current turn or
// a new one. Answers the exception that stopped the promise jobs after it
// (only the application's end stops them), or null.
JSValueRef operation(Work work);

template <typename F>
JSValueRef operation(F&& work) {
  return operation(Work(work));
}

// Whether `exception` is the engine's stopping of a script because the
// application is ending.
bool isTermination(JSContextRef ctx, JSValueRef exception);

}  // namespace platform::runtime::turn
