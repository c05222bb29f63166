#include "platform/runtime/script_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/utf8.h"
#include "platform/runtime/engine_private.h"
#include "platform/runtime/script_literal.h"

namespace platform::runtime::script {
namespace {

constexpr std::size_t kMaxDepth = json::kMaxJsonDepth;
// What each object that the walk asks of its kind by checks that throw is
// charged, in values, once: the checks take the engine some microseconds,
// about what reading this many values takes, and so the budget bounds them
// too (bench/conversion.cpp).
constexpr std::size_t kQuietCheckValues = 64;
// The refusal of an answer of the walk that does not add up.
constexpr const char* kUnreadable = "a value that could not be read";
// How deep a value may nest and still cross as JSON text (see toScript()):
// deep enough for what events and answers hold, shallow enough that writing
// the text needs little of the native stack.
constexpr std::size_t kMostLiteralDepth = 32;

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

// The script side of the reader: a walk over the value that writes what it
// finds to a tape, which native code then builds into a Value with almost no
// calls into the engine (each call costs more than reading a value in
// script). Made once per context before any script runs, it keeps every
// built-in it uses from that moment, so that a script that later replaces or
// redefines them (a getter on a prototype included) changes nothing here: the
// walk reads no property of a built-in at call time, its maps answer get and
// set from a prototype of its own, and it keeps the room of its buffers in
// variables of its own rather than asking the buffers.
//
// inspect(object) is native. It answers what the engine says of the object,
// or for a proxy of the innermost object behind it: DATE or BUFFER when it
// is one; else, for a proxy, that innermost object (the walk asks the rest
// of that); else null.
//
// read(value, values, text) walks `value` within that budget and answers a
// list: [tags, tag count, numbers, number count, text, values left, text
// left] when it can cross, [reason, path] when it cannot. Native code checks
// every count of it against the engine's own answers. The walk keeps its own
// stack, so its depth costs no stack of the engine's, and numbers each
// container it meets: one met again is written as a reference to the first
// and charged what reading it cost, and is not read again.
constexpr const char* kWalkSource =
    R"js((function (MAX_DEPTH, MAX_LENGTH, tooManyValues, tooMuchText, inspect, DATE, BUFFER,
          QUIET_CHECK_VALUES) {
  'use strict';
  const keys = Object.keys;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const describe = Object.getOwnPropertyDescriptor;
  const hasOwn = Object.hasOwn;
  const isArray = Array.isArray;
  const objectPrototype = Object.prototype;
  const isView = ArrayBuffer.isView;
  const isError = typeof Error.isError === 'function' ? Error.isError : undefined;
  const apply = Reflect.apply;
  const typeErrorPrototype = TypeError.prototype;
  const NativeMap = Map;
  // Maps of our own answer get and set from a prototype of our own, so
  // that a script replacing Map.prototype's methods changes nothing here.
  const mapMethods = setPrototypeOf({get: Map.prototype.get, set: Map.prototype.set}, null);
  const newMap = () => setPrototypeOf(new NativeMap(), mapMethods);
  const Int32 = Int32Array;
  const Float64 = Float64Array;
  const typedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
  const typedSet = typedArrayPrototype.set;
  const getter = (prototype, name) => describe(prototype, name).get;
  const typedArrayTag = getter(typedArrayPrototype, Symbol.toStringTag);
  // A list of our own: nothing on Array.prototype sees its writes.
  const list = () => setPrototypeOf([], null);
  const listOf = (item) => {
    const one = list();
    one[0] = item;
    return one;
  };
  const none = list();
  // An object no script can reach, so never registered with anything.
  const withToken = listOf(setPrototypeOf({}, null));
  const an = (name) => {
    const first = name[0];
    return (first === 'A' || first === 'E' || first === 'I' || first === 'O' ? 'an ' : 'a ') + name;
  };

  // Whether the engine takes `subject` as the receiver of `check`, a built-in
  // that throws a TypeError for any object but one of its kind. Whatever else
  // it throws (the engine's RangeError at the end of the stack) passes on.
  const branded = (check, subject, args) => {
    try {
      apply(check, subject, args);
      return true;
    } catch (e) {
      if (typeof e === 'object' && e !== null && getPrototypeOf(e) === typeErrorPrototype) {
        return false;
      }
      throw e;
    }
  };
  const stringValue = String.prototype.valueOf;
  const regExpGlobal = getter(RegExp.prototype, 'global');
  const sharedByteLength =
      typeof SharedArrayBuffer === 'function' ? getter(SharedArrayBuffer.prototype, 'byteLength')
                                              : undefined;
  // Whether `subject` has an own property `name` as the engine gives one to
  // each object of a kind: neither configurable nor enumerable.
  const fixedOwn = (subject, name) => {
    const property = describe(subject, name);
    return property !== undefined && property.configurable === false &&
           property.enumerable === false;
  };
  // The kind that refuses `subject`, not a proxy, as far as the engine tells
  // it for nothing: a failing check costs no more than a call. `found` is
  // what inspect() said of it.
  const kindOf = (subject, found) => {
    if (found === DATE) return 'a Date';
    if (found === BUFFER) {
      return sharedByteLength !== undefined && branded(sharedByteLength, subject, none)
                 ? 'a SharedArrayBuffer'
                 : 'an ArrayBuffer';
    }
    const typed = apply(typedArrayTag, subject, none);
    if (typed !== undefined) return an(typed);
    if (isView(subject)) return 'a DataView';
    if (isError !== undefined && isError(subject)) return 'an Error';
    // What a String object and a RegExp have of their own, whatever their
    // prototype, before the check that would throw for anything else.
    if (fixedOwn(subject, 'length') && branded(stringValue, subject, none)) {
      return 'a String object';
    }
    if (fixedOwn(subject, 'lastIndex') && branded(regExpGlobal, subject, none)) return 'a RegExp';
    return undefined;
  };
  // The kinds the engine tells only by a check that throws for every other
  // object, which takes it microseconds: asked only of an object with no own
  // key to cross, as each of them is made, and charged to the budget.
  const quietKinds = list();
  const quietChecks = list();
  const quietArguments = list();
  const quiet = (name, check, args) => {
    if (typeof check !== 'function') return;
    const at = quietKinds.length;
    quietKinds[at] = name;
    quietChecks[at] = check;
    quietArguments[at] = args;
  };
  quiet('a Map', getter(Map.prototype, 'size'), none);
  quiet('a Set', getter(Set.prototype, 'size'), none);
  quiet('a Number object', Number.prototype.valueOf, none);
  quiet('a Boolean object', Boolean.prototype.valueOf, none);
  quiet('a Symbol object', Symbol.prototype.valueOf, none);
  if (typeof BigInt === 'function') quiet('a BigInt object', BigInt.prototype.valueOf, none);
  quiet('a WeakMap', WeakMap.prototype.has, withToken);
  quiet('a WeakSet', WeakSet.prototype.has, withToken);
  if (typeof WeakRef === 'function') quiet('a WeakRef', WeakRef.prototype.deref, none);
  if (typeof FinalizationRegistry === 'function') {
    quiet('a FinalizationRegistry', FinalizationRegistry.prototype.unregister, withToken);
  }
  const quietKindOf = (subject) => {
    for (let i = 0; i < quietKinds.length; i++) {
      if (branded(quietChecks[i], subject, quietArguments[i])) return quietKinds[i];
    }
    return undefined;
  };

  // What inherits from a kind's built-in prototype is not plain data either
  // (a subclass of Map, an object made on Set.prototype).
  const kinds = newMap();
  const kind = (name, constructor) => {
    if (typeof constructor === 'function') kinds.set(constructor.prototype, name);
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
  const tooDeep = 'nesting deeper than ' + MAX_DEPTH + ' levels';
  const tooLongArray = 'an array longer than ' + MAX_LENGTH + ' elements';

  // What the tape holds, one 32-bit word each, with what follows them.
  const NULL = 0, FALSE = 1, TRUE = 2;
  const NUMBER = 3;      // the next number of `numbers`
  const STRING = 4;      // its length; its text is next in `text`
  const ARRAY = 5;       // count, the container's number; then each element
  const DICTIONARY = 6;  // count, the container's number; then each key's
                         // length (its text next in `text`) and its value
  const AGAIN = 7;       // the number of a container read before

  // The kind that refuses what inherits from `start`, or undefined.
  // `harmless` remembers the prototypes found harmless in this call, with
  // the length of their chains.
  const chainRefusal = (start, harmless) => {
    const walked = list();
    let above = 0;
    // A proxy's trap can make the chain endless.
    for (let prototype = start; prototype !== null; prototype = getPrototypeOf(prototype)) {
      if (walked.length === MAX_DEPTH) return tooLong;
      const known = harmless.get(prototype);
      if (known !== undefined) {
        above = known;
        break;
      }
      const name = kinds.get(prototype);
      if (name !== undefined) return name;
      walked[walked.length] = prototype;
    }
    if (walked.length + above > MAX_DEPTH) return tooLong;
    for (let i = walked.length - 1; i >= 0; i--) harmless.set(walked[i], ++above);
    return undefined;
  };

  return function read(root, valueBudget, textBudget) {
    let tagRoom = 256;
    let tags = new Int32(tagRoom);
    let tagCount = 0;
    let numberRoom = 64;
    let numbers = new Float64(numberRoom);
    let numberCount = 0;
    let text = '';
    let values = valueBudget;
    let units = textBudget;
    // Room is made before the words are written rather than by a helper
    // that writes each word: called once a word, such a helper is what the
    // engine's optimising compiler picks first, and that compiler's code
    // alone would add megabytes to every start that crosses a value.
    const growTags = () => {
      tagRoom *= 2;
      const larger = new Int32(tagRoom);
      apply(typedSet, larger, listOf(tags));
      tags = larger;
    };
    const growNumbers = () => {
      numberRoom *= 2;
      const larger = new Float64(numberRoom);
      apply(typedSet, larger, listOf(numbers));
      numbers = larger;
    };

    // The frame of each container met, by object: its number, in the order
    // first met, and once read what reading it cost. Met again, a container
    // is charged that again and not read again.
    const frames = newMap();
    let containers = 0;
    const harmless = newMap();

    // Containers being read, innermost last.
    const stack = list();
    let refusal;
    const refuse = (reason) => {
      refusal = reason;
      return false;
    };

    // Writes `value`, met `depth` containers deep, or opens its frame.
    const visit = (value, depth) => {
      if (values === 0) return refuse(tooManyValues);
      // A value writes at most three tags and one number.
      if (tagCount + 3 > tagRoom) growTags();
      if (numberCount === numberRoom) growNumbers();
      let valuesBefore = values--;
      switch (typeof value) {
        case 'undefined':
          tags[tagCount++] = NULL;
          return true;
        case 'boolean':
          tags[tagCount++] = value ? TRUE : FALSE;
          return true;
        case 'number':
          tags[tagCount++] = NUMBER;
          numbers[numberCount++] = value;
          return true;
        case 'string':
          if (value.length > units) return refuse(tooMuchText);
          units -= value.length;
          tags[tagCount++] = STRING;
          tags[tagCount++] = value.length;
          text += value;
          return true;
        case 'symbol':
          return refuse('a symbol');
        case 'bigint':
          return refuse('a BigInt');
        case 'function':
          return refuse('a function');
      }
      if (value === null) {
        tags[tagCount++] = NULL;
        return true;
      }
      const parent = stack.length > 0 ? stack[stack.length - 1] : undefined;
      const known = frames.get(value);
      if (known !== undefined) {
        if (known.open) return refuse('a cycle');
        if (depth + known.height > MAX_DEPTH) return refuse(tooDeep);
        if (known.values - 1 > values) return refuse(tooManyValues);
        if (known.text > units) return refuse(tooMuchText);
        values -= known.values - 1;
        units -= known.text;
        tags[tagCount++] = AGAIN;
        tags[tagCount++] = known.number;
        if (parent !== undefined && parent.height < known.height + 1) {
          parent.height = known.height + 1;
        }
        return true;
      }
      if (depth >= MAX_DEPTH) return refuse(tooDeep);
      let names;
      let count;
      if (isArray(value)) {
        let length = value.length;
        length = +length;
        length = length > 0 ? length - (length % 1) : 0;
        if (length > MAX_LENGTH) return refuse(tooLongArray);
        if (length > values) return refuse(tooManyValues);
        count = length;
      } else {
        // What the object is, is what the engine says, not its prototype; a
        // proxy is what its target is. All of it is asked before the engine
        // lists the keys, which for a String object or a typed array it
        // would make by the million for nothing.
        let subject = value;
        const found = inspect(value);
        if (typeof found === 'object' && found !== null) subject = found;
        const refused = kindOf(subject, found);
        if (refused !== undefined) return refuse(refused);
        const prototype = getPrototypeOf(value);
        if (prototype !== objectPrototype && prototype !== null) {
          const chained = chainRefusal(prototype, harmless);
          if (chained !== undefined) return refuse(chained);
        }
        names = keys(value);
        count = names.length;
        if (count > values) return refuse(tooManyValues);
        if (count === 0) {
          // Charged once, wherever else the object is.
          if (values < QUIET_CHECK_VALUES) return refuse(tooManyValues);
          values -= QUIET_CHECK_VALUES;
          valuesBefore -= QUIET_CHECK_VALUES;
          const quietKind = quietKindOf(subject);
          if (quietKind !== undefined) return refuse(quietKind);
        }
      }
      const frame = {
        object: value, names, count, next: 0, left: 0, reading: false, number: containers++,
        countAt: 0, open: true, values: valuesBefore, text: units, height: 1,
      };
      frames.set(value, frame);
      tags[tagCount++] = names === undefined ? ARRAY : DICTIONARY;
      frame.countAt = tagCount;
      tags[tagCount++] = count;
      tags[tagCount++] = frame.number;
      stack[stack.length] = frame;
      return true;
    };

    // Where the walk stopped: keys and indices, outermost first.
    const where = () => {
      const path = list();
      for (let i = 0; i < stack.length; i++) {
        const frame = stack[i];
        if (!frame.reading) continue;
        path[path.length] = frame.names !== undefined ? frame.names[frame.next - 1] : frame.next - 1;
      }
      return path;
    };

    let ok = visit(root, 0);
    while (ok && stack.length > 0) {
      const frame = stack[stack.length - 1];
      if (frame.next === frame.count) {
        // The keys a getter took away before their turn are not on the tape.
        if (frame.left > 0) tags[frame.countAt] = frame.count - frame.left;
        // What the frame was given when it opened becomes what it cost.
        frame.open = false;
        frame.values -= values;
        frame.text -= units;
        stack.length = stack.length - 1;
        if (stack.length > 0) {
          const parent = stack[stack.length - 1];
          if (parent.height < frame.height + 1) parent.height = frame.height + 1;
        }
        continue;
      }
      const i = frame.next++;
      frame.reading = false;
      const object = frame.object;
      let member = null;
      // Only what the object holds as its own when its turn comes crosses: a
      // getter that ran before may have deleted it, and what a prototype
      // holds under its name never takes its place. An element so missing
      // (or a hole) is null; a key, left out.
      if (frame.names !== undefined) {
        const key = frame.names[i];
        if (!hasOwn(object, key)) {
          frame.left++;
          continue;
        }
        if (key.length > units) {
          ok = refuse(tooMuchText);
          break;
        }
        units -= key.length;
        if (tagCount === tagRoom) growTags();
        tags[tagCount++] = key.length;
        text += key;
        frame.reading = true;
        member = object[key];
      } else {
        frame.reading = true;
        // `in` is quick where Object.hasOwn makes a string of the index: an
        // index the array has, that its prototype does not answer, is its
        // own. The prototype is asked again each time, as a getter may have
        // changed it.
        if (i in object) {
          const prototype = getPrototypeOf(object);
          if (prototype === null || !(i in prototype) || hasOwn(object, i)) member = object[i];
        }
      }
      ok = visit(member, stack.length);
    }
    if (!ok) {
      const answer = list();
      answer[0] = refusal;
      answer[1] = where();
      return answer;
    }
    const answer = list();
    answer[0] = tags;
    answer[1] = tagCount;
    answer[2] = numbers;
    answer[3] = numberCount;
    answer[4] = text;
    answer[5] = values;
    answer[6] = units;
    return answer;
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
  return leftOut == 0 ? out : out + cutNote(leftOut);
}

// The words of the tape (see kWalkSource).
enum Tag : std::int32_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kNumber = 3,
  kString = 4,
  kArray = 5,
  kDictionary = 6,
  kAgain = 7,
};

// A path of keys and indices as a message shows it: ".a[2]", each key and
// the whole cut to their start.
class Path {
 public:
  void index(std::size_t i) { path_ += "[" + std::to_string(i) + "]"; }
  void key(std::string_view key) { path_ += "." + cutForMessage(key, kShownKey); }
  std::string text() const { return cutForMessage(path_, kShownPath); }

 private:
  std::string path_;
};

// Builds the Value that a tape describes, and refuses what the walk could
// not tell: keys that are not well-formed UTF-16. It reads no further than
// the counts it is given, which readAnswer() has checked against what the
// engine says the buffers hold, and refuses a tape that claims more than
// they hold or leaves any of it unread. It calls nothing of the engine, so
// the pointers it reads through stay valid. Like the walk it keeps its own
// stack of containers, so the native stack it needs does not grow with the
// nesting.
class TapeReader {
 public:
  struct Tape {
    const std::int32_t* tags;
    std::size_t tagCount;
    const double* numbers;
    std::size_t numberCount;
    const JSChar* text;
    std::size_t textLength;
  };

  TapeReader(const Tape& tape, Refusal* refusal) : tape_(tape), refusal_(refusal) {}

  std::optional<Value> run() {
    Value value;
    bool opened = false;
    if (!next(value, opened)) return std::nullopt;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (!opened && frame.reading) {
        if (frame.isArray) {
          frame.items.push_back(std::move(value));
        } else {
          frame.entries.set(Value(std::move(frame.key)), std::move(value));
        }
        frame.reading = false;
      }
      if (frame.next == frame.count) {
        // A dictionary of one key twice does not add up either.
        if (!frame.isArray && frame.entries.size() != frame.count) {
          broken();
          return std::nullopt;
        }
        value = frame.isArray ? Value(std::move(frame.items)) : Value(std::move(frame.entries));
        containers_[frame.number] = value;
        frames_.pop_back();
        opened = false;
        continue;
      }
      if (!frame.isArray && !key(frame)) return std::nullopt;
      ++frame.next;
      frame.reading = true;
      if (!next(value, opened)) return std::nullopt;
    }
    if (tagAt_ != tape_.tagCount || numberAt_ != tape_.numberCount || textAt_ != tape_.textLength) {
      broken();
      return std::nullopt;
    }
    return value;
  }

  std::string where() const {
    Path path;
    for (const Frame& frame : frames_) {
      if (!frame.reading) continue;
      if (frame.isArray) {
        path.index(frame.next - 1);
      } else {
        path.key(frame.key);
      }
    }
    return path.text();
  }

 private:
  struct Frame {
    bool isArray = true;
    std::uint32_t count = 0;
    std::uint32_t number = 0;
    std::uint32_t next = 0;
    // Whether member next - 1 (`key`, for a dictionary) is being read.
    bool reading = false;
    Array items;
    Dictionary entries;
    std::string key;
  };

  bool refuse(std::string reason) {
    refusal_->reason = std::move(reason);
    return false;
  }
  // The tape is the walk's own; one that does not hold together is a fault
  // here, refused rather than read past its end.
  bool broken() { return refuse(kUnreadable); }

  bool word(std::int32_t& out) {
    if (tagAt_ >= tape_.tagCount) return false;
    out = tape_.tags[tagAt_++];
    return true;
  }
  bool count(std::uint32_t& out) {
    std::int32_t w = 0;
    if (!word(w) || w < 0) return false;
    out = static_cast<std::uint32_t>(w);
    return true;
  }
  bool text(std::uint32_t length, const JSChar*& units) {
    if (length > tape_.textLength - textAt_) return false;
    units = tape_.text + textAt_;
    textAt_ += length;
    return true;
  }

  // The next value: a Value at once, or a container opened for filling.
  bool next(Value& out, bool& opened) {
    opened = false;
    std::int32_t w = 0;
    if (!word(w)) return broken();
    switch (w) {
      case kNull:
        out = Value::null();
        return true;
      case kFalse:
      case kTrue:
        out = Value(w == kTrue);
        return true;
      case kNumber:
        if (numberAt_ >= tape_.numberCount) return broken();
        out = Value(tape_.numbers[numberAt_++]);
        return true;
      case kString: {
        std::uint32_t length = 0;
        const JSChar* units = nullptr;
        if (!count(length) || !text(length, units)) return broken();
        out = Value(utf8Of(units, length, nullptr));
        return true;
      }
      case kAgain: {
        std::uint32_t number = 0;
        if (!count(number) || number >= containers_.size() || !containers_[number]) {
          return broken();
        }
        out = containers_[number];
        return true;
      }
      case kArray:
      case kDictionary: {
        Frame frame;
        frame.isArray = w == kArray;
        if (!count(frame.count) || !count(frame.number) || frame.number != containers_.size()) {
          return broken();
        }
        // Each element takes at least a word of what is left, each entry two.
        const std::size_t left = tape_.tagCount - tagAt_;
        if ((frame.isArray ? frame.count : 2 * std::size_t{frame.count}) > left) return broken();
        containers_.emplace_back();
        if (frame.isArray) frame.items.reserve(frame.count);
        frames_.push_back(std::move(frame));
        opened = true;
        return true;
      }
    }
    return broken();
  }

  // The key of the next entry of `frame`.
  bool key(Frame& frame) {
    std::uint32_t length = 0;
    const JSChar* units = nullptr;
    if (!count(length) || !text(length, units)) return broken();
    bool wellFormed = true;
    frame.key = utf8Of(units, length, &wellFormed);
    if (!wellFormed) {
      return refuse("a key that is not well-formed UTF-16 (" + quotedKey(units, length) + ")");
    }
    return true;
  }

  const Tape& tape_;
  Refusal* refusal_;
  std::size_t tagAt_ = 0;
  std::size_t numberAt_ = 0;
  std::size_t textAt_ = 0;
  std::vector<Frame> frames_;
  std::vector<Value> containers_;  // by number, once read
};

std::string tooManyValues() {
  return "more than " + std::to_string(kMaxValuesPerCall) + " values in one call";
}
std::string tooMuchText() {
  return "more than " + std::to_string(kMaxTextPerCall) + " UTF-16 units of text in one call";
}

// A value that is no object crosses without the walk.
std::optional<Value> readPlain(JSContextRef ctx, JSValueRef value, Budget& budget,
                               Refusal* refusal) {
  const auto refuse = [&](std::string reason) {
    refusal->reason = std::move(reason);
    return std::nullopt;
  };
  if (budget.values == 0) return refuse(tooManyValues());
  --budget.values;
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      return Value::null();
    case kJSTypeBoolean:
      return Value(JSValueToBoolean(ctx, value));
    case kJSTypeNumber:
      return Value(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
      JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
      const std::size_t length = JSStringGetLength(s);
      std::optional<Value> text;
      if (length <= budget.textUnits) {
        budget.textUnits -= length;
        text = Value(toUtf8(s));
      }
      JSStringRelease(s);
      if (!text) return refuse(tooMuchText());
      return text;
    }
    case kJSTypeSymbol:
      return refuse("a symbol");
    case kJSTypeBigInt:
      return refuse("a BigInt");
    case kJSTypeObject:
      break;
  }
  return refuse("a value of unknown type");
}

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
        const auto& entry =
            *(frame.value->dictionary().begin() + static_cast<std::ptrdiff_t>(index));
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

