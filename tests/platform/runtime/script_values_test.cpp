// What crosses between script and native code: the call's budget, objects
// that are not plain data, proxies, keys, and native values made into script
// objects.
#include "platform/runtime/script_values.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/runtime/test_module.h"

namespace calm::test {
namespace {

using platform::Value;

class ScriptValues : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = RuntimeTestModule::fromRuntime();
    ASSERT_TRUE(module_);
    module_->recorded.clear();
    evaluate(R"(
      globalThis.m = NativeModules.RuntimeTestModule;
      globalThis.refusal = (call) => {
        try { call(); return 'no error'; }
        catch (e) { return (e instanceof TypeError ? 'TypeError: ' : 'other: ') + e.message; }
      };
      0)");
  }

  struct Refused {
    const char* call;
    const char* message;  // part of the TypeError's message
  };

  // Each call is refused with a TypeError holding its message, before the
  // method runs.
  void expectRefused(std::initializer_list<Refused> cases) {
    for (const Refused& c : cases) {
      const std::string got = evaluate(std::string("refusal(() => ") + c.call + ")").string();
      EXPECT_EQ(got.rfind("TypeError: ", 0), 0u) << c.call << " gave " << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << c.call << " gave " << got;
    }
    EXPECT_TRUE(module_->recorded.empty());
  }

  std::shared_ptr<RuntimeTestModule> module_;
};

TEST_F(ScriptValues, OneCallConvertsAtMostItsBudgetOfValuesAndText) {
  const std::string values = std::to_string(platform::runtime::script::kMaxValuesPerCall);
  const std::string text = std::to_string(platform::runtime::script::kMaxTextPerCall);
  expectRefused({
      // A thousand slots of a thousand slots of the same array: a billion
      // values from a few kilobytes of script.
      {"{ const a = new Array(1000).fill('x'), b = new Array(1000).fill(a);"
       "  m.record(new Array(1000).fill(b)); }",
       ("RuntimeTestModule.record: argument 1 cannot cross to native code: more than " + values +
        " values in one call at [2][95]")
           .c_str()},
      // The same long string in many slots.
      {"m.record(new Array(17).fill('x'.repeat(1 << 20)))",
       ("argument 1 cannot cross to native code: more than " + text +
        " UTF-16 units of text in one call at [16]")
           .c_str()},
      // The arguments of one call share the budget.
      {"{ const a = new Array(1 << 20).fill(0); m.add(a, a); }",
       ("RuntimeTestModule.add: argument 2 cannot cross to native code: more than " + values +
        " values")
           .c_str()},
      {"m.add('x'.repeat(9e6), {long: 'y'.repeat(9e6)})",
       ("RuntimeTestModule.add: argument 2 cannot cross to native code: more than " + text +
        " UTF-16 units of text in one call at .long")
           .c_str()},
  });
}

TEST_F(ScriptValues, ObjectsWhoseContentsAreNotOwnPropertiesAreRefusedByKind) {
  expectRefused({
      {"m.record(new Uint8Array(1 << 20))", "cannot cross to native code: a Uint8Array"},
      {"m.record({a: [new Int8Array(2)]})", "an Int8Array at .a[0]"},
      {"m.record(new Float64Array(1))", "a Float64Array"},
      {"m.record(new ArrayBuffer(8))", "an ArrayBuffer"},
      {"m.record(new DataView(new ArrayBuffer(8)))", "a DataView"},
      {"m.record(new Map([[1, 2]]))", "a Map"},
      {"m.record(new Set([1]))", "a Set"},
      {"m.record(new WeakMap())", "a WeakMap"},
      {"m.record(new WeakSet())", "a WeakSet"},
      {"m.record(new Date(0))", "a Date"},
      {"m.record(/x/g)", "a RegExp"},
      {"m.record(Promise.resolve(1))", "a Promise"},
      {"m.record(new RangeError('r'))", "an Error"},
      {"m.record(new String('ab'))", "a String object"},
      {"m.record(Object(1))", "a Number object"},
      // A subclass, and an object made on the prototype: the kind they inherit.
      {"m.record(new (class Table extends Map {})())", "a Map"},
      {"m.record(Object.create(Set.prototype))", "a Set"},
      // A trap that makes the chain endless.
      {"m.record(new Proxy({}, {getPrototypeOf() { return new Proxy({}, this); }}))",
       "a prototype chain longer than 512 objects"},
  });
  // The kinds are the engine's own, whatever a script does to the globals.
  EXPECT_EQ(evaluate(R"((() => {
      const saved = globalThis.Map;
      globalThis.Map = function Map() {};
      try { return refusal(() => m.record(new saved())); } finally { globalThis.Map = saved; }
    })())"),
            Value("TypeError: RuntimeTestModule.record: argument 1 cannot cross to native code: "
                  "a Map"));
}

