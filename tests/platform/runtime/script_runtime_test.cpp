/*
 * Tests the shared ScriptRuntime's event loop and globals: the order of microtasks and timers,
 * that cleared timers release their native timers, and console output in the log. They also cover
 * how uncaught exceptions and unhandled rejections are reported with file and line, the device
 * clock, time zone and platform as Date, Intl and Platform see them, and running registered
 * applications. Most tests evaluate in the one shared runtime and pump the main loop with
 * runMainUntil. The date and platform tests run inside inFreshProcess.
 */
#include "platform/runtime/script_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/fresh_process.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::LogCapture;
using platform::Value;
using platform::runtime::ScriptRuntime;

TEST(ScriptRuntime, MicrotasksRunBeforeTimersAndTimersInDeadlineOrder) {
  // Extra arguments after the delay are passed to the callback, so the 0 ms timer pushes "timeout
  // 0 xy". clearTimeout(undefined) is ignored.
  evaluate(R"({
    globalThis.order = [];
    setTimeout(() => order.push('timeout 20'), 20);
    setTimeout((a, b) => order.push(`timeout 0 ${a}${b}`), 0, 'x', 'y');
    const cleared = setTimeout(() => order.push('cleared'), 5);
    clearTimeout(cleared);
    clearTimeout(undefined);
    let ticks = 0;
    const interval = setInterval(() => { order.push('tick'); if (++ticks === 3) clearInterval(interval); }, 2);
    queueMicrotask(() => order.push('microtask 1'));
    Promise.resolve().then(() => order.push('promise'));
    queueMicrotask(() => order.push('microtask 2'));
    order.push('script');
    0 })");
  // Waits for the 20 ms timer and three interval ticks before checking any order.
  ASSERT_TRUE(runMainUntil([] {
    return evaluate("order.includes('timeout 20') && order.filter(e => e === 'tick').length === 3")
        .boolValue();
  }));
  // The script's own push comes first, then microtasks and promise jobs in the order they were
  // queued, then the 0 ms timer.
  EXPECT_EQ(evaluate("order.slice(0, 5).join()"),
            Value("script,microtask 1,promise,microtask 2,timeout 0 xy"));
  EXPECT_EQ(evaluate("order.filter(e => e === 'tick').length"), Value(3.0));
  EXPECT_EQ(evaluate("order.includes('cleared')"), Value(false));
  // The interval was cleared from inside itself: it stays quiet.
  platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(evaluate("order.filter(e => e === 'tick').length"), Value(3.0));
}

// Two million cleared timers once grew the process by 70 MB: what a
// cleared timer held natively stayed until its deadline.
TEST(ScriptRuntime, AClearedTimerHoldsNoNativeTimer) {
  ScriptRuntime& runtime = ScriptRuntime::shared();
  // No pumping below, so timers left by other tests stay as they are.
  const std::size_t before = runtime.pendingTimerCount();
  // The 1e9 ms deadlines keep every timer from firing during the test. The loop makes 1000
  // timeouts and 1000 intervals, 2000 in all.
  evaluate(R"(
    globalThis.longTimers = [];
    for (let i = 0; i < 1000; i++) {
      longTimers.push(setTimeout(() => {}, 1e9), setInterval(() => {}, 1e9));
    }
    0)");
  EXPECT_EQ(runtime.pendingTimerCount(), before + 2000);
  // Even indices hold timeouts and odd ones intervals. The second pass clears each id again with
  // clearTimeout, and an id that is not a timer is ignored.
  evaluate(R"(
    longTimers.forEach((id, i) => (i % 2 ? clearInterval(id) : clearTimeout(id)));
    longTimers.forEach((id) => clearTimeout(id));  // twice is harmless
    clearTimeout('not a timer');
    0)");
  // The count returns exactly to what it was before, so every cleared timer released its native
  // timer.
  EXPECT_EQ(runtime.pendingTimerCount(), before);
}

