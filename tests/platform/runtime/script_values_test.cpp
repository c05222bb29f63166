// What crosses between script and native code: the call's budget, objects
// that are not plain data, proxies, keys, and native values made into script
// objects.
#include "platform/runtime/script_values.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/json.h"
#include "platform/runtime/script_runtime.h"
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
        " values in one call at [2]")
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
      // One object in many slots counts at each of them, for values, text
      // and nesting alike.
      {"m.record(new Array(1 << 20).fill({a: 1}))",
       ("more than " + values + " values in one call at [1048575]").c_str()},
      {"m.record(new Array(17).fill({t: 'x'.repeat(1 << 20)}))",
       ("more than " + text + " UTF-16 units of text in one call at [15]").c_str()},
      {"{ let d = 0; for (let i = 0; i < 300; i++) d = [d];"
       "  let e = d; for (let i = 0; i < 250; i++) e = [e];"
       "  m.record([d, e]); }",
       "nesting deeper than 512 levels at [1]"},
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
      // What the engine says is a date or a buffer, whatever its prototype.
      {"m.record({d: Object.setPrototypeOf(new Date(0), Object.prototype)})", "a Date at .d"},
      {"m.record([Object.setPrototypeOf(new ArrayBuffer(8), null)])", "an ArrayBuffer at [0]"},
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

// The engine's own brand checks say what an object is; its prototype may say
// anything. The kinds the engine tells only by a check that throws are told
// so when they have no own keys to cross, as each of them is made.
TEST_F(ScriptValues, AnObjectIsWhatTheEngineSaysWhateverItsPrototypeClaims) {
  const struct {
    const char* make;
    const char* kind;
    bool evenWithOwnKeys;
  } kinds[] = {
      {"new Map([[1, 2]])", "a Map", false},
      {"new Set([1])", "a Set", false},
      {"new WeakMap()", "a WeakMap", false},
      {"new WeakSet()", "a WeakSet", false},
      {"new WeakRef({})", "a WeakRef", false},
      {"new FinalizationRegistry(() => {})", "a FinalizationRegistry", false},
      {"new Number(1)", "a Number object", false},
      {"new Boolean(false)", "a Boolean object", false},
      {"Object(Symbol('s'))", "a Symbol object", false},
      {"Object(1n)", "a BigInt object", false},
      {"new String('ab')", "a String object", true},
      {"/x/g", "a RegExp", true},
      {"new TypeError('t')", "an Error", true},
      {"new Date(0)", "a Date", true},
      {"new ArrayBuffer(8)", "an ArrayBuffer", true},
      {"new DataView(new ArrayBuffer(8))", "a DataView", true},
      {"new Uint16Array(2)", "a Uint16Array", true},
  };
  for (const auto& kind : kinds) {
    for (const char* prototype : {"null", "Object.prototype", "Object.create(null)"}) {
      SCOPED_TRACE(std::string(kind.make) + " under " + prototype);
      const std::string make =
          std::string("Object.setPrototypeOf(") + kind.make + ", " + prototype + ")";
      const std::string call = "m.record(" + make + ")";
      const std::string message = std::string("cross to native code: ") + kind.kind;
      const std::string nested = "m.record({a: [Object.assign(" + make + ", {k: 1})]})";
      const std::string nestedMessage = std::string(kind.kind) + " at .a[0]";
      expectRefused({{call.c_str(), message.c_str()}});
      if (kind.evenWithOwnKeys) expectRefused({{nested.c_str(), nestedMessage.c_str()}});
    }
  }
  // A proxy is what its target is, whatever its traps say of its prototype.
  expectRefused({
      {"m.record(new Proxy(new Map([[1, 2]]), {getPrototypeOf: () => Object.prototype}))",
       "cross to native code: a Map"},
      {"m.record({p: new Proxy(new Proxy(new Date(0), {}), {getPrototypeOf: () => null})})",
       "a Date at .p"},
      {"m.record(new Proxy(new Set(), {getPrototypeOf: () => null, ownKeys: () => []}))", "a Set"},
  });
}

