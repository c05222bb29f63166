/*
 * Turns the centre's state Value into tagged JSON text and back. write() needs a top-level
 * dictionary. Through Writer it emits data and dates as one-key "$data" and "$date" objects. When
 * sharing, it replaces each string of at least kShareFrom bytes with a {"$string":n} reference
 * into one "strings" list at the end, so a repeated string is stored once. References grow the
 * document when read, so write() and read() bound the total expansion with the same
 * ExpansionLimit, scaled by file size. read() parses the JSON, checks the list, and resolves
 * references through tagged_json::decode().
 */
#include "platform/usernotifications/state_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/tagged_json.h"
#include "platform/foundation/utf8.h"

namespace platform::state_json {
namespace {

// The top-level key that carries the shared list; write() refuses a state that already uses it.
constexpr const char* kStringsKey = "strings";
constexpr std::string_view kStringTag = "$string";

// Writes tagged JSON into *out, or only checks when out is null.
class Writer {
 public:
  // `share` false writes every string in place.
  explicit Writer(std::string* out, bool share = true) : out_(out), share_(share) {}

  // `depth` counts the containers around `v` in the written form.
  bool value(const Value& v, int depth) {
    // opens() checks depth before each container, so nesting stops at json::kMaxJsonDepth; each
    // tag object counts as a level like any other dictionary.
    switch (v.kind()) {
      case Value::Kind::Nil:
        // Nil has no JSON form, unlike Null, so a nil anywhere in the state fails the whole write.
        return fail("nil cannot be stored");
      case Value::Kind::Null:
        put("null");
        return true;
      case Value::Kind::Boolean:
        put(v.boolValue() ? "true" : "false");
        return true;
      case Value::Kind::Integer:
        return integer(v.int64Value());
      case Value::Kind::Real:
        return real(v.doubleValue());
      case Value::Kind::String:
        return stringValue(v.string(), depth);
      case Value::Kind::Data:
        // Data and dates are written as one-key objects, which is why they also need a free level.
        if (!opens(depth)) return false;
        put("{\"$data\":\"");
        put(tagged_json::base64Encode(v.bytes()));
        put("\"}");
        return true;
      case Value::Kind::Date:
        if (!opens(depth)) return false;
        put("{\"$date\":");
        if (!real(v.dateSeconds())) return false;
        put('}');
        return true;
      case Value::Kind::Array: {
        if (!opens(depth)) return false;
        put('[');
        bool first = true;
        for (const Value& item : v.array()) {
          if (!first) put(',');
          first = false;
          if (!value(item, depth + 1)) return false;
        }
        put(']');
        return true;
      }
      case Value::Kind::Dictionary:
        if (!opens(depth)) return false;
        put('{');
        if (!entries(v.dictionary(), depth)) return false;
        put('}');
        return true;
    }
    return fail("a value of unknown kind");
  }

  // The entries of a dictionary at `depth`, without the braces.
  bool entries(const Dictionary& dictionary, int depth) {
    bool first = true;
    for (const auto& [key, item] : dictionary) {
      if (!key.isString()) return fail("a dictionary key is not a string: " + key.description());
      if (!first) put(',');
      first = false;
      const std::string& name = key.string();
      // A key that begins with "$" is written with one more, which sets it apart from the tag keys
      // this writer emits; read() strips the extra "$" from top-level keys.
      if (!name.empty() && name[0] == '$') {
        if (!quoted("$" + name)) return false;
      } else if (!quoted(name)) {
        return false;
      }
      put(':');
      // The entries of a dictionary at depth d sit one level deeper, as array items do.
      if (!value(item, depth + 1)) return false;
    }
    return true;
  }

  // The shared strings in the order of their indices.
  bool sharedStrings() {
    put('[');
    for (std::size_t i = 0; i < shared_.size(); ++i) {
      if (i > 0) put(',');
      escaped(shared_[i]);
    }
    put(']');
    return true;
  }
  bool anyShared() const { return !shared_.empty(); }
  // What the references written so far add once read.
  std::size_t expansion() const { return expansion_; }

  std::string failure;

 private:
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }

