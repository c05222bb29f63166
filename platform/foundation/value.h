// Value: the one dynamic type for script values and property-list values.
//
// Kinds: nil (absent), null (the null object), boolean, integer (signed 64-bit),
// real (double), string (UTF-8), data (bytes), date (seconds since 1970),
// array and dictionary.
//
// - A boolean is a number that answers isBoolean(); numeric comparison and the
//   numeric accessors treat it as 0 or 1.
// - Numbers compare by numeric value across integer, real and boolean.
// - nil is what a lookup of a missing key gives; containers never hold nil
//   (setting nil removes the key, appending nil does nothing).
// - Dictionary keys are Values, normally strings; entries keep insertion order.
// - Copies are values: storage is shared copy-on-write, so a copy is cheap and a
//   change to it never reaches the original.
//
// Threads: a Value is a plain value type. Distinct Value objects may be used on
// distinct threads even when they share storage; one object must not be
// changed while another thread reads it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

using Bytes = std::vector<std::uint8_t>;

// A dictionary in insertion order. Keys are compared with Value equality.
//
// Lookup, set and a new key cost constant time on average, whatever the size:
// past a few entries the dictionary keeps an index of its string keys (the
// keys that script objects, JSON and property lists have) beside the ordered
// entries. Keys of other kinds are rare and found by a scan. Removing a key
// costs time linear in the entries behind it, which move up to keep the order.
class Dictionary {
 public:
  using Entry = std::pair<Value, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // The value under `key`, or nil.
  const Value& get(const Value& key) const;
  bool contains(const Value& key) const;
  // Sets `key` to `value`; a nil value removes the key.
  void set(const Value& key, Value value);
  void remove(const Value& key);
  void clear();

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  std::vector<Value> keys() const;

  bool operator==(const Dictionary& other) const;

 private:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  // Below this many entries a scan is cheaper than the index.
  static constexpr std::size_t kIndexedFrom = 16;

  std::size_t find(const Value& key) const;
  void index(std::size_t position);

  std::vector<Entry> entries_;
  // Position in entries_ of each string key, once there are kIndexedFrom
  // entries. The views are into the keys' own strings, which a Value shares
  // between copies and never changes, so a copied index stays valid.
  std::unordered_map<std::string_view, std::size_t> positions_;
  bool indexed_ = false;
  std::size_t nonStringKeys_ = 0;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Kind { Nil, Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Dictionary d);

  static Value null();
  static Value data(Bytes bytes);
  static Value date(double secondsSince1970);
  static Value list(std::initializer_list<Value> items = {});
  static Value dict(std::initializer_list<Dictionary::Entry> entries = {});

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNil() const { return kind() == Kind::Nil; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isReal() const { return kind() == Kind::Real; }
  // Booleans, integers and reals are all numbers.
  bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
  bool isString() const { return kind() == Kind::String; }
  bool isData() const { return kind() == Kind::Data; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }
  // Present, i.e. not nil.
  explicit operator bool() const { return !isNil(); }

  // Numeric readings; 0 for a value that is not a number. int64Value()
  // truncates a real toward zero and saturates at the ends of the range.
  bool boolValue() const;
  std::int64_t int64Value() const;
  double doubleValue() const;

  // Readings of the other kinds; an empty value when the kind differs.
  const std::string& string() const;
  const Bytes& bytes() const;
  double dateSeconds() const;
  const Array& array() const;
  const Dictionary& dictionary() const;

  // A string of at least one character.
  bool isNonEmptyString() const { return isString() && !string().empty(); }
  // The platform's string length: UTF-16 code units.
  std::size_t utf16Length() const;

  // Dictionary lookup: nil when this is not a dictionary or the key is missing.
  const Value& operator[](const Value& key) const;
  const Value& operator[](const char* key) const { return (*this)[Value(key)]; }
  // Array element: nil when this is not an array or the index is out of range.
  const Value& at(std::size_t index) const;
  // Elements of an array or entries of a dictionary; 0 otherwise.
  std::size_t count() const;

  // Changes. Each turns a nil value into an empty container of the needed
  // kind first; on a value of another kind they do nothing.
  void set(const Value& key, Value value);
  void remove(const Value& key);
  void append(Value value);
  // Mutable access to the container after detaching shared storage. A value of
  // another kind becomes an empty container first.
  Array& mutableArray();
  Dictionary& mutableDictionary();

  // Deep equality; numbers compare by value across kinds, dates by time.
  bool operator==(const Value& other) const;

  // Readable form for log messages, as printed for "%@".
  std::string description() const;

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct DateTag {
    double seconds;
  };
  std::variant<std::monostate, NullTag, bool, std::int64_t, double, std::shared_ptr<std::string>,
               std::shared_ptr<Bytes>, DateTag, std::shared_ptr<Array>, std::shared_ptr<Dictionary>>
      v_;
};

// Defined once Value is complete: the entries' pair needs it, and clang
// instantiates the container's members where the body is written.
inline void Dictionary::clear() {
  entries_.clear();
  positions_.clear();
  indexed_ = false;
  nonStringKeys_ = 0;
}
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }

// Prints the description; lets test frameworks show values.
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace platform
