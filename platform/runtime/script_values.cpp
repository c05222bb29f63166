#include "platform/runtime/script_values.h"

#include <unordered_map>

#include <cmath>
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

// Script to native, depth-first. A refusal unwinds with the path to the
// offending value collected on the way out, so the common case builds no
// path strings at all.
class Reader {
 public:
  Reader(JSContextRef ctx, Refusal* refusal) : ctx_(ctx), refusal_(refusal) {}

  std::optional<Value> read(JSValueRef value, std::size_t depth) {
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
        std::string text = toUtf8(s);
        JSStringRelease(s);
        return Value(std::move(text));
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

  std::optional<Value> readObject(JSObjectRef object, std::size_t depth) {
    if (JSObjectIsFunction(ctx_, object)) return refuse("a function");
    if (depth >= kMaxDepth) {
      return refuse("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (!onPath_.insert(object).second) return refuse("a cycle");
    std::optional<Value> result =
        JSValueIsArray(ctx_, object) ? readArray(object, depth) : readDictionary(object, depth);
    onPath_.erase(object);
    return result;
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

  std::optional<Value> readDictionary(JSObjectRef object, std::size_t depth) {
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
    const std::size_t count = JSPropertyNameArrayGetCount(names);
    Dictionary entries;
    bool ok = true;
    for (std::size_t i = 0; i < count && ok; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      JSValueRef exception = nullptr;
      JSValueRef member = JSObjectGetProperty(ctx_, object, name, &exception);
      if (exception) {
        threw(exception);
        ok = false;
        break;
      }
      std::optional<Value> item = read(member, depth + 1);
      std::string key = toUtf8(name);
      if (!item) {
        where_.push_back("." + key);
        ok = false;
        break;
      }
      entries.set(Value(std::move(key)), std::move(*item));
    }
    JSPropertyNameArrayRelease(names);
    if (!ok) return std::nullopt;
    return Value(std::move(entries));
  }

  JSContextRef ctx_;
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
    name_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()),
                                         units.size());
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
        JSObjectRef array = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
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
  JSValueRef writeArray(const Array& items, std::size_t depth) {
    JSObjectRef array = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
    unsigned i = 0;
    for (const Value& item : items) {
      JSObjectSetPropertyAtIndex(ctx_, array, i++, write(item, depth + 1), nullptr);
    }
    return array;
  }

  JSValueRef writeDictionary(const Dictionary& entries, std::size_t depth) {
    JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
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

std::optional<Value> toValue(JSContextRef ctx, JSValueRef value, Refusal* refusal) {
  Reader reader(ctx, refusal);
  std::optional<Value> result = reader.read(value, 0);
  if (!result && !refusal->exception) {
    const std::string where = reader.where();
    if (!where.empty()) refusal->reason += " at " + where;
  }
  return result;
}

JSValueRef toScript(JSContextRef ctx, const Value& value) { return Writer(ctx).write(value, 0); }

std::string toUtf8(JSStringRef string) {
  const JSChar* units = JSStringGetCharactersPtr(string);
  const std::size_t length = JSStringGetLength(string);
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
    }
    appendUtf8(out, c);
  }
  return out;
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
