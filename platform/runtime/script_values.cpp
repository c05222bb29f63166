#include "platform/runtime/script_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text_cut.h"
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

// The script side of the reader. Made once per context before any script
// runs, it keeps the built-ins it needs, so that a script that later replaces
// them changes nothing here, and reads no property other than through the
// engine's own operations, so nothing a script defines on a prototype can
// reach it. It answers a function that opens one call's session: the
// session's inspect(object, plain) answers, for an object (`plain` when it is
// an array of the engine's own, not a proxy),
// - a string: the kind that refuses it;
// - a number: it is an array of that many elements, each an own property,
//   to be read from the object itself;
// - {elements}: it is an array with holes, or a proxy of one, whose elements
//   were read here (a hole as null);
// - an array of strings: it is a dictionary of those keys.
// A session keeps every object it was shown, and every list it answered,
// until it goes: native code holds them where the collector does not look.
// It also remembers which prototypes it found harmless, with the length of
// their chains, so that objects sharing a long chain cost one walk of it.
constexpr const char* kInspectSource = R"js((function (MAX_DEPTH, MAX_LENGTH) {
  'use strict';
  const keys = Object.keys;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const hasOwn = Object.hasOwn;
  const isArray = Array.isArray;
  const objectPrototype = Object.prototype;
  const isView = ArrayBuffer.isView;
  const apply = Reflect.apply;
  const NativeMap = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const typedArrayTag = Object.getOwnPropertyDescriptor(
      getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  // A list of our own: nothing on Array.prototype sees its writes.
  const list = () => setPrototypeOf([], null);
  const kinds = new NativeMap();
  const kind = (name, constructor) => {
    if (typeof constructor === 'function') apply(mapSet, kinds, [constructor.prototype, name]);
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
  const tooLong = 'a prototype chain longer than ' + MAX_DEPTH + ' objects';

  // The kind that refuses what inherits from `start`, or undefined.
  const chainRefusal = (start, harmless) => {
    const walked = list();
    let above = 0;
    // A proxy's trap can make the chain endless.
    for (let prototype = start; prototype !== null; prototype = getPrototypeOf(prototype)) {
      if (walked.length === MAX_DEPTH) return tooLong;
      const known = apply(mapGet, harmless, [prototype]);
      if (known !== undefined) {
        above = known;
        break;
      }
      const name = apply(mapGet, kinds, [prototype]);
      if (name !== undefined) return name;
      walked[walked.length] = prototype;
    }
    if (walked.length + above > MAX_DEPTH) return tooLong;
    for (let i = walked.length - 1; i >= 0; i--) apply(mapSet, harmless, [walked[i], ++above]);
    return undefined;
  };

  // `plain`: an array of the engine's own, not a proxy. Its holes are found
  // with `in`, which is quick: an index the array has, that its prototypes
  // do not answer, is its own.
  const elements = (array, plain, keep) => {
    let length = array.length;
    if (!plain) {
      length = +length;
      length = length > 0 ? length - (length % 1) : 0;
    }
    if (length > MAX_LENGTH) return 'an array longer than ' + MAX_LENGTH + ' elements';
    let read;
    if (plain) {
      const prototype = getPrototypeOf(array);
      let i = 0;
      while (i < length && i in array && (prototype === null || !(i in prototype))) i++;
      if (i === length) return length;
      read = list();
      for (i = 0; i < length; i++) {
        const own = i in array && (prototype === null || !(i in prototype) || hasOwn(array, i));
        read[i] = own ? array[i] : null;
      }
    } else {
      read = list();
      for (let i = 0; i < length; i++) read[i] = hasOwn(array, i) ? array[i] : null;
    }
    keep(read);
    return {elements: read};
  };

  return function session() {
    const kept = list();
    const keep = (value) => {
      kept[kept.length] = value;
      return value;
    };
    const harmless = new NativeMap();
    return function inspect(object, plain) {
      if (typeof object === 'function') return 'a function';
      keep(object);
      if (plain || isArray(object)) return elements(object, plain, keep);
      const tag = apply(typedArrayTag, object, []);
      if (tag !== undefined) {
        const first = tag[0];
        return (first === 'I' || first === 'E' || first === 'A' || first === 'O' ? 'an ' : 'a ') + tag;
      }
      if (isView(object)) return 'a DataView';
      const prototype = getPrototypeOf(object);
      if (prototype !== objectPrototype && prototype !== null) {
        const refusal = chainRefusal(prototype, harmless);
        if (refusal !== undefined) return refusal;
      }
      return keep(keys(object));
    };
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

// How much of a key, and of a path of keys, a message shows.
constexpr std::size_t kShownKey = 64;
constexpr std::size_t kShownPath = 1024;

bool pairsAt(const JSChar* units, std::size_t length, std::size_t i) {
  return units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
         units[i + 1] <= 0xDFFF;
}

// A key as a person can read it in a message: its text in quotes, with lone
// surrogates and control characters as escapes, and no more of a long key
// than its start.
std::string quotedKey(const JSChar* units, std::size_t length) {
  std::string out = "\"";
  char escape[8];
  std::size_t i = 0;
  for (std::size_t shown = 0; i < length && shown < kShownKey; ++i, ++shown) {
    const JSChar c = units[i];
    if (pairsAt(units, length, i)) {
      out += utf8Of(units + i, 2, nullptr);
      ++i;
    } else if (c < 0x20 || c == '"' || c == '\\' || (c >= 0xD800 && c <= 0xDFFF)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      appendUtf8(out, c);
    }
  }
  out += "\"";
  std::size_t leftOut = 0;
  for (; i < length; ++i, ++leftOut) i += pairsAt(units, length, i) ? 1 : 0;
  return leftOut == 0 ? out : out + cutSuffix(leftOut);
}

// One conversion from script to native, depth-first and without recursion:
// the containers being read are frames of a stack of its own, so a value
// read where the native stack is nearly used up (a call from the deepest
// frame of a script's recursion) needs no more of it than a flat one. Script
// code that runs on the way (the session's inspect, a getter, a trap) meets
// the engine's own stack check and fails with its RangeError.
//
// Each object is read once per call: a later visit takes the Value made at
// the first, and is charged the values, text and nesting that reading it
// again would have cost, so a shared object in many slots costs about what
// as many plain copies would and is refused where they would be.
// The objects one call has met, by address: an open-addressing table, as a
// call meets every object it reads and most calls meet few.
class ObjectTable {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  // The number stored for `object`; kAbsent, after storing `number` for it,
  // when there was none.
  std::uint32_t findOrAdd(JSObjectRef object, std::uint32_t number) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = slotOf(object);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].object == object) return slots_[i].number;
      if (!slots_[i].object) {
        slots_[i] = {object, number};
        ++used_;
        return kAbsent;
      }
    }
  }

 private:
  struct Slot {
    JSObjectRef object = nullptr;
    std::uint32_t number = 0;
  };

  std::size_t slotOf(JSObjectRef object) const {
    const auto bits = reinterpret_cast<std::uintptr_t>(object);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 20) &
           (slots_.size() - 1);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (!slot.object) continue;
      std::size_t i = slotOf(slot.object);
      while (slots_[i].object) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

