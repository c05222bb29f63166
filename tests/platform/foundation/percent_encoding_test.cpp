/*
 * Checks percentEncode and percentDecode as a pair. Encoding escapes each byte outside a given
 * allowed set as %XX with uppercase hex digits, and refuses input that is not valid UTF-8.
 * Decoding accepts escapes with either case, passes unescaped bytes through unchanged, and fails
 * on a broken escape or on a result that is not valid UTF-8.
 */
#include "platform/foundation/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Letters and digits only, so "_" must be escaped against it; kUnreserved adds "-._~".
constexpr const char* kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

TEST(PercentEncoding, EscapesEveryByteOutsideTheAllowedSet) {
  struct Case {
    std::string input;
    std::string allowed;
    std::string expected;
  };
  const Case cases[] = {
      {"a__b", kAlphanumeric, "a%5F%5Fb"},
      {"a__b", kUnreserved, "a__b"},
      {"%", kUnreserved, "%25"},
      {"é", kUnreserved, "%C3%A9"},
      {"😀", kUnreserved, "%F0%9F%98%80"},
      {"a b/c?d", kUnreserved, "a%20b%2Fc%3Fd"},
      {"a b/c", "abc/", "a%20b/c"},
      {std::string("a\0b", 3), "ab", "a%00b"},
      {"", kUnreserved, ""},
      {"safe-._~", kUnreserved, "safe-._~"},
      // A non-ASCII byte in the allowed set must not let half a character through.
      {"é", "\xC3\xA9", "%C3%A9"},
  };
  // Each case also checks the round trip: decoding the encoded text gives back the input,
  // including the embedded NUL byte.
  for (const auto& c : cases) {
    auto encoded = percentEncode(c.input, c.allowed);
    ASSERT_TRUE(encoded.has_value()) << c.input;
    EXPECT_EQ(*encoded, c.expected) << c.input;
    EXPECT_EQ(percentDecode(*encoded), c.input) << c.input;
  }
}

TEST(PercentEncoding, RefusesInvalidUtf8) {
  // None of these is well-formed UTF-8: a lone FF byte, a two-byte lead cut short, an overlong
  // form and an encoded surrogate. percentEncode returns an empty optional for each.
  const std::string invalid[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"};
  for (const auto& input : invalid) EXPECT_FALSE(percentEncode(input, kUnreserved)) << input;
}

TEST(PercentDecoding, DecodesEscapesOfEitherCase) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"a%5F%5fb", "a__b"},   {"%c3%A9", "é"},  {"100%25", "100%"}, {"a+b", "a+b"},
      {"plain é", "plain é"}, {"%2525", "%25"}, {"", ""},
  };
  // "+" stays "+", and "%2525" is decoded once to "%25", not twice to "%".
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.input), c.expected) << c.input;
}

TEST(PercentDecoding, FailsOnMalformedEscapesAndInvalidUtf8) {
  const std::string malformed[] = {
      "%",
      "%4",
      "%zz",
      "%G0",
      "abc%",
      "abc%4",
      "%%41",
      "%C3",
      "%FF",
      "%ED%A0%80",
      "%C0%AF",
      "a\xFF"
      "b",
      "%F4%90%80%80",
  };
  // Each fails: missing or non-hex digits, a "%" right after another "%", or escapes whose bytes
  // are not valid UTF-8.
  for (const auto& input : malformed) EXPECT_FALSE(percentDecode(input)) << input;
}

}  // namespace
}  // namespace platform
