#include "platform/runtime/script_values.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/utf8.h"

namespace platform::runtime::script {
namespace {

constexpr std::size_t kMaxDepth = json::kMaxJsonDepth;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Answers, for an object that is neither an array nor a function, either the
// kind that refuses it (a string) or its own enumerable string keys (an
// array). Made once per context before any script runs, it keeps the
// built-ins it needs, so that a script that later replaces them changes
// nothing here. It reads no property other than through the engine's own
// operations, so nothing a script defines on a prototype can reach it.
constexpr const char* kInspectSource = R"js((function (MAX_DEPTH) {
  'use strict';
  const keys = Object.keys;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const isView = ArrayBuffer.isView;
  const apply = Reflect.apply;
  const typedArrayTag = Object.getOwnPropertyDescriptor(
      getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const prototypes = [];
  const names = [];
  const kind = (name, constructor) => {
    if (typeof constructor !== 'function') return;
    prototypes[prototypes.length] = constructor.prototype;
    names[names.length] = name;
  };
  kind('a typed array', getPrototypeOf(Uint8Array));
  kind('an ArrayBuffer', ArrayBuffer);
  kind('a SharedArrayBuffer', globalThis.SharedArrayBuffer);
  kind('a DataView', DataView);
  kind('a Map', Map);
  kind('a Set', Set);
  kind('a WeakMap', WeakMap);
  kind('a WeakSet', WeakSet);
  kind('a WeakRef', globalThis.WeakRef);
  kind('a FinalizationRegistry', globalThis.FinalizationRegistry);
  kind('a Date', Date);
  kind('a RegExp', RegExp);
  kind('a Promise', Promise);
  kind('an Error', Error);
  kind('a String object', String);
  kind('a Number object', Number);
  kind('a Boolean object', Boolean);
  kind('a Symbol object', Symbol);
  kind('a BigInt object', globalThis.BigInt);
  return function inspect(object) {
    const tag = apply(typedArrayTag, object, []);
    if (tag !== undefined) {
      const first = tag[0];
      return (first === 'I' || first === 'E' || first === 'A' || first === 'O' ? 'an ' : 'a ') + tag;
    }
    if (isView(object)) return 'a DataView';
    let prototype = getPrototypeOf(object);
    if (prototype !== objectPrototype) {
      // A proxy's trap can make the chain endless.
      for (let depth = 0; prototype !== null; prototype = getPrototypeOf(prototype)) {
        if (++depth > MAX_DEPTH) return 'a prototype chain longer than ' + MAX_DEPTH + ' objects';
        for (let i = 0; i < prototypes.length; i++) {
          if (prototypes[i] === prototype) return names[i];
        }
      }
    }
    return keys(object);
  };
}))js";

// UTF-8 of UTF-16 code units; lone surrogates become U+FFFD and clear
// *wellFormed.
std::string utf8Of(const JSChar* units, std::size_t length, bool* wellFormed) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
      if (wellFormed) *wellFormed = false;
    }
    appendUtf8(out, c);
  }
  return out;
}

// A key as a person can read it in a message: its text in quotes, with lone
// surrogates and control characters as escapes, and no more of a long key
// than its start.
std::string quotedKey(const JSChar* units, std::size_t length) {
  constexpr std::size_t kShown = 64;
  std::string out = "\"";
  char escape[8];
  for (std::size_t i = 0; i < length; ++i) {
    if (i >= kShown) {
      out += "...";
      break;
    }
    const JSChar c = units[i];
    const bool pairs = c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
                       units[i + 1] <= 0xDFFF;
    if (pairs) {
      out += utf8Of(units + i, 2, nullptr);
      ++i;
    } else if (c < 0x20 || c == '"' || c == '\\' || (c >= 0xD800 && c <= 0xDFFF)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      appendUtf8(out, c);
    }
  }
  return out + "\"";
}

// One conversion from script to native, depth-first. A refusal unwinds with
// the path to the offending value collected on the way out, so the common
// case builds no path strings at all.
class Walk {
 public:
  Walk(JSContextRef ctx, JSObjectRef inspect, Budget& budget, Refusal* refusal)
      : ctx_(ctx), inspect_(inspect), budget_(budget), refusal_(refusal) {}

