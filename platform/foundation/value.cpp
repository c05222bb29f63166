/*
 * Implements Value and the insertion-ordered Dictionary it uses, plus the readable text form used
 * in log lines. A Value's kind is the index of its variant, and its strings, bytes and containers
 * sit behind shared pointers that detach() copies before any change. Dictionary keeps its entries
 * in a vector and, from kIndexedFrom entries on, a map from views of string keys to positions,
 * which set and remove keep in step with the vector. Readers of the wrong kind get references to
 * the never-destroyed empty values below, so a returned reference outlives the call. description()
 * goes through describe(), which recurses through containers and caps strings, bytes and element
 * counts.
 */
#include "platform/foundation/value.h"

#include "platform/foundation/utf8.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>

namespace platform {

namespace {

// The answers of lookups that find nothing. Never destroyed: threads that
// are still at work while the process exits keep reading them.
const Value& nilValue() {
  static const Value* const nil = new Value;
  return *nil;
}

const std::string& emptyString() {
  static const std::string* const s = new std::string;
  return *s;
}

const Bytes& emptyBytes() {
  static const Bytes* const b = new Bytes;
  return *b;
}

const Array& emptyArray() {
  static const Array* const a = new Array;
  return *a;
}

const Dictionary& emptyDictionary() {
  static const Dictionary* const d = new Dictionary;
  return *d;
}

// Copy-on-write: make `p` the only owner of its storage before a change.
template <typename T>
T& detach(std::shared_ptr<T>& p) {
  // A use count of 1 means no other Value sees this storage, so it is changed in place; otherwise
  // the copy is made first and the other owners keep the old contents.
  if (p.use_count() > 1) p = std::make_shared<T>(*p);
  return *p;
}

// Whole numbers up to 2^53, where every integer is exact, print as integers
// (a count of 1000 reads "1000", not "1e+03"); beyond that the digits of an
// integer form would claim a precision the double does not have.
constexpr double kLargestPlainInteger = 9007199254740992.0;

std::string formatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[40];
  // Example: 1000.0 prints "1000" here, while 1e20 is past 2^53 and falls through to the
  // shortest-form search below.
  if (std::fabs(d) <= kLargestPlainInteger && d == std::trunc(d)) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest form that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

bool isPlainIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

// The first second of the year 1 and the first after the year 9999: the
// years the calendar form prints.
constexpr double kFirstDescribedSecond = -62135596800.0;
constexpr double kPastLastDescribedSecond = 253402300800.0;

// A date the calendar cannot name (NaN, infinite, or beyond those years)
// prints its seconds, so that no date is ever cast out of range.
void describeDate(double seconds, std::string& out) {
  // Written as a negated range test so that NaN, which fails every comparison, also takes this
  // path.
  if (!(seconds >= kFirstDescribedSecond && seconds < kPastLastDescribedSecond)) {
    out += formatReal(seconds) + " seconds since 1970";
    return;
  }
  // floor, not truncation, keeps a fractional time before 1970 in the right second: -0.5 becomes
  // -1 and prints 1969-12-31 23:59:59 +0000.
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  char buf[64];
  if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm) == 0) {
    out += formatReal(seconds) + " seconds since 1970";
    return;
  }
  out += buf;
}

void describe(const Value& v, int indent, std::string& out);