class Walk {
 public:
  Walk(JSContextRef ctx, const ValueReader::Parts& parts, Budget& budget, Refusal* refusal)
      : ctx_(ctx), parts_(parts), budget_(budget), refusal_(refusal) {}
  ~Walk() {
    if (session_) JSValueUnprotect(ctx_, session_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  std::optional<Value> run(JSValueRef root) {
    Value value;
    std::size_t height = 0;
    Step step = begin(root, 0, value, height);
    while (step != Step::Refused) {
      if (frames_.empty()) return value;
      Frame& frame = frames_.back();
      if (step == Step::Done && frame.reading) {
        frame.height = std::max(frame.height, height + 1);
        if (frame.isArray) {
          frame.items.push_back(std::move(value));
        } else {
          frame.entries.set(Value(std::move(frame.key)), std::move(value));
        }
        frame.reading = false;
      }
      if (frame.next == frame.count) {
        value = frame.isArray ? Value(std::move(frame.items)) : Value(std::move(frame.entries));
        height = frame.height;
        seen_[frame.seen] = Seen{false, value, frame.valuesBefore - budget_.values,
                                 frame.textBefore - budget_.textUnits, height};
        frames_.pop_back();
        step = Step::Done;
        continue;
      }
      JSValueRef member = nullptr;
      if (!fetch(frame, member)) return std::nullopt;
      step = begin(member, frame.depth + 1, value, height);
    }
    return std::nullopt;
  }

  // Where the walk stopped: ".a[2]".
  std::string where() const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (!frame.reading) continue;
      if (frame.isArray) {
        path += "[" + std::to_string(frame.next - 1) + "]";
      } else {
        path += "." + cutText(frame.key, kShownKey);
      }
    }
    return cutText(path, kShownPath);
  }

