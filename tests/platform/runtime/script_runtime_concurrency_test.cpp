// Promises settled and events sent from other threads: the blocks and the
// emitter may be called anywhere, the script only ever runs on the main one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/runtime_class.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

TEST(ScriptRuntimeConcurrency, RacingSettlesFromManyThreadsSettleOncePerPromise) {
  constexpr int kPromises = 20;
  constexpr int kThreads = 4;
  evaluate("globalThis.outcomes = []; 0");
  auto module = RuntimeTestModule::fromRuntime();
  ASSERT_TRUE(module);
  std::vector<
      std::pair<platform::runtime::PromiseResolveBlock, platform::runtime::PromiseRejectBlock>>
      blocks;
  for (int i = 0; i < kPromises; ++i) {
    evaluate(R"(NativeModules.RuntimeTestModule.hold().then(
        v => outcomes.push('resolved'), e => outcomes.push('rejected ' + e.code)); 0)");
    blocks.emplace_back(module->heldResolve, module->heldReject);
  }
  module->heldResolve = nullptr;
  module->heldReject = nullptr;

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (auto& [resolve, reject] : blocks) {
        if (t % 2 == 0) {
          resolve(Value::dict({{"thread", t}}));
        } else {
          reject("E_RACE", "lost", nullptr);
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  blocks.clear();  // the last references go on the main thread, after settling
  ASSERT_TRUE(runMainUntil([&] { return evaluate("outcomes.length").doubleValue() >= kPromises; }));
  drainMain();
  EXPECT_EQ(evaluate("outcomes.length"), Value(static_cast<double>(kPromises)));
  EXPECT_EQ(evaluate("outcomes.every(o => o === 'resolved' || o === 'rejected E_RACE')"),
            Value(true));
}

TEST(ScriptRuntimeConcurrency, UnsettledBlocksDroppedOnAnotherThreadAreHarmless) {
  evaluate("NativeModules.RuntimeTestModule.hold(); 0");
  auto module = RuntimeTestModule::fromRuntime();
  std::thread([resolve = std::move(module->heldResolve),
               reject = std::move(module->heldReject)]() mutable {
    resolve = nullptr;
    reject = nullptr;
  }).join();
  drainMain();
  evaluate("NativeModules.RuntimeTestModule.hold(); 0");
  module->heldResolve(Value("still fine"));
  drainMain();
}

TEST(ScriptRuntimeConcurrency, EventsSentFromOtherThreadsArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 250;
  evaluate(R"(globalThis.received = {};
      globalThis.ticks = new NativeEventEmitter(NativeModules.RuntimeTestModule).addListener(
          'tick', b => { (received[b.thread] ??= []).push(b.n); }); 0)");
  auto module = RuntimeTestModule::fromRuntime();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([module, t] {
      for (int n = 0; n < kEvents; ++n) {
        module->sendEventWithName("tick", Value::dict({{"thread", t}, {"n", n}}));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(runMainUntil([&] {
    return evaluate("Object.values(received).reduce((s, l) => s + l.length, 0)").doubleValue() ==
           kThreads * kEvents;
  }));
  EXPECT_EQ(evaluate("Object.values(received).every(l => l.every((n, i) => n === i))"),
            Value(true));
  evaluate("ticks.remove(); 0");
}

// Events waiting one after another on the main queue are delivered together;
// they still keep their place among its other tasks, each event's microtasks
// run before the next event, and a listener that throws stops no other event.
TEST(ScriptRuntimeConcurrency, EventsKeepTheirPlaceAmongTheMainQueuesTasks) {
  evaluate(R"(globalThis.order = [];
      globalThis.ticks = new NativeEventEmitter(NativeModules.RuntimeTestModule).addListener(
          'tick', b => {
            order.push('event ' + b);
            queueMicrotask(() => order.push('microtask ' + b));
            if (b === 2) throw new Error('listener 2 fails');
          }); 0)");
  auto module = RuntimeTestModule::fromRuntime();
  platform::LogCapture capture;
  std::thread([module] {
    auto task = [](const char* name) {
      platform::dispatch::async(platform::dispatch::mainQueue(),
                                [name] { evaluate(std::string("order.push('") + name + "'); 0"); });
    };
    task("task before");
    for (int n = 1; n <= 3; ++n) module->sendEventWithName("tick", Value(n));
    task("task between");
    module->sendEventWithName("tick", Value(4));
    task("task after");
  }).join();
  ASSERT_TRUE(runMainUntil([] { return evaluate("order.includes('task after')").boolValue(); }));
  EXPECT_EQ(evaluate("order.join(', ')"),
            Value("task before, event 1, microtask 1, event 2, microtask 2, event 3, microtask 3, "
                  "task between, event 4, microtask 4, task after"));
  EXPECT_EQ(capture.countContaining("Error: listener 2 fails"), 1u);
  evaluate("ticks.remove(); 0");
}

// Launches `script`, which never lets the main thread go; the test's other
// thread sends SIGINT once it runs.
class SpinningDelegate : public platform::UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::UIApplication&, const Value&) override {
    platform::runtime::ScriptRuntime::shared().evaluateScript(script, "spin.js");
    return true;
  }
  static inline std::string script;
};

const platform::ClassRegistration kSpinningDelegate(
    platform::RuntimeClass::of<SpinningDelegate>("RuntimeTests.SpinningDelegate"));

struct Spin {
  const char* what;
  const char* script;
  bool stoppedInTheEngine;  // else the main loop stops it between its tasks
};

const Spin kSpins[] = {
    {"a loop", "console.log('spinning'); while (true) {}", true},
    {"a chain of promise jobs",
     "console.log('spinning'); Promise.resolve().then(function f() { return "
     "Promise.resolve().then(f); });",
     true},
    {"an endless await", "(async () => { console.log('spinning'); for (;;) await null; })();",
     true},
    {"microtasks that queue themselves",
     "console.log('spinning'); queueMicrotask(function f() { queueMicrotask(f); });", true},
    {"a chain of jobs that a timer starts",
     "setTimeout(() => { console.log('spinning'); "
     "Promise.resolve().then(function f() { return Promise.resolve().then(f); }); }, 0);",
     true},
    {"a timer that sets itself again at once",
     "globalThis.spin = true; console.log('spinning');"
     "setTimeout(function f() { if (spin) setTimeout(f, 0); }, 0);",
     false},
};

TEST(ScriptRuntimeConcurrency, ASignalStopsAScriptThatRunsOnAndTheApplicationEndsInOrder) {
  for (const Spin& spin : kSpins) {
    SCOPED_TRACE(spin.what);
    SpinningDelegate::script = spin.script;
    platform::LogCapture capture;
    std::thread sender([&] {
      while (capture.countContaining("[js:log] spinning") == 0) std::this_thread::yield();
      // To this thread, which is at a point where it can take the signal.
      ::raise(SIGINT);
    });
    std::string name = "app";
    char* argv[] = {name.data(), nullptr};
    // Returning at all is the orderly end: the fallback ends the process.
    EXPECT_EQ(platform::UIApplicationMain(1, argv, nullptr, "RuntimeTests.SpinningDelegate"),
              128 + SIGINT);
    sender.join();
    EXPECT_EQ(capture.countContaining("ScriptRuntime: stopped the script"),
              spin.stoppedInTheEngine ? 1u : 0u);
    evaluate("globalThis.spin = false; 0");
    drainMain();
  }
  // Once the application has ended, scripts run as before, long ones too.
  EXPECT_EQ(evaluate("{ let n = 0; for (let i = 0; i < 1e8; i++) n += i; n }"),
            Value(4999999950000000.0));
  EXPECT_EQ(evaluate("globalThis.later = 0; Promise.resolve().then(() => later = 1); 0"),
            Value(0.0));
  EXPECT_EQ(evaluate("later"), Value(1.0));
}

}  // namespace
}  // namespace calm::test
