/*
 * Writes a Value as JSON text by recursive descent into one output string. It gives up on the
 * first part that JSON cannot carry, so the caller can build the value another way. Scalars are
 * written at any depth; only arrays and dictionaries count toward maxDepth.
 */
#include "platform/runtime/script_literal.h"

#include <charconv>
#include <cmath>

#include "platform/foundation/utf8.h"

namespace platform::runtime::script {
namespace {

class LiteralWriter {
 public:
  explicit LiteralWriter(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  // Recursion is bounded by maxDepth, which callers keep small: what nests
  // deeper takes the engine-call path, which keeps its own stack.
  bool write(const Value& value, std::size_t depth) {
    switch (value.kind()) {
      case Value::Kind::Boolean:
        out += value.boolValue() ? "true" : "false";
        return true;
      case Value::Kind::Integer:
      case Value::Kind::Real:
        return number(value.doubleValue());
      case Value::Kind::Date:
        // Seconds become milliseconds: 1.5 becomes 1500.
        return number(value.dateSeconds() * 1000.0);
      case Value::Kind::String:
        return string(value.string());
      case Value::Kind::Data: {
        out += '[';
        bool first = true;
        for (std::uint8_t byte : value.bytes()) {
          if (!first) out += ',';
          first = false;
          // A byte value from 0 to 255 is always finite, so the answer of number() needs no check
          // here.
          number(byte);
        }
        out += ']';
        return true;
      }
      case Value::Kind::Array: {
        // The top container sits at depth 0, so maxDepth 1 allows [1,2] but refuses [[1]], and
        // maxDepth 0 refuses any array or dictionary.
        if (depth == maxDepth_) return false;
        out += '[';
        bool first = true;
        for (const Value& item : value.array()) {
          if (!first) out += ',';
          first = false;
          if (!write(item, depth + 1)) return false;
        }
        out += ']';
        return true;
      }
      case Value::Kind::Dictionary: {
        if (depth == maxDepth_) return false;
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.dictionary()) {
          // JSON keys are strings only, so any other key refuses the whole value.
          if (!key.isString()) return false;
          if (!first) out += ',';
          first = false;
          if (!string(key.string())) return false;
          out += ':';
          if (!write(item, depth + 1)) return false;
        }
        out += '}';
        return true;
      }
      default:
        out += "null";
        return true;
    }
  }

  std::string out;

 private:
  bool number(double d) {
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(d)) return false;
    // The shortest text that reads back as the same double, -0 included.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, result.ptr);
    return true;
  }

  bool string(const std::string& s) {
    if (!isValidUtf8(s)) return false;
    out += '"';
    // Runs of text that need no escape go in whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Bytes of 0x80 and above pass through unchanged, since the text has already passed the
      // UTF-8 check.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      // `run` marks where the pending unescaped text starts; it is flushed before each escape and
      // once more after the loop.
      out.append(s, run, i - run);
      run = i + 1;
      if (c < 0x20) {
        static const char* const hex = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(escape, sizeof escape);
      } else {
        const char escape[] = {'\\', static_cast<char>(c)};
        out.append(escape, sizeof escape);
      }
    }
    out.append(s, run, s.size() - run);
    out += '"';
    return true;
  }

  const std::size_t maxDepth_;
};

}  // namespace

std::optional<std::string> literalText(const Value& value, std::size_t maxDepth) {
  LiteralWriter writer(maxDepth);
  writer.out.reserve(256);
  if (!writer.write(value, 0)) return std::nullopt;
  return std::move(writer.out);
}

}  // namespace platform::runtime::script