// Objects whose keys the engine makes for nothing (a String object's
// characters, a typed array's elements, also behind a proxy) are refused
// before it lists them: listing 2^22 of them takes it seconds, where no
// budget and no termination check can reach.
TEST_F(ScriptValues, ObjectsWhoseKeysCostTheScriptNothingAreRefusedBeforeTheEngineListsThem) {
  evaluate("globalThis.long = 'x'.repeat(1 << 22); globalThis.bytes = new Uint8Array(1 << 22); 0");
  expectRefused({
      {"m.record(Object.setPrototypeOf(new String(long), null))", "a String object"},
      {"m.record([Object.setPrototypeOf(new String(long), Object.prototype)])",
       "a String object at [0]"},
      {"m.record(new Proxy(bytes, {getPrototypeOf: () => Object.prototype}))", "a Uint8Array"},
      {"m.record(new Proxy(new Proxy(new String(long), {}), {getPrototypeOf: () => null}))",
       "a String object"},
      // Traps that answer for the target change nothing of what it is.
      {"m.record(new Proxy(bytes, {getPrototypeOf: () => null, ownKeys: () => ['a'],"
       "  getOwnPropertyDescriptor: () => ({value: 1, enumerable: true, configurable: true})}))",
       "a Uint8Array"},
  });
  evaluate("delete globalThis.long; delete globalThis.bytes; 0");
}

// Whatever a script later does to the built-ins, a value crosses whole: the
// reader's walk took what it needs of them before any script ran.
TEST_F(ScriptValues, ReplacingTheBuiltInsChangesNothingOfWhatCrosses) {
  evaluate(R"(
    globalThis.sample = () => ({
      numbers: Array.from({length: 300}, (_, i) => i),
      strings: Array.from({length: 3000}, (_, i) => 's' + i),
      nested: [{a: [1, {b: 'c'}]}, [, 2], {}],
    });
    globalThis.expected = JSON.stringify(sample());
    // Replaces owner[name] for the length of one call.
    globalThis.replaced = (owner, name, descriptor, call) => {
      const saved = Object.getOwnPropertyDescriptor(owner, name);
      Object.defineProperty(owner, name, {configurable: true, ...descriptor});
      try { return call(); } finally {
        if (saved) Object.defineProperty(owner, name, saved); else delete owner[name];
      }
    };
    0)");
  const char* const replacements[] = {
      // What the walk's buffers answer for their length.
      "Object.getPrototypeOf(Int32Array.prototype), 'length', {get() { return 1 << 30; }}",
      "Object.getPrototypeOf(Int32Array.prototype), 'length', {get() { return 0; }}",
      "Object.getPrototypeOf(Int32Array.prototype), 'set', {value() {}}",
      "Map.prototype, 'get', {value() { return undefined; }}",
      "Map.prototype, 'set', {value() { return this; }}",
      "Object, 'keys', {value: () => []}",
      "Object, 'hasOwn', {value: () => false}",
      "Object, 'getPrototypeOf', {value: () => Map.prototype}",
      "Object, 'getOwnPropertyDescriptor', {value: () => undefined}",
      "Array, 'isArray', {value: () => false}",
      "Reflect, 'apply', {value: () => undefined}",
      "Function.prototype, 'call', {value() { throw new Error('call'); }}",
      "Function.prototype, 'apply', {value() { throw new Error('apply'); }}",
      "Error, 'isError', {value: () => true}",
      // What the walk asks of an object's kind.
      "Map.prototype, 'size', {get() { return 0; }}",
      "Number.prototype, 'valueOf', {value() { return 0; }}",
      "ArrayBuffer, 'isView', {value: () => true}",
      "Object.getPrototypeOf(Int32Array.prototype), Symbol.toStringTag, {get: () => 'Int8Array'}",
      "Object.prototype, 'length', {get() { throw new Error('length'); }}",
      "Object.prototype, 'names', {get() { throw new Error('names'); }}",
      "Array.prototype, '0', {get() { return 'polluted'; }, set(v) {}}",
  };
  for (const char* replacement : replacements) {
    module_->recorded.clear();
    EXPECT_EQ(evaluate(std::string("replaced(") + replacement +
                       ", () => refusal(() => m.record(sample())))"),
              Value("no error"))
        << replacement;
    ASSERT_EQ(module_->recorded.size(), 1u) << replacement;
    EXPECT_EQ(module_->recorded[0], platform::json::read(evaluate("expected").string()))
        << replacement;
  }
}

