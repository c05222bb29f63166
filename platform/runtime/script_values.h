// Values crossing between script and native code, over the JavaScriptCore C
// API. Internal to platform/runtime.
//
// Script to native (ValueReader): what crosses is what the script holds, or
// nothing.
// - Numbers become reals, always (an integral 3 is the real 3.0: the script
//   has no integers); booleans, strings, null and undefined (as null).
// - Arrays element by element, by index up to the length they have when the
//   reader comes to them; an element crosses only while it is the array's
//   own when its turn comes, so a hole, or an element a getter before it
//   removed, is null, never what a prototype holds at that index. A proxy of
//   an array (Array.isArray) is an array too, read through its traps.
// - Other objects as dictionaries of their own enumerable string keys, in the
//   script's key order (Object.keys), each key read when its turn comes and
//   only while it is still the object's own: never what they inherit, so a
//   polluted Object.prototype adds nothing, and a key that a getter deletes
//   before its turn is left out rather than filled from a prototype. A
//   proxy's traps run as they would for Object.keys and a read, with one
//   getOwnPropertyDescriptor more per key for that last check; a trap or
//   getter that throws passes its exception on.
// - Each object is read once per call, wherever it appears: a getter or trap
//   runs once, and every further place the object fills takes the same Value.
// - Objects whose contents live outside their own properties are refused,
//   with their kind: typed arrays, ArrayBuffer and SharedArrayBuffer,
//   DataView, Map, Set, WeakMap, WeakSet, WeakRef, FinalizationRegistry,
//   Date, RegExp, Promise, Error and the boxed primitives (new String(...)
//   and the like). An object is what the engine says it is, whatever its
//   prototype claims, and a proxy is what its target is (the engine names
//   the target; no trap is asked): typed arrays, views, buffers, dates,
//   errors, String objects and RegExps are told by checks that cost next to
//   nothing, and are refused before their keys are listed, which for a
//   String object or a typed array the engine would make by the million. The
//   other kinds the engine tells only by checks that throw for any other
//   object, microseconds each: those run on an object with no own
//   enumerable key, as each of these kinds is made, and such an object
//   counts as kQuietCheckValues values (script_values.cpp) in the budget
//   below. What inherits from a kind's built-in prototype is refused as that
//   kind too (a subclass of Map, an object made on Set.prototype). Left
//   over, as the engine offers no cheap test: one of those other kinds given
//   both a foreign prototype and own enumerable keys crosses as those keys,
//   and a Promise is known only by its prototype (the engine's only test of
//   one registers a reaction on it).
// - The reader's script side takes every built-in it uses when the reader
//   is made, with the context and before any script runs, and keeps its
//   buffers' sizes itself, so a script that replaces or redefines them (a
//   getter on a prototype included) changes nothing; native code checks
//   every count the script side reports against what the engine says its
//   buffers and text hold, and refuses ("a value that could not be read")
//   an answer that does not add up rather than read past it.
// - Text: a string value may hold any UTF-16; lone surrogates become U+FFFD.
//   A key must be well-formed UTF-16 and is refused otherwise: repaired, two
//   keys ("a\uD800" and "a\uDC00") would merge into one.
// - Also refused: functions, symbols, BigInts, a cycle, nesting deeper than
//   json::kMaxJsonDepth, an array longer than kMaxArrayLength, and anything
//   past the budget below.
// A refusal says what and where ("a Map at .a[2]") and yields no Value at
// all: nothing is handed out half-converted. A message shows only the start
// of a long key, and of a long path, with how much was left out.
//
// The budget of one call (all its arguments together): kMaxValuesPerCall
// values, counting every array, object and element, and kMaxTextPerCall
// UTF-16 units of strings and keys, at every place a value fills: an object
// in two places counts twice, though it is read once. The total is what
// bounds the work: a script can make an array of a thousand slots that all
// hold the same array of a thousand, and so on, and each level multiplies
// what a conversion would have to write out while costing the script almost
// nothing. 2^21 values is twice the longest array, so any array within its
// own bound crosses with its elements; at about half a microsecond and 90
// bytes per value that is a second or two and 200 MB at the very worst
// (bench/conversion.cpp). 2^24 units of text (at most 48 MiB of UTF-8) is far
// beyond any notification and keeps one long string, shared by many slots,
// from multiplying the same way. Conversion stops when the budget runs out,
// before it would build the rest. What the reader learns of an object (its
// kind, its keys, its prototype chain) it learns once per call, so a shared
// object or a shared long prototype chain costs what plain copies would.
// The engine lists an object's keys in one call, before they can be
// counted, and nothing the reader can ask of it tells the count sooner: a
// plain object of many index keys (o[0], o[1], ..., a few hundred
// nanoseconds each for a script to make) takes it microseconds a key to
// list, and a proxy whose ownKeys trap answers a long list has the engine
// check the whole list, whatever the budget; that much of the work is
// bounded only by what the script made.
//
// Native to script (toScript): nil and null become null, every number a
// script number, dates milliseconds since 1970, data an array of byte values,
// dictionary keys strings (a key of another kind as its script string form).
// Keys and elements are defined as own properties, never assigned, so a key
// "__proto__" comes back as an own key and setters on Object.prototype or
// Array.prototype never run. Nesting deeper than json::kMaxJsonDepth is cut
// off with null and logged.
//
// Both directions take time linear in what they convert, and keep their own
// stacks rather than the thread's: a value passed or answered from the
// deepest frame of a script's recursion crosses, or the call fails with the
// engine's RangeError, whatever its nesting.
//
// Threads: the script thread (the main thread), with a live context.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform::runtime::script {

