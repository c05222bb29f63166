/*
 * Tests Value, the tagged value type: how numbers, booleans, null, nil and dates compare and read,
 * how it copies, how its dictionary stays ordered and indexed, and how it describes itself. The
 * description cases also go through format and json::write, so those must print values the same
 * way.
 */
#include "platform/foundation/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/log.h"

namespace platform {
namespace {

TEST(Value, BooleansAreNumbersThatSayTheyAreBooleans) {
  Value t(true);
  EXPECT_TRUE(t.isBoolean());
  EXPECT_TRUE(t.isNumber());
  // A boolean counts as a number but not as an integer, yet it still reads as 1 and equals the
  // integer 1.
  EXPECT_FALSE(t.isInteger());
  EXPECT_EQ(t.int64Value(), 1);
  EXPECT_EQ(t, Value(1));
  EXPECT_EQ(Value(false), Value(0.0));
}

TEST(Value, NumbersCompareByValueAcrossKinds) {
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(3), Value(3.0), true},
      {Value(3), Value(3.5), false},
      {Value(-0.0), Value(0), true},
      {Value(1), Value("1"), false},
      {Value::null(), Value(), false},
      {Value::null(), Value::null(), true},
      {Value::date(5), Value::date(5.0), true},
      {Value::date(5), Value(5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
  }
}

TEST(Value, NumericReadingsTruncateAndSaturate) {
  EXPECT_EQ(Value(2.9).int64Value(), 2);
  EXPECT_EQ(Value(-2.9).int64Value(), -2);
  // Out-of-range doubles clamp to the int64 limits instead of wrapping.
  EXPECT_EQ(Value(1e30).int64Value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Value(std::nan("")).int64Value(), 0);
  // A numeric string is not parsed; a non-number reads as 0.
  EXPECT_EQ(Value("7").int64Value(), 0);
}

TEST(Value, CopiesAreIndependent) {
  Value original = Value::dict({{"a", Value::list({1, 2})}, {"b", "x"}});
  Value copy = original;
  copy.set("b", "y");
  copy.mutableArray().push_back(Value(9));  // turns the copy into an array
  EXPECT_EQ(original["b"], Value("x"));
  EXPECT_EQ(original["a"].count(), 2u);
  EXPECT_TRUE(copy.isArray());

  Value nested = original;
  // inner is its own copy, so the append reaches nested only when it is set back.
  Value inner = nested["a"];
  inner.append(3);
  nested.set("a", inner);
  EXPECT_EQ(nested["a"].count(), 3u);
  EXPECT_EQ(original["a"].count(), 2u);
}

TEST(Value, ContainersNeverHoldNil) {
  Value d = Value::dict({{"a", 1}});
  // Setting nil removes the key but leaves the value a dictionary.
  d.set("a", Value());
  EXPECT_FALSE(d.dictionary().contains("a"));
  EXPECT_TRUE(d.isDictionary());
  Value a;
  // Appending nil to a nil value still makes it an empty array.
  a.append(Value());
  EXPECT_TRUE(a.isArray());
  EXPECT_EQ(a.count(), 0u);
  EXPECT_TRUE(d["missing"].isNil());
  // Indexing a value that is not a container gives nil rather than failing.
  EXPECT_TRUE(Value(5)["x"].isNil());
  EXPECT_TRUE(Value::list({1}).at(3).isNil());
}

TEST(Value, KeysAreValuesAndKeepInsertionOrder) {
  Value d;
  d.set("z", 1);
  d.set(Value(7), "seven");
  d.set("a", 2);
  // Setting "z" again changes its value but keeps its first position, so there are three keys, not
  // four.
  d.set("z", 3);
  std::vector<Value> keys = d.dictionary().keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], Value("z"));
  EXPECT_EQ(keys[1], Value(7));
  // A lookup by 7.0 finds the key 7 because numeric keys match across kinds.
  EXPECT_EQ(d[Value(7.0)], Value("seven"));
  EXPECT_EQ(d["z"], Value(3));
}