// What inspect() answers of an object the engine knows by its own test.
constexpr double kDateKind = 1;
constexpr double kBufferKind = 2;

// inspect(object), for the walk: kDateKind or kBufferKind when the engine
// says the object is one, or the innermost object behind it is; else the
// innermost object behind a proxy (the walk asks the rest of that); else
// null (what the engine makes of a callback's empty answer, at no cost). It
// runs no script: what a proxy stands for is the engine's to say, not its
// traps'. The context's global object is a proxy of the engine's own, over
// an object that no script may hold, and is taken as it is.
JSValueRef inspect(JSContextRef ctx, JSObjectRef function, JSObjectRef, std::size_t count,
                   const JSValueRef arguments[], JSValueRef*) {
  const auto* inspector = static_cast<const ValueReader::Inspector*>(JSObjectGetPrivate(function));
  if (!inspector || count < 1 || !JSValueIsObject(ctx, arguments[0])) return nullptr;
  const auto object = const_cast<JSObjectRef>(arguments[0]);
  JSObjectRef inner = object;
  while (inner != inspector->global) {
    JSObjectRef target = engine::proxyTarget(inner);
    if (!target) break;
    inner = target;
  }
  if (JSValueIsDate(ctx, inner)) return JSValueMakeNumber(ctx, kDateKind);
  if (JSValueGetTypedArrayType(ctx, inner, nullptr) == kJSTypedArrayTypeArrayBuffer) {
    return JSValueMakeNumber(ctx, kBufferKind);
  }
  return inner != object ? inner : nullptr;
}