TEST(ScriptRuntime, ConsoleWritesToTheLog) {
  LogCapture capture;
  // Objects print as JSON, null and undefined as words, an Error as its name and message. A '%'
  // passes through as written.
  evaluate(R"(
    console.log('hello', 42, {a: [1]}, null, undefined);
    console.info('info');
    console.warn('careful');
    console.error(new TypeError('bad'));
    console.log('100% sure');
    0)");
  EXPECT_TRUE(capture.contains(R"([js:log] hello 42 {"a":[1]} null undefined)"));
  EXPECT_TRUE(capture.contains("[js:info] info"));
  EXPECT_TRUE(capture.contains("[js:warn] careful"));
  EXPECT_EQ(capture.countContaining("[js:error] TypeError: bad"), 1u);
  EXPECT_TRUE(capture.contains("[js:log] 100% sure"));
}

TEST(ScriptRuntime, ExceptionsAreLoggedWithFileAndLineAndTheProcessGoesOn) {
  LogCapture capture;
  ScriptRuntime& runtime = ScriptRuntime::shared();
  EXPECT_FALSE(runtime.evaluateScript("{ let a = 1; }\n\nnoSuchFunction();\n", "/app/broken.js"));
  EXPECT_TRUE(capture.contains(
      "ScriptRuntime: uncaught exception at /app/broken.js:3: ReferenceError: Can't find variable: "
      "noSuchFunction"));
  EXPECT_FALSE(runtime.evaluateScript("\nlet = = ;", "/app/syntax.js"));
  EXPECT_EQ(
      capture.countContaining("ScriptRuntime: uncaught exception at /app/syntax.js:2: SyntaxError"),
      1u);
  // A thrown primitive carries no line, so the report shows "?" in its place.
  EXPECT_FALSE(runtime.evaluateScript("throw 'just a string';", "/app/primitive.js"));
  EXPECT_TRUE(
      capture.contains("ScriptRuntime: uncaught exception at /app/primitive.js:?: just a string"));

  // Exceptions where no native caller waits: timers, listeners, microtasks,
  // rejections nobody handles.
  EXPECT_TRUE(runtime.evaluateScript(R"(
    setTimeout(() => { throw new Error('in a timer'); }, 0);
    queueMicrotask(() => { throw new Error('in a microtask'); });
    Promise.reject(new Error('not handled'));
    globalThis.throwing = new NativeEventEmitter(null).addListener('tick', () => { throw new Error('in a listener'); });
    globalThis.stillRunning = true;
  )",
                                     "/app/later.js"));
  // Emitting "tick" runs the listener registered above, which throws.
  runtime.emitEvent("tick", Value());
  // Waits for the timer's report; the other three reports are checked after it.
  ASSERT_TRUE(runMainUntil([&] { return capture.countContaining("in a timer") > 0; }));
  EXPECT_TRUE(
      capture.contains("ScriptRuntime: uncaught exception at /app/later.js:2: Error: in a timer"));
  EXPECT_TRUE(capture.contains(
      "ScriptRuntime: uncaught exception at /app/later.js:3: Error: in a microtask"));
  EXPECT_TRUE(
      capture.contains("ScriptRuntime: unhandled promise rejection at /app/later.js:4: "
                       "Error: not handled"));
  EXPECT_TRUE(capture.contains(
      "ScriptRuntime: uncaught exception at /app/later.js:5: Error: in a listener"));
  // The script's globals survive all five reported exceptions.
  EXPECT_EQ(evaluate("stillRunning"), Value(true));
  evaluate("throwing.remove(); 0");
}