  std::optional<Value> read(JSValueRef value, std::size_t depth) {
    if (budget_.values == 0) return tooManyValues();
    --budget_.values;
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
        return Value::null();
      case kJSTypeBoolean:
        return Value(JSValueToBoolean(ctx_, value));
      case kJSTypeNumber:
        return Value(JSValueToNumber(ctx_, value, nullptr));
      case kJSTypeString: {
        JSStringRef s = JSValueToStringCopy(ctx_, value, nullptr);
        std::optional<Value> text;
        if (spendText(JSStringGetLength(s))) text = Value(toUtf8(s));
        JSStringRelease(s);
        return text;
      }
      case kJSTypeSymbol:
        return refuse("a symbol");
      case kJSTypeBigInt:
        return refuse("a BigInt");
      case kJSTypeObject:
        return readObject(JSValueToObject(ctx_, value, nullptr), depth);
    }
    return refuse("a value of unknown type");
  }

  std::string where() const {
    std::string path;
    for (auto it = where_.rbegin(); it != where_.rend(); ++it) path += *it;
    return path;
  }

 private:
  std::nullopt_t refuse(std::string reason) {
    refusal_->reason = std::move(reason);
    return std::nullopt;
  }
  std::nullopt_t threw(JSValueRef exception) {
    refusal_->exception = exception;
    return std::nullopt;
  }
  std::nullopt_t tooManyValues() {
    return refuse("more than " + std::to_string(kMaxValuesPerCall) + " values in one call");
  }
  bool spendText(std::size_t units) {
    if (units > budget_.textUnits) {
      refuse("more than " + std::to_string(kMaxTextPerCall) + " UTF-16 units of text in one call");
      return false;
    }
    budget_.textUnits -= units;
    return true;
  }

  std::optional<Value> readObject(JSObjectRef object, std::size_t depth) {
    if (JSObjectIsFunction(ctx_, object)) return refuse("a function");
    if (depth >= kMaxDepth) {
      return refuse("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (!onPath_.insert(object).second) return refuse("a cycle");
    std::optional<Value> result = readContainer(object, depth);
    onPath_.erase(object);
    return result;
  }

  std::optional<Value> readContainer(JSObjectRef object, std::size_t depth) {
    if (JSValueIsArray(ctx_, object)) return readArray(object, depth);
    if (JSValueIsDate(ctx_, object)) return refuse("a Date");
    if (JSValueGetTypedArrayType(ctx_, object, nullptr) == kJSTypedArrayTypeArrayBuffer) {
      return refuse("an ArrayBuffer");
    }
    JSValueRef exception = nullptr;
    JSValueRef argument = object;
    JSValueRef answer = JSObjectCallAsFunction(ctx_, inspect_, nullptr, 1, &argument, &exception);
    if (exception) return threw(exception);
    if (JSValueIsString(ctx_, answer)) return refuse(toUtf8(ctx_, answer));
    return readDictionary(object, JSValueToObject(ctx_, answer, nullptr), depth);
  }

  std::optional<Value> readArray(JSObjectRef array, std::size_t depth) {
    JSValueRef exception = nullptr;
    JSValueRef lengthValue = JSObjectGetProperty(ctx_, array, ScriptString("length"), &exception);
    if (exception) return threw(exception);
    const double length = JSValueToNumber(ctx_, lengthValue, &exception);
    if (exception) return threw(exception);
    if (!(length >= 0) || length > static_cast<double>(kMaxArrayLength)) {
      return refuse("an array longer than " + std::to_string(kMaxArrayLength) + " elements");
    }
    const auto count = static_cast<unsigned>(length);
    if (count > budget_.values) return tooManyValues();
    Array items;
    items.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      JSValueRef element = JSObjectGetPropertyAtIndex(ctx_, array, i, &exception);
      if (exception) return threw(exception);
      std::optional<Value> item = read(element, depth + 1);
      if (!item) {
        where_.push_back("[" + std::to_string(i) + "]");
        return std::nullopt;
      }
      items.push_back(std::move(*item));
    }
    return Value(std::move(items));
  }

  // `keys` is the array that inspect answered: the engine's own, holding
  // strings only.
  std::optional<Value> readDictionary(JSObjectRef object, JSObjectRef keys, std::size_t depth) {
    const auto count =
        static_cast<std::size_t>(JSValueToNumber(ctx_, property(ctx_, keys, "length"), nullptr));
    if (count > budget_.values) return tooManyValues();
    Dictionary entries;
    for (std::size_t i = 0; i < count; ++i) {
      JSValueRef keyValue =
          JSObjectGetPropertyAtIndex(ctx_, keys, static_cast<unsigned>(i), nullptr);
      JSStringRef name = JSValueToStringCopy(ctx_, keyValue, nullptr);
      const bool read = readEntry(object, name, depth, entries);
      JSStringRelease(name);
      if (!read) return std::nullopt;
    }
    return Value(std::move(entries));
  }

  // Reads object[name] into `entries`; false when refused.
  bool readEntry(JSObjectRef object, JSStringRef name, std::size_t depth, Dictionary& entries) {
    const JSChar* units = JSStringGetCharactersPtr(name);
    const std::size_t length = JSStringGetLength(name);
    if (!spendText(length)) return false;
    bool wellFormed = true;
    std::string key = utf8Of(units, length, &wellFormed);
    if (!wellFormed) {
      refuse("a key that is not well-formed UTF-16 (" + quotedKey(units, length) + ")");
      return false;
    }
    JSValueRef exception = nullptr;
    JSValueRef member = JSObjectGetProperty(ctx_, object, name, &exception);
    if (exception) {
      threw(exception);
      return false;
    }
    std::optional<Value> item = read(member, depth + 1);
    if (!item) {
      where_.push_back("." + key);
      return false;
    }
    entries.set(Value(std::move(key)), std::move(*item));
    return true;
  }

  JSContextRef ctx_;
  JSObjectRef inspect_;
  Budget& budget_;
  Refusal* refusal_;
  std::unordered_set<JSObjectRef> onPath_;
  std::vector<std::string> where_;  // innermost first
};