// A count that the walk reports, if it is one: a whole number from 0 to
// `most`.
std::optional<std::size_t> countOf(JSContextRef ctx, JSValueRef value, std::size_t most) {
  if (!value || !JSValueIsNumber(ctx, value)) return std::nullopt;
  const double number = JSValueToNumber(ctx, value, nullptr);
  if (!(number >= 0 && number <= static_cast<double>(most)) || number != std::floor(number)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(number);
}

// A buffer of the tape: a typed array of `type`, and how many elements the
// engine says it holds.
struct TapeBuffer {
  JSObjectRef array = nullptr;
  std::size_t room = 0;
  std::size_t offset = 0;  // in bytes, into its backing store
};

std::optional<TapeBuffer> tapeBuffer(JSContextRef ctx, JSValueRef value, JSTypedArrayType type,
                                     std::size_t elementSize) {
  if (!value || JSValueGetTypedArrayType(ctx, value, nullptr) != type) return std::nullopt;
  JSObjectRef array = JSValueToObject(ctx, value, nullptr);
  const std::size_t length = JSObjectGetTypedArrayLength(ctx, array, nullptr);
  const std::size_t bytes = JSObjectGetTypedArrayByteLength(ctx, array, nullptr);
  const std::size_t offset = JSObjectGetTypedArrayByteOffset(ctx, array, nullptr);
  return TapeBuffer{array, std::min(length, bytes / elementSize), offset};
}

// Where the elements of a tape buffer begin: the engine answers where its
// backing store begins, and the view may start further on.
const void* tapeWords(JSContextRef ctx, const TapeBuffer& buffer) {
  const auto* store =
      static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, buffer.array, nullptr));
  return store ? store + buffer.offset : nullptr;
}

