#include "platform/runtime/script_turn.h"

#include <string_view>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/log.h"
#include "platform/runtime/engine_private.h"
#include "platform/runtime/script_values.h"
#include "platform/uikit/application_main.h"

namespace platform::runtime::turn {
namespace {

// How often a script that runs on is asked whether the application is
// ending: often enough that a signal ends it promptly, seldom enough to cost
// nothing.
constexpr double kTerminationCheckSeconds = 0.05;
// What the engine's exception says when it has stopped a script.
constexpr std::string_view kTerminatedText = "JavaScript execution terminated.";

struct State {
  JSGlobalContextRef ctx = nullptr;
  JSObjectRef turnFunction = nullptr;  // native: runs `turnWork`
  JSObjectRef jobsFunction = nullptr;  // native: runs the due promise jobs
  const Work* turnWork = nullptr;
  bool turnRan = false;
  bool inTurn = false;
  bool runningJobs = false;
  // Operations under way in the turn. Script runs only within them and
  // within the jobs, so when the count comes back to 0 outside the jobs, no
  // script is on the stack and the jobs may run.
  int depth = 0;
};
State gState;

bool shouldTerminate(JSContextRef ctx, void*);

void armTerminationCheck(JSContextRef ctx) {
  engine::setExecutionTimeLimit(JSContextGetGroup(ctx), kTerminationCheckSeconds, shouldTerminate,
                                nullptr);
}

// Also armed again when it stops a script: whatever script the turn runs
// next, before it ends, is stopped too.
bool shouldTerminate(JSContextRef ctx, void*) {
  armTerminationCheck(ctx);
  return receivedTerminationSignal() != 0;
}

JSValueRef runTurnWork(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[],
                       JSValueRef*) {
  const Work* work = gState.turnWork;
  gState.turnWork = nullptr;
  gState.turnRan = true;
  gState.inTurn = true;
  (*work)();
  gState.inTurn = false;
  return JSValueMakeUndefined(ctx);
}

JSValueRef runJobs(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[],
                   JSValueRef*) {
  // The engine lets go of its lock around native functions; its jobs need it.
  engine::lock(ctx);
  engine::drainMicrotasks(ctx);
  engine::unlock(ctx);
  return JSValueMakeUndefined(ctx);
}

JSObjectRef makeFunction(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback fn) {
  script::ScriptString fnName(name);
  JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx, fnName, fn);
  JSValueProtect(ctx, function);
  return function;
}

// Runs `work` inside a turn: the current one, or a new one for its length.
void withinTurn(const Work& work) {
  if (gState.inTurn || !gState.ctx) {
    work();
    return;
  }
  gState.turnWork = &work;
  gState.turnRan = false;
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(gState.ctx, gState.turnFunction, nullptr, 0, nullptr, &exception);
  gState.turnWork = nullptr;
  // Stopped on its way in, as the application ends: the work runs all the
  // same, and its operations open turns of their own.
  if (!gState.turnRan) work();
}

void runPass(dispatch::RunLoop::Pass pass, void* context) {
  auto body = [&] { pass(context); };
  withinTurn(Work(body));
}

}  // namespace

void start(JSGlobalContextRef ctx) {
  gState.ctx = ctx;
  gState.turnFunction = makeFunction(ctx, "turn", runTurnWork);
  gState.jobsFunction = makeFunction(ctx, "jobs", runJobs);
  armTerminationCheck(ctx);
  dispatch::RunLoop::main().setPassWrapper(runPass);
}

JSValueRef operation(Work work) {
  JSValueRef stopped = nullptr;
  auto inTurn = [&] {
    engine::lock(gState.ctx);
    ++gState.depth;
    work();
    --gState.depth;
    if (gState.depth == 0 && !gState.runningJobs) {
      gState.runningJobs = true;
      JSObjectCallAsFunction(gState.ctx, gState.jobsFunction, nullptr, 0, nullptr, &stopped);
      gState.runningJobs = false;
    }
    engine::unlock(gState.ctx);
  };
  if (!gState.ctx) {
    work();
    return nullptr;
  }
  withinTurn(Work(inTurn));
  return stopped;
}

bool isTermination(JSContextRef ctx, JSValueRef exception) {
  return receivedTerminationSignal() != 0 && exception &&
         script::toUtf8(ctx, exception) == kTerminatedText;
}

}  // namespace platform::runtime::turn