// Native to script. The container is made first and filled as each element is
// made, so every script value made so far is reachable from one that the
// collector sees on the stack.
// Dictionaries that reach the script again and again (event bodies, lists)
// use the same few keys, so their names are made once and kept: only short
// keys, and only so many, so odd input cannot grow the cache. Main thread
// only, like every conversion.
class PropertyName {
 public:
  explicit PropertyName(const std::string& key) {
    constexpr std::size_t kLongestKept = 64;
    constexpr std::size_t kMostKept = 512;
    static auto* const kept = new std::unordered_map<std::string, JSStringRef>;
    if (auto found = kept->find(key); found != kept->end()) {
      name_ = found->second;
      return;
    }
    const std::u16string units = platform::toUtf16(key);
    name_ =
        JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
    if (key.size() <= kLongestKept && kept->size() < kMostKept) {
      kept->emplace(key, name_);
    } else {
      owned_ = true;
    }
  }
  ~PropertyName() {
    if (owned_) JSStringRelease(name_);
  }
  PropertyName(const PropertyName&) = delete;
  PropertyName& operator=(const PropertyName&) = delete;
  operator JSStringRef() const { return name_; }

 private:
  JSStringRef name_ = nullptr;
  bool owned_ = false;
};

// Keys and elements are defined, not assigned: each container is filled while
// it has no prototype, so nothing on Object.prototype or Array.prototype (the
// "__proto__" accessor, a setter a script put there) sees the writes, and is
// given its prototype back once full.
class Writer {
 public:
  explicit Writer(JSContextRef ctx) : ctx_(ctx) {}

  JSValueRef write(const Value& value, std::size_t depth) {
    switch (value.kind()) {
      case Value::Kind::Nil:
      case Value::Kind::Null:
        return JSValueMakeNull(ctx_);
      case Value::Kind::Boolean:
        return JSValueMakeBoolean(ctx_, value.boolValue());
      case Value::Kind::Integer:
      case Value::Kind::Real:
        return JSValueMakeNumber(ctx_, value.doubleValue());
      case Value::Kind::String:
        return makeString(ctx_, value.string());
      case Value::Kind::Date:
        return JSValueMakeNumber(ctx_, value.dateSeconds() * 1000.0);
      case Value::Kind::Data: {
        Filling array(ctx_, JSObjectMakeArray(ctx_, 0, nullptr, nullptr));
        unsigned i = 0;
        for (std::uint8_t byte : value.bytes()) {
          JSObjectSetPropertyAtIndex(ctx_, array, i++, JSValueMakeNumber(ctx_, byte), nullptr);
        }
        return array;
      }
      case Value::Kind::Array:
      case Value::Kind::Dictionary:
        if (depth >= kMaxDepth) {
          if (!cutOff_) {
            log("ScriptRuntime: a native value nested deeper than %zu levels reaches the script "
                "cut off with null",
                kMaxDepth);
          }
          cutOff_ = true;
          return JSValueMakeNull(ctx_);
        }
        return value.isArray() ? writeArray(value.array(), depth)
                               : writeDictionary(value.dictionary(), depth);
    }
    return JSValueMakeNull(ctx_);
  }