// Large dictionaries find their keys through an index; it must agree with
// the entries through every change, in copies too.
TEST(Value, ALargeDictionaryFindsEveryKeyInOrderThroughChanges) {
  Dictionary d;
  std::vector<Value> expected;
  for (int i = 0; i < 300; ++i) {
    // Keys 7, 57, 107, 157, 207 and 257 are integers and the rest are strings, so both kinds go
    // through the index.
    const Value key = i % 50 == 7 ? Value(i) : Value("k" + std::to_string(i));
    d.set(key, Value(i));
    expected.push_back(key);
  }
  d.set(Value("k3"), Value("again"));   // a known key keeps its place
  d.set(Value(57.0), Value("number"));  // 57 was set as an integer
  const Dictionary before = d;
  d.remove(Value("k10"));
  d.remove(Value(107));
  d.set(Value("k20"), Value());  // nil removes
  d.set(Value("new"), Value(true));
  expected.erase(std::find(expected.begin(), expected.end(), Value("k20")));
  expected.erase(std::find(expected.begin(), expected.end(), Value(107)));
  expected.erase(std::find(expected.begin(), expected.end(), Value("k10")));
  expected.push_back(Value("new"));

  EXPECT_EQ(d.keys(), expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(d.contains(expected[i])) << expected[i];
  }
  EXPECT_EQ(d.get(Value("k3")), Value("again"));
  EXPECT_EQ(d.get(Value(57)), Value("number"));
  EXPECT_EQ(d.get(Value("k299")), Value(299));
  EXPECT_TRUE(d.get(Value("k10")).isNil());
  EXPECT_TRUE(d.get(Value(10)).isNil());
  // 300 keys, minus k10, 107 and k20, plus "new", gives 298.
  EXPECT_EQ(d.size(), 298u);
  // The copy taken before the changes still has what it had.
  EXPECT_EQ(before.size(), 300u);
  EXPECT_EQ(before.get(Value("k10")), Value(10));
  EXPECT_EQ(before.get(Value(107)), Value(107));
  EXPECT_TRUE(before.get(Value("new")).isNil());

  d.clear();
  EXPECT_TRUE(d.get(Value("k3")).isNil());
  for (int i = 0; i < 40; ++i) d.set(Value("again" + std::to_string(i)), Value(i));
  EXPECT_EQ(d.get(Value("again39")), Value(39));
  // After clear, order starts over with the first key set.
  EXPECT_EQ(d.keys().front(), Value("again0"));
}

TEST(Value, DictionaryEqualityIgnoresOrder) {
  // Order is ignored and 1 equals 1.0, so these two are equal.
  EXPECT_EQ(Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"b", 2}, {"a", 1.0}}));
  EXPECT_FALSE(Value::dict({{"a", 1}}) == Value::dict({{"a", 1}, {"b", 2}}));
}

TEST(Value, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(Value("").utf16Length(), 0u);
  EXPECT_EQ(Value("abc").utf16Length(), 3u);
  EXPECT_EQ(Value("\xC3\xA9").utf16Length(), 1u);          // é
  // A four-byte UTF-8 sequence needs a surrogate pair, so it counts as two units.
  EXPECT_EQ(Value("\xF0\x9F\x94\x94").utf16Length(), 2u);  // bell emoji
}

TEST(Value, DescriptionReadsLikeThePlatform) {
  EXPECT_EQ(Value("hello").description(), "hello");
  EXPECT_EQ(Value(42).description(), "42");
  EXPECT_EQ(Value(1.5).description(), "1.5");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value::null().description(), "<null>");
  EXPECT_EQ(Value().description(), "(null)");
  // A top-level string prints bare, but a string with a space inside a container is quoted, and
  // entries are indented four spaces.
  EXPECT_EQ(Value::dict({{"id", "a b"}}).description(), "{\n    id = \"a b\";\n}");
  EXPECT_EQ(Value::list({1, "x"}).description(), "(\n    1,\n    x\n)");
}

// Dates the calendar can name print as one; any other (NaN, infinite, or
// beyond the years 1 to 9999) prints its seconds, so describing never fails.
TEST(Value, EveryDateDescribesItself) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* described;
  } cases[] = {
      {1700000000.75, "2023-11-14 22:13:20 +0000"},
      {-1.5, "1969-12-31 23:59:58 +0000"},
      {253402300799, "9999-12-31 23:59:59 +0000"},
      {253402300800, "253402300800 seconds since 1970"},
      {-62135596801, "-62135596801 seconds since 1970"},
      {1e300, "1e+300 seconds since 1970"},
      {-inf, "-inf seconds since 1970"},
      {std::nan(""), "nan seconds since 1970"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::date(c.seconds).description(), c.described);
    // The %@ format gives the same text for a date inside a list, so every date also describes
    // itself within containers.
    EXPECT_EQ(format("%@", Value::list({Value::date(c.seconds)})),
              std::string("(\n    ") + c.described + "\n)");
  }
  ErrorPtr error;
  // JSON cannot hold a date with no calendar form, so the write fails and its error quotes the
  // seconds.
  EXPECT_FALSE(json::write(Value::list({Value::date(std::nan(""))}), &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("nan seconds since 1970"), std::string::npos);
}

}  // namespace
}  // namespace platform

// 100000 elements with 99900 left out means 100 are printed, which keeps the text under 2000
// characters.
TEST(Value, TheDescriptionOfAHugeContainerNamesHowManyElementsItLeavesOut) {
  platform::Array items(100000, platform::Value("x"));
  const std::string text = platform::Value(items).description();
  EXPECT_LT(text.size(), 2000u);
  EXPECT_NE(text.find("... 99900 more"), std::string::npos);
}
