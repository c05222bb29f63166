// Promises settled and events sent from other threads: the blocks and the
// emitter may be called anywhere, the script only ever runs on the main one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
      new NativeEventEmitter(NativeModules.RuntimeTestModule).addListener('tick', b => {
        (received[b.thread] ??= []).push(b.n);
      }); 0)");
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
}

// Launches a script that never returns; the test's other thread sends
// SIGINT once it runs.
class SpinningDelegate : public platform::UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::UIApplication&, const Value&) override {
    stopped = !platform::runtime::ScriptRuntime::shared().evaluateScript(
        "console.log('spinning'); while (true) {}", "spin.js");
    return true;
  }
  static inline std::atomic<bool> stopped{false};
};

const platform::ClassRegistration kSpinningDelegate(
    platform::RuntimeClass::of<SpinningDelegate>("RuntimeTests.SpinningDelegate"));

TEST(ScriptRuntimeConcurrency, ASignalStopsAScriptThatRunsOnAndTheApplicationEnds) {
  platform::LogCapture capture;
  std::thread sender([&] {
    while (capture.countContaining("[js:log] spinning") == 0) std::this_thread::yield();
    // To this thread, which is at a point where it can take the signal.
    ::raise(SIGINT);
  });
  std::string name = "app";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EQ(platform::UIApplicationMain(1, argv, nullptr, "RuntimeTests.SpinningDelegate"),
            128 + SIGINT);
  sender.join();
  EXPECT_TRUE(SpinningDelegate::stopped.load());
  EXPECT_EQ(capture.countContaining("ScriptRuntime: stopped the script at spin.js"), 1u);
  // Once the application has ended, scripts run as before, long ones too.
  EXPECT_EQ(evaluate("let n = 0; for (let i = 0; i < 1e8; i++) n += i; n"),
            Value(4999999950000000.0));
}

}  // namespace
}  // namespace calm::test