// The path of a refusal, [key or index, ...], as a message shows it; what is
// not a key or an index is passed over.
std::string pathOf(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return "";
  JSObjectRef segments = JSValueToObject(ctx, value, nullptr);
  const auto count = countOf(ctx, property(ctx, segments, "length"), kMaxDepth + 1);
  if (!count) return "";
  Path path;
  for (unsigned i = 0; i < *count; ++i) {
    JSValueRef segment = JSObjectGetPropertyAtIndex(ctx, segments, i, nullptr);
    if (const auto index = countOf(ctx, segment, kMaxArrayLength)) {
      path.index(*index);
    } else if (segment && JSValueIsString(ctx, segment)) {
      path.key(toUtf8(ctx, segment));
    }
  }
  return path.text();
}

// Builds the Value that the walk's answer describes, trusting nothing of
// it: each of its counts is checked against what the engine says the answer
// holds, and what is left of the budget against what was given, so that an
// answer that does not add up is refused with kUnreadable, never read past
// its end.
std::optional<Value> readAnswer(JSContextRef ctx, JSValueRef answerValue, Budget& budget,
                                Refusal* refusal) {
  const auto broken = [&] {
    refusal->reason = kUnreadable;
    return std::nullopt;
  };
  if (!answerValue || !JSValueIsObject(ctx, answerValue)) return broken();
  JSObjectRef answer = JSValueToObject(ctx, answerValue, nullptr);
  const auto at = [&](unsigned i) { return JSObjectGetPropertyAtIndex(ctx, answer, i, nullptr); };
  if (JSValueRef reason = at(0); reason && JSValueIsString(ctx, reason)) {
    refusal->reason = toUtf8(ctx, reason);
    const std::string where = pathOf(ctx, at(1));
    if (!where.empty()) refusal->reason += " at " + where;
    return std::nullopt;
  }
  // The answer holds the tape for as long as it is read.
  JSValueProtect(ctx, answer);
  struct Unprotect {
    JSContextRef ctx;
    JSObjectRef answer;
    ~Unprotect() { JSValueUnprotect(ctx, answer); }
  } unprotect{ctx, answer};
  const auto tags = tapeBuffer(ctx, at(0), kJSTypedArrayTypeInt32Array, sizeof(std::int32_t));
  const auto numbers = tapeBuffer(ctx, at(2), kJSTypedArrayTypeFloat64Array, sizeof(double));
  if (!tags || !numbers) return broken();
  const auto tagCount = countOf(ctx, at(1), tags->room);
  const auto numberCount = countOf(ctx, at(3), numbers->room);
  const auto valuesLeft = countOf(ctx, at(5), budget.values);
  const auto unitsLeft = countOf(ctx, at(6), budget.textUnits);
  JSValueRef textValue = at(4);
  if (!tagCount || !numberCount || !valuesLeft || !unitsLeft || !textValue ||
      !JSValueIsString(ctx, textValue)) {
    return broken();
  }
  JSStringRef text = JSValueToStringCopy(ctx, textValue, nullptr);
  if (!text) return broken();
  const std::size_t textLength = JSStringGetLength(text);
  const JSChar* textUnits = JSStringGetCharactersPtr(text);
  // Last, and with no engine call while the tape is read: the engine keeps
  // these pointers only until its next call.
  const auto* tagWords = static_cast<const std::int32_t*>(tapeWords(ctx, *tags));
  const auto* numberWords = static_cast<const double*>(tapeWords(ctx, *numbers));
  std::optional<Value> result;
  if ((tagWords || *tagCount == 0) && (numberWords || *numberCount == 0) &&
      (textUnits || textLength == 0)) {
    const TapeReader::Tape tape{tagWords,     *tagCount, numberWords,
                                *numberCount, textUnits, textLength};
    TapeReader tapeReader(tape, refusal);
    result = tapeReader.run();
    if (result) {
      budget.values = *valuesLeft;
      budget.textUnits = *unitsLeft;
    } else {
      const std::string where = tapeReader.where();
      if (!where.empty()) refusal->reason += " at " + where;
    }
  } else {
    refusal->reason = kUnreadable;
  }
  JSStringRelease(text);
  return result;
}

}  // namespace