 private:
  enum class Step { Done, Opened, Refused };

  // What the first visit of an object learnt.
  struct Seen {
    bool open = true;  // still being read: met again, it is a cycle
    Value value;
    std::size_t values = 0;  // what reading it cost, itself included
    std::size_t textUnits = 0;
    std::size_t height = 0;  // levels of containers, itself included
  };

  // A container being read.
  struct Frame {
    JSObjectRef object = nullptr;
    // The keys of a dictionary, the elements of an array that were read for
    // it, or null: the array's elements are read from the object itself.
    JSObjectRef members = nullptr;
    bool isArray = true;
    unsigned count = 0;
    std::size_t depth = 0;
    std::size_t valuesBefore = 0;
    std::size_t textBefore = 0;
    std::uint32_t seen = 0;  // in seen_
    unsigned next = 0;
    // Whether member next - 1 (`key`, for a dictionary) is being read.
    bool reading = false;
    std::size_t height = 1;
    Array items;
    Dictionary entries;
    std::string key;
  };

  Step refuse(std::string reason) {
    refusal_->reason = std::move(reason);
    return Step::Refused;
  }
  Step threw(JSValueRef exception) {
    refusal_->exception = exception;
    return Step::Refused;
  }
  Step tooManyValues() {
    return refuse("more than " + std::to_string(kMaxValuesPerCall) + " values in one call");
  }
  Step tooMuchText() {
    return refuse("more than " + std::to_string(kMaxTextPerCall) +
                  " UTF-16 units of text in one call");
  }
  Step tooDeep() {
    return refuse("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  bool spendText(std::size_t units) {
    if (units > budget_.textUnits) return false;
    budget_.textUnits -= units;
    return true;
  }

  // Reads `value` at `depth`: a Value at once (Done, with the nesting of its
  // containers in `height`), or a frame to fill (Opened).
  Step begin(JSValueRef value, std::size_t depth, Value& out, std::size_t& height) {
    height = 0;
    if (budget_.values == 0) return tooManyValues();
    const std::size_t valuesBefore = budget_.values--;
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
        out = Value::null();
        return Step::Done;
      case kJSTypeBoolean:
        out = Value(JSValueToBoolean(ctx_, value));
        return Step::Done;
      case kJSTypeNumber:
        out = Value(JSValueToNumber(ctx_, value, nullptr));
        return Step::Done;
      case kJSTypeString: {
        JSStringRef s = JSValueToStringCopy(ctx_, value, nullptr);
        const bool spent = spendText(JSStringGetLength(s));
        if (spent) out = Value(toUtf8(s));
        JSStringRelease(s);
        return spent ? Step::Done : tooMuchText();
      }
      case kJSTypeSymbol:
        return refuse("a symbol");
      case kJSTypeBigInt:
        return refuse("a BigInt");
      case kJSTypeObject:
        break;
    }
    // An object value is its object (the session refuses functions).
    JSObjectRef object = const_cast<JSObjectRef>(value);
    const auto number = static_cast<std::uint32_t>(seen_.size());
    if (const std::uint32_t known = objects_.findOrAdd(object, number);
        known != ObjectTable::kAbsent) {
      const Seen& seen = seen_[known];
      if (seen.open) return refuse("a cycle");
      if (depth + seen.height > kMaxDepth) return tooDeep();
      if (seen.values - 1 > budget_.values) return tooManyValues();
      if (!spendText(seen.textUnits)) return tooMuchText();
      budget_.values -= seen.values - 1;
      out = seen.value;
      height = seen.height;
      return Step::Done;
    }
    seen_.emplace_back();
    if (depth >= kMaxDepth) return tooDeep();
    return open(object, depth, valuesBefore, number);
  }