inline constexpr std::size_t kMaxArrayLength = 1u << 20;
inline constexpr std::size_t kMaxValuesPerCall = 1u << 21;
inline constexpr std::size_t kMaxTextPerCall = 1u << 24;

// What is left for one call to convert.
struct Budget {
  std::size_t values = kMaxValuesPerCall;
  std::size_t textUnits = kMaxTextPerCall;
};

struct Refusal {
  // What cannot cross, and where inside the value: "a function at .a[2]".
  std::string reason;
  // Set instead when script code (a getter, a proxy trap) threw.
  JSValueRef exception = nullptr;
};

// Reads the script values of one context. Made with the context, before any
// script runs (see above); lives no longer than the context.
class ValueReader {
 public:
  explicit ValueReader(JSGlobalContextRef ctx);
  ~ValueReader();
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // Converts `value`, drawing on `budget`. Nullopt, with `refusal` filled in,
  // when it cannot cross.
  std::optional<Value> read(JSValueRef value, Budget& budget, Refusal* refusal) const;
  // The same with a budget of its own.
  std::optional<Value> read(JSValueRef value, Refusal* refusal) const;

  // What the walk's native helper knows of its context.
  struct Inspector {
    JSObjectRef global = nullptr;
  };

 private:
  JSGlobalContextRef ctx_;
  Inspector inspector_;
  // The native helper the walk asks what an object is.
  JSObjectRef inspect_ = nullptr;
  // The script function that walks a value onto a tape.
  JSObjectRef walk_ = nullptr;
};

// Builds the Value that `answer`, made as the reader's walk makes its
// answers, describes, or refuses it. For tests, which hand it answers that
// the walk never gives.
std::optional<Value> readAnswerForTesting(JSContextRef ctx, JSValueRef answer, Budget& budget,
                                          Refusal* refusal);

JSValueRef toScript(JSContextRef ctx, const Value& value);

// UTF-8 text of a script string; lone surrogates become U+FFFD.
std::string toUtf8(JSStringRef string);
// The string form of any script value (String(value)); "" when that throws.
std::string toUtf8(JSContextRef ctx, JSValueRef value);

// A JSStringRef that releases itself.
class ScriptString {
 public:
  explicit ScriptString(std::string_view utf8);
  ~ScriptString() { JSStringRelease(string_); }
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;
  operator JSStringRef() const { return string_; }

 private:
  JSStringRef string_;
};

JSValueRef makeString(JSContextRef ctx, std::string_view utf8);
// obj[name], or undefined.
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value);

}  // namespace platform::runtime::script