// The context reads the time zone and the system version once, when it is
// made, so these run where no context has been made yet.
TEST(ScriptRuntime, DateFollowsTheDeviceClockAndTimeZone) {
  inFreshProcess([] {
    // Set before the context is made, as a device is before its application.
    platform::environment::setTimeZone("America/New_York");
    // The clock reads 1'700'000'000.25 seconds, which Date shows as 1'700'000'000'250
    // milliseconds.
    auto clock = std::make_shared<platform::ManualClock>(1'700'000'000.25);
    platform::environment::setClock(clock);
    EXPECT_EQ(evaluate("Date.now()"), Value(1'700'000'000'250.0));
    EXPECT_EQ(evaluate("new Date().getTime()"), Value(1'700'000'000'250.0));
    // Advancing by 86400 seconds, one day, adds 86'400'000 milliseconds to both Date.now() and new
    // Date().
    clock->advance(86400);
    EXPECT_EQ(evaluate("new Date().getTime()"), Value(1'700'086'400'250.0));
    EXPECT_EQ(evaluate("Date.now()"), Value(1'700'086'400'250.0));
    // Dates made from a time are untouched; local time is the device's.
    EXPECT_EQ(evaluate("new Date(0).getTimezoneOffset()"), Value(300.0));
    EXPECT_EQ(evaluate("new Date(2024, 6, 1, 7, 0).getHours()"), Value(7.0));
    // 11:00 UTC on 1 July is 07:00 in New York under daylight time, four hours behind UTC.
    EXPECT_EQ(evaluate("new Date(Date.UTC(2024, 6, 1, 11)).getHours()"), Value(7.0));
    EXPECT_EQ(evaluate("Intl.DateTimeFormat().resolvedOptions().timeZone"),
              Value("America/New_York"));
    // Date() called without new gives the clock's current time as local text.
    EXPECT_EQ(evaluate("Date().startsWith('Wed Nov 15 2023')"), Value(true));
    EXPECT_EQ(evaluate("new Date() instanceof Date && Date.prototype.constructor === Date"),
              Value(true));
    // A subclass of Date made with no arguments also reads the device clock.
    EXPECT_EQ(evaluate("class Later extends Date {}; new Later().getTime()"),
              Value(1'700'086'400'250.0));
    // Puts back the default clock before the fresh process ends.
    platform::environment::setClock(nullptr);
  });
}

TEST(ScriptRuntime, PlatformIsTheDevice) {
  inFreshProcess([] {
    // Set before the first evaluate, since the context reads the system version when it is made.
    platform::environment::setSystemVersion("17.4");
    EXPECT_EQ(evaluate("Platform.OS"), Value("ios"));
    EXPECT_EQ(evaluate("Platform.Version"), Value("17.4"));
    EXPECT_EQ(evaluate("Platform.select({ios: 'i', default: 'd'})"), Value("i"));
  });
}

TEST(ScriptRuntime, RunApplicationCallsTheFactoryThenTheComponentWithTheProperties) {
  ScriptRuntime& runtime = ScriptRuntime::shared();
  EXPECT_TRUE(runtime.evaluateScript(R"(
    globalThis.calls = [];
    AppRegistry.registerComponent('Plain', () => { calls.push('factory'); return (props) => { calls.push(props); }; });
    AppRegistry.registerComponent('Classy', () => class { constructor(props) { calls.push('class ' + props.k); } });
  )",
                                     "app.js"));
  EXPECT_TRUE(runtime.hasApplication("Plain"));
  EXPECT_FALSE(runtime.hasApplication("Unregistered"));
  // Each run of a component calls its factory again, so "Plain" pushes "factory" twice. "Classy"
  // returns a class, which is constructed with the properties.
  EXPECT_TRUE(runtime.runApplication("Plain", Value::dict({{"k", "v"}})));
  EXPECT_TRUE(runtime.runApplication("Classy", Value::dict({{"k", "w"}})));
  // An empty Value as properties reaches the component as an empty object.
  EXPECT_TRUE(runtime.runApplication("Plain", Value()));
  EXPECT_EQ(evaluate("JSON.stringify(calls)"),
            Value(R"(["factory",{"k":"v"},"class w","factory",{}])"));
  LogCapture capture;
  // runApplication answers false for a name no script registered and logs that name.
  EXPECT_FALSE(runtime.runApplication("Unregistered", Value()));
  EXPECT_TRUE(capture.contains("ScriptRuntime: no application registered as \"Unregistered\""));
}

}  // namespace
}  // namespace calm::test