  Step open(JSObjectRef object, std::size_t depth, std::size_t valuesBefore,
            std::uint32_t seen) {
    const bool plain = JSValueIsArray(ctx_, object);
    if (!plain) {
      if (JSValueIsDate(ctx_, object)) return refuse("a Date");
      if (JSValueGetTypedArrayType(ctx_, object, nullptr) == kJSTypedArrayTypeArrayBuffer) {
        return refuse("an ArrayBuffer");
      }
    }
    JSValueRef exception = nullptr;
    if (!session_) {
      JSValueRef made = JSObjectCallAsFunction(ctx_, parts_.openSession, nullptr, 0, nullptr,
                                               &exception);
      if (exception) return threw(exception);
      session_ = JSValueToObject(ctx_, made, nullptr);
      JSValueProtect(ctx_, session_);
    }
    const JSValueRef arguments[] = {object, plain ? parts_.yes : parts_.no};
    JSValueRef answer = JSObjectCallAsFunction(ctx_, session_, nullptr, 2, arguments, &exception);
    if (exception) return threw(exception);
    Frame frame;
    frame.object = object;
    frame.depth = depth;
    frame.valuesBefore = valuesBefore;
    frame.textBefore = budget_.textUnits;
    frame.seen = seen;
    double count = 0;
    switch (JSValueGetType(ctx_, answer)) {
      case kJSTypeString:
        return refuse(toUtf8(ctx_, answer));
      case kJSTypeNumber:
        count = JSValueToNumber(ctx_, answer, nullptr);
        break;
      default: {
        JSObjectRef list = JSValueToObject(ctx_, answer, nullptr);
        frame.isArray = !JSValueIsArray(ctx_, list);
        frame.members =
            frame.isArray
                ? JSValueToObject(
                      ctx_, JSObjectGetProperty(ctx_, list, parts_.elementsName, nullptr), nullptr)
                : list;
        count = JSValueToNumber(
            ctx_, JSObjectGetProperty(ctx_, frame.members, parts_.lengthName, nullptr), nullptr);
      }
    }
    if (count > static_cast<double>(budget_.values)) return tooManyValues();
    frame.count = static_cast<unsigned>(count);
    if (frame.isArray) frame.items.reserve(frame.count);
    frames_.push_back(std::move(frame));
    return Step::Opened;
  }

  // The next member of `frame`; false when refused.
  bool fetch(Frame& frame, JSValueRef& member) {
    JSValueRef exception = nullptr;
    if (frame.isArray) {
      member = JSObjectGetPropertyAtIndex(ctx_, frame.members ? frame.members : frame.object,
                                          frame.next, &exception);
    } else {
      // The engine's own list of strings.
      JSStringRef name = JSValueToStringCopy(
          ctx_, JSObjectGetPropertyAtIndex(ctx_, frame.members, frame.next, nullptr), nullptr);
      const JSChar* units = JSStringGetCharactersPtr(name);
      const std::size_t length = JSStringGetLength(name);
      bool wellFormed = true;
      if (!spendText(length)) {
        tooMuchText();
      } else if (frame.key = utf8Of(units, length, &wellFormed); !wellFormed) {
        refuse("a key that is not well-formed UTF-16 (" + quotedKey(units, length) + ")");
      } else {
        member = JSObjectGetProperty(ctx_, frame.object, name, &exception);
      }
      JSStringRelease(name);
      if (!member && !exception) return false;
    }
    if (exception) {
      threw(exception);
      return false;
    }
    ++frame.next;
    frame.reading = true;
    return true;
  }

  JSContextRef ctx_;
  const ValueReader::Parts& parts_;
  Budget& budget_;
  Refusal* refusal_;
  JSObjectRef session_ = nullptr;
  std::vector<Frame> frames_;
  ObjectTable objects_;
  std::vector<Seen> seen_;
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
// given its prototype back once full. Like the reader it keeps its own stack
// of containers being filled rather than recursing, so that a value written
// back where the native stack is nearly used up needs no more of it than a
// flat one. Each container is put in its place as soon as it is made, so
// every one made so far is reachable from the first, which is protected.
class Writer {
 public:
  explicit Writer(JSContextRef ctx) : ctx_(ctx) {}

  JSValueRef write(const Value& value) {
    if (!isContainer(value)) return leaf(value);
    Frame root = open(value);
    JSValueProtect(ctx_, root.object);
    frames_.push_back(root);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const std::size_t size =
          frame.value->isArray() ? frame.value->array().size() : frame.value->dictionary().size();
      if (frame.next == size) {
        JSObjectSetPrototype(ctx_, frame.object, frame.prototype);
        frames_.pop_back();
        continue;
      }
      const std::size_t index = frame.next++;
      const Value* key = nullptr;
      const Value* item = nullptr;
      if (frame.value->isArray()) {
        item = &frame.value->array()[index];
      } else {
        const auto& entry = *(frame.value->dictionary().begin() + static_cast<std::ptrdiff_t>(index));
        key = &entry.first;
        item = &entry.second;
      }
      std::optional<Frame> child;
      JSValueRef written;
      if (!isContainer(*item)) {
        written = leaf(*item);
      } else if (frames_.size() >= kMaxDepth) {
        if (!cutOff_) {
          log("ScriptRuntime: a native value nested deeper than %zu levels reaches the script "
              "cut off with null",
              kMaxDepth);
        }
        cutOff_ = true;
        written = JSValueMakeNull(ctx_);
      } else {
        child = open(*item);
        written = child->object;
      }
      if (key) {
        place(frame.object, *key, written);
      } else {
        JSObjectSetPropertyAtIndex(ctx_, frame.object, static_cast<unsigned>(index), written,
                                   nullptr);
      }
      if (child) frames_.push_back(*child);
    }
    JSValueUnprotect(ctx_, root.object);
    return root.object;
  }