void describeString(const std::string& whole, bool quoteIfNeeded, std::string& out) {
  // The cut comes before the quoting decision, so a long string is judged and escaped by its
  // shortened form only.
  const std::string s = cutForMessage(whole);
  // An empty string is not a plain identifier, so a nested empty string prints as "".
  if (!quoteIfNeeded || isPlainIdentifier(s)) {
    out += s;
    return;
  }
  out += '"';
  // Only the quote, the backslash and the newline are escaped; every other byte, UTF-8 included,
  // is copied as it is.
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

// A log line is for a person: containers show their first elements and say
// how many more there are, so a huge value cannot flood the log.
constexpr std::size_t kMostDescribedElements = 100;

void describeNested(const Value& v, int indent, std::string& out) {
  // Strings inside containers are quoted when needed so that keys and elements stay apart from the
  // punctuation around them; a top-level string prints bare.
  if (v.isString()) {
    describeString(v.string(), true, out);
  } else {
    describe(v, indent, out);
  }
}

void describe(const Value& v, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
  const std::string innerPad(static_cast<std::size_t>(indent + 1) * 4, ' ');
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "(null)";
      return;
    case Value::Kind::Null:
      out += "<null>";
      return;
    case Value::Kind::Boolean:
      out += v.boolValue() ? "1" : "0";
      return;
    case Value::Kind::Integer:
      out += std::to_string(v.int64Value());
      return;
    case Value::Kind::Real:
      out += formatReal(v.doubleValue());
      return;
    case Value::Kind::String:
      describeString(v.string(), false, out);
      return;
    case Value::Kind::Data: {
      // At most the first 32 bytes are shown in hex, with "..." after them when there are more.
      out += "{length = " + std::to_string(v.bytes().size()) + ", bytes = 0x";
      static const char* hex = "0123456789abcdef";
      for (std::size_t i = 0; i < v.bytes().size() && i < 32; ++i) {
        out += hex[v.bytes()[i] >> 4];
        out += hex[v.bytes()[i] & 15];
      }
      if (v.bytes().size() > 32) out += "...";
      out += "}";
      return;
    }
    case Value::Kind::Date:
      describeDate(v.dateSeconds(), out);
      return;
    case Value::Kind::Array: {
      out += "(\n";
      std::size_t shown = 0;
      for (const Value& item : v.array()) {
        if (shown > 0) out += ",\n";
        out += innerPad;
        // Example: with 150 items the first 100 are printed, and the 101st slot prints "... 50
        // more" instead and ends the loop.
        if (shown++ == kMostDescribedElements) {
          out += "... " + std::to_string(v.array().size() - kMostDescribedElements) + " more";
          break;
        }
        describeNested(item, indent + 1, out);
      }
      out += "\n" + pad + ")";
      return;
    }
    case Value::Kind::Dictionary: {
      out += "{\n";
      std::size_t shown = 0;
      for (const auto& [key, value] : v.dictionary()) {
        out += innerPad;
        if (shown++ == kMostDescribedElements) {
          out += "... " + std::to_string(v.dictionary().size() - kMostDescribedElements) +
                 " more\n";
          break;
        }
        describeNested(key, indent + 1, out);
        out += " = ";
        describeNested(value, indent + 1, out);
        out += ";\n";
      }
      out += pad + "}";
      return;
    }
  }
}

}  // namespace

// ---- Dictionary ----

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& [k, v] : entries) set(k, v);
}

std::size_t Dictionary::find(const Value& key) const {
  // Indexed string keys are found through the map. Below the threshold every key is found by the
  // scan, which compares with Value equality, so an integer key 1 also finds a real key 1.0.
  if (key.isString() && indexed_) {
    auto found = positions_.find(key.string());
    return found == positions_.end() ? kNotFound : found->second;
  }
  // With no non-string key stored, such a key cannot match, so the scan is skipped.
  if (!key.isString() && nonStringKeys_ == 0) return kNotFound;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) return i;
  }
  return kNotFound;
}

void Dictionary::index(std::size_t position) {
  const Value& key = entries_[position].first;
  // The view points into the key's own shared string, which stays alive and unchanged for as long
  // as the entry holds that key.
  if (key.isString()) positions_.insert_or_assign(std::string_view(key.string()), position);
}

const Value& Dictionary::get(const Value& key) const {
  const std::size_t position = find(key);
  return position == kNotFound ? nilValue() : entries_[position].second;
}

bool Dictionary::contains(const Value& key) const { return find(key) != kNotFound; }