 private:
  // A new container without its prototype until this goes.
  class Filling {
   public:
    Filling(JSContextRef ctx, JSObjectRef object)
        : ctx_(ctx), object_(object), prototype_(JSObjectGetPrototype(ctx, object)) {
      JSObjectSetPrototype(ctx_, object_, JSValueMakeNull(ctx_));
    }
    ~Filling() { JSObjectSetPrototype(ctx_, object_, prototype_); }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    operator JSObjectRef() const { return object_; }

   private:
    JSContextRef ctx_;
    JSObjectRef object_;
    JSValueRef prototype_;
  };

  JSValueRef writeArray(const Array& items, std::size_t depth) {
    Filling array(ctx_, JSObjectMakeArray(ctx_, 0, nullptr, nullptr));
    unsigned i = 0;
    for (const Value& item : items) {
      JSObjectSetPropertyAtIndex(ctx_, array, i++, write(item, depth + 1), nullptr);
    }
    return array;
  }

  JSValueRef writeDictionary(const Dictionary& entries, std::size_t depth) {
    Filling object(ctx_, JSObjectMake(ctx_, nullptr, nullptr));
    for (const auto& [key, item] : entries) {
      JSValueRef written = write(item, depth + 1);
      if (key.isString()) {
        PropertyName name(key.string());
        JSObjectSetProperty(ctx_, object, name, written, kJSPropertyAttributeNone, nullptr);
      } else {
        ScriptString name(keyText(key));
        JSObjectSetProperty(ctx_, object, name, written, kJSPropertyAttributeNone, nullptr);
      }
    }
    return object;
  }

  // Launch options and similar dictionaries may be keyed by anything; the
  // script only has string keys.
  std::string keyText(const Value& key) {
    if (key.isString()) return key.string();
    if (key.isBoolean()) return key.boolValue() ? "true" : "false";
    if (key.isNumber()) return toUtf8(ctx_, JSValueMakeNumber(ctx_, key.doubleValue()));
    return key.description();
  }

  JSContextRef ctx_;
  bool cutOff_ = false;
};

}  // namespace

ValueReader::ValueReader(JSGlobalContextRef ctx) : ctx_(ctx) {
  ScriptString source(kInspectSource);
  ScriptString url("calm-runtime-values.js");
  JSValueRef exception = nullptr;
  JSValueRef make = JSEvaluateScript(ctx_, source, nullptr, url, 1, &exception);
  JSValueRef inspect = nullptr;
  if (!exception && JSValueIsObject(ctx_, make)) {
    JSValueRef depth = JSValueMakeNumber(ctx_, static_cast<double>(kMaxDepth));
    inspect = JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, make, nullptr), nullptr, 1, &depth,
                                     &exception);
  }
  if (!exception && inspect && JSValueIsObject(ctx_, inspect)) {
    inspect_ = JSValueToObject(ctx_, inspect, nullptr);
    JSValueProtect(ctx_, inspect_);
  } else {
    log("ScriptRuntime: the value reader did not start; no object crosses to native code");
  }
}

ValueReader::~ValueReader() {
  if (inspect_) JSValueUnprotect(ctx_, inspect_);
}

std::optional<Value> ValueReader::read(JSValueRef value, Budget& budget, Refusal* refusal) const {
  if (!inspect_) {
    refusal->reason = "no value reader";
    return std::nullopt;
  }
  Walk walk(ctx_, inspect_, budget, refusal);
  std::optional<Value> result = walk.read(value, 0);
  if (!result && !refusal->exception) {
    const std::string where = walk.where();
    if (!where.empty()) refusal->reason += " at " + where;
  }
  return result;
}

std::optional<Value> ValueReader::read(JSValueRef value, Refusal* refusal) const {
  Budget budget;
  return read(value, budget, refusal);
}

JSValueRef toScript(JSContextRef ctx, const Value& value) { return Writer(ctx).write(value, 0); }

std::string toUtf8(JSStringRef string) {
  return utf8Of(JSStringGetCharactersPtr(string), JSStringGetLength(string), nullptr);
}

std::string toUtf8(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  if (!s) return "";
  std::string text = toUtf8(s);
  JSStringRelease(s);
  return text;
}

ScriptString::ScriptString(std::string_view utf8) {
  const std::u16string units = platform::toUtf16(utf8);
  string_ =
      JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  ScriptString s(utf8);
  return JSValueMakeString(ctx, s);
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, s, nullptr);
  JSStringRelease(s);
  return value ? value : JSValueMakeUndefined(ctx);
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, s, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(s);
}

}  // namespace platform::runtime::script