  bool opens(int depth) {
    return depth < json::kMaxJsonDepth || fail("the value nests too deeply");
  }

  void put(char c) {
    if (out_) out_->push_back(c);
  }
  void put(std::string_view text) {
    if (out_) out_->append(text);
  }

  bool integer(std::int64_t n) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    return true;
  }

  // The shortest text that reads back as the same double, always with a
  // fraction or an exponent, so that it reads back as a real.
  bool real(double d) {
    if (!std::isfinite(d)) return fail("Invalid number value (NaN or infinity) in JSON write.");
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    put(text);
    // For example, 1.0 prints as "1" and gets ".0", while 1e+20 already has an exponent and is
    // left as it is.
    if (text.find_first_of(".e") == std::string_view::npos) put(".0");
    return true;
  }

  bool stringValue(const std::string& text, int depth) {
    // Where no reference could open a level, the text stands as it is.
    if (!share_ || text.size() < kShareFrom || depth >= json::kMaxJsonDepth) return quoted(text);
    // In check-only mode the string is only validated; nothing is indexed, so the checker holds no
    // views.
    if (!out_) return isValidUtf8(text) || fail("a string is not UTF-8 text");
    // try_emplace gives an equal string the index it got first, so three copies of one text write
    // one list entry and three references.
    auto [found, added] = index_.try_emplace(std::string_view(text), shared_.size());
    if (added) {
      if (!isValidUtf8(text)) return fail("a string is not UTF-8 text");
      shared_.push_back(text);
    }
    // Every reference counts, the first included: three references to a 100-byte string add 300,
    // which writeDocument() compares with the limit.
    expansion_ += text.size();
    put("{\"$string\":");
    integer(static_cast<std::int64_t>(found->second));
    put('}');
    return true;
  }

  bool quoted(std::string_view text) {
    if (!isValidUtf8(text)) return fail("a string is not UTF-8 text");
    escaped(text);
    return true;
  }

  void escaped(std::string_view text) {
    if (!out_) return;
    static constexpr char kHex[] = "0123456789abcdef";
    out_->push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Bytes from 0x20 up, other than quote and backslash, are copied in runs; UTF-8 bytes above
      // 0x7F pass unchanged.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_->append(text.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"':
          out_->append("\\\"");
          break;
        case '\\':
          out_->append("\\\\");
          break;
        case '\n':
          out_->append("\\n");
          break;
        case '\r':
          out_->append("\\r");
          break;
        case '\t':
          out_->append("\\t");
          break;
        case '\b':
          out_->append("\\b");
          break;
        case '\f':
          out_->append("\\f");
          break;
        default:
          out_->append("\\u00");
          out_->push_back(kHex[c >> 4]);
          out_->push_back(kHex[c & 0xF]);
      }
    }
    out_->append(text.substr(run));
    out_->push_back('"');
  }

  std::string* out_;
  const bool share_;
  std::size_t expansion_ = 0;
  // Views into the document's own strings, which outlive the writer.
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> shared_;
};

std::optional<Value> refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<std::string> writeDocument(const Value& document, bool share, std::string* why,
                                         std::size_t expectedSize, const ExpansionLimit& limit) {
  std::string text;
  text.reserve(expectedSize);
  Writer writer(&text, share);
  text.push_back('{');
  // The document's own braces are written here, outside the writer, so its entries start at depth
  // 0 and their values at 1.
  if (!writer.entries(document.dictionary(), 0)) {
    if (why) *why = writer.failure;
    return std::nullopt;
  }
  if (writer.anyShared()) {
    if (!document.dictionary().empty()) text.push_back(',');
    text.append("\"strings\":");
    writer.sharedStrings();
  }
  text.push_back('}');
  // Returns nullopt with no reason set, which write() takes as the sign to retry without sharing.
  if (writer.expansion() > limit.allowedFor(text.size())) return std::nullopt;
  return text;
}

}  // namespace