// A getter runs once, when its key's turn comes; a key it deletes before its
// own turn is left out (an element: null), never filled from a prototype.
TEST_F(ScriptValues, AKeyDeletedByAGetterBeforeItsTurnIsLeftOutNotInherited) {
  struct Case {
    const char* value;
    Value expected;
  };
  const Case cases[] = {
      {"{get a() { delete this.b; return 1; }, b: 2, c: 3}", Value::dict({{"a", 1.0}, {"c", 3.0}})},
      {"new Proxy({get a() { delete this.b; return 1; }, b: 2}, {})", Value::dict({{"a", 1.0}})},
      {"[{x: [Object.defineProperty([0, 1, 2], 0, {get() {"
       "    this.length = 1; Array.prototype[1] = 'polluted'; return 'got'; }})]}]",
       Value::list({Value::dict(
           {{"x", Value::list({Value::list({"got", Value::null(), Value::null()})})}})})},
  };
  for (const Case& c : cases) {
    module_->recorded.clear();
    evaluate(std::string(R"((() => {
        Object.prototype.b = 'inherited';
        try { m.record()") +
             c.value + R"(); } finally { delete Object.prototype.b; delete Array.prototype[1]; }
      })(), 0)");
    ASSERT_EQ(module_->recorded.size(), 1u) << c.value;
    EXPECT_EQ(module_->recorded[0], c.expected) << c.value;
  }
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
       ("(\"\\uD800" + std::string(63, 'x') + "\"\u2026(937 more characters))").c_str()},
  });
  // Halves of a pair in neighbouring strings stay apart.
  evaluate(R"(m.record({'\u{1F600}': 'a\uD800', b: ['\uDC00', '\uD83D', '\uDE00']}); 0)");
  ASSERT_EQ(module_->recorded.size(), 1u);
  const Value replaced("\xEF\xBF\xBD");
  EXPECT_EQ(module_->recorded[0],
            Value::dict({{"\xF0\x9F\x98\x80", "a\xEF\xBF\xBD"},
                         {"b", Value::list({replaced, replaced, replaced})}}));
}

TEST_F(ScriptValues, ARefusalShowsOnlyTheStartOfLongKeys) {
  const std::string key(64, 'k');
  struct Case {
    const char* call;
    std::string shown;  // how the message ends
  };
  const Case cases[] = {
      {"m.record({['k'.repeat(1 << 22)]: new Map()})",
       "a Map at ." + key + "\u2026(4194240 more characters)"},
      // Each key of a deep path is cut, and so is the path.
      {"{ let v = new Map(); for (let i = 0; i < 500; i++) v = {['k'.repeat(100)]: v};"
       "  m.record(v); }",
       " more characters)"},
  };
  for (const Case& c : cases) {
    const std::string got = evaluate(std::string("refusal(() => ") + c.call + ")").string();
    ASSERT_EQ(got.rfind("TypeError: ", 0), 0u) << got.substr(0, 200);
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.shown.size())), c.shown)
        << got.substr(0, 200);
    EXPECT_LT(got.size(), 2000u) << got.substr(0, 200);
  }
}

TEST_F(ScriptValues, OneObjectIsInspectedOnceInACallWhereverItIs) {
  // Traps count what the reader asks: the prototype chain of an object, and
  // its keys.
  EXPECT_EQ(evaluate(R"((() => {
      let chainSteps = 0, keyScans = 0;
      const counted = new Proxy({}, {getPrototypeOf() { chainSteps++; return Object.prototype; }});
      const keyed = new Proxy({a: 1}, {ownKeys(t) { keyScans++; return Reflect.ownKeys(t); }});
      const inheriting = Object.create(counted);
      const value = {
        shared: new Array(1000).fill(inheriting),
        keyed: new Array(1000).fill(keyed),
        // Distinct objects on one prototype: the chain is walked once.
        distinct: Array.from({length: 1000}, () => Object.create(counted)),
      };
      chainSteps = 0;
      m.record(value);
      return [chainSteps, keyScans];
    })())"),
            Value::list({1.0, 1.0}));
  ASSERT_EQ(module_->recorded.size(), 1u);
  const Value& got = module_->recorded[0];
  EXPECT_EQ(got["shared"].count(), 1000u);
  EXPECT_EQ(got["distinct"].count(), 1000u);
  EXPECT_EQ(got["keyed"].at(999), Value::dict({{"a", 1.0}}));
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

