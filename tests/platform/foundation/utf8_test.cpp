#include "platform/foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
  const std::string valid[] = {
      "",
      "abc",
      "é",
      "€",
      "😀",
      "\xEF\xBF\xBF" /* U+FFFF */,
      "\xF4\x8F\xBF\xBF" /* U+10FFFF */,
      "\xED\x9F\xBF" /* U+D7FF */,
      "\xEE\x80\x80" /* U+E000 */,
      std::string("\0", 1),
  };
  for (const auto& text : valid) EXPECT_TRUE(isValidUtf8(text)) << text;

  const std::string invalid[] = {
      "\x80",              // stray continuation
      "\xC2",              // truncated
      "\xE2\x82",          // truncated
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte
      "\xF0\x8F\xBF\xBF",  // overlong four-byte
      "\xED\xA0\x80",      // high surrogate
      "\xED\xBF\xBF",      // low surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "a\xE2\x82z",
  };
  for (const auto& text : invalid) EXPECT_FALSE(isValidUtf8(text)) << text;
}

TEST(Utf8, Utf16LengthCountsSurrogatePairsAsTwo) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},  {"abc", 3}, {"é", 1},        {"€", 1},
      {"😀", 2}, {"a😀b", 4}, {"\xFF\xFE", 2}, {"a\xE2\x82z", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Utf8, ComparesByUtf16CodeUnit) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"A", "a", -1},
      {"a", "a", 0},
      {"ab", "a", 1},
      {"", "a", -1},
      // U+FF5E sorts after a supplementary character's high surrogate, unlike
      // in UTF-8 byte order.
      {"\xEF\xBD\x9E", "\xF0\x9F\x94\x94", 1},
  };
  for (const auto& c : cases) {
    const int got = compareUtf16(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(toUtf16("\xff"), std::u16string(u"\uFFFD"));
}

}  // namespace
}  // namespace platform