std::size_t ExpansionLimit::allowedFor(std::size_t fileSize) const {
  // fileSize is tested against cap / factor before multiplying, so fileSize * factor cannot
  // overflow, and a factor of 0 leaves only floor. With factor 10, floor 1000 and cap 1000000, a
  // 50-byte file allows max(500, 1000) = 1000 bytes, and a 200000-byte file passes 100000 and gets
  // the cap.
  const std::size_t proportional =
      factor != 0 && fileSize > cap / factor ? cap : fileSize * factor;
  return std::min(std::max(proportional, floor), cap);
}

std::optional<std::string> write(const Value& document, std::string* why,
                                 std::size_t expectedSize, const ExpansionLimit& limit) {
  // A state that is not a dictionary, or one whose own "strings" key would clash with the shared
  // list, is refused before any writing.
  const char* refused = !document.isDictionary() ? "the state is not a dictionary"
                        : document.dictionary().contains(kStringsKey)
                            ? "the state holds an entry \"strings\" of its own"
                            : nullptr;
  if (refused) {
    if (why) *why = refused;
    return std::nullopt;
  }
  std::string failure;
  if (auto text = writeDocument(document, true, &failure, expectedSize, limit)) return text;
  // Refused, or shared past what reading allows: then in place, read back
  // whatever it expands to.
  if (!failure.empty()) {
    if (why) *why = std::move(failure);
    return std::nullopt;
  }
  // Text written in place adds nothing on reading, so this attempt passes the expansion test.
  return writeDocument(document, false, why, expectedSize, limit);
}

bool isWritable(const Value& value, int depth, std::string* why) {
  // A writer with no output validates without building text; share stays on, so strings are
  // checked as they are in a sharing write.
  Writer checker(nullptr);
  if (checker.value(value, depth)) return true;
  if (why) *why = checker.failure;
  return false;
}

std::optional<Value> read(const Bytes& text, std::string* why, const ExpansionLimit& limit) {
  ErrorPtr error;
  const Value json = json::read(text, &error);
  if (error || !json.isDictionary()) {
    return refuse(why,
                  error ? error->localizedDescription() : "the file does not hold a dictionary");
  }
  const Value& strings = json[kStringsKey];
  if (strings && !strings.isArray()) return refuse(why, "the shared strings are not a list");
  // The list must hold only strings before any reference is resolved against it.
  for (const Value& item : strings.array()) {
    if (!item.isString()) return refuse(why, "a shared string is not a string");
  }
  const Array& shared = strings.array();
  const std::size_t fileSize = text.size();
  // The same limit the writer applied, computed from the size of the file actually read.
  const std::size_t allowed = limit.allowedFor(fileSize);
  std::size_t expansion = 0;
  const tagged_json::FileTag sharedString{
      kStringTag,
      [&shared, fileSize, allowed, &expansion](const Value& index,
                                               std::string* why) -> std::optional<Value> {
        // The index must be a non-negative integer below the list's size; a real such as 1.0 is
        // refused.
        if (!index.isInteger() || index.int64Value() < 0 ||
            static_cast<std::uint64_t>(index.int64Value()) >= shared.size()) {
          return refuse(why, "a shared string is missing");
        }
        const Value& string = shared[static_cast<std::size_t>(index.int64Value())];
        // expansion is shared by every reference in the file, so many small references to one
        // string add up against the single allowed total.
        expansion += string.string().size();
        if (expansion > allowed) {
          return refuse(why, "its shared strings would expand it past " +
                                 std::to_string(allowed) + " bytes, the most a file of " +
                                 std::to_string(fileSize) + " bytes may stand for");
        }
        // A copy of the Value shares its storage: one long string in memory too.
        return string;
      }};
  Dictionary out;
  for (const auto& [key, item] : json.dictionary()) {
    if (key == Value(kStringsKey)) continue;
    // Depth starts at 1 because each value sits inside the document's dictionary, which matches
    // how the writer counted.
    auto decoded = tagged_json::decode(item, sharedString, 1, why);
    if (!decoded) return std::nullopt;
    const std::string& name = key.string();
    // Undoes the writer's key escaping: "$$date" becomes "$date", while a key with a single
    // leading "$" is kept as it is.
    out.set(name.size() >= 2 && name.compare(0, 2, "$$") == 0 ? name.substr(1) : name,
            std::move(*decoded));
  }
  return Value(std::move(out));
}

}  // namespace platform::state_json