 private:
  // A container being filled, without its prototype until it is full.
  struct Frame {
    const Value* value;
    JSObjectRef object;
    JSValueRef prototype;
    std::size_t next = 0;
  };

  static bool isContainer(const Value& value) { return value.isArray() || value.isDictionary(); }

  Frame open(const Value& value) {
    JSObjectRef object = value.isArray() ? JSObjectMakeArray(ctx_, 0, nullptr, nullptr)
                                         : JSObjectMake(ctx_, nullptr, nullptr);
    Frame frame{&value, object, JSObjectGetPrototype(ctx_, object)};
    JSObjectSetPrototype(ctx_, object, JSValueMakeNull(ctx_));
    return frame;
  }

  JSValueRef leaf(const Value& value) {
    switch (value.kind()) {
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
        JSValueRef prototype = JSObjectGetPrototype(ctx_, array);
        JSObjectSetPrototype(ctx_, array, JSValueMakeNull(ctx_));
        unsigned i = 0;
        for (std::uint8_t byte : value.bytes()) {
          JSObjectSetPropertyAtIndex(ctx_, array, i++, JSValueMakeNumber(ctx_, byte), nullptr);
        }
        JSObjectSetPrototype(ctx_, array, prototype);
        return array;
      }
      default:
        return JSValueMakeNull(ctx_);
    }
  }

  void place(JSObjectRef object, const Value& key, JSValueRef written) {
    if (key.isString()) {
      PropertyName name(key.string());
      JSObjectSetProperty(ctx_, object, name, written, kJSPropertyAttributeNone, nullptr);
    } else {
      ScriptString name(keyText(key));
      JSObjectSetProperty(ctx_, object, name, written, kJSPropertyAttributeNone, nullptr);
    }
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
  std::vector<Frame> frames_;
};

}  // namespace

ValueReader::ValueReader(JSGlobalContextRef ctx)
    : ctx_(ctx),
      parts_{nullptr, JSStringCreateWithUTF8CString("length"),
             JSStringCreateWithUTF8CString("elements"), JSValueMakeBoolean(ctx, true),
             JSValueMakeBoolean(ctx, false)} {
  ScriptString source(kInspectSource);
  ScriptString url("calm-runtime-values.js");
  JSValueRef exception = nullptr;
  JSValueRef make = JSEvaluateScript(ctx_, source, nullptr, url, 1, &exception);
  JSValueRef openSession = nullptr;
  if (!exception && JSValueIsObject(ctx_, make)) {
    const JSValueRef limits[] = {JSValueMakeNumber(ctx_, static_cast<double>(kMaxDepth)),
                                 JSValueMakeNumber(ctx_, static_cast<double>(kMaxArrayLength))};
    openSession = JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, make, nullptr), nullptr, 2,
                                         limits, &exception);
  }
  if (!exception && openSession && JSValueIsObject(ctx_, openSession)) {
    parts_.openSession = JSValueToObject(ctx_, openSession, nullptr);
    JSValueProtect(ctx_, parts_.openSession);
  } else {
    log("ScriptRuntime: the value reader did not start; no object crosses to native code");
  }
}

ValueReader::~ValueReader() {
  if (parts_.openSession) JSValueUnprotect(ctx_, parts_.openSession);
  JSStringRelease(parts_.lengthName);
  JSStringRelease(parts_.elementsName);
}

std::optional<Value> ValueReader::read(JSValueRef value, Budget& budget, Refusal* refusal) const {
  if (!parts_.openSession) {
    refusal->reason = "no value reader";
    return std::nullopt;
  }
  Walk walk(ctx_, parts_, budget, refusal);
  std::optional<Value> result = walk.run(value);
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

JSValueRef toScript(JSContextRef ctx, const Value& value) { return Writer(ctx).write(value); }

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