// Native values reach the script alike whichever way they are built: as
// JSON text for the engine's parser, or call by call where JSON has no text
// for them (a number that is not finite, text that is not UTF-8, a key that
// is not a string, deep nesting).
TEST_F(ScriptValues, NativeValuesReachTheScriptTheSameWhicheverWayTheyAreBuilt) {
  auto& runtime = platform::runtime::ScriptRuntime::shared();
  evaluate(R"(
      globalThis.describe = (x) => {
        if (x === null) return 'null';
        if (typeof x === 'number') return Object.is(x, -0) ? '-0' : String(x);
        if (typeof x !== 'object') return typeof x + ' ' + JSON.stringify(x);
        const own = Object.getPrototypeOf(x) === (Array.isArray(x) ? Array.prototype : Object.prototype);
        const inner = Array.isArray(x) ? x.map(describe).join(',')
                                       : Object.keys(x).map((k) => JSON.stringify(k) + ':' + describe(x[k])).join(',');
        return (Array.isArray(x) ? '[' + inner + ']' : '{' + inner + '}') + (own ? '' : ' (wrong prototype)');
      };
      globalThis.seen = [];
      globalThis.seeing = new NativeEventEmitter(null).addListener('value', (v) => seen.push(describe(v)));
      0)");
  const Value plain = Value::dict({
      {"text", "q\"b\\s\n\x01\xc3\xa9\xf0\x9f\x98\x80"},
      {"numbers", Value::list({-0.0, 0.1, 3, std::int64_t{9007199254740993}, 1e300, true})},
      {"nothing", Value::null()},
      {"data", Value::data({0, 255})},
      {"date", Value::date(1.5)},
      {"__proto__", Value::dict({{"x", 1}})},
      {"2", "a key like an index"},
  });
  const std::string described =
      R"({"2":string "a key like an index","text":string "q\"b\\s\n\u0001é😀",)"
      R"("numbers":[-0,0.1,3,9007199254740992,1e+300,boolean true],"nothing":null,)"
      R"("data":[0,255],"date":1500,"__proto__":{"x":1}})";
  Value deep = Value::list({});
  for (int i = 0; i < 100; ++i) deep = Value::list({deep});
  std::string deepDescribed = "[]";
  for (int i = 0; i < 100; ++i) deepDescribed = "[" + deepDescribed + "]";

  struct Case {
    Value value;
    std::string described;
  } cases[] = {
      {plain, described},
      {Value::list({plain, NAN}), "[" + described + ",NaN]"},
      {Value::list({plain, "bad \xff"}), "[" + described + ",string \"bad \xef\xbf\xbd\"]"},
      {Value::list({plain, Value::dict({{Value(1), "one"}})}),
       "[" + described + R"(,{"1":string "one"}])"},
      {Value::list({plain, deep}), "[" + described + "," + deepDescribed + "]"},
  };
  for (const Case& c : cases) {
    evaluate("seen = []; 0");
    runtime.emitEvent("value", c.value);
    EXPECT_EQ(evaluate("seen.join('\\n')"), Value(c.described));
  }
  evaluate("seeing.remove(); 0");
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

TEST_F(ScriptValues, AProxiedArrayIsAnArrayAndAHoleIsNull) {
  struct Case {
    const char* value;
    Value expected;
  };
  const Value list = Value::list({1.0, 2.0});
  const Value holed = Value::list({0.0, Value::null(), 2.0});
  const Case cases[] = {
      {"new Proxy([1, 2], {})", list},
      {"{list: new Proxy([1, 2], {})}", Value::dict({{"list", list}})},
      // Read through its traps, as the script reads it.
      {"new Proxy([1, 2], {get: (t, k) => (k === 'length' ? 1 : t[k] * 10)})", Value::list({10.0})},
      {"new Proxy(new Proxy([[1, 2]], {}), {})", Value::list({list})},
      // What the prototypes hold never fills a hole.
      {"[0, , 2]", holed},
      {"new Proxy([0, , 2], {})", holed},
      {"new Array(2)", Value::list({Value::null(), Value::null()})},
      {"(() => { const a = [0, 1, 2]; delete a[1]; return a; })()", holed},
      {"Object.setPrototypeOf([0, , 2], ['a', 'b'])", holed},
  };
  for (const Case& c : cases) {
    module_->recorded.clear();
    evaluate(std::string(R"((() => {
        Array.prototype[1] = 'polluted';
        Object.prototype[0] = 'polluted';
        try { m.record()") +
             c.value + R"(); } finally { delete Array.prototype[1]; delete Object.prototype[0]; }
      })(), 0)");
    ASSERT_EQ(module_->recorded.size(), 1u) << c.value;
    EXPECT_EQ(module_->recorded[0], c.expected) << c.value;
  }
}

}  // namespace

