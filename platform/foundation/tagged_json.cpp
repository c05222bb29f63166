/*
 * Converts Values to a JSON-ready form and back. encodeAt walks the value, turning data and dates
 * into one-key tag dictionaries and putting an extra "$" on each dictionary key that starts with
 * "$"; decodeAt reverses this and also recognises a caller's FileTag. Both recurse with a depth
 * counter that refuses nesting past a limit, and refuse() records the reason in *why when the
 * caller asks for one. base64Encode and base64Decode carry the bytes of data tags.
 */
#include "platform/foundation/tagged_json.h"

#include <cmath>

namespace platform::tagged_json {
namespace {

constexpr const char* kDataTag = "$data";
constexpr const char* kDateTag = "$date";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Always returns nullopt, so a failing branch can return its result directly; every caller returns
// at once, so the first reason written is the one that stays.
std::optional<Value> refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return std::nullopt;
}

// `depth` counts the containers of the JSON form around `value`; a container,
// or the tag that stands for data or a date, is one more.
std::optional<Value> encodeAt(const Value& value, int depth, int maxDepth, std::string* why) {
  // Data and dates count as a level because each becomes a one-key dictionary. With maxDepth 1, a
  // top-level array passes at depth 0, but an array inside it is at depth 1 and is refused.
  const bool opensLevel =
      value.isArray() || value.isDictionary() || value.isData() || value.isDate();
  if (opensLevel && depth >= maxDepth) return refuse(why, "the value nests too deeply");
  switch (value.kind()) {
    case Value::Kind::Nil:
      return refuse(why, "nil cannot be stored");
    case Value::Kind::Data:
      return Value::dict({{kDataTag, base64Encode(value.bytes())}});
    case Value::Kind::Date:
      return Value::dict({{kDateTag, value.dateSeconds()}});
    case Value::Kind::Array: {
      Array out;
      out.reserve(value.count());
      for (const Value& item : value.array()) {
        auto encoded = encodeAt(item, depth + 1, maxDepth, why);
        if (!encoded) return std::nullopt;
        out.push_back(std::move(*encoded));
      }
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: {
      Dictionary out;
      for (const auto& [key, item] : value.dictionary()) {
        if (!key.isString())
          return refuse(why, "a dictionary key is not a string: " + key.description());
        auto encoded = encodeAt(item, depth + 1, maxDepth, why);
        if (!encoded) return std::nullopt;
        const std::string& name = key.string();
        // A key such as "$date" is written "$$date", so a one-key dictionary with that key cannot
        // be taken for a tag when it is read back.
        out.set(!name.empty() && name[0] == '$' ? "$" + name : name, std::move(*encoded));
      }
      return Value(std::move(out));
    }
    default:
      // Every other kind is copied unchanged.
      return std::optional<Value>(value);
  }
}

std::optional<Value> decodeTag(const Dictionary& dict, std::string* why) {
  // Called only for a one-key dictionary whose key is "$data" or "$date", so a key that is not the
  // data tag is the date tag.
  const auto& [key, item] = *dict.begin();
  if (key.string() == kDataTag) {
    auto bytes = item.isString() ? base64Decode(item.string()) : std::nullopt;
    if (!bytes) return refuse(why, "a data tag does not hold base64 text");
    return Value::data(std::move(*bytes));
  }
  // A boolean is refused even where isNumber() accepts it, and so are infinities and NaN.
  if (!item.isNumber() || item.isBoolean() || !std::isfinite(item.doubleValue())) {
    return refuse(why, "a date tag does not hold a number of seconds");
  }
  return Value::date(item.doubleValue());
}

// json::read never nests deeper than kMaxJsonDepth; the bound keeps a value
// built in memory from recursing without end.
std::optional<Value> decodeAt(const Value& json, int depth, const FileTag* tag, std::string* why) {
  if ((json.isArray() || json.isDictionary()) && depth >= json::kMaxJsonDepth) {
    return refuse(why, "the value nests too deeply");
  }
  if (json.isArray()) {
    Array out;
    out.reserve(json.count());
    for (const Value& item : json.array()) {
      auto decoded = decodeAt(item, depth + 1, tag, why);
      if (!decoded) return std::nullopt;
      out.push_back(std::move(*decoded));
    }
    return Value(std::move(out));
  }
  if (!json.isDictionary()) return std::optional<Value>(json);

  const Dictionary& dict = json.dictionary();
  // Only a dictionary with exactly one string key can be a tag; {"$date": 1, "x": 2} decodes as a
  // plain dictionary.
  if (dict.size() == 1 && dict.begin()->first.isString()) {
    const std::string& key = dict.begin()->first.string();
    if (key == kDataTag || key == kDateTag) return decodeTag(dict, why);
    if (tag && key == tag->name) return tag->decode(dict.begin()->second, why);
  }
  Dictionary out;
  for (const auto& [key, item] : dict) {
    auto decoded = decodeAt(item, depth + 1, tag, why);
    if (!decoded) return std::nullopt;
    // Undoes the extra "$" added by encodeAt: "$$date" becomes "$date", while a key with a single
    // "$" that is not a tag stays as written.
    if (key.isString() && key.string().size() >= 2 && key.string().compare(0, 2, "$$") == 0) {
      out.set(key.string().substr(1), std::move(*decoded));
    } else {
      out.set(key, std::move(*decoded));
    }
  }
  return Value(std::move(out));
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Value> encode(const Value& value, std::string* why, int maxDepth) {
  return encodeAt(value, 0, maxDepth, why);
}

std::optional<Value> decode(const Value& json, std::string* why) {
  return decodeAt(json, 0, nullptr, why);
}

std::optional<Value> decode(const Value& json, const FileTag& tag, int depth, std::string* why) {
  return decodeAt(json, depth, &tag, why);
}

std::string base64Encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes gives four characters; the loop stops with zero, one or two
  // bytes left over.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // A single leftover byte 0x4D gives "TQ==", and two leftover bytes give three characters and one
  // "=", so the output length is always a multiple of four.
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is recognised in the last group only; a "=" anywhere else reaches sextet(), which
    // returns -1, and the text is refused.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      // Padded positions count as zero bits, and each padding character drops one byte from the
      // group's three.
      int v = j >= 4 - padding ? 0 : sextet(text[i + j]);
      if (v < 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace platform::tagged_json