TEST_F(ScriptValues, OnlyOwnEnumerableStringKeysCross) {
  evaluate(R"({
    const o = Object.create({title: 'from the prototype'});
    o.id = 'a';
    Object.defineProperty(o, 'hidden', {value: 1, enumerable: false});
    o[Symbol('s')] = 2;
    class Reminder { constructor() { this.kind = 'daily'; } get say() { return 'hi'; } }
    const bare = Object.create(null);
    bare.b = true;
    m.record([o, new Reminder(), bare]);
  } 0)");
  ASSERT_EQ(module_->recorded.size(), 1u);
  EXPECT_EQ(module_->recorded[0],
            Value::list({Value::dict({{"id", "a"}}), Value::dict({{"kind", "daily"}}),
                         Value::dict({{"b", true}})}));
}

TEST_F(ScriptValues, AThrowingTrapFailsTheCallWithItsExceptionAndTheMethodDoesNotRun) {
  for (const char* trap : {"ownKeys", "getOwnPropertyDescriptor", "get", "getPrototypeOf"}) {
    EXPECT_EQ(evaluate(std::string(R"((() => {
        const thrown = new Error('trap');
        const proxy = new Proxy({a: 1}, {)") +
                       trap + R"(() { throw thrown; }});
        try { m.record({inner: proxy}); return 'returned'; } catch (e) { return e === thrown; }
      })())"),
              Value(true))
        << trap;
  }
  EXPECT_TRUE(module_->recorded.empty());
  // A proxy whose traps answer crosses as what they answer.
  evaluate(R"(m.record(new Proxy({}, {
      ownKeys: () => ['a'],
      getOwnPropertyDescriptor: () => ({value: 0, enumerable: true, configurable: true}),
      get: (target, key) => key + '!'})); 0)");
  ASSERT_EQ(module_->recorded.size(), 1u);
  EXPECT_EQ(module_->recorded[0], Value::dict({{"a", "a!"}}));
}

TEST_F(ScriptValues, KeysThatAreNotWellFormedUtf16AreRefusedAndStringValuesRepaired) {
  expectRefused({
      {R"(m.record({'a\uD800': 1, 'a\uDC00': 2}))",
       R"(argument 1 cannot cross to native code: a key that is not well-formed UTF-16 ("a\uD800"))"},
      {R"(m.record({x: [{'\uDC00\n': 1}]}))",
       R"(a key that is not well-formed UTF-16 ("\uDC00\u000A") at .x[0])"},
      {R"(m.record({['\uD800' + 'x'.repeat(1000)]: 1}))",
       ("(\"\\uD800" + std::string(63, 'x') + "...\")").c_str()},
  });
  evaluate(R"(m.record({'\u{1F600}': 'a\uD800'}); 0)");
  ASSERT_EQ(module_->recorded.size(), 1u);
  EXPECT_EQ(module_->recorded[0], Value::dict({{"\xF0\x9F\x98\x80", "a\xEF\xBF\xBD"}}));
}

TEST_F(ScriptValues, NativeKeysAndElementsBecomeOwnPropertiesWithoutRunningSetters) {
  EXPECT_EQ(evaluate(R"((() => {
      let hits = 0;
      Object.defineProperty(Object.prototype, 'k', {set(v) { hits++; }, configurable: true});
      Object.defineProperty(Array.prototype, '0', {set(v) { hits++; }, configurable: true});
      try {
        const back = m.answer(JSON.parse('{"__proto__": {"x": 1}, "k": [2]}'));
        return JSON.stringify([Object.keys(back), back.__proto__, back.k, hits,
                        Object.getPrototypeOf(back) === Object.prototype,
                        Object.getPrototypeOf(back.k) === Array.prototype]);
      } finally {
        delete Object.prototype.k;
        delete Array.prototype[0];
      }
    })())"),
            Value(R"([["__proto__","k"],{"x":1},[2],0,true,true])"));
}

TEST_F(ScriptValues, ANumberParameterTakesOnlyScriptNumbers) {
  expectRefused({
      {"m.numbered('7', null)",
       "RuntimeTestModule.numbered: argument 1 must be a number, not a string"},
      {"m.numbered(null, null)", "argument 1 must be a number, not null"},
      {"m.numbered(undefined, null)", "argument 1 must be a number, not undefined"},
      {"m.numbered(true, null)", "argument 1 must be a number, not a boolean"},
      {"m.numbered(Object(1), null)", "argument 1 must be a number, not an object"},
      {"m.numbered(1n, null)", "argument 1 must be a number, not a BigInt"},
  });
  // Any number, NaN included; the other parameter takes anything, as null
  // when it is missing.
  EXPECT_EQ(evaluate("JSON.stringify([m.numbered(2.5, 'x'), m.numbered(-Infinity, undefined)])"),
            Value("[[2.5,\"x\"],[null,null]]"));
  EXPECT_EQ(evaluate("Number.isNaN(m.numbered(NaN, null)[0])"), Value(true));
}

}  // namespace
}  // namespace calm::test
