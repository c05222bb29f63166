/*
 * Tests the native event emitter from both sides: script listeners are added through
 * NativeEventEmitter, and the module sends events from native code. The module counts listeners
 * across all event names, calling start when the count first rises from zero and stop when it
 * falls back to zero. Unsupported names are logged and dropped, and sending with no script runtime
 * does nothing.
 */
#include "platform/runtime/event_emitter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/log.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/fresh_process.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

TEST(EventEmitter, EventsReachTheListenersOfTheirNameAndCountsFollowThem) {
  // Each script ends in 0 so that evaluate returns a plain number instead of a listener object.
  evaluate(R"(
    globalThis.seen = [];
    globalThis.emitter = new NativeEventEmitter(NativeModules.RuntimeTestModule);
    globalThis.a = emitter.addListener('tick', b => seen.push('a:' + JSON.stringify(b)));
    globalThis.b = emitter.addListener('tick', b => seen.push('b:' + JSON.stringify(b)));
    globalThis.c = emitter.addListener('tock', b => {
      seen.push('c:' + JSON.stringify(b));
      queueMicrotask(() => seen.push('c microtask'));
    });
    0)");
  // fromRuntime gives the instance the runtime made, so its counters reflect the script's
  // listeners.
  auto module = RuntimeTestModule::fromRuntime();
  ASSERT_TRUE(module);
  // Three listeners across two names count together, and start runs only for the first.
  EXPECT_EQ(module->listenerCount(), 3);
  EXPECT_EQ(module->starts, 1);

  module->sendEventWithName("tick", Value::dict({{"n", 1}}));
  EXPECT_EQ(evaluate("seen.join(' ')"), Value(R"(a:{"n":1} b:{"n":1})"));

  // Removing the same subscription twice lowers the count once.
  evaluate("a.remove(); a.remove(); seen = []; 0");
  EXPECT_EQ(module->listenerCount(), 2);
  // Numbers come back from script as doubles, hence 1.0.
  EXPECT_EQ(evaluate("emitter.listenerCount('tick')"), Value(1.0));
  module->sendEventWithName("tick", Value(2));
  module->sendEventWithName("tock", Value("x"));
  // Microtasks that a listener queues run as the delivery returns.
  EXPECT_EQ(evaluate("seen.join(' ')"), Value(R"(b:2 c:"x" c microtask)"));

  evaluate("emitter.removeAllListeners('tick'); c.remove(); 0");
  EXPECT_EQ(module->listenerCount(), 0);
  EXPECT_EQ(module->stops, 1);
  EXPECT_EQ(evaluate("emitter.listenerCount('tick') + emitter.listenerCount('tock')"), Value(0.0));
}

TEST(EventEmitter, CountingStartsAndStopsOnceAndNeverGoesBelowZero) {
  RuntimeTestModule module;
  // Removing with no listeners keeps the count at zero and does not call stop.
  module.removeListeners(1);
  EXPECT_EQ(module.listenerCount(), 0);
  EXPECT_EQ(module.stops, 0);
  module.addListener("tick");
  module.addListener("tock");
  module.addListener("tick");
  EXPECT_EQ(module.starts, 1);
  // Zero, negative and NaN counts remove nothing.
  for (double odd : {0.0, -1.0, std::nan("")}) module.removeListeners(odd);
  EXPECT_EQ(module.listenerCount(), 3);
  module.removeListeners(1.9);  // whole listeners only
  EXPECT_EQ(module.listenerCount(), 2);
  // Removing more listeners than exist clamps the count at zero and calls stop once.
  module.removeListeners(10);
  EXPECT_EQ(module.listenerCount(), 0);
  EXPECT_EQ(module.stops, 1);
  module.addListener("tick");
  // A listener added after stop starts the module again.
  EXPECT_EQ(module.starts, 2);
}

TEST(EventEmitter, UnsupportedNamesAreRefusedWithALogLine) {
  evaluate(R"(globalThis.seen = 0;
      globalThis.other = new NativeEventEmitter(NativeModules.RuntimeTestModule)
          .addListener('other', () => seen++);
      0)");
  auto module = RuntimeTestModule::fromRuntime();
  platform::LogCapture capture;
  module->sendEventWithName("other", Value(1));
  EXPECT_TRUE(
      capture.contains("EventEmitter: refused to send \"other\", which is not a supported event"));
  // The listener was never called.
  EXPECT_EQ(evaluate("seen"), Value(0.0));
  evaluate("other.remove(); 0");
}

TEST(EventEmitter, SendingBeforeAnyScriptRuntimeExistsIsHarmless) {
  // Runs in a process where no script runtime has been created, so existing() is still null after
  // the send.
  inFreshProcess([] {
    RuntimeTestModule module;
    module.sendEventWithName("tick", Value(1));
    EXPECT_EQ(platform::runtime::ScriptRuntime::existing(), nullptr);
  });
}

}  // namespace
}  // namespace calm::test
