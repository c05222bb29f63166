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

// Cut between characters, counting characters, not bytes.
TEST(Utf8, CutForMessageKeepsTheStartAndCountsWhatWasLeftOut) {
  struct Case {
    std::string text;
    std::size_t most;
    std::string cut;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026(1 more character)"},
      {"abcdef", 0, "\u2026(6 more characters)"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"ab\xE2\x82\xAC\xE2\x82\xAC", 3, "ab\xE2\x82\xAC\u2026(1 more character)"},
      {"\xF0\x9F\x98\x80\xE2\x82\xAC"
       "ab",
       1, "\xF0\x9F\x98\x80\u2026(3 more characters)"},
      // A byte of an ill-formed sequence counts as a character of its own.
      {"ab\xFF\xFE", 3, "ab\xFF\u2026(1 more character)"},
      {"a\x80"
       "bc",
       1, "a\u2026(3 more characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cutForMessage(c.text, c.most), c.cut) << c.text;
  EXPECT_EQ(cutForMessage(std::string(4u << 20, 'k'), 64),
            std::string(64, 'k') + "\u2026(4194240 more characters)");
}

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
