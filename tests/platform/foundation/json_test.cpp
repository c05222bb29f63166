#include "platform/foundation/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(Json, WritesCompactAndReadsBack) {
  Value v = Value::dict({{"b", true}, {"i", 7}, {"r", 1.5}, {"s", "é\"x"},
                         {"n", Value::null()}, {"a", Value::list({1, Value::dict()})}});
  auto text = json::write(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(' '), std::string::npos);
  Value back = json::read(*text);
  EXPECT_EQ(back, v);
  EXPECT_TRUE(back["b"].isBoolean());
  EXPECT_TRUE(back["i"].isInteger());
  EXPECT_TRUE(back["r"].isReal());
}

TEST(Json, WriteRefusesWhatJsonCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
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
  EXPECT_TRUE(json::read("5", &error).isNil());
  EXPECT_TRUE(error);
  EXPECT_EQ(json::read("5", nullptr, {.allowFragments = true}), Value(5));
  EXPECT_TRUE(json::read("[1]").isArray());
}

TEST(Json, ReadRefusesBadInputWithAnError) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x", "\"\xff\""}) {
    ErrorPtr error;
    EXPECT_TRUE(json::read(text, &error, {.allowFragments = true}).isNil()) << text;
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->code(), json::kReadErrorCode);
  }
}

TEST(Json, NestingIsBounded) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  ErrorPtr error;
  EXPECT_TRUE(json::read(deep, &error).isNil());
  ASSERT_TRUE(error);

  std::string ok(json::kMaxJsonDepth, '[');
  ok += std::string(json::kMaxJsonDepth, ']');
  EXPECT_TRUE(json::read(ok).isArray());
}

TEST(Json, LargeIntegersKeepTheirKind) {
  EXPECT_EQ(json::read("[9223372036854775807]").at(0).int64Value(), INT64_MAX);
  Value big = json::read("[18446744073709551615]").at(0);
  EXPECT_TRUE(big.isReal());
  EXPECT_EQ(json::read("[-9223372036854775808]").at(0).int64Value(), INT64_MIN);
}

}  // namespace
}  // namespace platform
