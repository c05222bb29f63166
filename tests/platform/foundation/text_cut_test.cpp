#include "platform/foundation/text_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(TextCut, KeepsShortTextAndCutsLongTextBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\xE2\x80\xA6(1 more character)"},
      {"abcdef", 0, "\xE2\x80\xA6(6 more characters)"},
      // Multi-byte characters: more bytes than the limit, but not more
      // characters; and a cut that lands after whole ones only.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xE2\x82\xAC"
       "ab",
       1, "\xF0\x9F\x98\x80\xE2\x80\xA6(3 more characters)"},
      // A stray continuation byte stays with the character before it.
      {"a\x80"
       "bc",
       1, "a\x80\xE2\x80\xA6(2 more characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cutText(c.text, c.max), c.expected) << c.text;
}

TEST(TextCut, CountsTheCharactersLeftOutOfLongText) {
  const std::string key(4u << 20, 'k');
  EXPECT_EQ(cutText(key, 64), std::string(64, 'k') + "\xE2\x80\xA6(4194240 more characters)");
  EXPECT_EQ(characterCount("\xF0\x9F\x98\x80\xC3\xA9z"), 3u);
}

}  // namespace
}  // namespace platform