ValueReader::ValueReader(JSGlobalContextRef ctx) : ctx_(ctx) {
  inspector_.global = JSContextGetGlobalObject(ctx_);
  JSClassDefinition definition{};  // no callbacks but the call below
  definition.className = "inspect";
  definition.callAsFunction = inspect;
  JSClassRef inspectClass = JSClassCreate(&definition);
  inspect_ = JSObjectMake(ctx_, inspectClass, &inspector_);
  JSClassRelease(inspectClass);
  JSValueProtect(ctx_, inspect_);

  ScriptString source(kWalkSource);
  ScriptString url("calm-runtime-values.js");
  JSValueRef exception = nullptr;
  JSValueRef make = JSEvaluateScript(ctx_, source, nullptr, url, 1, &exception);
  JSValueRef walk = nullptr;
  if (!exception && JSValueIsObject(ctx_, make)) {
    const JSValueRef limits[] = {JSValueMakeNumber(ctx_, static_cast<double>(kMaxDepth)),
                                 JSValueMakeNumber(ctx_, static_cast<double>(kMaxArrayLength)),
                                 makeString(ctx_, tooManyValues()),
                                 makeString(ctx_, tooMuchText()),
                                 inspect_,
                                 JSValueMakeNumber(ctx_, kDateKind),
                                 JSValueMakeNumber(ctx_, kBufferKind),
                                 JSValueMakeNumber(ctx_, static_cast<double>(kQuietCheckValues))};
    walk = JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, make, nullptr), nullptr,
                                  std::size(limits), limits, &exception);
  }
  if (!exception && walk && JSValueIsObject(ctx_, walk)) {
    walk_ = JSValueToObject(ctx_, walk, nullptr);
    JSValueProtect(ctx_, walk_);
  } else {
    log("ScriptRuntime: the value reader did not start; no object crosses to native code");
  }
}

