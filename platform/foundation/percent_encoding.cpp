/*
 * Converts UTF-8 text to and from percent escapes byte by byte. percentEncode builds a 128-bit
 * table of the allowed ASCII bytes and escapes every other byte; percentDecode undoes each escape
 * and only then checks that the resulting bytes are valid UTF-8.
 */
#include "platform/foundation/percent_encoding.h"

#include <bitset>

#include "platform/foundation/utf8.h"

namespace platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentEncode(std::string_view utf8,
                                         std::string_view allowedAsciiCharacters) {
  if (!isValidUtf8(utf8)) return std::nullopt;
  // Bit i is set when ASCII byte i may stand as itself; with an empty allowed set every byte is
  // escaped, so "a" becomes "%61".
  std::bitset<128> allowed;
  for (char c : allowedAsciiCharacters) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 128) allowed.set(byte);
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(utf8.size());
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 128 && allowed.test(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHexDigits[byte >> 4]);
      encoded.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return encoded;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters after the '%': for "%4" at the end of the text, i + 2
    // equals the size and the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  // Escapes can produce any byte, so this check comes after decoding; "%FF" on its own decodes but
  // is refused here.
  if (!isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace platform
