/*
 * Tests how methods of the native RuntimeTestModule behave when scripts call them through
 * NativeModules. Covered are promises that resolve or reject, when their jobs run, how numbers and
 * undefined convert, refused arguments, exceptions in either direction, lone surrogates, a large
 * array, and lookups of modules that do not exist. All tests share one script runtime through
 * evaluate(), so globals and the module's recorded list carry over. freshModule() empties that
 * list, and runUntilDone() pumps the main loop until a script's promises have set done.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

// The test module outlives each test when the whole program runs as one
// process: what it recorded before is not this test's.
std::shared_ptr<RuntimeTestModule> freshModule() {
  // fromRuntime may answer null; the clear is skipped then and the caller gets the null.
  auto module = RuntimeTestModule::fromRuntime();
  if (module) module->recorded.clear();
  return module;
}

// Runs `script`, which must set globalThis.done once its promises settled.
void runUntilDone(const std::string& script) {
  // The trailing "; 0" makes the evaluation's result the number 0 rather than the script's last
  // value, such as a pending promise.
  evaluate("globalThis.done = false; " + script + "; 0");
  // Each turn of the main loop evaluates done again until it is true.
  runMainUntil([] { return evaluate("done").boolValue(); });
}

TEST(ScriptModules, PromiseMethodResolvesWithTheNativeValue) {
  runUntilDone(R"(
    NativeModules.RuntimeTestModule.echo({a: [1, 'two', true, null]})
        .then(v => { globalThis.got = v; done = true; }))");
  // Nested arrays with numbers, text, booleans and null come back unchanged.
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"({"a":[1,"two",true,null]})"));
}

TEST(ScriptModules, RejectionIsAnErrorWithCodeAndTheAttachedError) {
  runUntilDone(R"({
    const m = NativeModules.RuntimeTestModule;
    Promise.all([m.fail('it broke').catch(e => e), m.failPlain().catch(e => e)])
        .then(([withError, plain]) => { globalThis.errors = {withError, plain}; done = true; });
  })");
  // fail attaches a native error, so the rejection carries its domain, native code and user info
  // as well as the code.
  EXPECT_EQ(evaluate("errors.withError instanceof Error"), Value(true));
  EXPECT_EQ(evaluate(R"({ const e = errors.withError;
      JSON.stringify([e.message, e.code, e.domain, e.nativeCode, e.userInfo]) })"),
            Value(R"(["it broke","E_TEST","test.domain",7,)"
                  R"({"NSLocalizedDescription":"described: it broke"}])"));
  // With no attached error, the rejection has no domain or userInfo property at all, not merely an
  // undefined one.
  EXPECT_EQ(evaluate(R"({ const p = errors.plain;
      JSON.stringify([p.message, p.code, 'domain' in p, 'userInfo' in p]) })"),
            Value(R"(["no error attached","E_PLAIN",false,false])"));
}

TEST(ScriptModules, OnlyTheFirstSettleCounts) {
  evaluate(R"(globalThis.outcomes = [];
      NativeModules.RuntimeTestModule.hold().then(v => outcomes.push('resolved ' + v),
                                                  e => outcomes.push('rejected ' + e.code)); 0)");
  auto module = RuntimeTestModule::fromRuntime();
  // hold() leaves its resolve and reject blocks in the module instead of settling.
  ASSERT_TRUE(module && module->heldResolve);
  module->heldResolve(Value(1));
  module->heldResolve(Value(2));
  // The second resolve and the late reject are ignored, because the promise already settled with
  // 1.
  module->heldReject("E_LATE", "too late", nullptr);
  // Settling only queues the work; draining the main queue lets the then-callbacks run.
  drainMain();
  EXPECT_EQ(evaluate("outcomes.join()"), Value("resolved 1"));
}

// echo settles within the call: the jobs wait until the script returns.
TEST(ScriptModules, APromiseSettledWithinACallRunsNoJobsBeforeTheCallingScriptReturns) {
  // The join at the end runs before any job, so the evaluation answers only "after the call". That
  // holds even though echo has already settled its promise.
  EXPECT_EQ(evaluate(R"(globalThis.order = [];
      Promise.resolve().then(() => order.push('job'));
      NativeModules.RuntimeTestModule.echo(1).then(() => order.push('echoed'));
      order.push('after the call');
      order.join())"),
            Value("after the call"));
  // Jobs run in the order they were queued: the plain promise's job before echo's.
  EXPECT_EQ(evaluate("order.join()"), Value("after the call,job,echoed"));
}

TEST(ScriptModules, VoidAndSyncMethodsAndNumbersAsDoubles) {
  auto module = freshModule();
  // record is a void method, so the script gets undefined. add is synchronous and answers its sum
  // directly.
  EXPECT_EQ(evaluate("NativeModules.RuntimeTestModule.record(3) === undefined"), Value(true));
  EXPECT_EQ(evaluate("NativeModules.RuntimeTestModule.add(2, 0.5)"), Value(2.5));
  // Only record appends to recorded; add leaves the list as it was.
  ASSERT_EQ(module->recorded.size(), 1u);
  // The script has no integers: 3 arrives as the real 3.0.
  EXPECT_TRUE(module->recorded[0].isReal());
  EXPECT_EQ(module->recorded[0], Value(3.0));
  // An undefined argument and an undefined member both arrive as null.
  evaluate("NativeModules.RuntimeTestModule.record({a: undefined, b: [undefined]}); 0");
  EXPECT_EQ(module->recorded[1],
            Value::dict({{"a", Value::null()}, {"b", Value::list({Value::null()})}}));
}

TEST(ScriptModules, NativeValuesReachTheScriptInTheirScriptForm) {
  auto module = RuntimeTestModule::fromRuntime();
  ASSERT_TRUE(module);
  // A native integer is a script number; keys keep their order; a date is
  // milliseconds since 1970; a non-string key becomes its string form.
  platform::Dictionary keyed;
  keyed.set(Value("z"), Value(1));
  // 1 << 40 is 1099511627776, which a double holds exactly, so it reaches the script as that
  // number.
  keyed.set(Value("a"), Value(static_cast<long long>(1) << 40));
  // Value::date takes seconds: 1.5 becomes 1500 milliseconds. The key 7 becomes "7", which
  // JSON.stringify lists first as an integer-like key even though it was set third.
  keyed.set(Value(7), Value::date(1.5));
  keyed.set(Value("d"), Value::data({1, 2}));
  keyed.set(Value("n"), Value::null());
  evaluate("globalThis.echoed = undefined; 0");
  // Clears any block left from an earlier test, so the block used below is the one this hold()
  // call leaves.
  module->heldResolve = nullptr;
  evaluate("NativeModules.RuntimeTestModule.hold().then(v => { echoed = v; }); 0");
  module->heldResolve(Value(keyed));
  // Resolving from native code settles asynchronously, so the main loop runs until the callback
  // has stored the value.
  runMainUntil([] { return !evaluate("echoed === undefined").boolValue(); });
  EXPECT_EQ(evaluate("JSON.stringify(echoed)"),
            Value(R"({"7":1500,"z":1,"a":1099511627776,"d":[1,2],"n":null})"));
  EXPECT_EQ(evaluate("typeof echoed.a"), Value("number"));
}

TEST(ScriptModules, ArgumentsWithoutANativeFormAreRefusedWithATypeError) {
  // Empties recorded, so the final count of 1 is just the call that was accepted.
  freshModule();
  evaluate(R"(
    globalThis.refusal = (call) => {
      try { call(); return 'no error'; }
      catch (e) { return (e instanceof TypeError ? 'TypeError: ' : 'other: ') + e.message; }
    };
    globalThis.m = NativeModules.RuntimeTestModule;
    globalThis.deep = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
    0)");
  struct Case {
    const char* call;
    const char* message;
  };
  // deep(600) nests past the 512-level bound. The accepted call below uses deep(500), which stays
  // within it.
  const Case cases[] = {
      {"m.record(() => 1)",
       "RuntimeTestModule.record: argument 1 cannot cross to native code: a function"},
      {"m.record({a: [0, Symbol('s')]})",
       "argument 1 cannot cross to native code: a symbol at .a[1]"},
      {"m.record(10n)", "argument 1 cannot cross to native code: a BigInt"},
      {"m.record((() => { const o = {}; o.self = {o}; return o; })())", "a cycle at .self.o"},
      {"m.record(deep(600))", "nesting deeper than 512 levels"},
      {"m.add(1, {f() {}})",
       "RuntimeTestModule.add: argument 2 cannot cross to native code: a function at .f"},
      {"m.add(1)", "RuntimeTestModule.add: expected 2 arguments, got 1"},
      {"m.record(1, 2)", "RuntimeTestModule.record: expected 1 argument, got 2"},
      {"m.echo()", "RuntimeTestModule.echo: expected 1 argument, got 0"},
  };
  for (const Case& c : cases) {
    // refusal() returns the message prefixed with "TypeError: ", or "no error" when the call
    // passed.
    const std::string got = evaluate(std::string("refusal(() => ") + c.call + ")").string();
    // rfind with position 0 succeeds only when the text starts with the prefix.
    EXPECT_EQ(got.rfind("TypeError: ", 0), 0u) << c.call << " gave " << got;
    EXPECT_NE(got.find(c.message), std::string::npos) << c.call << " gave " << got;
  }
  // Shared (not cyclic) references and nesting within the bound are fine.
  EXPECT_EQ(evaluate("refusal(() => { const s = {}; m.record([s, s, deep(500)]); })"),
            Value("no error"));
  // Nothing refused ever reached the module.
  EXPECT_EQ(RuntimeTestModule::fromRuntime()->recorded.size(), 1u);
}

TEST(ScriptModules, AThrowingGetterPassesItsExceptionOnAndTheMethodDoesNotRun) {
  freshModule();
  // The getter's own RangeError reaches the caller unchanged, not wrapped in a TypeError.
  EXPECT_EQ(evaluate(R"(
    try { NativeModules.RuntimeTestModule.record({get x() { throw new RangeError('getter'); }}); }
    catch (e) { `${e.name}: ${e.message}` })"),
            Value("RangeError: getter"));
  // The conversion failed before the method ran, so nothing was recorded.
  EXPECT_TRUE(RuntimeTestModule::fromRuntime()->recorded.empty());
}

TEST(ScriptModules, ANativeExceptionBecomesAScriptError) {
  // A native exception from explode becomes a script error whose message names the module and
  // method.
  EXPECT_EQ(evaluate(R"(try { NativeModules.RuntimeTestModule.explode(); 'returned' }
                       catch (e) { e.message })"),
            Value("RuntimeTestModule.explode: native code failed: kaboom"));
}

TEST(ScriptModules, LoneSurrogatesCrossAsReplacementCharacters) {
  auto module = freshModule();
  evaluate(
      R"(NativeModules.RuntimeTestModule.record(['a\uD800b', '\uDC00', '\u{1F600}', 'é']); 0)");
  ASSERT_EQ(module->recorded.size(), 1u);
  // The literal is split before "b", because b is a hex digit and "\xBDb" would read as one longer
  // escape.
  EXPECT_EQ(module->recorded[0], Value::list({"a\xEF\xBF\xBD"
                                              "b",
                                              "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xC3\xA9"}));
  // And back: what native code holds reaches the script as the same text.
  EXPECT_EQ(evaluate(R"(NativeModules.RuntimeTestModule.answer('\u{1F600}é') === '\u{1F600}é')"),
            Value(true));
}

TEST(ScriptModules, AHundredThousandElementArrayCrossesBothWays) {
  // A hundred thousand objects cross to native code and come back through answer without loss.
  EXPECT_EQ(evaluate(R"({
    const big = Array.from({length: 100000}, (_, i) => ({i}));
    const back = NativeModules.RuntimeTestModule.answer(big);
    back.length === 100000 && back[99999].i === 99999 })"),
            Value(true));
}

TEST(ScriptModules, LookupsOfModulesThatDoNotExist) {
  // A missing module is neither a property of NativeModules nor an undefined one present in it.
  EXPECT_EQ(evaluate("NativeModules.Missing === undefined && !('Missing' in NativeModules)"),
            Value(true));
  // TurboModuleRegistry.get answers null for an unknown name, but the same object as NativeModules
  // for a known one.
  EXPECT_EQ(evaluate("TurboModuleRegistry.get('Missing')"), Value::null());
  EXPECT_EQ(
      evaluate("TurboModuleRegistry.get('RuntimeTestModule') === NativeModules.RuntimeTestModule"),
      Value(true));
  // getEnforcing throws instead of answering null, with a message naming the module.
  EXPECT_EQ(evaluate(R"(try { TurboModuleRegistry.getEnforcing('Missing'); 'found' }
                       catch (e) { e.message.includes("'Missing' could not be found") })"),
            Value(true));
}

}  // namespace
}  // namespace calm::test