ValueReader::~ValueReader() {
  if (walk_) JSValueUnprotect(ctx_, walk_);
  // The walk may outlive the reader in the heap; it finds nothing to ask.
  JSObjectSetPrivate(inspect_, nullptr);
  JSValueUnprotect(ctx_, inspect_);
}

std::optional<Value> ValueReader::read(JSValueRef value, Budget& budget, Refusal* refusal) const {
  if (!JSValueIsObject(ctx_, value)) return readPlain(ctx_, value, budget, refusal);
  if (!walk_) {
    refusal->reason = "no value reader";
    return std::nullopt;
  }
  const JSValueRef arguments[] = {value,
                                  JSValueMakeNumber(ctx_, static_cast<double>(budget.values)),
                                  JSValueMakeNumber(ctx_, static_cast<double>(budget.textUnits))};
  JSValueRef exception = nullptr;
  JSValueRef answer = JSObjectCallAsFunction(ctx_, walk_, nullptr, 3, arguments, &exception);
  if (exception) {
    refusal->exception = exception;
    return std::nullopt;
  }
  return readAnswer(ctx_, answer, budget, refusal);
}

std::optional<Value> ValueReader::read(JSValueRef value, Refusal* refusal) const {
  Budget budget;
  return read(value, budget, refusal);
}

std::optional<Value> readAnswerForTesting(JSContextRef ctx, JSValueRef answer, Budget& budget,
                                          Refusal* refusal) {
  return readAnswer(ctx, answer, budget, refusal);
}

JSValueRef toScript(JSContextRef ctx, const Value& value) {
  // A container that JSON can hold crosses as JSON text, parsed by the
  // engine in one call into the same own data properties; the rest (and a
  // value nested deeper than the text's own small bound, which the writer
  // walks on its own stack) is built call by call.
  if (value.isArray() || value.isDictionary()) {
    if (const auto text = literalText(value, kMostLiteralDepth)) {
      JSStringRef json = JSStringCreateWithUTF8CString(text->c_str());
      JSValueRef parsed = JSValueMakeFromJSONString(ctx, json);
      JSStringRelease(json);
      if (parsed) return parsed;
    }
  }
  return Writer(ctx).write(value);
}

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
