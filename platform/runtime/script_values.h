// Values crossing between script and native code, over the JavaScriptCore C
// API. Internal to platform/runtime.
//
// Script to native (toValue): numbers become reals, always (an integral 3 is
// the real 3.0: the script has no integers); booleans, strings, null and
// undefined (as null), arrays and plain objects (their own enumerable string
// keys, in the script's key order). Strings may hold any UTF-16, lone
// surrogates included: those become U+FFFD. Refused, with a description of
// what and where: functions, symbols, BigInts, a cycle, nesting deeper than
// json::kMaxJsonDepth and arrays longer than kMaxArrayLength. Nothing is
// handed out half-converted: a refusal yields no Value at all. A getter that
// throws passes its exception on.
//
// Native to script (toScript): nil and null become null, every number a
// script number, dates milliseconds since 1970, data an array of byte values,
// dictionary keys strings (a key of another kind as its script string form).
// Nesting deeper than json::kMaxJsonDepth is cut off with null and logged.
//
// Arrays convert in linear time; the stack grows with the nesting only (at
// most json::kMaxJsonDepth levels), not with the length, so a 100,000-element
// array costs no more stack than a short one.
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

struct Refusal {
  // What cannot cross, and where inside the value: "a function at .a[2]".
  std::string reason;
  // Set instead when script code (a getter, a proxy trap) threw.
  JSValueRef exception = nullptr;
};

std::optional<Value> toValue(JSContextRef ctx, JSValueRef value, Refusal* refusal);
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
