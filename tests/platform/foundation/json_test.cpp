/*
 * Checks the JSON reader and writer together. Writes are compact and keep each value's kind when
 * read back. Values JSON cannot represent are refused, and bare fragments only pass with the
 * allowFragments option. Malformed input and bytes after the value give a nil result with an
 * error. Reading and writing share one nesting bound, and integers keep their kind up to the edges
 * of the signed 64-bit range.
 */
#include "platform/foundation/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace platform {
namespace {

TEST(Json, WritesCompactAndReadsBack) {
  Value v = Value::dict({{"b", true}, {"i", 7}, {"r", 1.5}, {"s", "é\"x"},
                         {"n", Value::null()}, {"a", Value::list({1, Value::dict()})}});
  auto text = json::write(v);
  ASSERT_TRUE(text);
  // None of the values contain spaces, so any space would come from layout.
  EXPECT_EQ(text->find(' '), std::string::npos);
  Value back = json::read(*text);
  EXPECT_EQ(back, v);
  // Kinds survive the round trip: 7 stays integer, 1.5 real, and true boolean.
  EXPECT_TRUE(back["b"].isBoolean());
  EXPECT_TRUE(back["i"].isInteger());
  EXPECT_TRUE(back["r"].isReal());
}

TEST(Json, WriteRefusesWhatJsonCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, infinity, binary data, dates, non-string keys, a top-level fragment and an empty Value
  // are each refused with an error in the JSON domain.
  Value bad[] = {
      Value::list({std::nan("")}),
      Value::dict({{"x", inf}}),
      Value::list({Value::data({1, 2})}),
      Value::list({Value::date(1)}),
      Value::dict({{Value(1), "numeric key"}}),
      Value("fragment"),
      Value(),
  };
  for (const Value& v : bad) {
    ErrorPtr error;
    EXPECT_FALSE(json::write(v, &error)) << v.description();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), json::kErrorDomain);
  }
  EXPECT_EQ(*json::write(Value("x"), nullptr, {.allowFragments = true}), "\"x\"");
}

TEST(Json, ReadHonoursFragmentsOption) {
  ErrorPtr error;
  // A bare number is refused by default and accepted only with allowFragments.
  EXPECT_TRUE(json::read("5", &error).isNil());
  EXPECT_TRUE(error);
  EXPECT_EQ(json::read("5", nullptr, {.allowFragments = true}), Value(5));
  EXPECT_TRUE(json::read("[1]").isArray());
}

TEST(Json, ReadRefusesBadInputWithAnError) {
  // Includes truncation, a trailing comma, trailing text and a string holding byte 0xFF, which is
  // not valid UTF-8.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x", "\"\xff\""}) {
    ErrorPtr error;
    EXPECT_TRUE(json::read(text, &error, {.allowFragments = true}).isNil()) << text;
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->code(), json::kReadErrorCode);
  }
}

TEST(Json, NestingIsBounded) {
  // 100000 levels of nesting are refused with an error.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  ErrorPtr error;
  EXPECT_TRUE(json::read(deep, &error).isNil());
  ASSERT_TRUE(error);

  // Exactly kMaxJsonDepth levels are accepted.
  std::string ok(json::kMaxJsonDepth, '[');
  ok += std::string(json::kMaxJsonDepth, ']');
  EXPECT_TRUE(json::read(ok).isArray());
}

// Reading and writing count the same levels: the deepest document that reads
// writes back to the same text, one level more is refused both ways.
TEST(Json, WhatIsReadCanBeWrittenBack) {
  auto nestedText = [](int depth, const std::string& open, const std::string& leaf,
                       const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += leaf;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deepest[] = {
      nestedText(json::kMaxJsonDepth, "[", "\"leaf\"", "]"),
      nestedText(json::kMaxJsonDepth, "{\"k\":", "1", "}"),
      nestedText(json::kMaxJsonDepth, "[", "", "]"),
      nestedText(json::kMaxJsonDepth / 2, "[{\"k\":", "null", "}]"),
  };
  for (const std::string& text : deepest) {
    SCOPED_TRACE(text.substr(0, 12));
    ErrorPtr error;
    const Value value = json::read(text, &error);
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(json::write(value, &error), text);

    // One more list level is refused on write, and the same text wrapped in brackets is refused on
    // read.
    Value deeper = Value::list({value});
    EXPECT_FALSE(json::write(deeper, &error));
    EXPECT_TRUE(json::read("[" + text + "]").isNil());
  }
}

TEST(Json, BytesAfterTheValueAreAnError) {
  using namespace std::string_view_literals;
  // The sv literals keep embedded NULs, so a NUL after the value counts as a trailing byte; the
  // Bytes overload behaves the same.
  for (std::string_view text : {"{}\0x"sv, "{}\0"sv, "[1]\0\0"sv, "\"a\"\0"sv, "{}x"sv}) {
    ErrorPtr error;
    EXPECT_TRUE(json::read(text, &error, {.allowFragments = true}).isNil()) << text.size();
    EXPECT_TRUE(error);
    const Bytes bytes(text.begin(), text.end());
    EXPECT_TRUE(json::read(bytes, nullptr, {.allowFragments = true}).isNil()) << text.size();
  }
}

TEST(Json, LargeIntegersKeepTheirKind) {
  EXPECT_EQ(json::read("[9223372036854775807]").at(0).int64Value(), INT64_MAX);
  // A value beyond the int64 range becomes a real instead of wrapping.
  Value big = json::read("[18446744073709551615]").at(0);
  EXPECT_TRUE(big.isReal());
  EXPECT_EQ(json::read("[-9223372036854775808]").at(0).int64Value(), INT64_MIN);
}

}  // namespace
}  // namespace platform