namespace {

using platform::runtime::script::Refusal;
using platform::runtime::script::ValueReader;

thread_local const ValueReader* tReader = nullptr;

// take(value) and echo(value) convert their argument to native and, for
// echo, back again; a refusal throws its reason, an exception passes on.
JSValueRef convert(JSContextRef ctx, std::size_t count, const JSValueRef arguments[],
                   JSValueRef* exception, bool back) {
  Refusal refusal;
  std::optional<Value> value;
  if (count == 1) value = tReader->read(arguments[0], &refusal);
  if (!value) {
    *exception = refusal.exception ? refusal.exception
                                   : platform::runtime::script::makeString(ctx, refusal.reason);
    return JSValueMakeUndefined(ctx);
  }
  return back ? platform::runtime::script::toScript(ctx, *value) : JSValueMakeUndefined(ctx);
}

void define(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback) {
  platform::runtime::script::ScriptString text(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), text,
                      JSObjectMakeFunctionWithCallback(ctx, text, callback),
                      kJSPropertyAttributeNone, nullptr);
}

// A context of the test's own, made on first use and kept for the process
// (the engine is not built for the sanitizers, which misread the ending of
// one), with take and echo.
struct OwnContext {
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  ValueReader reader{ctx};
  OwnContext() {
    define(ctx, "take",
           [](JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t count,
              const JSValueRef arguments[],
              JSValueRef* exception) { return convert(ctx, count, arguments, exception, false); });
    define(ctx, "echo",
           [](JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t count,
              const JSValueRef arguments[],
              JSValueRef* exception) { return convert(ctx, count, arguments, exception, true); });
  }
};

// Runs `script` in that context on a thread with a 1 MB stack and answers the
// string it evaluates to.
std::string onASmallStack(const std::string& script) {
  struct Job {
    const std::string& script;
    std::string answer;
  } job{script, {}};
  const auto body = [](void* argument) -> void* {
    auto& job = *static_cast<Job*>(argument);
    static auto* const own = new OwnContext;
    tReader = &own->reader;
    platform::runtime::script::ScriptString source(job.script);
    JSValueRef exception = nullptr;
    JSValueRef answer = JSEvaluateScript(own->ctx, source, nullptr, nullptr, 1, &exception);
    job.answer = platform::runtime::script::toUtf8(own->ctx, exception ? exception : answer);
    tReader = nullptr;
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1u << 20);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return job.answer;
}

}  // namespace