void Dictionary::set(const Value& key, Value value) {
  // A nil key is ignored, and a nil value removes the key, so no entry ever holds nil.
  if (key.isNil()) return;
  if (value.isNil()) {
    remove(key);
    return;
  }
  if (const std::size_t position = find(key); position != kNotFound) {
    entries_[position].second = std::move(value);
    return;
  }
  entries_.emplace_back(key, std::move(value));
  if (!key.isString()) ++nonStringKeys_;
  if (indexed_) {
    index(entries_.size() - 1);
  } else if (entries_.size() == kIndexedFrom) {
    indexed_ = true;
    positions_.reserve(kIndexedFrom * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index(i);
  }
}

void Dictionary::remove(const Value& key) {
  const std::size_t position = find(key);
  if (position == kNotFound) return;
  if (key.isString()) {
    // The map entry goes first: its view points into the key string held by the vector entry that
    // is erased next. When not indexed the map is empty and this finds nothing.
    positions_.erase(std::string_view(entries_[position].first.string()));
  } else {
    --nonStringKeys_;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  if (!indexed_) return;
  // Every entry behind the removed one moves up by one place, so its stored position is written
  // again.
  for (std::size_t i = position; i < entries_.size(); ++i) index(i);
}

std::vector<Value> Dictionary::keys() const {
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// Order does not count: equal sizes plus every key mapping to an equal value in the other
// dictionary.
bool Dictionary::operator==(const Dictionary& other) const {
  if (size() != other.size()) return false;
  for (const auto& [k, v] : entries_) {
    if (!(other.get(k) == v)) return false;
  }
  return true;
}

// ---- Value ----

Value::Value(const char* s) : v_(std::make_shared<std::string>(s ? s : "")) {}
Value::Value(std::string s) : v_(std::make_shared<std::string>(std::move(s))) {}
Value::Value(std::string_view s) : v_(std::make_shared<std::string>(s)) {}
Value::Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

Value Value::null() {
  Value v;
  v.v_ = NullTag{};
  return v;
}

Value Value::data(Bytes bytes) {
  Value v;
  v.v_ = std::make_shared<Bytes>(std::move(bytes));
  return v;
}

Value Value::date(double secondsSince1970) {
  Value v;
  v.v_ = DateTag{secondsSince1970};
  return v;
}

Value Value::list(std::initializer_list<Value> items) {
  Array a;
  a.reserve(items.size());
  for (const Value& item : items) {
    // Nil items are skipped, so the array's count can be lower than the list's.
    if (!item.isNil()) a.push_back(item);
  }
  return Value(std::move(a));
}

Value Value::dict(std::initializer_list<Dictionary::Entry> entries) {
  return Value(Dictionary(entries));
}

bool Value::boolValue() const {
  switch (kind()) {
    case Kind::Boolean:
      return std::get<bool>(v_);
    case Kind::Integer:
      return std::get<std::int64_t>(v_) != 0;
    case Kind::Real:
      // NaN is not equal to 0, so a NaN real reads as true.
      return std::get<double>(v_) != 0;
    default:
      return false;
  }
}

std::int64_t Value::int64Value() const {
  switch (kind()) {
    case Kind::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::Integer:
      return std::get<std::int64_t>(v_);
    case Kind::Real: {
      const double d = std::get<double>(v_);
      if (std::isnan(d)) return 0;
      // 2^63 and beyond would overflow the cast, so they saturate; at the low end -2^63 is itself
      // the minimum, so saturating there gives the same value.
      if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    default:
      return 0;
  }
}

double Value::doubleValue() const {
  switch (kind()) {
    case Kind::Boolean:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Real:
      return std::get<double>(v_);
    default:
      return 0;
  }
}

const std::string& Value::string() const {
  return isString() ? *std::get<std::shared_ptr<std::string>>(v_) : emptyString();
}

const Bytes& Value::bytes() const {
  return isData() ? *std::get<std::shared_ptr<Bytes>>(v_) : emptyBytes();
}

double Value::dateSeconds() const { return isDate() ? std::get<DateTag>(v_).seconds : 0; }

const Array& Value::array() const {
  return isArray() ? *std::get<std::shared_ptr<Array>>(v_) : emptyArray();
}

const Dictionary& Value::dictionary() const {
  return isDictionary() ? *std::get<std::shared_ptr<Dictionary>>(v_) : emptyDictionary();
}

std::size_t Value::utf16Length() const { return platform::utf16Length(string()); }

const Value& Value::operator[](const Value& key) const { return dictionary().get(key); }

const Value& Value::at(std::size_t index) const {
  const Array& a = array();
  return index < a.size() ? a[index] : nilValue();
}

std::size_t Value::count() const {
  if (isArray()) return array().size();
  if (isDictionary()) return dictionary().size();
  return 0;
}

void Value::set(const Value& key, Value value) {
  // A nil value becomes an empty dictionary through mutableDictionary() before the entry is set.
  if (!isNil() && !isDictionary()) return;
  mutableDictionary().set(key, std::move(value));
}

void Value::remove(const Value& key) {
  // Unlike set() and append(), a nil value stays nil here.
  if (!isDictionary()) return;
  mutableDictionary().remove(key);
}

void Value::append(Value value) {
  if ((!isNil() && !isArray())) return;
  Array& a = mutableArray();
  // The container is created, or detached, even when the appended value is nil: appending nil to
  // nil leaves an empty array.
  if (!value.isNil()) a.push_back(std::move(value));
}

Array& Value::mutableArray() {
  if (!isArray()) v_ = std::make_shared<Array>();
  return detach(std::get<std::shared_ptr<Array>>(v_));
}

Dictionary& Value::mutableDictionary() {
  if (!isDictionary()) v_ = std::make_shared<Dictionary>();
  return detach(std::get<std::shared_ptr<Dictionary>>(v_));
}

bool Value::operator==(const Value& other) const {
  // A boolean counts as 0 or 1, so true == 1 and 1 == 1.0. Two integers are compared as int64
  // rather than as doubles, so 2^53 and 2^53 + 1 stay unequal.
  if (isNumber() && other.isNumber()) {
    if (isReal() || other.isReal()) return doubleValue() == other.doubleValue();
    return int64Value() == other.int64Value();
  }
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Nil:
    case Kind::Null:
      return true;
    case Kind::String:
      return string() == other.string();
    case Kind::Data:
      return bytes() == other.bytes();
    case Kind::Date:
      // Dates compare by their seconds as doubles, so a NaN date is never equal to anything,
      // itself included.
      return dateSeconds() == other.dateSeconds();
    case Kind::Array:
      return array() == other.array();
    case Kind::Dictionary:
      return dictionary() == other.dictionary();
    default:
      return false;
  }
}

std::string Value::description() const {
  std::string out;
  // describe() starts at indent 0; each nesting level indents its elements by 4 more spaces.
  describe(*this, 0, out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
  return out << value.description();
}

}  // namespace platform