// The reader's native half reads no further than the engine says the walk's
// answer holds: a tape whose counts claim more, or that leaves some of itself
// unread, is refused, whatever the script side did to it.
TEST(ScriptValuesAnswers, AnAnswerThatDoesNotAddUpIsRefusedAndNothingPastItsEndIsRead) {
  static const JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  // Tape words: 0 null, 3 number, 4 string, 5 array, 6 dictionary, 7 again.
  const auto read = [](const std::string& answer, platform::runtime::script::Budget& budget,
                       Refusal& refusal) {
    platform::runtime::script::ScriptString source("(" + answer + ")");
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
    EXPECT_EQ(exception, nullptr) << answer;
    return platform::runtime::script::readAnswerForTesting(ctx, value, budget, &refusal);
  };
  struct Good {
    const char* answer;
    Value expected;
  };
  const Good good[] = {
      {"[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 1, 'ab', 7, 8]",
       Value::list({1.5, "ab"})},
      // A view into the middle of a larger buffer.
      {"[new Int32Array(new Int32Array([9, 9, 6, 1, 0, 1, 3, 9]).buffer, 8, 5), 5,"
       "  new Float64Array([2]), 1, 'k', 7, 8]",
       Value::dict({{"k", 2.0}})},
  };
  for (const Good& g : good) {
    platform::runtime::script::Budget budget{10, 10};
    Refusal refusal;
    EXPECT_EQ(read(g.answer, budget, refusal), std::optional<Value>(g.expected)) << g.answer;
    EXPECT_EQ(budget.values, 7u);
    EXPECT_EQ(budget.textUnits, 8u);
  }
  const char* const broken[] = {
      "undefined",
      "[]",
      // Counts past what the buffers hold, or no counts at all.
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 7, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 1e9, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 2, 'ab', 7, 8]",
      "[new Int32Array(new Int32Array([5, 2, 0, 3, 4, 2]).buffer, 0, 3), 6,"
      "  new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), NaN, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), -1, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 5.5, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), '6', new Float64Array([1.5]), 1, 'ab', 7, 8]",
      // Buffers of another kind than the walk makes.
      "[[5, 2, 0, 3, 4, 2], 6, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Uint32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float32Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 1, {length: 2}, 7, 8]",
      // More left of the budget than it was given.
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 1, 'ab', 11, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 2]), 6, new Float64Array([1.5]), 1, 'ab', 7, 11]",
      // A tape that claims more than it holds, or holds more than it uses.
      "[new Int32Array([5, 2, 0, 3, 4, 3]), 6, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 2e9, 0, 3]), 4, new Float64Array([1.5]), 1, '', 7, 8]",
      "[new Int32Array([6, 1e9, 0, 1, 0]), 5, new Float64Array(0), 0, 'k', 7, 8]",
      "[new Int32Array([5, 2, 0, 3, 4, 1]), 6, new Float64Array([1.5]), 1, 'ab', 7, 8]",
      "[new Int32Array([5, 1, 0, 3, 0]), 5, new Float64Array([1.5]), 1, '', 7, 8]",
      "[new Int32Array([3]), 1, new Float64Array([1, 2]), 2, '', 7, 8]",
      // A reference to a container not read, and one key twice.
      "[new Int32Array([5, 1, 0, 7, 1]), 5, new Float64Array(0), 0, '', 7, 8]",
      "[new Int32Array([6, 2, 0, 1, 0, 1, 0]), 7, new Float64Array(0), 0, 'kk', 7, 8]",
      "[new Int32Array([9]), 1, new Float64Array(0), 0, '', 7, 8]",
  };
  for (const char* answer : broken) {
    platform::runtime::script::Budget budget{10, 10};
    Refusal refusal;
    EXPECT_EQ(read(answer, budget, refusal), std::nullopt) << answer;
    EXPECT_EQ(refusal.reason.rfind("a value that could not be read", 0), 0u) << answer;
    EXPECT_EQ(budget.values, 10u) << answer;
    EXPECT_EQ(budget.textUnits, 10u) << answer;
  }
}

// A call made from the deepest frames of a recursion that has used up the
// script's stack leaves native code little of it: whatever the nesting, the
// value crosses or the call fails with the engine's RangeError.
TEST(ScriptValuesAtTheEndOfTheStack, NestedValuesCrossOrFailWithTheEnginesRangeError) {
  const std::string outcomes = onASmallStack(R"((() => {
      const nested = (wrap) => { let v = 0; for (let i = 0; i < 511; i++) v = wrap(v); return v; };
      const values = {arrays: nested((v) => [v]), objects: nested((v) => ({v}))};
      const seen = new Set();
      const note = (what, call) => {
        let outcome = 'crossed';
        try { call(); } catch (e) { outcome = e instanceof RangeError ? 'RangeError' : String(e); }
        seen.add(what + ' ' + outcome);
      };
      const tryAll = () => {
        for (const what of ['arrays', 'objects']) {
          note('take ' + what, () => take(values[what]));
          note('echo ' + what, () => echo(values[what]));
        }
      };
      let deepest;
      const descend = (n) => {
        try { descend(n + 1); } catch (e) { if (deepest === undefined) deepest = n; }
        if (n + 64 > deepest) tryAll();
      };
      descend(0);
      tryAll();
      return [...seen].sort().join(', ');
    })())");
  for (const char* what : {"take arrays", "echo arrays", "take objects", "echo objects"}) {
    EXPECT_NE(outcomes.find(std::string(what) + " crossed"), std::string::npos) << outcomes;
  }
  std::string rest = outcomes;
  for (const char* known :
       {"take arrays crossed", "echo arrays crossed", "take objects crossed",
        "echo objects crossed", "take arrays RangeError", "echo arrays RangeError",
        "take objects RangeError", "echo objects RangeError", ", "}) {
    for (std::size_t at; (at = rest.find(known)) != std::string::npos;) {
      rest.erase(at, std::string(known).size());
    }
  }
  EXPECT_EQ(rest, "") << outcomes;
}

}  // namespace calm::test
